"""Keyboard navigation of the main window: Tab walks the controls in the order
they were created, skipping labels and every control of the hidden tabs."""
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
        # then Save, Play and Quit: labels, the header and tab two are skipped.
        names = [kids[i]["cls"] for i in stops]
        self.assertEqual(names, ["SysTabControl32", "Button", "ComboBox", "Edit", "Edit", "Button", "Button",
                                 "Edit", "Button", "Button", "Button"])
        self.assertEqual([kids[i]["id"] for i in stops[-3:]], [k.ID_SAVE, k.ID_PLAY, k.ID_QUIT])
        # From the tab control once round, back to it.
        self.assertEqual(self.walk(d, stops[0], len(stops)), stops[1:] + stops[:1])

    def test_after_a_tab_switch_only_that_tabs_controls_are_stops(self):
        d = self.kit(ini=INI).start(lang="en")
        d.tab(1)
        kids = d.children()
        stops = self.stops(d)
        self.assertEqual([kids[i]["cls"] for i in stops],
                         ["SysTabControl32", "Edit", "Edit", "Button", "Button", "Button", "Button"])
        self.assertEqual(self.walk(d, stops[0], len(stops)), stops[1:] + stops[:1])


if __name__ == "__main__":
    k.main()
