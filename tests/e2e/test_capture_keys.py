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
PROMPT = "Press the gamepad button. Esc: cancel, Del: no button."
MISSING_FR = "XInput introuvable : saisie à la manette impossible."


def settled(d, ctl, text, timeout=10):
    """Waits until the control reads text (keys are handled after SendInput
    returns); returns what it reads in the end."""
    got = k.wait_for(lambda: d.text(ctl) == text, timeout)
    return text if got else d.text(ctl)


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
        (JUMP, "edit", "delete", "No button.", "(none)"),
    ]

    def test_keys_end_a_capture_and_never_reach_the_focused_control(self):
        kit, d, edit = self.start(OVERRIDES)
        status_line = k.idx(d.status_index())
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
                self.assertEqual(settled(d, status_line, status), status)
                self.assertEqual(d.text(ctl), caption)
                self.assertEqual(d.text(edit), "C:\\games")
                focused = d.focused()
                if focus == "edit":
                    self.assertEqual(focused["cls"], "Edit")
                else:
                    self.assertEqual(focused["id"], ctl)

        # Any other key goes on to the control, and the capture goes on.
        d.click(FIRE)
        d.focus(edit)
        d.key(0x41)
        self.assertEqual(settled(d, edit, "C:\\gamesa"), "C:\\gamesa")
        self.assertEqual(d.text(FIRE), PRESS)
        d.key("esc")
        self.assertEqual(settled(d, status_line, "Input cancelled."), "Input cancelled.")
        self.assertEqual(d.text(FIRE), "(none)")

        # Once the capture has ended the same keys are the controls' again.
        d.key("back", "back", HOME, "delete")
        self.assertEqual(settled(d, edit, ":\\game"), ":\\game")
        # Esc is the window's again: Quit, which asks about the changed folder.
        d.key("esc")
        d.dialog()
        d.dlgpress(k.IDCANCEL)
        d.dlggone()
        d.focus(DASH)
        # Space clicks the focused button: once its capture shows, the keys
        # before it have been handled too.
        # (Esc is left out: without a capture it is Quit, asked about above.)
        d.key("delete", "back", "space")
        self.assertEqual(settled(d, status_line, PROMPT), PROMPT)
        d.key("esc")
        self.assertEqual(settled(d, DASH, "X  (9)"), "X  (9)")
        self.assertEqual([d.text(c) for c in (JUMP, FIRE)], ["(none)"] * 2)

        d.click(k.ID_SAVE)
        self.assertEqual(kit.ini()["Pad"], {"jump": "0", "fire": "0", "dash": "9"})
        self.assertEqual(kit.ini()["Paths"], {"data": ":\\game"})

    def test_without_xinput_the_keys_change_nothing(self):
        kit, d, edit = self.start(NO_XINPUT, lang="fr")
        status_line = k.idx(d.status_index())
        d.click(JUMP)
        self.assertEqual(d.status(), MISSING_FR)
        self.assertEqual(d.text(JUMP), "A  (7)")
        d.settext(status_line, "-")
        d.focus(JUMP)
        d.key("delete", "back", "space")
        self.assertEqual(settled(d, status_line, MISSING_FR), MISSING_FR)
        self.assertEqual(d.text(JUMP), "A  (7)")
        d.focus(edit)
        d.key("delete")
        self.assertEqual(settled(d, edit, ":\\games"), ":\\games")
        self.assertEqual(d.status(), MISSING_FR)
        d.click(k.ID_SAVE)
        self.assertEqual(kit.ini()["Pad"], {"jump": "7", "fire": "8", "dash": "9"})


if __name__ == "__main__":
    k.main()
