"""The game's settings file from a launcher folder whose name the ANSI code
page cannot spell (a Polish user name and a Chinese letter on a Western
system): the values load, Save writes them, and the file holds the very bytes
that the same Save writes from a folder the code page spells."""
import os
import shutil

import kit_e2e as k

INI = """[launcher]
title=Folder test
[tab.main]
name=Game/name|text|Player||nobody
fps=Game/fps|int|FPS limit|30-240|60
full=Game/full|bool|Full screen||0
lang=Game/lang|choice|Language|English=en,Fran\u00e7ais=fr|en
"""
# cp1252 bytes, among them the five the code page leaves undefined.
GAME_INI = b"; the game's own\r\n[Game]\r\nname=Zo\xe9 \x80\r\nfps=300\r\nfull=1\r\nkeep=\x81\x8d\x8f\x90\x9d\xff\r\n"
ODD = "\u0141ukasz \u4e2d"


class Folder(k.KitTest):
    def kit_in(self, folder):
        outer = self.kit(launcher=False)
        kit = k.Kit(os.path.join(outer.root, folder))
        os.makedirs(kit.root)
        self.addCleanup(kit.cleanup)
        shutil.copy(k.LAUNCHER_EXE, kit.path("launcher.exe"))
        kit.write("launcher.ini", INI)
        kit.write("game.ini", GAME_INI)
        return kit

    def start(self, kit):
        # Wine spells Unix file names in the locale's character set: a UTF-8
        # one, so that the folder this test made is the folder Wine shows.
        # (C.UTF-8 is the UTF-8 locale every Debian machine has; Wine takes
        # it as English, code page 1252.)
        return kit.start(env={"LC_ALL": "C.UTF-8"})

    def edit_and_save(self, kit):
        d = self.start(kit)
        kids = d.children()
        edits = [c for c in kids if c["cls"] == "Edit"]
        self.assertEqual([c["text"] for c in edits], ["Zo\u00e9 \u20ac", "300"])
        full = d.find(text="Full screen")[0]
        self.assertEqual(d.check(k.idx(full["i"])), 1)
        d.settext(k.idx(edits[0]["i"]), "Zo\u00e9 \u20ac \u00e6")
        combo = [c for c in kids if c["cls"] == "ComboBox"][0]
        d.setcombo(k.idx(combo["i"]), 1)
        d.click(k.ID_SAVE)
        # 300 in the file is brought into the range, and the status says so.
        self.assertEqual(d.status(), "Settings saved. FPS limit was set to 240 (from 30 to 240).")
        return kit.read("game.ini")

    def test_values_load_and_save_the_bytes_of_a_plain_folder(self):
        odd = self.edit_and_save(self.kit_in(ODD))
        plain = self.edit_and_save(self.kit_in("plain"))
        self.assertEqual(odd, plain)
        self.assertEqual(odd, b"; the game's own\r\n[Game]\r\nname=Zo\xe9 \x80 \xe6\r\nfps=240\r\nfull=1\r\n"
                              b"keep=\x81\x8d\x8f\x90\x9d\xff\r\nlang=fr\r\n")

    def test_first_save_creates_the_file_in_the_code_page(self):
        kit = self.kit_in(ODD)
        os.remove(kit.path("game.ini"))
        d = self.start(kit)
        edits = [c for c in d.children() if c["cls"] == "Edit"]
        d.settext(k.idx(edits[0]["i"]), "Zo\u00e9")
        d.click(k.ID_SAVE)
        self.assertEqual(d.status(), "Settings saved.")
        self.assertEqual(kit.read("game.ini"), b"[Game]\r\nname=Zo\xe9\r\nfps=60\r\nfull=0\r\nlang=en\r\n")


if __name__ == "__main__":
    k.main()
