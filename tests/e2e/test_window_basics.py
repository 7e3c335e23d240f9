"""The main window as built from launcher.ini: title, status line, visible tab."""
import kit_e2e as k

INI = """[launcher]
title=Demo Game
[tab.video]
header=Video settings
full=Video/fullscreen|bool|Full screen||1
fps=Video/fps|int|FPS limit|30-240|60
[tab.paths]
data=Paths/data|path|Data folder||C:\\data
"""


class TitleAndStatus(k.KitTest):
    def test_english(self):
        kit = self.kit(ini=INI)
        d = kit.start(lang="en")
        self.assertRegex(d.title(), r"^Demo Game - Launcher - version \d+\.\d+\.\d+\+b\d+\.g\w+$")
        self.assertRegex(d.status(), r"^Version \S+\. Settings are saved in game\.ini\.$")


if __name__ == "__main__":
    k.main()
