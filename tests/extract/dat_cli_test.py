#!/usr/bin/env python3
"""kit_extract --hash and --dat: track hashes as a dump database counts
them, and the image told apart by a DAT of known dumps.

    dat_cli_test.py [--wine] TOOL DISC_TOOL

With --wine both are the Windows builds, run under wine with Z: paths.
DISC_TOOL is kx_dat_disc_tool: it writes one disc as a cue sheet with a data
and an audio track (its Mode 1 sectors with their EDC and ECC), as one bin
cut by INDEX 00/01, as a 2048-byte ISO and as a Mode 2 ISO. The DATs are made
here from the bin files' own hashes (hashlib, zlib). The check of the EDC
and ECC against chdman needs Debian's mame-tools and is skipped without it.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

WINE = False
TOOL = ""
DISC_TOOL = ""

MATCH, DIFFERS, NOT_KNOWN, UNCHECKABLE, DAT_UNUSABLE = 10, 11, 12, 13, 14


def host(path):
    return "Z:" + path if WINE else path


def run(*args):
    cmd = (["wine", TOOL] if WINE else [TOOL]) + list(args)
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def run_peak(*args):
    """run(), with the peak memory taken from the child's own rusage."""
    cmd = (["wine", TOOL] if WINE else [TOOL]) + list(args)
    with open(os.devnull, "rb") as null:
        p = subprocess.Popen(cmd, stdin=null, stdout=subprocess.PIPE)
        out = p.stdout.read()
        _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)  # reaped here, for its rusage
    p.stdout.close()
    return os.waitstatus_to_exitcode(status), out.decode("utf-8", "replace").replace("\r\n", "\n"), usage.ru_maxrss


def make_disc(folder, seed):
    os.makedirs(folder)
    cmd = (["wine", DISC_TOOL] if WINE else [DISC_TOOL]) + ["disc", host(folder), str(seed)]
    subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    return folder


def rom(path, name):
    with open(path, "rb") as f:
        data = f.read()
    return '<rom name="%s" size="%d" crc="%08x" md5="%s" sha1="%s"/>' % (
        name, len(data), zlib.crc32(data), hashlib.md5(data).hexdigest(), hashlib.sha1(data).hexdigest())


def game_xml(name, folder):
    tracks = [rom(os.path.join(folder, "Game (Track %d).bin" % k), "%s (Track %d).bin" % (name, k))
              for k in (1, 2)]
    cue = '<rom name="%s.cue" size="171" crc="00000000"/>' % name
    return '\t<game name="%s">\n\t\t<category>Games</category>\n\t\t<description>%s</description>\n\t\t%s\n\t\t%s\n\t</game>\n' % (
        name, name, cue, "\n\t\t".join(tracks))


HEAD = ('<?xml version="1.0"?>\n'
        '<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" '
        '"http://www.logiqx.com/dtds/logiqx-datafile.dtd">\n'
        '<datafile>\n\t<header>\n\t\t<name>Test</name>\n\t\t<description>Test &amp; more</description>\n'
        '\t</header>\n')


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


class Dat(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="kx_dat_")
        cls.one = make_disc(os.path.join(cls.top, "one"), 1)
        cls.two = make_disc(os.path.join(cls.top, "two"), 2)
        cls.dat = write(os.path.join(cls.top, "kalyth.dat"),
                        HEAD + game_xml("Kalyth (Europe)", cls.one) + game_xml("Kalyth (USA)", cls.two)
                        + "</datafile>\n")
        cls.track1 = os.path.getsize(os.path.join(cls.one, "Game (Track 1).bin"))
        cls.dat_europe = write(os.path.join(cls.top, "europe.dat"),
                               HEAD + game_xml("Kalyth (Europe)", cls.one) + "</datafile>\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="case_", dir=self.top)

    def dat_run(self, dat, image):
        return run("--dat", host(dat), host(image))

    def test_hash_prints_each_track_as_the_files_hold_it(self):
        lines = []
        for k, kind in ((1, "MODE1"), (2, "AUDIO")):
            with open(os.path.join(self.one, "Game (Track %d).bin" % k), "rb") as f:
                data = f.read()
            lines.append("%02d %s %d %08x %s" % (k, kind, len(data), zlib.crc32(data), hashlib.sha1(data).hexdigest()))
        for image in ("game.cue", "single.cue"):
            with self.subTest(image):
                code, out = run("--hash", host(os.path.join(self.one, image)))
                self.assertEqual((code, out), (0, "\n".join(lines) + "\n"))
        code, out = run("--hash", host(os.path.join(self.one, "disc.iso")))
        self.assertEqual((code, out), (0, lines[0] + "\n"), "the ISO's sectors rebuilt are the raw track's")

    def test_every_form_of_the_disc_is_the_same_known_dump(self):
        for image in ("game.cue", "single.cue", "disc.iso"):
            for folder, game in ((self.one, "Kalyth (Europe)"), (self.two, "Kalyth (USA)")):
                with self.subTest(image=image, game=game):
                    code, out = self.dat_run(self.dat, os.path.join(folder, image))
                    self.assertEqual((code, out), (MATCH, "This image is a known dump: %s\n" % game))

    def test_the_first_game_that_matches_is_the_answer(self):
        dat = write(os.path.join(self.dir, "twice.dat"),
                    HEAD + game_xml("Kalyth (Rev 1)", self.one) + game_xml("Kalyth (Rev 0)", self.one) + "</datafile>")
        code, out = self.dat_run(dat, os.path.join(self.one, "game.cue"))
        self.assertEqual((code, out), (MATCH, "This image is a known dump: Kalyth (Rev 1)\n"))

    def changed_copy(self, name, offset):
        """A copy of the first disc's files with one byte of name changed."""
        folder = os.path.join(self.dir, "changed")
        shutil.copytree(self.one, folder)
        with open(os.path.join(folder, name), "r+b") as f:
            f.seek(offset)
            b = f.read(1)
            f.seek(offset)
            f.write(bytes([b[0] ^ 0x40]))
        return folder

    def test_one_changed_byte_differs_from_the_known_dump(self):
        cases = [
            ("a data sector's user data", "Game (Track 1).bin", 20 * 2352 + 100, "game.cue", 1),
            ("a data sector's ECC", "Game (Track 1).bin", 20 * 2352 + 2300, "game.cue", 1),
            ("the ISO", "disc.iso", 20 * 2048 + 100, "disc.iso", 1),
            ("the audio track", "Game (Track 2).bin", 200 * 2352, "game.cue", 2),
            ("the audio track's pregap", "Game (Track 2).bin", 10, "game.cue", 2),
            ("the single bin's audio pregap", "single.bin", self.track1 + 5, "single.cue", 2),
            ("the single bin's data", "single.bin", self.track1 - 5, "single.cue", 1),
        ]
        for what, name, offset, image, track in cases:
            with self.subTest(what):
                folder = self.changed_copy(name, offset)
                code, out = self.dat_run(self.dat, os.path.join(folder, image))
                self.assertEqual((code, out), (DIFFERS, "This image of Kalyth (Europe) differs from the known dump "
                                                        "(track %d): it may be damaged or modified\n" % track))
                shutil.rmtree(folder)

    def test_another_disc_is_not_one_of_the_discs(self):
        code, out = self.dat_run(self.dat_europe, os.path.join(self.two, "game.cue"))
        self.assertEqual((code, out), (NOT_KNOWN, "This is not one of the discs this game supports. It supports:\n"
                                                  "  Kalyth (Europe)\n"))
        many = write(os.path.join(self.dir, "many.dat"),
                     HEAD + "".join(game_xml("Disc %02d" % k, self.one) for k in range(12)) + "</datafile>")
        code, out = self.dat_run(many, os.path.join(self.two, "disc.iso"))
        self.assertEqual(code, NOT_KNOWN)
        self.assertEqual(out.splitlines()[1:], ["  Disc %02d" % k for k in range(8)] + ["  and 4 more"])

    def test_a_mode2_iso_cannot_be_checked(self):
        code, out = self.dat_run(self.dat, os.path.join(self.one, "mode2.iso"))
        self.assertEqual((code, out), (UNCHECKABLE, "This image cannot be checked: a 2048-byte image of a Mode 2 disc "
                                                    "(CD-XA) holds too little of its sectors to be compared with a "
                                                    "dump\n"))

    def test_images_that_cannot_be_hashed_keep_their_own_result(self):
        text = write(os.path.join(self.dir, "notes.txt"), "not a disc\n")
        wave = write(os.path.join(self.dir, "wave.cue"), 'FILE "a.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
        bad = write(os.path.join(self.dir, "bad.cue"), "TRACK 01 MODE1/2352\n")
        gone = os.path.join(self.dir, "gone.cue")
        write(gone, 'FILE "nowhere.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n')
        cases = [
            (text, 3, "Not a disc image that can be hashed (no raw sector, no ISO9660 descriptor): " + host(text)),
            (wave, UNCHECKABLE, "This image cannot be checked: the cue sheet names a FILE of type WAVE, which cannot "
                                "be hashed"),
            (bad, 1, "Unreadable .cue file: a TRACK before any FILE"),
            (gone, 2, "Cannot open the image: " + host(os.path.join(self.dir, "nowhere.bin"))),
            (os.path.join(self.dir, "missing.iso"), 2, "Cannot open the image: " + host(os.path.join(self.dir, "missing.iso"))),
        ]
        for image, want_code, want in cases:
            with self.subTest(image):
                self.assertEqual(self.dat_run(self.dat, image), (want_code, want + "\n"))
                self.assertEqual(run("--hash", host(image)), (want_code, want + "\n"))

    def test_a_dat_that_cannot_be_used_says_why(self):
        cue = os.path.join(self.one, "game.cue")
        missing = os.path.join(self.dir, "missing.dat")
        cases = [
            ("text", write(os.path.join(self.dir, "t.dat"), "Kalyth (Europe) 1234\n"), 1,
             "not a DAT: it does not begin with XML"),
            ("other XML", write(os.path.join(self.dir, "o.dat"), "<?xml version='1.0'?>\n<html><game name='x'/></html>"),
             2, "not a DAT: its first element is <html>, not <datafile>"),
            ("no game", write(os.path.join(self.dir, "n.dat"), HEAD + "</datafile>\n"), 0,
             "the DAT lists no disc (no game with a .bin track)"),
            ("empty", write(os.path.join(self.dir, "e.dat"), ""), 0, "not a DAT: no <datafile> element"),
        ]
        self.assertEqual(self.dat_run(missing, cue), (DAT_UNUSABLE, host(missing) + ":0: cannot be opened\n"
                                                      "The DAT cannot be used: the DAT cannot be opened: "
                                                      + host(missing) + "\n"))
        for what, dat, line, why in cases:
            with self.subTest(what):
                self.assertEqual(self.dat_run(dat, cue), (DAT_UNUSABLE, "%s:%d: %s\nThe DAT cannot be used: %s\n"
                                                          % (host(dat), line, why, why)))

    def test_what_the_dat_holds_that_cannot_be_used_is_listed_by_line(self):
        good = game_xml("Kalyth (Europe)", self.one)
        body = (HEAD                                                  # lines 1 to 7
                + '\t<game name="Bad Hex">\n'                         # 8
                + '\t\t<rom name="Bad Hex.bin" size="2352" crc="12345678" sha1="xyz"/>\n'  # 9
                + '\t</game>\n'                                       # 10
                + '\t<game name="No Tracks">\n\t\t<rom name="No Tracks.cue" size="1" crc="00000000"/>\n\t</game>\n'  # 11-13
                + '\t<game name="No Size"><rom name="No Size.bin" crc="12345678"/></game>\n'  # 14
                + '\t<game name="A &amp; B &#233; &bogus;"><rom name="x.bin" size="1" crc="1234567"/></game>\n'  # 15
                + good + "</datafile>\n")
        dat = write(os.path.join(self.dir, "findings.dat"), body)
        code, out = self.dat_run(dat, os.path.join(self.one, "game.cue"))
        d = host(dat)
        self.assertEqual(code, MATCH, out)
        self.assertEqual(out.splitlines(), [
            d + ':9: game "Bad Hex": the sha1 of a track is not 40 hex digits',
            d + ':11: game "No Tracks" lists no track (no .bin rom)',
            d + ':14: game "No Size": track 1 has no size in bytes; the game is passed over',
            d + ':15: an unknown or broken reference &bogus; is kept as it stands',
            d + ':15: game "A & B \u00e9 &bogus;": the crc of a track is not 8 hex digits',
            d + ':15: game "A & B \u00e9 &bogus;": track 1 has no crc or sha1 to compare; the game is passed over',
            "This image is a known dump: Kalyth (Europe)",
        ])

    def hostile(self, name, parts):
        """Writes the parts (bytes, or (bytes, count) repeated) to a file of this case."""
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            for p in parts:
                if isinstance(p, tuple):
                    for _ in range(p[1]):
                        f.write(p[0])
                else:
                    f.write(p)
        return path

    def test_hostile_dats_get_an_answer_in_little_memory(self):
        """Each is read as a stream: the peak memory of the run stays that of
        a small DAT whatever the file's size, depth or line length."""
        head = HEAD.encode()
        good = game_xml("Kalyth (Europe)", self.one).encode()
        filler = game_xml("Other", self.two).encode().replace(b"Other", b"Filler")
        chunk = filler * (1048576 // len(filler))
        cases = [
            ("128 MiB", [head, (chunk, 128), good, b"</datafile>\n"], MATCH),
            ("nested 200,000 deep", [head, (b"<a>", 200000), good, (b"</a>", 200000), b"</datafile>"], MATCH),
            ("binary", [os.urandom(1 << 20), (b"\x00\xff<\x01", 1 << 18)], DAT_UNUSABLE),
            ("binary inside the datafile", [head, (os.urandom(1 << 16), 64), b"\n</datafile>\n"], DAT_UNUSABLE),
            ("entity loop", [b'<?xml version="1.0"?>\n<!DOCTYPE datafile [<!ENTITY a "&b;&b;"> <!ENTITY b "&a;&a;">'
                             b' <!-- ]> --> ]>\n<datafile>\n<game name="&a;"><rom name="&a;.bin" size="&b;"/></game>\n',
                             good, b"</datafile>\n"], MATCH),
            ("a line of 1 MB", [head, b'<game name="', (b"x", 1 << 20), b'"><rom name="y.bin" size="1" crc="00000000"/>'
                                b"</game><!-- ", (b"-", 1 << 20), b" -->", good, b"</datafile>\n"], MATCH),
            ("a tag never closed", [head, good, b"<game name='cut", (b" ", 1 << 20)], MATCH),
        ]
        small = write(os.path.join(self.dir, "small.dat"), HEAD + game_xml("Kalyth (Europe)", self.one) + "</datafile>")
        cue = host(os.path.join(self.one, "game.cue"))
        _, _, base = run_peak("--dat", host(small), cue)
        for what, parts, want in cases:
            with self.subTest(what):
                path = self.hostile("hostile.dat", parts)
                code, out, peak = run_peak("--dat", host(path), cue)
                self.assertEqual(code, want, out[-500:])
                self.assertLessEqual(len(out.splitlines()), 202, "findings are capped")
                if not WINE:
                    self.assertLess(peak - base, 8192, "peak memory in KiB beyond a small DAT's")
                os.remove(path)

    def test_chdman_finds_the_rebuilt_sectors_ecc_valid(self):
        """chdman's CD codecs strip the ECC of every sector whose ECC they
        verify, and store only the rest: rebuilt sectors then compress to a
        fraction of the same sectors with one byte of Q parity changed."""
        if shutil.which("chdman") is None:
            self.skipTest("chdman missing (mame-tools)")
        raw = os.path.join(self.dir, "raw.bin")
        iso = os.path.join(self.dir, "same.iso")
        with open(iso, "wb") as f:  # one sector of user data, many times: only the EDC and ECC vary
            f.write((bytes(range(256)) * 8) * 3000)
        cmd = (["wine", DISC_TOOL] if WINE else [DISC_TOOL]) + ["raw", host(iso), host(raw)]
        subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, capture_output=True)
        sizes = {}
        for name, change in (("rebuilt", False), ("Q changed", True)):
            data = bytearray(open(raw, "rb").read())
            if change:
                for s in range(0, len(data), 2352):
                    data[s + 2351] ^= 1
            b = os.path.join(self.dir, name + ".bin")
            open(b, "wb").write(data)
            cue = write(os.path.join(self.dir, name + ".cue"),
                        'FILE "%s.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' % name)
            chd = os.path.join(self.dir, name + ".chd")
            subprocess.run(["chdman", "createcd", "-i", cue, "-o", chd], check=True, capture_output=True)
            sizes[name] = os.path.getsize(chd) / 3000
        self.assertLess(sizes["rebuilt"] * 2, sizes["Q changed"], sizes)

    def chd_of(self, image, name, *codecs):
        chd = os.path.join(self.dir, name + ".chd")
        cmd = ["chdman", "createcd", "-f", "-i", image, "-o", chd] + (["-c", ",".join(codecs)] if codecs else [])
        subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        return chd

    def test_a_chd_hashes_as_the_cue_bin_it_was_made_from(self):
        """The CHD pads each track to 4 frames, stores audio byte-swapped, keeps
        the audio track's pregap (INDEX 00) with it, and stores a 2048-byte
        image's track as MODE1: none of that shows in the hashes."""
        if shutil.which("chdman") is None:
            self.skipTest("chdman missing (mame-tools)")
        _, want = run("--hash", host(os.path.join(self.one, "game.cue")))
        self.assertEqual(len(want.splitlines()), 2)
        every = ((), ("none",), ("cdzl",), ("cdlz", "cdzl", "cdfl"))
        # This chdman writes a compressed CHD of so small an ISO that it cannot
        # read back itself (its map fails its CRC): the ISO's is stored.
        for source, codec_lists in (("game.cue", every), ("single.cue", every), ("disc.iso", (("none",),))):
            for codecs in codec_lists:
                with self.subTest(source=source, codecs=codecs):
                    chd = self.chd_of(os.path.join(self.one, source), "disc", *codecs)
                    code, out = run("--hash", host(chd))
                    expected = want if source != "disc.iso" else want.splitlines(True)[0]
                    self.assertEqual((code, out), (0, expected))
        chd = self.chd_of(os.path.join(self.two, "game.cue"), "two")
        self.assertEqual(self.dat_run(self.dat, chd), (MATCH, "This image is a known dump: Kalyth (USA)\n"))

    def test_a_chd_track_that_cannot_be_rebuilt_cannot_be_checked(self):
        if shutil.which("chdman") is None:
            self.skipTest("chdman missing (mame-tools)")
        data = os.path.join(self.dir, "m2.bin")
        with open(data, "wb") as f:
            f.write(bytes((i * 13) & 0xFF for i in range(2336 * 300)))
        cue = write(os.path.join(self.dir, "m2.cue"), 'FILE "m2.bin" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n')
        code, out = run("--hash", host(self.chd_of(cue, "m2")))
        self.assertEqual(code, UNCHECKABLE, out)
        self.assertIn("track 1 is stored as MODE2", out)


def main():
    global WINE, TOOL, DISC_TOOL
    args = sys.argv[1:]
    if args and args[0] == "--wine":
        WINE = True
        args = args[1:]
    TOOL, DISC_TOOL = args[0], args[1]
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
