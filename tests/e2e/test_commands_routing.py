"""What the window procedure hands on: dropped files and the command-line
argument to the import, the job's progress to the bar; and the commands it
must leave alone."""
import kit_e2e as k

INI = """[launcher]
title=Routing
[tab.main]
disc=Game/disc|path|Disc image||
pad=Game/pad|pad|Jump||0
[extract]
mode=use
set=Game/disc
"""
WM_COMMAND, WM_TIMER = 0x0111, 0x0113


class Import(k.KitTest):
    def test_only_the_first_dropped_file_is_imported(self):
        kit = self.kit(ini=INI, files={"one.iso": b"", "two.iso": b""})
        d = kit.start(lang="en")
        d.drop([kit.win("one.iso"), kit.win("two.iso")])
        text = d.wait_status("Image saved")
        self.assertEqual(text, "Image saved (used as is, without extraction): %s" % kit.win("one.iso"))
        self.assertEqual(d.find(cls="Edit")[0]["text"], kit.win("one.iso"))

    def test_without_an_extract_section_a_drop_is_refused(self):
        # The system asks the window whether it takes files before it drops.
        kit = self.kit(ini=INI.split("[extract]")[0], files={"disc.iso": b""})
        d = kit.start(lang="en")
        self.assertEqual(d.drop_outcome([kit.win("disc.iso")]), "refused")
        self.assertTrue(d.status().startswith("Version "))
        self.assertFalse(kit.exists("game.ini"))

    def test_a_drop_without_a_file_name_changes_nothing(self):
        # No real drop carries an empty name: only a posted block can.
        kit = self.kit(ini=INI)
        d = kit.start(lang="en")
        before = d.status()
        d.post_drop([""])
        d.click(k.ID_SAVE)   # the drop has been handled once this returns
        self.assertEqual(d.status(), "Settings saved.")
        self.assertNotEqual(before, "Settings saved.")
        self.assertEqual(d.find(cls="Edit")[0]["text"], "")
        self.assertEqual(kit.ini()["Game"]["disc"], "", "Save wrote the empty field, nothing else did")

    def test_the_command_line_argument_is_imported_after_the_window_is_shown(self):
        kit = self.kit(ini=INI, files={"disc.iso": b""})
        d = kit.start(args=[kit.win("disc.iso")], lang="en")
        d.wait_status("Image saved")
        self.assertEqual(kit.ini()["Game"]["disc"], kit.win("disc.iso"))

    def test_without_an_extract_section_the_argument_is_ignored(self):
        kit = self.kit(ini=INI.split("[extract]")[0], files={"disc.iso": b""})
        d = kit.start(args=[kit.win("disc.iso")], lang="en")
        self.assertTrue(d.status().startswith("Version "))
        self.assertFalse(kit.exists("game.ini"))


class Progress(k.KitTest):
    def test_the_job_progress_moves_the_bar(self):
        d = self.kit(ini=INI).start(lang="en")
        for pct in (0, 42, 100):
            d.send(k.WM_EXTRACT_PROGRESS, pct, 0)
            self.assertEqual(d.progress()["pos"], pct)


class Ignored(k.KitTest):
    # Ids just outside the browse and capture ranges would address a 97th field.
    COMMANDS = [(WM_COMMAND, 0), (WM_COMMAND, 0x03000000), (WM_COMMAND, 104), (WM_COMMAND, 199),
                (WM_COMMAND, 296), (WM_COMMAND, 399), (WM_COMMAND, 496), (WM_TIMER, 1), (WM_TIMER, 7)]

    def test_unknown_commands_and_stray_timers_change_nothing(self):
        kit = self.kit(ini=INI)
        d = kit.start(lang="en")
        before = [(c["text"], c["vis"]) for c in d.children()]
        for msg, w in self.COMMANDS:
            with self.subTest(msg=msg, w=w):
                d.send(msg, w, 0)
                self.assertEqual([(c["text"], c["vis"]) for c in d.children()], before)
                self.assertFalse(d.raw("dialog 300")["ok"], "no dialog opens")
        self.assertFalse(kit.exists("game.ini"))


if __name__ == "__main__":
    k.main()
