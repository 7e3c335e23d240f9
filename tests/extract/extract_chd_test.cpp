// CHD images of CDs read by the extractor itself: CHDs that Debian's chdman
// makes with each of its codecs and track types, CHDs of our own making for
// the zstd codecs and for damage that chdman never writes (copy loops, bad
// trees, hunks past the end or of the wrong size, huge headers, truncated
// files, parents, other kinds of CHD). A test whose tools are missing is
// skipped.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zlib.h>
#include <zstd.h>

#include "extract_test_util.h"
#include "kx_chd.h"
#include "kx_file.h"

namespace {

bool have(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

int sh(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// The sample disc, padded with empty sectors to the 4 seconds chdman wants
// of a track (the padding also gives hunks that are copies of another).
dg::Disc padded_sample() {
    dg::Disc d = dg::build(sample_nodes());
    d.sectors.resize(400, std::string(2048, '\0'));
    return d;
}

// ------------------------------------------------ raw sectors with real ECC

// The EDC (a CRC-32 of polynomial 0x8001801B, bit-reversed) and the P and Q
// parity of ECMA-130, so that chdman finds the sectors valid and stores them
// without sync and ECC: the reader must then give them back.
uint32_t edc(const unsigned char* p, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++) crc = crc & 1 ? crc >> 1 ^ 0xD8018001u : crc >> 1;
    }
    return crc;
}

uint8_t gf_double(uint8_t v) { return (uint8_t)(v << 1 ^ (v & 0x80 ? 0x1D : 0)); }

void parity(unsigned char* s, uint32_t majors, uint32_t minors, uint32_t mult, uint32_t step, uint32_t out) {
    uint8_t half[256];
    for (int i = 0; i < 256; i++) half[i ^ gf_double((uint8_t)i)] = (uint8_t)i;
    uint32_t size = majors * minors;
    for (uint32_t major = 0; major < majors; major++) {
        uint32_t index = (major >> 1) * mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (uint32_t minor = 0; minor < minors; minor++) {
            uint8_t v = s[12 + index];
            index = (index + step) % size;
            a = gf_double((uint8_t)(a ^ v));
            b ^= v;
        }
        a = half[gf_double(a) ^ b];
        s[out + major] = a;
        s[out + major + majors] = (uint8_t)(a ^ b);
    }
}

void put_ecc(std::string& sector, bool mode2) {
    unsigned char* s = (unsigned char*)&sector[0];
    unsigned char head[4];
    memcpy(head, s + 12, 4);
    if (mode2) memset(s + 12, 0, 4);
    parity(s, 86, 24, 2, 86, 2076);
    parity(s, 52, 43, 86, 88, 2248);
    if (mode2) memcpy(s + 12, head, 4);
}

// The disc as raw sectors with their EDC and ECC (Form 2 sectors: EDC only).
std::string raw_with_ecc(const dg::Disc& d, dg::Layout layout) {
    std::string out;
    for (size_t i = 0; i < d.sectors.size(); i++) {
        std::string s = dg::raw_sector(d.sectors[i], (uint32_t)i, layout);
        unsigned char* p = (unsigned char*)&s[0];
        bool form2 = layout == dg::MODE2 && (p[18] & 0x20);
        size_t edc_end = layout == dg::MODE1 ? 2064 : form2 ? 2348 : 2072;
        size_t from = layout == dg::MODE1 ? 0 : 16;
        uint32_t e = edc(p + from, edc_end - from);
        for (int b = 0; b < 4; b++) p[edc_end + b] = (unsigned char)(e >> (8 * b));
        if (!form2) put_ecc(s, layout == dg::MODE2);
        out += s;
    }
    return out;
}

// Reads every sector of the CHD's data track through the reader itself.
std::string read_track(const std::string& path, uint64_t* rebuilt, std::string* why) {
    FILE* f = kx_open(path.c_str(), "rb");
    if (!f) return "<unreadable>";
    char msg[256] = "";
    KxChd* chd = NULL;
    std::string out;
    if (kx_chd_open(f, &chd, msg, sizeof msg) == 0) {
        KxChdCursor* cur = kx_chd_cursor(chd);
        std::string buf(64 * (size_t)kx_chd_sector_size(chd), '\0');
        for (uint64_t s = 0; s < kx_chd_sectors(chd);) {
            uint32_t got = kx_chd_read(cur, f, (unsigned char*)&buf[0], s, 64);
            out.append(buf, 0, got * (size_t)kx_chd_sector_size(chd));
            if (got == 0) break;
            s += got;
        }
        *why = kx_chd_error(cur);
        *rebuilt = kx_chd_rebuilt_sectors(cur);
        kx_chd_cursor_free(cur);
        kx_chd_close(chd);
    } else {
        *why = msg;
    }
    kx_close(f);
    return out;
}

// ------------------------------------------------ chdman's CHDs

// Every codec chdman writes, alone and as its default trio, over the kinds
// of data track: the 2048-byte track of an ISO, raw Mode 1 and raw Mode 2
// (Form 1 and Form 2 sectors) with valid ECC, and 2336-byte Mode 2. Each extracts to the
// sample's files, and each sector read back is the image's, byte for byte,
// the ECC that the CD codecs strip put back.
TEST(ExtractChd, ChdmanCodecsAndTrackTypes) {
    if (!have("chdman")) GTEST_SKIP() << "chdman missing";
    const char* codecs[] = {"none", "zlib", "lzma", "huff", "flac", "cdzl", "cdlz", "cdfl", "cdlz,cdzl,cdfl"};
    const struct {
        const char* name;
        dg::Layout layout;
        const char* track;  // the cue sheet's, or null for an ISO given as it is
    } tracks[] = {{"iso", dg::PLAIN, NULL},
                  {"mode1", dg::MODE1, "MODE1/2352"},
                  {"mode2", dg::MODE2, "MODE2/2352"},
                  {"m2336", dg::M2336, "MODE2/2336"}};
    dg::Disc d = padded_sample();
    std::vector<dg::Node> nodes = sample_nodes();
    dg::Node xa;
    xa.path = "XA/MOVIE.STR";
    xa.data = dg::pattern(5 * 2324, 4);
    xa.form2 = true;
    std::vector<dg::Node> xa_nodes = nodes;
    xa_nodes.push_back(xa);
    for (const auto& t : tracks) {
        TempDir dir;
        dg::Disc disc = t.layout == dg::MODE2 ? dg::build(xa_nodes) : d;
        disc.sectors.resize(400, std::string(2048, '\0'));
        std::string image;
        std::string input;
        if (!t.track) {
            image = dg::image_bytes(disc, dg::PLAIN);
            input = dir / "disc.iso";
        } else {
            // A 2336-byte sector has no sync, header or ECC to take out.
            image = t.layout == dg::M2336 ? dg::image_bytes(disc, t.layout) : raw_with_ecc(disc, t.layout);
            input = dir / "disc.cue";
            dg::write_file(input, std::string("FILE \"disc.bin\" BINARY\n  TRACK 01 ") + t.track +
                                      "\n    INDEX 01 00:00:00\n");
        }
        ASSERT_TRUE(dg::write_file(t.track ? dir / "disc.bin" : input, image));
        for (const char* codec : codecs) {
            SCOPED_TRACE(std::string(t.name) + " " + codec);
            std::string chd = dir / (std::string(t.name) + "_" + codec + ".chd");
            ASSERT_EQ(sh("chdman createcd -c " + std::string(codec) + " -i " + input + " -o " + chd), 0);
            uint64_t rebuilt = 0;
            std::string why;
            EXPECT_TRUE(read_track(chd, &rebuilt, &why) == image) << why;
            // cdzl and cdlz store sectors without what they can compute again; cdfl keeps them.
            bool cd_codec = strstr(codec, "cdzl") || strstr(codec, "cdlz");
            if (t.track && cd_codec && t.layout != dg::M2336)
                EXPECT_GT(rebuilt, 0u) << "chdman kept the ECC: the test's sectors are wrong";
            Outcome r = extract(chd, dir / ("out_" + std::string(codec)));
            ASSERT_EQ(r.rc, 0) << r.msg;
            std::map<std::string, std::string> want = sample_tree();
            if (t.layout == dg::MODE2) want["XA/MOVIE.STR"] = shown(xa.data);
            EXPECT_EQ(tree(dir / ("out_" + std::string(codec))), want);
        }
    }
}

// A disc whose first track is audio, and whose data track keeps a stored
// pregap of two seconds (INDEX 00 two seconds before INDEX 01): the data
// track is found, and its sector 0 is the one at INDEX 01. A disc of audio
// alone is no ISO9660 disc.
TEST(ExtractChd, AudioFirstAndStoredPregap) {
    if (!have("chdman")) GTEST_SKIP() << "chdman missing";
    TempDir dir;
    std::string audio = dg::pattern(450 * 2352, 11);
    std::string gap(150 * 2352, '\x55');
    std::string data = dg::image_bytes(padded_sample(), dg::MODE1);
    ASSERT_TRUE(dg::write_file(dir / "a.bin", audio));
    ASSERT_TRUE(dg::write_file(dir / "d.bin", gap + data));
    dg::write_file(
        dir / "disc.cue",
        "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
        "FILE \"d.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
    ASSERT_EQ(sh("chdman createcd -i " + dir / "disc.cue" + " -o " + dir / "disc.chd"), 0);
    Outcome r = extract(dir / "disc.chd", dir / "out");
    ASSERT_EQ(r.rc, 0) << r.msg;
    EXPECT_EQ(tree(dir / "out"), sample_tree());

    dg::write_file(dir / "audio.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    ASSERT_EQ(sh("chdman createcd -i " + dir / "audio.cue" + " -o " + dir / "audio.chd"), 0);
    r = extract(dir / "audio.chd", dir / "out2");
    EXPECT_EQ(r.rc, KX_NOT_ISO) << r.msg;
}

// A child CHD made against a parent: refused at opening, saying that it
// needs its parent file, with nothing written.
TEST(ExtractChd, ChildNeedsItsParent) {
    if (!have("chdman")) GTEST_SKIP() << "chdman missing";
    TempDir dir;
    ASSERT_TRUE(dg::write_file(dir / "p.iso", dg::image_bytes(padded_sample(), dg::PLAIN)));
    ASSERT_EQ(sh("chdman createcd -i " + dir / "p.iso" + " -o " + dir / "p.chd"), 0);
    ASSERT_EQ(sh("chdman createcd -i " + dir / "p.iso" + " -op " + dir / "p.chd" + " -o " + dir / "c.chd"),
              0);
    Outcome r = extract(dir / "c.chd", dir / "out");
    EXPECT_EQ(r.rc, KX_CANNOT_OPEN);
    EXPECT_NE(r.msg.find("needs its parent file"), std::string::npos) << r.msg;
    EXPECT_EQ(kx_chd_probe((dir / "c.chd").c_str()), KX_CHD_PARENT);
    EXPECT_EQ(kx_chd_probe((dir / "p.chd").c_str()), KX_CHD_READABLE);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// ------------------------------------------------ CHDs of our own making

enum How { ZLIB_HUNK, STORED_HUNK, COPY_HUNK };

// What the writer makes, and the damage it does on the way.
struct Writer {
    std::string codec = "zlib";  // the codec of slot 0: zlib, zstd or cdzs
    uint32_t version = 5;
    uint64_t logical = 0;  // 0: the frames' bytes
    bool parent = false;
    std::string meta_tag = "CHT2";
    uint32_t unit = 2448;
    int tree_length = 4;      // every code of the map's tree this long
    int64_t first_shift = 0;  // added to the first hunk's offset
    int long_hunk = -1;       // this hunk's length is said to be a hunk and a byte
    int copy_loop = -1;       // this hunk and the next copy each other
    int inflates_more = -1;   // this hunk's data decodes to 100 bytes more
    int inflates_less = -1;   // or fewer
    int changed_stored = -1;  // this hunk is stored, with a byte changed
    int from_parent = -1;     // this hunk comes from a parent
};

enum { HB = 8 * 2448 };

std::string be_bytes(uint64_t v, int n) {
    std::string s(n, '\0');
    for (int i = n - 1; i >= 0; i--, v >>= 8) s[i] = (char)(v & 0xFF);
    return s;
}

uint16_t crc16(const std::string& s) {
    uint16_t crc = 0xFFFF;
    for (unsigned char c : s) {
        crc ^= (uint16_t)(c << 8);
        for (int b = 0; b < 8; b++) crc = (uint16_t)(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string deflate_raw(const std::string& in) {
    z_stream z;
    memset(&z, 0, sizeof z);
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(in.size() + 1024, '\0');
    z.next_in = (Bytef*)in.data();
    z.avail_in = (uInt)in.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string zstd_of(const std::string& in) {
    std::string out(ZSTD_compressBound(in.size()), '\0');
    out.resize(ZSTD_compress(&out[0], out.size(), in.data(), in.size(), 3));
    return out;
}

// A hunk as the codec of slot 0 stores it.
std::string pack(const Writer& w, const std::string& hunk) {
    if (w.codec == "zstd") return zstd_of(hunk);
    if (w.codec == "zlib") return deflate_raw(hunk);
    std::string sectors, sub;
    for (size_t f = 0; f < hunk.size() / 2448; f++) {
        sectors += hunk.substr(f * 2448, 2352);
        sub += hunk.substr(f * 2448 + 2352, 96);
    }
    std::string base = zstd_of(sectors);
    return std::string(1, '\0') + be_bytes(base.size(), 2) + base + zstd_of(sub);
}

struct BitWriter {
    std::string bytes;
    uint64_t bits = 0;
    void put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; i--, bits++) {
            if (bits % 8 == 0) bytes += '\0';
            if (v >> i & 1) bytes.back() = (char)(bytes.back() | 0x80 >> (bits % 8));
        }
    }
};

// A version 5 CHD of one MODE1 track (2048 bytes a frame) holding the disc:
// hunks of 8 frames, a hunk the same as an earlier one made a copy of it.
std::string write_chd(const dg::Disc& d, const Writer& w) {
    uint32_t frames = (uint32_t)d.sectors.size();
    uint32_t hunks = (frames + 7) / 8;
    std::string all;
    for (uint32_t f = 0; f < hunks * 8; f++) {
        std::string fr = f < frames ? d.sectors[f].substr(0, 2048) : std::string();
        fr.resize(2448, '\0');
        all += fr;
    }
    std::string meta = "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:" + std::to_string(frames);
    // The older track description stops there.
    if (w.meta_tag != "CHTR") meta += " PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0";
    meta += '\0';
    std::string meta_entry = w.meta_tag + be_bytes(meta.size(), 4) + be_bytes(0, 8) + meta;
    uint64_t first = 124 + meta_entry.size();

    std::string data;
    uint64_t declared = first + (uint64_t)w.first_shift;  // where the map says the next hunk begins
    BitWriter types, rest;
    std::string entries;
    for (uint32_t k = 0; k < hunks; k++) {
        std::string hunk = all.substr((size_t)k * HB, HB);
        int type = 0;
        uint32_t target = 0;
        for (uint32_t j = 0; j < k; j++)
            if (all.compare((size_t)j * HB, HB, hunk) == 0) {
                type = 5;
                target = j;
                break;
            }
        if (w.copy_loop >= 0 && (w.copy_loop == (int)k || w.copy_loop + 1 == (int)k)) {
            type = 5;
            target = w.copy_loop == (int)k ? k + 1 : k - 1;
        }
        if (w.changed_stored == (int)k) type = 4;
        if (w.from_parent == (int)k) type = 6;
        uint16_t crc = crc16(hunk);
        std::string stored;
        if (type == 0) {
            std::string src = hunk;
            if (w.inflates_more == (int)k) src += std::string(100, 'x');
            if (w.inflates_less == (int)k) src.resize(HB - 100);
            stored = pack(w, src);
        } else if (type == 4) {
            stored = hunk;
            stored[100] ^= 1;
        }
        uint32_t length = type == 4 ? HB : (uint32_t)stored.size();
        if (w.long_hunk == (int)k) length = HB + 1;
        types.put((uint64_t)type, 4);
        if (type == 0) rest.put(length, 24), rest.put(crc, 16);
        if (type == 4) rest.put(crc, 16);
        if (type == 5) rest.put(target, 24);
        if (type == 6) rest.put(k * 8, 24);
        uint64_t offset = type == 5 ? target : type == 6 ? k * 8 : declared;
        entries += std::string(1, (char)type) + be_bytes(type == 0 || type == 4 ? length : 0, 3) +
                   be_bytes(offset, 6) + be_bytes(type == 0 || type == 4 ? crc : 0, 2);
        data += stored;
        if (type == 0 || type == 4) declared += length;
    }
    // The types follow the tree bit for bit, then the rest of each entry.
    BitWriter all_bits;
    for (int s = 0; s < 16; s++) all_bits.put((uint64_t)w.tree_length, 4);
    for (uint32_t k = 0; k < hunks; k++) all_bits.put((uint64_t)(unsigned char)entries[k * 12], 4);
    for (uint64_t i = 0; i < rest.bits; i++) all_bits.put(rest.bytes[i / 8] >> (7 - i % 8) & 1, 1);
    std::string map_block = be_bytes(all_bits.bytes.size(), 4) +
                            be_bytes(first + (uint64_t)w.first_shift, 6) + be_bytes(crc16(entries), 2) +
                            std::string(1, 24) + std::string(1, 24) + std::string(1, 24) + std::string(1, 0) +
                            all_bits.bytes;
    uint64_t map_at = first + data.size();
    std::string h = "MComprHD" + be_bytes(124, 4) + be_bytes(w.version, 4) + w.codec.substr(0, 4) +
                    std::string(12, '\0') + be_bytes(w.logical ? w.logical : (uint64_t)hunks * HB, 8) +
                    be_bytes(map_at, 8) + be_bytes(124, 8) + be_bytes(HB, 4) + be_bytes(w.unit, 4) +
                    std::string(40, '\0') + (w.parent ? std::string(20, '\x11') : std::string(20, '\0'));
    return h + meta_entry + data + map_block;
}

// The sample's hunk that holds sectors 64 to 71: inside DATA/SUB/BIG.DAT.
enum { FILE_HUNK = 8 };

// Our own CHDs with each codec the writer knows (zstd and cdzs, which
// Debian's chdman cannot write, and zlib), also with the older track
// description (CHTR), extract to the sample's files.
TEST(ExtractChd, OwnWriterZstdCodecs) {
    const char* codecs[] = {"zlib", "zstd", "cdzs", "zlib CHTR"};
    for (const char* codec : codecs) {
        SCOPED_TRACE(codec);
        TempDir dir;
        Writer w;
        w.codec = std::string(codec).substr(0, 4);
        if (strstr(codec, "CHTR")) w.meta_tag = "CHTR";
        ASSERT_TRUE(dg::write_file(dir / "d.chd", write_chd(padded_sample(), w)));
        Outcome r = extract(dir / "d.chd", dir / "out");
        ASSERT_EQ(r.rc, 0) << r.msg;
        EXPECT_EQ(tree(dir / "out"), sample_tree());
        // chdman reads the writer's zlib CHD as the same disc.
        if (!have("chdman") || strcmp(codec, "zlib") != 0) continue;
        ASSERT_EQ(
            sh("chdman extractcd -i " + dir / "d.chd" + " -o " + dir / "x.cue" + " -ob " + dir / "x.iso"), 0);
        EXPECT_TRUE(slurp(dir / "x.iso") == dg::image_bytes(padded_sample(), dg::PLAIN));
    }
}

// Damaged and hostile CHDs: each refused with its result and a message that
// says what is wrong, nothing written when found at opening, and no file
// left with wrong bytes when found while reading.
TEST(ExtractChd, DamagedChdsFailWithTheirMessage) {
    struct Case {
        const char* name;
        void (*damage)(Writer&);
        int rc;
        const char* says;
    };
    const Case cases[] = {
        {"copy loop", [](Writer& w) { w.copy_loop = FILE_HUNK; }, KX_CANNOT_OPEN, "is a copy of itself"},
        {"over-subscribed tree", [](Writer& w) { w.tree_length = 2; }, KX_CANNOT_OPEN,
         "hunk types do not decode"},
        {"first hunk past the end", [](Writer& w) { w.first_shift = 1 << 30; }, KX_CANNOT_OPEN,
         "hunk 0 of the CHD lies past the end of the file"},
        {"hunk longer than a hunk", [](Writer& w) { w.long_hunk = 3; }, KX_CANNOT_OPEN,
         "hunk 3 of the CHD is larger than a hunk"},
        {"inflates to more", [](Writer& w) { w.inflates_more = FILE_HUNK; }, KX_READ_ERROR,
         "hunk 8 of the CHD is damaged: it does not decode to 19584 bytes"},
        {"inflates to less", [](Writer& w) { w.inflates_less = FILE_HUNK; }, KX_READ_ERROR,
         "hunk 8 of the CHD is damaged: it does not decode"},
        {"zstd to more", [](Writer& w) { w.codec = "zstd", w.inflates_more = FILE_HUNK; }, KX_READ_ERROR,
         "hunk 8 of the CHD is damaged"},
        {"cdzs to less", [](Writer& w) { w.codec = "cdzs", w.inflates_less = FILE_HUNK; }, KX_READ_ERROR,
         "hunk 8 of the CHD is damaged"},
        {"changed stored hunk", [](Writer& w) { w.changed_stored = FILE_HUNK; }, KX_READ_ERROR,
         "hunk 8 of the CHD is damaged: its CRC does not match"},
        {"changed directory hunk", [](Writer& w) { w.changed_stored = 2; }, KX_CANNOT_OPEN,
         "hunk 2 of the CHD is damaged: its CRC does not match"},
        {"10 TB header", [](Writer& w) { w.logical = 10000000000000ull; }, KX_CANNOT_OPEN,
         "more than a CD holds"},
        {"needs a parent", [](Writer& w) { w.parent = true; }, KX_CANNOT_OPEN, "needs its parent file"},
        {"hunk from a parent", [](Writer& w) { w.from_parent = 4; }, KX_CANNOT_OPEN,
         "hunk 4 of the CHD comes from a parent file"},
        {"version 4", [](Writer& w) { w.version = 4; }, KX_CANNOT_OPEN, "version 4"},
        {"DVD", [](Writer& w) { w.meta_tag = "DVD ", w.unit = 2048; }, KX_CANNOT_OPEN, "a DVD CHD, not a CD"},
        {"units of no CD", [](Writer& w) { w.unit = 512; }, KX_CANNOT_OPEN,
         "holds no CD (units of 512 bytes)"},
        {"hard disk", [](Writer& w) { w.meta_tag = "GDDD"; }, KX_CANNOT_OPEN, "a hard-disk CHD"},
        {"GD-ROM", [](Writer& w) { w.meta_tag = "CHGD"; }, KX_CANNOT_OPEN, "a GD-ROM CHD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Writer w;
        c.damage(w);
        ASSERT_TRUE(dg::write_file(dir / "d.chd", write_chd(padded_sample(), w)));
        Outcome r = extract(dir / "d.chd", dir / "out");
        EXPECT_EQ(r.rc, c.rc) << r.msg;
        EXPECT_NE(r.msg.find(c.says), std::string::npos) << r.msg;
        if (c.rc == KX_CANNOT_OPEN) EXPECT_FALSE(fs::exists(dir / "out"));
        // What was written before the failure is right, byte for byte; the
        // file the damaged hunk holds is never whole.
        std::map<std::string, std::string> want = sample_tree();
        for (const auto& kv : tree(dir / "out"))
            if (kv.second == want[kv.first]) want.erase(kv.first);
        if (c.rc == KX_READ_ERROR) EXPECT_EQ(want.count("DATA/SUB/BIG.DAT"), 1u);
    }
}

// A CHD cut short anywhere (in the header, the metadata, the hunks or the
// map) fails with a message, and never gives a file whole but right.
TEST(ExtractChd, TruncatedChdsFail) {
    TempDir dir;
    std::string whole = write_chd(padded_sample(), Writer());
    const size_t cuts[] = {0, 7, 60, 124, 150, 1000, whole.size() / 2, whole.size() - 20, whole.size() - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        std::string out = dir / ("out" + std::to_string(cut));
        ASSERT_TRUE(dg::write_file(dir / "d.chd", whole.substr(0, cut)));
        Outcome r = extract(dir / "d.chd", out);
        EXPECT_NE(r.rc, 0);
        EXPECT_FALSE(r.msg.empty());
        for (const auto& kv : tree(out)) EXPECT_EQ(kv.second, sample_tree()[kv.first]) << kv.first;
    }
}

}  // namespace
