"""An [extract] dir with a folder level Windows cannot keep as named (a
trailing blank or dot, a device name) is refused at the drop, by the level's
name, before any folder is made and before anything is recorded."""
import os

import kit_e2e as k

FIELDS = """[launcher]
title=Levels
[tab.main]
disc=Game/disc|path|Disc image||
[extract]
mode=extract
set=Game/disc
"""


class DirLevels(k.KitTest):
    def test_a_level_windows_cannot_keep_is_refused_by_name_at_the_drop(self):
        cases = [
            # dir in launcher.ini, the level named, the language
            ("games \\imported", "games ", "en"),
            ("data\\aux\\x", "aux", "en"),
            ("discs.\\x", "discs.", "fr"),
        ]
        for dir_value, level, lang in cases:
            with self.subTest(dir=dir_value):
                kit = self.kit(ini=FIELDS + "dir=%s\n" % dir_value, files={"in/disc.iso": b"\0" * 4096})
                d = kit.start(lang=lang)
                d.drop([kit.win("in/disc.iso")])
                if lang == "en":
                    want = 'No image can be imported: the folder "%s" of [extract] dir' % level
                else:
                    want = "Aucune image ne peut \u00eatre import\u00e9e : le dossier \u00ab %s \u00bb" % level
                text = d.wait_status(want[:20])
                self.assertTrue(text.startswith(want), text)
                top = dir_value.split("\\")[0]
                self.assertFalse(kit.exists(top.rstrip(" .")) or kit.exists(top), "no folder is made")
                self.assertFalse(kit.exists("game.ini"), "nothing is recorded")
                kit.cleanup()


if __name__ == "__main__":
    k.main()
