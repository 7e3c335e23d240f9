"""Draws the launcher's icon and writes it as a Windows .ico file.

    python3 draw_icon.py OUT.ico

The picture is a game disc on a blue tile with a play mark over it: what the
launcher does (import the disc, start the game). Each size is drawn from the
same shapes at its own resolution, so the small sizes stay sharp, with 4x4
samples per pixel for the edges (2x2 at 256, where a pixel is small enough). Sizes up to 64 are 32-bit bitmaps (what every
Windows version reads); 256 is PNG, as Windows Vista and later expect, which
keeps the file small. The output depends on nothing but this script.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)

TILE_TOP, TILE_BOTTOM = (54, 120, 214), (20, 54, 128)
DISC_LIGHT, DISC_DARK = (236, 240, 246), (150, 162, 182)
PLAY = (255, 152, 28)
EDGE = (12, 30, 72)


def in_round_rect(x, y, r):
    """The tile: a square from 0.04 to 0.96 with corners of radius r."""
    lo, hi = 0.04, 0.96
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return lo <= x <= hi and lo <= y <= hi and (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_triangle(x, y):
    """The play mark, pointing right, in the lower right of the tile."""
    ax, ay, bx, by, cx, cy = 0.50, 0.46, 0.50, 0.92, 0.90, 0.69
    d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by)
    d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy)
    d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def in_triangle_border(x, y, w):
    """The dark outline that keeps the mark apart from the disc."""
    for dx, dy in ((w, 0), (-w, 0), (0, w), (0, -w)):
        if in_triangle(x + dx, y + dy):
            return True
    return False


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def sample(x, y, px):
    """The colour (r, g, b, a) of the picture at (x, y) in the unit square."""
    if in_triangle(x, y):
        return PLAY + (255,)
    if in_triangle_border(x, y, max(0.025, 1.2 * px)):
        return EDGE + (255,)
    dx, dy = x - 0.42, y - 0.42
    d = math.hypot(dx, dy)
    if 0.075 <= d <= 0.34:
        # A light sweep across the disc, as light falls on its surface.
        t = 0.5 + 0.5 * math.sin(math.atan2(dy, dx) * 2.0)
        c = mix(DISC_DARK, DISC_LIGHT, t)
        if d < 0.13:
            c = mix(c, (255, 255, 255), 0.35)
        return c + (255,)
    if in_round_rect(x, y, 0.18):
        return mix(TILE_TOP, TILE_BOTTOM, y) + (255,)
    return (0, 0, 0, 0)


def draw(n):
    """Rows of n (r, g, b, a) pixels, top row first."""
    SAMPLES = 4 if n <= 64 else 2
    rows = []
    step = 1.0 / (n * SAMPLES)
    for j in range(n):
        row = []
        for i in range(n):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    r, g, b, a = sample((i * SAMPLES + si + 0.5) * step, (j * SAMPLES + sj + 0.5) * step, 1.0 / n)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(acc[k] / acc[3])) for k in range(3))
                           + (int(round(acc[3] / (SAMPLES * SAMPLES))),))
        rows.append(row)
    return rows


def bmp_image(rows):
    """An icon image in BMP form: the header, BGRA rows bottom up, the AND mask."""
    n = len(rows)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((n + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for i, p in enumerate(row):
            if p[3] == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + bytes(mask)


def png_image(rows):
    n = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """The .ico container: a header, one directory entry per image, the images."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for n, data in images:
        side = 0 if n >= 256 else n  # 0 stands for 256 in the one-byte fields
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: draw_icon.py OUT.ico\n")
        return 2
    images = []
    for n in SIZES:
        rows = draw(n)
        images.append((n, png_image(rows) if n >= 256 else bmp_image(rows)))
    with open(sys.argv[1], "wb") as f:
        f.write(ico(images))
    return 0


if __name__ == "__main__":
    sys.exit(main())
