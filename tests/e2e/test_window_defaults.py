"""Back to defaults through the real window: the Defaults button puts the
shown tab's fields back to what a start would show if the game's settings
file had no value for them (the seed file, then the declared default),
Shift+click does it on every tab; nothing is written until Save; the title's
mark shows; the button and its tooltip in English and French."""
# ctest: RESOURCE_LOCK display
import kit_e2e as k

ID_DEFAULTS = 105
INI = """[launcher]
title=Defaults
seed=Video/seed.ini
[tab.video]
fps=Video/fps|int|FPS|30-240|60
mode=Video/mode|choice|Mode|Window=w,Full=f|w
vsync=Video/vsync|bool|V-sync||1
[tab.player]
name=Player/name|text|Name||Ana
"""
SEED = "fps=120\nmode=f\n"
GAME = b"[Video]\r\nfps=30\r\nmode=w\r\nvsync=0\r\n[Player]\r\nname=Bea\r\n"
TEXTS = {
    "en": {"button": "Defaults", "tab": "This tab's settings are back to their defaults; Save writes them.",
           "all": "Every tab's settings are back to their defaults; Save writes them.", "tip": "Shift+click"},
    "fr": {"button": "Par d\u00e9faut",
           "tab": "Les r\u00e9glages de cet onglet sont revenus \u00e0 leur valeur par d\u00e9faut ; "
                  "Enregistrer les \u00e9crit.",
           "all": "Les r\u00e9glages de tous les onglets sont revenus \u00e0 leur valeur par d\u00e9faut ; "
                  "Enregistrer les \u00e9crit.", "tip": "Maj+clic"},
}


class Defaults(k.KitTest):
    def start(self, lang, dpi=None):
        kit = self.kit(ini=INI, files={"game.ini": GAME, "seed.ini": SEED})
        return kit, kit.start(lang=lang, dpi=dpi)

    def try_focus(self, d, ctl):
        try:
            d.focus(ctl)
            return True
        except k.DriverError:
            return False

    def shown(self, d):
        edits = d.find(cls="Edit")
        return {"fps": edits[0]["text"], "name": edits[1]["text"],
                "mode": d.combo(k.idx(d.find(cls="ComboBox")[0]["i"]))["sel"],
                "vsync": d.check(k.idx([c for c in d.find(cls="Button") if c["id"] == 0][0]["i"]))}

    def test_this_tab_then_every_tab_and_nothing_written_until_save(self):
        for lang in ("en", "fr"):
            with self.subTest(lang):
                kit, d = self.start(lang)
                self.assertEqual(d.text(ID_DEFAULTS), TEXTS[lang]["button"])
                self.assertIn(TEXTS[lang]["tip"], d.tooltip(ID_DEFAULTS)["text"])
                self.assertEqual(self.shown(d), {"fps": "30", "mode": 0, "vsync": 0, "name": "Bea"})
                d.click(ID_DEFAULTS)
                self.assertEqual(d.status(), TEXTS[lang]["tab"])
                # The seed's values, then the declared one; the other tab keeps its own.
                self.assertEqual(self.shown(d), {"fps": "120", "mode": 1, "vsync": 1, "name": "Bea"})
                self.assertTrue(d.title().startswith("*"), d.title())
                self.assertEqual(kit.read("game.ini"), GAME)
                d.shiftclick(ID_DEFAULTS)
                self.assertTrue(k.wait_for(lambda: d.status() == TEXTS[lang]["all"], 5), d.status())
                self.assertEqual(self.shown(d)["name"], "Ana")
                self.assertEqual(kit.read("game.ini"), GAME)
                d.click(k.ID_SAVE)
                self.assertFalse(d.title().startswith("*"), d.title())
                self.assertEqual(kit.ini(), {"Video": {"fps": "120", "mode": "f", "vsync": "1"},
                                             "Player": {"name": "Ana"}})
                kit.cleanup()

    def test_shift_with_the_keyboard_is_every_tab_too(self):
        kit, d = self.start("en")
        # The window's first activation may still be under way and take the
        # focus back: the focus is given again until it holds.
        self.assertTrue(k.wait_for(lambda: self.try_focus(d, ID_DEFAULTS), 10), "Defaults never took the focus")
        d.keychord("shift", "space")
        self.assertTrue(k.wait_for(lambda: d.status() == TEXTS["en"]["all"], 5), d.status())
        self.assertEqual(self.shown(d), {"fps": "120", "mode": 1, "vsync": 1, "name": "Ana"})
        self.assertEqual(kit.read("game.ini"), GAME)

    def test_the_button_row_fits_at_144_dpi(self):
        kit, d = self.start("fr", dpi=144)
        row = sorted((c for c in d.children() if c["vis"] and c["id"] in (k.ID_SAVE, ID_DEFAULTS, k.ID_PLAY,
                                                                           k.ID_QUIT)), key=lambda c: c["x"])
        self.assertEqual([c["id"] for c in row], [k.ID_SAVE, ID_DEFAULTS, k.ID_PLAY, k.ID_QUIT])
        self.assertEqual((row[1]["x"], row[1]["w"]), (198, 165))
        for left, right in zip(row, row[1:]):
            self.assertLess(left["x"] + left["w"], right["x"])
        self.assertLessEqual(row[-1]["x"] + row[-1]["w"], d.client()["w"])


if __name__ == "__main__":
    k.main()
