"""The window as a screen reader reads it: each field's control through its
accessible object (oleacc's AccessibleObjectFromWindow, across processes, as a
screen reader asks), the tab control's tabs as its named children, and the
name changes a screen reader hooks (EVENT_OBJECT_NAMECHANGE, out of context)
when the status line or a pad button changes. English and French kits."""
import kit_e2e as k

OVERRIDES = "mscoree,mshtml=;xinput1_4,xinput1_3,xinput9_1_0=n,b"
FULL_EN = "Full screen: the game takes the whole of the monitor it starts on, at the resolution below"
FULL_FR = "Plein \u00e9cran : le jeu occupe tout le moniteur sur lequel il d\u00e9marre, \u00e0 la R\u00c9SOLUTION CHOISIE"
INI = """[launcher]
title=Access
[tab.video]
full=Video/fullscreen|bool|%s||1
res=Video/resolution|choice|Resolution|1280 x 720=1280x720,1920 x 1080=1920x1080|1920x1080
fps=Video/fps|int|Frame rate limit|30-240|60
[tab.game]
name=Game/name|text|Player name||Traveller
saves=Game/saves|path|Save folder||saves
jump=Pad/jump|pad|Jump||1
[pad]
map=A:1:0x1000,B:2:0x2000
[lang.en]
video=Video
game=Game
[lang.fr]
video=Vid\u00e9o
game=Jeu
video.full=%s
video.res=R\u00e9solution
video.fps=Limite d'images par seconde
game.name=Nom du joueur
game.saves=Dossier des sauvegardes
game.jump=Saut
""" % (FULL_EN, FULL_FR)

# The controls in creation order: the tab control, then each field's label
# (none for a check box), its control, a number's arrows and a path's browse button.
TABS, FULL, RES, FPS, NAME, SAVES, BROWSE, JUMP = 0, 1, 3, 5, 8, 10, 11, 13
CLASSES = {TABS: "SysTabControl32", FULL: "Button", RES: "ComboBox", FPS: "Edit", NAME: "Edit", SAVES: "Edit",
           BROWSE: "Button", JUMP: "Button"}
NAMES = {
    "en": {FULL: FULL_EN, RES: "Resolution", FPS: "Frame rate limit", NAME: "Player name", SAVES: "Save folder",
           BROWSE: "Browse for Save folder", JUMP: "Jump: A"},
    "fr": {FULL: FULL_FR, RES: "R\u00e9solution", FPS: "Limite d'images par seconde", NAME: "Nom du joueur",
           SAVES: "Dossier des sauvegardes", BROWSE: "Parcourir : Dossier des sauvegardes", JUMP: "Saut : A"},
}
TAB_NAMES = {"en": ["Video", "Game"], "fr": ["Vid\u00e9o", "Jeu"]}
ROLE_SYSTEM_PAGETAB = 37
STATE_SYSTEM_SELECTED = 0x2
OBJID_CLIENT = -4
EVENT_OBJECT_NAMECHANGE = 0x800C
# From the moment the DLL was loaded (at the first click): idle pads, then X
# held, which the table lacks, then B.
PAD_SCRIPT = "0 0 0x0000 0 0 0 0 0 0\n1000 0 0x4000 0 0 0 0 0 0\n3000 0 0x2000 0 0 0 0 0 0\n"


class FieldNames(k.KitTest):
    def start(self, lang, **kw):
        d = self.kit(ini=INI, files={"game.ini": "[Video]\r\nfullscreen=1\r\n"}, **kw).start(lang=lang)
        kids = d.children()
        self.assertEqual({i: kids[i]["cls"] for i in CLASSES}, CLASSES)
        return d, kids

    def test_every_field_kind_is_named_by_its_label(self):
        for lang in ("en", "fr"):
            with self.subTest(lang=lang):
                d, kids = self.start(lang)
                got = {i: d.accname(k.idx(i))["name"] for i in NAMES[lang]}
                self.assertEqual(got, NAMES[lang])
                # The window cuts the check box's text; its name stays whole.
                self.assertTrue(kids[FULL]["text"].endswith("\u2026"), kids[FULL]["text"])
                # A drop-down's name is its label, not the entry it shows.
                self.assertEqual(kids[RES]["text"], "1920 x 1080")
                # The pad button shows the code too; its name says the button only.
                self.assertEqual(kids[JUMP]["text"], "A  (1)")

    def test_tabs_are_named_children_of_the_tab_control(self):
        for lang in ("en", "fr"):
            with self.subTest(lang=lang):
                d, _ = self.start(lang)
                tabs = d.acchildren(k.ID_TAB)
                self.assertEqual(tabs["count"], 2)
                kids = tabs["children"]
                self.assertEqual([c["name"] for c in kids], TAB_NAMES[lang])
                self.assertEqual([(c["child"], c["role"]) for c in kids], [(1, ROLE_SYSTEM_PAGETAB),
                                                                           (2, ROLE_SYSTEM_PAGETAB)])
                self.assertEqual([c["state"] & STATE_SYSTEM_SELECTED for c in kids], [STATE_SYSTEM_SELECTED, 0])
                self.assertEqual(d.accname(k.ID_TAB, 2)["name"], TAB_NAMES[lang][1])
                # The tab's default action switches to it as a click does.
                d.accdo(k.ID_TAB, 2)
                self.assertEqual(d.children()[JUMP]["vis"], 1)
                self.assertEqual(d.children()[FULL]["vis"], 0)
                kids = d.acchildren(k.ID_TAB)["children"]
                self.assertEqual([c["state"] & STATE_SYSTEM_SELECTED for c in kids], [0, STATE_SYSTEM_SELECTED])

    def test_a_pad_buttons_name_follows_capture(self):
        for lang, press, taken in (("en", "Jump: Press a button...", "Jump: B"),
                                   ("fr", "Saut : Appuyez sur un bouton...", "Saut : B")):
            with self.subTest(lang=lang):
                kit = self.kit(ini=INI, files={"xinput_script.txt": PAD_SCRIPT},
                               standins={"xinput_standin.dll": "xinput1_4.dll"})
                d = kit.start(lang=lang, env={"WINEDLLOVERRIDES": OVERRIDES})
                pad = k.ID_PADCAP_BASE + 5
                self.assertEqual(d.accname(pad)["name"], NAMES[lang][JUMP])
                d.tab(1)
                d.winevents_on()
                d.click(pad)
                self.assertEqual(d.accname(pad)["name"], press)
                d.wait_status(taken, 20)
                self.assertEqual(d.accname(pad)["name"], taken)
                self.assertEqual(d.text(pad), "B  (2)")
                # Each change of its name was told: when the capture began and when it took B.
                names = [e for e in d.winevents(100) if e["event"] == EVENT_OBJECT_NAMECHANGE]
                told = [e for e in names if e["i"] == JUMP]
                self.assertEqual(told, [{"event": EVENT_OBJECT_NAMECHANGE, "i": JUMP, "object": OBJID_CLIENT,
                                         "child": 0}] * 2)
                # The status line changed three times (the prompt, the unknown
                # button, the button taken) although the capture repeats the
                # unknown button's text on every poll while it is held.
                status = d.status_index()
                self.assertEqual(len([e for e in names if e["i"] == status]), 3, names)


class StatusLine(k.KitTest):
    def test_a_new_status_text_raises_a_name_change(self):
        for lang, saved in (("en", "Settings saved."), ("fr", "R\u00e9glages enregistr\u00e9s.")):
            with self.subTest(lang=lang):
                kit = self.kit(ini=INI)
                d = kit.start(lang=lang)
                status = d.status_index()
                d.winevents_on()
                self.assertEqual(d.winevents(100), [])
                d.click(k.ID_SAVE)
                self.assertEqual(d.status(), saved)
                events = [e for e in d.winevents(100) if e["event"] == EVENT_OBJECT_NAMECHANGE]
                self.assertEqual(events, [{"event": EVENT_OBJECT_NAMECHANGE, "i": status, "object": OBJID_CLIENT,
                                           "child": 0}])
                # What a screen reader then reads is the new text.
                self.assertEqual(d.accname(k.idx(status))["name"], saved)

                d.winevents_off()

    def test_a_refused_drop_is_told_as_the_status_line_shows_it(self):
        # The import's intake refuses before any job: a player who cannot see
        # the line hears why the file was not taken.
        kit = self.kit(ini=INI + "[extract]\nmode=extract\naccept=iso\nset=Game/saves\n", files={"notes.txt": b"x"})
        d = kit.start(lang="en")
        status = d.status_index()
        d.winevents_on()
        d.drop([kit.win("notes.txt")])
        refused = d.wait_status("Unsupported format (expected: iso).", 20)
        events = k.wait_for(lambda: [e for e in d.winevents(100)
                                     if e["event"] == EVENT_OBJECT_NAMECHANGE and e["i"] == status], 10)
        self.assertTrue(events, "no name change of the status line")
        self.assertEqual(d.accname(k.idx(status))["name"], refused)
        d.winevents_off()


if __name__ == "__main__":
    k.main()
