"""Resolution fields through the real window: the list holds the sizes that the
screen the window is on reports (asked by the same API from the driver, since
Wine's list depends on the X server), each once, widest first, then tallest;
the current mode stands in for a missing default; a stored size the screen
lacks is kept after the modes and saved byte for byte until a mode is picked,
in one key with its separator and in two keys; English and French alike."""
import kit_e2e as k

INI = """[launcher]
title=Resolutions
[tab.video]
res=Video/resolution|resolution|Resolution
size=Video/size|resolution|Size|*|640x480
pair=Video/width+height|resolution|Width and height||640x480
kept=Video/kept|resolution|Kept
kept2=Video/kw+kh|resolution|Kept pair
"""
# A size no screen lists, one in another writing than the field's, two keys
# of which one is no number.
GAME_INI = "[Video]\r\nkept=12345x678\r\nkw=auto\r\nkh=1080\r\nsize=640 * 480\r\n"
SIGN = "\u00d7"


def label(w, h):
    return "%d %s %d" % (w, SIGN, h)


def expected_modes(reported):
    sizes = {(w, h) for w, h in reported if w > 0 and h > 0}
    return sorted(sizes, key=lambda m: (-m[0], -m[1]))


class Resolution(k.KitTest):
    def start(self, lang, game=GAME_INI):
        kit = self.kit(ini=INI, files={"game.ini": game})
        d = kit.start(lang=lang)
        kids = d.children()
        combos = {}
        for c in kids:
            if c["cls"] == "Static" and c["i"] + 1 < len(kids) and kids[c["i"] + 1]["cls"] == "ComboBox":
                combos[c["text"]] = k.idx(c["i"] + 1)
        return kit, d, combos

    def test_the_list_is_the_screens_and_the_values_are_kept(self):
        for lang in ("en", "fr"):
            with self.subTest(lang=lang):
                kit, d, combos = self.start(lang)
                screen = d.screenmodes()
                modes = expected_modes(screen["modes"])
                self.assertTrue(modes, screen)
                self.assertNotIn((12345, 678), modes)
                labels = [label(w, h) for w, h in modes]
                cw, ch = screen["current"]
                res = d.combo(combos["Resolution"])
                self.assertEqual(res["items"], labels)
                self.assertEqual(res["items"][res["sel"]], label(cw, ch), "no default: the current mode")
                kept = d.combo(combos["Kept"])
                self.assertEqual(kept["items"], labels + [label(12345, 678)])
                self.assertEqual(kept["sel"], len(labels))
                pair = d.combo(combos["Kept pair"])
                self.assertEqual(pair["items"], labels + ["auto %s 1080" % SIGN])
                self.assertEqual(pair["sel"], len(labels))
                size = d.combo(combos["Size"])
                self.assertEqual(size["items"][size["sel"]], "640 * 480", "not the field's own writing")

                d.click(k.ID_SAVE)
                video = kit.ini()["Video"]
                self.assertEqual(video["resolution"], "%dx%d" % (cw, ch))
                self.assertEqual(video["kept"], "12345x678")
                self.assertEqual((video["kw"], video["kh"]), ("auto", "1080"))
                self.assertEqual(video["size"], "640 * 480")
                # The declared default, written whether the screen lists it or not.
                self.assertEqual((video["width"], video["height"]), ("640", "480"))

                # A mode picked replaces each kept value in the field's writing.
                w, h = modes[-1]
                for name in ("Kept", "Kept pair", "Size"):
                    d.setcombo(combos[name], len(labels) - 1)
                d.click(k.ID_SAVE)
                video = kit.ini()["Video"]
                self.assertEqual(video["kept"], "%dx%d" % (w, h))
                self.assertEqual((video["kw"], video["kh"]), (str(w), str(h)))
                self.assertEqual(video["size"], "%d*%d" % (w, h))

    def test_a_stored_size_the_screen_lists_is_selected_and_written_back_the_same(self):
        _, probe, _ = self.start("en")
        modes = expected_modes(probe.screenmodes()["modes"])
        w, h = modes[0]
        game = "[Video]\r\nresolution=%dx%d\r\nwidth=%d\r\nheight=%d\r\nsize=%d*%d\r\n" % (w, h, w, h, w, h)
        kit, d, combos = self.start("en", game)
        for name in ("Resolution", "Width and height", "Size"):
            c = d.combo(combos[name])
            self.assertEqual(c["count"], len(modes), name)
            self.assertEqual(c["sel"], 0, name)
        d.click(k.ID_SAVE)
        video = kit.ini()["Video"]
        self.assertEqual(video["resolution"], "%dx%d" % (w, h))
        self.assertEqual((video["width"], video["height"]), (str(w), str(h)))
        self.assertEqual(video["size"], "%d*%d" % (w, h))


if __name__ == "__main__":
    k.main()
