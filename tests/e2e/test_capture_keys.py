"""The keyboard side of gamepad capture through the real window: Esc, Delete
and Backspace end a capture before any control sees them, also when a path
field's edit box has the focus; without a capture they reach the controls as
usual; without XInput they change nothing."""
import kit_e2e as k

# ctest: RESOURCE_LOCK display

OVERRIDES = "mscoree,mshtml=;xinput1_4,xinput1_3,xinput9_1_0=n,b"
NO_XINPUT = "mscoree,mshtml=;xinput1_4,xinput1_3,xinput9_1_0=d"

INI = """[launcher]
title=Capture keys
[tab.pads]
jump=Pad/jump|pad|Jump||0
fire=Pad/fire|pad|Fire||0
dash=Pad/dash|pad|Dash||0
data=Paths/data|path|Data folder||C:\\games
[pad]
map=A:7:0x1000,B:8:0x2000,X:9:0x4000
"""
GAME_INI = "[Pad]\r\njump=7\r\nfire=8\r\ndash=9\r\n"
IDLE_PADS = "0 0 0 0 0 0 0 0 0\n0 2 0 0 0 0 0 0 0\n"
JUMP, FIRE, DASH = (k.ID_PADCAP_BASE + i for i in range(3))
END, HOME = 0x23, 0x24
PRESS = "Press a button..."


class Keys(k.KitTest):
    def start(self, overrides, lang="en"):
        kit = self.kit(ini=INI, files={"game.ini": GAME_INI, "xinput_script.txt": IDLE_PADS},
                       standins={"xinput_standin.dll": "xinput1_4.dll"})
        d = kit.start(lang=lang, env={"WINEDLLOVERRIDES": overrides})
        edit = k.idx(d.find(cls="Edit")[0]["i"])
        return kit, d, edit

    # (pad button, control with the focus, key, status, caption afterwards)
    CASES = [
        (JUMP, "button", "esc", "Input cancelled.", "A  (7)"),
        (FIRE, "edit", "esc", "Input cancelled.", "B  (8)"),
        (JUMP, "button", "delete", "No button.", "(none)"),
        (FIRE, "edit", "back", "No button.", "(none)"),
        (DASH, "edit", "delete", "No button.", "(none)"),
    ]

    def test_keys_end_a_capture_and_never_reach_the_focused_control(self):
        kit, d, edit = self.start(OVERRIDES)
        # The caret at the end of the text, so that a Backspace that got
        # through would show.
        d.focus(edit)
        d.key(END)
        for ctl, focus, key, status, caption in self.CASES:
            with self.subTest(ctl=ctl, focus=focus, key=key):
                d.click(ctl)
                self.assertEqual(d.text(ctl), PRESS)
                if focus == "edit":
                    d.focus(edit)
                d.key(key)
                self.assertEqual(d.status(), status)
                self.assertEqual(d.text(ctl), caption)
                self.assertEqual(d.text(edit), "C:\\games")
                focused = d.focused()
                if focus == "edit":
                    self.assertEqual(focused["cls"], "Edit")
                else:
                    self.assertEqual(focused["id"], ctl)

        # Any other key goes on to the control, and the capture goes on.
        d.click(JUMP)
        d.focus(edit)
        d.key(0x41)
        self.assertEqual(d.text(edit), "C:\\gamesa")
        self.assertEqual(d.text(JUMP), PRESS)
        d.key("esc")
        self.assertEqual(d.text(JUMP), "(none)")

        # Once the capture has ended the same keys are the controls' again.
        d.focus(edit)
        d.key("back", "back", HOME, "delete")
        self.assertEqual(d.text(edit), ":\\game")
        d.key("esc")
        d.focus(FIRE)
        d.key("delete", "back", "esc")
        self.assertEqual(d.status(), "Input cancelled.")
        self.assertEqual([d.text(c) for c in (JUMP, FIRE, DASH)], ["(none)"] * 3)

        d.click(k.ID_SAVE)
        self.assertEqual(kit.ini()["Pad"], {"jump": "0", "fire": "0", "dash": "0"})
        self.assertEqual(kit.ini()["Paths"], {"data": ":\\game"})

    def test_without_xinput_the_keys_change_nothing(self):
        kit, d, edit = self.start(NO_XINPUT, lang="fr")
        d.click(JUMP)
        self.assertEqual(d.status(), "XInput introuvable : saisie à la manette impossible.")
        self.assertEqual(d.text(JUMP), "A  (7)")
        d.focus(JUMP)
        d.key("delete", "back")
        self.assertEqual(d.text(JUMP), "A  (7)")
        d.focus(edit)
        d.key("delete")
        self.assertEqual(d.text(edit), ":\\games")
        self.assertEqual(d.status(), "XInput introuvable : saisie à la manette impossible.")
        d.click(k.ID_SAVE)
        self.assertEqual(kit.ini()["Pad"], {"jump": "7", "fire": "8", "dash": "9"})


if __name__ == "__main__":
    k.main()
