"""The main window as a whole: its title and status line in both languages,
the empty window of a kit without launcher.ini, the libraries it runs on."""
import subprocess
import xml.etree.ElementTree as ET

import kit_e2e as k

INI = """[launcher]
title=Demo Game
[tab.video]
header=Video settings
full=Video/fullscreen|bool|Full screen||1
"""
INI_IMPORT = INI + "[extract]\nmode=use\n"
VERSION = r"\d+\.\d+\.\d+\+b\d+\.g\w+"


class TitleAndStatus(k.KitTest):
    CASES = [
        # (launcher.ini, language, title pattern, status pattern, buttons)
        (INI, "en", r"^Demo Game - Launcher - version %s$" % VERSION,
         r"^Version %s\. Settings are saved in game\.ini\.$" % VERSION, ["Save", "Play", "Quit"]),
        (INI_IMPORT, "en", r"^Demo Game - Launcher - version %s$" % VERSION,
         r"^Version %s\. Settings are saved in game\.ini\. Drop the game image onto this window\.$" % VERSION,
         ["Save", "Play", "Quit"]),
        (INI, "fr", r"^Demo Game - Lanceur - version %s$" % VERSION,
         r"^Version %s\. Réglages enregistrés dans game\.ini\.$" % VERSION,
         ["Enregistrer", "Jouer", "Quitter"]),
        (INI_IMPORT, "fr", r"^Demo Game - Lanceur - version %s$" % VERSION,
         r"^Version %s\. Réglages enregistrés dans game\.ini\. Glissez l'image du jeu sur cette fenêtre\.$"
         % VERSION, ["Enregistrer", "Jouer", "Quitter"]),
        # launcher.ini fixes the language whatever the user's interface says.
        (INI.replace("[launcher]\n", "[launcher]\nlang=fr\n"), "en", r" - Lanceur - ", r"^Version .* dans game\.ini",
         ["Enregistrer", "Jouer", "Quitter"]),
        (INI.replace("[launcher]\n", "[launcher]\nlang=en\ngame_ini=cfg\\settings.ini\n"), "fr",
         r" - Launcher - ", r"Settings are saved in cfg\\settings\.ini\.$", ["Save", "Play", "Quit"]),
    ]

    def test_texts(self):
        for ini, lang, title, status, buttons in self.CASES:
            with self.subTest(lang=lang, ini=ini.splitlines()[1]):
                d = self.kit(ini=ini).start(lang=lang)
                self.assertRegex(d.title(), title)
                self.assertRegex(d.status(), status)
                self.assertEqual([d.text(i) for i in (k.ID_SAVE, k.ID_PLAY, k.ID_QUIT)], buttons)

    def test_the_version_is_the_same_in_title_and_status(self):
        d = self.kit(ini=INI).start(lang="en")
        version = d.title().rsplit(" ", 1)[1]
        self.assertIn("Version %s." % version, d.status())


class NoConfiguration(k.KitTest):
    def test_without_launcher_ini_the_window_has_its_frame_and_buttons(self):
        kit = self.kit(ini=None)
        d = kit.start(lang="en")
        self.assertRegex(d.title(), r"^Tavrin Kalyth - Launcher - version ")
        classes = [c["cls"] for c in d.children()]
        # Save, Defaults, Play, the import's Cancel (hidden until an import runs) and Quit.
        self.assertEqual(classes, ["SysTabControl32", "Static", "msctls_progress32", "Button", "Button", "Button",
                                   "Button", "Button"])
        # Save with no fields writes nothing and still succeeds.
        d.click(k.ID_SAVE)
        self.assertEqual(d.status(), "Settings saved.")
        self.assertFalse(kit.exists("game.ini"))


class Libraries(k.KitTest):
    def test_common_controls_6_from_the_side_by_side_store(self):
        d = self.kit(ini=INI).start(lang="en")
        comctl = [m for m in d.modules() if m.split("\\")[-1].lower() == "comctl32.dll"]
        self.assertEqual(len(comctl), 1, comctl)
        # The manifest's dependency is what makes the loader take version 6
        # from winsxs instead of the system folder's version 5.
        self.assertIn("\\winsxs\\", comctl[0].lower())
        self.assertIn("common-controls", comctl[0].lower())

    def test_the_manifest_windows_reads_from_the_executable(self):
        kit = self.kit(ini=INI)
        d = kit.start(lang="en")
        root = ET.fromstring(d.manifest(kit.win("launcher.exe")))
        ns = {"a1": "urn:schemas-microsoft-com:asm.v1", "a3": "urn:schemas-microsoft-com:asm.v3",
              "c": "urn:schemas-microsoft-com:compatibility.v1",
              "w5": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
              "w16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
        comctl = root.find("a1:dependency/a1:dependentAssembly/a1:assemblyIdentity", ns)
        self.assertEqual((comctl.get("name"), comctl.get("version")),
                         ("Microsoft.Windows.Common-Controls", "6.0.0.0"))
        level = root.find("a3:trustInfo/a3:security/a3:requestedPrivileges/a3:requestedExecutionLevel", ns)
        self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
        systems = {e.get("Id") for e in root.findall("c:compatibility/c:application/c:supportedOS", ns)}
        self.assertEqual(systems, {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",    # Windows 7
                                   "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",    # 8
                                   "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",    # 8.1
                                   "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})   # 10 and 11
        settings = root.find("a3:application/a3:windowsSettings", ns)
        self.assertEqual(settings.find("w5:dpiAware", ns).text, "true")
        self.assertEqual(settings.find("w16:dpiAwareness", ns).text, "PerMonitorV2, PerMonitor")
        self.assertEqual(settings.find("w16:longPathAware", ns).text, "true")

    def test_imports_name_system_libraries_only(self):
        out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", k.LAUNCHER_EXE], check=True,
                             capture_output=True, text=True).stdout
        dlls = sorted({l.split(":", 1)[1].strip().lower() for l in out.splitlines() if "DLL Name:" in l})
        system = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "shell32.dll", "ole32.dll",
                  "msvcrt.dll", "advapi32.dll", "shlwapi.dll",
                  # the SHA-1 of the import's check against the known dumps (Windows' CNG)
                  "bcrypt.dll",
                  # the accessible objects that screen readers read (oleacc) and their texts (oleaut32)
                  "oleacc.dll", "oleaut32.dll"}
        self.assertTrue(dlls, "objdump found no imports")
        self.assertEqual([d for d in dlls if d not in system and not d.startswith("api-ms-win-")], [], dlls)
        self.assertIn("comctl32.dll", dlls)


if __name__ == "__main__":
    k.main()
