"""Every setting explained: a field's description (the sixth part of its
declaration, translated by <tab>.<field>.desc) shows in the tooltip of its
label and its control, after the full label when the label is cut and before
a number's range, and in the status line while the field has the focus. The
status line gets back what it said when the focus leaves the fields, and an
import's result stays until another message replaces it."""
# ctest: RESOURCE_LOCK display
import kit_e2e as k

LONG = "Distance at which far scenery is drawn at full detail"
INI = """[launcher]
title=Desc
[tab.main]
name=Game/name|text|Player name||Traveller|The name other players see.
fps=Video/fps|int|Frame rate limit|30-240|60|Frames per second | at most.
far=Video/far|text|%s||100|How far the land is drawn.
plain=Video/plain|text|Plain||x
full=Video/full|bool|Full screen||1|Fills the whole screen.
voice=Audio/voice|choice|Voices|English=en,French=fr|en|The language the characters speak.
disc=Game/disc|path|Disc image|||Where the game reads its disc.
[lang.fr]
main.name=Nom du joueur
main.name.desc=Le nom que voient les autres joueurs.
main.full.desc=Remplit tout l'\u00e9cran.
main.far.desc=Jusqu'o\u00f9 le paysage est dessin\u00e9.
[extract]
mode=use
set=Game/disc
""" % LONG

# What each field's tooltip says, by language: (label's, control's); None for no tooltip.
TIPS = {
    "en": {
        "Player name": ("The name other players see.",) * 2,
        # A "|" in a description belongs to it.
        "Frame rate limit": ("Frames per second | at most.\r\nFrom 30 to 240",) * 2,
        LONG: (LONG + "\r\nHow far the land is drawn.",) * 2,
        "Plain": (None, None),
        "Full screen": ("Fills the whole screen.",) * 2,
        "Voices": ("The language the characters speak.",) * 2,
        "Disc image": ("Where the game reads its disc.",) * 2,
    },
    "fr": {
        "Nom du joueur": ("Le nom que voient les autres joueurs.",) * 2,
        # Untranslated, the description stays as declared; the range is French.
        "Frame rate limit": ("Frames per second | at most.\r\nDe 30 \u00e0 240",) * 2,
        LONG: (LONG + "\r\nJusqu'o\u00f9 le paysage est dessin\u00e9.",) * 2,
        "Plain": (None, None),
        "Full screen": ("Remplit tout l'\u00e9cran.",) * 2,
        "Voices": ("The language the characters speak.",) * 2,
        "Disc image": ("Where the game reads its disc.",) * 2,
    },
}


def field(d, label):
    """The label control (the checkbox for a bool) and the value control of the field."""
    kids = d.children()
    at = [c for c in kids if c["text"] == label or (c["text"].endswith("\u2026") and label.startswith(
        c["text"][:-1]))][0]
    if at["cls"] == "Button":
        return at, at
    return at, kids[at["i"] + 1]


def tip(d, c):
    t = d.tooltip(k.idx(c["i"]))
    return t["text"] if t["has"] else None


class Tooltips(k.KitTest):
    def test_label_and_control_tell_the_description_in_english_and_french(self):
        for lang in ("en", "fr"):
            with self.subTest(lang=lang):
                d = self.kit(ini=INI).start(lang=lang)
                for label, (want_label, want_ctl) in TIPS[lang].items():
                    lab, ctl = field(d, label)
                    self.assertEqual((tip(d, lab), tip(d, ctl)), (want_label, want_ctl), label)
                # The mouse resting on a label brings its tooltip up.
                lab, _ = field(d, list(TIPS[lang])[0])
                d.hover(k.idx(lab["i"]))
                up = k.wait_for(lambda: (lambda t: t if t["shown"] else None)(d.tooltip(k.idx(lab["i"]))), 10)
                self.assertIsNotNone(up, "the tooltip never came up")
                self.assertEqual(up["showing"], TIPS[lang][list(TIPS[lang])[0]][0])


class StatusLine(k.KitTest):
    def focus_status(self, d, label):
        _, ctl = field(d, label)
        d.focus(k.idx(ctl["i"]))

    def test_the_focused_field_tells_its_description_and_the_line_comes_back_after(self):
        for lang, name, full in (("en", "Player name", "Fills the whole screen."),
                                 ("fr", "Nom du joueur", "Remplit tout l'\u00e9cran.")):
            with self.subTest(lang=lang):
                d = self.kit(ini=INI).start(lang=lang)
                start = d.status()
                self.assertTrue(start.startswith("Version "), start)
                self.focus_status(d, name)
                self.assertEqual(d.wait_status(TIPS[lang][name][0], 5), TIPS[lang][name][0])
                # From one description to the next, then to a field without one.
                self.focus_status(d, "Full screen")
                self.assertEqual(d.wait_status(full, 5), full)
                self.focus_status(d, "Plain")
                self.assertEqual(d.wait_status(start, 5), start)
                self.focus_status(d, "Voices")
                d.wait_status("The language the characters speak.", 5)
                # The browse button is part of its field.
                d.focus(k.ID_BROWSE_BASE + 6)
                d.wait_status("Where the game reads its disc.", 5)
                # Out of the fields (the tab control): what the line said before.
                d.focus(k.idx(0))
                self.assertEqual(d.wait_status(start, 5), start)

    def test_save_says_what_it_did_over_the_description(self):
        d = self.kit(ini=INI).start(lang="en")
        self.focus_status(d, "Player name")
        d.wait_status("The name other players see.", 5)
        d.click(k.ID_SAVE)
        self.assertEqual(d.wait_status("Settings saved.", 5), "Settings saved.")
        # Leaving the fields brings back what the line said last, the Save's message.
        d.focus(k.idx(0))
        self.focus_status(d, "Full screen")
        d.wait_status("Fills the whole screen.", 5)
        d.focus(k.idx(0))
        self.assertEqual(d.wait_status("Settings saved.", 5), "Settings saved.")

    def test_an_imports_result_is_not_covered_until_another_message_replaces_it(self):
        kit = self.kit(ini=INI, files={"disc.iso": b""})
        d = kit.start(args=[kit.win("disc.iso")], lang="en")
        result = d.wait_status("Image saved")
        self.focus_status(d, "Player name")
        d.cmd("sleep 300")
        self.assertEqual(d.status(), result, "the description does not cover the import's result")
        self.focus_status(d, "Full screen")
        d.cmd("sleep 300")
        self.assertEqual(d.status(), result)
        d.click(k.ID_SAVE)
        d.wait_status("Settings saved.", 5)
        self.focus_status(d, "Player name")
        d.wait_status("The name other players see.", 5)


# A pad field with a description, the XInput stand-in with idle pads, and an
# import that waits: what the player must read first is not covered.
PAD_INI = """[launcher]
title=First
[tab.main]
jump=Pad/jump|pad|Jump||1|The button that jumps.
name=Game/name|text|Player name||Traveller|The name other players see.
[pad]
map=A:1:0x1000,B:2:0x2000
[extract]
mode=extract
accept=iso
set=Game/disc
cmd=cmdrec.exe 0 --sleep=60000
"""
OVERRIDES = "mscoree,mshtml=;xinput1_4,xinput1_3,xinput9_1_0=n,b"
PROMPT = "Press the gamepad button. Esc: cancel, Del: no button."
JUMP = k.ID_PADCAP_BASE


class FirstThingsFirst(k.KitTest):
    def start(self, args=()):
        kit = self.kit(ini=PAD_INI, files={"disc.iso": b"", "xinput_script.txt": "0 0 0 0 0 0 0 0 0\n"},
                       standins={"xinput_standin.dll": "xinput1_4.dll", "cmdrec.exe": "cmdrec.exe"})
        args = [kit.win(a) for a in args]
        return kit, kit.start(args=args, lang="en", env={"WINEDLLOVERRIDES": OVERRIDES})

    def test_a_capture_keeps_its_prompt_over_the_description_of_its_field(self):
        _, d = self.start()
        # A click that also gives the button the focus: the prompt stays.
        d.click(JUMP)
        self.assertEqual(d.wait_status(PROMPT, 5), PROMPT)
        d.cmd("sleep 300")
        self.assertEqual(d.status(), PROMPT)
        # Nor does another field's description cover it while the capture waits.
        d.focus(k.idx(field(d, "Player name")[1]["i"]))
        d.cmd("sleep 300")
        self.assertEqual(d.status(), PROMPT)
        d.key("esc")
        self.assertEqual(d.wait_status("Input cancelled.", 5), "Input cancelled.")
        # Once it has ended, the fields tell their descriptions again.
        d.focus(JUMP)
        d.wait_status("The button that jumps.", 5)

    def test_a_running_import_keeps_its_step_and_then_its_end(self):
        _, d = self.start(args=["disc.iso"])
        step = d.wait_status("Extracting ", 30)
        d.focus(k.idx(field(d, "Player name")[1]["i"]))
        d.cmd("sleep 300")
        self.assertEqual(d.status(), step)
        d.postclick(104)  # Cancel, in Play's place
        done = d.wait_status("Import cancelled.", 30)
        d.focus(JUMP)
        d.cmd("sleep 300")
        self.assertEqual(d.status(), done, "the import's end is not covered either")


if __name__ == "__main__":
    k.main()
