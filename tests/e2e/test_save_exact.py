"""Save writes exactly what the fields show, through the real window: a folder
name that the ANSI code page (1252 here) cannot spell is refused by name and
Play then stays; a stored choice value that a translated list lacks is kept;
number boxes take a minus, keep their number when emptied and say what was
clamped; a settings file with a byte-order mark keeps it."""
import os

import kit_e2e as k

INI = """[launcher]
title=Exact
[tab.main]
data=Paths/data|path|Game folder||C:\\old
name=Video/name|text|Player||Ana
fps=Video/fps|int|FPS limit|30-240|60
offset=Video/offset|int|Offset|-20-20|0
aa=Video/aa|choice|Antialiasing|Off=0,2x=2,4x=4|0
[lang.fr]
main.aa.opts=Non=0,2x=2
"""
GAME_INI = "[Paths]\r\ndata=C:\\old\r\n[Video]\r\nname=Ana\r\nfps=60\r\noffset=7\r\naa=4\r\n"
ES_NUMBER = 0x2000


class Exact(k.KitTest):
    def start(self, lang="en", game=GAME_INI):
        kit = self.kit(ini=INI, files={"game.ini": game})
        kit.add_standin("standin_game.exe", k.DEFAULT_EXE)
        d = kit.start(lang=lang)
        return kit, d

    def control(self, d, label):
        kids = d.children()
        at = [c["i"] for c in kids if c["cls"] == "Static" and c["text"] == label][0]
        return kids[at + 1]

    def test_a_folder_outside_the_code_page_is_refused_by_name_and_play_stays(self):
        kit, d = self.start()
        os.makedirs(kit.path("Łukasz/Games"))
        folder = kit.win("Łukasz\\Games")
        data = k.idx(self.control(d, "Game folder")["i"])
        d.settext(data, folder)
        d.settext(k.idx(self.control(d, "FPS limit")["i"]), "75")
        d.click(k.ID_SAVE)
        self.assertEqual(d.status(), "Game folder was NOT saved: the game's settings file cannot hold its "
                         "characters as they are (outside the system's code page). The other settings were saved.")
        got = kit.ini()
        self.assertEqual(got["Paths"]["data"], "C:\\old")   # no "Lukasz" look-alike
        self.assertEqual(got["Video"]["fps"], "75")
        self.assertEqual(d.text(data), folder)
        # Play saves first: with a field refused, the game does not start.
        d.click(k.ID_PLAY)
        self.assertIn("Game folder was NOT saved", d.status())
        # The window stays, the refused field still marked as not saved.
        self.assertTrue(d.title().startswith("*Exact - Launcher"))
        self.assertFalse(kit.exists("game_record.txt"))
        # A folder the code page spells is saved and Play goes on.
        os.makedirs(kit.path("Zoé/Games"))
        d.settext(data, kit.win("Zoé\\Games"))
        d.postclick(k.ID_PLAY)
        kit.game_record()
        d.gone(10)
        self.assertEqual(kit.ini()["Paths"]["data"], kit.win("Zoé\\Games"))

    def test_a_stored_choice_value_the_translation_lacks_is_kept(self):
        kit, d = self.start(lang="fr")
        aa = k.idx(self.control(d, "Antialiasing")["i"])
        combo = d.combo(aa)
        self.assertEqual((combo["sel"], combo["items"]), (2, ["Non", "2x", "4x"]))
        d.click(k.ID_SAVE)
        self.assertEqual(d.status(), "Réglages enregistrés.")
        self.assertEqual(kit.read("game.ini"), GAME_INI.encode("cp1252"))
        d.setcombo(aa, 0)
        d.click(k.ID_SAVE)
        self.assertEqual(kit.ini()["Video"]["aa"], "0")

    def test_number_boxes_take_a_minus_keep_an_emptied_number_and_tell_a_clamp(self):
        kit, d = self.start()
        offset = self.control(d, "Offset")
        self.assertEqual(offset["style"] & ES_NUMBER, 0)
        box = k.idx(offset["i"])
        cases = [
            ("-5", "-5", "Settings saved."),
            ("", "-5", "Settings saved."),
            ("-", "-5", "Settings saved."),
            ("-35", "-20", "Settings saved. Offset was set to -20 (from -20 to 20)."),
        ]
        for typed, saved, status in cases:
            with self.subTest(typed=typed):
                d.settext(box, typed)
                d.click(k.ID_SAVE)
                self.assertEqual(d.status(), status)
                self.assertEqual(kit.ini()["Video"]["offset"], saved)
                self.assertEqual(d.text(box), saved)

    def test_a_settings_file_with_a_mark_keeps_it_and_its_first_section(self):
        mark = "\ufeff".encode("utf-8")
        game = mark + "[Video]\r\nname=Zoé\r\nfps=90\r\n[Paths]\r\ndata=C:\\old\r\n".encode("cp1252")
        kit, d = self.start(game=game)
        self.assertEqual(self.control(d, "Player")["text"], "Zoé")
        self.assertEqual(self.control(d, "FPS limit")["text"], "90")
        d.settext(k.idx(self.control(d, "FPS limit")["i"]), "120")
        d.click(k.ID_SAVE)
        self.assertEqual(d.status(), "Settings saved.")
        self.assertEqual(kit.read("game.ini"),
                         mark + ("[Video]\r\nname=Zoé\r\nfps=120\r\noffset=0\r\naa=0\r\n"
                                                     "[Paths]\r\ndata=C:\\old\r\n").encode("cp1252"))


if __name__ == "__main__":
    k.main()
