"""A gamepad capture with no pad connected says so on the status line while
it waits, in English and French; a pad plugged in meanwhile brings the prompt
back and gives the button, one pulled out brings the reason back, and Esc
still cancels. The test XInput DLL's plugged file says which slots have a pad."""
import kit_e2e as k

OVERRIDES = "mscoree,mshtml=;xinput1_4,xinput1_3,xinput9_1_0=n,b"

INI = """[launcher]
title=Capture without pads
[tab.pads]
jump=Pad/jump|pad|Jump||7
[pad]
map=A:7:0x1000,B:8:0x2000
"""
GAME_INI = "[Pad]\r\njump=7\r\n"
JUMP = k.ID_PADCAP_BASE
WM_KEYDOWN, VK_ESCAPE = 0x0100, 0x1B
# Slot 2 holds B from script time 3 s on: long after the pad is seen idle.
SCRIPT = "0 2 0 0 0 0 0 0 0\n3000 2 0x2000 0 0 0 0 0 0\n"
TEXTS = {
    "en": ("No gamepad is connected: plug one in, or press Esc to cancel.",
           "Press the gamepad button. Esc: cancel, Del: no button.", "Jump: B", "Input cancelled."),
    "fr": ("Aucune manette n'est branchée : branchez-en une, ou appuyez sur Échap pour annuler.",
           "Appuyez sur le bouton de la manette. Échap : annuler, Suppr : aucun bouton.", "Jump : B",
           None),
}


class NoPad(k.KitTest):
    def start(self, lang):
        kit = self.kit(ini=INI, files={"game.ini": GAME_INI, "xinput_script.txt": SCRIPT},
                       standins={"xinput_standin.dll": "xinput1_4.dll"})
        env = {"WINEDLLOVERRIDES": OVERRIDES, "KIT_XINPUT_PLUGGED": kit.path("plugged.txt")}
        return kit, kit.start(lang=lang, env=env)

    def test_the_wait_says_no_pad_and_a_pad_plugged_in_is_taken(self):
        for lang in ("en", "fr"):
            with self.subTest(lang=lang):
                no_pad, prompt, taken, _ = TEXTS[lang]
                kit, d = self.start(lang)
                d.click(JUMP)
                self.assertEqual(d.wait_status(no_pad, 10), no_pad)
                # Plugged into slot 2, idle until the script presses B.
                kit.write("plugged.txt", "2")
                got = k.wait_for(lambda: (lambda t: t if t != no_pad else None)(d.status()), 10)
                self.assertIn(got, (prompt, taken))
                self.assertEqual(d.wait_status(taken, 15), taken)
                self.assertEqual(d.text(JUMP), "B  (8)")
                d.click(k.ID_SAVE)
                self.assertEqual(kit.ini()["Pad"], {"jump": "8"})

    def test_a_pad_pulled_out_brings_the_reason_back_and_esc_cancels(self):
        kit, d = self.start("en")
        no_pad, prompt, _, cancelled = TEXTS["en"]
        kit.write("plugged.txt", "0")
        d.click(JUMP)
        self.assertEqual(d.wait_status(prompt, 10), prompt)
        kit.write("plugged.txt", "")
        self.assertEqual(d.wait_status(no_pad, 10), no_pad)
        d.click(JUMP)  # a new capture starts from the prompt, then says why again
        self.assertEqual(d.wait_status(no_pad, 10), no_pad)
        # Esc as the message loop gets it, without the display's foreground.
        d.post(WM_KEYDOWN, VK_ESCAPE, 0)
        self.assertEqual(d.wait_status(cancelled, 10), cancelled)
        self.assertEqual(d.text(JUMP), "A  (7)")
        d.click(k.ID_SAVE)
        self.assertEqual(kit.ini()["Pad"], {"jump": "7"})


if __name__ == "__main__":
    k.main()
