"""End-to-end test helpers: a fresh kit folder per test, the real launcher.exe
under Wine, and kitdrive.exe (the Win32 test driver) to work its window.

Environment (set by tests/e2e/CMakeLists.txt; ctest also passes WINEPREFIX and
DISPLAY from the shell that ran kit_wine_up):
  KIT_LAUNCHER_EXE  launcher.exe of the win64 build
  KIT_DRIVE_EXE     kitdrive.exe of the win64 build
  KIT_STANDINS      folder of the stand-ins (standin_game.exe, the XInput DLLs, ...)
  KIT_E2E_TMP       where the kit folders go (on the same disk as the Wine prefix)
  KIT_SOURCE_DIR    the source tree (the example kit is in example/)
  KIT_BUILD_DIR     the win64 build folder
  KIT_XDND_EXE      kit_xdnd of the native build (the X11 drag source of drop())
Set KIT_E2E_KEEP=1 to keep the kit folders of the tests.

Typical test:

    import kit_e2e as k

    class PlayTest(k.KitTest):
        def test_play(self):
            kit = self.kit(ini=INI, files={"game.ini": "[Video]\\nfps=30\\n"},
                           standins={"standin_game.exe": "tavrox_kalyth_qm7r.exe"})
            d = kit.start(lang="fr")            # launcher started, driver attached
            d.click(k.ID_SAVE)                  # returns once the handler has run
            self.assertEqual(kit.ini("game.ini")["Video"]["fps"], "30")
            d.postclick(k.ID_PLAY)              # posted: Play may open a message box
            rec = kit.game_record()             # waits for the stand-in game's record
            d.gone(10)

    if __name__ == "__main__":
        k.main()

Kit (self.kit(...)): a folder with launcher.exe, launcher.ini (text, written as
UTF-8; pass bytes for exact bytes), further files, and stand-ins copied under the
names you give. kit.path(name) is its Linux path, kit.win(name) the Windows
path (Z:\\...). kit.start(args=[], lang=None|"en"|"fr", env={}, dpi=None)
starts the launcher and returns a Driver attached to its window; lang "en"
runs it with LC_ALL=C.UTF-8, lang "fr" with LC_ALL=fr_FR.UTF-8, which Wine
turns into a French user interface (where that locale is not installed, Wine
reads Unix names in ASCII: drop or pass non-ASCII names in English tests); dpi=144 runs it (and the driver) in a private copy of the Wine
prefix whose LogPixels is 144, so that parallel tests are not disturbed.
kit.launcher is the Popen of the launcher; kit.wait_exit(timeout) its exit code.
kit.ini(name) reads an ini file of the kit into {section: {key: value}};
kit.game_record() waits for standin_game's record and parses it.

Driver methods (one kitdrive command each; see kitdrive.cpp for the protocol).
A control `ctl` is an int (its control id, e.g. ID_SAVE) or "#N" (its index
among the main window's children in creation order; k.idx(N) makes it):
  attach(exe_win_path, timeout=20, cls="KitLanceur")   launch(cmdline, timeout, cls) -> ms
  title()  client() -> {w,h,ww,wh,wx,wy}  children() -> [{i,id,cls,vis,x,y,w,h,style,exstyle,text}]
  text(ctl)  settext(ctl, s)  click(ctl) -> ms  postclick(ctl)
  tab(n) -> selection  combo(ctl) -> {sel,count,dropped,items}  setcombo(ctl, n)
  check(ctl) -> state  setcheck(ctl, 0|1)  progress() -> {pos,vis}
  drop([paths])  drop_outcome([paths]) -> "dropped"|"refused"  post_drop([paths])
  post(msg, w, l)  send(msg, w, l) -> result  close()  gone(timeout)
  dpichanged(dpi, x, y, w, h)  manifest(exe_win_path) -> the RT_MANIFEST text
  foreground()  focus(ctl)  focused() -> {i,id,cls}  key("esc", "delete", 0x41 ...)
  dialog(timeout) -> {hwnd,title,controls:[{id,vis,cls,text}]}  dlgpress(id)
  dlgselect(win_path)  dlggone(timeout)
  mem() -> {peak,ws}  modules() -> [paths]
  status() -> the status line's text; wait_status(substring, timeout)
  find(cls=None, text=None, vis=None) -> the children that match
  wheel(ctl, delta)  clickat(ctl, x, y)  ctlsend(ctl, msg, w, l) -> result
  tooltip(ctl) -> {has, text, shown, showing}: the main window's tooltip for the control
  hover(ctl): the cursor on the control  keyshift(vk): the key with Shift held
  syscolors({index: 0xRRGGBB})  shot(win_file) -> {w, h}: a BMP of the client area
  fontof(ctl | "tip") -> {font, face, height, weight, italic}  tabrect(n) -> {x, y, w, h, rows}
  textsize(face, height, weight, text) -> {cx, cy, tm}
  accname(ctl, child=0) -> {name, value, role, state}  acchildren(ctl) -> {count, children}
  accdo(ctl, child): accDoDefaultAction  winevents_on()  winevents(ms=0) -> [{event, i, object, child}]
  winevents_off(): the launcher's name (and value, live region) changes as a screen reader hooks them
Keyboard and foreground commands need the display to themselves: put the line
"# ctest: RESOURCE_LOCK display" in such a test file.
"""

import contextlib
import fcntl
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ID_TAB, ID_PLAY, ID_SAVE, ID_QUIT = 100, 101, 102, 103
ID_BROWSE_BASE, ID_PADCAP_BASE = 200, 400
IDOK, IDCANCEL = 1, 2
WM_APP = 0x8000
WM_EXTRACT_PROGRESS, WM_EXTRACT_DONE = WM_APP + 1, WM_APP + 2
DEFAULT_EXE = "tavrox_kalyth_qm7r.exe"

LAUNCHER_EXE = os.environ.get("KIT_LAUNCHER_EXE", "")
DRIVE_EXE = os.environ.get("KIT_DRIVE_EXE", "")
STANDINS = os.environ.get("KIT_STANDINS", "")
E2E_TMP = os.environ.get("KIT_E2E_TMP", "")
SOURCE_DIR = os.environ.get("KIT_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
BUILD_DIR = os.environ.get("KIT_BUILD_DIR", "")
XDND_EXE = os.environ.get("KIT_XDND_EXE", "")


def idx(n):
    """The address of the main window's n-th child (creation order)."""
    return "#%d" % n


def win_path(p):
    """The Windows path under which Wine sees a Linux path."""
    return "Z:" + os.path.realpath(p).replace("/", "\\")


@contextlib.contextmanager
def _one_drop_at_a_time():
    """Holds a lock shared by every test on this X display for the length of a
    drop. Wine's X11 driver gives a drop to the window under its point, and
    tests that run side by side each keep their window on top while they drop:
    two drops at once can land in each other's window. The display is what they
    share, whatever prefix each runs in."""
    display = os.environ.get("DISPLAY", "").replace("/", "_").replace(":", "")
    path = os.path.join(tempfile.gettempdir(), "kit_drop_display%s.lock" % display)
    with open(path, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def unix_path(p, prefix=None):
    """The Linux path of a Windows path as Wine maps it: Z: is the root, other
    drives are the prefix's dosdevices links."""
    if len(p) < 2 or p[1] != ":":
        raise ValueError("not a Windows path with a drive: %r" % p)
    rest = p[2:].replace("\\", "/")
    if p[0].lower() == "z":
        return rest or "/"
    link = os.path.join(prefix or os.environ["WINEPREFIX"], "dosdevices", p[0].lower() + ":")
    return os.path.realpath(link) + rest


def _escape(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")


def _addr(ctl):
    return ctl if isinstance(ctl, str) else str(int(ctl))


def wait_for(pred, timeout, step=0.05):
    """Polls pred() until it gives a true value (returned) or timeout seconds pass (None)."""
    end = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() > end:
            return None
        time.sleep(step)


def wine_env(extra=None):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    if extra:
        env.update(extra)
    return env


class DriverError(Exception):
    pass


def wine_could_not_start(output_lines):
    """Whether a program's output is Wine's own word that it could not start it."""
    return any(b"could not be started" in o for o in output_lines)


class Driver:
    """kitdrive.exe in serve mode: one command line in, one JSON answer out."""

    def __init__(self, env=None):
        self.env = env or wine_env()
        self.starts = 0
        self._spawn()

    def _spawn(self):
        self.proc = subprocess.Popen(["wine", DRIVE_EXE, "serve"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=self.env)
        self.starts += 1
        self.answered = False
        self.lines = queue.Queue()
        threading.Thread(target=self._read, args=(self.proc, self.lines), daemon=True).start()

    @staticmethod
    def _read(proc, lines):
        for raw in proc.stdout:
            lines.put(raw)
        lines.put(None)

    def raw(self, line, timeout=30):
        """Sends one command; returns the answer as a dict, ok or not."""
        if self.proc.poll() is not None:
            raise DriverError("kitdrive has ended")
        self.proc.stdin.write((line + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        # Every answer is one JSON object on a line of its own; anything else
        # on the pipe is not the driver's (a line of Wine's own): it is passed
        # over, and named if no answer comes.
        end = time.monotonic() + timeout
        other = []
        while True:
            try:
                raw = self.lines.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                raise DriverError("no answer to %r within %s s (other output: %r)" % (line, timeout, other))
            if raw is None:
                if not self.answered and self.starts < 3 and wine_could_not_start(other):
                    # Wine's loader sometimes fails to start a program while the
                    # server is busy with many starts: the driver never ran.
                    sys.stderr.write("kit_e2e: kitdrive did not start (%r); starting it again\n" % other)
                    self.stop()
                    self._spawn()
                    return self.raw(line, timeout)
                raise DriverError("kitdrive ended while answering %r (other output: %r)" % (line, other))
            if raw.startswith(b"{"):
                if other:
                    sys.stderr.write("kit_e2e: passed over before the answer to %r: %r\n" % (line, other))
                self.answered = True
                return json.loads(raw.decode("utf-8"))
            other.append(raw)

    def cmd(self, line, timeout=30):
        """Sends one command; raises DriverError unless it succeeded."""
        r = self.raw(line, timeout)
        if not r.get("ok"):
            raise DriverError("%s: %s" % (line, r.get("error")))
        return r

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=5)
            except Exception:
                pass
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except Exception:
                pass

    # -- the main window
    def attach(self, exe_win_path, timeout=20, cls="KitLanceur"):
        return self.cmd("attach %s %d %s" % (cls, timeout * 1000, _escape(exe_win_path)), timeout + 10)

    def launch(self, cmdline, timeout=20, cls="KitLanceur"):
        return self.cmd("launch %s %d %s" % (cls, timeout * 1000, _escape(cmdline)), timeout + 10)["ms"]

    def title(self):
        return self.cmd("title")["text"]

    def client(self):
        return self.cmd("client")

    def children(self):
        return self.cmd("children")["children"]

    def find(self, cls=None, text=None, vis=None):
        return [c for c in self.children()
                if (cls is None or c["cls"].lower() == cls.lower())
                and (text is None or c["text"] == text)
                and (vis is None or c["vis"] == vis)]

    def text(self, ctl):
        return self.cmd("text " + _addr(ctl))["text"]

    def settext(self, ctl, s):
        self.cmd("settext %s %s" % (_addr(ctl), _escape(s)))

    def click(self, ctl, timeout=30):
        return self.cmd("click " + _addr(ctl), timeout)["ms"]

    def postclick(self, ctl):
        self.cmd("postclick " + _addr(ctl))

    def tab(self, n):
        return self.cmd("tab %d" % n)["sel"]

    def combo(self, ctl):
        return self.cmd("combo " + _addr(ctl))

    def setcombo(self, ctl, n):
        self.cmd("setcombo %s %d" % (_addr(ctl), n))

    def check(self, ctl):
        return self.cmd("check " + _addr(ctl))["state"]

    def setcheck(self, ctl, state):
        self.cmd("setcheck %s %d" % (_addr(ctl), state))

    def progress(self):
        return self.cmd("progress")

    def drop(self, paths):
        """Drops the files (Windows paths) onto the window as a file manager does;
        fails unless the window took the drop."""
        outcome = self.drop_outcome(paths)
        if outcome != "dropped":
            raise DriverError("the window did not take the drop: " + outcome)

    def drop_outcome(self, paths):
        """A real drop: kit_xdnd drags the files over the window through the X
        server and Wine's X11 driver, which asks whether the window accepts files
        and, if so, hands it an HDROP made in its own process. Returns "dropped",
        or "refused" when the window does not take files."""
        if not XDND_EXE:
            raise DriverError("KIT_XDND_EXE is not set (run the test through ctest)")
        if not os.path.exists(XDND_EXE):
            raise DriverError("%s is missing: build the native build (scripts/build.sh)" % XDND_EXE)
        files = [unix_path(p, self.env.get("WINEPREFIX")) for p in paths]
        with _one_drop_at_a_time():
            at = self.cmd("droptarget")
            try:
                r = subprocess.run([XDND_EXE, str(at["xwin"]), str(at["x"]), str(at["y"])] + files,
                                   capture_output=True, text=True, env=self.env, timeout=30)
            finally:
                self.cmd("dropdone")
        outcome = r.stdout.strip()
        if r.returncode not in (0, 3):
            raise DriverError("kit_xdnd: %s %s" % (outcome, r.stderr.strip()))
        return outcome

    def post_drop(self, paths):
        """Posts WM_DROPFILES with a block that the driver wrote into the launcher's
        memory. No real drop does that (an HDROP is the shell's, and a window
        that does not accept files gets none): only for what a real drop cannot
        give, such as a name longer than any real file's."""
        self.cmd("drop " + _escape("\t".join(paths)))

    def post(self, msg, w=0, l=0):
        self.cmd("post %d %d %d" % (msg, w, l))

    def send(self, msg, w=0, l=0):
        return self.cmd("send %d %d %d" % (msg, w, l))["result"]

    def dpichanged(self, dpi, x, y, w, h):
        self.cmd("dpichanged %d %d %d %d %d" % (dpi, x, y, w, h))

    def manifest(self, exe_win_path):
        return self.cmd("manifest " + _escape(exe_win_path))["text"]

    def close(self):
        self.cmd("close")

    def gone(self, timeout=10):
        self.cmd("gone %d" % (timeout * 1000), timeout + 10)

    # -- keyboard and focus
    def foreground(self):
        self.cmd("foreground")

    def focus(self, ctl):
        self.cmd("focus " + _addr(ctl))

    def focused(self):
        return self.cmd("focused")

    def key(self, *keys):
        self.cmd("key " + " ".join(str(k) for k in keys))

    # -- mouse and tooltips (the mouse needs the foreground, as the keys do)
    def wheel(self, ctl, delta):
        self.cmd("wheel %s %d" % (_addr(ctl), delta))

    def clickat(self, ctl, x, y):
        self.cmd("clickat %s %d %d" % (_addr(ctl), x, y))

    def ctlsend(self, ctl, msg, w=0, l=0):
        return self.cmd("ctlsend %s %d %d %d" % (_addr(ctl), msg, w, l))["result"]

    def tooltip(self, ctl):
        return self.cmd("tooltip " + _addr(ctl))

    def hover(self, ctl):
        self.cmd("hover " + _addr(ctl))

    def keyshift(self, key):
        self.cmd("keyshift %s" % key)

    # -- dialogs of the launcher's process
    def dialog(self, timeout=10):
        return self.cmd("dialog %d" % (timeout * 1000), timeout + 10)

    def dlgpress(self, button_id):
        self.cmd("dlgpress %d" % button_id)

    def dlgselect(self, win_folder):
        self.cmd("dlgselect " + _escape(win_folder))

    def dlggone(self, timeout=10):
        self.cmd("dlggone %d" % (timeout * 1000), timeout + 10)

    # -- the process
    def mem(self):
        return self.cmd("mem")

    def modules(self):
        return self.cmd("modules")["modules"]

    # -- the status line: the static created just before the progress bar
    def status_index(self):
        kids = self.children()
        for c in kids:
            if c["cls"].lower() == "msctls_progress32":
                return c["i"] - 1
        raise DriverError("no progress bar")

    def status(self):
        return self.text(idx(self.status_index()))

    def wait_status(self, part, timeout=20):
        """Waits until the status line holds part; returns the text (or fails)."""
        i = idx(self.status_index())
        got = wait_for(lambda: (lambda t: t if part in t else None)(self.text(i)), timeout)
        if got is None:
            raise DriverError("status line never held %r; it reads %r" % (part, self.text(i)))
        return got

    def screenmodes(self):
        """The modes the screen of the main window lists, repeats included: {device, modes, current}."""
        return self.cmd("screenmodes")

    def watch_status(self, until, timeout=30):
        """Reads the status line and the bar until the line holds until: the
        [text, pos] pairs seen, each change once, and whether until came."""
        r = self.cmd("watch %s %d %s" % (idx(self.status_index()), int(timeout * 1000), _escape(until)),
                     timeout=timeout + 30)
        return [tuple(x) for x in r["seen"]], bool(r["reached"])
    # -- keys with modifiers, a click with Shift
    def keychord(self, mods, key):
        """key pressed while the modifiers ("ctrl", "ctrl+shift", "alt") are held."""
        self.cmd("keychord %s %s" % (mods, key))

    def shiftclick(self, ctl):
        self.cmd("shiftclick " + _addr(ctl))

    def dlgkey(self, key):
        """key pressed in the dialog that dialog() found, brought to the foreground."""
        self.cmd("dlgkey %s" % key)
    # -- looks: colours, pictures, fonts
    def syscolors(self, colors):
        """Sets the system colours {COLOR_* index: 0xRRGGBB}: for every program
        of the wineserver, so only in a prefix (and display) of the test's own."""
        self.cmd("syscolors " + " ".join("%d 0x%06x" % (i, c) for i, c in sorted(colors.items())))

    def shot(self, win_file):
        """The main window's client area as the screen shows it, into a BMP file -> {w, h}."""
        return self.cmd("shot " + _escape(win_file))

    def fontof(self, ctl):
        """The font of a control ("tip": the main window's tooltip) -> {font, face, height, weight, italic}."""
        return self.cmd("fontof " + _addr(ctl))

    def tabrect(self, n):
        """The tab control's item n -> {x, y, w, h, rows}."""
        return self.cmd("tabrect %d" % n)

    def textsize(self, face, height, weight, text):
        """The extent of text in that font, measured in the driver -> {cx, cy, tm}."""
        return self.cmd("textsize %d %d %s" % (height, weight, _escape(face + "\t" + text)))
    # -- accessibility, through oleacc as a screen reader reads it
    def accname(self, ctl, child=0):
        """The control's accessible object (or its child): {child, name, value, role, state}."""
        return self.cmd("accname %s %d" % (_addr(ctl), child))

    def acchildren(self, ctl):
        """{count, children: [{kind, child, name, value, role, state}]} of the control's object."""
        return self.cmd("acchildren " + _addr(ctl))

    def accdo(self, ctl, child=0):
        self.cmd("accdo %s %d" % (_addr(ctl), child))

    def winevents_on(self):
        """Hooks the launcher's changes of names, values and live regions (EVENT_OBJECT_NAMECHANGE
        to EVENT_OBJECT_LIVEREGIONCHANGED, out of context)."""
        self.cmd("winevents on")

    def winevents(self, ms=0):
        """The events seen since the last call: [{event, i, object, child}]."""
        return self.cmd("winevents list %d" % ms, timeout=30 + ms / 1000)["events"]

    def winevents_off(self):
        self.cmd("winevents off")


# What the launcher adds after a write the system refused: a read-only file
# (as these tests make one), or on Windows a folder that Controlled folder
# access protects.
ACCESS_DENIED = {
    "en": " Access denied: the folder is protected (Windows Security, Controlled folder access) or read-only.",
    "fr": " Acc\u00e8s refus\u00e9 : le dossier est prot\u00e9g\u00e9 (S\u00e9curit\u00e9 Windows, Dispositif d'acc\u00e8s "
          "contr\u00f4l\u00e9 aux dossiers) ou en lecture seule.",
}


def make_read_only(test, path):
    """Makes path read-only for the launcher. Root writes through the mode bits,
    so as root the file is made immutable too; the test is skipped where that
    is not allowed."""
    os.chmod(path, 0o444)
    if os.geteuid() != 0:
        return
    if subprocess.run(["chattr", "+i", path], capture_output=True).returncode != 0:
        test.skipTest("running as root without the right to make a file immutable")
    test.addCleanup(make_writable, path)


def make_writable(path):
    if os.geteuid() == 0:
        subprocess.run(["chattr", "-i", path], capture_output=True)
    os.chmod(path, 0o644)


def parse_ini(data):
    """{section: {key: value}} of an ini file's bytes, in the ANSI code page (cp1252)."""
    out, sec = {}, None
    for line in data.decode("cp1252").splitlines():
        s = line.strip()
        if not s or s[0] in ";#":
            continue
        if s.startswith("[") and "]" in s:
            sec = s[1:s.index("]")]
            out.setdefault(sec, {})
        elif "=" in s and sec is not None:
            k, v = s.split("=", 1)
            out[sec][k.strip()] = v.strip()
    return out


class Kit:
    def __init__(self, root):
        self.root = root
        self.launcher = None
        self.driver = None
        self.env_extra = {}
        self.prefix = None

    def path(self, name=""):
        return os.path.join(self.root, name)

    def win(self, name=""):
        return win_path(self.path(name)).rstrip("\\")

    def write(self, name, content):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("utf-8"))

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(self.path(name))

    def ini(self, name="game.ini"):
        return parse_ini(self.read(name))

    def add_standin(self, built_name, as_name=None):
        os.makedirs(os.path.dirname(self.path(as_name or built_name)), exist_ok=True)
        shutil.copy(os.path.join(STANDINS, built_name), self.path(as_name or built_name))

    def env(self):
        return wine_env(self.env_extra)

    def start(self, args=(), lang=None, env=None, dpi=None, timeout=30, attach=True):
        """Starts launcher.exe; returns a Driver attached to its window."""
        if lang == "fr":
            self.env_extra["LC_ALL"] = "fr_FR.UTF-8"
        elif lang == "en":
            # A UTF-8 locale that every Debian has: Wine reads the Unix names of
            # dropped files and of arguments in the locale's character set,
            # and en_US.UTF-8, where it is not installed, falls back to ASCII.
            self.env_extra["LC_ALL"] = "C.UTF-8"
        if dpi:
            self.use_private_prefix(dpi)
        if env:
            self.env_extra.update(env)
        self.driver = Driver(self.env())
        for start in range(3):
            # What Wine itself says of the start goes to a file of no folder of the kit's.
            said = tempfile.TemporaryFile()
            self.launcher = subprocess.Popen(["wine", self.path("launcher.exe")] + list(args),
                                             cwd=self.root, env=self.env(), stdout=said,
                                             stderr=subprocess.DEVNULL)
            if not attach:
                break
            try:
                self.driver.attach(self.win("launcher.exe"), timeout)
                break
            except DriverError:
                # Wine's loader sometimes fails to start a program while the
                # server is busy with many starts: the launcher never ran.
                said.seek(0)
                if start == 2 or self.launcher.poll() is None or not wine_could_not_start(said.read().splitlines()):
                    raise
                sys.stderr.write("kit_e2e: launcher.exe did not start; starting it again\n")
            finally:
                said.close()
        return self.driver

    def wait_exit(self, timeout=15):
        return self.launcher.wait(timeout=timeout)

    def use_private_prefix(self, dpi):
        """A prefix of this test's own with its own wineserver, so that changing
        LogPixels disturbs no other test. It is copied from the template that
        kit_wine_up made, which no program runs in: the shared prefix is being
        written by the tests beside this one. Hard links, but copies of the
        files at the prefix's top (the registry, the server's own notes),
        which this test's Wine writes."""
        src = os.environ.get("KIT_WINE_TEMPLATE", "")
        if not os.path.isfile(os.path.join(src, ".kit_ready")):
            raise AssertionError("no Wine prefix template (KIT_WINE_TEMPLATE=%r): run the tests "
                                 "from a shell that ran kit_wine_up (scripts/wine_env.sh)" % src)
        self.prefix = self.path("prefix")
        subprocess.run(["cp", "-al", src, self.prefix], check=True)
        for name in os.listdir(self.prefix):
            p = os.path.join(self.prefix, name)
            if os.path.isfile(p) and not os.path.islink(p):
                os.unlink(p)
                shutil.copy2(os.path.join(src, name), p)
        self.env_extra["WINEPREFIX"] = self.prefix
        env = self.env()
        subprocess.run(["wineserver", "-p"], env=env, check=True)
        subprocess.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                        "/t", "REG_DWORD", "/d", str(dpi), "/f"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def game_record(self, timeout=20):
        """Waits for standin_game's record: {cmdline, cwd, exe, game_ini (bytes)}."""
        p = self.path("game_record.txt")
        if not wait_for(lambda: os.path.exists(p), timeout):
            raise AssertionError("the game was not started (no game_record.txt)")
        data = self.read("game_record.txt")
        head, _, ini = data.partition(b"--- game.ini\n")
        rec = {"game_ini": ini}
        for line in head.decode("utf-8").split("\n"):
            if "=" in line:
                k, v = line.split("=", 1)
                rec[k] = v
        return rec

    def cleanup(self):
        if self.driver:
            self.driver.stop()
        if self.launcher and self.launcher.poll() is None:
            self.launcher.kill()
            try:
                self.launcher.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        if self.prefix:
            subprocess.run(["wineserver", "-k"], env=self.env(), timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class KitTest(unittest.TestCase):
    """A TestCase whose kits are made fresh and cleaned up after each test, pass or fail."""

    def kit(self, ini=None, files=None, standins=None, launcher=True):
        base = E2E_TMP or None
        if base:
            os.makedirs(base, exist_ok=True)
        root = tempfile.mkdtemp(prefix="kit-", dir=base)
        kit = Kit(root)
        if not os.environ.get("KIT_E2E_KEEP"):
            self.addCleanup(shutil.rmtree, root, True)
        self.addCleanup(kit.cleanup)
        if launcher:
            shutil.copy(LAUNCHER_EXE, kit.path("launcher.exe"))
        if ini is not None:
            kit.write("launcher.ini", ini)
        for name, content in (files or {}).items():
            kit.write(name, content)
        for built, as_name in (standins or {}).items():
            kit.add_standin(built, as_name)
        return kit


def main():
    for name in ("KIT_LAUNCHER_EXE", "KIT_DRIVE_EXE"):
        if not os.environ.get(name):
            sys.exit("kit_e2e: %s is not set (run the test through ctest)" % name)
    unittest.main(verbosity=2)
