"""Save through the real window: what the controls show at start (game's
settings file, seed file, default), what Save writes, and a Save that fails."""
import kit_e2e as k

INI = """[launcher]
title=Save test
seed=Video/seed.ini
[tab.main]
full=Video/fullscreen|bool|Full screen||0
res=Video/res|choice|Resolution|Low=640x480,Mid=1280x720,High=1920x1080|640x480
fps=Video/fps|int|FPS limit|30-240|60
name=Video/name|text|Player||nobody
vsync=Video/vsync|bool|Vertical sync||1
[tab.more]
data=Paths/data|path|Data folder||C:\\games\\data
jump=Pad/jump|pad|Jump||0
[pad]
map=A:7:0x1000,B:8:0x2000
"""
GAME_INI = "[Video]\r\nfullscreen=1\r\nres=1280x720\r\n[Pad]\r\njump=8\r\n"
# fps comes from the seed file; name from the seed too, empty; the rest are defaults.
SEED = "; the game's own defaults\nfps=144 ; the fastest\nname=\nvsync =0\n"


class Values(k.KitTest):
    def start(self, **kw):
        kit = self.kit(ini=INI, files={"game.ini": GAME_INI, "seed.ini": SEED})
        d = kit.start(lang="en", **kw)
        return kit, d

    def controls(self, d):
        """The value controls of the fields in order: each field's first child
        that is not a label."""
        kids = d.children()
        return {c["text"]: kids[c["i"] + 1] for c in kids if c["cls"] == "Static" and c["id"] == 0
                and c["i"] + 1 < len(kids) and kids[c["i"] + 1]["cls"] != "Static"}

    def test_values_come_from_the_game_file_then_the_seed_then_the_default(self):
        kit, d = self.start()
        ctl = self.controls(d)
        checks = {c["text"]: c for c in d.find(cls="Button") if c["text"] in ("Full screen", "Vertical sync")}
        self.assertEqual(d.check(k.idx(checks["Full screen"]["i"])), 1)      # game.ini
        self.assertEqual(d.check(k.idx(checks["Vertical sync"]["i"])), 1)    # default: seed line has a blank
        combo = d.combo(k.idx(ctl["Resolution"]["i"]))
        self.assertEqual((combo["sel"], combo["items"]), (1, ["Low", "Mid", "High"]))
        self.assertEqual(ctl["FPS limit"]["text"], "144")                   # seed, cut before ";"
        self.assertEqual(ctl["Player"]["text"], "")                         # seed, empty value
        self.assertEqual(ctl["Data folder"]["text"], "C:\\games\\data")     # default
        self.assertEqual(ctl["Jump"]["text"], "B  (8)")                      # game.ini, pad caption

    def test_save_writes_every_field_of_every_tab(self):
        kit, d = self.start()
        ctl = self.controls(d)
        d.settext(k.idx(ctl["FPS limit"]["i"]), "999")
        d.settext(k.idx(ctl["Player"]["i"]), "Zoé")
        d.setcombo(k.idx(ctl["Resolution"]["i"]), 2)
        full = d.find(text="Full screen")[0]
        d.setcheck(k.idx(full["i"]), 0)
        d.click(k.ID_SAVE)
        self.assertEqual(d.status(), "Settings saved. FPS limit was set to 240 (from 30 to 240).")
        got = kit.ini("game.ini")
        self.assertEqual(got["Video"], {"fullscreen": "0", "res": "1920x1080", "fps": "240", "name": "Zoé",
                                        "vsync": "1"})
        self.assertEqual(got["Paths"], {"data": "C:\\games\\data"})
        self.assertEqual(got["Pad"], {"jump": "8"})
        # The number is clamped into its range in the edit box as well.
        self.assertEqual(d.text(k.idx(ctl["FPS limit"]["i"])), "240")


class SaveFailure(k.KitTest):
    MISSING_FOLDER = {
        "en": "Settings NOT saved: cannot write missing\\game.ini.",
        "fr": "Réglages NON enregistrés : impossible d'écrire missing\\game.ini.",
    }
    READ_ONLY = {
        "en": "Settings NOT saved: cannot write game.ini." + k.ACCESS_DENIED["en"],
        "fr": "Réglages NON enregistrés : impossible d'écrire game.ini." + k.ACCESS_DENIED["fr"],
    }

    def test_a_settings_file_in_a_missing_folder_is_reported(self):
        ini = INI.replace("[launcher]\n", "[launcher]\ngame_ini=missing\\game.ini\n")
        for lang, text in self.MISSING_FOLDER.items():
            with self.subTest(lang=lang):
                kit = self.kit(ini=ini)
                d = kit.start(lang=lang)
                d.click(k.ID_SAVE)
                self.assertEqual(d.status(), text)
                self.assertFalse(kit.exists("missing"))
                # The window stays usable: a second try says the same.
                d.click(k.ID_SAVE)
                self.assertEqual(d.status(), text)

    def test_a_read_only_settings_file_is_reported_and_kept(self):
        for lang, text in self.READ_ONLY.items():
            with self.subTest(lang=lang):
                kit = self.kit(ini=INI, files={"game.ini": GAME_INI})
                k.make_read_only(self, kit.path("game.ini"))
                d = kit.start(lang=lang)
                d.click(k.ID_SAVE)
                self.assertEqual(d.status(), text)
                self.assertEqual(kit.read("game.ini"), GAME_INI.encode())
                # Once the file can be written again, Save succeeds.
                k.make_writable(kit.path("game.ini"))
                d.click(k.ID_SAVE)
                self.assertEqual(d.status(), "Settings saved." if lang == "en" else "Réglages enregistrés.")
                self.assertEqual(kit.ini("game.ini")["Video"]["fps"], "60")


if __name__ == "__main__":
    k.main()
