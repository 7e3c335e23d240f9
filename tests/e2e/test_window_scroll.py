"""A tab with more rows than the window holds: every field can be reached by
the scroll bar, the mouse wheel and Tab, at 96 and 144 DPI and after a change
of DPI, and no control of the page covers another, the status line, the
progress bar or the buttons. Labels too long for their column end with an
ellipsis and show whole in a tooltip; a long header takes a second line and
pushes the rows down."""
# ctest: RESOURCE_LOCK display
# ctest: TIMEOUT 600
import kit_e2e as k

# 27 fields of every type on one tab with a header; a second tab with a
# header long enough for two lines, a label too long for its column and
# a checkbox too long for its own; a third whose header needs more than two.
TYPES = ["text", "int", "choice", "path", "bool", "pad"]
MANY = 27
LONG_HEADER = ("Settings of the picture that most players leave alone, "
               "shown here in full for those who want to change them")
# Capitals, so that it needs more than two lines within the 159 units a header holds.
TOO_LONG_HEADER = ("EVERY SETTING ON THIS TAB IS READ BY THE GAME WHEN IT STARTS AND WRITTEN BACK WHEN "
                   "IT QUITS: CHANGE THEM ONLY WHILE THE GAME IS NOT RUNNING, OR THEY ARE LOST")
LONG_LABEL = "Distance at which far scenery is drawn at full detail"
LONG_CHECK = "Keep the window above every other window while the game runs, even over other programs"


assert len(TOO_LONG_HEADER) < 160 and len(LONG_CHECK) < 96  # what launcher.ini's reader keeps


def make_ini():
    lines = ["[launcher]", "title=Scroll", "[tab.many]", "header=Many settings"]
    for i in range(MANY):
        word = TYPES[i % len(TYPES)]
        opts = "a,b" if word == "choice" else ""
        lines.append("f%d=S/k%d|%s|Field %d|%s|" % (i, i, word, i, opts))
    lines += ["[tab.long]", "header=" + LONG_HEADER, "l0=L/l0|text|%s||" % LONG_LABEL, "l1=L/l1|int|Short||",
              "l2=L/l2|bool|%s||" % LONG_CHECK, "[tab.cut]", "header=" + TOO_LONG_HEADER, "c0=C/c0|text|Cut||"]
    return "\n".join(lines) + "\n"


SBM_GETPOS = 0xE1
CB_SHOWDROPDOWN = 0x14F
SS_ENDELLIPSIS = 0x4000
WS_TABSTOP = 0x10000


def box(c):
    return (c["x"], c["y"], c["x"] + c["w"], c["y"] + c["h"])


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def inside(a, b):
    return b[0] <= a[0] and a[2] <= b[2] and b[1] <= a[1] and a[3] <= b[3]


class Page:
    """The children of the main window sorted into the page (everything made
    between the tab control and the status line, and the scroll bar) and the
    rest (tab control, status line, progress bar, buttons)."""

    def __init__(self, d):
        self.kids = d.children()
        status = d.status_index()
        self.tab = self.kids[0]
        self.status, self.prog = self.kids[status], self.kids[status + 1]
        self.buttons = [c for c in self.kids if c["id"] in (k.ID_SAVE, k.ID_PLAY, k.ID_QUIT)]
        self.bar = [c for c in self.kids if c["cls"].lower() == "scrollbar"]
        self.page = self.kids[1:status] + self.bar
        self.shown = [c for c in self.page if c["vis"]]

    def field(self, n):
        """The controls of field n of the first tab: label (none for a checkbox), value, browse."""
        labels = [c for c in self.kids if c["cls"] == "Static" and c["text"] == "Field %d" % n]
        checks = [c for c in self.kids if c["cls"] == "Button" and c["text"] == "Field %d" % n]
        start = (labels or checks)[0]["i"]
        out = [self.kids[start]]
        if labels:
            out.append(self.kids[start + 1])
        nxt = self.kids[start + len(out)]
        if 200 <= nxt["id"] < 296:
            out.append(nxt)
        return out


class Checks:
    def check_page(self, d, where):
        """Nothing of the page overlaps anything, and the page stays inside the tab control."""
        p = Page(d)
        fixed = [p.status, p.prog] + p.buttons
        for c in p.shown:
            what = "%s: child %d (%s %r) %s" % (where, c["i"], c["cls"], c["text"], box(c))
            self.assertTrue(inside(box(c), box(p.tab)), what + " leaves the tab control")
            for f in fixed:
                self.assertFalse(overlap(box(c), box(f)), what + " covers child %d (%s)" % (f["i"], f["cls"]))
            for o in p.shown:
                if o["i"] > c["i"]:
                    self.assertFalse(overlap(box(c), box(o)), what + " covers child %d (%s %r)"
                                     % (o["i"], o["cls"], o["text"]))
        return p

    def walk_to_the_end(self, d, where):
        """Tab from the first field to Save: each control that takes the focus is
        shown inside the page, and every value control of the tab takes it once."""
        p = Page(d)
        values = []
        for n in range(MANY):
            values += [c["i"] for c in p.field(n)[1 if TYPES[n % 6] != "bool" else 0:]]
        d.focus(k.idx(values[0]))
        seen = [values[0]]
        save = [c["i"] for c in p.buttons if c["id"] == k.ID_SAVE][0]
        while seen[-1] != save and len(seen) <= len(values) + 1:
            d.key("tab")
            got = k.wait_for(lambda: (lambda f: f if f["i"] != seen[-1] else None)(d.focused()), 3)
            self.assertIsNotNone(got, "%s: Tab did not move the focus from child %d" % (where, seen[-1]))
            seen.append(got["i"])
            if got["i"] == save:
                break
            q = self.check_page(d, "%s, focus on child %d" % (where, got["i"]))
            c = q.kids[got["i"]]
            self.assertEqual(c["vis"], 1, "%s: the focused child %d is hidden" % (where, got["i"]))
        self.assertEqual(seen, values + [save], where)
        # The last field, label and all, is in view.
        for c in Page(d).field(MANY - 1):
            self.assertEqual(Page(d).kids[c["i"]]["vis"], 1, where)


class Scroll(k.KitTest, Checks):
    def test_rows_past_the_window_are_hidden_until_scrolled_and_never_overlap(self):
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                d = self.kit(ini=make_ini()).start(lang="en", dpi=dpi if dpi != 96 else None)
                p = self.check_page(d, "start at %d" % dpi)
                self.assertEqual([c["vis"] for c in p.field(0)], [1, 1])
                last = p.field(MANY - 1)
                self.assertEqual([c["vis"] for c in last], [0] * len(last), "the last row starts out of view")
                self.assertEqual(len(p.bar), 1)
                self.assertEqual(p.bar[0]["vis"], 1, "the overflowing tab shows its scroll bar")
                self.assertFalse(p.bar[0]["style"] & WS_TABSTOP)
                self.walk_to_the_end(d, "Tab at %d" % dpi)
                # The other tabs fit: no scroll bar there.
                d.tab(1)
                self.assertEqual(Page(d).bar[0]["vis"], 0)
                self.check_page(d, "long tab at %d" % dpi)

    def test_tab_into_the_page_from_either_end_brings_the_row_into_view(self):
        d = self.kit(ini=make_ini()).start(lang="en")
        p = Page(d)
        save = [c["i"] for c in p.buttons if c["id"] == k.ID_SAVE][0]
        last = p.field(MANY - 1)[-1]["i"]
        # Back from Save to the last field, which starts out of view.
        d.focus(k.idx(save))
        d.keyshift("tab")
        got = k.wait_for(lambda: (lambda f: f if f["i"] != save else None)(d.focused()), 3)
        self.assertEqual((got or {}).get("i"), last)
        q = self.check_page(d, "Shift+Tab from Save")
        self.assertEqual([q.kids[c["i"]]["vis"] for c in q.field(MANY - 1)], [1] * len(q.field(MANY - 1)))
        self.assertEqual(q.kids[p.field(0)[0]["i"]]["vis"], 0)
        # On from the tab control to the first field, now out of view above.
        d.focus(k.idx(q.tab["i"]))
        d.key("tab")
        first = p.field(0)[1]["i"]
        got = k.wait_for(lambda: (lambda f: f if f["i"] != q.tab["i"] else None)(d.focused()), 3)
        self.assertEqual((got or {}).get("i"), first)
        q = self.check_page(d, "Tab from the tab control")
        self.assertEqual([q.kids[c["i"]]["vis"] for c in q.field(0)], [1, 1])

    def test_the_wheel_and_the_scroll_bar_move_the_rows(self):
        d = self.kit(ini=make_ini()).start(lang="en")
        p = Page(d)
        bar = k.idx(p.bar[0]["i"])
        first = p.field(0)[1]
        d.focus(k.idx(first["i"]))
        self.assertEqual(d.ctlsend(bar, SBM_GETPOS), 0)
        d.wheel(k.idx(first["i"]), -120)
        moved = k.wait_for(lambda: d.ctlsend(bar, SBM_GETPOS) > 0, 3)
        self.assertTrue(moved, "a notch of the wheel towards the user scrolls down")
        down = d.ctlsend(bar, SBM_GETPOS)
        q = self.check_page(d, "after the wheel")
        self.assertEqual(q.kids[p.field(0)[0]["i"]]["vis"], 0, "the first row went up out of view")
        for _ in range(12):
            d.wheel(k.idx(q.bar[0]["i"]), -120)
        k.wait_for(lambda: Page(d).kids[Page(d).field(MANY - 1)[0]["i"]]["vis"], 3)
        q = self.check_page(d, "wheel to the end")
        self.assertEqual([q.kids[c["i"]]["vis"] for c in q.field(MANY - 1)], [1] * len(q.field(MANY - 1)))
        end = d.ctlsend(bar, SBM_GETPOS)
        self.assertGreater(end, down)
        d.wheel(bar, 120)
        self.assertTrue(k.wait_for(lambda: d.ctlsend(bar, SBM_GETPOS) < end, 3), "the wheel scrolls up")
        # An open drop-down list keeps the wheel: the page stays where it is.
        combo = [c for c in Page(d).shown if c["cls"] == "ComboBox"][0]
        d.focus(k.idx(combo["i"]))
        d.ctlsend(k.idx(combo["i"]), CB_SHOWDROPDOWN, 1)
        self.assertEqual(d.combo(k.idx(combo["i"]))["dropped"], 1)
        held = d.ctlsend(bar, SBM_GETPOS)
        d.wheel(k.idx(combo["i"]), 120)
        d.wheel(k.idx(combo["i"]), 120)
        self.assertEqual(d.ctlsend(bar, SBM_GETPOS), held)
        d.ctlsend(k.idx(combo["i"]), CB_SHOWDROPDOWN, 0)
        # The scroll bar's up arrow: one row a click, down to the first.
        sb = Page(d).bar[0]
        for _ in range(end + 2):
            d.clickat(bar, sb["w"] // 2, 3)
        self.assertTrue(k.wait_for(lambda: d.ctlsend(bar, SBM_GETPOS) == 0, 3))
        q = self.check_page(d, "scroll bar to the top")
        self.assertEqual([q.kids[c["i"]]["vis"] for c in q.field(0)], [1, 1])
        before = d.ctlsend(bar, SBM_GETPOS)
        d.clickat(bar, sb["w"] // 2, sb["h"] - 3)
        self.assertTrue(k.wait_for(lambda: d.ctlsend(bar, SBM_GETPOS) == before + 1, 3),
                        "the down arrow scrolls one row")
        self.check_page(d, "down arrow")

    def test_a_dpi_change_keeps_the_page_whole(self):
        d = self.kit(ini=make_ini()).start(lang="en")
        before = d.client()
        d.dpichanged(144, before["wx"], before["wy"], before["ww"] * 3 // 2, before["wh"] * 3 // 2)
        self.check_page(d, "after the change to 144")
        self.walk_to_the_end(d, "Tab after the change to 144")
        # The last field has the focus and stays in view when the DPI goes back.
        d.dpichanged(96, before["wx"], before["wy"], before["ww"], before["wh"])
        p = self.check_page(d, "back at 96")
        last = p.field(MANY - 1)
        self.assertEqual([p.kids[c["i"]]["vis"] for c in last], [1] * len(last))


class LongTexts(k.KitTest, Checks):
    def headers(self, p):
        return {c["text"]: c for c in p.kids if c["cls"] == "Static"}

    def test_a_long_header_takes_a_second_line_and_pushes_the_rows(self):
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                d = self.kit(ini=make_ini()).start(lang="en", dpi=dpi if dpi != 96 else None)
                p = Page(d)
                st = self.headers(p)
                short, long_ = st["Many settings"], st[LONG_HEADER]
                self.assertGreater(long_["h"], short["h"] * 3 // 2, "two lines")
                first_short = p.field(0)[0]
                first_long = st[LONG_LABEL]
                push = first_long["y"] - first_short["y"]
                self.assertGreaterEqual(push, long_["h"] - short["h"], "the rows move down by the second line")
                d.tab(1)
                self.check_page(d, "long header at %d" % dpi)
                self.assertEqual(d.tooltip(k.idx(long_["i"]))["has"], 0, "a header shown whole has no tooltip")

    def test_cut_texts_end_with_an_ellipsis_and_show_whole_in_a_tooltip(self):
        d = self.kit(ini=make_ini()).start(lang="en")
        d.tab(1)
        p = Page(d)
        st = self.headers(p)
        label = st[LONG_LABEL]
        self.assertTrue(label["style"] & SS_ENDELLIPSIS)
        tip = d.tooltip(k.idx(label["i"]))
        self.assertEqual((tip["has"], tip["text"]), (1, LONG_LABEL))
        # The mouse resting on the cut label brings the tooltip up with the whole text.
        d.hover(k.idx(label["i"]))
        up = k.wait_for(lambda: (lambda t: t if t["shown"] else None)(d.tooltip(k.idx(label["i"]))), 10)
        self.assertIsNotNone(up, "the tooltip never came up")
        self.assertEqual(up["showing"], LONG_LABEL)
        self.assertEqual(d.tooltip(k.idx(st["Short"]["i"]))["has"], 0, "a label shown whole has no tooltip")
        # The checkbox carries its own text: cut with an ellipsis, whole in the tooltip.
        check = [c for c in p.shown if c["cls"] == "Button" and c["text"].endswith("\u2026")]
        self.assertEqual(len(check), 1, [c["text"] for c in p.shown])
        self.assertTrue(LONG_CHECK.startswith(check[0]["text"][:-1]))
        self.assertEqual(d.tooltip(k.idx(check[0]["i"]))["text"], LONG_CHECK)
        # A header too long for two lines ends its second line with an ellipsis.
        d.tab(2)
        p = self.check_page(d, "cut header")
        cut = [c for c in p.shown if c["cls"] == "Static" and c["text"].endswith("\u2026")]
        self.assertEqual(len(cut), 1, [c["text"] for c in p.shown])
        self.assertTrue(TOO_LONG_HEADER.startswith(cut[0]["text"][:-1].rstrip()))
        self.assertEqual(d.tooltip(k.idx(cut[0]["i"]))["text"], TOO_LONG_HEADER)


if __name__ == "__main__":
    k.main()
