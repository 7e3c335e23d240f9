"""The window's fonts at 96 and 144 DPI, at start and after a change of DPI:
one face and size on every control and on the tooltips, the headers in its
bold, and the tab captions with room around them in proportion to the DPI."""
import kit_e2e as k

# A header, a cut label (so the tooltip shows), one row of every kind, and a
# long caption beside a short one.
INI = """[launcher]
title=Fonts
[tab.Graphics and display]
header=Picture settings
f0=Video/full|bool|Full screen|
f1=Video/mode|choice|Window mode and the way the picture is stretched to the screen|a,b|a
f2=Video/fps|int|Frames per second|10-240|60
f3=Video/dir|path|Screenshots|
f4=Video/name|text|Name|
f5=Pad/jump|pad|Jump|
[tab.Sound]
header=Sound and music
f6=Audio/volume|int|Volume|0-100|50
"""
CAPTIONS = ["Graphics and display", "Sound"]
HEADERS = {"Picture settings", "Sound and music"}
TAB_PAD_X = 6  # the room left and right of a caption at 96 DPI


def muldiv(v, dpi):
    return (v * dpi + 48) // 96


class FontsTest(k.KitTest):
    def fonts(self, d):
        """{child index: font} of every child that draws text, and the tooltip's."""
        out = {}
        for c in d.children():
            if c["cls"].lower() in ("scrollbar", "msctls_updown32"):
                continue  # draws no text
            out[c["i"]] = dict(d.fontof(k.idx(c["i"])), text=c["text"], cls=c["cls"])
        return out, d.fontof("tip")

    def check_fonts(self, d, dpi, where):
        fonts, tip = self.fonts(d)
        regular = [f for f in fonts.values() if f["text"] not in HEADERS]
        bold = [f for f in fonts.values() if f["text"] in HEADERS]
        self.assertEqual(len(bold), 2, where)
        faces = {(f["face"], f["height"]) for f in fonts.values()} | {(tip["face"], tip["height"])}
        self.assertEqual(len(faces), 1, "%s: more than one face or size: %s" % (where, sorted(faces)))
        face, height = faces.pop()
        self.assertTrue(face, where)
        for f in regular + [tip]:
            self.assertEqual((f["font"], f["weight"], f["italic"]), (1, 400, 0), "%s: %s" % (where, f))
        for f in bold:
            self.assertEqual((f["font"], f["weight"]), (1, 700), "%s: header %s" % (where, f))
        # The message font's size at this DPI (-11 at 96 under Wine, in proportion above).
        self.assertAlmostEqual(-height, muldiv(11, dpi), delta=1, msg=where)
        return face, height

    def check_tabs(self, d, face, height, dpi, where):
        """Each caption has TAB_PAD_X scaled on both sides, and the items are
        taller than the font by a margin that grows with the DPI."""
        rects = [d.tabrect(i) for i in range(len(CAPTIONS))]
        for caption, r in zip(CAPTIONS, rects):
            size = d.textsize(face, height, 400, caption)
            pad = (r["w"] - size["cx"]) / 2.0
            if caption == "Sound" and r["w"] <= muldiv(54, dpi) + 1:
                continue  # held at the control's least width: its padding does not show
            self.assertAlmostEqual(pad, muldiv(TAB_PAD_X, dpi), delta=1,
                                   msg="%s: caption %r: %s for text %s" % (where, caption, r, size))
        self.assertEqual(rects[0]["rows"], 1, where)
        return rects, d.textsize(face, height, 400, CAPTIONS[0])["tm"]

    def margin(self, rects, tm):
        return rects[0]["h"] - tm

    def test_a_start_at_144_dpi_scales_fonts_and_captions_as_96(self):
        d96 = self.kit(ini=INI).start(lang="en")
        face96, height96 = self.check_fonts(d96, 96, "start at 96")
        rects96, tm96 = self.check_tabs(d96, face96, height96, 96, "start at 96")
        d144 = self.kit(ini=INI).start(lang="en", dpi=144)
        face144, height144 = self.check_fonts(d144, 144, "start at 144")
        rects144, tm144 = self.check_tabs(d144, face144, height144, 144, "start at 144")
        self.assertEqual(face96, face144)
        # The room above and below a caption grows with the DPI as its sides do.
        self.assertGreaterEqual(self.margin(rects144, tm144), self.margin(rects96, tm96) * 1.5 - 1)

    def change_and_compare(self, start_dpi, to_dpi, lang):
        want = self.kit(ini=INI).start(lang=lang, dpi=to_dpi if to_dpi != 96 else None)
        want_fonts, want_tip = self.fonts(want)
        want_rects = [want.tabrect(i) for i in range(len(CAPTIONS))]
        kit = self.kit(ini=INI)
        d = kit.start(lang=lang, dpi=start_dpi if start_dpi != 96 else None)
        before = d.client()
        ww, wh = muldiv(before["ww"], to_dpi * 96 // start_dpi), muldiv(before["wh"], to_dpi * 96 // start_dpi)
        d.dpichanged(to_dpi, before["wx"], before["wy"], ww, wh)
        where = "%d -> %d (%s)" % (start_dpi, to_dpi, lang)
        face, height = self.check_fonts(d, to_dpi, where)
        self.check_tabs(d, face, height, to_dpi, where)
        got_fonts, got_tip = self.fonts(d)
        strip = lambda fs: sorted((f["text"], f["face"], f["height"], f["weight"]) for f in fs.values())
        self.assertEqual(strip(got_fonts), strip(want_fonts), where)
        self.assertEqual((got_tip["face"], got_tip["height"]), (want_tip["face"], want_tip["height"]), where)
        self.assertEqual([d.tabrect(i) for i in range(len(CAPTIONS))], want_rects, where)

    def test_a_change_from_96_to_144_dpi_gives_the_fonts_of_a_start_at_144(self):
        self.change_and_compare(96, 144, "en")

    def test_a_change_from_144_to_96_dpi_gives_the_fonts_of_a_start_at_96(self):
        self.change_and_compare(144, 96, "fr")


if __name__ == "__main__":
    k.main()
