"""Keyboard navigation of the main window: Tab walks the controls in the order
they were created, skipping labels and every control of the hidden tabs; Enter
presses Play, except in an open drop-down list, which it closes."""
# ctest: RESOURCE_LOCK display
import kit_e2e as k

INI = """[launcher]
title=Keys
[tab.one]
header=First tab
full=V/full|bool|Full screen||1
res=V/res|choice|Resolution|a,b|a
fps=V/fps|int|FPS|0-99|5
data=V/data|path|Data||C:\\data
jump=V/jump|pad|Jump||0
name=V/name|text|Name||x
[tab.two]
other=W/other|text|Other||y
more=W/more|path|More||
"""
WS_TABSTOP = 0x10000


class TabOrder(k.KitTest):
    def walk(self, d, start, count):
        """The child indices that take the focus, one Tab press at a time."""
        d.focus(k.idx(start))
        seen = []
        for _ in range(count):
            d.key("tab")
            got = k.wait_for(lambda: (lambda f: f if not seen or f["i"] != seen[-1] else None)(d.focused()), 2)
            seen.append((got or d.focused())["i"])
        return seen

    def stops(self, d):
        """Visible keyboard stops in creation order."""
        return [c["i"] for c in d.children() if c["vis"] and c["style"] & WS_TABSTOP]

    def test_tab_follows_the_creation_order_of_the_shown_tab(self):
        d = self.kit(ini=INI).start(lang="en")
        kids = d.children()
        stops = self.stops(d)
        # tab control, the six value controls and the browse button of tab one,
        # then Save, Defaults, Play and Quit: labels, the header and tab two are skipped.
        names = [kids[i]["cls"] for i in stops]
        self.assertEqual(names, ["SysTabControl32", "Button", "ComboBox", "Edit", "Edit", "Button", "Button",
                                 "Edit", "Button", "Button", "Button", "Button"])
        self.assertEqual([kids[i]["id"] for i in stops[-4:]], [k.ID_SAVE, 105, k.ID_PLAY, k.ID_QUIT])
        # From the tab control once round, back to it.
        self.assertEqual(self.walk(d, stops[0], len(stops)), stops[1:] + stops[:1])

    def test_after_a_tab_switch_only_that_tabs_controls_are_stops(self):
        d = self.kit(ini=INI).start(lang="en")
        d.tab(1)
        kids = d.children()
        stops = self.stops(d)
        self.assertEqual([kids[i]["cls"] for i in stops],
                         ["SysTabControl32", "Edit", "Edit", "Button", "Button", "Button", "Button", "Button"])
        self.assertEqual(self.walk(d, stops[0], len(stops)), stops[1:] + stops[:1])


class EnterPressesPlay(k.KitTest):
    def start(self):
        kit = self.kit(ini=INI, standins={"standin_game.exe": k.DEFAULT_EXE})
        d = kit.start(lang="en")
        return kit, d

    def assert_game_started(self, kit, d):
        rec = kit.game_record()
        self.assertTrue(rec["cmdline"].startswith('"%s\\%s"' % (kit.win(), k.DEFAULT_EXE)), rec)
        d.gone(10)
        self.assertEqual(kit.wait_exit(), 0)
        # Play saves first.
        self.assertEqual(kit.ini()["V"]["name"], "typed")

    def test_enter_in_an_edit_box_or_on_a_check_box_starts_the_game(self):
        for cls in ("Edit", "Button"):
            with self.subTest(control=cls):
                kit, d = self.start()
                # The text field's edit box, or the check box (the first button).
                name_edit = [c for c in d.find(cls="Edit") if c["text"] == "x"][0]
                d.settext(k.idx(name_edit["i"]), "typed")
                target = name_edit if cls == "Edit" else d.find(cls="Button")[0]
                d.focus(k.idx(target["i"]))
                d.key("return")
                self.assert_game_started(kit, d)
                kit.cleanup()

    def test_enter_in_an_open_list_only_closes_it(self):
        kit, d = self.start()
        name_edit = [c for c in d.find(cls="Edit") if c["text"] == "x"][0]
        d.settext(k.idx(name_edit["i"]), "typed")
        combo = k.idx(d.find(cls="ComboBox")[0]["i"])
        d.focus(combo)
        d.key(0x73)   # F4 opens the list
        self.assertTrue(k.wait_for(lambda: d.combo(combo)["dropped"], 5), "the list did not open")
        d.key("down", "return")
        self.assertTrue(k.wait_for(lambda: not d.combo(combo)["dropped"], 5), "the list stayed open")
        self.assertEqual(d.combo(combo)["sel"], 1, "Enter took the entry")
        self.assertFalse(k.wait_for(lambda: kit.exists("game_record.txt"), 1.5), "the game was started")
        self.assertIsNone(kit.launcher.poll())
        # Once the list is closed, Enter is Play again.
        d.key("return")
        self.assert_game_started(kit, d)
        self.assertEqual(kit.ini()["V"]["res"], "b")


if __name__ == "__main__":
    k.main()
