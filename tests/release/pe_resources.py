"""Reads the resources of a Windows executable: the version resource's fixed
numbers and strings, and which resource types and ids it holds.

    python3 pe_resources.py FILE.exe    prints what it found as JSON

Every read is checked against the file's length; a file that is not a PE
image, or whose resource tree points outside it, raises PeError.
"""
import json
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class PeError(Exception):
    pass


def _unpack(fmt, data, off):
    size = struct.calcsize(fmt)
    if off < 0 or off + size > len(data):
        raise PeError("read past the end at offset %d" % off)
    return struct.unpack_from(fmt, data, off)


def _sections(data):
    if data[:2] != b"MZ":
        raise PeError("no MZ header")
    (pe,) = _unpack("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    _, nsec, _, _, _, opt_size, _ = _unpack("<HHIIIHH", data, pe + 4)
    opt = pe + 24
    (magic,) = _unpack("<H", data, opt)
    # The data directories follow the fixed fields, which are longer in PE32+.
    dirs = opt + (112 if magic == 0x20B else 96)
    rsrc_rva, rsrc_size = _unpack("<II", data, dirs + 2 * 8)
    secs = []
    sec = opt + opt_size
    for i in range(nsec):
        _, vsize, va, raw_size, raw_ptr = _unpack("<8sIIII", data, sec + 40 * i)
        secs.append((va, max(vsize, raw_size), raw_ptr))
    return secs, rsrc_rva, rsrc_size


def _offset(secs, rva):
    for va, size, raw in secs:
        if va <= rva < va + size:
            return raw + rva - va
    raise PeError("address 0x%x lies in no section" % rva)


def resources(data):
    """{type: {id or name: bytes of the first language}}, ids as ints."""
    secs, rva, size = _sections(data)
    if not rva:
        return {}
    base = _offset(secs, rva)

    def entries(off):
        _, _, _, _, named, ids = _unpack("<IIHHHH", data, base + off)
        for k in range(named + ids):
            name, target = _unpack("<II", data, base + off + 16 + 8 * k)
            if name & 0x80000000:
                (n,) = _unpack("<H", data, base + (name & 0x7FFFFFFF))
                start = base + (name & 0x7FFFFFFF) + 2
                key = data[start:start + 2 * n].decode("utf-16-le")
            else:
                key = name
            yield key, target

    out = {}
    for rtype, t_off in entries(0):
        if not t_off & 0x80000000:
            raise PeError("resource type without a directory")
        for rid, i_off in entries(t_off & 0x7FFFFFFF):
            if not i_off & 0x80000000:
                raise PeError("resource id without a directory")
            for _, leaf in entries(i_off & 0x7FFFFFFF):
                d_rva, d_size, _, _ = _unpack("<IIII", data, base + leaf)
                start = _offset(secs, d_rva)
                if start + d_size > len(data):
                    raise PeError("resource data past the end")
                out.setdefault(rtype, {})[rid] = data[start:start + d_size]
                break
    return out


def _align(n):
    return (n + 3) & ~3


def _block(data, off):
    """One VS_VERSIONINFO-style block: (key, value bytes, children offsets, end)."""
    length, value_len, kind = _unpack("<HHH", data, off)
    end = off + length
    if length < 6 or end > len(data):
        raise PeError("version block out of bounds")
    k = off + 6
    key_end = k
    while key_end + 1 < end and data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[k:key_end].decode("utf-16-le")
    v = _align(key_end + 2)
    # Text values count UTF-16 units, binary ones count bytes.
    vbytes = value_len * 2 if kind == 1 else value_len
    value = data[v:v + vbytes]
    children = []
    c = _align(v + vbytes)
    while c + 6 <= end:
        (clen,) = _unpack("<H", data, c)
        if clen == 0:
            break
        children.append(c)
        c = _align(c + clen)
    return key, value, children, end


def version_info(blob):
    """{'file': (a, b, c, d), 'product': (...), 'strings': {name: text}}."""
    key, value, children, _ = _block(blob, 0)
    if key != "VS_VERSION_INFO" or len(value) < 52:
        raise PeError("not a version resource")
    sig, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", value, 0)
    if sig != 0xFEEF04BD:
        raise PeError("no fixed file info")
    out = {"file": (fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF),
           "product": (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF), "strings": {}}
    for c in children:
        ckey, _, tables, _ = _block(blob, c)
        if ckey != "StringFileInfo":
            continue
        for t in tables:
            _, _, strings, _ = _block(blob, t)
            for s in strings:
                name, text, _, _ = _block(blob, s)
                out["strings"][name] = text.decode("utf-16-le").rstrip("\0")
    return out


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    res = resources(data)
    info = {"types": sorted(res.keys(), key=str)}
    if RT_VERSION in res:
        info["version"] = version_info(next(iter(res[RT_VERSION].values())))
    info["icon_groups"] = sorted(res.get(RT_GROUP_ICON, {}).keys(), key=str)
    return info


if __name__ == "__main__":
    print(json.dumps(read(sys.argv[1]), indent=1))
