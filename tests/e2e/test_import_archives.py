"""Archives dropped on the real window under Wine, unpacked by the launcher
itself with no tar.exe anywhere: a .7z holding a cue sheet and its raw image,
a .zip holding an ISO, a .tar.xz holding a CHD, an archive without an image,
a damaged one, a hostile one, an archive whose path is outside the ANSI code
page; and a tool of the job that is ended with the launcher."""
import os
import subprocess
import time
import zipfile

import kit_e2e as k
import test_import_routes as routes

INI = """[launcher]
title=Archives
[tab.main]
disc=Game/disc|path|Game data||
copy=Game/disc|text|Same entry||
[extract]
mode=extract
accept=zip,7z,xz,tar
set=Game/disc
"""
DISC = routes.DISC
TOOLS = {"chdman.exe": "chdman.exe"}


def packed(name, files, *cmd, names=None):
    """An archive made by a real tool from files {name: bytes}, as bytes; names,
    when given, are what the tool is told to pack in place of the files."""
    fx = routes.fixtures()
    work = os.path.join(fx["base"], "pack-" + name)
    os.makedirs(work, exist_ok=True)
    for n, data in files.items():
        with open(os.path.join(work, n), "wb") as f:
            f.write(data)
    out = os.path.join(fx["base"], name)
    if os.path.exists(out):
        os.unlink(out)
    subprocess.run(list(cmd) + [out] + (names or sorted(files)), cwd=work, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


class Archives(routes.ImportCase):
    def test_each_kind_of_archive_is_unpacked_and_its_disc_extracted(self):
        fx = routes.fixtures()
        cue = {"game.cue": fx["cue"], "game.bin": fx["iso"]}
        cases = [
            ("Saga.7z", packed("a.7z", cue, "7z", "a", "-bd", "-y"), ["game.bin", "game.cue"], DISC),
            ("Saga.zip", packed("b.zip", {"disc.iso": fx["iso"]}, "7z", "a", "-bd", "-y", "-tzip"),
             ["disc.iso"], DISC),
            ("Saga.tar.xz", packed("c.tar.xz", {"disc.chd": fx["chd"]}, "bsdtar", "-cJf"), ["disc.chd"], DISC),
            ("Saga.tar", packed("d.tar", {"SYSTEM.CNF": b"x", "README": b"y"}, "bsdtar", "-cf"),
             ["README", "SYSTEM.CNF"], None),
            # a folder packed as ".", whose first entry "./" is the folder itself
            ("Dots.tar", packed("h.tar", cue, "tar", "-cf", names=["."]), ["game.bin", "game.cue"], DISC),
        ]
        for name, data, unpacked, disc in cases:
            with self.subTest(archive=name):
                kit, d, text = self.run_job({"in/" + name: data}, "in/" + name, ini=INI, standins=TOOLS)
                self.assertFalse(kit.exists("tar.exe"))
                dst = "data/" + name.rsplit(".", 1)[0]
                self.assertEqual(text, "Extraction finished in: " + kit.win(dst.replace("/", "\\")))
                want = sorted(unpacked + (["files"] + ["files/" + p for p in disc] if disc else []))
                self.assertEqual(routes.listing(kit, dst), want)
                if disc:
                    self.assertEqual(kit.read(dst + "/files/DATA/BIG.BIN"), routes.BIG)
                self.assertEqual(d.progress(), {"ok": True, "pos": 100, "vis": 0})
                self.assert_recorded(kit, d, dst.replace("/", "\\"))
                kit.cleanup()

    def test_a_path_outside_the_ansi_code_page_is_read(self):
        fx = routes.fixtures()
        # The folder is outside the code page; the destination (recorded in
        # the game's settings file, which holds only the code page) is not.
        name = "\u0141\u00f3d\u017a/Lad.zip"
        data = packed("e.zip", {"disc.iso": fx["iso"]}, "7z", "a", "-bd", "-y", "-tzip")
        kit = self.kit(ini=INI, files={name: data}, standins=TOOLS)
        # Wine names Unix files in the locale's encoding: only a UTF-8 locale
        # shows this folder under its real name (en_US.UTF-8 is not installed here).
        d = kit.start(env={"LC_ALL": "C.UTF-8"})
        d.drop([kit.win(name)])
        text = k.wait_for(lambda: (lambda t: t if t.startswith(("Extraction finished", "Failed")) else None)(
            d.status()), 60)
        self.assertEqual(text, "Extraction finished in: " + kit.win("data\\Lad"))
        self.assertEqual(kit.read("data/Lad/files/DATA/BIG.BIN"), routes.BIG)

    def test_bad_archives_fail_with_their_text_and_the_window_stays_usable(self):
        fx = routes.fixtures()
        good = packed("f.zip", {"disc.iso": fx["iso"]}, "7z", "a", "-bd", "-y", "-tzip")
        good7z = packed("g.7z", {"disc.iso": fx["iso"]}, "7z", "a", "-bd", "-y")
        hostile = os.path.join(fx["base"], "evil.zip")
        with zipfile.ZipFile(hostile, "w") as z:
            z.writestr("ok.txt", b"x")
            z.writestr("../../evil.txt", b"owned")
        with open(hostile, "rb") as f:
            hostile_bytes = f.read()
        cases = [
            ("damaged.7z", good7z[:len(good7z) // 2], "en",
             "Failed: The archive is damaged or unreadable: "),
            ("cut.zip", good[:len(good) // 2], "fr", "\u00c9chec : L'archive est endommag\u00e9e ou illisible : "),
            ("evil.zip", hostile_bytes, "en",
             "Failed: Archive entry refused (a link, a device, or a name that leads outside the "
             "destination): ../../evil.txt"),
        ]
        for name, data, lang, want in cases:
            with self.subTest(archive=name, lang=lang):
                kit, d, text = self.run_job({"in/" + name: data, "in/good.zip": good}, "in/" + name, ini=INI,
                                            standins=TOOLS, lang=lang)
                self.assertTrue(text.startswith(want), text)
                self.assertFalse(kit.exists("game.ini"))
                self.assertFalse(kit.exists("evil.txt") or kit.exists("data/evil.txt"))
                self.assertFalse(d.progress()["vis"])
                # The window takes the next drop.
                d.drop([kit.win("in/good.zip")])
                finished = ("Extraction finished in: ", "Extraction termin\u00e9e dans : ")
                done = k.wait_for(lambda: d.status().startswith(finished), 60)
                self.assertIsNotNone(done, d.status())
                kit.cleanup()


class Tools(routes.ImportCase):
    def test_a_chdman_on_the_path_is_never_taken(self):
        # A CHD that only chdman converts: the one on the path is not taken.
        kit = self.kit(ini=INI.replace("accept=zip,7z,xz,tar", "accept=chd"),
                       files={"disc.chd": routes.OLD_CHD})
        kit.add_standin("chdman.exe", "tools/chdman.exe")
        d = kit.start(lang="en", env={"WINEPATH": kit.win("tools")})
        d.drop([kit.win("disc.chd")])
        text = k.wait_for(lambda: (lambda t: None if t.startswith(("Version ", "Extracting ")) else t)(
            d.status()), 60)
        self.assertEqual(text, "Failed: Cannot open the image: " + kit.win("disc.chd").replace("\\", "/") +
                         ": a CHD of version 4, which the kit does not read (only version 5)")
        self.assertFalse(kit.exists("data/disc/SYSTEM.CNF"))

    def test_closing_the_window_mid_job_ends_the_projects_command(self):
        ini = INI + "cmd=cmdrec.exe 0 --sleep=4000 --make={dst}\\late.txt\n"
        kit = self.kit(ini=ini, files={"disc.iso": b""}, standins={"cmdrec.exe": "cmdrec.exe"})
        d = kit.start(lang="en")
        d.drop([kit.win("disc.iso")])
        self.assertTrue(k.wait_for(lambda: kit.exists("cmdrec.txt"), 30), "the command never started")
        d.close()
        d.dialog(20)  # asks whether to stop the import and quit
        d.dlgpress(6)  # IDYES
        kit.wait_exit(20)
        # Left running, the command would make its file after its four seconds.
        time.sleep(6)
        self.assertFalse(kit.exists("data/disc/late.txt"))


if __name__ == "__main__":
    k.main()
