"""An import's progress through the real window, in English and French: while
a large disc is extracted (and, from an archive, first unpacked), the status
line gives the step, the percentage and the sizes in MB, and every text read
goes with the bar's position of the same report; the sizes only grow, their
total is the step's, and the end text replaces them."""
import atexit
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import zipfile

import kit_e2e as k
import test_import_cancel as cancel

INI = """[launcher]
title=Progress
[tab.main]
disc=Game/disc|path|Game data||
[extract]
mode=extract
accept=iso,zip
set=Game/disc
"""
# A disc whose large file is holes in the image: it costs the image no room,
# and its copy takes long enough for the status line to be read as it moves.
SMALL = os.urandom(3 * 1000 * 1000)
HOLES = 400 * 1024 * 1024
PAYLOAD = len(SMALL) + HOLES
STEP = {
    "en": {"extract": r"Extracting Big \.\.\. ", "unpack": r"Unpacking Big \.\.\. ",
           "sizes": r"(\d+) % \(([\d.]+) of ([\d.]+) MB\)", "point": ".", "end": "Extraction finished in: "},
    "fr": {"extract": r"Extraction de Big \.\.\. ", "unpack": r"D\u00e9compression de Big \.\.\. ",
           "sizes": r"(\d+) % \(([\d,]+) sur ([\d,]+) Mo\)", "point": ",", "end": "Extraction termin\u00e9e dans : "},
}

_cache = {}


def fixtures():
    """The disc, and a zip that deflates it (its holes to almost nothing)."""
    if _cache:
        return _cache
    if k.E2E_TMP:
        os.makedirs(k.E2E_TMP, exist_ok=True)
    base = tempfile.mkdtemp(prefix="kit-progress-fx-", dir=k.E2E_TMP or None)
    atexit.register(shutil.rmtree, base, True)
    iso = os.path.join(base, "Big.iso")
    cancel.sparse_disc(iso, [("A.BIN", len(SMALL), SMALL), ("B.BIN", HOLES, None)])
    archive = os.path.join(base, "Big.zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.write(iso, "Big.iso")
    _cache.update(iso=iso, zip=archive, zip_size=os.path.getsize(archive))
    return _cache


class Progress(k.KitTest):
    def watch_import(self, name, lang, steps=("extract",)):
        # On a loaded machine the watcher may begin only once the job is far
        # along (its first text is then not the one from before the drop), or
        # read too seldom to catch a report of a step between two others: such a run is
        # made again, up to four times. A window that never shows the figures
        # fails every run.
        for _ in range(4):
            kit, d, seen, before = self.watch_import_once(name, lang)
            if seen[0][0] == before and all(self.reports(seen, lang, step) for step in steps):
                break
        return kit, d, seen

    def watch_import_once(self, name, lang):
        fx = fixtures()
        kit = self.kit(ini=INI)
        os.symlink(fx["iso" if name.endswith(".iso") else "zip"], kit.path(name))
        d = kit.start(lang=lang)
        # A second driver watches from before the drop: the drop returns only
        # once the window has taken it, and the job may be far along by then.
        watcher = k.Driver(kit.env())
        self.addCleanup(watcher.stop)
        watcher.attach(kit.win("launcher.exe"))
        result = {}
        before = d.text(k.idx(d.status_index()))
        thread = threading.Thread(target=lambda: result.update(w=watcher.watch_status(STEP[lang]["end"], 120)))
        thread.start()
        # The watcher's command reaches its driver after a thread switch and a
        # pipe: on a fast machine the whole job can end before that. A second
        # of the unchanged line lets it begin first.
        time.sleep(1)
        try:
            d.drop([kit.win(name)])
        finally:
            thread.join(150)
        seen, reached = result["w"]
        self.assertTrue(reached, seen[-5:])
        return kit, d, seen, before

    def reports(self, seen, lang, step):
        """The (pct, done, total, bar) of each text of the step that gives sizes."""
        pattern = re.compile("^" + STEP[lang][step] + STEP[lang]["sizes"] + "$")
        out = []
        for text, bar in seen:
            m = pattern.match(text)
            if m:
                pct, done, total = m.groups()
                sizes = [float(x.replace(STEP[lang]["point"], ".")) for x in (done, total)]
                out.append((int(pct), sizes[0], sizes[1], bar))
        return out

    def assert_step(self, reports, total_bytes, seen):
        # The watcher reads between the window's reports; on a loaded machine it
        # may catch few of them, but never none of a step that reports sizes.
        self.assertGreaterEqual(len(reports), 1, "the step's progress was never seen: %r" % seen[:8])
        total_mb = total_bytes / 1e6
        last_pct = last_done = -1
        for pct, done, total, bar in reports:
            self.assertEqual(pct, bar, "the text and the bar come from one report")
            self.assertLessEqual(abs(total - total_mb), 1, (total, total_mb))
            self.assertGreaterEqual(pct, last_pct)
            self.assertGreaterEqual(done, last_done)
            self.assertLessEqual(done, total)
            # The sizes are the percentage's: within a MB of rounding.
            self.assertLessEqual(abs(done - total * pct / 100), total / 100 + 1, (pct, done, total))
            last_pct, last_done = pct, done

    def test_extracting_shows_the_percentage_and_the_sizes(self):
        for lang in ("en", "fr"):
            with self.subTest(lang=lang):
                kit, d, seen = self.watch_import("Big.iso", lang)
                self.assert_step(self.reports(seen, lang, "extract"), PAYLOAD, seen)
                self.assertEqual(seen[-1][0], STEP[lang]["end"] + kit.win("data\\Big"))
                self.assertEqual(d.progress()["vis"], 0)
                self.assertEqual(kit.read("data/Big/A.BIN"), SMALL)
                self.assertEqual(os.path.getsize(kit.path("data/Big/B.BIN")), HOLES)

    def test_an_archive_shows_its_unpacking_then_the_extraction(self):
        fx = fixtures()
        kit, d, seen = self.watch_import("Big.zip", "fr", ("unpack", "extract"))
        unpacking = self.reports(seen, "fr", "unpack")
        extracting = self.reports(seen, "fr", "extract")
        self.assert_step(unpacking, fx["zip_size"], seen)
        self.assert_step(extracting, PAYLOAD, seen)
        texts = [t for t, _ in seen]
        first_extract = min(i for i, t in enumerate(texts) if t.startswith("Extraction de Big"))
        self.assertFalse(any(t.startswith("D\u00e9compression") for t in texts[first_extract:]),
                         "the steps come one after the other")
        self.assertEqual(seen[-1][0], STEP["fr"]["end"] + kit.win("data\\Big"))


if __name__ == "__main__":
    k.main()
