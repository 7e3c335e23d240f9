"""scripts/mingw_libs.sh against Debian's archive, each case in its own build
folder (KIT_LIBS_TEST_DIR): a pin whose version the archive no longer holds
builds the newest one and says so in one line; a package that does not exist
stops the build with its name; a finished build is reused, not made again.
The decoders that CHD images need (zstd, libFLAC) are 64-bit archives with
their entry points, and a program links them statically as the kit does."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("KIT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
WORK = os.environ.get("KIT_LIBS_TEST_DIR", "")
SCRIPT = os.path.join(SOURCE_DIR, "scripts", "mingw_libs.sh")


def pinned():
    """The script's own pins, package -> version."""
    with open(SCRIPT) as f:
        block = re.search(r"^PINNED=\(\n(.*?)\n\)", f.read(), re.S | re.M).group(1)
    return dict(line.strip().split("=", 1) for line in block.splitlines())


def run_script(build, pins):
    env = dict(os.environ, KIT_BUILD=build, KIT_LIB_JOBS="4",
               KIT_LIB_PINS=" ".join("%s=%s" % kv for kv in pins.items()))
    return subprocess.run(["bash", SCRIPT], env=env, capture_output=True, text=True)


def changelog_version(src, package):
    """The version at the top of an unpacked source's debian/changelog."""
    tops = [d for d in os.listdir(src) if re.fullmatch(re.escape(package) + r"-\d.*", d)]
    assert len(tops) == 1, tops
    with open(os.path.join(src, tops[0], "debian", "changelog")) as f:
        return re.match(r"\S+ \(([^)]+)\)", f.readline()).group(1)


# What each archive must define, and what none of them may need from a library
# the kit does not link (Ogg; libssp, which a stack protector would bring).
DEFINES = {"libzstd.a": ["ZSTD_createDCtx", "ZSTD_decompressDCtx", "ZSTD_decompressStream", "ZSTD_isError"],
           "libFLAC.a": ["FLAC__stream_decoder_new", "FLAC__stream_decoder_init_stream",
                         "FLAC__stream_decoder_process_single", "FLAC__stream_decoder_delete"]}
FOREIGN = re.compile(r"^\s+U (ogg_\w+|__stack_chk_\w+)$", re.M)

# A program that takes both decoders, linked the way the kit links them.
LINK_PROBE = r"""
#include <FLAC/stream_decoder.h>
#include <zstd.h>
#include <zstd_errors.h>
int main(void) {
    ZSTD_DCtx *z = ZSTD_createDCtx();
    FLAC__StreamDecoder *f = FLAC__stream_decoder_new();
    int ok = z && f && ZSTD_getErrorCode(ZSTD_decompressDCtx(z, 0, 0, "", 1)) != ZSTD_error_no_error;
    FLAC__stream_decoder_delete(f);
    ZSTD_freeDCtx(z);
    return ok ? 0 : 1;
}
"""


def nm(archive, *flags):
    return subprocess.run(["x86_64-w64-mingw32-nm", *flags, archive], capture_output=True, text=True,
                          check=True).stdout


class LibsTest(unittest.TestCase):
    def check_decoders(self, prefix):
        for archive, names in DEFINES.items():
            path = os.path.join(prefix, "lib", archive)
            self.assertTrue(os.path.isfile(path), "%s is missing" % path)
            defined = set(re.findall(r" [TD] (\w+)$", nm(path, "-g", "--defined-only"), re.M))
            for name in names:
                self.assertIn(name, defined, archive)
            self.assertEqual(FOREIGN.findall(nm(path, "-u")), [], archive)
            formats = set(re.findall(r"file format (\S+)", subprocess.run(
                ["x86_64-w64-mingw32-objdump", "-f", path], capture_output=True, text=True).stdout))
            self.assertEqual(formats, {"pe-x86-64"}, archive)
        for header in ("zstd.h", "zstd_errors.h", "FLAC/stream_decoder.h", "FLAC/format.h", "FLAC/export.h"):
            self.assertTrue(os.path.isfile(os.path.join(prefix, "include", header)), header)
        with tempfile.TemporaryDirectory(dir=WORK) as tmp:
            c = os.path.join(tmp, "probe.c")
            with open(c, "w") as f:
                f.write(LINK_PROBE)
            link = subprocess.run(["x86_64-w64-mingw32-gcc-posix", "-DFLAC__NO_DLL", "-I", os.path.join(prefix, "include"),
                                   c, os.path.join(prefix, "lib", "libFLAC.a"), os.path.join(prefix, "lib", "libzstd.a"),
                                   "-static", "-o", os.path.join(tmp, "probe.exe")], capture_output=True, text=True)
            self.assertEqual(link.returncode, 0, link.stderr)

    def setUp(self):
        self.assertTrue(WORK, "KIT_LIBS_TEST_DIR is not set")
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        self.build = os.path.join(WORK, "build")

    def test_MissingPackage(self):
        pins = dict(pinned(), **{"kit-no-such-library": "1.0-1"})
        r = run_script(self.build, pins)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("holds no source package named kit-no-such-library", r.stderr)
        self.assertNotIn("building", r.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.build, "deps", "mingw64", ".built")))

    def test_VersionGone(self):
        pins = pinned()
        pins["libarchive"] = "0.1-1"   # a version Debian never had
        r = run_script(self.build, pins)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        said = [l for l in r.stdout.splitlines() if " pinned " in l]
        self.assertEqual(len(said), 1, r.stdout)
        m = re.fullmatch(r"mingw_libs: libarchive pinned 0\.1-1, taken (\S+) \(.*\)", said[0])
        self.assertTrue(m, said[0])
        taken = m.group(1)
        self.assertNotEqual(taken, "0.1-1")

        # What was built is what was said: the unpacked sources, the record
        # the release reads, and the libraries themselves.
        deps = os.path.join(self.build, "deps")
        self.assertEqual(changelog_version(os.path.join(deps, "src"), "libarchive"), taken)
        others = ("xz-utils", "bzip2", "libzstd", "flac")
        for package in others:
            self.assertEqual(changelog_version(os.path.join(deps, "src"), package), pins[package])
        with open(os.path.join(deps, "mingw64", "versions.txt")) as f:
            self.assertEqual(f.read().splitlines(), ["libarchive " + taken] +
                             ["%s %s" % (p, pins[p]) for p in others])
        for licence in ("libarchive", "xz", "bzip2", "zstd", "flac"):
            self.assertTrue(os.path.getsize(os.path.join(deps, "mingw64", "licences", licence + ".txt")) > 0)
        symbols = subprocess.run(["x86_64-w64-mingw32-nm", "-g", "--defined-only",
                                  os.path.join(deps, "mingw64", "lib", "libarchive.a")],
                                 capture_output=True, text=True).stdout
        self.assertIn(" archive_read_new", symbols)
        self.check_decoders(os.path.join(deps, "mingw64"))

        # The same pins again: the finished build is reused as it stands.
        before = os.stat(os.path.join(deps, "mingw64", "lib", "libarchive.a")).st_mtime_ns
        again = run_script(self.build, pins)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertNotIn("building", again.stdout)
        self.assertIn("reusing the build of libarchive=" + taken, again.stdout)
        self.assertEqual(os.stat(os.path.join(deps, "mingw64", "lib", "libarchive.a")).st_mtime_ns, before)

        # A library whose bytes changed since is not reused.
        with open(os.path.join(deps, "mingw64", "lib", "libbz2.a"), "ab") as f:
            f.write(b"\0")
        self.assertIn("building", run_script(self.build, pins).stdout)

    def test_Decoders(self):
        # The libraries this build links (KIT_LIBS_PREFIX), as they stand.
        prefix = os.environ.get("KIT_LIBS_PREFIX", "")
        self.assertTrue(os.path.isdir(prefix), "KIT_LIBS_PREFIX is not a folder: %r" % prefix)
        self.check_decoders(prefix)


if __name__ == "__main__":
    unittest.main()
