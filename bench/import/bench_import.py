"""Import bench under Wine, in one run, on one disc image:
  - the launcher in mode "extract": the time from the drop's arrival in the
    launcher to the job's end message (both seen inside the launcher by
    probe_hook.dll), and the number of progress messages in between;
  - the peer: kit_extract.exe (the extractor's command line, win64 build) on
    the same image into a fresh folder, timed from its start to its exit; its
    bare start-up (a usage error) is measured too and taken off, which only
    makes the ratio stricter for the launcher.
A third figure runs the extractor alone (callback_cost.exe) with a progress
callback that does nothing and without one: what the reports cost the
extractor itself, which the launcher cannot avoid and kit_extract.exe does
not pay when its output is no terminal.
The two run back to back in each round, in turns first, after one warm-up
each, and the ratio is the median of the rounds' ratios, so that the load of
a shared machine falls on both alike. Every destination is emptied, and the
disk's write-back done, before each run.
Then the archives: a zip and a 7z of the same image, dropped on a fresh
launcher (drop to end message: unpacked in-process, then the image inside
extracted), against, in the same rounds, Debian's bsdtar unpacking the same
archive natively plus our native kit_extract on the unpacked image. It also
counts the progress messages of the unpack alone and compares the peak
working set of the launcher that imported the archives with the one that
imported the plain image. Prints the figures and the goals; run it through
run.sh."""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import kit_e2e as k  # noqa: E402

ROUNDS = int(os.environ.get("KIT_BENCH_ROUNDS", "5"))
DISC = os.environ["KIT_BENCH_DISC"]
WORK = os.environ["KIT_BENCH_WORK"]
PEER = os.environ["KIT_EXTRACT_EXE"]
PROBE = os.environ["KIT_PROBE_EXE"]
CALLBACK_COST = os.environ["KIT_CALLBACK_COST_EXE"]
GOAL_RATIO, GOAL_MESSAGES = 1.05, 101
ARCHIVES = os.environ.get("KIT_BENCH_ARCHIVES", "1") != "0"
ARCHIVE_ROUNDS = int(os.environ.get("KIT_BENCH_ARCHIVE_ROUNDS", "3"))
NATIVE_EXTRACT = os.environ.get("KIT_NATIVE_EXTRACT", "")
GOAL_ARCHIVE_RATIO, GOAL_UNPACK_MESSAGES, GOAL_EXTRA_MIB = 1.3, 50, 64

INI = """[launcher]
title=Import bench
[tab.main]
data=Game/data|path|Game data||
[extract]
mode=extract
set=Game/data
"""


def settle():
    """Writes back what earlier runs left dirty, so that no run pays for another's."""
    os.sync()


def win_dest(dest):
    """A folder that need not exist yet, as the Windows programs are given it."""
    return k.win_path(os.path.dirname(dest)) + "\\" + os.path.basename(dest)


def timed(what, *commands, wine=False):
    """Seconds that the commands take one after the other, once what earlier
    runs left dirty is written back; the bench stops on the first failure."""
    settle()
    started = time.monotonic()
    for argv in commands:
        r = subprocess.run((["wine"] if wine else []) + argv, env=k.wine_env() if wine else None,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL if wine else None)
        if r.returncode != 0:
            raise SystemExit("bench: %s failed (%d): %s" % (what, r.returncode, r.stdout.decode()))
    return time.monotonic() - started


def run_peer(dest):
    shutil.rmtree(dest, True)
    return timed("kit_extract", [PEER, k.win_path(DISC), win_dest(dest)], wine=True)


def peer_start_up():
    """The peer's start and exit alone: a usage error, which reads nothing."""
    times = []
    for _ in range(5):
        started = time.monotonic()
        subprocess.run(["wine", PEER], env=k.wine_env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        times.append(time.monotonic() - started)
    return statistics.median(times)


def run_callback_cost(dest, mode):
    """One timed run of the extractor alone, with a no-op progress callback or without."""
    shutil.rmtree(dest, True)
    settle()
    r = subprocess.run(["wine", CALLBACK_COST, k.win_path(DISC), win_dest(dest), mode], env=k.wine_env(),
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = r.stdout.decode().strip()
    if r.returncode != 0:
        raise SystemExit("bench: callback_cost failed: %s" % out)
    return float(out)


class Launcher:
    def __init__(self):
        root = os.path.join(WORK, "kit")
        shutil.rmtree(root, True)
        os.makedirs(root)
        shutil.copy(k.LAUNCHER_EXE, os.path.join(root, "launcher.exe"))
        with open(os.path.join(root, "launcher.ini"), "w") as f:
            f.write(INI)
        self.kit = k.Kit(root)
        self.out = os.path.join(WORK, "probe.txt")
        self.kit.env_extra["KIT_IMPORT_PROBE_OUT"] = k.win_path(WORK) + "\\probe.txt"
        self.driver = self.kit.start(lang="en")
        self.probe = subprocess.Popen(["wine", PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      env=self.kit.env())
        line = self.probe.stdout.readline().decode().strip()
        if line != "hooked":
            raise SystemExit("bench: import_probe: %s" % line)
        self.setup, self.wind_down = [], []
        self.root = root

    def run(self, image=DISC):
        """One import of image: its seconds, progress messages and last percentage."""
        fig = self.import_figures(image)
        self.setup.append(float(fig["first_ms"]))
        self.wind_down.append(float(fig["ms"]) - float(fig["last_ms"]))
        return float(fig["ms"]) / 1000.0, int(fig["progress"]), int(fig["last"])

    def import_figures(self, image):
        """Drops image and waits for the end; the probe's figures of that import."""
        self.dest = os.path.join(self.root, "data", os.path.splitext(os.path.basename(image))[0])
        shutil.rmtree(self.dest, True)
        if os.path.exists(self.out):
            os.unlink(self.out)
        settle()
        self.driver.drop([k.win_path(image)])
        if not k.wait_for(lambda: os.path.exists(self.out), 1800, 0.02):
            raise SystemExit("bench: the import never ended; status: %s" % self.driver.status())
        with open(self.out) as f:
            fig = dict(line.strip().split("=", 1) for line in f if "=" in line)
        status = k.wait_for(lambda: (lambda t: t if t.startswith("Extraction finished in:") else None)(
            self.driver.status()), 30)
        if fig["result"] != "0" or not status:
            raise SystemExit("bench: the import failed: %s" % self.driver.status())
        shutil.rmtree(self.dest, True)
        return fig

    def peak_mib(self):
        return self.driver.mem()["peak"] / 2**20

    def close(self):
        self.probe.stdin.close()
        self.probe.wait(timeout=30)
        self.kit.cleanup()


def main():
    size = os.path.getsize(DISC)
    peer_dest = os.path.join(WORK, "peer-out")
    launcher = Launcher()
    try:
        start_up = peer_start_up()
        run_peer(peer_dest)
        launcher.run()
        peer, ours, messages, lasts = [], [], [], []
        for i in range(ROUNDS):
            # Each round runs both back to back, in turns first, so that a
            # change of the machine's load falls on both alike.
            if i % 2:
                t, n, last = launcher.run()
                peer.append(run_peer(peer_dest))
            else:
                peer.append(run_peer(peer_dest))
                t, n, last = launcher.run()
            ours.append(t)
            messages.append(n)
            lasts.append(last)
        cost_dest = os.path.join(WORK, "cost-out")
        with_cb, without_cb = [], []
        for _ in range(ROUNDS):
            with_cb.append(run_callback_cost(cost_dest, "with"))
            without_cb.append(run_callback_cost(cost_dest, "without"))
        shutil.rmtree(cost_dest, True)
        plain_peak = launcher.peak_mib()
    finally:
        launcher.close()
        shutil.rmtree(peer_dest, True)
    ratios = [o / max(p - start_up, 1e-9) for p, o in zip(peer, ours)]
    ratio = statistics.median(ratios)
    print("disc: %s, %.0f MiB, %d rounds" % (os.path.basename(DISC), size / 2**20, ROUNDS))
    print("each round, kit_extract / launcher (s): %s" %
          ", ".join("%.3f/%.3f" % r for r in zip(peer, ours)))
    print("kit_extract.exe:  median %7.3f s, best %7.3f s (its bare start-up, %.3f s, is taken off "
          "in the ratio)" % (statistics.median(peer), min(peer), start_up))
    print("launcher import:  median %7.3f s, best %7.3f s (drop to end message)" %
          (statistics.median(ours), min(ours)))
    print("  of which set-up (drop to first report) %.1f ms, end (last report to end message) %.1f ms"
          % (statistics.median(launcher.setup), statistics.median(launcher.wind_down)))
    print("ratio launcher / kit_extract: %.3fx (median of the rounds' ratios; rounds %s) (goal <= %.2fx)" %
          (ratio, " ".join("%.2f" % r for r in ratios), GOAL_RATIO))
    print("progress messages per import: %s; last percentage %s (goal <= %d)" %
          (", ".join(map(str, messages)), ", ".join(map(str, lasts)), GOAL_MESSAGES))
    cost = statistics.median([w / o for w, o in zip(with_cb, without_cb)])
    print("the extractor alone, one process, with a no-op progress callback / without: %.3f / %.3f s "
          "(medians), %.3fx" % (statistics.median(with_cb), statistics.median(without_cb), cost))
    ok = ratio <= GOAL_RATIO and max(messages) <= GOAL_MESSAGES
    print("goals: %s" % ("met" if ok else "NOT met"))
    if ARCHIVES:
        archive_bench(plain_peak)


def make_archives():
    """A zip and a 7z of the disc, made once with 7z's default settings."""
    out = []
    for kind in ("zip", "7z"):
        path = os.path.join(WORK, "bench_disc.%s" % kind)
        if not os.path.exists(path):
            subprocess.run(["7z", "a", "-bd", "-y", "-t" + kind, path, DISC], check=True,
                           stdout=subprocess.DEVNULL)
        out.append(path)
    return out


def run_archive_peer(archive, dest):
    """bsdtar unpacking the archive natively, then our native extraction of its image."""
    shutil.rmtree(dest, True)
    os.makedirs(dest)
    took = timed("bsdtar, then native kit_extract", ["bsdtar", "-xf", archive, "-C", dest],
                 [NATIVE_EXTRACT, os.path.join(dest, os.path.basename(DISC)), os.path.join(dest, "files")])
    shutil.rmtree(dest, True)
    return took


def run_archive_cli(archive, dest):
    """kit_extract.exe ARCHIVE DEST under Wine: the launcher's work without its window."""
    shutil.rmtree(dest, True)
    took = timed("kit_extract.exe on " + archive, [PEER, k.win_path(archive), win_dest(dest)], wine=True)
    shutil.rmtree(dest, True)
    return took


def run_archive_native(archive, dest):
    """Our native kit_extract ARCHIVE DEST: the same unpacker and extractor as the launcher's, natively."""
    shutil.rmtree(dest, True)
    took = timed("native kit_extract on " + archive, [NATIVE_EXTRACT, archive, dest])
    shutil.rmtree(dest, True)
    return took


def archive_bench(plain_peak):
    archives = make_archives()
    dest = os.path.join(WORK, "archive-peer-out")
    launcher = Launcher()
    rows = []
    try:
        for archive in archives:
            launcher.import_figures(archive)  # warm-up
            peer, ours, cli, native, unpack_msgs = [], [], [], [], []
            for i in range(ARCHIVE_ROUNDS):
                for side in ((0, 1, 2, 3) if i % 2 == 0 else (3, 2, 1, 0)):
                    if side == 0:
                        peer.append(run_archive_peer(archive, dest))
                    elif side == 1:
                        fig = launcher.import_figures(archive)
                        ours.append(float(fig["ms"]) / 1000.0)
                        unpack_msgs.append(int(fig["unpack_progress"]))
                    elif side == 2:
                        cli.append(run_archive_cli(archive, dest))
                    else:
                        native.append(run_archive_native(archive, dest))
            rows.append((archive, peer, ours, cli, native, unpack_msgs))
        archive_peak = launcher.peak_mib()
    finally:
        launcher.close()
        shutil.rmtree(dest, True)
    ok = True
    start_up = peer_start_up()
    for archive, peer, ours, cli, native, unpack_msgs in rows:
        ratios = [o / p for p, o in zip(peer, ours)]
        ratio = statistics.median(ratios)
        cli_ratio = statistics.median([o / max(c - start_up, 1e-9) for c, o in zip(cli, ours)])
        print("%s (%.0f MiB), %d rounds, each round bsdtar+kit_extract natively / launcher (s): %s" % (
            os.path.basename(archive), os.path.getsize(archive) / 2**20, len(ours),
            ", ".join("%.3f/%.3f" % r for r in zip(peer, ours))))
        print("  ratio launcher under Wine / the native pair: %.3fx (median; rounds %s) (goal <= %.2fx)" %
              (ratio, " ".join("%.2f" % r for r in ratios), GOAL_ARCHIVE_RATIO))
        print("  kit_extract.exe ARCHIVE DEST under Wine, the same work without the window: median %.3f s "
              "(start-up %.3f s taken off); launcher / it: %.3fx" % (statistics.median(cli), start_up, cli_ratio))
        print("  our kit_extract ARCHIVE DEST natively: median %.3f s; it / the native pair: %.3fx" % (
            statistics.median(native), statistics.median([n / p for p, n in zip(peer, native)])))
        print("  progress messages during the unpack: %s (goal >= %d)" %
              (", ".join(map(str, unpack_msgs)), GOAL_UNPACK_MESSAGES))
        ok = ok and ratio <= GOAL_ARCHIVE_RATIO and min(unpack_msgs) >= GOAL_UNPACK_MESSAGES
    extra = archive_peak - plain_peak
    print("peak working set: %.1f MiB after the archive imports, %.1f MiB after the plain image's: "
          "%+.1f MiB (goal < %d MiB more)" % (archive_peak, plain_peak, extra, GOAL_EXTRA_MIB))
    ok = ok and extra < GOAL_EXTRA_MIB
    print("archive goals: %s" % ("met" if ok else "NOT met"))


if __name__ == "__main__":
    main()
