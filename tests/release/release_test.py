"""The release zip that scripts/package.sh made (the release.package test, in
$KIT_RELEASE_DIR/a): what it holds, the version every executable carries,
that nothing of this machine is in it, and that its programs run from it.

    release_test.py               the checks of the zip, and its programs under Wine
    release_test.py reproducible  builds the package again in another folder, at
                                  another time, with another time zone and umask,
                                  and compares the bytes
    release_test.py reuse_libs    builds it with --reuse-libs over a copy of the
                                  first build's libraries: reused, the same bytes

Environment (tests/release/CMakeLists.txt): KIT_RELEASE_DIR, KIT_SOURCE_DIR,
KIT_PAD_STANDINS (the 32-bit stand-ins), and what kit_e2e.py reads
(KIT_DRIVE_EXE, KIT_E2E_TMP; WINEPREFIX and DISPLAY from the shell).
"""
import getpass
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "pad"))
import kit_e2e as k  # noqa: E402
import pad_e2e as p  # noqa: E402
import pe_resources  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "release"))
import kit_doc  # noqa: E402

RELEASE_DIR = os.environ.get("KIT_RELEASE_DIR", "")
SOURCE_DIR = os.path.realpath(os.environ.get("KIT_SOURCE_DIR", os.path.join(HERE, "..", "..")))
p.STANDINS = os.environ.get("KIT_PAD_STANDINS", p.STANDINS)

EXES = ["launcher.exe", "kalyth_pad.exe", "kit_extract.exe"]
TEXTS = ["launcher.ini", "seed_defaults.ini", "README.txt", "LICENSE", "THIRD-PARTY-NOTICES.txt"]


SYSTEM_FOLDERS = {"/tmp", "/var", "/var/tmp", "/usr", "/opt", "/srv", "/home", "/mnt", "/media", "/run"}


def git(*args):
    return subprocess.run(["git", "-C", SOURCE_DIR] + list(args), check=True, capture_output=True,
                          text=True).stdout.strip()


def git_version():
    """The version as cmake/version.cmake makes it from git: base+bCOUNT.gREV."""
    with open(os.path.join(SOURCE_DIR, "cmake", "version.cmake")) as f:
        base = re.search(r'set\(KIT_VERSION_BASE "([0-9.]+)"\)', f.read()).group(1)
    count = int(git("rev-list", "--count", "HEAD"))
    return base, count, "%s+b%d.g%s" % (base, count, git("rev-parse", "--short=7", "HEAD"))


def linux_checkers(dist):
    """The Linux kit_check beside the zip, as a list of its path (empty when the build has none)."""
    return [os.path.join(dist, n) for n in sorted(os.listdir(dist)) if n.startswith("kit_check-")
            and n.endswith("-linux-x86_64")]


def the_zip(folder):
    dist = os.path.join(folder, "dist")
    zips = [n for n in os.listdir(dist) if n.endswith(".zip")]
    if len(zips) != 1:
        raise AssertionError("expected one zip in %s, found %r" % (dist, zips))
    return os.path.join(dist, zips[0])


def read_zip(path):
    """{name: bytes} in the zip's order."""
    with zipfile.ZipFile(path) as z:
        return {i.filename: z.read(i) for i in z.infolist()}


def machine_words():
    """What would tell this machine, this user or these folders apart, as it
    could appear in a binary or a text: paths in both slash forms, the user's
    home, the user and host names (bare when long enough not to be a common
    fragment of other text, else in the forms paths and prompts use)."""
    user, host = getpass.getuser(), socket.gethostname().split(".")[0]
    words = {SOURCE_DIR, os.path.realpath(RELEASE_DIR), "/home/" + user, user + "@" + host,
             "\\Users\\" + user, "/" + user + "/"}
    home = os.path.expanduser("~")
    if home not in ("/", ""):
        words.add(home + "/")
    for name in (user, host):
        if len(name) >= 5:
            words.add(name)
    # Every folder above the source tree: a machine's own layout, but for the
    # root and the system's own folders, which every machine has.
    d = os.path.dirname(SOURCE_DIR)
    while d not in ("/", "") and d not in SYSTEM_FOLDERS:
        words.add(d + "/")
        d = os.path.dirname(d)
    out = set()
    for w in words:
        for form in (w, w.replace("/", "\\")):
            out.add(form.encode("utf-8"))
            out.add(form.encode("utf-16-le"))
    return sorted(out)


NAME_BYTES = frozenset(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-~")
# What ends a variable that a build file puts before a relative name:
# ${DIR}/q7fold/, $(DIR)/q7fold/, %DIR%\q7fold\.
VARIABLE_ENDS = frozenset(b"})%")


def starts_a_path(data, at, wide):
    """A folder word leaks only where an absolute path begins: "/q7fold/" in
    "tests/q7fold/" is a relative name of the tree, in any checkout, and so is
    "${DIR}/q7fold/"; after an option ("-I/q7fold/") or a separator it is a path
    of this machine."""
    step = 2 if wide else 1
    if at >= step and data[at - step] in VARIABLE_ENDS and (not wide or data[at - 1] == 0):
        return False
    begin = at
    while begin >= step and data[begin - step] in NAME_BYTES and (not wide or data[begin - 1] == 0):
        begin -= step
    return begin == at or data[begin:begin + 1] == b"-"


def ends_a_name(data, end, wide):
    """A folder word that does not end in a separator names the whole folder:
    "/q7fold/work" is not found in "/q7fold/workshop"."""
    if wide:
        return end + 1 >= len(data) or data[end + 1] != 0 or data[end] not in NAME_BYTES
    return end >= len(data) or data[end] not in NAME_BYTES


def leak_at(data, w):
    if not w.startswith((b"/", b"\\")):
        return data.find(w)
    wide = b"\0" in w
    open_end = not w.rstrip(b"\0").endswith((b"/", b"\\"))
    at = data.find(w)
    while at >= 0 and not (starts_a_path(data, at, wide) and (not open_end or ends_a_name(data, at + len(w), wide))):
        at = data.find(w, at + 1)
    return at


def leaks(name, data, words):
    found = []
    for w in words:
        at = leak_at(data, w)
        if at >= 0:
            found.append("%s holds %r at %d" % (name, w, at))
    return found


class LeakRule(unittest.TestCase):
    def test_a_folder_word_leaks_as_a_whole_absolute_path(self):
        # A checkout under /q7fold/work/main, where "tests/q7fold/" and
        # "liblzma/q7fold/" would be names of the tree, not of the machine.
        cases = [("tests/q7fold/x", "/q7fold/", False), ("src/liblzma/q7fold/crc.h", "/q7fold/", False),
                 ("-I/q7fold/work/main/x", "/q7fold/", True), ('"/q7fold/x"', "/q7fold/", True),
                 ("/q7fold/", "/q7fold/", True), ("Z:\\q7fold\\x", "\\q7fold\\", True),
                 ("kit\\q7fold\\x", "\\q7fold\\", False),
                 ("/q7fold/work", "/q7fold/work", True), ("/q7fold/work/x", "/q7fold/work", True),
                 ("(/q7fold/work)", "/q7fold/work", True), ("/q7fold/workshop", "/q7fold/work", False),
                 ("/q7fold/work.d", "/q7fold/work", False),
                 ("${CMAKE_CURRENT_SOURCE_DIR}/q7fold/x.cpp", "/q7fold/", False),
                 ("$(srcdir)/q7fold/x", "/q7fold/", False), ("%KIT%\\q7fold\\x", "\\q7fold\\", False),
                 ("x} /q7fold/x", "/q7fold/", True)]
        for text, word, leaked in cases:
            for form in ("utf-8", "utf-16-le"):
                with self.subTest(text=text, form=form):
                    found = leaks("f", text.encode(form), [word.encode(form)])
                    self.assertEqual(bool(found), leaked, found)

    def test_other_words_leak_anywhere(self):
        self.assertTrue(leaks("f", b"xbuilderhost7y", [b"builderhost7"]))


def repository_paths(text, tracked, members):
    """The names in a page of the zip that point into the source tree and not
    at a member of the zip: a path under one of the tree's top folders
    ("tests/e2e/x.py", "example/", "./demo.sh"), a file of the top that the
    zip does not hold, and the words that send a reader to the tree."""
    tops = sorted({t.split("/")[0] for t in tracked if "/" in t})
    top_files = sorted({t for t in tracked if "/" not in t} - set(members))
    found = []
    path = re.compile(r"(?<![\w./\\-])(?:\./)?(?:%s)/[\w.*/<>-]*" % "|".join(map(re.escape, tops)))
    for m in path.finditer(text):
        name = m.group(0).rstrip(".")
        if name not in members:
            found.append(name)
    for name in top_files:
        found += re.findall(r"(?<![\w./-])(?:\./)?%s(?![\w-])" % re.escape(name), text)
    found += re.findall(r"\./[\w-]+\.sh|\brepository\b|\$KIT_BUILD|\bsource tree\b", text)
    return found


class DocRule(unittest.TestCase):
    def test_what_counts_as_a_path_of_the_tree(self):
        tracked = ["demo.sh", "LICENSE", "README.md", "tests/e2e/a.py", "example/launcher.ini", "docs/import.md"]
        members = ["LICENSE", "docs/import.md", "launcher.ini"]
        cases = [("see `tests/e2e/a.py`", ["tests/e2e/a.py"]), ("run ./demo.sh", ["./demo.sh", "./demo.sh"]),
                 ("`example/launcher.ini` shows", ["example/launcher.ini"]), ("in example/.", ["example/"]),
                 ("read docs/import.md.", []), ("read docs/pad.md", ["docs/pad.md"]),
                 ("LICENSE and README.md", ["README.md"]), ("at the top of the repository", ["repository"]),
                 ("the launcher's tests/ of a game", ["tests/"]), ("kit/tests/x and Z:\\tests/x", []),
                 ("data\\<image name>, Game/data_dir", [])]
        for text, want in cases:
            with self.subTest(text):
                self.assertEqual(repository_paths(text, tracked, members), want)


class Contents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zip_path = the_zip(os.path.join(RELEASE_DIR, "a"))
        cls.files = read_zip(cls.zip_path)
        cls.base, cls.count, cls.version = git_version()

    def test_name_members_and_checksums(self):
        self.assertEqual(os.path.basename(self.zip_path), "kit-%s.zip" % self.version)
        names = list(self.files)
        self.assertEqual([n for n in names if n.endswith(".exe") and n != "kit_check.exe"], EXES)
        docs = sorted("docs/" + os.path.basename(n) for n in git("ls-files", "docs/*.md").splitlines())
        self.assertEqual([n for n in names if not n.endswith(".exe")], TEXTS + docs + ["docs/pad.md", "docs/example.md"])
        pages = [(name, name) for name in docs] + [("docs/pad.md", "pad/README.md"),
                                                   ("docs/example.md", "example/README.md")]
        for name, source in pages:
            with open(os.path.join(SOURCE_DIR, source), encoding="utf-8", newline="") as f:
                page, error = kit_doc.kit_page(f.read(), source)
            self.assertIsNone(error)
            self.assertEqual(self.files[name].decode("utf-8"), page, name)
        with open(os.path.join(os.path.dirname(self.zip_path), "SHA256SUMS")) as f:
            sums = f.read()
        expected = ""
        for path in [self.zip_path] + linux_checkers(os.path.dirname(self.zip_path)):
            with open(path, "rb") as f:
                expected += "%s  %s\n" % (hashlib.sha256(f.read()).hexdigest(), os.path.basename(path))
        self.assertEqual(sums, expected)
        self.assertIn("Version %s " % self.version, self.files["README.txt"].decode())
        self.assertTrue(self.files["LICENSE"].startswith(b"MIT License"))
        with open(os.path.join(SOURCE_DIR, "example", "launcher.ini"), "rb") as f:
            self.assertEqual(self.files["launcher.ini"], f.read())

    def test_docs_name_nothing_of_the_source_tree(self):
        tracked = git("ls-files").splitlines()
        found = []
        for name, data in self.files.items():
            if name.endswith((".md", ".txt")) and name != "THIRD-PARTY-NOTICES.txt":
                text = data.decode("utf-8")
                found += ["%s: %s" % (name, w) for w in repository_paths(text, tracked, list(self.files))]
                self.assertNotIn("<!--", text, name)
        self.assertEqual(found, [])

    def test_readme_lists_every_page(self):
        readme = self.files["README.txt"].decode("utf-8")
        listed = re.findall(r"^  (docs/\S+\.md)  ", readme, re.M)
        self.assertEqual(sorted(listed), sorted(n for n in self.files if n.startswith("docs/")))

    def test_notices_name_every_linked_runtime(self):
        notices = self.files["THIRD-PARTY-NOTICES.txt"].decode("utf-8")
        for lib in ("libstdc++", "libgcc", "winpthreads", "mingw-w64 runtime"):
            self.assertRegex(notices, r"\n\d+\. %s" % re.escape(lib))
        self.assertIn("GCC RUNTIME LIBRARY EXCEPTION", notices)
        self.assertIn("GNU GENERAL PUBLIC LICENSE", notices)
        # Each listed library's section says which executables hold it.
        for m in re.finditer(r"\n\d+\. (.*)\r\n   in: (.*)\r\n", notices):
            held = m.group(2)
            if not held.startswith("none"):
                for exe in held.split(", "):
                    self.assertIn(exe, self.files, m.group(1))

    def test_notices_and_build_record_name_the_versions_built(self):
        # The versions come from the unpacked sources the libraries were built
        # from, not from the pins, which may name a version the archive dropped.
        src = os.path.join(RELEASE_DIR, "a", "package", "build", "deps", "src")
        built = {}
        for d in sorted(os.listdir(src)):
            changelog = os.path.join(src, d, "debian", "changelog")
            if os.path.isfile(changelog):
                with open(changelog) as f:
                    name, version = re.match(r"(\S+) \(([^)]+)\)", f.readline()).groups()
                built[name] = version
        self.assertEqual(sorted(built), ["bzip2", "flac", "libarchive", "libzstd", "xz-utils"])
        notices = self.files["THIRD-PARTY-NOTICES.txt"].decode("utf-8")
        with open(os.path.join(os.path.dirname(self.zip_path), "BUILDINFO.txt")) as f:
            record = f.read()
        self.assertIn("%s, built from commit %s\n" % (os.path.basename(self.zip_path), git("rev-parse", "HEAD")),
                      record)
        for name, version in built.items():
            self.assertIn("copyright file: from the Debian source package %s %s\r\n" % (name, version), notices)
            self.assertIn("\n  %s %s\n" % (name, version), record)

    def test_notices_name_what_the_binaries_show(self):
        # Found in the bytes, independently of the linker maps the notices
        # come from: a library whose own text is in an executable has its notice.
        signatures = {"zlib": b"Mark Adler", "libarchive": b"libarchive 3.",
                      "bzip2 (libbz2)": b"libbzip2: internal error",
                      "zstd (libzstd, decompressor)": b"Unknown frame descriptor",
                      "libFLAC (decoder)": b"reference libFLAC "}
        notices = self.files["THIRD-PARTY-NOTICES.txt"].decode("utf-8")
        for lib, sig in signatures.items():
            holders = sorted(n for n, data in self.files.items() if n.endswith(".exe") and sig in data)
            if holders:
                m = re.search(r"\n\d+\. %s\r\n   in: (.*)\r\n" % re.escape(lib), notices)
                self.assertTrue(m, "%s is in %s but has no notice" % (lib, holders))
                self.assertEqual(sorted(m.group(1).split(", ")), holders, lib)

    def test_version_resource_of_every_executable(self):
        major, minor, patch = (int(x) for x in self.base.split("."))
        for name, data in self.files.items():
            if not name.endswith(".exe"):
                continue
            with self.subTest(name):
                res = pe_resources.resources(data)
                info = pe_resources.version_info(next(iter(res[pe_resources.RT_VERSION].values())))
                self.assertEqual(info["file"], (major, minor, patch, self.count))
                self.assertEqual(info["product"], (major, minor, patch, self.count))
                s = info["strings"]
                self.assertEqual(s["FileVersion"], self.version)
                self.assertEqual(s["ProductVersion"], self.version)
                self.assertEqual(s["ProductName"], "Game companion kit")
                self.assertEqual(s["OriginalFilename"], name)
                self.assertTrue(s["FileDescription"])
        res = pe_resources.resources(self.files["launcher.exe"])
        self.assertIn(2, res[pe_resources.RT_GROUP_ICON])  # the window class loads icon 2
        self.assertIn(1, res[pe_resources.RT_MANIFEST])
        self.assertGreaterEqual(len(res[pe_resources.RT_ICON]), 4)

    def test_nothing_of_this_machine_inside(self):
        words = machine_words()
        found = []
        with open(self.zip_path, "rb") as f:
            found += leaks("the zip", f.read(), words)
        for name, data in self.files.items():
            found += leaks(name, data, words)
        self.assertEqual(found, [])

    def test_no_tracked_file_names_a_folder_of_this_machine(self):
        words = [w for w in machine_words() if not w.startswith(b"\\") and b"\0" not in w]
        found = []
        for name in git("ls-files").splitlines():
            path = os.path.join(SOURCE_DIR, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    found += leaks(name, f.read(), words)
        self.assertEqual(found, [])


class RunsFromTheZip(unittest.TestCase):
    """The programs as a porting team gets them: unpacked from the zip into
    one folder, nothing else beside them."""

    @classmethod
    def setUpClass(cls):
        cls.version = git_version()[2]
        base = os.environ.get("KIT_E2E_TMP") or tempfile.gettempdir()
        os.makedirs(base, exist_ok=True)
        cls.dir = tempfile.mkdtemp(prefix="release-", dir=base)
        cls.kit = os.path.join(cls.dir, "kit")
        with zipfile.ZipFile(the_zip(os.path.join(RELEASE_DIR, "a"))) as z:
            z.extractall(cls.kit)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_launcher_opens_the_example_and_saves(self):
        kit = k.Kit(self.kit)
        d = kit.start(lang="en")
        try:
            # Under load the first answer of a new window can take a while.
            title = k.wait_for(lambda: d.title(), 30) or ""
            self.assertIn(self.version, title)
            self.assertFalse(kit.exists("game.ini"))
            d.click(k.ID_SAVE)
            ini = kit.ini("game.ini")
            self.assertEqual(ini["Video"]["fps_limit"], "144")      # from the seed file
            self.assertEqual(ini["Video"]["fullscreen"], "0")       # from the seed file
            self.assertEqual(ini["Audio"]["music_volume"], "80")    # the field's default
            self.assertEqual(ini["Game"]["player_name"], "Traveller")
            d.close()
            d.gone(15)
        finally:
            d.stop()
            if kit.launcher.poll() is None:
                kit.launcher.kill()

    def test_relay_feeds_the_standin_game(self):
        root = os.path.join(self.dir, "relay")
        os.makedirs(root)
        game = p.Game()
        relay = p.Relay(root, os.path.join(self.kit, "kalyth_pad.exe"), {"xinput1_4.dll": "xinput_standin.dll"},
                        "0 0 0x1234 7 9 -100 200 -300 400\n", p.NATIVE_XINPUT)
        try:
            relay.start([game.port])
            game.accept()
            relay.wait_line(p.CONNECTED)
            game.wait_state(p.gamepad(0x1234, 7, 9, -100, 200, -300, 400))
            game.close()
            self.assertEqual(relay.wait(), 0)
            self.assertIn(p.CLOSED, relay.output())
        finally:
            relay.kill()
            game.stop()

    def test_extractor_extracts_a_small_image(self):
        src = os.path.join(self.dir, "disc")
        os.makedirs(os.path.join(src, "DATA"))
        want = {"SYSTEM.CNF": b"BOOT = cdrom:\\MAIN.EXE;1\r\n", "DATA/MAP.BIN": bytes(range(256)) * 40}
        for name, data in want.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        iso = os.path.join(self.dir, "disc.iso")
        subprocess.run(["genisoimage", "-quiet", "-o", iso, src], check=True)
        dest = os.path.join(self.dir, "out")
        r = subprocess.run(["wine", os.path.join(self.kit, "kit_extract.exe"), k.win_path(iso),
                            k.win_path(self.dir) + "\\out"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120, env=k.wine_env())
        self.assertEqual(r.returncode, 0, r.stdout)
        for name, data in want.items():
            with open(os.path.join(dest, name), "rb") as f:
                self.assertEqual(f.read(), data, name)


    def test_checker_reads_the_example(self):
        exe = os.path.join(self.kit, "kit_check.exe")
        if not os.path.exists(exe):
            self.skipTest("kit_check.exe is not built at this version")
        r = subprocess.run(["wine", exe, "launcher.ini"], cwd=self.kit, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120, env=k.wine_env())
        out = r.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        self.assertIn(r.returncode, (0, 1), out)
        self.assertTrue(out.splitlines() and out.splitlines()[-1].startswith("launcher.ini: "), out)


class CheckInCI(unittest.TestCase):
    """The README's CI snippet as a CI runs it: in a fresh shell, a Wine prefix
    of its own that nobody prepared, no display."""

    def test_the_snippet_passes_a_clean_file_and_fails_on_findings(self):
        folder = own_folder("ci-snippet-")
        try:
            with zipfile.ZipFile(the_zip(os.path.join(RELEASE_DIR, "a"))) as z:
                z.extractall(folder)
                readme = z.read("README.txt").decode("utf-8").replace("\r\n", "\n")
            block = readme.split("Any CI, on Debian or Ubuntu:\n\n", 1)[1].split("\n\n", 1)[0]
            lines = [line[2:] for line in block.splitlines()]
            self.assertTrue(lines[0].startswith("sudo apt-get install"), lines)
            script = "\n".join(["set -e"] + lines[1:])
            env = {n: v for n, v in os.environ.items() if not n.startswith(("WINE", "DISPLAY"))}
            env["HOME"] = folder
            clean = subprocess.run(["bash", "-c", script], cwd=folder, env=env, capture_output=True, timeout=300)
            out = clean.stdout.decode("utf-8", "replace")
            self.assertEqual(clean.returncode, 0, out + clean.stderr.decode("utf-8", "replace"))
            self.assertRegex(out, r"launcher.ini: .*: 0 findings\r?\n$")
            with open(os.path.join(folder, "launcher.ini"), "a", encoding="utf-8") as f:
                f.write("\n[tab.more]\nfps=Video/fps|Int|FPS\n")
            found = subprocess.run(["bash", "-c", script], cwd=folder, env=env, capture_output=True, timeout=300)
            out = found.stdout.decode("utf-8", "replace")
            self.assertEqual(found.returncode, 1, out)
            self.assertIn('field "fps": type "Int" is not a field type', out)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class LinuxCheckInCI(unittest.TestCase):
    """The Linux kit_check beside the zip, through the README's plain shell
    step: static, checked against SHA256SUMS, the same output as kit_check.exe."""

    def test_the_snippet_checks_the_sums_then_the_file(self):
        dist = os.path.join(RELEASE_DIR, "a", "dist")
        checkers = linux_checkers(dist)
        if not checkers:
            self.skipTest("no Linux kit_check at this version")
        folder = own_folder("ci-linux-")
        try:
            tools, kit = os.path.join(folder, "tools"), os.path.join(folder, "kit")
            os.makedirs(tools)
            shutil.copy(checkers[0], tools)
            shutil.copy(os.path.join(dist, "SHA256SUMS"), tools)
            with zipfile.ZipFile(the_zip(os.path.join(RELEASE_DIR, "a"))) as z:
                z.extractall(kit)
                readme = z.read("README.txt").decode("utf-8").replace("\r\n", "\n")
            block = readme.split("when the file cannot be read):\n\n", 1)[1].split("\n\n", 1)[0]
            script = "set -e\n" + "\n".join(line[2:] for line in block.splitlines())
            self.assertIn(os.path.basename(checkers[0]), script)
            dynamic = subprocess.run(["readelf", "-d", checkers[0]], capture_output=True, text=True).stdout
            self.assertIn("no dynamic section", dynamic)
            env = {n: v for n, v in os.environ.items() if not n.startswith(("WINE", "DISPLAY", "LD_"))}
            clean = subprocess.run(["sh", "-c", script], cwd=folder, env=env, capture_output=True, timeout=120)
            self.assertEqual(clean.returncode, 0, clean.stdout + clean.stderr)
            self.assertRegex(clean.stdout.decode(), r"kit/launcher.ini: .*: 0 findings\n$")
            with open(os.path.join(kit, "launcher.ini"), "a", encoding="utf-8") as f:
                f.write("\n[tab.more]\nfps=Video/fps|Int|FPS\n")
            found = subprocess.run(["sh", "-c", script], cwd=folder, env=env, capture_output=True, timeout=120)
            self.assertEqual(found.returncode, 1, found.stdout)
            exe = subprocess.run(["wine", os.path.join(kit, "kit_check.exe"), "kit/launcher.ini"], cwd=folder,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=120, env=k.wine_env())
            self.assertEqual(exe.returncode, 1)
            linux = found.stdout.split(b"\n", 1)[1] if found.stdout.startswith(b"kit_check-") else found.stdout
            self.assertEqual(exe.stdout.replace(b"\r\n", b"\n"), linux)
            # A checker that is not the one the release lists is refused before it runs.
            with open(os.path.join(tools, os.path.basename(checkers[0])), "ab") as f:
                f.write(b"\0")
            tampered = subprocess.run(["sh", "-c", script], cwd=folder, env=env, capture_output=True, timeout=120)
            self.assertNotEqual(tampered.returncode, 0)
            self.assertIn(b"FAILED", tampered.stdout)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def own_folder(prefix):
    base = os.environ.get("KIT_E2E_TMP") or tempfile.gettempdir()
    os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix, dir=base)


def differences(a, b):
    """What differs between two zips, member by member, for the failure message."""
    fa, fb = read_zip(a), read_zip(b)
    out = []
    if list(fa) != list(fb):
        out.append("members %r against %r" % (list(fa), list(fb)))
    for name in fa:
        if name in fb and fa[name] != fb[name]:
            x, y = fa[name], fb[name]
            at = next((i for i in range(min(len(x), len(y))) if x[i] != y[i]), min(len(x), len(y)))
            out.append("%s: %d and %d bytes, first difference at offset 0x%x" % (name, len(x), len(y), at))
    with zipfile.ZipFile(a) as za, zipfile.ZipFile(b) as zb:
        for ia, ib in zip(za.infolist(), zb.infolist()):
            if (ia.date_time, ia.external_attr) != (ib.date_time, ib.external_attr):
                out.append("%s: time or mode %r against %r" % (ia.filename, (ia.date_time, ia.external_attr),
                                                               (ib.date_time, ib.external_attr)))
    return out or ["the member data agree; the zip's own records differ"]


def reproducible():
    """Builds the package a second time: a longer folder name, another time
    zone and umask, a later clock, and nothing reused from the first."""
    first = os.path.join(RELEASE_DIR, "a")
    second = os.path.join(RELEASE_DIR, "b", "second-build-folder")
    shutil.rmtree(os.path.join(RELEASE_DIR, "b"), ignore_errors=True)
    env = dict(os.environ, KIT_BUILD=second, TZ="America/St_Johns", KIT_JOBS=os.environ.get("KIT_JOBS", "4"))
    env.pop("SOURCE_DATE_EPOCH", None)
    started = time.monotonic()
    r = subprocess.run(["bash", "-c", "umask 027; exec bash \"$0\"",
                        os.path.join(SOURCE_DIR, "scripts", "package.sh")], env=env)
    took = time.monotonic() - started
    if r.returncode != 0:
        print("release: the second package build failed")
        return 1
    a, b = the_zip(first), the_zip(second)
    with open(a, "rb") as fa, open(b, "rb") as fb:
        same = fa.read() == fb.read()
    with open(os.path.join(first, "dist", "SHA256SUMS")) as fa, open(os.path.join(second, "dist", "SHA256SUMS")) as fb:
        same_sums = fa.read() == fb.read()
    print("release: second build in %.0f s; %s" % (took, "the same bytes" if same else "DIFFERENT bytes"))
    if not (same and same_sums):
        for line in differences(a, b):
            print("  " + line)
        return 1
    shutil.rmtree(os.path.join(RELEASE_DIR, "b"), ignore_errors=True)
    return 0


def reuse_libs():
    """Builds the package with --reuse-libs over a copy of the first build's
    verified libraries: they are reused, not built again, and the zip is the
    first one's, byte for byte."""
    first = os.path.join(RELEASE_DIR, "a")
    third = os.path.join(RELEASE_DIR, "c")
    shutil.rmtree(third, ignore_errors=True)
    shutil.copytree(os.path.join(first, "package", "build", "deps"), os.path.join(third, "package-libs", "deps"),
                    symlinks=True)
    env = dict(os.environ, KIT_BUILD=third, KIT_JOBS=os.environ.get("KIT_JOBS", "4"))
    env.pop("SOURCE_DATE_EPOCH", None)
    r = subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "package.sh"), "--reuse-libs"], env=env,
                       capture_output=True, text=True)
    print(r.stdout + r.stderr)
    if r.returncode != 0:
        print("release: the package build with --reuse-libs failed")
        return 1
    with open(os.path.join(third, "package", "libs.log")) as f:
        log = f.read()
    if "reusing the build of" not in log or "building" in log:
        print("release: --reuse-libs built the libraries again:\n" + log)
        return 1
    with open(the_zip(first), "rb") as fa, open(the_zip(third), "rb") as fc:
        if fa.read() != fc.read():
            print("release: the zip made with the reused libraries differs:")
            for line in differences(the_zip(first), the_zip(third)):
                print("  " + line)
            return 1
    shutil.rmtree(third, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["reproducible"]:
        sys.exit(reproducible())
    if sys.argv[1:] == ["reuse_libs"]:
        sys.exit(reuse_libs())
    unittest.main()
