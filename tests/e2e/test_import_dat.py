"""The import's check of the disc against a DAT of known dumps, through the
real window: a cue sheet with a data and an audio track (made by
kx_dat_disc_tool, its Mode 1 sectors with their EDC and ECC) dropped on a kit
whose [extract] dat names a DAT made here from the bin files' own hashes
(hashlib, zlib). A known disc is named on the status line; a damaged one and
another game's disc warn (check = warn) or fail and record nothing (check =
strict); a DAT that is not there is said so."""
# ctest: TIMEOUT 600
import hashlib
import os
import shutil
import subprocess
import tempfile
import zlib

import kit_e2e as k

INI = """[launcher]
title=Import
[tab.main]
disc=Game/disc|path|Game data||
[extract]
mode=extract
accept=cue
set=Game/disc
dat=dats\\discs.dat
check=%s
"""
TRACKS = ("Game (Track 1).bin", "Game (Track 2).bin")
DISC_TOOL = os.path.join(k.BUILD_DIR, "..", "native", "tests", "extract", "kx_dat_disc_tool")
RUNNING = ("Version ", "Extracting ", "Checking ")

_cache = {}


def disc(seed):
    """The cue sheet and its two bin files of one generated disc: {name: bytes}."""
    folder = os.path.join(_cache["base"], "disc%d" % seed)
    os.makedirs(folder)
    subprocess.run([DISC_TOOL, "disc", folder, str(seed)], check=True, capture_output=True, timeout=300)
    out = {}
    for name in ("game.cue",) + TRACKS:
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


def rom(name, data):
    return '<rom name="%s" size="%d" crc="%08x" md5="%s" sha1="%s"/>' % (
        name, len(data), zlib.crc32(data), hashlib.md5(data).hexdigest(), hashlib.sha1(data).hexdigest())


def dat_of(game, files):
    roms = "\n\t\t".join(rom("%s (Track %d).bin" % (game, n + 1), files[t]) for n, t in enumerate(TRACKS))
    return ('<?xml version="1.0"?>\n<datafile>\n\t<header><name>Kalyth</name></header>\n'
            '\t<game name="%s">\n\t\t<rom name="%s.cue" size="1" crc="00000000"/>\n\t\t%s\n\t</game>\n'
            '</datafile>\n') % (game, game, roms)


def fixtures():
    if _cache:
        return _cache
    if k.E2E_TMP:
        os.makedirs(k.E2E_TMP, exist_ok=True)
    _cache["base"] = tempfile.mkdtemp(prefix="kit-dat-fx-", dir=k.E2E_TMP or None)
    _cache["europe"] = disc(1)
    _cache["other"] = disc(2)
    _cache["dat"] = dat_of("Kalyth (Europe)", _cache["europe"])
    return _cache


def tearDownModule():
    if _cache and not os.environ.get("KIT_E2E_KEEP"):
        shutil.rmtree(_cache["base"], True)


class DiscCheck(k.KitTest):
    def setUp(self):
        if not os.path.exists(DISC_TOOL):
            self.skipTest("kx_dat_disc_tool of the native build is missing")
        self.fx = fixtures()

    def drop_disc(self, files, check="warn", dat=True):
        """A kit with the disc under in/ and the DAT (unless dat is False); the
        status line once the job has ended."""
        kit_files = {"in/" + name: data for name, data in files.items()}
        if dat:
            kit_files["dats/discs.dat"] = self.fx["dat"]
        kit = self.kit(ini=INI % check, files=kit_files)
        d = kit.start(lang="en")
        d.drop([kit.win("in/game.cue")])
        text = k.wait_for(lambda: (lambda t: None if t.startswith(RUNNING) else t)(d.status()), 120)
        self.assertIsNotNone(text, "the job never ended")
        return kit, d, text

    def finished(self, kit):
        return "Extraction finished in: " + kit.win("data\\game")

    def recorded(self, kit):
        return k.parse_ini(kit.read("game.ini")).get("Game", {}).get("disc") if os.path.exists(
            kit.path("game.ini")) else None

    def damaged(self):
        files = dict(self.fx["europe"])
        audio = bytearray(files[TRACKS[1]])
        audio[len(audio) // 2] ^= 0x01
        files[TRACKS[1]] = bytes(audio)
        return files

    def test_a_known_disc_is_named_and_recorded(self):
        for check in ("warn", "strict"):
            with self.subTest(check=check):
                kit, d, text = self.drop_disc(self.fx["europe"], check)
                self.assertEqual(text, self.finished(kit) + ". Disc: Kalyth (Europe)")
                self.assertEqual(self.recorded(kit), kit.win("data\\game"))
                self.assertTrue(len(os.listdir(kit.path("data/game"))) > 0)
                d.close()
                d.gone(10)

    def test_a_damaged_disc_warns_or_is_refused(self):
        said = "This image of Kalyth (Europe) differs from the known dump (track 2): it may be damaged or modified"
        kit, d, text = self.drop_disc(self.damaged(), "warn")
        self.assertEqual(text, self.finished(kit) + ". " + said)
        self.assertEqual(self.recorded(kit), kit.win("data\\game"))
        d.close()
        d.gone(10)
        kit, d, text = self.drop_disc(self.damaged(), "strict")
        self.assertEqual(text, "Failed: " + said)
        self.assertIsNone(self.recorded(kit), "a refused disc is recorded nowhere")
        self.assertTrue(len(os.listdir(kit.path("data/game"))) > 0, "what was extracted stays")

    def test_another_games_disc_is_not_one_of_the_discs(self):
        said = "This is not one of the discs this game supports. It supports: Kalyth (Europe)"
        kit, d, text = self.drop_disc(self.fx["other"], "warn")
        self.assertEqual(text, self.finished(kit) + ". " + said)
        self.assertEqual(self.recorded(kit), kit.win("data\\game"))
        d.close()
        d.gone(10)
        kit, d, text = self.drop_disc(self.fx["other"], "strict")
        self.assertEqual(text, "Failed: " + said)
        self.assertIsNone(self.recorded(kit))

    def test_a_dat_that_is_not_there_is_named(self):
        for check in ("warn", "strict"):
            with self.subTest(check=check):
                kit, d, text = self.drop_disc(self.fx["europe"], check, dat=False)
                said = "The DAT of known discs cannot be opened: " + kit.win("dats\\discs.dat")
                if check == "warn":
                    self.assertEqual(text, self.finished(kit) + ". " + said)
                    self.assertEqual(self.recorded(kit), kit.win("data\\game"))
                else:
                    self.assertEqual(text, "Failed: " + said)
                    self.assertIsNone(self.recorded(kit))
                d.close()
                d.gone(10)


if __name__ == "__main__":
    k.main()
