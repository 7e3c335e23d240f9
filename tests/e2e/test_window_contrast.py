"""High contrast: under a scheme of the system's colours, every text of the
window is drawn in the scheme's text colour on the scheme's background, seen
on a picture of the window. The colours are the session's, so each test runs
on an X display, a Wine prefix and a wineserver of its own: it shares nothing
with the tests beside it. Wine gives a program the colours of the moment it
starts (a running one keeps its own), so the scheme is set before the launcher
starts; a change while it runs is then announced to it, as Windows does, and
the window must still be whole in the scheme after it has painted again."""
import os
import struct
import subprocess
import time

import kit_e2e as k

COLOR_WINDOW, COLOR_WINDOWTEXT, COLOR_BTNFACE, COLOR_BTNTEXT = 5, 8, 15, 18
COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT, COLOR_GRAYTEXT = 13, 14, 17
WM_SYSCOLORCHANGE = 0x0015

# A black scheme as Windows' high contrast gives one, with text and button
# colours of their own so that the picture tells which colour drew what, and
# a light one.
DARK = {COLOR_WINDOW: 0x000000, COLOR_WINDOWTEXT: 0xFFFF00, COLOR_BTNFACE: 0x000080,
        COLOR_BTNTEXT: 0x00FF00, COLOR_HIGHLIGHT: 0x00FFFF, COLOR_HIGHLIGHTTEXT: 0x000000,
        COLOR_GRAYTEXT: 0x808080}
LIGHT = {COLOR_WINDOW: 0xFFFFF0, COLOR_WINDOWTEXT: 0x800000, COLOR_BTNFACE: 0xC0C0FF,
         COLOR_BTNTEXT: 0x004000, COLOR_HIGHLIGHT: 0x0000FF, COLOR_HIGHLIGHTTEXT: 0xFFFFFF,
         COLOR_GRAYTEXT: 0x808080}

INI = """[launcher]
title=Contrast
[tab.Picture]
header=Picture settings
f0=Video/full|bool|Full screen|
f1=Video/mode|choice|Window mode|Window,Full|Window
f2=Video/fps|int|Frames per second|10-240|60
f3=Video/name|text|Player name|
"""


def rgb(c):
    return ((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF)


def read_bmp(path):
    """(w, h, rows of (r, g, b) from the top) of a bottom-up 24-bit BMP."""
    with open(path, "rb") as f:
        data = f.read()
    off = struct.unpack_from("<I", data, 10)[0]
    w, h = struct.unpack_from("<ii", data, 18)
    bpp = struct.unpack_from("<H", data, 28)[0]
    if bpp != 24 or h <= 0:
        raise AssertionError("not a bottom-up 24-bit BMP: %d bits, height %d" % (bpp, h))
    stride = (w * 3 + 3) & ~3
    rows = []
    for y in range(h):
        base = off + (h - 1 - y) * stride
        row = data[base:base + w * 3]
        rows.append([(row[i + 2], row[i + 1], row[i]) for i in range(0, w * 3, 3)])
    return w, h, rows


def near(a, b, tol=40):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def pixels(rows, c):
    """The pixels inside a child's rectangle, its border of 1 left out."""
    out = []
    for y in range(c["y"] + 1, c["y"] + c["h"] - 1):
        out.extend(rows[y][c["x"] + 1:c["x"] + c["w"] - 1])
    return out


class ContrastTest(k.KitTest):
    def own_display(self):
        """An Xvfb of this test's own; Xvfb picks a free display and says which."""
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.addCleanup(lambda: (xvfb.kill(), xvfb.wait()))
        with os.fdopen(r) as f:
            n = f.readline().strip()
        if not n:
            raise AssertionError("Xvfb did not start")
        return ":" + n

    def start(self, lang, scheme):
        display = self.own_display()
        kit = self.kit(ini=INI)
        kit.env_extra["DISPLAY"] = display
        kit.use_private_prefix(96)
        # A high contrast scheme switches the visual style off: the controls
        # then draw in the system's colours, which a style would override.
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager",
                        "/v", "ThemeActive", "/t", "REG_SZ", "/d", "0", "/f"], env=kit.env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        setter = k.Driver(kit.env())
        try:
            setter.syscolors(scheme)
        finally:
            setter.stop()
        d = kit.start(lang=lang)
        return kit, d

    def shot(self, kit, d, name):
        # The window paints in its own time after a change.
        time.sleep(1.0)
        d.shot(kit.win(name))
        return read_bmp(kit.path(name))

    def check_scheme(self, kit, d, scheme, name):
        _, _, rows = self.shot(kit, d, name)
        text, back = rgb(scheme[COLOR_WINDOWTEXT]), rgb(scheme[COLOR_WINDOW])
        btext, bface = rgb(scheme[COLOR_BTNTEXT]), rgb(scheme[COLOR_BTNFACE])
        kids = [c for c in d.children() if c["vis"]]
        texts = [c for c in kids if c["cls"] == "Static" or (c["cls"] == "Button" and c["style"] & 0xF == 3)]
        pushes = [c for c in kids if c["cls"] == "Button" and c["style"] & 0xF in (0, 1)]
        self.assertGreaterEqual(len(texts), 6, [c["text"] for c in texts])  # header, 3 labels, check box, status
        for c in texts:
            px = pixels(rows, c)
            inked = sum(1 for p in px if near(p, text))
            on_back = sum(1 for p in px if near(p, back, 8))
            where = "%s %r in %s" % (c["cls"], c["text"], name)
            self.assertGreaterEqual(inked, 15, "%s: no text in the scheme's text colour %s" % (where, text))
            self.assertGreater(on_back, len(px) // 2, "%s: not on the scheme's background %s" % (where, back))
            stray = [p for p in px if not near(p, text, 120) and not near(p, back, 120)]
            self.assertLess(len(stray), len(px) // 50, "%s: pixels of other colours: %s" % (where, stray[:5]))
        for c in pushes:
            px = pixels(rows, c)
            where = "button %r in %s" % (c["text"], name)
            self.assertGreaterEqual(sum(1 for p in px if near(p, btext)), 10, where)
            self.assertGreater(sum(1 for p in px if near(p, bface, 8)), len(px) // 2, where)

    def test_texts_are_drawn_in_a_dark_scheme_and_after_it_is_announced(self):
        kit, d = self.start("en", DARK)
        self.check_scheme(kit, d, DARK, "dark.bmp")
        d.send(WM_SYSCOLORCHANGE)
        self.check_scheme(kit, d, DARK, "announced.bmp")

    def test_texts_are_drawn_in_a_light_scheme_in_french(self):
        kit, d = self.start("fr", LIGHT)
        self.check_scheme(kit, d, LIGHT, "light.bmp")


if __name__ == "__main__":
    k.main()
