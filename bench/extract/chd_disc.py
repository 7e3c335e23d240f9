#!/usr/bin/env python3
"""The CHD bench's disc: files shaped like a game's and an audio track.

    chd_disc.py tree DIR MIB     files of about MIB MiB in all in nested folders:
                                 a third noise (packed data, video), a third
                                 text-like, a third mostly zeros with records
    chd_disc.py audio FILE SECONDS
                                 16-bit stereo little-endian, as a .bin holds it

Deterministic: the same arguments give the same bytes.
"""
import os
import random
import sys

WORDS = [w.encode() for w in ("level", "actor", "sound", "model", "script", "event", "light", "trigger",
                              "texture", "spawn", "door", "camera", "path", "voice", "menu", "stage")]


def noise(rnd, n):
    return rnd.randbytes(n)


def text(rnd, n):
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rnd.choice(WORDS) for _ in range(12)) + b" %d\r\n" % rnd.randrange(100000)
    return bytes(out[:n])


def records(rnd, n):
    out = bytearray(n)
    for at in range(0, n, 64):
        out[at:at + 8] = rnd.randrange(1 << 64).to_bytes(8, "little")
    return bytes(out)


def tree(root, mib):
    rnd = random.Random(1)
    kinds = (noise, text, records)
    total, i = mib << 20, 0
    while total > 0:
        size = min(total, rnd.choice((4096, 65536, 300000, 1 << 20, 3 << 20, 9 << 20)) + rnd.randrange(4096))
        path = os.path.join(root, "D%02d" % (i % 23), "S%d" % (i % 5), "F%05d.DAT" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(kinds[i % 3](rnd, size))
        total -= size
        i += 1
    print(i)


def audio(path, seconds):
    """A second of two tones with a little noise, varied each second."""
    rnd = random.Random(2)
    with open(path, "wb") as f:
        for s in range(seconds):
            second = bytearray()
            for i in range(44100):
                left = ((i * (37 + s)) % 2000 - 1000) * 8 + rnd.randrange(-40, 40)
                right = ((i * 13) % 3000 - 1500) * 6 + rnd.randrange(-40, 40)
                second += left.to_bytes(2, "little", signed=True) + right.to_bytes(2, "little", signed=True)
            f.write(second)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "tree":
        tree(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "audio":
        audio(sys.argv[2], int(sys.argv[3]))
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)
