"""Play and Quit through the real window: the game is started with its command
line in the launcher's folder after a save, the launcher closes; a game that
cannot be started gives an error box and the launcher stays."""
import kit_e2e as k

FIELDS = """[tab.main]
fps=Video/fps|int|FPS limit|30-240|60
name=Video/name|text|Player||Ana
"""


class Play(k.KitTest):
    CASES = [
        # (launcher.ini [launcher] lines, the game's file name, the arguments after the path)
        ("", k.DEFAULT_EXE, " "),
        ('exe=bin\\my game.exe\nargs=-window "two words" --linger\n', "bin\\my game.exe",
         ' -window "two words" --linger'),
    ]

    def test_play_saves_starts_the_game_and_closes(self):
        for lines, exe, args in self.CASES:
            with self.subTest(exe=exe):
                kit = self.kit(ini="[launcher]\n" + lines + FIELDS)
                kit.add_standin("standin_game.exe", exe.replace("\\", "/"))
                d = kit.start(lang="en")
                fps = d.find(cls="Edit")[0]
                d.settext(k.idx(fps["i"]), "75")
                d.postclick(k.ID_PLAY)
                # The game's own folder holds the record; the launcher's holds game.ini.
                game_dir = exe.replace("\\", "/").rpartition("/")[0]
                rec = k.Kit(kit.path(game_dir)).game_record()
                self.assertEqual(rec["cmdline"], '"%s\\%s"%s' % (kit.win(), exe, args))
                self.assertEqual(rec["cwd"].rstrip("\\"), kit.win())
                d.gone(10)
                self.assertEqual(kit.wait_exit(), 0)
                # The settings were written before the game started.
                self.assertEqual(kit.ini("game.ini")["Video"], {"fps": "75", "name": "Ana"})


class PlayFailure(k.KitTest):
    # The system's reason follows on a line of its own, with its code.
    CASES = [
        ("en", "Launcher", "Cannot start:\n%s\\nothere.exe\n", " (error 2)"),
        ("fr", "Lanceur", "Impossible de lancer :\n%s\\nothere.exe\n", " (erreur 2)"),
    ]

    def test_a_missing_game_gives_an_error_box_and_the_launcher_stays(self):
        for lang, caption, text, code in self.CASES:
            with self.subTest(lang=lang):
                kit = self.kit(ini="[launcher]\nexe=nothere.exe\n" + FIELDS)
                d = kit.start(lang=lang)
                d.postclick(k.ID_PLAY)
                box = d.dialog(15)
                self.assertEqual(box["title"], caption)
                shown = [c["text"] for c in box["controls"] if c["text"].startswith(text % kit.win())]
                self.assertEqual(len(shown), 1, box["controls"])
                reason = shown[0][len(text % kit.win()):]
                self.assertTrue(reason.endswith(code) and len(reason) > len(code) + 3, reason)
                # Saved before the attempt, and kept.
                self.assertEqual(kit.ini("game.ini")["Video"]["fps"], "60")
                d.dlgpress(k.IDOK)
                d.dlggone(10)
                self.assertTrue(d.title().startswith("Tavrin Kalyth - "))
                self.assertIsNone(kit.launcher.poll())
                d.click(k.ID_SAVE)   # still answering


IDNO = 7


class Quit(k.KitTest):
    def test_quit_closes_without_saving(self):
        kit = self.kit(ini=FIELDS)
        d = kit.start(lang="en")
        d.settext(k.idx(d.find(cls="Edit")[0]["i"]), "99")
        d.click(k.ID_QUIT)
        # The change is asked about; Don't save closes without saving.
        d.dialog()
        d.dlgpress(IDNO)
        d.gone(10)
        self.assertEqual(kit.wait_exit(), 0)
        self.assertFalse(kit.exists("game.ini"))


if __name__ == "__main__":
    k.main()
