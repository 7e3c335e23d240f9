"""Bench of kalyth_pad under Wine against the stand-in game with a scripted
pad whose state changes every 10 ms. Prints packets per second, the latency
from a scripted state change to the arrival of the first packet that carries
it (median and p99), and the relay's CPU use (its own process, and the Wine
server beside it). Two peers run in the same session: a bare 4 ms sleep loop
and one that adds the recv and the send every pass of the protocol costs, so
that the figures can be read against what Wine itself spends. With a test DLL
whose empty slots cost 1 ms a call, it also prints the pass rate with a pad at
slot 3 and with no pad against the rate with a pad at slot 0.

    python3 bench/pad/bench_pad.py BUILD_ROOT [seconds]

BUILD_ROOT holds the win32 build; WINEPREFIX must name a running prefix (see
bench_pad.sh, which sets one up)."""

import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build")
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
os.environ.setdefault("KIT_PAD_EXE", os.path.join(BUILD, "win32", "pad", "kalyth_pad.exe"))
os.environ.setdefault("KIT_STANDINS", os.path.join(BUILD, "win32", "standins"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "pad"))
import pad_e2e as p  # noqa: E402

STEP_MS = 10
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def wineserver_pid():
    prefix = os.environ.get("WINEPREFIX", "")
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % d) as f:
                if "wineserver" not in f.read():
                    continue
            with open("/proc/%s/environ" % d, "rb") as f:
                if ("WINEPREFIX=" + prefix).encode() in f.read().split(b"\0"):
                    return int(d)
        except OSError:
            pass
    return None


def script(seconds):
    steps = int((seconds + 5) * 1000 / STEP_MS)
    return "".join("%d 0 %d 0 0 %d 0 0 0\n" % (i * STEP_MS, i & 0xFFFF, i >> 16) for i in range(steps))


def build_peer(workdir):
    exe = os.path.join(workdir, "pass_peer.exe")
    subprocess.run(["i686-w64-mingw32-g++-posix", "-O2", "-static", "-o", exe,
                    os.path.join(HERE, "pass_peer.cpp"), "-lws2_32", "-lwinmm"], check=True)
    return exe


def peer(exe, seconds, with_socket):
    """Passes per second and CPU of the peer loop (its process, the Wine server)."""
    game = p.Game(lifetime=seconds + 30) if with_socket else None
    args = ["wine", exe, str(int(seconds))] + ([str(game.port)] if game else [])
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, env=dict(os.environ, WINEDEBUG="-all"))
    if game:
        game.accept()
    time.sleep(0.5)
    ws = wineserver_pid()
    c0, w0, t0 = cpu_seconds(proc.pid), cpu_seconds(ws) if ws else 0, time.time()
    time.sleep(seconds - 1.0)
    c1, w1, t1 = cpu_seconds(proc.pid), cpu_seconds(ws) if ws else 0, time.time()
    out = proc.communicate()[0].decode()
    if game:
        game.stop()
    return int(out.split()[1]) / seconds, 100 * (c1 - c0) / (t1 - t0), 100 * (w1 - w0) / (t1 - t0)


def relay_run(workdir, seconds):
    game = p.Game(lifetime=seconds + 60)
    relay = p.Relay(workdir, p.PAD_EXE, {"xinput1_4.dll": "xinput_standin.dll"}, script(seconds), p.NATIVE_XINPUT)
    epoch = time.time() * 1000 + 1000
    relay.start([game.port], epoch_ms=epoch)
    game.accept()
    stop = threading.Event()

    def rumble():  # the pass with a rumble packet in it now and then
        n = 0
        while not stop.wait(0.1):
            n += 1
            game.send(p.rumb(n & 0xFFFF, 0))
    threading.Thread(target=rumble, daemon=True).start()
    time.sleep(max(0.0, epoch / 1000 + 0.5 - time.time()))
    ws = wineserver_pid()
    n0, c0, w0, t0 = game.count(), cpu_seconds(relay.proc.pid), cpu_seconds(ws) if ws else 0, time.time()
    time.sleep(seconds)
    n1, c1, w1, t1 = game.count(), cpu_seconds(relay.proc.pid), cpu_seconds(ws) if ws else 0, time.time()
    stop.set()
    game.close()
    rc = relay.wait()

    # Latency: a step's change time to the first packet that shows it.
    first = {}
    for at, pkt in game.snapshot():
        if pkt[:4] != b"APAD":
            continue
        step = int.from_bytes(pkt[4:6], "little") | int.from_bytes(pkt[8:10], "little", signed=True) << 16
        if step not in first:
            first[step] = at
    lat = []
    for step, at in first.items():
        changed = (epoch + step * STEP_MS) / 1000
        if t0 <= changed <= t1:
            lat.append((at - changed) * 1000)
    lat.sort()
    steps_in_window = int((t1 - t0) * 1000 / STEP_MS)
    return {
        "pps": (n1 - n0) / (t1 - t0),
        "cpu": 100 * (c1 - c0) / (t1 - t0),
        "ws": 100 * (w1 - w0) / (t1 - t0),
        "median": statistics.median(lat),
        "p99": lat[min(len(lat) - 1, int(len(lat) * 0.99))],
        "max": lat[-1],
        "seen": len(lat),
        "steps": steps_in_window,
        "framing": len(game.framing_errors),
        "rc": rc,
        "window": t1 - t0,
    }


def slot_rate(workdir, name, script, seconds):
    """Passes per second of the relay with the slow test DLL, whose calls for
    an empty slot take 1 ms each, and its calls per slot in the window."""
    root = os.path.join(workdir, name)
    os.makedirs(root)
    game = p.Game(lifetime=seconds + 30)
    relay = p.Relay(root, p.PAD_EXE, {"xinput1_4.dll": "xinput_standin_slow.dll"}, script, p.NATIVE_XINPUT)
    relay.start([game.port])
    game.accept()
    time.sleep(1.5)
    n0, c0, t0 = game.count(), relay.calls(), time.time()
    time.sleep(seconds)
    n1, c1, t1 = game.count(), relay.calls(), time.time()
    game.close()
    relay.wait()
    return (n1 - n0) / (t1 - t0), [b - a for a, b in zip(c0, c1)]


def slot_bench(workdir, seconds):
    """The pass rate with no pad at slot 0 against the rate with a pad there,
    when an empty slot costs 1 ms a call (as on Windows). Runs alternate, so
    that a drift of the machine's load reaches both alike."""
    cases = [("pad at slot 0", "0 0 0 0 0 0 0 0 0\n"), ("pad at slot 3", "0 3 0 0 0 0 0 0 0\n"), ("no pad", "")]
    rates = {name: [] for name, _ in cases}
    calls = {}
    for round_no in range(2):
        for name, script in cases:
            rate, c = slot_rate(workdir, "%s-%d" % (name.replace(" ", "_"), round_no), script, seconds)
            rates[name].append(rate)
            calls[name] = c
    peer = statistics.mean(rates[cases[0][0]])
    print("empty slots costing 1 ms a call (xinput_standin_slow.dll), 2 rounds of %.0f s each:" % seconds)
    for name, _ in cases:
        r = statistics.mean(rates[name])
        print("  %-16s %7.1f passes/s   ratio to a pad at slot 0 %.3f (goal within 0.02)   calls per slot %s"
              % (name, r, r / peer, calls[name]))


def main():
    workdir = tempfile.mkdtemp(prefix="bench_pad-")
    exe = build_peer(workdir)
    slot_bench(workdir, 8.0)
    r = relay_run(workdir, SECONDS)
    sleep_pps, sleep_cpu, sleep_ws = peer(exe, 10, False)
    sock_pps, sock_cpu, sock_ws = peer(exe, 10, True)
    print("kalyth_pad bench under Wine, %.1f s measured" % r["window"])
    print("  packets/s            %7.1f   (goal >= 240)" % r["pps"])
    print("  latency median       %7.2f ms" % r["median"])
    print("  latency p99          %7.2f ms (goal < 6; max %.2f ms; %d of %d state changes seen)"
          % (r["p99"], r["max"], r["seen"], r["steps"]))
    print("  CPU, relay process   %7.2f %% of one core (goal < 2)" % r["cpu"])
    print("  CPU, Wine server     %7.2f %% of one core" % r["ws"])
    print("  framing errors       %7d   exit code %d" % (r["framing"], r["rc"]))
    print("peers, 10 s each (passes/s, CPU of the process, CPU of the Wine server):")
    print("  4 ms sleep only      %7.1f   %5.2f %%   %5.2f %%   relay/peer rate %.3f"
          % (sleep_pps, sleep_cpu, sleep_ws, r["pps"] / sleep_pps))
    print("  + recv + send        %7.1f   %5.2f %%   %5.2f %%   relay/peer rate %.3f, CPU %.2f"
          % (sock_pps, sock_cpu, sock_ws, r["pps"] / sock_pps, r["cpu"] / sock_cpu if sock_cpu else 0))


if __name__ == "__main__":
    main()
