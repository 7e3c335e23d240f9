"""Writes the release zip with the same bytes on every machine and at any time.

    make_zip.py OUT.zip NAME=FILE ...

Members go in the order given, each with the time of SOURCE_DATE_EPOCH (the
commit's date; UTC, as a zip stores no time zone), mode 644 (755 for .exe,
which unzip on Linux and WSL honour), no extra fields and the same deflate
level, so that nothing of the build's folder, clock, user or umask reaches it.
"""
import os
import sys
import time
import zipfile


def main():
    out, pairs = sys.argv[1], sys.argv[2:]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    # A zip cannot hold a time before 1980.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    names = set()
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for pair in pairs:
            name, path = pair.split("=", 1)
            if name in names:
                sys.stderr.write("make_zip: %s is given twice\n" % name)
                return 1
            names.add(name)
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # Unix, so that the mode below is the one used
            mode = 0o755 if name.endswith(".exe") else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
