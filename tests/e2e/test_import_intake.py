"""The intake of a game image through the real window: what is refused and
with which text, names that make no folder, mode "use" by drop and by the
command line, a path too long for the launcher's buffers, one job at a time,
and closing during a job."""
import os
import time

import kit_e2e as k

FIELDS = """[launcher]
title=Import
[tab.main]
disc=Game/disc|path|Disc image||
copy=Game/disc|text|Same entry||
other=Game/other|text|Other||
"""
USE = FIELDS + "[extract]\nmode=use\nset=Game/disc\n"
# A project command that records its start and keeps the job running 8 s.
HOLD = FIELDS + ("[extract]\nmode=extract\nset=Game/disc\n"
                 "cmd=cmdrec.exe 0 \"{src}\" \"{dst}\" --sleep=8000\n")


def edits(d):
    """Texts of the fields' value controls, in field order."""
    return [c["text"] for c in d.children() if c["cls"].lower() == "edit"]


class Refusals(k.KitTest):
    def test_unsupported_extensions_show_the_list_as_written(self):
        cases = [
            ("en", None, "pack.rar", "Unsupported format (expected: cue,bin,iso,img,chd,zip,7z)."),
            ("en", None, "noext", "Unsupported format (expected: cue,bin,iso,img,chd,zip,7z)."),
            ("fr", "iso, cue", "disc.bin", "Format non pris en charge (attendu : iso, cue)."),
        ]
        for lang, accept, name, want in cases:
            with self.subTest(lang=lang, name=name):
                ini = USE + ("accept=%s\n" % accept if accept else "")
                kit = self.kit(ini=ini)
                d = kit.start(lang=lang)
                d.drop([kit.win(name)])
                self.assertEqual(d.wait_status(want[:12]), want)
                self.assertFalse(kit.exists("game.ini"), "a refused file is not recorded")
                kit.cleanup()

    def test_a_path_longer_than_519_characters_is_refused_whole(self):
        kit = self.kit(ini=USE)
        # Three long folder names put the file well past 519 characters.
        rel = os.path.join("a" * 200, "b" * 200, "c" * 150 + ".iso")
        long_path = kit.win(rel)
        self.assertGreater(len(long_path), 519)
        for road in ("argument", "drop"):
            with self.subTest(road=road):
                if road == "argument":
                    d = kit.start(args=[long_path], lang="en")
                else:
                    d = kit.start(lang="en")
                    d.drop([long_path])
                text = d.wait_status("Path too long")
                self.assertTrue(text.startswith("Path too long (at most 519 characters): Z:\\"), text)
                self.assertFalse(kit.exists("game.ini"), "no cut path is recorded")
                self.assertEqual(edits(d)[0], "")
                kit.cleanup()

    def test_a_path_the_settings_file_cannot_hold_is_not_recorded(self):
        # game.ini is written in the ANSI code page (1252 in English): katakana
        # would come out as question marks.
        kit = self.kit(ini=USE)
        d = kit.start(lang="en")
        path = kit.win("\u30c7\u30a3\u30b9\u30af.iso")
        d.drop([path])
        self.assertEqual(d.wait_status("This path"),
                         "This path cannot be written to the game's settings file as it is "
                         "(characters outside the system's code page): " + path)
        self.assertFalse(kit.exists("game.ini"))
        self.assertEqual(edits(d)[0], "")


class NamesThatAreNoFolder(k.KitTest):
    """A base name of "..", "." or nothing would put the disc into the launcher's
    own folder or straight into data; a trailing dot or blank names another folder."""
    EXTRACT = FIELDS + ("[extract]\nmode=extract\nset=Game/disc\n"
                        "cmd=cmdrec.exe 0 \"{src}\" \"{dst}\"\n")
    REFUSAL = "Rename the image: its name cannot be a folder name on Windows"

    def assert_refused(self, kit, d, name):
        text = d.wait_status("Rename the image")
        self.assertTrue(text.startswith(self.REFUSAL), text)
        self.assertTrue(text.endswith("): " + name), text)
        self.assertFalse(d.progress()["vis"])
        self.assertFalse(kit.exists("cmdrec.txt"), "nothing was started")
        self.assertFalse(kit.exists("data"), "no folder was made")
        self.assertFalse(kit.exists("game.ini"), "nothing was recorded")

    def test_a_dropped_image_named_dots_is_refused_and_the_next_one_taken(self):
        kit = self.kit(ini=self.EXTRACT, standins={"cmdrec.exe": "cmdrec.exe"},
                       files={"...iso": "x", "disc..bin": "x", "good.iso": "x"})
        d = kit.start(lang="en")
        for name in ("...iso", "disc..bin"):
            with self.subTest(name=name):
                d.drop([kit.win(name)])
                self.assert_refused(kit, d, name)
                d.settext(idx_status(d), "")
        d.drop([kit.win("good.iso")])
        d.wait_status("Extraction finished")
        self.assertEqual(kit.ini()["Game"]["disc"], kit.win("data\\good"))

    def test_an_argument_without_a_base_name_is_refused_in_french(self):
        kit = self.kit(ini=self.EXTRACT, standins={"cmdrec.exe": "cmdrec.exe"}, files={".iso": "x"})
        d = kit.start(args=[kit.win(".iso")], lang="fr")
        text = d.wait_status("Renommez l'image")
        self.assertTrue(text.startswith("Renommez l'image : son nom ne peut pas servir de nom de dossier"), text)
        self.assertTrue(text.endswith(" : .iso"), text)
        self.assertFalse(kit.exists("cmdrec.txt"))
        self.assertFalse(kit.exists("data"))


def idx_status(d):
    return k.idx(d.status_index())


class UseInPlace(k.KitTest):
    def test_a_drop_records_the_path_in_the_entry_and_every_field_showing_it(self):
        kit = self.kit(ini=USE, files={"game.ini": "[Game]\r\nother=kept\r\n"})
        d = kit.start(lang="en")
        path = kit.win("Caf\u00e9 disc.ISO")
        d.drop([path])
        self.assertEqual(d.wait_status("Image saved"),
                         "Image saved (used as is, without extraction): " + path)
        self.assertEqual(kit.ini()["Game"], {"other": "kept", "disc": path})
        self.assertEqual(edits(d), [path, path, "kept"])
        self.assertFalse(d.progress()["vis"])

    def test_a_settings_file_that_cannot_be_written_is_reported_as_save_reports_it(self):
        old = "[Game]\r\ndisc=C:\\old.iso\r\n"
        kit = self.kit(ini=USE, files={"game.ini": old})
        k.make_read_only(self, kit.path("game.ini"))
        d = kit.start(lang="en")
        d.drop([kit.win("disc.iso")])
        self.assertEqual(d.wait_status("Settings"),
                         "Settings NOT saved: cannot write game.ini." + k.ACCESS_DENIED["en"])
        self.assertEqual(kit.read("game.ini"), old.encode())
        self.assertEqual(edits(d), ["C:\\old.iso", "C:\\old.iso", ""])

    def test_the_argument_in_french_and_without_an_entry(self):
        kit = self.kit(ini=FIELDS + "[extract]\nmode=copy\n")
        path = kit.win("disc.cue")
        d = kit.start(args=[path, kit.win("ignored.iso")], lang="fr")
        self.assertEqual(d.wait_status("Image"),
                         "Image enregistr\u00e9e (utilis\u00e9e telle quelle, sans extraction) : " + path)
        self.assertFalse(kit.exists("game.ini"))


class OneJob(k.KitTest):
    def start_held_job(self, kit, d):
        d.drop([kit.win("first.iso")])
        d.wait_status("Extracting first ...")
        k.wait_for(lambda: kit.exists("cmdrec.txt"), 10)

    def test_a_second_drop_during_a_job_is_turned_away(self):
        kit = self.kit(ini=HOLD, standins={"cmdrec.exe": "cmdrec.exe"})
        d = kit.start(lang="en")
        self.start_held_job(kit, d)
        self.assertEqual(d.progress(), {"ok": True, "pos": 0, "vis": 1})
        d.drop([kit.win("second.iso")])
        self.assertEqual(d.wait_status("already"), "An extraction is already running.")
        d.wait_status("Extraction finished", 30)
        self.assertEqual(d.status(), "Extraction finished in: " + kit.win("data\\first"))
        self.assertEqual(kit.ini()["Game"]["disc"], kit.win("data\\first"))
        record = kit.read("cmdrec.txt").decode("utf-8")
        self.assertEqual(record.count("\nend\n"), 1, "the second file started nothing")
        self.assertIn("arg=%s\n" % kit.win("first.iso"), record)
        self.assertFalse(kit.exists("data/second"))
        self.assertFalse(d.progress()["vis"])

    def test_closing_the_window_during_a_job_ends_the_launcher(self):
        kit = self.kit(ini=HOLD, standins={"cmdrec.exe": "cmdrec.exe"})
        d = kit.start(lang="en")
        self.start_held_job(kit, d)
        d.close()
        d.dialog(20)  # asks whether to stop the import and quit
        started = time.monotonic()
        d.dlgpress(6)  # IDYES
        self.assertEqual(kit.wait_exit(10), 0)
        self.assertLess(time.monotonic() - started, 6, "the launcher does not wait for the job")
        self.assertFalse(kit.exists("game.ini"))


if __name__ == "__main__":
    k.main()
