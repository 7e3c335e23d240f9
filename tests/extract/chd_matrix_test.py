#!/usr/bin/env python3
"""kit_extract on CHD images of every codec list and two hunk sizes against
Debian's chdman: the files extracted from each CHD are, byte for byte, those
extracted from the cue/bin that `chdman extractcd` gives back for it (for the
codecs this chdman cannot read, cdzs and zstd, those of the source disc).

    chd_matrix_test.py [--wine] mode1|mode2|iso KIT_EXTRACT KX_CHD_WRITE WORK_DIR

With --wine KIT_EXTRACT is the Windows build, run under Wine with Z: paths
(its zstd and libFLAC are the static MinGW builds); the fixtures are still
made by the native KX_CHD_WRITE. WORK_DIR is emptied first and holds
everything the test writes. Exits 77 (skipped) without chdman, genisoimage
or KX_CHD_WRITE.
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chd_fixtures  # noqa: E402

KIND, TOOL, WRITER, WORK = "", "", "", ""
WINE = False
WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine_run.sh")


def tree_digest(root):
    """Every folder and file below root: path -> None for a folder, the
    SHA-256 of the bytes and the length for a file."""
    out = {}
    for top, dirs, files in os.walk(root):
        rel = os.path.relpath(top, root)
        for d in dirs:
            out[os.path.normpath(os.path.join(rel, d))] = None
        for f in files:
            with open(os.path.join(top, f), "rb") as fh:
                data = fh.read()
            out[os.path.normpath(os.path.join(rel, f))] = (len(data), hashlib.sha256(data).hexdigest())
    return out


def extract(image, dest):
    if WINE:
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        args = ["bash", WINE_RUN, TOOL, "Z:" + image, "Z:" + dest]
    else:
        args = [TOOL, image, dest]
    r = subprocess.run(args, capture_output=True, text=True, errors="replace")
    return r.returncode, (r.stdout + r.stderr).strip()


def chdman_readable(name):
    return "_chdman_" in name or name.endswith("_own_cdzl") or name.endswith("_own_zlib")


class ChdMatrix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.source, cls.made = chd_fixtures.fixtures(WRITER, os.path.join(WORK, "fixtures"), KIND)
        rc, msg = extract(cls.source, os.path.join(WORK, "source_files"))
        assert rc == 0, "the source disc %s does not extract: %s" % (cls.source, msg)
        cls.source_files = tree_digest(os.path.join(WORK, "source_files"))
        assert len([v for v in cls.source_files.values() if v]) == 6, cls.source_files

    def test_fixtures_are_sound(self):
        # Every CHD of one disc holds the same logical bytes and metadata: the
        # same raw and overall SHA-1 in its header, whoever wrote it and with
        # whatever codecs (chdman writes none for an uncompressed CHD); chdman
        # verifies every one it can read.
        hashes = {}
        for name, path, _ in self.made:
            with open(path, "rb") as f:
                header = f.read(124)
            self.assertEqual(header[:8], b"MComprHD", name)
            if name.endswith("_none"):
                self.assertEqual(header[64:104], bytes(40), name)
            else:
                hashes.setdefault(header[64:104], []).append(name)
        self.assertEqual(len(hashes), 1, list(hashes.values()))
        for name, path, _ in self.made:
            if chdman_readable(name) and "_none" not in name:
                with self.subTest(name):
                    r = subprocess.run(["chdman", "verify", "-i", path], capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    self.assertIn("verification successful", r.stdout + r.stderr)

    def test_sectors_carry_valid_ecc(self):
        # The CD codecs strip the sync and ECC of a sector only when its ECC
        # is right: chdman's cdzl CHD of the source is then far smaller than
        # that of the same disc with the ECC bytes replaced by noise.
        if KIND == "iso":
            self.skipTest("a plain image has no ECC")
        fx = os.path.join(WORK, "fixtures")
        noisy_bin = os.path.join(WORK, "noisy.bin")
        data_frames = os.path.getsize(os.path.join(fx, "%s_data.bin" % KIND)) // 2352
        rnd = random.Random(3)
        with open(os.path.join(fx, "%s.bin" % KIND), "rb") as f:
            image = bytearray(f.read())
        for i in range(data_frames):
            image[i * 2352 + 2076:(i + 1) * 2352] = bytes(rnd.getrandbits(8) for _ in range(276))
        with open(noisy_bin, "wb") as f:
            f.write(image)
        with open(self.source) as f:
            cue = f.read().replace("%s.bin" % KIND, "noisy.bin")
        with open(os.path.join(WORK, "noisy.cue"), "w") as f:
            f.write(cue)
        sizes = []
        for cue_path in (self.source, os.path.join(WORK, "noisy.cue")):
            out = cue_path[:-4] + "_cdzl.chd"
            subprocess.run(["chdman", "createcd", "-f", "-c", "cdzl", "-i", cue_path, "-o", out],
                           capture_output=True, check=True)
            sizes.append(os.path.getsize(out))
        self.assertLess(sizes[0], sizes[1] - data_frames * 250, sizes)

    def test_every_chd_extracts_as_its_cue_bin(self):
        for name, path, _ in self.made:
            with self.subTest(name):
                want = self.source_files
                if chdman_readable(name):
                    back = os.path.join(WORK, "out", name, "back")
                    os.makedirs(back)
                    cue = os.path.join(back, "disc.cue")
                    subprocess.run(["chdman", "extractcd", "-f", "-i", path, "-o", cue,
                                    "-ob", os.path.join(back, "disc.bin")], capture_output=True, check=True)
                    rc, msg = extract(cue, os.path.join(WORK, "out", name, "bin"))
                    self.assertEqual(rc, 0, msg)
                    want = tree_digest(os.path.join(WORK, "out", name, "bin"))
                    self.assertEqual(want, self.source_files, "chdman's cue/bin differs from the source")
                dest = os.path.join(WORK, "out", name, "chd")
                rc, msg = extract(path, dest)
                self.assertEqual(rc, 0, msg)
                self.assertEqual(tree_digest(dest), want)
                shutil.rmtree(os.path.join(WORK, "out", name))


def main():
    global KIND, TOOL, WRITER, WORK, WINE
    args = sys.argv[1:]
    if args[:1] == ["--wine"]:
        WINE, args = True, args[1:]
    if len(args) != 4 or args[0] not in chd_fixtures.SOURCES:
        sys.stderr.write(__doc__)
        return 2
    KIND, TOOL, WRITER, WORK = args
    for tool in ("chdman", "genisoimage"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return 77
    if not os.access(WRITER, os.X_OK):
        print("skipped: %s is not built (the native build makes it)" % WRITER)
        return 77
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(ChdMatrix)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
