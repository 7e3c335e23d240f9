#!/usr/bin/env python3
"""CHD images of CDs for the extractor's tests, made from discs of our own.

    chd_fixtures.py KX_CHD_WRITE OUT_DIR [mode1|mode2|iso ...]

Each source disc holds the same generated tree of files (genisoimage):
  mode1  a cue/bin: a Mode 1 data track (raw sectors with valid EDC and ECC)
         followed by an audio track whose 2-second pregap is stored (INDEX 00)
  mode2  the same with the data track as Mode 2 Form 1 sectors
  iso    the plain 2048-byte image
Each becomes a CHD with Debian's chdman createcd for every codec list it
takes (and its default list), at two hunk sizes: 8 frames (chdman's default)
and 32 frames (a hunk of 64 KiB or more, where the CD codecs store the base
stream's length in 3 bytes); and with kx_chd_write (chd_write.cpp) for the
codecs that this chdman cannot write (cdzs, zstd) and, as a check of that
writer, for two it can (cdzl, zlib).
"""
import os
import random
import subprocess
import sys

FRAME_BYTES = 2448
HUNK_FRAMES = (8, 32)
PREGAP = 150      # the audio track's stored pregap: 2 seconds
AUDIO_FRAMES = 301
# None: chdman's default list (cdlz,cdzl,cdfl). avhu is for A/V images.
CHDMAN_CODECS = (None, "none", "zlib", "lzma", "huff", "flac", "cdzl", "cdlz", "cdfl")
OWN_CODECS = ("cdzs", "zstd", "cdzs,cdzl,zstd", "cdzl", "zlib")
SOURCES = ("mode1", "mode2", "iso")


def file_tree(root):
    """Files that cross sectors and hunks, compress well and badly, and are
    empty or one byte long, in nested folders."""
    rnd = random.Random(7)
    files = {
        "NOISE.BIN": bytes(rnd.getrandbits(8) for _ in range(300001)),
        "TEXT/NUMBERS.TXT": "".join("%d\n" % i for i in range(40000)).encode(),
        "TEXT/DEEP/ZEROS.DAT": bytes(100000),
        "TEXT/DEEP/ONE.DAT": b"\x01",
        "EMPTY.DAT": b"",
        "EDGE.DAT": bytes((i * 7) & 0xFF for i in range(2049)),
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def audio_frames():
    """The audio track as a .bin holds it: a silent pregap, then 16-bit
    little-endian stereo that FLAC can shrink (two tones and a little noise)."""
    rnd = random.Random(11)
    out = bytearray(PREGAP * 2352)
    for i in range(AUDIO_FRAMES * 588):
        left = ((i * 37) % 2000 - 1000) * 8 + rnd.randrange(-20, 20)
        right = ((i * 13) % 3000 - 1500) * 6 + rnd.randrange(-20, 20)
        out += left.to_bytes(2, "little", signed=True) + right.to_bytes(2, "little", signed=True)
    return bytes(out)


def msf(frame):
    return "%02d:%02d:%02d" % (frame // 4500, frame // 75 % 60, frame % 75)


def run(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(args), r.returncode, r.stdout + r.stderr))
    return r.stdout


def make_iso(work):
    """The data disc, padded with zero sectors to a length that is not a
    multiple of 4 frames, so the track is padded in the CHD."""
    tree = os.path.join(work, "tree")
    file_tree(tree)
    iso = os.path.join(work, "disc.iso")
    run(["genisoimage", "-quiet", "-o", iso, tree])
    sectors = os.path.getsize(iso) // 2048
    with open(iso, "ab") as f:
        f.write(bytes(2048 * ((3 - sectors) % 4)))
    return iso


def make_source(work, writer, iso, kind):
    """The source disc and the tracks kx_chd_write takes for it."""
    if kind == "iso":
        return iso, ["MODE1:%s:0" % iso]
    data = os.path.join(work, "%s_data.bin" % kind)
    run([writer, "raw", iso, data, kind])
    audio = os.path.join(work, "%s_audio.bin" % kind)
    with open(audio, "wb") as f:
        f.write(audio_frames())
    frames = os.path.getsize(data) // 2352
    bin_path = os.path.join(work, "%s.bin" % kind)
    with open(bin_path, "wb") as out:
        for part in (data, audio):
            with open(part, "rb") as f:
                out.write(f.read())
    cue = os.path.join(work, "%s.cue" % kind)
    with open(cue, "w") as f:
        f.write('FILE "%s" BINARY\n  TRACK 01 %s/2352\n    INDEX 01 00:00:00\n'
                '  TRACK 02 AUDIO\n    INDEX 00 %s\n    INDEX 01 %s\n'
                % (os.path.basename(bin_path), kind.upper(), msf(frames), msf(frames + PREGAP)))
    return cue, ["%s_RAW:%s:0" % (kind.upper(), data), "AUDIO:%s:%d" % (audio, PREGAP)]


def fixtures(writer, out, kind, iso=None):
    """Makes every CHD of one source in out. Returns (source, [(name, path,
    made_by_chdman)])."""
    os.makedirs(out, exist_ok=True)
    iso = iso or make_iso(out)
    source, tracks = make_source(out, writer, iso, kind)
    made = []
    for frames in HUNK_FRAMES:
        for codecs in CHDMAN_CODECS:
            name = "%s_hs%d_chdman_%s" % (kind, frames, codecs or "default")
            path = os.path.join(out, name + ".chd")
            args = ["chdman", "createcd", "-f", "-i", source, "-o", path, "-hs", str(frames * FRAME_BYTES)]
            run(args + (["-c", codecs] if codecs else []))
            made.append((name, path, True))
        for codecs in OWN_CODECS:
            name = "%s_hs%d_own_%s" % (kind, frames, codecs.replace(",", "+"))
            path = os.path.join(out, name + ".chd")
            run([writer, "chd", path, codecs, str(frames)] + tracks)
            made.append((name, path, False))
    return source, made


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    writer, out = sys.argv[1], sys.argv[2]
    kinds = sys.argv[3:] or list(SOURCES)
    os.makedirs(out, exist_ok=True)
    iso = make_iso(out)
    for kind in kinds:
        source, made = fixtures(writer, out, kind, iso)
        print("%s: %s and %d CHDs" % (kind, source, len(made)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
