#!/usr/bin/env python3
"""kit_extract.exe and the paths it is given: relative paths, also deeper
than MAX_PATH, are settled to full paths once at the start and then reach
the system in the long form; the executable carries the manifest that
declares it long-path aware, as the launcher does.

    cli_paths_test.py TOOL      TOOL: kit_extract.exe of the win64 build, run under wine

Needs genisoimage for its disc; exits 77 (skipped) without it.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "release"))
import pe_resources  # noqa: E402

TOOL = ""
BIG = bytes(range(256)) * 40  # 10240 bytes: several sectors


class RelativePaths(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="kx-cli-paths-")
        self.addCleanup(shutil.rmtree, self.top, True)
        tree = os.path.join(self.top, "tree")
        os.makedirs(os.path.join(tree, "DATA"))
        with open(os.path.join(tree, "DATA", "BIG.BIN"), "wb") as f:
            f.write(BIG)
        with open(os.path.join(tree, "SYSTEM.CNF"), "wb") as f:
            f.write(b"BOOT\r\n")
        self.iso = os.path.join(self.top, "disc.iso")
        subprocess.run(["genisoimage", "-quiet", "-o", self.iso, tree], check=True)

    def run_tool(self, image, dest):
        r = subprocess.run(["wine", TOOL, image, dest], cwd=self.top, capture_output=True, timeout=120)
        return r.returncode, r.stdout.decode("utf-8", "replace")

    def assert_extracted(self, out):
        with open(os.path.join(out, "DATA", "BIG.BIN"), "rb") as f:
            self.assertEqual(f.read(), BIG)
        with open(os.path.join(out, "SYSTEM.CNF"), "rb") as f:
            self.assertEqual(f.read(), b"BOOT\r\n")

    def test_relative_paths_past_max_path(self):
        deep = "/".join(["a_level_of_a_deep_folder_%02d" % i for i in range(12)])
        os.makedirs(os.path.join(self.top, deep))
        shutil.copy(self.iso, os.path.join(self.top, deep, "disc.iso"))
        cases = [
            ("both deep", deep + "/disc.iso", deep + "/out"),
            # deep/.. is the folder above the last level, which follows again.
            ("dot levels", "./" + deep + "/../" + deep.split("/")[-1] + "/disc.iso", "./" + deep + "/./out2"),
            ("short", "disc.iso", "short/out"),
        ]
        for what, image, dest in cases:
            with self.subTest(what):
                win_image, win_dest = image.replace("/", "\\"), dest.replace("/", "\\")
                self.assertGreater(len(self.top) + len(win_image), 260 if what != "short" else 0)
                rc, out = self.run_tool(win_image, win_dest)
                self.assertEqual(rc, 0, out)
                self.assertEqual(out.strip().splitlines()[-1], "2 files")
                self.assert_extracted(os.path.join(self.top, dest))

    def test_paths_reach_the_extractor_settled(self):
        # Wine takes relative paths of any length, which Windows refuses from
        # MAX_PATH on: what the message names shows the path that reached the
        # file layer, which gives only a full path the long form.
        rc, out = self.run_tool("sub\\..\\missing.iso", "out")
        self.assertEqual(rc, 2, out)
        self.assertEqual(out.strip(), "Cannot open the image: Z:" + self.top + "/missing.iso")


class Manifest(unittest.TestCase):
    def test_the_tool_is_long_path_aware(self):
        with open(TOOL, "rb") as f:
            res = pe_resources.resources(f.read())
        self.assertIn(pe_resources.RT_MANIFEST, res)
        self.assertIn(1, res[pe_resources.RT_MANIFEST])
        text = res[pe_resources.RT_MANIFEST][1].decode("utf-8")
        self.assertRegex(text, r"<longPathAware[^>]*>true</longPathAware>")
        self.assertIn('level="asInvoker"', text)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: cli_paths_test.py TOOL")
    TOOL = sys.argv.pop(1)
    if not shutil.which("genisoimage"):
        print("genisoimage is missing")
        sys.exit(77)
    unittest.main(verbosity=2)
