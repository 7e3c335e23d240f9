"""The French window says the import's steps and failures in French: the
extractor's failure in its own words (the command line keeps English), the
elided "d'" before a name that starts with a vowel, "de" before any other."""
import kit_e2e as k

INI = """[launcher]
title=Fr
[tab.main]
disc=Game/disc|path|Game data||
[extract]
mode=extract
accept=iso
set=Game/disc
"""
HELD = "cmd=cmdrec.exe 0 --sleep=60000\n"


class FrenchImport(k.KitTest):
    def test_a_failure_of_the_extractor_is_said_in_french(self):
        cases = [
            ("fr", "\u00c9chec : Disque ISO9660 non reconnu (2048/2336/2352)"),
            ("en", "Failed: Not a recognized ISO9660 disc (2048/2336/2352)"),
        ]
        for lang, want in cases:
            with self.subTest(lang):
                kit = self.kit(ini=INI, files={"Orvane.iso": b"\0" * 40 * 2048})
                d = kit.start(lang=lang)
                d.drop([kit.win("Orvane.iso")])
                text = k.wait_for(lambda: (lambda t: t if t.startswith(("\u00c9chec", "Failed")) else None)(
                    d.status()), 60)
                self.assertEqual(text, want)
                self.assertNotIn("Game", kit.ini("game.ini") if kit.exists("game.ini") else {})

    def test_de_is_elided_before_a_vowel(self):
        cases = [("Orvane.iso", "Extraction d'Orvane ..."), ("Saga.iso", "Extraction de Saga ...")]
        for name, want in cases:
            with self.subTest(name):
                kit = self.kit(ini=INI + HELD, files={name: b""}, standins={"cmdrec.exe": "cmdrec.exe"})
                d = kit.start(lang="fr")
                d.drop([kit.win(name)])
                self.assertEqual(d.wait_status("Extraction ", 30), want)
                d.postclick(104)  # Cancel, in Play's place
                d.wait_status("Importation annul\u00e9e.", 30)


if __name__ == "__main__":
    k.main()
