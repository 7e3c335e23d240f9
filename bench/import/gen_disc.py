"""gen_disc.py OUT.iso [MIB] [FILES]: the import bench's disc, a plain ISO9660
image (genisoimage) of a generated tree of FILES files (default 5000) that
hold MIB MiB in all (default 1024), spread over nested folders like a game's
data: many small files, some large ones. The contents are pseudo-random
(seeded, so every run builds the same disc); the tree is removed afterwards."""
import os
import random
import shutil
import subprocess
import sys

CHUNK = 1 << 20


def sizes(total, count, rnd):
    """count file sizes summing to total: mostly small, a few large."""
    weights = [rnd.paretovariate(1.2) for _ in range(count)]
    scale = total / sum(weights)
    out = [max(1, int(w * scale)) for w in weights]
    out[0] += total - sum(out)
    if out[0] < 1:
        raise SystemExit("gen_disc: too many files for the size")
    return out


def write_file(path, size, block):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def make_tree(tree, total, count):
    rnd = random.Random(4242)
    # One random block, rotated per file: random-looking data at disk speed.
    block = rnd.randbytes(CHUNK + 4096)
    for i, size in enumerate(sizes(total, count, rnd)):
        folder = os.path.join(tree, "D%02d" % (i % 40), "S%02d" % (i // 40 % 12))
        os.makedirs(folder, exist_ok=True)
        off = (i * 977) % 4096
        write_file(os.path.join(folder, "F%05d.DAT" % i), size, block[off:off + CHUNK])


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    out = os.path.abspath(sys.argv[1])
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    tree = out + ".tree"
    shutil.rmtree(tree, True)
    try:
        make_tree(tree, mib * CHUNK, count)
        # The generated names are 8.3 names: plain ISO9660 level 1 keeps them.
        subprocess.run(["genisoimage", "-quiet", "-V", "BENCH", "-o", out, tree],
                       check=True)
    finally:
        shutil.rmtree(tree, True)
    print("gen_disc: %s, %d files, %d MiB of data" % (out, count, mib))


if __name__ == "__main__":
    main()
