// A small CHD writer for the tests: CD images in version 5 with a compressed
// map, whose hunks are compressed with the codecs that Debian 12's chdman
// cannot write (cdzs, zstd) as well as those it can (cdzl, zlib), so that the
// same writer's output can be checked by chdman. It also makes the raw
// sectors of the fixtures: sync, header, EDC and ECC computed as a drive
// expects them, so that the CD codecs find valid ECC and strip it.
//
//   kx_chd_write raw ISO BIN mode1|mode2
//       2048-byte sectors to 2352-byte raw sectors (Mode 2 as Form 1)
//   kx_chd_write chd OUT.chd CODECS HUNK_FRAMES TRACK...
//       CODECS: up to four of cdzs, cdzl, zstd, zlib joined by ','; each hunk
//       keeps the smallest result, or is stored when none is smaller.
//       TRACK: TYPE:FILE:PREGAP with TYPE one of MODE1 (2048-byte sectors),
//       MODE1_RAW, MODE2_RAW (2352) or AUDIO (2352, little-endian as in a
//       .bin); FILE holds the track's frames, its first PREGAP frames being
//       the stored pregap.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

const uint32_t SECTOR = 2352;
const uint32_t SUBCODE = 96;
const uint32_t FRAME = SECTOR + SUBCODE;
const uint32_t TRACK_PAD = 4;  // each track is padded to a multiple of 4 frames

// ---- raw CD sectors ----------------------------------------------------------

uint8_t ecc_f[256];  // multiplication by 2 in GF(2^8), polynomial 0x11D
uint8_t ecc_b[256];  // the inverse of x -> x ^ 2x
uint32_t edc_table[256];

void init_cd_tables() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t j = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
        ecc_f[i] = (uint8_t)j;
        ecc_b[i ^ j] = (uint8_t)i;
        uint32_t edc = i;
        for (int k = 0; k < 8; k++) edc = (edc >> 1) ^ (edc & 1 ? 0xD8018001u : 0);
        edc_table[i] = edc;
    }
}

// The EDC: a CRC-32 (x^32+x^31+x^16+x^15+x^4+x^3+x+1, bits reflected, no
// inversion), stored little-endian after the bytes it covers.
void put_edc(uint8_t* sector, uint32_t from, uint32_t count) {
    uint32_t edc = 0;
    for (uint32_t i = 0; i < count; i++) edc = (edc >> 8) ^ edc_table[(edc ^ sector[from + i]) & 0xFF];
    for (int i = 0; i < 4; i++) sector[from + count + i] = (uint8_t)(edc >> (8 * i));
}

// One Reed-Solomon product code over the 2236 bytes from the header on, as
// 16-bit words split into their two bytes: P runs down 86 columns of 24
// bytes, Q along 52 diagonals of 43.
void ecc_block(uint8_t* src, uint32_t majors, uint32_t minors, uint32_t major_mult, uint32_t minor_inc,
               uint8_t* dest) {
    uint32_t size = majors * minors;
    for (uint32_t major = 0; major < majors; major++) {
        uint32_t index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (uint32_t minor = 0; minor < minors; minor++) {
            uint8_t v = src[index];
            index += minor_inc;
            if (index >= size) index -= size;
            a = ecc_f[a ^ v];
            b ^= v;
        }
        a = ecc_b[ecc_f[a] ^ b];
        dest[major] = a;
        dest[major + majors] = a ^ b;
    }
}

// P then Q parity; a Mode 2 sector's ECC is computed with its header as zeros.
void put_ecc(uint8_t* sector) {
    uint8_t header[4];
    memcpy(header, sector + 12, 4);
    if (sector[15] == 2) memset(sector + 12, 0, 4);
    ecc_block(sector + 12, 86, 24, 2, 86, sector + 2076);
    ecc_block(sector + 12, 52, 43, 86, 88, sector + 2248);
    memcpy(sector + 12, header, 4);
}

uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

// A whole raw sector for 2048 bytes of user data at lba: 12 sync bytes, the
// address as minutes, seconds and frames (BCD, 150 frames of lead-in), the
// mode; Mode 1 puts the data, its EDC, 8 zero bytes and the ECC; Mode 2 Form 1
// an 8-byte sub-header (submode 0x08: data) twice, the data, EDC and ECC.
void raw_sector(const uint8_t* data, uint32_t lba, int mode, uint8_t* s) {
    memset(s, 0, SECTOR);
    memset(s + 1, 0xFF, 10);
    uint32_t a = lba + 150;
    s[12] = bcd(a / 4500);
    s[13] = bcd(a / 75 % 60);
    s[14] = bcd(a % 75);
    s[15] = (uint8_t)mode;
    if (mode == 1) {
        memcpy(s + 16, data, 2048);
        put_edc(s, 0, 2064);
    } else {
        s[18] = s[22] = 0x08;
        memcpy(s + 24, data, 2048);
        put_edc(s, 16, 2056);
    }
    put_ecc(s);
}

bool read_file(const char* path, Bytes* out) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

int make_raw(const char* iso, const char* bin, const char* mode_name) {
    int mode = strcmp(mode_name, "mode1") == 0 ? 1 : strcmp(mode_name, "mode2") == 0 ? 2 : 0;
    Bytes in;
    if (!mode || !read_file(iso, &in) || in.size() % 2048 != 0) {
        fprintf(stderr, "kx_chd_write: cannot make %s sectors of %s\n", mode_name, iso);
        return 1;
    }
    FILE* out = fopen(bin, "wb");
    if (!out) return 1;
    uint8_t s[SECTOR];
    bool ok = true;
    for (size_t i = 0; i < in.size() / 2048 && ok; i++) {
        raw_sector(&in[i * 2048], (uint32_t)i, mode, s);
        ok = fwrite(s, 1, SECTOR, out) == SECTOR;
    }
    return fclose(out) == 0 && ok ? 0 : 1;
}

// A sector whose sync and ECC a reader can rebuild (the codecs strip them).
bool ecc_valid(const uint8_t* s) {
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    if (memcmp(s, sync, 12) != 0 || (s[15] != 1 && s[15] != 2)) return false;
    uint8_t copy[SECTOR];
    memcpy(copy, s, SECTOR);
    put_ecc(copy);
    return memcmp(copy + 2076, s + 2076, 276) == 0;
}

// ---- SHA-1 and CRC16 ---------------------------------------------------------

struct Sha1 {
    uint32_t h[5];
    uint8_t block[64];
    uint64_t length;
};

uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void sha1_init(Sha1* s) {
    static const uint32_t start[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    memcpy(s->h, start, sizeof start);
    s->length = 0;
}

void sha1_block(Sha1* s, const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)p[4 * i] << 24 | p[4 * i + 1] << 16 | p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = s->h[0], b = s->h[1], c = s->h[2], d = s->h[3], e = s->h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20)
            f = (b & c) | (~b & d), k = 0x5A827999;
        else if (i < 40)
            f = b ^ c ^ d, k = 0x6ED9EBA1;
        else if (i < 60)
            f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
        else
            f = b ^ c ^ d, k = 0xCA62C1D6;
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    s->h[0] += a, s->h[1] += b, s->h[2] += c, s->h[3] += d, s->h[4] += e;
}

void sha1_add(Sha1* s, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        s->block[s->length % 64] = p[i];
        s->length++;
        if (s->length % 64 == 0) sha1_block(s, s->block);
    }
}

void sha1_end(Sha1* s, uint8_t out[20]) {
    uint64_t bits = s->length * 8;
    uint8_t pad = 0x80;
    sha1_add(s, &pad, 1);
    pad = 0;
    while (s->length % 64 != 56) sha1_add(s, &pad, 1);
    for (int i = 7; i >= 0; i--) {
        uint8_t b = (uint8_t)(bits >> (8 * i));
        sha1_add(s, &b, 1);
    }
    for (int i = 0; i < 20; i++) out[i] = (uint8_t)(s->h[i / 4] >> (24 - 8 * (i % 4)));
}

// CRC16-CCITT: polynomial 0x1021, initial 0xFFFF, most significant bit first.
uint16_t crc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++) {
        crc ^= (uint16_t)(p[i] << 8);
        for (int k = 0; k < 8; k++) crc = (uint16_t)(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// ---- codecs ------------------------------------------------------------------

enum Codec { CDZS, CDZL, ZSTD, ZLIB, CODEC_COUNT };
const char* const CODEC_TAGS[CODEC_COUNT] = {"cdzs", "cdzl", "zstd", "zlib"};

uint32_t tag_value(const char* t) { return (uint32_t)t[0] << 24 | t[1] << 16 | t[2] << 8 | (uint8_t)t[3]; }

// Raw deflate (no zlib header), as CHD's zlib codecs store it.
Bytes deflate_raw(const uint8_t* p, size_t n) {
    z_stream z;
    memset(&z, 0, sizeof z);
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, (uLong)n));
    z.next_in = (Bytes::value_type*)p;
    z.avail_in = (uInt)n;
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes zstd_frame(const uint8_t* p, size_t n) {
    Bytes out(ZSTD_compressBound(n));
    size_t got = ZSTD_compress(out.data(), out.size(), p, n, 19);
    out.resize(ZSTD_isError(got) ? 0 : got);
    return out;
}

Bytes pack(bool zstd, const uint8_t* p, size_t n) { return zstd ? zstd_frame(p, n) : deflate_raw(p, n); }

// A CD codec's hunk: the bitmap of frames whose sync and ECC were stripped,
// the base stream's length (2 bytes, 3 for hunks of 64 KiB and more), the
// sectors' stream, then the subcodes' stream.
Bytes cd_hunk(bool zstd, const uint8_t* hunk, uint32_t frames) {
    uint32_t length_bytes = frames * FRAME < 65536 ? 2 : 3;
    uint32_t bitmap_bytes = (frames + 7) / 8;
    Bytes sectors(frames * SECTOR), subcodes(frames * SUBCODE), out(bitmap_bytes + length_bytes, 0);
    for (uint32_t f = 0; f < frames; f++) {
        uint8_t* s = &sectors[f * SECTOR];
        memcpy(s, hunk + f * FRAME, SECTOR);
        memcpy(&subcodes[f * SUBCODE], hunk + f * FRAME + SECTOR, SUBCODE);
        if (ecc_valid(s)) {
            out[f / 8] |= (uint8_t)(1 << (f % 8));
            memset(s, 0, 12);
            memset(s + 2076, 0, 276);
        }
    }
    Bytes base = pack(zstd, sectors.data(), sectors.size());
    for (uint32_t i = 0; i < length_bytes; i++)
        out[bitmap_bytes + i] = (uint8_t)(base.size() >> (8 * (length_bytes - 1 - i)));
    Bytes sub = pack(zstd, subcodes.data(), subcodes.size());
    out.insert(out.end(), base.begin(), base.end());
    out.insert(out.end(), sub.begin(), sub.end());
    return out;
}

Bytes compress_hunk(Codec c, const uint8_t* hunk, uint32_t frames) {
    switch (c) {
    case CDZS: return cd_hunk(true, hunk, frames);
    case CDZL: return cd_hunk(false, hunk, frames);
    case ZSTD: return zstd_frame(hunk, frames * FRAME);
    default: return deflate_raw(hunk, frames * FRAME);
    }
}

// ---- the image ---------------------------------------------------------------

struct Track {
    std::string type;
    Bytes frames;    // FRAME bytes each, audio big-endian, padding included
    uint32_t count;  // frames of the track itself, stored pregap included
    uint32_t pregap;
};

bool load_track(const char* spec, Track* t) {
    std::string s(spec);
    size_t a = s.find(':'), b = s.rfind(':');
    if (a == std::string::npos || a == b) return false;
    t->type = s.substr(0, a);
    t->pregap = (uint32_t)atoi(s.c_str() + b + 1);
    uint32_t sector = t->type == "MODE1" ? 2048 : SECTOR;
    if (t->type != "MODE1" && t->type != "MODE1_RAW" && t->type != "MODE2_RAW" && t->type != "AUDIO")
        return false;
    Bytes in;
    if (!read_file(s.substr(a + 1, b - a - 1).c_str(), &in) || in.size() % sector != 0) return false;
    t->count = (uint32_t)(in.size() / sector);
    uint32_t padded = (t->count + TRACK_PAD - 1) / TRACK_PAD * TRACK_PAD;
    t->frames.assign((size_t)padded * FRAME, 0);
    for (uint32_t f = 0; f < t->count; f++) {
        uint8_t* dst = &t->frames[(size_t)f * FRAME];
        memcpy(dst, &in[(size_t)f * sector], sector);
        if (t->type == "AUDIO")
            for (uint32_t i = 0; i < SECTOR; i += 2) {
                uint8_t lo = dst[i];
                dst[i] = dst[i + 1];
                dst[i + 1] = lo;
            }
    }
    return true;
}

std::string track_metadata(const Track& t, int number) {
    char text[160];
    std::string pgtype = t.pregap ? "V" + t.type : "MODE1";
    snprintf(text, sizeof text,
             "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%u PREGAP:%u PGTYPE:%s PGSUB:NONE POSTGAP:0", number,
             t.type.c_str(), t.count, t.pregap, pgtype.c_str());
    return std::string(text, strlen(text) + 1);
}

void put_be(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = (uint8_t)(v >> (8 * (bytes - 1 - i)));
}

// Bits written most significant first, as the map is read.
struct BitWriter {
    Bytes bytes;
    uint32_t bits = 0;
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; i--) {
            if (bits % 8 == 0) bytes.push_back(0);
            if (value >> i & 1) bytes.back() |= (uint8_t)(0x80 >> (bits % 8));
            bits++;
        }
    }
};

struct MapEntry {
    uint8_t type;  // 0-3 a codec slot, 4 stored
    uint32_t length;
    uint64_t offset;
    uint16_t crc;
};

// The compressed map: every hunk type coded with 4 bits (sixteen code lengths
// of 4, so the canonical code of a type is the type itself), then per hunk
// its length and CRC (a stored hunk only its CRC). The header's CRC covers the
// 12-byte entries the reader expands.
Bytes map_bytes(const std::vector<MapEntry>& map, uint64_t first_offset) {
    uint32_t longest = 1;
    for (const MapEntry& e : map) longest = e.length > longest ? e.length : longest;
    int length_bits = 0;
    while ((1u << length_bits) <= longest) length_bits++;
    BitWriter w;
    for (int i = 0; i < 16; i++) w.put(4, 4);
    for (const MapEntry& e : map) w.put(e.type, 4);
    for (const MapEntry& e : map) {
        if (e.type < 4) w.put(e.length, length_bits);
        w.put(e.crc, 16);
    }
    Bytes raw(map.size() * 12);
    for (size_t i = 0; i < map.size(); i++) {
        raw[i * 12] = map[i].type;
        put_be(&raw[i * 12 + 1], map[i].length, 3);
        put_be(&raw[i * 12 + 4], map[i].offset, 6);
        put_be(&raw[i * 12 + 10], map[i].crc, 2);
    }
    Bytes out(16, 0);
    put_be(&out[0], w.bytes.size(), 4);
    put_be(&out[4], first_offset, 6);
    put_be(&out[10], crc16(raw.data(), raw.size()), 2);
    out[12] = (uint8_t)length_bits;
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
    return out;
}

bool parse_codecs(const char* list, std::vector<Codec>* codecs) {
    std::string s(list);
    for (size_t at = 0; at <= s.size();) {
        size_t end = s.find(',', at);
        std::string name = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
        int found = -1;
        for (int c = 0; c < CODEC_COUNT; c++)
            if (name == CODEC_TAGS[c]) found = c;
        if (found < 0 || codecs->size() == 4) return false;
        codecs->push_back((Codec)found);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return !codecs->empty();
}

struct Image {
    Bytes data;      // every frame of every track
    Bytes metadata;  // the chain of CHT2 entries, laid out from metadata_at
    uint64_t metadata_at;
    uint8_t raw_sha1[20];
    uint8_t sha1[20];
};

// The metadata chain and the two hashes: the raw one over the logical bytes,
// the overall one over it and each entry's tag and SHA-1, entries sorted.
void build_metadata(Image* img, const std::vector<Track>& tracks) {
    std::vector<Bytes> hashes;
    for (size_t i = 0; i < tracks.size(); i++) {
        std::string text = track_metadata(tracks[i], (int)i + 1);
        Bytes entry(16, 0);
        put_be(&entry[0], tag_value("CHT2"), 4);
        put_be(&entry[4], 0x01000000u | (uint32_t)text.size(), 4);  // flag: checksummed
        uint64_t next =
            i + 1 < tracks.size() ? img->metadata_at + img->metadata.size() + 16 + text.size() : 0;
        put_be(&entry[8], next, 8);
        entry.insert(entry.end(), text.begin(), text.end());
        img->metadata.insert(img->metadata.end(), entry.begin(), entry.end());
        Bytes h(24);
        put_be(&h[0], tag_value("CHT2"), 4);
        Sha1 s;
        sha1_init(&s);
        sha1_add(&s, (const uint8_t*)text.data(), text.size());
        sha1_end(&s, &h[4]);
        hashes.push_back(h);
    }
    for (size_t i = 1; i < hashes.size(); i++)
        for (size_t j = i; j > 0 && memcmp(hashes[j - 1].data(), hashes[j].data(), 24) > 0; j--)
            hashes[j - 1].swap(hashes[j]);
    Sha1 s;
    sha1_init(&s);
    sha1_add(&s, img->data.data(), img->data.size());
    sha1_end(&s, img->raw_sha1);
    sha1_init(&s);
    sha1_add(&s, img->raw_sha1, 20);
    for (const Bytes& h : hashes) sha1_add(&s, h.data(), h.size());
    sha1_end(&s, img->sha1);
}

int write_chd(int argc, char** argv) {
    std::vector<Codec> codecs;
    int hunk_frames = argc > 4 ? atoi(argv[4]) : 0;
    if (argc < 6 || !parse_codecs(argv[3], &codecs) || hunk_frames < 1 || hunk_frames > 1024) {
        fprintf(stderr, "kx_chd_write: usage: chd OUT.chd CODECS HUNK_FRAMES TYPE:FILE:PREGAP...\n");
        return 2;
    }
    std::vector<Track> tracks(argc - 5);
    Image img;
    for (int i = 5; i < argc; i++) {
        if (!load_track(argv[i], &tracks[i - 5])) {
            fprintf(stderr, "kx_chd_write: cannot read track %s\n", argv[i]);
            return 1;
        }
        img.data.insert(img.data.end(), tracks[i - 5].frames.begin(), tracks[i - 5].frames.end());
    }
    uint32_t hunk_bytes = (uint32_t)hunk_frames * FRAME;
    uint64_t logical = img.data.size();
    uint32_t hunks = (uint32_t)((logical + hunk_bytes - 1) / hunk_bytes);
    img.metadata_at = 124;
    build_metadata(&img, tracks);
    img.data.resize((size_t)hunks * hunk_bytes, 0);

    Bytes body;
    std::vector<MapEntry> map(hunks);
    uint64_t first = img.metadata_at + img.metadata.size(), at = first;
    for (uint32_t h = 0; h < hunks; h++) {
        const uint8_t* hunk = &img.data[(size_t)h * hunk_bytes];
        Bytes best;
        uint8_t type = 4;
        for (size_t c = 0; c < codecs.size(); c++) {
            Bytes out = compress_hunk(codecs[c], hunk, (uint32_t)hunk_frames);
            if (!out.empty() && out.size() < hunk_bytes && (best.empty() || out.size() < best.size()))
                best.swap(out), type = (uint8_t)c;
        }
        if (type == 4) best.assign(hunk, hunk + hunk_bytes);
        map[h] = {type, type == 4 ? hunk_bytes : (uint32_t)best.size(), at, crc16(hunk, hunk_bytes)};
        body.insert(body.end(), best.begin(), best.end());
        at += best.size();
    }

    Bytes header(124, 0);
    memcpy(&header[0], "MComprHD", 8);
    put_be(&header[8], 124, 4);
    put_be(&header[12], 5, 4);
    for (size_t c = 0; c < codecs.size(); c++)
        put_be(&header[16 + 4 * c], tag_value(CODEC_TAGS[codecs[c]]), 4);
    put_be(&header[32], logical, 8);
    put_be(&header[40], at, 8);
    put_be(&header[48], img.metadata_at, 8);
    put_be(&header[56], hunk_bytes, 4);
    put_be(&header[60], FRAME, 4);
    memcpy(&header[64], img.raw_sha1, 20);
    memcpy(&header[84], img.sha1, 20);

    Bytes m = map_bytes(map, first);
    FILE* f = fopen(argv[2], "wb");
    bool ok = f && fwrite(header.data(), 1, header.size(), f) == header.size() &&
              fwrite(img.metadata.data(), 1, img.metadata.size(), f) == img.metadata.size() &&
              fwrite(body.data(), 1, body.size(), f) == body.size() &&
              fwrite(m.data(), 1, m.size(), f) == m.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok) fprintf(stderr, "kx_chd_write: cannot write %s\n", argv[2]);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    init_cd_tables();
    if (argc == 5 && strcmp(argv[1], "raw") == 0) return make_raw(argv[2], argv[3], argv[4]);
    if (argc >= 2 && strcmp(argv[1], "chd") == 0) return write_chd(argc, argv);
    fprintf(stderr,
            "usage: kx_chd_write raw ISO BIN mode1|mode2\n"
            "       kx_chd_write chd OUT.chd CODECS HUNK_FRAMES TYPE:FILE:PREGAP...\n");
    return 2;
}
