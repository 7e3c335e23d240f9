"""CHD images imported through the real window under Wine with no chdman.exe
anywhere: the kit reads them itself. A .chd dropped, a .chd inside a .zip, a
damaged .chd (the hunk is named and no file is left with wrong bytes), a
child CHD without its parent (its message), and a CHD of version 4, which
only chdman converts (the message says what it is)."""
import os
import subprocess

import kit_e2e as k
import test_import_routes as routes

DISC = routes.DISC
BIG = routes.BIG
NO_TOOLS = {}


def damaged(chd):
    """The CHD with one byte changed in the middle of its hunks' data."""
    map_at = int.from_bytes(chd[40:48], "big")
    first = int.from_bytes(chd[map_at + 4:map_at + 10], "big")
    at = (first + map_at) // 2
    return chd[:at] + bytes([chd[at] ^ 0x5A]) + chd[at + 1:]


def child_of(base_dir):
    """A CHD made against a parent: it holds only the changes to it."""
    iso = os.path.join(base_dir, "disc.iso")
    parent, child = os.path.join(base_dir, "parent.chd"), os.path.join(base_dir, "child.chd")
    if not os.path.exists(child):
        with open(iso, "wb") as f:
            f.write(routes.fixtures()["iso"])
        subprocess.run(["chdman", "createcd", "-f", "-i", iso, "-o", parent], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["chdman", "createcd", "-f", "-i", iso, "-op", parent, "-o", child], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(child, "rb") as f:
        return f.read()


class Chd(routes.ImportCase):
    def test_a_dropped_chd_and_one_inside_a_zip_are_read_by_the_kit(self):
        fx = routes.fixtures()
        cases = [("Saga.chd", fx["chd"], "data/Saga", DISC),
                 ("pack.zip", fx["zip_chd"], "data/pack", sorted(["disc.chd", "files"] +
                                                                 ["files/" + p for p in DISC]))]
        for name, data, dst, want in cases:
            with self.subTest(name=name):
                kit, d, text = self.run_job({name: data}, name, standins=NO_TOOLS)
                self.assertEqual(text, "Extraction finished in: " + kit.win(dst.replace("/", "\\")))
                self.assertEqual(routes.listing(kit, dst), want)
                top = dst if name.endswith(".chd") else dst + "/files"
                self.assertEqual(kit.read(top + "/DATA/BIG.BIN"), BIG)
                self.assertEqual(d.progress(), {"ok": True, "pos": 100, "vis": 0})
                self.assertFalse(kit.exists(dst + "/_tmp"), "no temporary bin is made")
                self.assert_recorded(kit, d, dst.replace("/", "\\"))
                mem = d.mem()
                print("launcher peak working set after a CHD import: %.1f MB" % (mem["peak"] / 1e6))
                kit.cleanup()

    def test_a_damaged_chd_names_its_hunk_and_leaves_no_wrong_bytes(self):
        kit, d, text = self.run_job({"bad.chd": damaged(routes.fixtures()["chd"])}, "bad.chd", standins=NO_TOOLS)
        self.assertTrue(text.startswith("Failed: "), text)
        self.assertIn(" of the CHD is damaged", text)
        self.assertRegex(text, r"hunk \d+ ")
        self.assertFalse(kit.exists("game.ini"))
        big = "data/bad/DATA/BIG.BIN"
        if kit.exists(big):
            got = kit.read(big)
            self.assertLess(len(got), len(BIG), "a file of the damaged hunk is never whole")
            self.assertEqual(got, BIG[:len(got)], "what was written is right")

    def test_a_child_chd_says_it_needs_its_parent_and_an_old_one_what_it_is(self):
        base = os.path.join(routes.fixtures()["base"], "chd_child")
        os.makedirs(base, exist_ok=True)
        cases = [("child.chd", child_of(base), "this CHD holds only the changes to another one and needs its "
                                               "parent file"),
                 ("old.chd", routes.OLD_CHD, "a CHD of version 4, which the kit does not read (only version 5)")]
        for name, data, why in cases:
            with self.subTest(name=name):
                kit, d, text = self.run_job({name: data}, name, standins=NO_TOOLS)
                self.assertEqual(text, "Failed: Cannot open the image: " + kit.win(name).replace("\\", "/") + ": " +
                                 why)
                self.assertEqual(routes.listing(kit, "data/" + name[:-4]), [], "nothing is written")
                self.assertFalse(kit.exists("game.ini"))
                kit.cleanup()


if __name__ == "__main__":
    k.main()
