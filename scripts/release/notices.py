"""Writes THIRD-PARTY-NOTICES.txt for the release from the linker's own record.

    notices.py OUT BUILD_ROOT NAME.exe=NAME.map ...

Each map is the one the linker wrote for that executable (-Map), in the top
folder of its build. Every archive or object that the link took members from
and that lies outside that build folder is assigned to a library below; one that no
entry claims stops the release, so that nothing ships without its notice. The
libraries that the static MinGW runtime always brings are listed whether or
not this version of the code pulled members from them.

Each library's licence is its Debian copyright file, in full: from the
unpacked Debian source under BUILD_ROOT when the library was built from source
there, or from the package on this machine that holds the linked file. Licences
that these files name by their place in /usr/share/common-licenses follow at
the end, once each.
"""
import os
import re
import subprocess
import sys

# name, what matches the linked file's base name, summary, Debian source
# package (for the unpacked source) and binary package (the fallback).
LIBRARIES = [
    ("libstdc++ (GCC's C++ runtime)", r"libstdc\+\+\.a|libsupc\+\+\.a",
     "GPL-3.0 with the GCC Runtime Library Exception 3.1", None, None),
    ("libgcc (GCC's support library)", r"libgcc(_eh)?\.a|crt(begin|end)\.o",
     "GPL-3.0 with the GCC Runtime Library Exception 3.1", None, None),
    ("winpthreads (mingw-w64's threads library)", r"libwinpthread\.a|libpthread\.a",
     "MIT and BSD-3-Clause (mingw-w64-libraries/winpthreads in the file below)", None, None),
    ("libarchive", r"libarchive(_static)?\.a", "BSD-2-Clause (most files; see the file below)", "libarchive", "libarchive13"),
    ("liblzma (xz)", r"liblzma\.a", "public domain (liblzma 5.4)", "xz-utils", "liblzma5"),
    ("bzip2 (libbz2)", r"libbz2(_static)?\.a", "bzip2 licence (BSD-like)", "bzip2", "libbz2-1.0"),
    ("zlib", r"libz\.a|libzlibstatic\.a", "zlib licence", "zlib", "libz-mingw-w64-dev"),
    ("zstd (libzstd, decompressor)", r"libzstd(_static)?\.a", "BSD-3-Clause (zstd is dual-licensed BSD or GPL-2.0; taken under BSD)",
     "libzstd", "libzstd1"),
    ("libFLAC (decoder)", r"libFLAC(-static)?\.a", "BSD-3-Clause (Xiph.Org; the FLAC tools, which are GPL, are not used)",
     "flac", "libflac12"),
    # Last: the CRT and the import libraries of the system DLLs, which share the
    # runtime's folder with zlib above.
    ("mingw-w64 runtime (CRT, startup code, import libraries)", r"lib\w+\.a|crt\w*\.o|dllcrt\w*\.o",
     "ZPL-2.1 and public domain (see the file below)", None, None),
]
ALWAYS = {"libstdc++ (GCC's C++ runtime)", "libgcc (GCC's support library)",
          "winpthreads (mingw-w64's threads library)", "mingw-w64 runtime (CRT, startup code, import libraries)"}
# A package for each runtime piece that the static link may bring even when
# this version pulls nothing from it.
ALWAYS_FILE = {"libstdc++ (GCC's C++ runtime)": "libstdc++.a", "libgcc (GCC's support library)": "libgcc.a",
               "winpthreads (mingw-w64's threads library)": "libwinpthread.a",
               "mingw-w64 runtime (CRT, startup code, import libraries)": "libmingwex.a"}


def linked_files(map_path):
    """The archives and objects that the link took something from."""
    used = set()
    with open(map_path, errors="replace") as f:
        text = f.read()
    head = text.split("Linker script and memory map", 1)[0]
    for m in re.finditer(r"^(\S[^\n(]*)\(", head, re.M):
        used.add(m.group(1).strip())
    for m in re.finditer(r"^LOAD (\S+\.o(bj)?)$", text, re.M):
        used.add(m.group(1))
    return {os.path.normpath(p) for p in used if p and not p.startswith("Archive member")}


def library_of(path):
    base = os.path.basename(path)
    for lib in LIBRARIES:
        if re.fullmatch(lib[1], base):
            return lib
    return None


def dpkg_copyright(path):
    out = subprocess.run(["dpkg", "-S", os.path.realpath(path)], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    pkg = out.stdout.split(":", 1)[0].strip()
    f = "/usr/share/doc/%s/copyright" % pkg
    return f if os.path.isfile(f) else None


def source_copyright(build_root, source_pkg):
    """debian/copyright of an unpacked Debian source named source_pkg-<version>."""
    found = []
    for top, dirs, files in os.walk(build_root):
        dirs.sort()
        if os.path.basename(top) == "debian" and "copyright" in files:
            parent = os.path.basename(os.path.dirname(top))
            if re.fullmatch(re.escape(source_pkg) + r"-\d[\w.+~-]*", parent):
                found.append(os.path.join(top, "copyright"))
        if top.count(os.sep) - build_root.count(os.sep) > 4:
            dirs[:] = []
    return sorted(found)[0] if found else None


def source_version(copyright_file):
    """The version at the top of the unpacked source's debian/changelog: the
    version that was built, whatever the pin asked for."""
    changelog = os.path.join(os.path.dirname(copyright_file), "changelog")
    with open(changelog, encoding="utf-8", errors="replace") as f:
        m = re.match(r"\S+ \(([^)\s]+)\)", f.readline())
    if not m:
        raise SystemExit("notices: no version at the top of %s" % changelog)
    return m.group(1)


def main():
    out, build_root, pairs = sys.argv[1], sys.argv[2], sys.argv[3:]
    holders = {}   # library name -> set of executables
    files = {}     # library name -> a linked file of it
    for pair in pairs:
        exe, map_path = pair.split("=", 1)
        # The linker ran in the build's folder (where the map is): a relative
        # path is relative to it, and whatever lies inside it is ours.
        build_dir = os.path.dirname(os.path.abspath(map_path))
        for p in linked_files(map_path):
            p = os.path.normpath(os.path.join(build_dir, p))
            if p.startswith(build_dir + os.sep):
                continue
            lib = library_of(p)
            if lib is None:
                sys.stderr.write("notices: %s is linked into %s and has no notice\n" % (p, exe))
                return 1
            holders.setdefault(lib[0], set()).add(exe)
            files.setdefault(lib[0], p)
    sections, licences = [], []
    for name, _, summary, src_pkg, bin_pkg in LIBRARIES:
        if name not in holders and name not in ALWAYS:
            continue
        copyright_file = source_copyright(build_root, src_pkg) if src_pkg else None
        origin = "Debian source package %s %s" % (src_pkg, source_version(copyright_file)) \
            if copyright_file else None
        if not copyright_file and name in files:
            copyright_file = dpkg_copyright(files[name])
        if not copyright_file and bin_pkg and os.path.isfile("/usr/share/doc/%s/copyright" % bin_pkg):
            copyright_file = "/usr/share/doc/%s/copyright" % bin_pkg
        if not copyright_file and name in ALWAYS_FILE:
            out_p = subprocess.run(["x86_64-w64-mingw32-gcc-posix", "-print-file-name=" + ALWAYS_FILE[name]],
                                   capture_output=True, text=True).stdout.strip()
            copyright_file = dpkg_copyright(out_p) if os.path.isabs(out_p) else None
        if not copyright_file:
            sys.stderr.write("notices: no copyright file found for %s\n" % name)
            return 1
        if not origin:
            origin = "Debian package " + copyright_file.split("/")[4]
        with open(copyright_file, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in re.finditer(r"/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9+])", text):
            lic = os.path.basename(os.path.realpath("/usr/share/common-licenses/" + m.group(1)))
            if os.path.isfile("/usr/share/common-licenses/" + lic) and lic not in licences:
                licences.append(lic)
        held = ", ".join(sorted(holders.get(name, ()))) or \
            "none at this version (the static runtime may bring it; listed so that it is never missed)"
        sections.append((name, summary, held, origin, text))
    lines = ["Third-party software in the game companion kit", "=" * 47, "",
             "The kit's executables are linked statically: besides the kit's own code",
             "(see LICENSE) they hold parts of the libraries below. For each: the",
             "executables that hold it, its licence in short, and its full copyright",
             "and licence file as Debian distributes it. Licence texts that those files",
             "refer to by name follow at the end.", ""]
    for i, (name, summary, held, origin, _) in enumerate(sections, 1):
        lines.append("%d. %s" % (i, name))
        lines.append("   in: %s" % held)
        lines.append("   licence: %s" % summary)
        lines.append("   copyright file: from the %s" % origin)
    lines.append("")
    first = {}
    for i, (name, _, _, _, text) in enumerate(sections, 1):
        lines += ["", "-" * 72, "%d. %s" % (i, name), "-" * 72, ""]
        # Pieces of one Debian source (GCC's libraries, mingw-w64's) share one file.
        if text in first:
            lines.append("The same copyright file as in section %d." % first[text])
        else:
            first[text] = i
            lines.append(text.rstrip("\n"))
    for lic in licences:
        with open("/usr/share/common-licenses/" + lic, encoding="utf-8", errors="replace") as f:
            text = f.read()
        lines += ["", "-" * 72, "Licence text: %s (named above as /usr/share/common-licenses/%s)" % (lic, lic),
                  "-" * 72, "", text.rstrip("\n")]
    with open(out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
