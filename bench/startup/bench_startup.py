"""Start-up bench of the launcher under Wine, in one run:
  - the time from process start to the window shown, for a kit of 96 fields
    over 12 tabs, against bare_window.exe (a window of the same size and style
    and nothing else) and bare_rows.exe (the same window with the same 96 rows
    of the same controls, and nothing of the launcher: the platform's floor),
    all started by kitdrive the same way, alternately;
  - the time of one Save of the 96 fields (the button's handler, as kitdrive's
    sent click measures it), against bare_rows.exe's Save: the same 96
    WritePrivateProfileStringA calls on the same file and nothing else, and
    (a copy of it started with W) the 96 wide calls that the launcher makes;
  - the launcher's peak working set, beside the bare window's.
bare_rows.exe makes the controls that the launcher benched makes, which a
first start of it on a probe kit finds out: an up-down beside each int, a
tool of the tooltip per field and label, a Defaults button, a resolution
field's drop-down of the screen's modes (set KIT_BENCH_EXTRAS to letters of
u, t, d, r to choose them instead). Prints the figures and the goals; run it
through run.sh."""
import os
import shutil
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import kit_e2e as k  # noqa: E402

TABS, PER_TAB = 12, 8
STARTS = int(os.environ.get("KIT_BENCH_STARTS", "15"))
SAVES = int(os.environ.get("KIT_BENCH_SAVES", "20"))
WARMUP = 2
# Field types cycled over each tab's rows: every control kind is built.
KINDS = [("bool", "", "1"), ("choice", "Low=0,Mid=1,High=2,Ultra=3", "1"), ("int", "0-500", "60"),
         ("path", "", "C:\\data"), ("text", "", "name"), ("pad", "", "1"),
         ("choice", "a,b,c,d,e,f,g,h", "c"), ("int", "", "5")]
PAD_MAP = ",".join("B%d:%d:0x%x" % (i, i + 1, 1 << i) for i in range(16))


def is_resolution_row(t, r, resolution):
    """The row that a resolution field takes, when the launcher knows the type:
    the last of the first tab."""
    return resolution and t == 0 and r == PER_TAB - 1

# The launcher's own control ids, and the first ids of the browse and pad buttons.
OWN_BUTTONS = {0, k.ID_PLAY, k.ID_SAVE, k.ID_QUIT, 104}


def find_extras(d, probe):
    """The letters of bare_rows.exe's EXTRAS for the controls the launcher makes,
    from one start of it on a probe kit of one tab: an int with a range and a
    resolution field."""
    if os.environ.get("KIT_BENCH_EXTRAS") is not None:
        return os.environ["KIT_BENCH_EXTRAS"]
    probe.write("launcher.ini", "[launcher]\ntitle=Probe\n[tab.t0]\nf0=S/n|int|Number|0-9|1\n"
                "f1=S/r|resolution|Resolution||\n")
    os.makedirs(probe.root, exist_ok=True)
    shutil.copy(k.LAUNCHER_EXE, probe.path("launcher.exe"))
    d.launch('"%s"' % probe.win("launcher.exe"), 30, "KitLanceur")
    kids = d.children()
    classes = [c["cls"].lower() for c in kids]
    label = next(c for c in kids if c["cls"] == "Static" and c["text"] == "Number")
    extras = ""
    if "msctls_updown32" in classes:
        extras += "u"
    if d.tooltip(k.idx(label["i"]))["has"]:
        extras += "t"
    if any(c["cls"] == "Button" and c["id"] not in OWN_BUTTONS and not 200 <= c["id"] < 600 for c in kids):
        extras += "d"
    # A type the launcher does not know is a text field: an edit box.
    if classes.count("combobox") == 1:
        extras += "r"
    d.close()
    d.gone(15)
    return extras


def kit_files(resolution):
    """launcher.ini, game.ini (half the keys) and the seed file (a quarter)."""
    ini = ["[launcher]", "title=Bench", "seed=S0/seed.ini"]
    game, seed = {}, []
    n = 0
    for t in range(TABS):
        ini.append("[tab.t%d]" % t)
        if t % 2 == 0:
            ini.append("header=Header of tab %d" % t)
        for r in range(PER_TAB):
            word, opts, default = KINDS[r]
            sec, key = "S%d" % t, "k%d" % n
            if is_resolution_row(t, r, resolution):
                # In the place of a row: a 97th field would be one past the table.
                ini.append("f%d=%s/%s|resolution|Field %d||" % (n, sec, key, n))
                n += 1
                continue
            ini.append("f%d=%s/%s|%s|Field %d|%s|%s" % (n, sec, key, word, n, opts, default))
            if n % 2 == 0:
                game.setdefault(sec, []).append("%s=%s" % (key, default))
            elif t == 0:
                seed.append("%s=%s" % (key, default))
            n += 1
    ini += ["[pad]", "map=" + PAD_MAP, "[lang.fr]", "t0=Onglet 0", "[extract]", "mode=extract"]
    game_ini = "".join("[%s]\r\n%s\r\n" % (s, "\r\n".join(v)) for s, v in game.items())
    return "\n".join(ini) + "\n", game_ini, "\n".join(seed) + "\n"


def choice_items(opts):
    """(label, value) of each item of a choice field's option list."""
    out = []
    for part in opts.split(","):
        label, _, value = part.partition("=")
        out.append((label, value if _ else label))
    return out


def pad_caption(code):
    for entry in PAD_MAP.split(","):
        name, c, _ = entry.split(":")
        if int(c) == int(code):
            return name
    return ""


def rows_file(resolution):
    """bare_rows.exe's description of the same window: the tabs, and for each
    field what the launcher shows in its control and what its Save writes."""
    lines = []
    for t in range(TABS):
        lines.append("T\tt%d\t%s" % (t, "Header of tab %d" % t if t % 2 == 0 else ""))
    n = 0
    for t in range(TABS):
        for r in range(PER_TAB):
            word, opts, default = KINDS[r]
            if is_resolution_row(t, r, resolution):
                # No value in the file: the screen's current mode, which bare_rows reads.
                lines.append("F\t%d\tresolution\tField %d\t\t\t0\tS%d\tk%d\t" % (t, n, t, n))
                n += 1
                continue
            text, choices, selected, saved = default, "", 0, default
            if word == "bool":
                selected, saved = int(default != "0"), "1" if default != "0" else "0"
            elif word == "choice":
                items = choice_items(opts)
                choices = "|".join(label for label, _ in items)
                selected = next((i for i, (_, v) in enumerate(items) if v == default), 0)
                saved, text = items[selected][1], ""
            elif word == "pad":
                text = pad_caption(default)
            elif word == "int" and opts:
                choices = opts.replace("-", "|", 1)
            lines.append("F\t%d\t%s\tField %d\t%s\t%s\t%d\tS%d\tk%d\t%s" % (
                t, word, n, text, choices, selected, t, n, saved))
            n += 1
    return "\n".join(lines) + "\n"


def timed_saves(d, kit, stale_ini, windows):
    """SAVES rounds; in each, every window in turn gets a Save on a file whose
    every value differs, then one with nothing left to change. Taking turns,
    the launcher and its peer meet the same state of the disk and the machine.
    Per window: (changed, unchanged, the file after its last Save)."""
    out = {name: ([], [], None) for name, _, _ in windows}
    for _ in range(SAVES):
        for name, exe, cls in windows:
            d.attach(exe, 10, cls)
            # The first click activates the window, which under Wine may wait on
            # the X server; the foreground is taken first so that only Save is timed.
            d.foreground()
            # A file whose every value differs from the window's: each of the
            # 96 writes changes the file, as the first Save after edits does.
            kit.write("game.ini", stale_ini)
            changed, unchanged, _ = out[name]
            changed.append(d.click(k.ID_SAVE))
            # Then the same Save again, with nothing left to change.
            unchanged.append(d.click(k.ID_SAVE))
            out[name] = (changed, unchanged, kit.ini("game.ini"))
    return out


def start_and_close(d, cmdline, cls):
    """Starts a program through the driver; the ms to its window and its peak working set."""
    ms = d.launch(cmdline, 30, cls)
    peak = d.mem()["peak"]
    d.close()
    d.gone(15)
    return ms, peak


def mib(n):
    return n / (1024.0 * 1024.0)


def main():
    bare = os.environ["KIT_BARE_EXE"]
    bare_rows = os.environ["KIT_BARE_ROWS_EXE"]
    kit = k.Kit(os.path.join(os.environ["KIT_BENCH_KIT"], "full"))
    empty = k.Kit(os.path.join(os.environ["KIT_BENCH_KIT"], "empty"))
    d = k.Driver(k.wine_env())
    try:
        extras = find_extras(d, k.Kit(os.path.join(os.environ["KIT_BENCH_KIT"], "probe")))
    except Exception:
        d.stop()
        raise
    resolution = "r" in extras
    ini, game_ini, seed = kit_files(resolution)
    stale_ini = "".join("[S%d]\r\n%s" % (t, "".join("k%d=stale\r\n" % n for n in range(t * PER_TAB, (t + 1) * PER_TAB)))
                        for t in range(TABS))
    kit.write("launcher.ini", ini)
    kit.write("seed.ini", seed)
    kit.write("rows.txt", rows_file(resolution))
    for where in (kit, empty):
        os.makedirs(where.root, exist_ok=True)
        shutil.copy(k.LAUNCHER_EXE, where.path("launcher.exe"))
    launcher_cmd = '"%s"' % kit.win("launcher.exe")
    rows_cmd = '"%s" "%s" "%s" A %s' % (k.win_path(bare_rows), kit.win("rows.txt"), kit.win("game.ini"),
                                         extras or "-")
    programs = (("bare", '"%s"' % k.win_path(bare), "KitBareWindow"),
                ("rows", rows_cmd, "KitBareRows"),
                ("launcher", launcher_cmd, "KitLanceur"),
                ("empty", '"%s"' % empty.win("launcher.exe"), "KitLanceur"))
    try:
        times = {"launcher": [], "bare": [], "rows": [], "empty": []}
        peaks = {"launcher": [], "bare": [], "rows": [], "empty": []}
        for i in range(WARMUP + STARTS):
            # The game's file is put back each time, so every start reads the same.
            kit.write("game.ini", game_ini)
            for name, cmd, cls in programs:
                ms, peak = start_and_close(d, cmd, cls)
                if i >= WARMUP:
                    times[name].append(ms)
                    peaks[name].append(peak)
        kit.write("game.ini", game_ini)
        d.launch(launcher_cmd, 30, "KitLanceur")
        fields = sum(1 for c in d.children() if c["cls"] == "Static" and c["text"].startswith("Field"))
        fields += sum(1 for c in d.children() if c["cls"] == "Button" and c["text"].startswith("Field"))
        # The floor beside it: the same writes on the same file, from the peer's Save.
        d.launch(rows_cmd, 30, "KitBareRows")
        # The wide peer is a copy under another name, so that the driver tells the two windows apart.
        shutil.copy(bare_rows, kit.path("bare_rows_w.exe"))
        d.launch('"%s" "%s" "%s" W %s' % (kit.win("bare_rows_w.exe"), kit.win("rows.txt"), kit.win("game.ini"),
                                           extras or "-"), 30, "KitBareRows")
        windows = (("launcher", kit.win("launcher.exe"), "KitLanceur"),
                   ("rows", k.win_path(bare_rows), "KitBareRows"),
                   ("rows_w", kit.win("bare_rows_w.exe"), "KitBareRows"))
        saves = timed_saves(d, kit, stale_ini, windows)
        changed, unchanged, written = saves["launcher"]
        peer_changed, peer_unchanged, peer_written = saves["rows"]
        wide_changed, wide_unchanged, wide_written = saves["rows_w"]
        d.attach(kit.win("launcher.exe"), 10, "KitLanceur")
        status = d.status()
        peak_after = d.mem()["peak"]
        for _, exe, cls in windows:
            d.attach(exe, 10, cls)
            d.close()
            d.gone(15)
    finally:
        d.stop()

    bare_ms, launcher_ms = statistics.median(times["bare"]), statistics.median(times["launcher"])
    ratio = launcher_ms / bare_ms
    save_ms = statistics.median(changed)
    still_stale = sum(1 for sec in written.values() for v in sec.values() if v == "stale")
    print("start-up bench under Wine: %d fields over %d tabs (%d found in the window); "
          "%d starts of each program, alternating, after %d warm-up starts" % (TABS * PER_TAB, TABS, fields,
                                                                                 STARTS, WARMUP))
    names = {"u": "an up-down per int", "t": "a tooltip tool per field and label", "d": "a Defaults button",
             "r": "a resolution drop-down of the screen's modes"}
    print("  controls the launcher makes beyond the rows, made by bare rows too: %s"
          % (", ".join(names[c] for c in extras if c in names) or "none"))
    rows_ms = statistics.median(times["rows"])
    floor_ratio = launcher_ms / rows_ms
    print("  process start to window shown, median (min..max):")
    for name, label in (("bare", "bare window"), ("rows", "bare rows"), ("launcher", "launcher"),
                        ("empty", "no fields")):
        v = times[name]
        print("    %-12s %8.1f ms  (%.1f..%.1f)  %.2fx the bare window, %.2fx the bare rows" % (
            label, statistics.median(v), min(v), max(v), statistics.median(v) / bare_ms,
            statistics.median(v) / rows_ms))
    print("    launcher / bare window %6.2f   goal <= 1.25: %s" % (ratio, "met" if ratio <= 1.25 else "MISSED"))
    print("    launcher / bare rows   %6.2f   goal <= 1.1: %s" % (floor_ratio, "met" if floor_ratio <= 1.1 else "MISSED"))
    print("    (\"bare rows\" is the same window and %d rows of the same controls with nothing of the launcher;"
          % (TABS * PER_TAB))
    print("     \"no fields\" is the launcher without launcher.ini: its frame, status line and buttons)")
    peer_ms = statistics.median(peer_changed)
    save_ratio = save_ms / peer_ms
    print("  one Save of %d fields, median of %d, the launcher and the bare writes taking turns (min..max):"
          % (TABS * PER_TAB, SAVES))
    print("    launcher, every value changed   %6.1f ms  (%.1f..%.1f)   goal < 50 ms: %s"
          % (save_ms, min(changed), max(changed), "met" if save_ms < 50 else "MISSED"))
    print("    bare writes, every value changed %5.1f ms  (%.1f..%.1f)   (%d WritePrivateProfileStringA calls)"
          % (peer_ms, min(peer_changed), max(peer_changed), TABS * PER_TAB))
    wide_ms = statistics.median(wide_changed)
    print("    bare wide writes, every value changed %5.1f ms  (%.1f..%.1f)   (%d WritePrivateProfileStringW calls,"
          " as the launcher makes them)" % (wide_ms, min(wide_changed), max(wide_changed), TABS * PER_TAB))
    print("    launcher / bare writes  %6.2f   goal <= 1.1: %s" % (save_ratio, "met" if save_ratio <= 1.1 else "MISSED"))
    print("    launcher / bare wide writes  %6.2f" % (save_ms / wide_ms))
    print("    nothing changed: launcher %.1f ms (%.1f..%.1f), bare writes %.1f ms (%.1f..%.1f), wide %.1f ms"
          % (statistics.median(unchanged), min(unchanged), max(unchanged), statistics.median(peer_unchanged),
             min(peer_unchanged), max(peer_unchanged), statistics.median(wide_unchanged)))
    print("    values left stale in game.ini after the Saves: %d (0 expected)" % still_stale)
    print("    the bare writes left the same file as the launcher's Save: %s"
          % ("yes" if peer_written == written == wide_written else "NO, they differ: the peer is not the same work"))
    print("    status line after the Saves: %s" % status)
    print("  peak working set: launcher %.1f MiB after start, %.1f MiB after the Saves; "
          "without fields %.1f MiB; bare window %.1f MiB; bare rows %.1f MiB"
          % (mib(max(peaks["launcher"])), mib(peak_after), mib(max(peaks["empty"])), mib(max(peaks["bare"])),
             mib(max(peaks["rows"]))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
