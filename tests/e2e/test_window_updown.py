"""A number field's arrows: an up-down control beside its box, inside the
field's row, that the arrow keys, the mouse and the wheel over the focused
box step by one within the range; what they leave is what Save writes. The
range shows in the box's tooltip, in English and French; the arrows scroll
with their row."""
# ctest: RESOURCE_LOCK display
import kit_e2e as k

INI = """[launcher]
title=Arrows
[tab.main]
fps=Video/fps|int|Frame rate limit|30-240|60
offset=Video/offset|int|Offset|-20-20|0
free=Video/free|int|No range||5
"""
UDS = {"ALIGNRIGHT": 0x4, "SETBUDDYINT": 0x2, "ARROWKEYS": 0x20, "NOTHOUSANDS": 0x80}
UDM_GETRANGE32, UDM_GETBUDDY = 0x470, 0x46A
SBM_GETPOS = 0xE1


def number(d, label):
    """The label, box and arrows of the number field."""
    kids = d.children()
    lab = [c for c in kids if c["cls"] == "Static" and c["text"] == label][0]
    box, arrows = kids[lab["i"] + 1], kids[lab["i"] + 2]
    assert box["cls"] == "Edit" and arrows["cls"] == "msctls_updown32", (box, arrows)
    return lab, box, arrows


class Arrows(k.KitTest):
    def test_arrows_are_the_boxs_buddy_beside_it_in_its_row(self):
        d = self.kit(ini=INI).start(lang="en")
        for label in ("Frame rate limit", "Offset", "No range"):
            lab, box, arrows = number(d, label)
            for bit, flag in UDS.items():
                self.assertTrue(arrows["style"] & flag, "%s: UDS_%s" % (label, bit))
            self.assertEqual(arrows["vis"], 1)
            # Right of the box, as tall as it, and no wider than the value column leaves.
            self.assertEqual((arrows["x"], arrows["y"], arrows["h"]), (box["x"] + box["w"], box["y"], box["h"]))
            self.assertEqual(box["w"] + arrows["w"], 80)
            self.assertLessEqual(lab["y"] + lab["h"] - box["y"], 32, "within the row")
            buddy = d.ctlsend(k.idx(arrows["i"]), UDM_GETBUDDY)
            self.assertNotEqual(buddy, 0)

    def test_keys_mouse_and_wheel_step_by_one_within_the_range_and_save_keeps_it(self):
        kit = self.kit(ini=INI)
        d = kit.start(lang="en")
        _, box, arrows = number(d, "Frame rate limit")
        b = k.idx(box["i"])
        d.focus(b)
        steps = [
            (lambda: d.key("up"), "61"),
            (lambda: d.key("down", "down"), "59"),
            (lambda: d.wheel(b, 120), "60"),
            (lambda: d.wheel(b, -360), "57"),
            # The upper and lower halves of the arrows.
            (lambda: d.clickat(k.idx(arrows["i"]), arrows["w"] // 2, 3), "58"),
            (lambda: d.clickat(k.idx(arrows["i"]), arrows["w"] // 2, arrows["h"] - 3), "57"),
            (lambda: (d.settext(b, "240"), d.focus(b), d.key("up")), "240"),
            (lambda: d.wheel(b, 240), "240"),
            (lambda: (d.settext(b, "31"), d.focus(b), d.key("down", "down", "down")), "30"),
            (lambda: d.wheel(b, -120), "30"),
            (lambda: d.key("up"), "31"),
        ]
        for n, (act, want) in enumerate(steps):
            act()
            got = k.wait_for(lambda: (lambda t: t if t == want else None)(d.text(b)), 3)
            self.assertEqual(got, want, "step %d: the box reads %r" % (n, d.text(b)))
        d.click(k.ID_SAVE)
        self.assertEqual(d.status(), "Settings saved.")
        self.assertEqual(kit.ini()["Video"]["fps"], "31")

    def test_negative_range_and_a_leading_minus(self):
        kit = self.kit(ini=INI)
        d = kit.start(lang="en")
        _, box, _ = number(d, "Offset")
        b = k.idx(box["i"])
        d.settext(b, "-19")
        d.focus(b)
        d.key("down", "down", "down")
        self.assertEqual(k.wait_for(lambda: (lambda t: t if t == "-20" else None)(d.text(b)), 3), "-20")
        d.key("up")
        self.assertEqual(k.wait_for(lambda: (lambda t: t if t == "-19" else None)(d.text(b)), 3), "-19")
        # An emptied box or a minus alone still keeps the number the field held.
        d.settext(b, "-")
        d.click(k.ID_SAVE)
        self.assertEqual(kit.ini()["Video"]["offset"], "0")
        self.assertEqual(d.text(b), "0")

    def test_the_wheel_over_a_box_without_the_focus_leaves_it(self):
        d = self.kit(ini=INI).start(lang="en")
        _, box, arrows = number(d, "Frame rate limit")
        _, other, _ = number(d, "Offset")
        d.focus(k.idx(other["i"]))
        d.wheel(k.idx(box["i"]), 120)
        d.wheel(k.idx(arrows["i"]), 120)
        d.cmd("sleep 200")
        self.assertEqual((d.text(k.idx(box["i"])), d.text(k.idx(other["i"]))), ("60", "0"))

    def test_the_range_is_in_the_tooltip_in_english_and_french(self):
        want = {"en": ["From 30 to 240", "From -20 to 20", "From 0 to 100"],
                "fr": ["De 30 \u00e0 240", "De -20 \u00e0 20", "De 0 \u00e0 100"]}
        for lang in ("en", "fr"):
            with self.subTest(lang=lang):
                d = self.kit(ini=INI).start(lang=lang)
                for label, text in zip(("Frame rate limit", "Offset", "No range"), want[lang]):
                    lab, box, arrows = number(d, label)
                    self.assertEqual(d.tooltip(k.idx(box["i"]))["text"], text, label)
                    self.assertEqual(d.tooltip(k.idx(arrows["i"]))["text"], text, label)
                    self.assertEqual(d.tooltip(k.idx(lab["i"]))["has"], 0, "a label shown whole: " + label)
                self.assertEqual(d.text(k.idx(number(d, "No range")[1]["i"])), "5")


class Scrolled(k.KitTest):
    def test_arrows_go_with_their_row_and_the_page_keeps_them_apart(self):
        rows = ["[launcher]", "title=Rows", "[tab.t]"]
        rows += ["n%d=S/n%d|int|Number %d|0-%d|%d" % (i, i, i, 10 + i, i) for i in range(14)]
        d = self.kit(ini="\n".join(rows) + "\n").start(lang="en")
        kids = d.children()
        arrows = [c for c in kids if c["cls"] == "msctls_updown32"]
        self.assertEqual(len(arrows), 14)
        self.assertEqual([a["vis"] for a in arrows], [1] * 11 + [0] * 3)
        bar = [c for c in kids if c["cls"] == "ScrollBar"][0]
        d.focus(k.idx(arrows[0]["i"] - 1))
        # The wheel over the focused box steps it; the page stays.
        d.wheel(k.idx(arrows[0]["i"] - 1), 120)
        self.assertEqual(k.wait_for(lambda: (lambda t: t if t == "1" else None)(d.text(k.idx(arrows[0]["i"] - 1))),
                                    3), "1")
        self.assertEqual(d.ctlsend(k.idx(bar["i"]), SBM_GETPOS), 0)
        # The arrows and the keys tell the window their new position as a
        # scroll (up to 3 here): it is not the page's, which stays at its top.
        d.clickat(k.idx(arrows[0]["i"]), arrows[0]["w"] // 2, 3)
        d.key("up")
        self.assertEqual(k.wait_for(lambda: (lambda t: t if t == "3" else None)(d.text(k.idx(arrows[0]["i"] - 1))),
                                    3), "3")
        self.assertEqual(d.ctlsend(k.idx(bar["i"]), SBM_GETPOS), 0)
        self.assertEqual([c["vis"] for c in d.children() if c["cls"] == "msctls_updown32"], [1] * 11 + [0] * 3)
        # Over another box, the wheel scrolls the page as before.
        d.wheel(k.idx(arrows[5]["i"] - 1), -120)
        self.assertTrue(k.wait_for(lambda: d.ctlsend(k.idx(bar["i"]), SBM_GETPOS) > 0, 3))
        self.assertEqual(d.text(k.idx(arrows[5]["i"] - 1)), "5")
        for _ in range(5):
            d.wheel(k.idx(bar["i"]), -120)
        k.wait_for(lambda: d.children()[arrows[13]["i"]]["vis"], 3)
        kids = d.children()
        now = [kids[a["i"]] for a in arrows]
        self.assertEqual([a["vis"] for a in now], [0] * 3 + [1] * 11)
        for a in now:
            if a["vis"]:
                box = kids[a["i"] - 1]
                self.assertEqual((a["x"], a["y"]), (box["x"] + box["w"], box["y"]))
                self.assertLessEqual(a["y"] + a["h"], 414, "above the page's bottom")
        # A click on the arrows of a scrolled row steps its box and does not scroll the page.
        pos = d.ctlsend(k.idx(bar["i"]), SBM_GETPOS)
        last = now[13]
        d.clickat(k.idx(last["i"]), last["w"] // 2, 3)
        self.assertEqual(k.wait_for(lambda: (lambda t: t if t == "14" else None)(d.text(k.idx(last["i"] - 1))), 3),
                         "14")
        self.assertEqual(d.ctlsend(k.idx(bar["i"]), SBM_GETPOS), pos)


if __name__ == "__main__":
    k.main()
