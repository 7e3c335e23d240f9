"""The example kit of example/ (what the demo shows) opens as it promises: one
row per declared field, values from game.ini, then the seed file, then the
defaults, and its French texts."""
import os

import kit_e2e as k

EXAMPLE = os.path.join(k.SOURCE_DIR, "example")


def declared_fields(ini_text):
    """The labels of the field lines of launcher.ini's tab sections, in order."""
    out, in_tab = [], False
    for line in ini_text.splitlines():
        s = line.strip()
        if not s or s[0] in ";#":
            continue
        if s.startswith("["):
            in_tab = s.startswith("[tab.")
        elif in_tab and "=" in s and not s.startswith("header="):
            out.append(s.split("=", 1)[1].split("|")[2])
    return out


class ExampleKit(k.KitTest):
    def start(self, lang):
        files = {}
        for name in os.listdir(EXAMPLE):
            with open(os.path.join(EXAMPLE, name), "rb") as f:
                files[name] = f.read()
        kit = self.kit(files=files)
        return files, kit.start(lang=lang)

    def row_texts(self, d):
        """Label statics and check boxes, which carry the field labels."""
        kids = d.children()
        status = d.status_index()
        return [c["text"] for c in kids[1:status]
                if (c["cls"] == "Static" and c["id"] == 0) or (c["cls"] == "Button" and c["style"] & 0xF == 3)]

    def test_every_declared_field_has_its_row_and_its_value(self):
        files, d = self.start("en")
        labels = declared_fields(files["launcher.ini"].decode("utf-8"))
        headers = [c["text"] for c in d.find(cls="Static") if c["text"].startswith(("Picture", "Gamepad"))]
        self.assertEqual(len(headers), 2)
        self.assertEqual([t for t in self.row_texts(d) if t not in headers], labels)
        kids = d.children()
        value = {c["text"]: kids[c["i"] + 1] for c in kids if c["cls"] == "Static" and c["i"] + 1 < len(kids)}
        self.assertEqual(value["Music volume"]["text"], "65")        # game.ini
        self.assertEqual(value["Frame rate limit"]["text"], "144")   # seed file
        self.assertEqual(value["Brightness (%)"]["text"], "100")     # default
        self.assertEqual(value["Attack"]["text"], "Y  (4)")          # game.ini, through the pad map
        voices = d.combo(k.idx(value["Voices"]["i"]))
        self.assertEqual(voices["items"][voices["sel"]], "French")                # game.ini: fr

    def test_the_french_texts_replace_the_labels(self):
        _, d = self.start("fr")
        self.assertRegex(d.title(), r"^Tavrin Kalyth - Lanceur - version ")
        texts = self.row_texts(d)
        for want in ("Image et performances", "Plein écran", "Définition", "Limite d'images par seconde",
                     "Volume de la musique", "Sauter", "Dossier des données", "Menu"):
            self.assertIn(want, texts)
        kids = d.children()
        value = {c["text"]: kids[c["i"] + 1] for c in kids if c["cls"] == "Static" and c["i"] + 1 < len(kids)}
        self.assertEqual(d.combo(k.idx(value["Qualité"]["i"]))["items"], ["Basse", "Moyenne", "Haute", "Ultra"])
        self.assertEqual(value["Sauter"]["text"], "A  (1)")


if __name__ == "__main__":
    k.main()
