"""Gamepad capture through the real window, with the test XInput DLL playing
scripted pads at all four user indices: what is taken, what is not, the
repeated "not in the table" text, restarts, a tab switch, and what Save writes.

The pads follow a script of phases on a clock shared with this test. Each
step acts at the start of its phase and checks afterwards that it did so
before the phase ended; when the machine was too slow for that, the whole
run is repeated with longer phases. A wrong capture shows up as a wrong text."""
import time

import kit_e2e as k

OVERRIDES = "mscoree,mshtml=;xinput1_4,xinput1_3,xinput9_1_0=n,b"
PHASE_MS = (1000, 2000, 4000)   # one run each, the next only when one was too slow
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


def script_lines(base_ms, phase_ms):
    lines = []
    for n, users in enumerate(PHASES):
        t = base_ms + n * phase_ms
        for user, s in enumerate(users):
            if s == OFF:
                lines.append("%d %d disconnected" % (t, user))
                continue
            buttons, lt, rt = s if isinstance(s, tuple) else (s, 0, 0)
            lines.append("%d %d 0x%04x %d %d 0 0 0 0" % (t, user, buttons, lt, rt))
    return "\n".join(lines) + "\n"


def is_unknown(d):
    t = d.status()
    return t if t == UNKNOWN else None


class TooSlow(Exception):
    pass


class Clock:
    """The script's clock: KIT_XINPUT_EPOCH_MS makes its 0 a wall-clock instant."""

    def __init__(self, phase_ms):
        self.epoch = time.time() * 1000.0
        self.phase_ms = phase_ms
        self.base = 0

    def now(self):
        return time.time() * 1000.0 - self.epoch

    def start(self, n):
        return self.base + n * self.phase_ms

    def enter(self, n):
        """Waits until phase n has begun and its first polls have run."""
        while self.now() < self.start(n) + 100:
            time.sleep(0.02)

    def phases(self, n):
        """A time limit in seconds for an outcome due n phases from now."""
        return n * self.phase_ms / 1000.0 + 5

    def wait_in(self, n, pred):
        """pred() polled until it holds or phase n is nearly over; its value or None."""
        return k.wait_for(pred, max(0.0, (self.start(n + 1) - 150 - self.now()) / 1000.0))

    def still_in(self, n):
        """After a step of phase n: it counts only when it was done in time."""
        if self.now() >= self.start(n + 1):
            raise TooSlow("phase %d of %d ms ended before its step was done" % (n, self.phase_ms))


class Capture(k.KitTest):
    def test_capture_through_the_window(self):
        for phase_ms in PHASE_MS:
            try:
                return self.run_script(phase_ms)
            except TooSlow as e:
                late = str(e)
        self.fail("the machine was too slow for the script even with the longest phases: " + late)

    def run_script(self, phase_ms):
        kit = self.kit(ini=INI, files={"game.ini": GAME_INI},
                       standins={"xinput_standin.dll": "xinput1_4.dll"})
        try:
            self.steps(kit, Clock(phase_ms))
        finally:
            kit.cleanup()

    def steps(self, kit, clock):
        d = kit.start(lang="en", env={"WINEDLLOVERRIDES": OVERRIDES,
                                      "KIT_XINPUT_EPOCH_MS": "%.3f" % clock.epoch})
        self.assertEqual([d.text(c) for c in (JUMP, FIRE, DASH)], ["A  (7)", "#99", "B  (8)"])
        # The DLL reads its script at the first poll, after the first click.
        clock.base = clock.now() + LEAD_MS
        kit.write("xinput_script.txt", script_lines(clock.base, clock.phase_ms))

        # An input held when the capture starts is not taken; the union of all
        # pads is matched in table order once every pad was idle.
        clock.enter(0)
        d.click(JUMP)
        caption, status = d.text(JUMP), d.status()
        clock.still_in(0)
        self.assertEqual((caption, status), (PRESS, PROMPT))
        self.assertEqual(d.wait_status("Jump: ", clock.phases(2)), "Jump: B")
        self.assertEqual(d.text(JUMP), "B  (8)")

        # A trigger at 100 is no press, so only the unknown input is seen, on
        # every tick; 101 is a press.
        clock.enter(3)
        d.click(FIRE)
        clock.still_in(3)
        clock.enter(4)
        first = clock.wait_in(4, lambda: is_unknown(d)) or d.status()
        d.settext(k.idx(d.status_index()), "-")
        again = clock.wait_in(4, lambda: is_unknown(d)) or d.status()
        caption = d.text(FIRE)
        clock.still_in(4)
        self.assertEqual((first, again, caption), (UNKNOWN, UNKNOWN, PRESS))
        self.assertEqual(d.wait_status("Fire: ", clock.phases(1)), "Fire: RT")
        self.assertEqual(d.text(FIRE), "RT  (32)")

        # A second click restarts the capture, which waits again for idle pads:
        # Y, pressed while the unknown input is still held, is not taken.
        clock.enter(6)
        d.click(DASH)
        clock.still_in(6)
        clock.enter(7)
        armed = clock.wait_in(7, lambda: is_unknown(d)) or d.status()
        d.click(DASH)
        status, caption = d.status(), d.text(DASH)
        clock.still_in(7)
        self.assertEqual((armed, status, caption), (UNKNOWN, PROMPT, PRESS))
        self.assertEqual(d.wait_status("Dash: ", clock.phases(3)), "Dash: Nothing")
        self.assertEqual(d.text(DASH), "(none)")

        # Clicking another button moves the capture; of two entries with one
        # code the status names the one pressed, the caption the first.
        clock.enter(11)
        d.click(FIRE)
        d.click(JUMP)
        captions = [d.text(c) for c in (JUMP, FIRE)]
        clock.still_in(11)
        self.assertEqual(captions, [PRESS, "RT  (32)"])
        self.assertEqual(d.wait_status("Jump: ", clock.phases(1)), "Jump: Circle")
        self.assertEqual([d.text(c) for c in (JUMP, FIRE)], ["Cross  (5)", "RT  (32)"])

        # Save during a capture writes the codes as they stand; a tab switch
        # ends the capture and leaves the status line alone.
        clock.enter(13)
        d.click(FIRE)
        d.click(k.ID_SAVE)
        saved, during = kit.ini()["Pad"], d.text(FIRE)
        d.tab(1)
        after, status = d.text(FIRE), d.status()
        d.tab(0)
        clock.still_in(13)
        self.assertEqual(saved, {"jump": "5", "fire": "32", "dash": "0"})
        self.assertEqual((during, after, status), (PRESS, "RT  (32)", "Settings saved."))
        clock.enter(15)
        self.assertEqual(d.text(FIRE), "RT  (32)")
        self.assertEqual(d.status(), "Settings saved.")

        d.click(k.ID_SAVE)
        self.assertEqual(kit.ini()["Pad"], {"jump": "5", "fire": "32", "dash": "0"})


if __name__ == "__main__":
    k.main()
