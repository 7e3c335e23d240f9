#!/usr/bin/env python3
"""kit_extract ARCHIVE DEST on archives made by real tools: every format and
7z method, names in each format's own encoding, hostile entries (nothing may
land outside DEST), damaged, truncated and encrypted archives, and a tiny
archive that claims more than the disk holds.

    archive_test.py [--wine] TOOL

With --wine the tool is the Windows build, run under wine with Z: paths.
Exits 77 (skipped) without 7z, bsdtar, tar or genisoimage.
"""
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

WINE = "--wine" in sys.argv
TOOL = ""
EXIT_ARCHIVE = 65
REFUSED = "Archive entry refused (a link, a device, or a name that leads outside the destination): "
ENCRYPTED = "The archive holds an encrypted entry, which cannot be unpacked: "
DAMAGED = "The archive is damaged or unreadable: "
# Outside the ANSI code page of a Western Windows (cp1252), and not ASCII.
NAME = "\u0141\u00f3d\u017a \u00e9t\u00e9.txt"


def host(path):
    return "Z:" + path if WINE else path


def run(archive, dest):
    cmd = (["wine", TOOL] if WINE else [TOOL]) + [host(archive), host(dest)]
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def tool(*args, cwd=None):
    subprocess.run(list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tree_of(top):
    out = []
    for root, dirs, files in os.walk(top):
        for n in dirs + files:
            out.append(os.path.relpath(os.path.join(root, n), top))
    return sorted(out)


class ArchiveCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kx_arc_")
        self.src = os.path.join(self.dir, "src")
        os.makedirs(os.path.join(self.src, "DATA"))
        with open(os.path.join(self.src, "DATA", "MAP.BIN"), "wb") as f:
            f.write(bytes(range(256)) * 64)
        with open(os.path.join(self.src, "README.TXT"), "wb") as f:
            f.write(b"hello\n")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def unpack(self, archive, want_code=0):
        dest = self.path("box", "dest")
        shutil.rmtree(self.path("box"), True)
        code, out = run(archive, dest)
        self.assertEqual(code, want_code, out)
        # Nothing beside the destination, whatever the archive held.
        box = self.path("box")
        self.assertIn(os.listdir(box) if os.path.exists(box) else [], [["dest"], []])
        return dest, out


class Formats(ArchiveCase):
    def test_every_format_and_method_unpacks_the_same_tree(self):
        want = ["DATA", "DATA/MAP.BIN", "README.TXT"]
        z7 = [("lzma", ["-m0=LZMA"]), ("lzma2", ["-m0=LZMA2"]), ("ppmd", ["-m0=PPMd"]),
              ("bcj", ["-m0=BCJ", "-m1=LZMA2"]), ("solid", ["-ms=on"]), ("not-solid", ["-ms=off"])]
        cases = []
        for name, opts in z7:
            cases.append(("%s.7z" % name, ["7z", "a", "-bd", "-y"] + opts))
        cases += [("stored.zip", ["7z", "a", "-bd", "-y", "-tzip", "-mx=0"]),
                  ("deflate.zip", ["7z", "a", "-bd", "-y", "-tzip", "-mm=Deflate"]),
                  ("plain.tar", ["bsdtar", "-cf"]), ("pack.tar.gz", ["bsdtar", "-czf"]),
                  ("pack.TAR.BZ2", ["bsdtar", "-cjf"]), ("pack.tar.xz", ["bsdtar", "-cJf"]),
                  ("pack.tgz", ["tar", "-czf"])]
        for archive, cmd in cases:
            with self.subTest(archive=archive):
                tool(*(cmd + [self.path(archive), "DATA", "README.TXT"]), cwd=self.src)
                dest, out = self.unpack(self.path(archive))
                self.assertEqual(out, "unpacked; no disc image at the top of the archive\n")
                self.assertEqual(tree_of(dest), want)
                with open(os.path.join(dest, "DATA", "MAP.BIN"), "rb") as f:
                    self.assertEqual(f.read(), bytes(range(256)) * 64)

    def test_a_sparse_entry_gets_its_holes_as_zeros(self):
        path = self.path("sparse", "HOLES.BIN")
        os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.seek(3 << 20)
            f.write(b"middle")
            f.truncate(7 << 20)   # and a hole at the end
        archive = self.path("sparse.tar")
        tool("tar", "--sparse", "--format=posix", "-cf", archive, "-C", self.path("sparse"), "HOLES.BIN")
        dest, _ = self.unpack(archive)
        with open(os.path.join(dest, "HOLES.BIN"), "rb") as f:
            self.assertEqual(f.read(), b"\0" * (3 << 20) + b"middle" + b"\0" * ((4 << 20) - 6))

    def test_zip64_entries(self):
        archive = self.path("z64.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("BIG.BIN", "w", force_zip64=True) as f:
                f.write(b"\0" * 300000)
        dest, _ = self.unpack(archive)
        self.assertEqual(os.path.getsize(os.path.join(dest, "BIG.BIN")), 300000)

    def test_a_disc_image_at_the_top_is_extracted_into_files(self):
        iso = self.path("disc.iso")
        tool("genisoimage", "-quiet", "-o", iso, self.src)
        archive = self.path("game.7z")
        tool("7z", "a", "-bd", "-y", archive, iso, os.path.join(self.src, "README.TXT"))
        dest, out = self.unpack(archive)
        self.assertEqual(out, "2 files\n")
        self.assertEqual(tree_of(dest), ["README.TXT", "disc.iso", "files", "files/DATA",
                                         "files/DATA/MAP.BIN", "files/README.TXT"])


@unittest.skipUnless(WINE, "the Windows build's imports")
class Imports(unittest.TestCase):
    def test_the_archive_library_is_linked_in_and_only_system_dlls_are_named(self):
        out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", TOOL], check=True, capture_output=True,
                             text=True).stdout
        dlls = sorted({l.split(":", 1)[1].strip().lower() for l in out.splitlines() if "DLL Name:" in l})
        system = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "bcrypt.dll"}
        self.assertTrue(dlls, "objdump found no imports")
        self.assertEqual([d for d in dlls if d not in system and not d.startswith("api-ms-win-")], [], dlls)


class Names(ArchiveCase):
    def test_names_in_each_formats_own_encoding_land_as_written(self):
        data = b"named\n"
        with open(os.path.join(self.src, NAME), "wb") as f:
            f.write(data)
        utf8_zip = self.path("utf8.zip")
        with zipfile.ZipFile(utf8_zip, "w") as z:   # the UTF-8 flag is set for this name
            z.writestr("d\u00e9j\u00e0/" + NAME, data)
        pax = self.path("pax.tar")
        with tarfile.open(pax, "w", format=tarfile.PAX_FORMAT) as t:
            info = tarfile.TarInfo(NAME)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
        z7 = self.path("names.7z")
        tool("7z", "a", "-bd", "-y", z7, NAME, cwd=self.src)
        cases = [(utf8_zip, "d\u00e9j\u00e0/" + NAME), (pax, NAME), (z7, NAME),
                 (self.cp437_zip(data), "caf\u00e9 \u00c7a.txt")]
        for archive, name in cases:
            with self.subTest(archive=os.path.basename(archive)):
                dest, _ = self.unpack(archive)
                with open(os.path.join(dest, name), "rb") as f:
                    self.assertEqual(f.read(), data)

    def cp437_zip(self, data):
        """An old zip: no UTF-8 flag, the name in the DOS code page (0x82 is e acute,
        0x80 C cedilla). zipfile writes an ASCII stand-in of the same length, whose
        bytes are then replaced in the local and the central header."""
        archive = self.path("old.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("cafQ Xa.txt", data)
        with open(archive, "rb") as f:
            raw = f.read()
        self.assertEqual(raw.count(b"cafQ Xa.txt"), 2)
        with open(archive, "wb") as f:
            f.write(raw.replace(b"cafQ Xa.txt", b"caf\x82 \x80a.txt"))
        return archive

    def test_a_path_outside_the_ansi_code_page_is_read_and_written(self):
        folder = self.path("\u0141\u00f3d\u017a")
        os.makedirs(folder)
        archive = os.path.join(folder, "\u0141ad.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("README.TXT", b"x")
        dest = os.path.join(folder, "dest \u017a")
        code, out = run(archive, dest)
        self.assertEqual(code, 0, out)
        self.assertEqual(tree_of(dest), ["README.TXT"])


class Hostile(ArchiveCase):
    def zip_of(self, name, entries):
        archive = self.path(name)
        with zipfile.ZipFile(archive, "w") as z:
            for n in entries:
                z.writestr(n, b"owned\n")
        return archive

    def tar_of(self, name, members):
        archive = self.path(name)
        with tarfile.open(archive, "w") as t:
            for info, data in members:
                t.addfile(info, io.BytesIO(data) if data else None)
        return archive

    def member(self, name, kind=tarfile.REGTYPE, link="", data=b""):
        info = tarfile.TarInfo(name)
        info.type, info.linkname, info.size = kind, link, len(data)
        return info, data

    def test_entries_that_would_land_elsewhere_are_refused(self):
        outside = self.path("outside")
        os.makedirs(outside)
        abs_target = os.path.join(outside, "abs.txt")
        absolute = self.path("abs.tar")
        with open(abs_target, "wb") as f:
            f.write(b"mine")
        # bsdtar -P keeps the leading '/', as an attacker's tar would.
        tool("bsdtar", "-cPf", absolute, abs_target)
        os.unlink(abs_target)
        cases = [
            (self.zip_of("dots.zip", ["ok.txt", "../evil.txt"]), "../evil.txt"),
            (self.zip_of("deep.zip", ["a/b/../../../evil.txt"]), "a/b/../../../evil.txt"),
            # the library reads '\\' in a zip name as the '/' of the Windows tools that wrote it
            (self.zip_of("back.zip", ["a\\..\\..\\evil.txt"]), "a/../../evil.txt"),
            (self.zip_of("slash.zip", ["/evil.txt"]), "/evil.txt"),
            (self.zip_of("drive.zip", ["C:/evil.txt"]), "C:/evil.txt"),
            (self.zip_of("drive2.zip", ["C:evil.txt"]), "C:evil.txt"),
            (self.zip_of("unc.zip", ["\\\\server\\share\\evil.txt"]), "//server/share/evil.txt"),
            (self.zip_of("stream.zip", ["ok.txt:evil"]), "ok.txt:evil"),
            (self.zip_of("trail.zip", ["...", "x/.. /evil.txt"]), "..."),
            (self.zip_of("trail2.zip", ["dir./evil.txt"]), "dir./evil.txt"),
            (self.zip_of("device.zip", ["a/CON.txt"]), "a/CON.txt"),
            (self.zip_of("device2.zip", ["lpt1"]), "lpt1"),
            (self.zip_of("device3.zip", ["conout$"]), "conout$"),
            (self.zip_of("wild.zip", ["a?b.txt"]), "a?b.txt"),
            (absolute, abs_target),
            (self.tar_of("symlink.tar", [self.member("link", tarfile.SYMTYPE, outside),
                                         self.member("link/evil.txt", data=b"owned")]), "link"),
            (self.tar_of("inner.tar", [self.member("a.txt", data=b"x"),
                                       self.member("l", tarfile.SYMTYPE, "a.txt")]), "l"),
            (self.tar_of("hard.tar", [self.member("h", tarfile.LNKTYPE, "/etc/passwd")]), "h"),
            (self.tar_of("hard2.tar", [self.member("h", tarfile.LNKTYPE, "../outside/x")]), "h"),
            # a hard link to what the archive has not unpacked, or not as a plain file
            (self.tar_of("hard3.tar", [self.member("h", tarfile.LNKTYPE, "later.txt"),
                                       self.member("later.txt", data=b"x")]), "h"),
            (self.tar_of("hard4.tar", [self.member("d", tarfile.DIRTYPE),
                                       self.member("h", tarfile.LNKTYPE, "d")]), "h"),
            (self.tar_of("fifo.tar", [self.member("p", tarfile.FIFOTYPE)]), "p"),
            (self.tar_of("dev.tar", [self.member("d", tarfile.CHRTYPE)]), "d"),
        ]
        for archive, entry in cases:
            with self.subTest(archive=os.path.basename(archive)):
                dest, out = self.unpack(archive, EXIT_ARCHIVE)
                self.assertEqual(out, REFUSED + entry + "\n")
                self.assertEqual(os.listdir(outside), [])
                self.assertFalse(os.path.exists(self.path("evil.txt")))
                for root, _, files in os.walk(dest):
                    self.assertNotIn("evil.txt", files)

    def test_a_link_already_in_the_destination_is_never_written_through(self):
        outside = self.path("outside")
        os.makedirs(outside)
        cases = [("file.zip", ["DATA/MAP.BIN"]), ("folder.zip", ["DATA/SUB/"])]
        for name, entries in cases:
            with self.subTest(archive=name):
                archive = self.zip_of(name, entries)
                dest = self.path("box", "dest")
                shutil.rmtree(self.path("box"), True)
                os.makedirs(dest)
                os.symlink(outside, os.path.join(dest, "DATA"))
                code, out = run(archive, dest)
                self.assertEqual((code, out), (EXIT_ARCHIVE, "Cannot write through a link: %s/DATA\n" % host(dest)))
                self.assertEqual(os.listdir(outside), [])

    def test_a_hard_link_to_an_unpacked_file_becomes_a_copy(self):
        with open(os.path.join(self.src, "B.BIN"), "wb") as f:
            f.write(b"shared bytes\n")
        os.link(os.path.join(self.src, "B.BIN"), os.path.join(self.src, "DATA", "LINKED.BIN"))
        archive = self.path("links.tar")
        tool("bsdtar", "-cf", archive, "B.BIN", "DATA", cwd=self.src)
        dest, _ = self.unpack(archive)
        for rel in ("B.BIN", "DATA/LINKED.BIN"):
            path = os.path.join(dest, rel)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"shared bytes\n")
            self.assertEqual(os.stat(path).st_nlink, 1, "a copy, not a link")

    def test_harmless_odd_names_are_kept(self):
        archive = self.zip_of("odd.zip", ["./a//b.txt", "CONSOLE.txt", "com10", "x/.hidden"])
        dest, _ = self.unpack(archive)
        self.assertEqual(tree_of(dest), ["CONSOLE.txt", "a", "a/b.txt", "com10", "x", "x/.hidden"])


class Failures(ArchiveCase):
    def test_damaged_truncated_and_encrypted_archives_fail_with_their_message(self):
        iso = self.path("disc.iso")
        tool("genisoimage", "-quiet", "-o", iso, self.src)
        good7z, txz = self.path("good.7z"), self.path("good.tar.xz")
        tool("7z", "a", "-bd", "-y", good7z, iso)
        tool("bsdtar", "-cJf", txz, "-C", self.dir, "disc.iso")
        cut7z, cuttxz, garbage = self.path("cut.7z"), self.path("cut.tar.xz"), self.path("junk.zip")
        for src, dst in [(good7z, cut7z), (txz, cuttxz)]:
            n = os.path.getsize(src) // 2
            with open(src, "rb") as f, open(dst, "wb") as g:
                g.write(f.read(n))
        with open(garbage, "wb") as f:
            f.write(b"this is no archive at all\n" * 10)
        enc7z, hdr7z, enczip = self.path("enc.7z"), self.path("hdr.7z"), self.path("enc.zip")
        tool("7z", "a", "-bd", "-y", "-psecret", enc7z, iso)
        tool("7z", "a", "-bd", "-y", "-psecret", "-mhe=on", hdr7z, iso)
        tool("7z", "a", "-bd", "-y", "-tzip", "-psecret", enczip, iso)
        cases = [
            (garbage, DAMAGED + "Unrecognized archive format"),
            (cut7z, DAMAGED),
            (cuttxz, DAMAGED),
            (enc7z, ENCRYPTED + "disc.iso"),
            (hdr7z, ENCRYPTED),
            (enczip, ENCRYPTED + "disc.iso"),
            (self.path("missing.zip"), "Cannot open the archive: " + host(self.path("missing.zip"))),
        ]
        for archive, want in cases:
            with self.subTest(archive=os.path.basename(archive)):
                _, out = self.unpack(archive, EXIT_ARCHIVE)
                self.assertTrue(out.startswith(want), out)
                self.assertEqual(out.count("\n"), 1, out)

    def test_a_tiny_archive_claiming_more_than_the_disk_holds_fails_at_once(self):
        # A sparse file of 1 TiB of zeros packs into a few hundred bytes.
        big = self.path("bomb", "ZEROS.BIN")
        os.makedirs(os.path.dirname(big))
        with open(big, "wb") as f:
            f.truncate(1 << 40)
        archive = self.path("bomb.tar")
        tool("tar", "--sparse", "--format=posix", "-cf", archive, "-C", self.path("bomb"), "ZEROS.BIN")
        os.unlink(big)
        self.assertLess(os.path.getsize(archive), 100000)
        if shutil.disk_usage(self.dir).free >= 1 << 40:
            self.skipTest("this disk holds 1 TiB")
        dest, out = self.unpack(archive, EXIT_ARCHIVE)
        self.assertEqual(out, "The disk is full: " + host(dest) + "/ZEROS.BIN\n")
        self.assertEqual(tree_of(dest), [])


def main():
    global TOOL
    args = [a for a in sys.argv[1:] if a != "--wine"]
    TOOL = args[0]
    for needed in ("7z", "bsdtar", "tar", "genisoimage"):
        if shutil.which(needed) is None:
            print("%s missing: skipped" % needed)
            sys.exit(77)
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
