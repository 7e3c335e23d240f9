#!/usr/bin/env python3
"""The kit_extract command line: usage, exit codes and what it prints.

    cli_test.py [--wine] TOOL [CONSOLE_BREAK]

With --wine the tool is the Windows build, run under wine with Z: paths;
CONSOLE_BREAK, the Windows build's kx_console_break, adds the tests of the
console's code page, run on a terminal.
Needs genisoimage for its disc; exits 77 (skipped) without it.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

WINE = False
WINE_ARG = "--wine" in sys.argv
TOOL = ""
CONSOLE_BREAK = ""


def host(path):
    """The path as the tool sees it."""
    return "Z:" + path if WINE else path


def read_all(fd):
    out = b""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    return out


def huge_disc(path):
    """A disc of one file of 4 GiB whose sectors are holes: its copy takes a
    few seconds and costs no disk for the image."""
    def rec(extent, size, flags, ident):
        n = 33 + len(ident) + (33 + len(ident)) % 2
        r = bytearray(n)
        r[0] = n
        r[2:10] = extent.to_bytes(4, "little") + extent.to_bytes(4, "big")
        r[10:18] = size.to_bytes(4, "little") + size.to_bytes(4, "big")
        r[25], r[28], r[32] = flags, 1, len(ident)
        r[33:33 + len(ident)] = ident
        return bytes(r)
    img = bytearray(2048 * 20)
    img[16 * 2048:16 * 2048 + 7] = b"\x01CD001\x01"
    img[16 * 2048 + 156:16 * 2048 + 190] = rec(18, 2048, 2, b"\0")[:34]
    img[17 * 2048:17 * 2048 + 7] = b"\xffCD001\x01"
    root = rec(18, 2048, 2, b"\0") + rec(18, 2048, 2, b"\1") + rec(20, 0xFFFFFFFF, 0, b"HUGE.BIN;1")
    img[18 * 2048:18 * 2048 + len(root)] = root
    with open(path, "wb") as f:
        f.write(img)
        f.truncate(20 * 2048 + 0xFFFFFFFF)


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

    def run_on_a_terminal(self, iso, dest):
        import pty
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(TOOL, [TOOL, iso, dest])
        out = read_all(fd)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), out

    @unittest.skipUnless(WINE_ARG and len(sys.argv) > 3, "a Windows console, under Wine")
    def test_console_code_page_is_restored(self):
        """The tool sets its console to UTF-8; the console is the shell's, and
        gets its code page back at the end and on Ctrl+C."""
        import pty
        huge = os.path.join(self.dir, "huge.iso")
        huge_disc(huge)
        cases = [
            ("the end", self.iso, "-"),
            ("Ctrl+C", huge, os.path.join(self.dir, "out_huge", "HUGE.BIN")),
        ]
        for name, image, watch in cases:
            with self.subTest(name):
                dest = os.path.join(self.dir, "out_huge" if watch != "-" else "out_cp")
                pid, fd = pty.fork()
                if pid == 0:
                    os.execvp("wine", ["wine", CONSOLE_BREAK, "850", host(watch) if watch != "-" else "-",
                                       TOOL, host(image), host(dest)])
                out = read_all(fd)
                os.waitpid(pid, 0)
                # Wine's console draws through escape sequences, a blank as a
                # cursor move: the text is compared without either.
                text = re.sub(rb"\x1b\[[?0-9;]*[A-Za-z]| ", b"", out)
                self.assertIn(b"outputcodepage850", text, text[-300:])
                if watch != "-":
                    self.assertLess(os.path.getsize(watch), 0xFFFFFFFF, "stopped by Ctrl+C")

    @unittest.skipIf(WINE_ARG, "a terminal is tested on the native build")
    def test_progress_line_on_a_terminal(self):
        code, out = self.run_on_a_terminal(self.iso, os.path.join(self.dir, "out_tty"))
        self.assertEqual(code, 0)
        text = out.decode()
        self.assertIn("\r100% ", text)
        self.assertTrue(text.endswith("\n2 files\r\n") or text.endswith("\r\n2 files\r\n"), repr(text))

    @unittest.skipIf(WINE_ARG, "a terminal is tested on the native build")
    def test_progress_line_cuts_paths_between_characters(self):
        # byte 60 of the name falls inside its 30th "é"; ISO9660:1999 names
        # keep their bytes as they are.
        src = os.path.join(self.dir, "u8src")
        os.makedirs(src)
        name = "a" + "\u00e9" * 40 + ".bin"
        with open(os.path.join(src, name), "wb") as f:
            f.write(b"x" * 300000)
        iso = os.path.join(self.dir, "u8.iso")
        subprocess.run(["genisoimage", "-quiet", "-iso-level", "4", "-input-charset", "iso8859-1", "-o", iso, src],
                       check=True)
        code, out = self.run_on_a_terminal(iso, os.path.join(self.dir, "out_u8"))
        self.assertEqual(code, 0)
        text = out.decode("utf-8")  # strict: half a character fails here
        shown = "a" + "\u00e9" * 29
        self.assertIn("% " + shown + " " * 30 + "\r", text)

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
    global WINE, TOOL, CONSOLE_BREAK
    args = sys.argv[1:]
    if args and args[0] == "--wine":
        WINE = True
        args = args[1:]
    TOOL = args[0]
    if len(args) > 1:
        CONSOLE_BREAK = args[1]
    if shutil.which("genisoimage") is None:
        print("genisoimage missing: skipped")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
