"""An import into a destination the system refuses to write: the status line
says so and names the likely cause (on Windows, a folder that Controlled
folder access protects; here a folder made immutable, which Wine answers with
the same access denied), in English and in French, and nothing is left half
written."""
import io
import os
import subprocess
import tempfile
import zipfile

import kit_e2e as k

INI = """[launcher]
title=Import
[tab.main]
disc=Game/disc|path|Game data||
[extract]
mode=extract
accept=iso,zip
set=Game/disc
"""
FAILED = {"en": "Failed: Cannot write: ", "fr": "\u00c9chec : Impossible d'\u00e9crire : "}


def small_iso(folder):
    tree = os.path.join(folder, "tree")
    os.makedirs(tree)
    with open(os.path.join(tree, "SYSTEM.CNF"), "wb") as f:
        f.write(b"BOOT = cdrom:\\MAIN.EXE\r\n")
    iso = os.path.join(folder, "disc.iso")
    subprocess.run(["genisoimage", "-quiet", "-o", iso, tree], check=True)
    with open(iso, "rb") as f:
        return f.read()


def small_zip():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("SYSTEM.CNF", b"x")
    return out.getvalue()


class Refused(k.KitTest):
    def refuse(self, kit, rel):
        """Makes the folder rel and has the system refuse every write into it."""
        path = kit.path(rel)
        os.makedirs(path, exist_ok=True)
        self.addCleanup(subprocess.run, ["chattr", "-i", path], capture_output=True)
        if os.geteuid() != 0 or subprocess.run(["chattr", "+i", path], capture_output=True).returncode != 0:
            self.skipTest("no right to make a folder immutable here")

    def run_job(self, files, drop, refused, lang):
        kit = self.kit(ini=INI, files=files)
        self.refuse(kit, refused)
        d = kit.start(lang=lang)
        d.drop([kit.win(drop)])
        text = d.wait_status(FAILED[lang], timeout=60)
        return kit, d, text

    def test_a_refused_destination_says_why(self):
        with tempfile.TemporaryDirectory(dir=k.E2E_TMP or None) as fx:
            iso = small_iso(fx)
        cases = [
            # The folder the destination is made in refuses it.
            ("the image's destination", {"disc.iso": iso}, "disc.iso", "data", "data\\disc", "en"),
            ("the image's destination", {"disc.iso": iso}, "disc.iso", "data", "data\\disc", "fr"),
            # The destination is there, but refuses the disc's files (named as
            # the extractor names them, with forward slashes).
            ("the disc's file", {"disc.iso": iso}, "disc.iso", "data/disc", "data/disc/SYSTEM.CNF", "fr"),
            # The same for an archive's files.
            ("an archive's file", {"pack.zip": small_zip()}, "pack.zip", "data/pack", "data/pack/SYSTEM.CNF",
             "en"),
        ]
        for what, files, drop, refused, shown, lang in cases:
            with self.subTest(what, lang=lang):
                kit, d, text = self.run_job(files, drop, refused, lang)
                where = kit.win(shown) if "\\" in shown else kit.win().replace("\\", "/") + "/" + shown
                self.assertEqual(text, FAILED[lang] + where + "." + k.ACCESS_DENIED[lang])
                self.assertEqual(os.listdir(kit.path(refused)), [])
                self.assertNotIn("Game", kit.ini() if kit.exists("game.ini") else {})
                kit.cleanup()


if __name__ == "__main__":
    k.main()
