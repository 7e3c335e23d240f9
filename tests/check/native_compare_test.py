#!/usr/bin/env python3
"""The Linux kit_check against kit_check.exe (under Wine): the same standard
output, standard error and exit code, byte for byte, over the whole table of
cases of the check tests, the example kit and cases of this file's own.

    native_compare_test.py KIT_CHECK_EXE CHECK_TESTS_EXE NATIVE_CHECK [NATIVE_CHECK_SAN] EXAMPLE_DIR

Both run from the same working directory on the same relative paths, so
that the paths in their messages agree without any rewriting. The one
difference allowed is the Windows runtime's text mode: kit_check.exe ends
its lines with CR LF, the Linux one with LF; every LF of the Windows output
must follow a CR, and only those CRs are taken away.
"""
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

EXE = TESTS_EXE = NATIVE = SAN = EXAMPLE = ""
JOBS = 4


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# What Wine's own starter prints when it could not start the program at all (seen now and then
# while a fresh Wine server is busy with several starts at once): the bench's failure, not the
# checker's, and the run is made again.
WINE_NOT_STARTED = b"Application could not be started"


def run_exe(args, cwd, env=None):
    for attempt in range(3):
        p = subprocess.run(["wine", EXE] + list(args), cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=120, env=env)
        if WINE_NOT_STARTED not in p.stdout + p.stderr:
            break
        time.sleep(1 + attempt)
    return p.returncode, p.stdout, p.stderr


def run_native(tool, args, cwd, env=None):
    p = subprocess.run([tool] + list(args), cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=120, env=env)
    return p.returncode, p.stdout, p.stderr


def text_mode(out):
    """The bytes a Windows program wrote in text mode, as written before the runtime added its CRs;
    None when an LF comes without its CR."""
    if out.count(b"\n") != out.count(b"\r\n"):
        return None
    return out.replace(b"\r\n", b"\n")


def language_env(lang):
    env = dict(os.environ)
    for k in ("LC_ALL", "LC_MESSAGES", "LANGUAGE"):
        env.pop(k, None)
    env["LANG"] = lang
    return env


class Compare(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kit_check_native_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, folder, name, data):
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def compare_all(self, runs):
        """runs: (label, cwd, args, env); each gives the same answer from every checker."""
        def one(run):
            label, cwd, args, env = run
            rc, out, err = run_exe(args, cwd, env)
            answers = [("native", run_native(NATIVE, args, cwd, env))]
            if SAN:
                answers.append(("native with sanitizers", run_native(SAN, args, cwd, env)))
            return label, (rc, text_mode(out), text_mode(err), out), answers

        with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
            results = list(pool.map(one, runs))
        for label, (rc, out, err, raw), answers in results:
            self.assertIsNotNone(out, "%s: kit_check.exe wrote an LF without CR: %r" % (label, raw))
            self.assertIsNotNone(err, label)
            for name, (n_rc, n_out, n_err) in answers:
                self.assertEqual(n_out, out, "%s: standard output of the %s checker" % (label, name))
                self.assertEqual(n_err, err, "%s: standard error of the %s checker" % (label, name))
                self.assertEqual(n_rc, rc, "%s: exit code of the %s checker" % (label, name))
        return results

    def test_the_table_of_cases_of_the_check_tests(self):
        cases = os.path.join(self.dir, "cases")
        os.mkdir(cases)
        env = dict(os.environ, KIT_CHECK_CASES=windows_path(cases))
        p = subprocess.run(["wine", TESTS_EXE, "--gtest_filter=CheckCases.WrittenForTheNativeChecker"],
                           env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(p.returncode, 0, p.stdout.decode("utf-8", "replace"))
        with open(os.path.join(cases, "cases.txt"), encoding="utf-8") as f:
            table = [line.rstrip("\n").split("\t", 1) for line in f if line.strip()]
        self.assertGreater(len(table), 50)
        runs = []
        for name, case in table:
            runs.append(("%s (%s)" % (case, name), cases, [name], None))
            runs.append(("%s (%s) in French" % (case, name), cases, ["--lang", "fr", name], None))
        results = self.compare_all(runs)
        # Each case holds a finding: the comparison is of findings, not of empty outputs.
        for label, (rc, out, _, _), _ in results:
            self.assertEqual(rc, 1, label)
            self.assertGreater(out.count(b"\n"), 1, label)

    def test_the_example_kit(self):
        work = os.path.join(self.dir, "example")
        shutil.copytree(EXAMPLE, work)
        runs = [("example", work, [], None), ("example, file named", work, ["launcher.ini"], None)]
        for lang in ("fr", "en", "de", "FR", "auto", ""):
            runs.append(("example in %r" % lang, work, ["--lang", lang], None))
        runs.append(("example from its parent", self.dir, ["example/launcher.ini"], None))
        results = self.compare_all(runs)
        for label, (rc, _, _, _), _ in results:
            self.assertEqual(rc, 0, label)

    def test_the_native_user_interface_language(self):
        # Wine takes it from the environment its server started in, Windows from the user's
        # setting; natively it is the environment's, LC_ALL first, then LC_MESSAGES, then LANG.
        work = os.path.join(self.dir, "example")
        shutil.copytree(EXAMPLE, work)
        for env, code in [({"LANG": "fr_FR.UTF-8"}, "fr"), ({"LANG": "fr_FR.UTF-8", "LC_ALL": "de_DE.UTF-8"}, "de"),
                          ({"LANG": "en_GB.UTF-8", "LC_MESSAGES": "fr_CA"}, "fr"), ({"LANG": "C"}, "en"),
                          ({"LANG": "xx_YY"}, "en"), ({}, "en")]:
            full = language_env("")
            full.pop("LANG")
            full.update(env)
            for tool in [NATIVE] + ([SAN] if SAN else []):
                rc, out, err = run_native(tool, ["--lang", "auto"], work, full)
                self.assertEqual((rc, err), (0, b""), env)
                self.assertIn(b', checked in "%s": 0 findings' % code.encode(), out, env)

    def test_mutants_of_the_example(self):
        # Random edits of the example (the same ones on every run): bytes of every kind, characters
        # of one to four bytes and of two UTF-16 units, long runs and cuts, at random places.
        rnd = random.Random(20261231)
        with open(os.path.join(EXAMPLE, "launcher.ini"), "rb") as f:
            base = f.read()
        pieces = [b"\xC3\xA9", b"\xE2\x82\xAC", "\U0001F3AE".encode(), b"\x80", b"\x81", b"\x9D", b"\xFF",
                  b"\xE2\x82", b"\xF0\x9F", b"\xED\xA0\x80", b"\xEF\xBB\xBF", b"\x00", b"\r", b"\n[", b"=", b"|",
                  b",", b":", b"/", b"\\", b"\"", b"[lang.fr]\n", b"[tab.x]\n", b"a=s/k|choice|C|\xC3\xA9=1|2\n"]
        w = os.path.join(self.dir, "mutants")
        os.mkdir(w)
        runs = []
        for n in range(240):
            data = bytearray(base)
            for _ in range(rnd.randint(1, 12)):
                at = rnd.randrange(len(data) + 1)
                what = rnd.randrange(5)
                if what == 0:
                    data[at:at] = rnd.choice(pieces)
                elif what == 1:
                    data[at:at] = rnd.choice(pieces) * rnd.randint(20, 300)
                elif what == 2 and at < len(data):
                    data[at] = rnd.randrange(256)
                elif what == 3:
                    del data[at:at + rnd.randint(1, 40)]
                else:
                    other = rnd.randrange(len(data) + 1)
                    data[at:at] = data[other:other + rnd.randint(1, 200)]
            name = "m%03d.ini" % n
            with open(os.path.join(w, name), "wb") as f:
                f.write(bytes(data))
            runs.append((name, w, [name] if n % 3 else ["--lang", "fr", name], None))
        results = self.compare_all(runs)
        self.assertGreater(sum(1 for _, (rc, _, _, _), _ in results if rc == 1), 100)

    def test_cases_of_the_platform_layer(self):
        w = os.path.join(self.dir, "own")
        os.mkdir(w)
        sha = "a" * 40
        good_game = ('<game name="Kalyth (Europe)">\n<rom name="Kalyth (Europe).bin" size="2352" '
                     'crc="0a0b0c0d" sha1="%s"/>\n</game>\n' % sha)
        head = '<?xml version="1.0"?>\n<datafile>\n'
        files = {
            # Texts cut in UTF-16 units: a character of two units is never split.
            "emoji_label.ini": b"[tab.t]\nf=s/k|bool|" + "\U0001F3AE".encode() * 60 + b"\n",
            "emoji_title.ini": b"[tab." + "\U0001F3AE".encode() * 30 + b"]\nf=s/k|bool|L\n",
            "emoji_button.ini": b"[pad]\nmap=" + "\U0001F3AE".encode() * 15 + b":1:0x1000\n",
            # Ill-formed UTF-8 of every shape in a label, which goes through the conversion.
            "bad_utf8.ini": b"[tab.t]\nf=s/k|bool|\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82x\xF0\x9F\x8E"
                            + b"\xE9" * 100 + b"\n",
            # Truncated sequences are one replacement character each, as long as the label then
            # fits its 95 units; one per byte would cut it.
            "truncated_utf8.ini": b"[tab.t]\nf=s/k|bool|" + b"\xE2\x82x" * 40 + b"\ng=s/j|bool|" + b"\xF0\x9F\x8E" * 60
                                  + b"\nh=s/h|bool|" + b"\xF0\x9F\x8E" * 96 + b"\n",
            # Values that the ANSI code page (Windows-1252) shows otherwise, and ones it keeps.
            "ansi.ini": b"[tab.t]\nn=Game/name|text|Name||Caf\xC3\xA9\n"
                        b"v=Game/v|choice|Voice|French=fran\xC3\xA7ais,English=en,Euro=\xE2\x82\xAC,"
                        b"Pad=\xF0\x9F\x8E\xAE,Raw=\x81\x8D\x9D|en\n"
                        b"a=Game/a|choice|A|x=plain,y=\x80\x9F|plain\n[lang.fr]\nt.v.opts=A=\xC3\xA0,B=en\n",
            # A seed file with a byte-order mark, beside the checked file.
            "seeded.ini": b"[launcher]\nseed=Video/seed.ini\n",
            "seed.ini": b"\xEF\xBB\xBF[Video]\nfps=60\n",
            # DATs: usable, absent, outside, not a DAT, a folder in its place, and one with findings.
            "dat_good.ini": b"[extract]\ndat=dats/good.dat\n",
            "dats/good.dat": (head + good_game + "</datafile>\n").encode(),
            "dat_absent.ini": b"[extract]\ndat=dats/absent.dat\n",
            "dat_outside.ini": b"[extract]\ndat=..\\discs.dat\n",
            "dat_html.ini": b"[extract]\ncheck=strikt\ndat=dats/page.dat\n",
            "dats/page.dat": b"<html>\n<body/>\n</html>\n",
            "dat_folder.ini": b"[extract]\ndat=dats\n",
            "dat_bad.ini": b"[extract]\ncheck=strict\ndat=dats/bad.dat\n",
            "dats/bad.dat": (head + good_game + '<game name="Empty">\n</game>\n<game name="Short">\n'
                             '<rom name="S.bin" size="2352" crc="0a0b0c0d" sha1="abc"/>\n</game>\n'
                             "</datafile>\n").encode(),
            # Paths as Windows takes them: a backslash between levels, and names in other letter cases.
            "dat_backslash.ini": b"[extract]\ndat=dats\\good.dat\n",
            "dat_case.ini": b"[extract]\ndat=DATS/Bad.DAT\n",
            "seed_below.ini": b"[launcher]\nseed=Video/Seeds\\\xC3\x89t\xC3\xA9.INI\n",
            "seeds/\u00e9t\u00e9.ini": b"\xEF\xBB\xBF[Video]\nfps=60\n",
            # Line ends, marks, NUL bytes and junk.
            "crlf.ini": b"\xEF\xBB\xBF[launcher]\r\ntitel=T\r\n\r\n[Launcher]\r\nexe=x\r\n",
            "nul_byte.ini": b"[launcher]\ntitle=A\x00B\n\xEF\xBB\x80title=T\n",
            "junk.ini": bytes((x * 1103515245 + 12345) >> 16 & 0xFF for x in range(20000)),
            "empty.ini": b"",
            "tables.ini": b"".join(b"[tab.t%d]\nf%d=s/k%d|bool|L\n" % (i, i, i) for i in range(14))
                          + b"[lang.fr]\n" + b"".join(b"title=v%d\n" % i for i in range(402)),
            "name \xC3\xA9t\xC3\xA9.ini": b"[launcher]\ntitel=T\n",
        }
        for name, data in files.items():
            self.write(w, name.encode("latin-1").decode("utf-8") if "\xC3" in name else name, data)
        os.mkdir(os.path.join(w, "folder.ini"))
        runs = [(n, w, [n], None) for n in sorted(files) if n.endswith(".ini") and "\xC3" not in n
                and "\u00e9" not in n]
        runs.append(("a name outside ASCII", w, ["name \u00e9t\u00e9.ini"], None))
        runs += [("%s in French" % n, w, ["--lang", "fr", n], None) for n in ("ansi.ini", "tables.ini")]
        runs += [
            ("absent file", w, ["absent.ini"], None),
            ("a name in other letter cases", w, ["CRLF.Ini"], None),
            ("a level in other letter cases, after a backslash", w, ["DATS\\..\\Ansi.INI"], None),
            ("a folder in the file's place", w, ["folder.ini"], None),
            ("no launcher.ini in the folder", w, [], None),
            ("a path through a file", w, ["empty.ini/launcher.ini"], None),
            ("help", w, ["--help"], None),
            ("short help", w, ["-h"], None),
            ("unknown option", w, ["--bogus"], None),
            ("two files", w, ["a.ini", "b.ini"], None),
            ("--lang without its code", w, ["--lang"], None),
            ("a long language code", w, ["--lang", "abcdefghijklmnopqrstuvwxyz", "ansi.ini"], None),
        ]
        self.compare_all(runs)


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) == 5:
        EXE, TESTS_EXE, NATIVE, SAN, EXAMPLE = args
    else:
        EXE, TESTS_EXE, NATIVE, EXAMPLE = args
    if shutil.which("wine") is None or not os.path.exists(NATIVE):
        print("skipped: wine or the native kit_check (%s) is missing" % NATIVE)
        sys.exit(77)
    EXE, TESTS_EXE, NATIVE, EXAMPLE = (os.path.abspath(a) for a in (EXE, TESTS_EXE, NATIVE, EXAMPLE))
    SAN = os.path.abspath(SAN) if SAN else ""
    if SAN and not os.path.exists(SAN):
        SAN = ""
    unittest.main(argv=sys.argv[:1], verbosity=2)
