"""How the capture finds XInput under the real loader: the three names in
order, the first that loads being the one used, and a missing XInput reported
at every click and looked for again each time."""
import kit_e2e as k

# Native only: a name without a file beside the launcher fails to load.
OVERRIDES = "mscoree,mshtml=;xinput1_4,xinput1_3,xinput9_1_0=n"

INI = """[launcher]
title=Capture XInput
[tab.pads]
jump=Pad/jump|pad|Jump||0
fire=Pad/fire|pad|Fire||0
[pad]
map=A:7:0x1000,B:8:0x2000
"""
GAME_INI = "[Pad]\r\njump=7\r\nfire=8\r\n"
# Script time 0 is the DLL's loading, at the first click: idle, then B held.
PRESS_B = "0 1 0 0 0 0 0 0 0\n1000 1 0x2000 0 0 0 0 0 0\n"
JUMP, FIRE = k.ID_PADCAP_BASE, k.ID_PADCAP_BASE + 1
MISSING = "XInput not found: gamepad input unavailable."
PROMPT = "Press the gamepad button. Esc: cancel, Del: no button."
# The prompt, the caption during a capture, the status after B was taken.
TEXTS = {
    "en": (PROMPT, "Press a button...", "Jump: B"),
    "fr": ("Appuyez sur le bouton de la manette. Échap : annuler, Suppr : aucun bouton.",
           "Appuyez sur un bouton...", "Jump : B"),
}


def xinput_modules(d):
    return sorted(m.split("\\")[-1].lower() for m in d.modules() if "xinput" in m.lower())


class Loading(k.KitTest):
    def start(self, dlls, lang="en"):
        kit = self.kit(ini=INI, files={"game.ini": GAME_INI, "xinput_script.txt": PRESS_B})
        for name, built in dlls.items():
            kit.add_standin(built, name)
        return kit, kit.start(lang=lang, env={"WINEDLLOVERRIDES": OVERRIDES})

    # (the DLLs beside the launcher, the one in use afterwards or None, language)
    CASES = [
        ({"xinput1_3.dll": "xinput_standin.dll", "xinput9_1_0.dll": "xinput_standin_noget.dll"},
         "xinput1_3.dll", "en"),
        ({"xinput9_1_0.dll": "xinput_standin.dll"}, "xinput9_1_0.dll", "fr"),
        # The first that loads is used even without XInputGetState.
        ({"xinput1_4.dll": "xinput_standin_noget.dll", "xinput1_3.dll": "xinput_standin.dll"}, None, "en"),
    ]

    def test_the_first_library_that_loads_is_used(self):
        for dlls, used, lang in self.CASES:
            with self.subTest(dlls=dlls):
                kit, d = self.start(dlls, lang)
                d.click(JUMP)
                if used:
                    prompt, press, jump = TEXTS[lang]
                    self.assertEqual(d.status(), prompt)
                    self.assertEqual(d.text(JUMP), press)
                    self.assertEqual(d.wait_status(jump, 10), jump)
                    self.assertEqual(d.text(JUMP), "B  (8)")
                    self.assertEqual(xinput_modules(d), [used])
                else:
                    self.assertEqual(d.status(), MISSING)
                    self.assertEqual(d.text(JUMP), "A  (7)")
                    self.assertEqual(xinput_modules(d), ["xinput1_4.dll"])

    def test_missing_xinput_is_reported_at_every_click_and_looked_for_again(self):
        kit, d = self.start({})
        status = k.idx(d.status_index())
        for ctl in (JUMP, FIRE, JUMP):
            with self.subTest(ctl=ctl):
                d.settext(status, "-")
                d.click(ctl)
                self.assertEqual(d.status(), MISSING)
                self.assertEqual([d.text(c) for c in (JUMP, FIRE)], ["A  (7)", "B  (8)"])
        self.assertEqual(xinput_modules(d), [])
        d.click(k.ID_SAVE)
        self.assertEqual(kit.ini()["Pad"], {"jump": "7", "fire": "8"})

        # Installed while the launcher runs: the next click finds it.
        kit.add_standin("xinput_standin.dll", "xinput1_4.dll")
        d.click(FIRE)
        self.assertEqual(d.status(), PROMPT)
        self.assertEqual(d.text(FIRE), "Press a button...")
        self.assertEqual(d.wait_status("Fire: ", 10), "Fire: B")
        self.assertEqual(xinput_modules(d), ["xinput1_4.dll"])


if __name__ == "__main__":
    k.main()
