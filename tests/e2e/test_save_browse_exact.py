"""The folder browser of a path field hands over the folder as the shell names
it: a name outside the ANSI code page is shown whole, and Save then refuses
it by name."""
# The browser lists every folder on its way and keeps what it listed, while
# other tests add and remove kit folders beside this one: this file runs alone.
# ctest: RESOURCE_LOCK display
import os

import kit_e2e as k

INI = """[tab.paths]
data=Game/data|path|Where the data lies||C:\\old
"""


class BrowseExact(k.KitTest):
    def browse_to(self, rel):
        kit = self.kit(ini=INI)
        os.makedirs(kit.path(rel))
        d = kit.start(lang="en")
        edit = k.idx(d.find(cls="Edit")[0]["i"])
        d.postclick(k.ID_BROWSE_BASE)
        d.dialog(20)
        d.dlgselect(kit.win(rel.replace("/", "\\")))
        d.dlgpress(k.IDOK)
        d.dlggone(10)
        return kit, d, edit

    def test_a_folder_outside_the_code_page_is_shown_whole_and_refused_on_save(self):
        kit, d, edit = self.browse_to("Łukasz/Games")
        self.assertEqual(d.text(edit).lower(), kit.win("Łukasz\\Games").lower())
        d.click(k.ID_SAVE)
        self.assertTrue(d.status().startswith("Where the data lies was NOT saved"), d.status())
        self.assertFalse(kit.exists("game.ini"))   # its only field was refused: nothing to write


if __name__ == "__main__":
    k.main()
