#!/usr/bin/env python3
"""The kit_check command line under Wine: output lines, summary, exit codes.

    cli_test.py KIT_CHECK_EXE EXAMPLE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = ""
EXAMPLE = ""


def run(*args, cwd=None):
    p = subprocess.run(["wine", TOOL] + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8").replace("\r\n", "\n")


class Cli(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kit_check_cli_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def test_example_checks_clean_from_its_folder(self):
        for args in [(), ("launcher.ini",), ("--lang", "fr"), ("--lang", "de", "launcher.ini")]:
            code, out = run(*args, cwd=EXAMPLE)
            self.assertEqual(code, 0, (args, out))
            lines = out.splitlines()
            self.assertEqual(len(lines), 1, out)
            self.assertTrue(lines[0].startswith("launcher.ini: 4 tabs, 19 fields ("), out)
            self.assertTrue(lines[0].endswith(": 0 findings"), out)

    def test_findings_then_summary(self):
        self.write("bad.ini", b"[launcher]\ntitel=T\n[tab.video]\nfps=Video/fps|Int|Frames\n"
                              b"cl\xc3\xa9=Video/k|bool|K\nk2=Video/k|int|K\n")
        code, out = run("bad.ini", cwd=self.dir)
        self.assertEqual(code, 1, out)
        lines = out.splitlines()
        self.assertEqual([re.match(r"bad\.ini:(\d+): ", l).group(1) for l in lines[:-1]], ["2", "4", "6"], out)
        self.assertIn('type "Int" is not a field type (bool, choice, int, path, text, pad, resolution); it becomes a text field',
                      lines[1])
        # Texts of the file reach a pipe as UTF-8.
        self.assertIn('field "k2" writes Video/k as int, and field "cl\u00e9" on line 5', lines[2])
        self.assertTrue(lines[-1].startswith("bad.ini: 1 tab, 3 fields (1 bool, 0 choice, 1 int, 0 path, 1 text"),
                        lines[-1])
        self.assertTrue(lines[-1].endswith(": 3 findings"), lines[-1])

    def test_line_endings_give_the_same_output(self):
        text = b"[launcher]\ntitel=T\n\n[Launcher]\nexe=x\n"
        self.write("lf.ini", text)
        self.write("crlf.ini", text.replace(b"\n", b"\r\n"))
        _, lf = run("lf.ini", cwd=self.dir)
        _, crlf = run("crlf.ini", cwd=self.dir)
        self.assertEqual(lf.replace("lf.ini", "X"), crlf.replace("crlf.ini", "X"))
        self.assertIn("lf.ini:4: unknown section [Launcher]", lf)

    def test_unreadable_file(self):
        code, out = run("absent.ini", cwd=self.dir)
        self.assertEqual(code, 2)
        self.assertTrue(out.startswith("absent.ini: cannot read the file"), out)
        code, out = run(cwd=self.dir)   # no launcher.ini in the current folder
        self.assertEqual(code, 2)
        self.assertTrue(out.startswith("launcher.ini: cannot read the file"), out)

    def test_wrong_command_lines(self):
        for args in [("--bogus",), ("a.ini", "b.ini"), ("--lang",)]:
            code, out = run(*args, cwd=self.dir)
            self.assertEqual(code, 64, args)
            self.assertTrue(out.startswith("usage: kit_check [--lang CODE] [launcher.ini]"), out)
        code, out = run("--help", cwd=self.dir)
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("usage: kit_check"), out)


if __name__ == "__main__":
    TOOL, EXAMPLE = sys.argv[1], sys.argv[2]
    if shutil.which("wine") is None:
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
