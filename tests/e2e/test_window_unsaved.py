"""Unsaved changes through the real window: a star leads the title while a
field shows something other than what it showed at the start or at the last
Save, and goes when the value goes back or Save writes it; the close box,
Alt+F4, Quit and Esc with changes ask Save / Don't save / Cancel in the
window's language, each button doing what it says; without changes they
close at once; during an import the import's question comes first."""
# ctest: RESOURCE_LOCK display
# ctest: TIMEOUT 600
import kit_e2e as k

IDYES, IDNO, IDCANCEL = 6, 7, 2
WM_SYSCOMMAND, SC_CLOSE = 0x0112, 0xF060
WM_QUERYENDSESSION, WM_ENDSESSION = 0x0011, 0x0016
VK_F4 = 0x73
OVERRIDES = "mscoree,mshtml=;xinput1_4,xinput1_3,xinput9_1_0=n,b"
IDLE_PADS = "0 0 0 0 0 0 0 0 0\n0 2 0 0 0 0 0 0 0\n"
INI = """[launcher]
title=Unsaved
[tab.one]
name=Game/name|text|Name||Ana
full=Game/full|bool|Full screen||0
res=Game/res|choice|Resolution|Low=l,High=h|l
fps=Game/fps|int|FPS|30-240|60
[tab.two]
jump=Pad/jump|pad|Jump||7
[pad]
map=A:7:0x1000,B:8:0x2000
"""
GAME = b"[Game]\r\nname=Ana\r\nfull=0\r\nres=l\r\nfps=60\r\n[Pad]\r\njump=7\r\n"
TITLE = "Unsaved - Launcher - version "
TEXTS = {
    "en": {"ask": "The settings have changes that are not saved. Save them before quitting?",
           IDYES: "Save", IDNO: "Don't save", IDCANCEL: "Cancel",
           "import": "An import is running. Stop it and quit?"},
    "fr": {"ask": "Des modifications des r\u00e9glages ne sont pas enregistr\u00e9es. Les enregistrer avant de "
                  "quitter ?",
           IDYES: "Enregistrer", IDNO: "Ne pas enregistrer", IDCANCEL: "Annuler",
           "import": "Une importation est en cours. L'arr\u00eater et quitter ?"},
}


def ways(d):
    """Each way of closing the window, by name."""
    return [("close box", lambda: d.post(WM_SYSCOMMAND, SC_CLOSE, 0)),
            ("Alt+F4", lambda: d.keychord("alt", VK_F4)),
            ("Quit", lambda: d.postclick(k.ID_QUIT)),
            ("Esc", lambda: d.key("esc"))]


class Base(k.KitTest):
    def start(self, lang="en", ini=INI, files=None, **kw):
        kit = self.kit(ini=ini, files=files or {"game.ini": GAME, "xinput_script.txt": IDLE_PADS},
                       standins={"xinput_standin.dll": "xinput1_4.dll"}, **kw)
        d = kit.start(lang=lang, env={"WINEDLLOVERRIDES": OVERRIDES})
        # The cursor off the buttons: a tooltip that came up under it would take the first Esc.
        d.hover(k.ID_TAB)
        return kit, d

    def field(self, d, cls, n=0):
        return k.idx(d.find(cls=cls)[n]["i"])

    def marked(self, d):
        return d.title().startswith("*")

    def wait_mark(self, d, want):
        # Long enough for a slow moment of a loaded machine: a mark that is
        # right returns at once.
        got = k.wait_for(lambda: self.marked(d) == want, 20)
        self.assertTrue(got, "title %r, mark wanted: %s" % (d.title(), want))

    def assert_question(self, d, lang):
        box = d.dialog(20)
        texts = {c["id"]: c["text"] for c in box["controls"]}
        self.assertEqual(texts.get(10), TEXTS[lang]["ask"], box)
        for button in (IDYES, IDNO, IDCANCEL):
            self.assertEqual(texts.get(button), TEXTS[lang][button], box)
        self.assertTrue(box["title"].startswith(TITLE[:len("Unsaved - ")]), box)
        return box


class Mark(Base):
    def test_the_mark_follows_each_kind_of_edit_and_goes_with_the_value_back(self):
        kit, d = self.start()
        self.assertTrue(d.title().startswith(TITLE), d.title())
        name, fps = self.field(d, "Edit", 0), self.field(d, "Edit", 1)
        check, combo = self.field(d, "Button", 0), self.field(d, "ComboBox")
        steps = [
            ("typed", lambda: d.settext(name, "Bea"), True),
            ("typed back", lambda: d.settext(name, "Ana"), False),
            ("checked", lambda: d.click(check), True),
            ("unchecked", lambda: d.click(check), False),
            ("picked", lambda: (d.focus(combo), d.key("down")), True),
            ("picked back", lambda: d.key("up"), False),
            # A number is compared as Save would write it.
            ("same number", lambda: d.settext(fps, "060"), False),
            ("out of range, same as the top", lambda: (d.settext(fps, "240"), d.click(k.ID_SAVE),
                                                       d.settext(fps, "999")), False),
            ("other number", lambda: d.settext(fps, "61"), True),
        ]
        for what, step, want in steps:
            with self.subTest(what):
                step()
                self.wait_mark(d, want)
        # A pad field's button taken away (Delete during its capture) is a change too.
        d.settext(fps, "240")
        self.wait_mark(d, False)
        d.tab(1)
        jump = k.ID_PADCAP_BASE + 4
        d.click(jump)
        d.wait_status("Press the gamepad button", 10)
        d.focus(jump)
        d.key("delete")
        d.wait_status("No button.", 10)
        self.wait_mark(d, True)
        # Save writes it all and the mark goes.
        d.click(k.ID_SAVE)
        self.wait_mark(d, False)
        self.assertEqual(kit.ini()["Pad"]["jump"], "0")
        self.assertEqual(kit.ini()["Game"]["fps"], "240")


class Question(Base):
    def test_each_way_of_closing_with_changes_asks_in_the_windows_language(self):
        for lang in ("en", "fr"):
            with self.subTest(lang):
                kit, d = self.start(lang)
                d.settext(self.field(d, "Edit", 0), "Bea")
                self.wait_mark(d, True)
                for what, close in ways(d):
                    with self.subTest(what):
                        d.focus(self.field(d, "Edit", 1))
                        close()
                        self.assert_question(d, lang)
                        d.dlgpress(IDCANCEL)
                        d.dlggone(10)
                        self.assertIsNone(kit.launcher.poll(), "Cancel keeps the window")
                        self.assertTrue(self.marked(d))
                        self.assertEqual(kit.read("game.ini"), GAME)
                # Esc in the question is Cancel.
                d.postclick(k.ID_QUIT)
                self.assert_question(d, lang)
                d.dlgkey("esc")
                d.dlggone(10)
                self.assertIsNone(kit.launcher.poll())
                d.postclick(k.ID_QUIT)
                self.assert_question(d, lang)
                d.dlgpress(IDNO)
                d.gone(10)
                self.assertEqual(kit.wait_exit(), 0)
                self.assertEqual(kit.read("game.ini"), GAME, "Don't save wrote nothing")
                kit.cleanup()

    def test_save_in_the_question_writes_everything_then_closes(self):
        kit, d = self.start("en")
        d.settext(self.field(d, "Edit", 0), "Bea")
        d.click(self.field(d, "Button", 0))
        d.close()
        box = self.assert_question(d, "en")
        # Save is the default button: Enter presses it.
        d.dlgkey("return")
        d.gone(10)
        self.assertEqual(kit.wait_exit(), 0)
        self.assertEqual(kit.ini()["Game"], {"name": "Bea", "full": "1", "res": "l", "fps": "60"})

    def test_a_save_that_refuses_a_field_keeps_the_window_and_says_why(self):
        kit, d = self.start("en")
        d.settext(self.field(d, "Edit", 0), "\u0141ukasz")  # a letter the code page lacks
        d.settext(self.field(d, "Edit", 1), "75")
        d.postclick(k.ID_QUIT)
        self.assert_question(d, "en")
        d.dlgpress(IDYES)
        d.dlggone(10)
        self.assertFalse(k.wait_for(lambda: kit.launcher.poll() is not None, 1.5), "the window closed")
        d.wait_status("Name was NOT saved", 10)
        self.assertTrue(self.marked(d), "the refused field is still a change")
        got = kit.ini()["Game"]
        self.assertEqual((got["name"], got["fps"]), ("Ana", "75"))

    def test_without_changes_each_way_closes_at_once(self):
        for n in range(4):
            kit, d = self.start("en")
            what, close = ways(d)[n]
            with self.subTest(what):
                if what == "Esc":
                    # A change taken back is no change.
                    d.settext(self.field(d, "Edit", 0), "Bea")
                    d.settext(self.field(d, "Edit", 0), "Ana")
                d.focus(self.field(d, "Edit", 1))
                close()
                d.gone(10)
                self.assertEqual(kit.wait_exit(), 0)
                self.assertEqual(kit.read("game.ini"), GAME)
            kit.cleanup()


class EndOfSession(Base):
    def test_a_logoff_with_changes_is_not_held_and_writes_nothing(self):
        kit, d = self.start("en")
        d.settext(self.field(d, "Edit", 0), "Bea")
        self.wait_mark(d, True)
        # No question the player may not see: the session may end at once.
        self.assertEqual(d.send(WM_QUERYENDSESSION, 0, 0), 1)
        with self.assertRaises(k.DriverError):
            d.dialog(1)
        d.send(WM_ENDSESSION, 1, 0)
        self.assertEqual(kit.read("game.ini"), GAME)


IMPORT_INI = """[launcher]
title=Unsaved
[tab.main]
disc=Game/disc|path|Game data||
name=Game/name|text|Name||Ana
[extract]
mode=extract
accept=iso
set=Game/disc
cmd=cmdrec.exe 0 --sleep=60000
"""
IMPORT_GAME = b"[Game]\r\nname=Ana\r\n"


class DuringAnImport(Base):
    def test_the_imports_question_comes_first_then_the_unsaved_one(self):
        kit = self.kit(ini=IMPORT_INI, files={"game.ini": IMPORT_GAME, "disc.iso": b""},
                       standins={"cmdrec.exe": "cmdrec.exe"})
        d = kit.start(lang="fr")
        d.settext(self.field(d, "Edit", 1), "Bea")
        d.drop([kit.win("disc.iso")])
        self.assertTrue(k.wait_for(lambda: kit.exists("cmdrec.txt"), 30), "the command never started")
        d.close()
        box = d.dialog(20)
        self.assertTrue(any(TEXTS["fr"]["import"] in c["text"] for c in box["controls"]), box)
        d.dlgpress(IDYES)
        d.dlggone(30)
        # The import is stopped; the changed name is asked about next.
        self.assert_question(d, "fr")
        d.dlgpress(IDCANCEL)
        d.dlggone(10)
        self.assertIsNone(kit.launcher.poll())
        d.wait_status("Importation annul\u00e9e", 30)
        self.assertEqual(kit.read("game.ini"), IMPORT_GAME)
        d.close()
        self.assert_question(d, "fr")
        d.dlgpress(IDNO)
        d.gone(10)
        self.assertEqual(kit.read("game.ini"), IMPORT_GAME)


if __name__ == "__main__":
    k.main()
