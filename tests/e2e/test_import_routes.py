"""Import jobs through the real window in mode "extract": every route on real
files (an ISO made by genisoimage, zip/7z/tar archives unpacked by the launcher
itself, a CHD made by Debian's chdman and read by the kit itself, an older
CHD converted by Debian's chdman through our chdman.exe stand-in), the
project command,
the failures and their texts, the expected-file check, the settings write and
what each route leaves in the destination."""
import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import zipfile

import kit_e2e as k

INI = """[launcher]
title=Import
[tab.main]
disc=Game/disc|path|Game data||
copy=Game/disc|text|Same entry||
[extract]
mode=extract
accept=iso,cue,bin,chd,zip,7z,tar,rar
set=Game/disc
verify=%s
"""
VERIFY = "system.cnf, big.bin"
TOOLS = {"chdman.exe": "chdman.exe"}
NOT_ISO = "Not a recognized ISO9660 disc (2048/2336/2352)"
# The header of a CHD of version 4, a kind that the kit leaves to chdman.exe.
OLD_CHD = (b"MComprHD" + (108).to_bytes(4, "big") + (4).to_bytes(4, "big")).ljust(200, b"\0")
BIG = bytes(range(256)) * 300  # 76800 bytes: several sectors, several progress steps

_cache = {}


def assert_text(test, text, want):
    """want is the whole text, or (start, end) around the system's own words
    for an error, which depend on the system's language."""
    if isinstance(want, str):
        test.assertEqual(text, want)
        return
    start, end = want
    test.assertTrue(text.startswith(start) and text.endswith(end), text)
    test.assertGreater(len(text), len(start) + len(end) + 3, "the system's reason is missing: " + text)


def fixtures():
    """Builds the disc and its packed forms once per run, in a folder of its own."""
    if _cache:
        return _cache
    if k.E2E_TMP:
        os.makedirs(k.E2E_TMP, exist_ok=True)  # this test may be the first of a fresh build
    base = tempfile.mkdtemp(prefix="kit-import-fx-", dir=k.E2E_TMP or None)
    tree = os.path.join(base, "tree")
    os.makedirs(os.path.join(tree, "DATA"))
    with open(os.path.join(tree, "SYSTEM.CNF"), "wb") as f:
        f.write(b"BOOT = cdrom:\\MAIN.EXE\r\n")
    with open(os.path.join(tree, "DATA", "BIG.BIN"), "wb") as f:
        f.write(BIG)
    iso = os.path.join(base, "disc.iso")
    subprocess.run(["genisoimage", "-quiet", "-V", "KIT", "-o", iso, tree], check=True)
    with open(iso, "rb") as f:
        iso_bytes = f.read()
    cue = b'FILE "game.bin" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n'
    chd = os.path.join(base, "disc.chd")
    subprocess.run(["chdman", "createcd", "-i", iso, "-o", chd], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(chd, "rb") as f:
        chd_bytes = f.read()
    empty = os.path.join(base, "empty")
    os.makedirs(os.path.join(empty, "DATA"))
    for name in ("SYSTEM.CNF", "DATA/BIG.BIN"):
        open(os.path.join(empty, name), "wb").close()
    subprocess.run(["genisoimage", "-quiet", "-o", os.path.join(base, "empty.iso"), empty], check=True)
    with open(os.path.join(base, "empty.iso"), "rb") as f:
        empty_iso = f.read()
    _cache.update(base=base, iso=iso_bytes, cue=cue, chd=chd_bytes, empty_iso=empty_iso)
    _cache["zip"] = pack_zip({"game.cue": cue, "game.bin": iso_bytes, "other.iso": b"not a disc"})
    _cache["zip_chd"] = pack_zip({"disc.chd": chd_bytes})
    _cache["tar"] = pack_tar({"SYSTEM.CNF": b"x", "DATA/BIG.BIN": b"y"})
    z7 = os.path.join(base, "pack.7z")
    with open(os.path.join(base, "inner.iso"), "wb") as f:
        f.write(iso_bytes)
    subprocess.run(["7z", "a", "-bd", "-y", z7, os.path.join(base, "inner.iso")], check=True,
                   stdout=subprocess.DEVNULL)
    with open(z7, "rb") as f:
        _cache["7z"] = f.read()
    return _cache


def pack_zip(files):
    path = os.path.join(_cache["base"], "tmp.zip")
    with zipfile.ZipFile(path, "w") as z:
        for name, data in files.items():
            z.writestr(name, data)
    with open(path, "rb") as f:
        return f.read()


def pack_tar(files):
    path = os.path.join(_cache["base"], "tmp.tar")
    with tarfile.open(path, "w") as t:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, fileobj=io.BytesIO(data))
    with open(path, "rb") as f:
        return f.read()


def tearDownModule():
    if _cache and not os.environ.get("KIT_E2E_KEEP"):
        shutil.rmtree(_cache["base"], True)


def listing(kit, rel):
    """Every file and folder below kit/rel, as sorted '/' paths."""
    top = kit.path(rel)
    out = []
    for root, dirs, files in os.walk(top):
        for n in dirs + files:
            out.append(os.path.relpath(os.path.join(root, n), top).replace(os.sep, "/"))
    return sorted(out)


DISC = ["DATA", "DATA/BIG.BIN", "SYSTEM.CNF"]


class ImportCase(k.KitTest):
    def run_job(self, files, drop, ini=None, standins=TOOLS, lang="en", prepare=None):
        """A kit holding files, the drop of one of them, and the status line at the
        end; prepare(kit) runs before the launcher starts."""
        kit = self.kit(ini=ini or INI % VERIFY, files=files, standins=standins)
        if prepare:
            prepare(kit)
        d = kit.start(lang=lang)
        d.drop([kit.win(drop)])
        running = ("Version ", "Extracting ", "Extraction de ", "Extraction d'", "Unpacking ", "D\u00e9compression de ",
                   "D\u00e9compression d'")
        text = k.wait_for(lambda: (lambda t: None if t.startswith(running) else t)(d.status()), 60)
        self.assertIsNotNone(text, "the job never ended")
        return kit, d, text

    def assert_recorded(self, kit, d, dst):
        self.assertEqual(kit.ini()["Game"]["disc"], kit.win(dst))
        self.assertEqual([c["text"] for c in d.find(cls="Edit")], [kit.win(dst)] * 2)


class Routes(ImportCase):
    def test_a_plain_image_goes_to_the_built_in_extractor(self):
        fx = fixtures()
        kit, d, text = self.run_job({"in/Saga.Disc1.iso": fx["iso"]}, "in/Saga.Disc1.iso")
        self.assertEqual(text, "Extraction finished in: " + kit.win("data\\Saga.Disc1"))
        self.assertEqual(listing(kit, "data/Saga.Disc1"), DISC)
        self.assertEqual(kit.read("data/Saga.Disc1/DATA/BIG.BIN"), BIG)
        self.assertEqual(d.progress(), {"ok": True, "pos": 100, "vis": 0})
        self.assert_recorded(kit, d, "data\\Saga.Disc1")

    def test_archives_are_unpacked_and_the_disc_inside_extracted_into_files(self):
        fx = fixtures()
        cases = [
            # a cue sheet wins over an image beside it
            ("pack.ZIP", fx["zip"], ["game.bin", "game.cue", "other.iso"], DISC),
            ("pack.7z", fx["7z"], ["inner.iso"], DISC),
            # a .chd inside is read by the extractor itself
            ("pack.zip", fx["zip_chd"], ["disc.chd"], DISC),
            # no image at the top: the unpacked files are the game's files
            ("game.tar", fx["tar"], DISC, None),
        ]
        for name, data, unpacked, disc in cases:
            with self.subTest(archive=name, unpacked=unpacked):
                kit, d, text = self.run_job({name: data}, name)
                dst = "data/" + name.rsplit(".", 1)[0]
                self.assertEqual(text, "Extraction finished in: " + kit.win(dst.replace("/", "\\")))
                want = sorted(unpacked + (["files"] + ["files/" + p for p in disc] if disc else []))
                self.assertEqual(listing(kit, dst), want)
                self.assert_recorded(kit, d, dst.replace("/", "\\"))
                kit.cleanup()

    def test_a_chd_is_read_and_extracted_with_no_temporaries(self):
        kit, d, text = self.run_job({"disc.Chd": fixtures()["chd"]}, "disc.Chd")
        self.assertEqual(text, "Extraction finished in: " + kit.win("data\\disc"))
        self.assertEqual(listing(kit, "data/disc"), DISC)
        self.assertEqual(kit.read("data/disc/DATA/BIG.BIN"), BIG)
        self.assert_recorded(kit, d, "data\\disc")

    def test_a_disc_of_empty_files_leaves_the_bar_at_0_and_succeeds(self):
        kit, d, text = self.run_job({"blank.iso": fixtures()["empty_iso"]}, "blank.iso")
        self.assertEqual(text, "Extraction finished in: " + kit.win("data\\blank"))
        self.assertEqual(listing(kit, "data/blank"), DISC)
        self.assertEqual(kit.read("data/blank/SYSTEM.CNF"), b"")
        self.assertEqual(d.progress(), {"ok": True, "pos": 0, "vis": 0})

    def test_a_new_import_over_an_old_one_keeps_the_old_files(self):
        kit, d, text = self.run_job({"disc.iso": fixtures()["iso"], "data/disc/SAVE.DAT": b"mine"},
                                    "disc.iso")
        self.assertTrue(text.startswith("Extraction finished in: "), text)
        self.assertEqual(kit.read("data/disc/SAVE.DAT"), b"mine")
        self.assertEqual(listing(kit, "data/disc"), sorted(DISC + ["SAVE.DAT"]))


class Failures(ImportCase):
    def test_each_failure_shows_its_text_and_records_nothing(self):
        fx = fixtures()
        cases = [
            ("bad.zip", b"PK\x03\x04garbage", TOOLS, "en",
             "Failed: The archive is damaged or unreadable: Truncated ZIP file header"),
            # A CHD of version 4 goes to chdman.exe; Debian's refuses this one.
            ("old.chd", OLD_CHD, TOOLS, "fr",
             "\u00c9chec : chdman.exe introuvable ou en \u00e9chec (placez-le \u00e0 c\u00f4t\u00e9 du lanceur)"),
            ("junk.iso", b"\0" * 40000, TOOLS, "en", "Failed: " + NOT_ISO),
            # The French window says the extractor's failure in French.
            ("junk.iso", b"\0" * 40000, TOOLS, "fr", "\u00c9chec : Disque ISO9660 non reconnu (2048/2336/2352)"),
        ]
        for name, data, standins, lang, want in cases:
            with self.subTest(name=name, standins=sorted(standins), lang=lang):
                kit, d, text = self.run_job({name: data}, name, standins=standins, lang=lang)
                assert_text(self, text, want)
                self.assertFalse(kit.exists("game.ini"))
                self.assertFalse(d.progress()["vis"])
                if name.endswith(".chd"):
                    # what chdman left (if anything) stays for a look; with no
                    # chdman at all the folder is there, empty
                    self.assertTrue(kit.exists("data/" + name[:-4] + "/_tmp"))
                kit.cleanup()

    def test_expected_files_missing_are_listed_and_nothing_is_recorded(self):
        ini = INI % "system.cnf, movie.str , , data, intro.pss"
        kit, d, text = self.run_job({"disc.iso": fixtures()["iso"]}, "disc.iso", ini=ini)
        self.assertEqual(text, "Extraction finished, but expected files are missing: "
                               "movie.str intro.pss (wrong image?)")
        self.assertFalse(kit.exists("game.ini"))
        self.assertEqual(listing(kit, "data/disc"), DISC, "the extracted files stay")

    def test_a_settings_file_that_cannot_be_written_fails_the_import_as_save_says(self):
        old = "[Game]\r\ndisc=C:\\old\r\n"
        cases = [("en", "Settings NOT saved: cannot write game.ini." + k.ACCESS_DENIED["en"]),
                 ("fr", "R\u00e9glages NON enregistr\u00e9s : impossible d'\u00e9crire game.ini." + k.ACCESS_DENIED["fr"])]
        for lang, want in cases:
            with self.subTest(lang=lang):
                kit, d, text = self.run_job({"disc.iso": fixtures()["iso"], "game.ini": old}, "disc.iso",
                                            lang=lang,
                                            prepare=lambda kit: k.make_read_only(self, kit.path("game.ini")))
                self.assertEqual(text, want)
                self.assertEqual(kit.read("game.ini"), old.encode())
                # The fields keep what the file holds, so a Save writes no
                # destination that was never recorded.
                self.assertEqual([c["text"] for c in d.find(cls="Edit")], ["C:\\old"] * 2)
                self.assertEqual(listing(kit, "data/disc"), DISC, "the extracted files stay")
                k.make_writable(kit.path("game.ini"))
                d.click(k.ID_SAVE)
                self.assertEqual(kit.ini()["Game"]["disc"], "C:\\old")
                kit.cleanup()


class ProjectCommand(ImportCase):
    CMD = INI % "" + "cmd=cmdrec.exe %s \"{src}\" {dst} {SRC} --make={dst}\\SYSTEM.CNF\n"

    def test_the_command_alone_runs_with_its_placeholders_replaced(self):
        kit, d, text = self.run_job({"disc.iso": fixtures()["iso"]}, "disc.iso",
                                    ini=self.CMD % "0", standins={"cmdrec.exe": "cmdrec.exe"})
        self.assertEqual(text, "Extraction finished in: " + kit.win("data\\disc"))
        rec = kit.read("cmdrec.txt").decode("utf-8").splitlines()
        dst = kit.win("data\\disc")
        self.assertEqual(rec, [
            "cmdline=cmdrec.exe 0 \"%s\" %s {SRC} --make=%s\\SYSTEM.CNF" % (kit.win("disc.iso"), dst, dst),
            "cwd=" + kit.win(), "arg=0", "arg=" + kit.win("disc.iso"), "arg=" + dst, "arg={SRC}",
            "arg=--make=%s\\SYSTEM.CNF" % dst, "end"])
        self.assertEqual(listing(kit, "data/disc"), ["SYSTEM.CNF"], "the built-in extractor did not run")
        self.assert_recorded(kit, d, "data\\disc")

    def test_a_failing_or_missing_command_gives_its_code(self):
        cases = [("3", {"cmdrec.exe": "cmdrec.exe"}, "Failed: The project's extractor failed (code 3)"),
                 ("0", {}, ("Failed: The project's extractor cannot be started: ", " (error 2)"))]
        for code, standins, want in cases:
            with self.subTest(code=code, standins=sorted(standins)):
                kit, d, text = self.run_job({"disc.iso": b""}, "disc.iso", ini=self.CMD % code,
                                            standins=standins)
                assert_text(self, text, want)
                self.assertFalse(kit.exists("game.ini"))
                kit.cleanup()


if __name__ == "__main__":
    k.main()
