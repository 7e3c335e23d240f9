"""Gamepad capture through the real window, with the test XInput DLL playing
scripted pads at all four user indices: what is taken, what is not, the
repeated "not in the table" text, restarts, a tab switch, and what Save writes.

The pads follow a script of one-second phases on a clock shared with this
test. Each step acts at the start of its phase and checks that it did so
before the phase ended; a wrong capture shows up as the wrong final text."""
import time

import kit_e2e as k

OVERRIDES = "mscoree,mshtml=;xinput1_4,xinput1_3,xinput9_1_0=n,b"
PHASE_MS = 1000
LEAD_MS = 500   # from writing the script to the first phase

INI = """[launcher]
title=Capture
[tab.pads]
jump=Pad/jump|pad|Jump||0
fire=Pad/fire|pad|Fire||0
dash=Pad/dash|pad|Dash||0
[tab.other]
vsync=Video/vsync|bool|Vertical sync||1
[pad]
map=LT:30:0x10000, Back/Start:31:0x0030, B:8:0x2000, A:7:0x1000, RT:32:0x20000, Cross:5:0x4000, Circle:5:0x8000, Nothing:0:0x0100
"""
GAME_INI = "[Pad]\r\njump=7\r\nfire=99\r\ndash=8\r\n"
JUMP, FIRE, DASH = (k.ID_PADCAP_BASE + i for i in range(3))

UP, START, A, B, X, Y, LB = 0x0001, 0x0010, 0x1000, 0x2000, 0x4000, 0x8000, 0x0100
PROMPT = "Press the gamepad button. Esc: cancel, Del: no button."
UNKNOWN = "This button is not in the [pad] table of launcher.ini."
PRESS = "Press a button..."
OFF = "off"

# One entry per phase: the state of users 0 to 3 as (buttons, left trigger,
# right trigger), 0 for an idle pad, or OFF for none connected.
PHASES = [
    (0, 0, A, OFF),                 # 0  A held when jump's capture starts
    (0, 0, 0, OFF),                 # 1  every pad idle: armed
    (0, A, B, A),                   # 2  A and B on three pads, B first in the table
    (0, 0, 0, 0),                   # 3  fire's capture starts
    ((0, 100, 0), UP, 0, (0, 0, 100)),      # 4  triggers at 100 beside an unknown input
    ((0, 100, 0), UP, 0, (0, 0, 101)),      # 5  the right one at 101
    (0, 0, 0, 0),                   # 6  dash's capture starts
    (UP, 0, 0, 0),                  # 7  unknown input held; dash clicked again
    (UP | Y, 0, 0, 0),              # 8  still never idle since the restart
    (0, 0, 0, 0),                   # 9  armed again
    (0, 0, LB, 0),                  # 10 an entry whose code is 0
    (0, 0, 0, 0),                   # 11 fire, then jump clicked
    (0, 0, 0, Y),                   # 12 the second of two entries with code 5
    (0, 0, 0, 0),                   # 13 fire clicked, Save, tab switch
    (A, 0, START, 0),               # 14 pressed after the capture ended
    (0, 0, 0, 0),                   # 15
]


def script_lines(base_ms):
    lines = []
    for n, users in enumerate(PHASES):
        t = base_ms + n * PHASE_MS
        for user, s in enumerate(users):
            if s == OFF:
                lines.append("%d %d disconnected" % (t, user))
                continue
            buttons, lt, rt = s if isinstance(s, tuple) else (s, 0, 0)
            lines.append("%d %d 0x%04x %d %d 0 0 0 0" % (t, user, buttons, lt, rt))
    return "\n".join(lines) + "\n"


class Clock:
    """The script's clock: KIT_XINPUT_EPOCH_MS makes its 0 a wall-clock instant."""

    def __init__(self):
        self.epoch = time.time() * 1000.0
        self.base = 0

    def now(self):
        return time.time() * 1000.0 - self.epoch

    def start(self, n):
        return self.base + n * PHASE_MS

    def enter(self, n):
        """Waits until phase n has begun and its first polls have run."""
        while self.now() < self.start(n) + 100:
            time.sleep(0.02)

    def still_in(self, test, n):
        test.assertLess(self.now(), self.start(n + 1),
                        "phase %d ended before its step was done: the machine is too slow for the script" % n)


class Capture(k.KitTest):
    def test_capture_through_the_window(self):
        kit = self.kit(ini=INI, files={"game.ini": GAME_INI},
                       standins={"xinput_standin.dll": "xinput1_4.dll"})
        clock = Clock()
        d = kit.start(lang="en", env={"WINEDLLOVERRIDES": OVERRIDES,
                                      "KIT_XINPUT_EPOCH_MS": "%.3f" % clock.epoch})
        self.assertEqual([d.text(c) for c in (JUMP, FIRE, DASH)], ["A  (7)", "#99", "B  (8)"])
        # The DLL reads its script at the first poll, after the first click.
        clock.base = clock.now() + LEAD_MS
        kit.write("xinput_script.txt", script_lines(clock.base))

        # An input held when the capture starts is not taken; the union of all
        # pads is matched in table order once every pad was idle.
        clock.enter(0)
        d.click(JUMP)
        self.assertEqual(d.text(JUMP), PRESS)
        self.assertEqual(d.status(), PROMPT)
        clock.still_in(self, 0)
        self.assertEqual(d.wait_status("Jump: ", 5), "Jump: B")
        self.assertEqual(d.text(JUMP), "B  (8)")

        # A trigger at 100 is no press, so only the unknown input is seen, on
        # every tick; 101 is a press.
        clock.enter(3)
        d.click(FIRE)
        clock.still_in(self, 3)
        self.assertEqual(d.wait_status(UNKNOWN, 5), UNKNOWN)
        d.settext(k.idx(d.status_index()), "-")
        self.assertEqual(d.wait_status(UNKNOWN, 5), UNKNOWN)
        self.assertEqual(d.text(FIRE), PRESS)
        clock.still_in(self, 4)
        self.assertEqual(d.wait_status("Fire: ", 5), "Fire: RT")
        self.assertEqual(d.text(FIRE), "RT  (32)")

        # A second click restarts the capture, which waits again for idle pads:
        # Y, pressed while the unknown input is still held, is not taken.
        clock.enter(6)
        d.click(DASH)
        clock.enter(7)
        d.wait_status(UNKNOWN, 5)
        d.click(DASH)
        self.assertEqual(d.status(), PROMPT)
        self.assertEqual(d.text(DASH), PRESS)
        clock.still_in(self, 7)
        self.assertEqual(d.wait_status("Dash: ", 8), "Dash: Nothing")
        self.assertEqual(d.text(DASH), "(none)")

        # Clicking another button moves the capture; of two entries with one
        # code the status names the one pressed, the caption the first.
        clock.enter(11)
        d.click(FIRE)
        d.click(JUMP)
        self.assertEqual([d.text(c) for c in (JUMP, FIRE)], [PRESS, "RT  (32)"])
        clock.still_in(self, 11)
        self.assertEqual(d.wait_status("Jump: ", 5), "Jump: Circle")
        self.assertEqual([d.text(c) for c in (JUMP, FIRE)], ["Cross  (5)", "RT  (32)"])

        # Save during a capture writes the codes as they stand; a tab switch
        # ends the capture and leaves the status line alone.
        clock.enter(13)
        d.click(FIRE)
        d.click(k.ID_SAVE)
        self.assertEqual(kit.ini()["Pad"], {"jump": "5", "fire": "32", "dash": "0"})
        self.assertEqual(d.text(FIRE), PRESS)
        self.assertEqual(d.tab(1), 1)
        self.assertEqual(d.text(FIRE), "RT  (32)")
        self.assertEqual(d.status(), "Settings saved.")
        self.assertEqual(d.tab(0), 0)
        clock.still_in(self, 13)
        clock.enter(15)
        self.assertEqual(d.text(FIRE), "RT  (32)")
        self.assertEqual(d.status(), "Settings saved.")

        d.click(k.ID_SAVE)
        self.assertEqual(kit.ini()["Pad"], {"jump": "5", "fire": "32", "dash": "0"})


if __name__ == "__main__":
    k.main()
