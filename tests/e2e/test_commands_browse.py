"""The "..." button of a path field opens the shell's folder browser; the
folder chosen goes into the field's edit box, a cancel changes nothing."""
# The browser finds a folder by listing every folder on its way, and keeps
# what it listed: while other tests add and remove their kit folders beside
# this one it may never find it. So this file runs alone.
# ctest: RESOURCE_LOCK display
import os

import kit_e2e as k

INI = """[tab.paths]
name=Game/name|text|Player||Ana
data=Game/data|path|Where the data lies||C:\\old
"""
FIELD = 1   # the path field's index: its browse button is ID_BROWSE_BASE + 1


class Browse(k.KitTest):
    def open_browser(self):
        kit = self.kit(ini=INI)
        os.makedirs(kit.path("maps"))
        d = kit.start(lang="en")
        edit = k.idx(d.find(cls="Edit")[1]["i"])
        d.postclick(k.ID_BROWSE_BASE + FIELD)
        box = d.dialog(20)
        return kit, d, edit, box

    def test_the_chosen_folder_goes_into_the_edit_box(self):
        kit, d, edit, box = self.open_browser()
        self.assertIn("Where the data lies", [c["text"] for c in box["controls"]])
        d.dlgselect(kit.win("maps"))
        d.dlgpress(k.IDOK)
        d.dlggone(10)
        self.assertEqual(d.text(edit).lower(), kit.win("maps").lower())
        # Only Save writes it.
        self.assertFalse(kit.exists("game.ini"))
        d.click(k.ID_SAVE)
        self.assertEqual(kit.ini()["Game"]["data"].lower(), kit.win("maps").lower())

    def test_cancel_keeps_the_text(self):
        kit, d, edit, box = self.open_browser()
        d.dlgselect(kit.win("maps"))
        d.dlgpress(k.IDCANCEL)
        d.dlggone(10)
        self.assertEqual(d.text(edit), "C:\\old")


if __name__ == "__main__":
    k.main()
