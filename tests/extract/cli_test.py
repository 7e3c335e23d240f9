#!/usr/bin/env python3
"""The kit_extract command line: usage, exit codes and what it prints.

    cli_test.py [--wine] TOOL

With --wine the tool is the Windows build, run under wine with Z: paths.
Needs genisoimage for its disc; exits 77 (skipped) without it.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

WINE = False
WINE_ARG = "--wine" in sys.argv
TOOL = ""


def host(path):
    """The path as the tool sees it."""
    return "Z:" + path if WINE else path


def run(*args):
    cmd = (["wine", TOOL] if WINE else [TOOL]) + list(args)
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


class Cli(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kx_cli_")
        src = os.path.join(self.dir, "src")
        os.makedirs(os.path.join(src, "DATA"))
        with open(os.path.join(src, "README.TXT"), "wb") as f:
            f.write(b"hello\n")
        with open(os.path.join(src, "DATA", "MAP.BIN"), "wb") as f:
            f.write(bytes(range(256)) * 20)
        self.iso = os.path.join(self.dir, "disc.iso")
        subprocess.run(["genisoimage", "-quiet", "-o", self.iso, src], check=True)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_usage(self):
        for args in [(), ("one",), ("one", "two", "three")]:
            code, out = run(*args)
            self.assertEqual(code, 64, args)
            self.assertTrue(out.startswith("usage: kit_extract IMAGE DEST"), out)

    def test_success_prints_the_count_and_no_progress_into_a_pipe(self):
        dest = os.path.join(self.dir, "out")
        for _ in range(2):  # the second call passes every file over
            code, out = run(host(self.iso), host(dest))
            self.assertEqual((code, out), (0, "2 files\n"))
        with open(os.path.join(dest, "DATA", "MAP.BIN"), "rb") as f:
            self.assertEqual(f.read(), bytes(range(256)) * 20)

    @unittest.skipIf(WINE_ARG, "a terminal is tested on the native build")
    def test_progress_line_on_a_terminal(self):
        import pty
        dest = os.path.join(self.dir, "out_tty")
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(TOOL, [TOOL, self.iso, dest])
        out = b""
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        text = out.decode()
        self.assertIn("\r100% ", text)
        self.assertTrue(text.endswith("\n2 files\r\n") or text.endswith("\r\n2 files\r\n"), repr(text))

    def test_failures_print_the_message_and_exit_with_the_result(self):
        missing = os.path.join(self.dir, "missing.iso")
        text = os.path.join(self.dir, "notes.txt")
        with open(text, "w") as f:
            f.write("not a disc\n")
        cue = os.path.join(self.dir, "bad.cue")
        with open(cue, "w") as f:
            f.write("FILE disc.bin BINARY\n")
        blocker = os.path.join(self.dir, "blocked")
        os.makedirs(os.path.join(blocker, "README.TXT"))
        cases = [
            (missing, "out1", 2, "Cannot open the image: " + host(missing)),
            (text, "out2", 3, "Not a recognized ISO9660 disc (2048/2336/2352)"),
            (cue, "out3", 1, "Unreadable .cue file"),
            (self.iso, "blocked", 5, "Cannot write: " + host(blocker) + "/README.TXT"),
        ]
        for image, dest, want_code, want_msg in cases:
            code, out = run(host(image), host(os.path.join(self.dir, dest)))
            self.assertEqual((code, out), (want_code, want_msg + "\n"))

    def test_links_and_odd_files_in_the_destination(self):
        """Under Wine too: a Unix folder link is a reparse point to Windows,
        a hard link a file with two names, a FIFO no file on a disk."""
        elsewhere = os.path.join(self.dir, "elsewhere")
        os.makedirs(elsewhere)
        victim = os.path.join(elsewhere, "victim")

        def folder_link(dest):
            os.symlink(elsewhere, os.path.join(dest, "DATA"))

        def hard_link(dest):
            os.makedirs(os.path.join(dest, "DATA"))
            os.link(victim, os.path.join(dest, "DATA", "MAP.BIN"))

        def fifo(dest):
            os.mkfifo(os.path.join(dest, "README.TXT"))

        cases = [
            ("folder link", folder_link, 5, "Cannot write through a link: %s/DATA\n"),
            ("hard link of a file of the same size", hard_link, 0, "2 files\n"),
            ("FIFO", fifo, 5, "Cannot write: %s/README.TXT\n"),
        ]
        for name, plant, want_code, want_out in cases:
            with self.subTest(name):
                with open(victim, "wb") as f:
                    f.write(b"v" * 5120)
                dest = os.path.join(self.dir, "dest_" + name.replace(" ", "_"))
                os.makedirs(dest)
                plant(dest)
                code, out = run(host(self.iso), host(dest))
                self.assertEqual((code, out), (want_code, want_out.replace("%s", host(dest))))
                self.assertEqual(os.listdir(elsewhere), ["victim"])
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), b"v" * 5120)
                if want_code == 0:
                    with open(os.path.join(dest, "DATA", "MAP.BIN"), "rb") as f:
                        self.assertEqual(f.read(), bytes(range(256)) * 20)

    def test_a_fifo_as_the_image_is_refused(self):
        image = os.path.join(self.dir, "fifo.iso")
        os.mkfifo(image)
        code, out = run(host(image), host(os.path.join(self.dir, "out")))
        self.assertEqual((code, out), (2, "Cannot open the image: " + host(image) + "\n"))


def main():
    global WINE, TOOL
    args = sys.argv[1:]
    if args and args[0] == "--wine":
        WINE = True
        args = args[1:]
    TOOL = args[0]
    if shutil.which("genisoimage") is None:
        print("genisoimage missing: skipped")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
