"""Where every child of the main window lies, at 96 and at 144 DPI, in which
order the children are created, and which are visible after start."""
import kit_e2e as k

# (tab, type word, options) of each field, in declaration order. Tab 0 has a
# header and one field of every type; tab 1 has none and twelve rows, one more
# than its page shows, so that the last is out of view and the window has a
# scroll bar; tab 2 has a header only.
# Grouped by tab, so that a field's place here is its index in the launcher.
FIELDS = [
    (0, "bool", ""), (0, "choice", "a,b"), (0, "int", "0-9"), (0, "path", ""),
    (0, "text", ""), (0, "pad", ""), (0, "Bool", ""),
] + [(1, "text", "")] * 11 + [(1, "int", "")]
TABS = [("one", "Header one"), ("two", ""), ("three", "Header three")]
# Rows a page shows: from its first row (48, or 74 below a header) to 414, 32 apart, 25 high.
ROWS_IN_VIEW = {48: 11, 74: 10}


def make_ini():
    lines = ["[launcher]", "title=Layout"]
    for t, (tab_id, header) in enumerate(TABS):
        lines.append("[tab.%s]" % tab_id)
        if header:
            lines.append("header=" + header)
        for i, (ft, word, opts) in enumerate(FIELDS):
            if ft == t:
                lines.append("f%d=S/k%d|%s|Label %d|%s|" % (i, i, word, i, opts))
    return "\n".join(lines) + "\n"


def expected_children():
    """(class, id, visible, x, y, w, h) in creation order, 96-DPI units; h None
    where the system sets the height (the closed drop-down list)."""
    out = [("SysTabControl32", 100, 1, 10, 10, 590, 410)]
    rows, firsts = [], []
    for t, (_, header) in enumerate(TABS):
        if header:
            out.append(("Static", 0, int(t == 0), 26, 44, 540, 22))
        rows.append(74 if header else 48)
        firsts.append(rows[-1])
    for i, (t, word, _) in enumerate(FIELDS):
        y = rows[t]
        rows[t] += 32
        vis = int(t == 0 and (y - firsts[t]) // 32 < ROWS_IN_VIEW[firsts[t]])
        if word != "bool":
            out.append(("Static", 0, vis, 26, y + 3, 220, 22))
        if word == "bool":
            out.append(("Button", 0, vis, 26, y, 460, 22))
        elif word == "choice":
            out.append(("ComboBox", 0, vis, 260, y, 200, None))
        elif word == "int":
            # The number box's arrows take the right end of its 80 units.
            out.append(("Edit", 0, vis, 260, y, 62, 22))
            out.append(("msctls_updown32", 0, vis, 322, y, 18, 22))
        elif word == "path":
            out.append(("Edit", 0, vis, 260, y, 274, 22))
            out.append(("Button", 200 + i, vis, 540, y, 32, 22))
        elif word == "pad":
            out.append(("Button", 400 + i, vis, 260, y, 200, 24))
        else:
            out.append(("Edit", 0, vis, 260, y, 200, 22))
    out += [("Static", 0, 1, 12, 428, 586, 36), ("msctls_progress32", 0, 0, 12, 456, 586, 12),
            ("Button", 102, 1, 12, 472, 110, 30), ("Button", 105, 1, 132, 472, 110, 30),
            ("Button", 101, 1, 376, 472, 105, 30), ("Button", 104, 0, 376, 472, 105, 30),
            ("Button", 103, 1, 492, 472, 105, 30)]
    # Made as tab 1's page does not fit, shown with that page only; placed
    # beside the rows of the tab shown (tab 0: below its header), down to 414.
    out.append(("ScrollBar", 0, 0, 576, 74, 17, 340))
    return out


def muldiv(v, dpi):
    # MulDiv rounds to the nearest integer, halves away from zero.
    return (v * dpi + 48) // 96


BS_DEFPUSHBUTTON, WS_EX_CLIENTEDGE, WS_TABSTOP = 0x1, 0x200, 0x10000


class Layout(k.KitTest):
    def check_layout(self, d, dpi):
        got = d.children()
        want = expected_children()
        self.assertEqual(len(got), len(want), [c["cls"] for c in got])
        for c, (cls, cid, vis, x, y, w, h) in zip(got, want):
            where = "child %d (%s %r)" % (c["i"], c["cls"], c["text"])
            self.assertEqual((c["cls"], c["id"], c["vis"]), (cls, cid, vis), where)
            box = (c["x"], c["y"], c["w"]) + ((c["h"],) if h is not None else ())
            scaled = tuple(muldiv(v, dpi) for v in (x, y, w) + ((h,) if h is not None else ()))
            self.assertEqual(box, scaled, where)
        client = d.client()
        self.assertEqual((client["w"], client["h"]), (muldiv(610, dpi), muldiv(512, dpi)))
        return got

    def test_layout_at_96_dpi(self):
        kit = self.kit(ini=make_ini())
        d = kit.start(lang="en")
        got = self.check_layout(d, 96)
        play = d.find(text="Play")[0]
        self.assertTrue(play["style"] & BS_DEFPUSHBUTTON, "Play is the default push button")
        for c in got:
            if c["cls"] == "Edit":
                self.assertTrue(c["exstyle"] & WS_EX_CLIENTEDGE, "edit boxes have a sunken frame")
            if c["cls"] in ("Static", "msctls_progress32"):
                self.assertFalse(c["style"] & WS_TABSTOP, "statics are not keyboard stops")

    def test_layout_at_144_dpi(self):
        kit = self.kit(ini=make_ini())
        d = kit.start(lang="en", dpi=144)
        self.check_layout(d, 144)
        self.assertEqual(d.children()[0]["x"], 15)
        client = d.client()
        self.assertEqual((client["w"], client["h"]), (915, 768))


class DpiChange(k.KitTest):
    """Moved to a screen of another DPI, the window takes the rectangle Windows
    suggests, new fonts and every place again from the same 96-DPI table."""

    def places(self, d):
        # The height of a closed drop-down list follows its font: it shows
        # that the fonts were made again for the new DPI.
        return [(c["cls"], c["id"], c["vis"], c["x"], c["y"], c["w"], c["h"]) for c in d.children()]

    def test_a_change_to_144_dpi_lays_out_as_a_start_at_144(self):
        d144 = self.kit(ini=make_ini()).start(lang="en", dpi=144)
        want = self.places(d144)
        size144 = d144.client()
        kit = self.kit(ini=make_ini())
        d = kit.start(lang="en")
        at96 = self.places(d)
        self.assertNotEqual(at96, want)
        before = d.client()
        suggested = (before["wx"] + 7, before["wy"] + 5, size144["ww"], size144["wh"])
        d.dpichanged(144, *suggested)
        self.assertEqual(self.places(d), want)
        after = d.client()
        self.assertEqual((after["wx"], after["wy"], after["ww"], after["wh"]), suggested)
        # Back to 96: the first layout again, fonts and all.
        d.dpichanged(96, before["wx"], before["wy"], before["ww"], before["wh"])
        self.assertEqual(self.places(d), at96)
        self.assertEqual((d.client()["w"], d.client()["h"]), (610, 512))


class TabSwitch(k.KitTest):
    def visible_texts(self, d):
        return sorted(c["text"] for c in d.children() if c["vis"] and c["text"].startswith(("Label", "Header")))

    def in_view(self, i):
        """Whether field i's row is in view on its tab's page, before any scrolling."""
        t = FIELDS[i][0]
        first = 74 if TABS[t][1] else 48
        return [f[0] for f in FIELDS[:i]].count(t) < ROWS_IN_VIEW[first]

    def test_each_tab_shows_only_its_controls(self):
        kit = self.kit(ini=make_ini())
        d = kit.start(lang="en")
        for tab in (1, 2, 0):
            self.assertEqual(d.tab(tab), tab)
            want = sorted(["Label %d" % i for i, f in enumerate(FIELDS) if f[0] == tab and self.in_view(i)]
                          + [h for t, (_, h) in enumerate(TABS) if t == tab and h])
            self.assertEqual(self.visible_texts(d), want, "tab %d" % tab)
            # The browse button and the capture button go with their tab.
            for c in d.children():
                if 200 <= c["id"] < 296 or 400 <= c["id"] < 496:
                    self.assertEqual(c["vis"], int(tab == 0), c)
            # Only tab 1 has more rows than its page shows.
            self.assertEqual(d.find(cls="ScrollBar")[0]["vis"], int(tab == 1))


if __name__ == "__main__":
    k.main()
