"""The keyboard of a Windows settings window, through the real window:
Ctrl+Tab / Ctrl+Shift+Tab and Ctrl+PgDn / Ctrl+PgUp switch tabs from anywhere,
round the ends, the focus on the new tab's first field; Esc closes an open
list or a tooltip before it quits; Play has the default look while an edit
box, a list or a check box has the focus, a focused push button takes it,
and Enter presses that button."""
# ctest: RESOURCE_LOCK display
import kit_e2e as k

TCM_GETCURSEL = 0x130B
BS_TYPEMASK, BS_DEFPUSHBUTTON = 0xF, 0x1
VK_NEXT, VK_PRIOR, VK_F4 = 0x22, 0x21, 0x73
ID_DEFAULTS = 105
INI = """[launcher]
title=Keys two
[tab.one]
name=A/name|text|Name||x
res=A/res|choice|Resolution|a,b|a
full=A/full|bool|Full screen||0
[tab.two]
header=Second
data=B/data|path|Data||C:\\data
[tab.three]
other=C/other|int|Other|0-9|1
"""
GAME = b"[A]\r\nname=x\r\n"


class Base(k.KitTest):
    def start(self):
        kit = self.kit(ini=INI, files={"game.ini": GAME})
        d = kit.start(lang="en")
        # The cursor off the buttons: a tooltip that came up under it would take the first Esc.
        d.hover(k.ID_TAB)
        return kit, d

    def first_field(self, d, cls, text):
        return [c for c in d.find(cls=cls) if c["text"] == text][0]


class TabKeys(Base):
    def test_ctrl_tab_and_ctrl_page_keys_switch_tabs_round_the_ends(self):
        kit, d = self.start()
        firsts = [self.first_field(d, "Edit", "x")["i"], self.first_field(d, "Edit", "C:\\data")["i"],
                  self.first_field(d, "Edit", "1")["i"]]
        # (where the focus is before, the chord, the tab after)
        steps = [
            ("field", ("ctrl", "tab"), 1),
            ("field", ("ctrl", "tab"), 2),
            ("field", ("ctrl", "tab"), 0),          # round the end
            ("Save", ("ctrl+shift", "tab"), 2),     # round the start, from a button
            ("tab control", ("ctrl", VK_PRIOR), 1),
            ("field", ("ctrl", VK_NEXT), 2),
            ("field", ("ctrl", VK_NEXT), 0),
        ]
        shown = 0
        for where, (mods, key), want in steps:
            with self.subTest(where=where, key=key, want=want):
                target = {"field": k.idx(firsts[shown]), "Save": k.ID_SAVE, "tab control": k.ID_TAB}[where]
                d.focus(target)
                d.keychord(mods, key)
                got = k.wait_for(lambda: d.focused()["i"] == firsts[want], 5)
                self.assertTrue(got, "focus on %r" % d.focused())
                self.assertEqual(d.ctlsend(k.ID_TAB, TCM_GETCURSEL), want)
                visible = {c["i"] for c in d.children() if c["vis"]}
                self.assertIn(firsts[want], visible)
                self.assertFalse({firsts[j] for j in range(3) if j != want} & visible)
                shown = want
        self.assertEqual(kit.read("game.ini"), GAME)


    def test_ctrl_tab_from_an_open_list_closes_it_and_switches(self):
        kit, d = self.start()
        combo = k.idx(d.find(cls="ComboBox")[0]["i"])
        d.focus(combo)
        d.key(VK_F4)
        self.assertTrue(k.wait_for(lambda: d.combo(combo)["dropped"], 5), "the list did not open")
        d.keychord("ctrl", "tab")
        self.assertTrue(k.wait_for(lambda: d.ctlsend(k.ID_TAB, TCM_GETCURSEL) == 1, 5))
        self.assertFalse(d.combo(combo)["dropped"], "the list stayed open over the other page")
        self.assertEqual(d.focused()["i"], self.first_field(d, "Edit", "C:\\data")["i"])


class Escape(Base):
    def test_esc_closes_an_open_list_first_then_quits(self):
        kit, d = self.start()
        combo = k.idx(d.find(cls="ComboBox")[0]["i"])
        d.focus(combo)
        d.key(VK_F4)
        self.assertTrue(k.wait_for(lambda: d.combo(combo)["dropped"], 5), "the list did not open")
        d.key("esc")
        self.assertTrue(k.wait_for(lambda: not d.combo(combo)["dropped"], 5), "the list stayed open")
        self.assertFalse(k.wait_for(lambda: kit.launcher.poll() is not None, 1.5), "Esc quit with the list open")
        # Nothing changed: Esc quits at once.
        d.key("esc")
        d.gone(10)
        self.assertEqual(kit.wait_exit(), 0)
        self.assertEqual(kit.read("game.ini"), GAME)

    def test_esc_takes_a_shown_tooltip_away_before_it_quits(self):
        kit, d = self.start()
        d.focus(k.ID_SAVE)
        d.hover(ID_DEFAULTS)
        up = k.wait_for(lambda: d.tooltip(ID_DEFAULTS)["shown"], 10)
        if not up:
            self.skipTest("the tooltip did not show under this display")
        d.key("esc")
        self.assertTrue(k.wait_for(lambda: not d.tooltip(ID_DEFAULTS)["shown"], 5))
        self.assertIsNone(kit.launcher.poll(), "the first Esc was the tooltip's")
        d.key("esc")
        d.gone(10)


class DefaultLook(Base):
    def style(self, d, ctl_id):
        return [c for c in d.children() if c["id"] == ctl_id][0]["style"] & BS_TYPEMASK

    def default_ids(self, d):
        ids = (k.ID_SAVE, ID_DEFAULTS, k.ID_PLAY, k.ID_QUIT)
        return [i for i in ids if self.style(d, i) == BS_DEFPUSHBUTTON]

    def test_play_is_default_on_fields_and_a_focused_push_button_takes_over(self):
        kit, d = self.start()
        kids = {"edit": k.idx(self.first_field(d, "Edit", "x")["i"]),
                "list": k.idx(d.find(cls="ComboBox")[0]["i"]),
                "check box": k.idx(self.first_field(d, "Button", "Full screen")["i"])}
        order = [("edit", k.ID_PLAY), (k.ID_SAVE, k.ID_SAVE), ("list", k.ID_PLAY), (ID_DEFAULTS, ID_DEFAULTS),
                 (k.ID_QUIT, k.ID_QUIT), ("check box", k.ID_PLAY)]
        for where, want in order:
            with self.subTest(where=where):
                d.focus(kids.get(where, where))
                self.assertTrue(k.wait_for(lambda: self.default_ids(d) == [want], 5), self.default_ids(d))
        # Tab onto Save moves the look too.
        d.focus(kids["check box"])
        d.key("tab")
        self.assertTrue(k.wait_for(lambda: d.focused()["id"] == k.ID_SAVE, 5), d.focused())
        self.assertTrue(k.wait_for(lambda: self.default_ids(d) == [k.ID_SAVE], 5), self.default_ids(d))

    def test_enter_presses_the_focused_push_button(self):
        kit, d = self.start()
        d.settext(k.idx(self.first_field(d, "Edit", "x")["i"]), "typed")
        d.focus(k.ID_SAVE)
        d.key("return")
        d.wait_status("Settings saved.", 10)
        self.assertEqual(kit.ini()["A"]["name"], "typed")
        self.assertFalse(kit.exists("game_record.txt"), "Enter on Save started the game")
        # Enter on Quit quits (nothing is unsaved now).
        d.focus(k.ID_QUIT)
        d.key("return")
        d.gone(10)
        self.assertEqual(kit.wait_exit(), 0)


if __name__ == "__main__":
    k.main()
