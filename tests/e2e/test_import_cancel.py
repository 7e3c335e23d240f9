"""An import that runs is never ended halfway: Play and Enter do not start the
game, closing the window asks first ("no" keeps the window and the import),
and Esc or the Cancel button in Play's place stop it. A stopped import
records nothing in the game's settings; the built-in extractor removes the
file it was writing and keeps the files it had completed; a tool of the job
is ended where it stands. Held in the middle by the project command's
stand-in (cmdrec.exe, which waits) or by a disc with a file of 2 GiB whose
sectors are holes in the image (the copy takes seconds, the image no room)."""
# ctest: RESOURCE_LOCK display
# ctest: TIMEOUT 600
import os

import kit_e2e as k

ID_CANCEL_IMPORT = 104
IDYES, IDNO = 6, 7
WM_COMMAND, WM_QUERYENDSESSION, WM_ENDSESSION = 0x0111, 0x0011, 0x0016
OLD_INI = "[Game]\r\ndisc=C:\\old\r\n"
INI = """[launcher]
title=Cancel
exe=game.exe
[tab.main]
disc=Game/disc|path|Game data||
name=Game/name|text|Name||x
[extract]
mode=extract
accept=iso
set=Game/disc
"""
TOOL = "cmd=cmdrec.exe 0 --make={dst}\\early.txt --sleep=60000 --make={dst}\\late.txt\n"
TEXTS = {
    "en": {"cancelled": "Import cancelled.",
           "play": "An import is running: the game can start once it has finished (Esc cancels the import).",
           "ask": "An import is running. Stop it and quit?", "cancel": "Cancel"},
    "fr": {"cancelled": "Importation annul\u00e9e.",
           "play": "Une importation est en cours : le jeu pourra d\u00e9marrer une fois celle-ci termin\u00e9e "
                   "(\u00c9chap annule l'importation).",
           "ask": "Une importation est en cours. L'arr\u00eater et quitter ?", "cancel": "Annuler"},
}
SMALL = bytes(range(256)) * 4096  # 1 MiB, written whole before the big file starts
BIG_SIZE = 2 << 30


def sparse_disc(path, files):
    """An ISO9660 image of files [(name, size, data or None)] in its root; a file
    without data has holes for sectors, which cost the image no room."""
    def rec(extent, size, flags, ident):
        n = 33 + len(ident) + (33 + len(ident)) % 2
        r = bytearray(n)
        r[0] = n
        r[2:10] = extent.to_bytes(4, "little") + extent.to_bytes(4, "big")
        r[10:18] = size.to_bytes(4, "little") + size.to_bytes(4, "big")
        r[25], r[28], r[32] = flags, 1, len(ident)
        r[33:33 + len(ident)] = ident
        return bytes(r)
    root = rec(18, 2048, 2, b"\0") + rec(18, 2048, 2, b"\1")
    sector, places = 20, []
    for name, size, data in files:
        root += rec(sector, size, 0, name.encode() + b";1")
        places.append((sector, data))
        sector += (size + 2047) // 2048
    with open(path, "wb") as f:
        f.truncate(sector * 2048)
        f.seek(16 * 2048)
        f.write(b"\x01CD001\x01")
        f.seek(16 * 2048 + 156)
        f.write(rec(18, 2048, 2, b"\0")[:34])
        f.seek(17 * 2048)
        f.write(b"\xffCD001\x01")
        f.seek(18 * 2048)
        f.write(root)
        for at, data in places:
            if data:
                f.seek(at * 2048)
                f.write(data)


def listing(kit, rel):
    top = kit.path(rel)
    out = []
    for root, dirs, files in os.walk(top):
        for n in dirs + files:
            out.append(os.path.relpath(os.path.join(root, n), top).replace(os.sep, "/"))
    return sorted(out)


class CancelCase(k.KitTest):
    def start_job(self, lang, tool):
        ini = INI + (TOOL if tool else "")
        kit = self.kit(ini=ini, files={"game.ini": OLD_INI},
                       standins={"cmdrec.exe": "cmdrec.exe", "standin_game.exe": "game.exe"})
        if tool:
            kit.write("disc.iso", b"")
        else:
            sparse_disc(kit.path("disc.iso"), [("A.BIN", len(SMALL), SMALL), ("B.BIN", BIG_SIZE, None),
                                               ("C.BIN", 4, b"tail")])
        d = kit.start(lang=lang)
        d.drop([kit.win("disc.iso")])
        if tool:
            started = k.wait_for(lambda: kit.exists("cmdrec.txt"), 30)
            self.assertTrue(started, "the command never started")
        else:
            moving = k.wait_for(lambda: d.progress()["pos"] >= 1 or None, 60)
            self.assertTrue(moving, "the copy never moved: " + d.status())
        return kit, d

    def button(self, d, ctl_id):
        return [c for c in d.children() if c["id"] == ctl_id][0]

    def assert_running(self, d, texts):
        self.assertFalse(self.button(d, k.ID_PLAY)["vis"], "Play gives its place to Cancel")
        cancel = self.button(d, ID_CANCEL_IMPORT)
        self.assertTrue(cancel["vis"])
        self.assertEqual(cancel["text"], texts["cancel"])

    def assert_nothing_recorded(self, kit):
        self.assertEqual(kit.read("game.ini").decode("cp1252"), OLD_INI)
        self.assertFalse(kit.exists("game_record.txt"), "the game was started")


class GuardedImport(CancelCase):
    def test_play_enter_and_a_refused_close_leave_the_tool_running_and_esc_ends_it(self):
        for lang in ("en", "fr"):
            with self.subTest(lang):
                texts = TEXTS[lang]
                kit, d = self.start_job(lang, tool=True)
                self.assert_running(d, texts)
                d.send(WM_COMMAND, k.ID_PLAY, 0)
                self.assertEqual(d.status(), texts["play"])
                edit = [c for c in d.children() if c["cls"] == "Edit"][0]
                d.focus(k.idx(edit["i"]))
                d.settext(k.idx(d.status_index()), "")
                d.key("return")
                self.assertEqual(d.wait_status(texts["play"][:20], 10), texts["play"], "Enter presses Play")
                d.close()
                box = d.dialog(20)
                self.assertTrue(any(texts["ask"] in c["text"] for c in box["controls"]), box)
                d.dlgpress(IDNO)
                d.dlggone(20)
                self.assert_running(d, texts)
                d.key("esc")
                d.wait_status(texts["cancelled"], 30)
                self.assertEqual(d.status(), texts["cancelled"])
                # The tool was ended: it never reached the file it makes after its minute's wait.
                self.assertTrue(kit.exists("data/disc/early.txt"), "what the tool wrote stays")
                self.assertFalse(kit.exists("data/disc/late.txt"))
                self.assertTrue(self.button(d, k.ID_PLAY)["vis"])
                self.assertFalse(self.button(d, ID_CANCEL_IMPORT)["vis"])
                self.assert_nothing_recorded(kit)
                # With no job, the window closes without a question.
                d.close()
                d.gone(20)
                self.assertEqual(kit.wait_exit(20), 0)


class StoppedExtraction(CancelCase):
    def test_cancel_removes_the_file_being_written_and_keeps_the_completed_one(self):
        kit, d = self.start_job("en", tool=False)
        self.assert_running(d, TEXTS["en"])
        d.postclick(ID_CANCEL_IMPORT)
        d.wait_status("Import cancelled.", 60)
        self.assertEqual(listing(kit, "data/disc"), ["A.BIN"])
        self.assertEqual(kit.read("data/disc/A.BIN"), SMALL)
        self.assert_nothing_recorded(kit)

    def test_quitting_stops_the_copy_before_the_launcher_ends(self):
        kit, d = self.start_job("fr", tool=False)
        d.close()
        box = d.dialog(20)
        self.assertTrue(any(TEXTS["fr"]["ask"] in c["text"] for c in box["controls"]), box)
        d.dlgpress(IDYES)
        d.gone(60)
        self.assertEqual(kit.wait_exit(60), 0)
        self.assertEqual(listing(kit, "data/disc"), ["A.BIN"])
        self.assertEqual(kit.read("data/disc/A.BIN"), SMALL)
        self.assert_nothing_recorded(kit)

    def test_a_logoff_asks_and_an_ending_session_stops_the_copy(self):
        kit, d = self.start_job("en", tool=False)
        # Posted: the question is modal, and the driver must be free to answer it.
        d.post(WM_QUERYENDSESSION, 0, 0)
        box = d.dialog(20)
        self.assertTrue(any(TEXTS["en"]["ask"] in c["text"] for c in box["controls"]), box)
        d.dlgpress(IDNO)
        d.dlggone(20)
        self.assert_running(d, TEXTS["en"])
        # A session that ends anyway (a forced end asks nobody).
        d.post(WM_ENDSESSION, 1, 0)
        d.wait_status("Import cancelled.", 60)
        self.assertEqual(listing(kit, "data/disc"), ["A.BIN"])
        self.assert_nothing_recorded(kit)

if __name__ == "__main__":
    k.main()
