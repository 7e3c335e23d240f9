// The CHD reader: a version 5 CHD of a CD, its header, its track metadata and
// its hunk map read and checked at opening, then each hunk decoded on the
// thread that needs it. Hunks are independent but for copies of another
// hunk, which are resolved at opening to the hunk they end at; so each
// worker decodes its own hunks into its own cursor, with nothing shared but
// the map, which no one writes once it is open.
#include "kx_chd.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kx_cd_sector.h"
#include "kx_chd_codecs.h"
#include "kit_extract.h"
#include "kx_file.h"

enum {
    HEADER_V5 = 124,
    FRAME = 2448,           // a CD frame as a CHD stores it: sector, then subcode
    SECTOR = 2352,          // the sector part of a frame
    SUBCODE = 96,           // the subcode part
    MAX_HUNK_FRAMES = 256,  // largest hunk taken, in frames (chdman writes 8)
    // A CD holds at most about 100 minutes (450,000 frames); a header claiming
    // far more is damaged or no CD, and its map would be allocated for nothing.
    MAX_FRAMES = 1048576,
    MAX_TRACKS = 99,
    MAX_META = 1024,    // metadata entries followed before the chain counts as a loop
    META_TEXT = 256,    // longest track description taken
    SMALL_TREE = 24,    // symbols of the code that codes a hunk's Huffman tree
    HASH_FRAMES = 512,  // frames hashed at a time (1.2 MB)
};

// Where the version 5 header keeps its fields.
enum {
    H_LENGTH = 8,
    H_VERSION = 12,
    H_CODECS = 16,
    H_LOGICAL = 32,
    H_MAP = 40,
    H_META = 48,
    H_HUNK = 56,
    H_UNIT = 60,
    H_PARENT = 104,
};

// The hunk types of the map, as it stores them (0 to 3: the codec of that slot).
enum {
    T_NONE = 4,  // stored as it is
    T_SELF = 5,  // a copy of another hunk of this CHD
    T_PARENT = 6,
    T_RLE_SMALL = 7,
    T_RLE_LARGE = 8,
    T_SELF_0 = 9,
    T_SELF_1 = 10,
    T_PARENT_SELF = 11,
    T_PARENT_0 = 12,
    T_PARENT_1 = 13,
    T_ZERO = 14,  // ours: a hunk of zeros in an uncompressed CHD
};

// The codecs a slot may name.
enum Codec { C_ZLIB, C_LZMA, C_HUFF, C_FLAC, C_ZSTD, C_CDZL, C_CDLZ, C_CDFL, C_CDZS, C_UNKNOWN };

struct CodecName {
    char tag[5];
    Codec codec;
};
static const CodecName codec_names[] = {{"zlib", C_ZLIB}, {"lzma", C_LZMA}, {"huff", C_HUFF},
                                        {"flac", C_FLAC}, {"zstd", C_ZSTD}, {"cdzl", C_CDZL},
                                        {"cdlz", C_CDLZ}, {"cdfl", C_CDFL}, {"cdzs", C_CDZS}};
enum { CODEC_NAMES = sizeof codec_names / sizeof codec_names[0] };

// One hunk as the map gives it, copies resolved to the hunk they end at.
struct HunkEntry {
    uint64_t offset;
    uint32_t length;
    uint16_t crc;
    uint8_t type;  // 0 to 3, T_NONE or T_ZERO once open
};

// A track as its metadata describes it.
struct Track {
    char type[20];
    uint32_t frames;  // stored frames, a stored pregap included
    uint32_t pregap;  // frames of pregap stored ahead of the track's data
    uint32_t start;   // first frame in the CHD
};

struct KxChd {
    uint64_t file_len;
    uint64_t logical;
    uint64_t map_at;
    uint64_t meta_at;
    uint32_t hunk_bytes;
    uint32_t unit_bytes;
    uint32_t hunks;
    int compressed;
    Codec codecs[4];
    HunkEntry* map;
    Track tracks[MAX_TRACKS];
    int ntracks;
    int32_t sector_size;   // the data track's bytes a sector
    uint64_t first_frame;  // the data track's first sector, as a frame of the CHD
    uint64_t sectors;
};

// A canonical Huffman code of up to 256 symbols, codes of at most 16 bits,
// decoded with a table of every code's maxbits-bit prefix.
struct Huffman {
    int symbols;
    int maxbits;
    uint8_t len[256];
    uint16_t* lookup;  // symbol << 5 | length; 0 where no code begins
};

// One hunk to decode, queued for whichever thread takes it first: a decoder,
// or a reader waiting for its own hunks.
enum TaskState { TASK_QUEUED, TASK_BUSY, TASK_DONE, TASK_FAILED };
struct HunkTask {
    FILE* stream;
    uint32_t k;
    unsigned char* out;
    const unsigned char* stored;  // the hunk as stored, read with its batch; null: read it alone
    int state;
    char err[200];
    HunkTask* next;
};

enum {
    BATCH_MAX = 16,         // hunks a read decodes at once (a run of 128 sectors)
    BATCH_BYTES = 1 << 20,  // and at most this many bytes of them
    HELPERS_MAX = 7,        // decoder threads beside the pool's workers
};

struct KxChdCursor {
    KxChd* chd;
    int batch_max;
    uint32_t base;  // the first hunk held in bufs
    int held;       // hunks held from base on, 0 for none
    unsigned char* bufs[BATCH_MAX];
    HunkTask tasks[BATCH_MAX];  // how each held hunk came out
    unsigned char* packed;      // a hunk as stored
    unsigned char* stored;      // a batch's hunks as stored, when they lie one after another
    unsigned char* scratch;     // the sector and subcode streams of a CD codec
    Huffman huff;
    uint64_t rebuilt;
    char err[200];
};

static uint16_t crc_table[256];

// The tables are made on the opening thread, before any worker reads them.
static void make_tables(void) {
    for (int i = 0; i < 256; i++) {
        uint16_t c = (uint16_t)(i << 8);
        for (int b = 0; b < 8; b++) c = (uint16_t)(c & 0x8000 ? c << 1 ^ 0x1021 : c << 1);
        crc_table[i] = c;
    }
}

static uint16_t crc16_more(uint16_t crc, const unsigned char* p, size_t n) {
    while (n--) crc = (uint16_t)(crc << 8 ^ crc_table[(crc >> 8 ^ *p++) & 0xFF]);
    return crc;
}

static uint64_t be(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v = v << 8 | p[i];
    return v;
}

static void put_be(unsigned char* p, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--, v >>= 8) p[i] = (unsigned char)v;
}

static void say(char* msg, int size, const char* fmt, ...) {
    if (!msg || size <= 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, (size_t)size, fmt, ap);
    va_end(ap);
}

// ------------------------------------------------------------ bits and codes

// A bit stream read most significant bit first; reads past its end give
// zeros and mark it overrun.
struct Bits {
    const unsigned char* p;
    uint32_t len;
    uint64_t at;  // in bits
    int overrun;
};

static uint32_t peek_bits(const Bits* b, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        uint64_t bit = b->at + (uint64_t)i;
        uint32_t byte = (uint32_t)(bit >> 3);
        int on = byte < b->len && (b->p[byte] >> (7 - (bit & 7)) & 1);
        v = v << 1 | (uint32_t)on;
    }
    return v;
}

static void skip_bits(Bits* b, int n) {
    b->at += (uint64_t)n;
    if (b->at > (uint64_t)b->len * 8) b->overrun = 1;
}

static uint32_t read_bits(Bits* b, int n) {
    uint32_t v = peek_bits(b, n);
    skip_bits(b, n);
    return v;
}

// Gives every symbol its canonical code, the longest codes first, and fills
// the lookup table; -1 for lengths that no code fits: a length past maxbits,
// or more codes of some length than its bits can tell apart (an
// over-subscribed tree, whose codes would index past the table).
static int build_code(Huffman* h) {
    uint32_t count[33] = {0};
    for (int s = 0; s < h->symbols; s++) {
        if (h->len[s] > h->maxbits) return -1;
        count[h->len[s]]++;
    }
    uint32_t next[33] = {0};
    uint32_t start = 0;
    for (int bits = 32; bits > 0; bits--) {
        uint32_t sum = start + count[bits];
        if (bits != 1 && (sum & 1)) return -1;
        next[bits] = start;
        start = sum >> 1;
    }
    memset(h->lookup, 0, sizeof(uint16_t) << h->maxbits);
    for (int s = 0; s < h->symbols; s++) {
        int bits = h->len[s];
        if (bits == 0) continue;
        uint32_t code = next[bits]++;
        if (code >> bits) return -1;
        int shift = h->maxbits - bits;
        for (uint32_t k = code << shift; k < (code + 1) << shift; k++)
            h->lookup[k] = (uint16_t)(s << 5 | bits);
    }
    return 0;
}

// One symbol; -1 for bits that begin no code.
static int decode_symbol(const Huffman* h, Bits* b) {
    uint16_t e = h->lookup[peek_bits(b, h->maxbits)];
    if (e == 0) return -1;
    skip_bits(b, e & 31);
    return e >> 5;
}

// The map's tree: code lengths of a few bits, run-length coded. 0, or -1.
static int read_tree_rle(Huffman* h, Bits* b) {
    int width = h->maxbits >= 16 ? 5 : h->maxbits >= 8 ? 4 : 3;
    int at = 0;
    while (at < h->symbols && !b->overrun) {
        uint32_t v = read_bits(b, width);
        if (v != 1) {
            h->len[at++] = (uint8_t)v;
            continue;
        }
        v = read_bits(b, width);
        if (v == 1) {
            h->len[at++] = 1;
            continue;
        }
        uint32_t repeat = read_bits(b, width) + 3;
        // A run past the last symbol would write past the lengths.
        if (repeat > (uint32_t)(h->symbols - at)) return -1;
        while (repeat--) h->len[at++] = (uint8_t)v;
    }
    if (at != h->symbols || b->overrun) return -1;
    return build_code(h);
}

// A hunk's tree: its code lengths coded by a small Huffman code of their own,
// whose lengths come first. 0, or -1.
static int read_tree_huffman(Huffman* h, Bits* b) {
    uint16_t small_table[1 << 6];
    Huffman small;
    small.symbols = SMALL_TREE;
    small.maxbits = 6;
    small.lookup = small_table;
    memset(small.len, 0, sizeof small.len);
    small.len[0] = (uint8_t)read_bits(b, 3);
    uint32_t start = read_bits(b, 3) + 1;
    uint32_t count = 0;
    for (uint32_t i = 1; i < SMALL_TREE; i++) {
        if (i < start || count == 7) continue;
        count = read_bits(b, 3);
        small.len[i] = (uint8_t)(count == 7 ? 0 : count);
    }
    if (build_code(&small) != 0) return -1;
    int run_bits = 0;
    for (uint32_t t = (uint32_t)h->symbols - 9; t; t >>= 1) run_bits++;
    int at = 0;
    uint8_t last = 0;
    while (at < h->symbols && !b->overrun) {
        int v = decode_symbol(&small, b);
        if (v < 0) return -1;
        if (v != 0) {
            h->len[at++] = last = (uint8_t)(v - 1);
            continue;
        }
        uint32_t repeat = read_bits(b, 3) + 2;
        if (repeat == 9) repeat += read_bits(b, run_bits);
        for (; repeat && at < h->symbols; repeat--) h->len[at++] = last;
    }
    if (at != h->symbols || b->overrun) return -1;
    return build_code(h);
}

// ------------------------------------------------------------ sectors

// Puts back the sync and the error-correction bytes that a CD codec left
// out of a raw sector; Mode 2 computes them with the header taken as zero.
static void rebuild_sector(unsigned char* s) {
    memcpy(s, KX_CD_SYNC, sizeof KX_CD_SYNC);
    unsigned char header[4];
    memcpy(header, s + 12, 4);
    int mode2 = s[15] == 2;
    if (mode2) memset(s + 12, 0, 4);
    kx_cd_put_parity(s);
    if (mode2) memcpy(s + 12, header, 4);
}

// ------------------------------------------------------------ opening

static int read_at(FILE* f, uint64_t at, void* buf, size_t n) {
    return kx_read_at(f, at, buf, n) == n ? 0 : -1;
}

static Codec codec_of(const unsigned char* tag) {
    if (be(tag, 4) == 0) return C_UNKNOWN;
    for (int i = 0; i < CODEC_NAMES; i++)
        if (memcmp(tag, codec_names[i].tag, 4) == 0) return codec_names[i].codec;
    return C_UNKNOWN;
}

// The header: KX_CHD_READABLE, or another kind with the message.
static int read_header(FILE* f, KxChd* c, char* msg, int size) {
    unsigned char h[HEADER_V5];
    if (kx_length(f, &c->file_len) != 0 || read_at(f, 0, h, 16) != 0 || memcmp(h, "MComprHD", 8) != 0) {
        say(msg, size, "not a CHD file");
        return KX_CHD_NONE;
    }
    uint32_t version = (uint32_t)be(h + H_VERSION, 4);
    if (version != 5) {
        say(msg, size, "a CHD of version %u, which the kit does not read (only version 5)",
            (unsigned)version);
        return KX_CHD_OTHER;
    }
    if (be(h + H_LENGTH, 4) < HEADER_V5 || read_at(f, 0, h, HEADER_V5) != 0) {
        say(msg, size, "the CHD's header is cut short");
        return KX_CHD_NONE;
    }
    static const unsigned char none[20] = {0};
    if (memcmp(h + H_PARENT, none, sizeof none) != 0) {
        say(msg, size, "this CHD holds only the changes to another one and needs its parent file");
        return KX_CHD_PARENT;
    }
    c->compressed = be(h + H_CODECS, 4) != 0;
    for (int i = 0; i < 4; i++) c->codecs[i] = codec_of(h + H_CODECS + 4 * i);
    c->logical = be(h + H_LOGICAL, 8);
    c->map_at = be(h + H_MAP, 8);
    c->meta_at = be(h + H_META, 8);
    c->hunk_bytes = (uint32_t)be(h + H_HUNK, 4);
    c->unit_bytes = (uint32_t)be(h + H_UNIT, 4);
    return KX_CHD_READABLE;
}

// Takes one track description (CHT2, or CHTR without the pregap fields).
static int take_track(KxChd* c, const char* text, int with_pregap, char* msg, int size) {
    int number = 0, frames = 0, pregap = 0;
    char type[20] = "", sub[20] = "", pgtype[20] = "";
    int got = with_pregap
                  ? sscanf(text, "TRACK:%d TYPE:%19s SUBTYPE:%19s FRAMES:%d PREGAP:%d PGTYPE:%19s", &number,
                           type, sub, &frames, &pregap, pgtype)
                  : sscanf(text, "TRACK:%d TYPE:%19s SUBTYPE:%19s FRAMES:%d", &number, type, sub, &frames);
    if (got < (with_pregap ? 6 : 4) || number != c->ntracks + 1 || c->ntracks >= MAX_TRACKS || frames <= 0 ||
        frames > MAX_FRAMES || pregap < 0 || pregap > frames) {
        say(msg, size, "the CHD's track list is damaged (track %d)", c->ntracks + 1);
        return -1;
    }
    Track* t = &c->tracks[c->ntracks++];
    snprintf(t->type, sizeof t->type, "%s", type);
    t->frames = (uint32_t)frames;
    // A pregap type beginning with V is stored: its frames lead the track's.
    t->pregap = with_pregap && pgtype[0] == 'V' ? (uint32_t)pregap : 0;
    return 0;
}

// What a metadata tag says of a CHD that holds no CD track list.
static const char* other_kind(uint32_t tag) {
    switch (tag) {
    case 0x43484744: return "a GD-ROM CHD, which the kit does not read";               // CHGD
    case 0x43484344: return "a CD CHD of an older kind, which the kit does not read";  // CHCD
    case 0x47444444: return "a hard-disk CHD, not a CD";                               // GDDD
    case 0x44564420: return "a DVD CHD, not a CD";                                     // "DVD "
    default: return NULL;
    }
}

// The metadata chain: the track list. KX_CHD_READABLE, or another kind with
// the message.
static int read_tracks(FILE* f, KxChd* c, char* msg, int size) {
    uint64_t at = c->meta_at;
    const char* other = NULL;
    for (int n = 0; at != 0 && n < MAX_META; n++) {
        unsigned char h[16];
        if (at > c->file_len || read_at(f, at, h, sizeof h) != 0) break;
        uint32_t tag = (uint32_t)be(h, 4);
        uint32_t len = (uint32_t)be(h + 5, 3);
        int cht2 = tag == 0x43485432, chtr = tag == 0x43485452;
        if (cht2 || chtr) {
            char text[META_TEXT + 1];
            if (len > META_TEXT || read_at(f, at + 16, text, len) != 0) {
                say(msg, size, "the CHD's track list is damaged (track %d)", c->ntracks + 1);
                return KX_CHD_NONE;
            }
            text[len] = 0;
            if (take_track(c, text, cht2, msg, size) != 0) return KX_CHD_NONE;
        } else if (!other) {
            other = other_kind(tag);
        }
        at = be(h + 8, 8);
    }
    if (c->ntracks == 0) {
        say(msg, size, "%s", other ? other : "a CHD that holds no CD track list");
        return KX_CHD_OTHER;
    }
    // A CD's unit is its frame; any other is no CD, whatever its metadata says.
    if (c->unit_bytes != FRAME) {
        say(msg, size, "a CHD that holds no CD (units of %u bytes)", (unsigned)c->unit_bytes);
        return KX_CHD_OTHER;
    }
    return KX_CHD_READABLE;
}

// Bytes a sector of a track type stores, 0 for a type unknown.
static int32_t type_bytes(const char* type) {
    static const struct {
        const char* name;
        int32_t bytes;
    } types[] = {{"MODE1", 2048},       {"MODE1_RAW", 2352},      {"MODE2", 2336},     {"MODE2_FORM1", 2048},
                 {"MODE2_FORM2", 2324}, {"MODE2_FORM_MIX", 2336}, {"MODE2_RAW", 2352}, {"AUDIO", 2352}};
    for (size_t i = 0; i < sizeof types / sizeof types[0]; i++)
        if (strcmp(type, types[i].name) == 0) return types[i].bytes;
    return 0;
}

// Lays the tracks out (each padded to 4 frames) and finds the data track: the
// first that is not audio (the first track when all are). 0, or -1.
static int lay_out(KxChd* c, char* msg, int size) {
    uint64_t frame = 0;
    for (int i = 0; i < c->ntracks; i++) {
        c->tracks[i].start = (uint32_t)frame;
        frame += (c->tracks[i].frames + 3) / 4 * 4;
        if (frame > MAX_FRAMES) break;
    }
    if (frame > MAX_FRAMES || c->logical > (uint64_t)MAX_FRAMES * FRAME) {
        say(msg, size, "the CHD claims a disc of %llu bytes, more than a CD holds",
            (unsigned long long)(c->logical > frame * FRAME ? c->logical : frame * FRAME));
        return -1;
    }
    if (c->hunk_bytes == 0 || c->hunk_bytes % FRAME != 0 || c->hunk_bytes > MAX_HUNK_FRAMES * FRAME) {
        say(msg, size, "the CHD's hunks of %u bytes are not whole CD frames", (unsigned)c->hunk_bytes);
        return -1;
    }
    int data = 0;
    while (data < c->ntracks && strcmp(c->tracks[data].type, "AUDIO") == 0) data++;
    if (data == c->ntracks) data = 0;
    const Track* t = &c->tracks[data];
    c->sector_size = type_bytes(t->type);
    c->first_frame = (uint64_t)t->start + t->pregap;
    c->sectors = t->frames - t->pregap;
    if (c->sector_size == 0) {
        say(msg, size, "track %d of the CHD is of a type the kit does not know (%s)", data + 1, t->type);
        return -1;
    }
    if ((c->first_frame + c->sectors) * FRAME > c->logical) {
        say(msg, size, "the CHD's tracks run past its %llu bytes", (unsigned long long)c->logical);
        return -1;
    }
    c->hunks = (uint32_t)((c->logical + c->hunk_bytes - 1) / c->hunk_bytes);
    return 0;
}

// The map of a CHD whose hunks are stored: one 4-byte entry a hunk, its
// offset in hunks, 0 for a hunk of zeros. 0, or -1.
static int read_plain_map(FILE* f, KxChd* c, char* msg, int size) {
    // Read a block of entries at a time: one read an entry would cost a call
    // into the system for every hunk of the disc.
    const uint32_t ENTRIES_AT_ONCE = 4096;
    unsigned char block[4 * ENTRIES_AT_ONCE];
    for (uint32_t first = 0; first < c->hunks; first += ENTRIES_AT_ONCE) {
        uint32_t n = c->hunks - first < ENTRIES_AT_ONCE ? c->hunks - first : ENTRIES_AT_ONCE;
        if (read_at(f, c->map_at + 4ull * first, block, 4 * (size_t)n) != 0) {
            say(msg, size, "the CHD's map is cut short");
            return -1;
        }
        for (uint32_t i = 0; i < n; i++) {
            uint32_t k = first + i;
            uint64_t at = be(block + 4 * i, 4) * (uint64_t)c->hunk_bytes;
            HunkEntry* h = &c->map[k];
            h->type = at ? T_NONE : T_ZERO;
            h->offset = at;
            h->length = c->hunk_bytes;
            h->crc = 0;
            if (at && at + c->hunk_bytes > c->file_len) {
                say(msg, size, "hunk %u of the CHD lies past the end of the file", (unsigned)k);
                return -1;
            }
        }
    }
    return 0;
}

// The compressed map's header, as read.
struct MapHeader {
    uint32_t bytes;
    uint64_t first;
    uint16_t crc;
    int length_bits, self_bits, parent_bits;
};

// The hunk types, Huffman coded with runs: into map[].type. 0, or -1.
static int read_types(KxChd* c, Bits* b) {
    uint16_t table[1 << 8];
    Huffman h;
    h.symbols = 16;
    h.maxbits = 8;
    h.lookup = table;
    if (read_tree_rle(&h, b) != 0) return -1;
    int last = 0;
    uint32_t repeat = 0;
    for (uint32_t k = 0; k < c->hunks; k++) {
        if (repeat > 0) {
            c->map[k].type = (uint8_t)last;
            repeat--;
            continue;
        }
        int v = decode_symbol(&h, b);
        if (v == T_RLE_SMALL || v == T_RLE_LARGE) {
            int a = decode_symbol(&h, b);
            int d = v == T_RLE_LARGE ? decode_symbol(&h, b) : 0;
            if (a < 0 || d < 0) return -1;
            repeat = v == T_RLE_SMALL ? 2 + (uint32_t)a : 2 + 16 + ((uint32_t)a << 4) + (uint32_t)d;
            c->map[k].type = (uint8_t)last;
            continue;
        }
        if (v < 0 || v > T_PARENT_1) return -1;
        c->map[k].type = (uint8_t)(last = v);
    }
    return b->overrun ? -1 : 0;
}

// The rest of each hunk's entry, in the map's order, and the CRC of the
// entries as the writer expanded them (12 bytes each). 0, or -1 with the message.
static int read_entries(KxChd* c, Bits* b, const MapHeader* m, char* msg, int size) {
    uint64_t offset = m->first;
    uint64_t last_self = 0;
    uint16_t crc = 0xFFFF;
    for (uint32_t k = 0; k < c->hunks; k++) {
        HunkEntry* h = &c->map[k];
        h->offset = offset;
        h->length = 0;
        h->crc = 0;
        int t = h->type;
        if (t < 4 || t == T_NONE) {
            h->length = t == T_NONE ? c->hunk_bytes : read_bits(b, m->length_bits);
            h->crc = (uint16_t)read_bits(b, 16);
            offset += h->length;
        } else if (t == T_SELF) {
            h->offset = last_self = read_bits(b, m->self_bits);
        } else if (t == T_SELF_0 || t == T_SELF_1) {
            if (t == T_SELF_1) last_self++;
            h->type = T_SELF;
            h->offset = last_self;
        } else {
            say(msg, size, "hunk %u of the CHD comes from a parent file, which it does not name",
                (unsigned)k);
            return -1;
        }
        unsigned char e[12];
        e[0] = h->type;
        put_be(e + 1, h->length, 3);
        put_be(e + 4, h->offset, 6);
        put_be(e + 10, h->crc, 2);
        crc = crc16_more(crc, e, sizeof e);
    }
    if (b->overrun || crc != m->crc) {
        say(msg, size, "the CHD's map is damaged (its CRC does not match)");
        return -1;
    }
    return 0;
}

// Every stored hunk inside the file, no longer than a hunk, of a codec the
// header names. 0, or -1 with the message.
static int check_hunks(const KxChd* c, char* msg, int size) {
    for (uint32_t k = 0; k < c->hunks; k++) {
        const HunkEntry* h = &c->map[k];
        if (h->type == T_SELF) {
            if (h->offset >= c->hunks) {
                say(msg, size, "hunk %u of the CHD copies a hunk past the last", (unsigned)k);
                return -1;
            }
            continue;
        }
        if (h->type < 4 && c->codecs[h->type] == C_UNKNOWN) {
            say(msg, size, "hunk %u of the CHD uses a codec the kit does not know", (unsigned)k);
            return -1;
        }
        if (h->length > c->hunk_bytes) {
            say(msg, size, "hunk %u of the CHD is larger than a hunk", (unsigned)k);
            return -1;
        }
        if (h->offset > c->file_len || h->length > c->file_len - h->offset) {
            say(msg, size, "hunk %u of the CHD lies past the end of the file", (unsigned)k);
            return -1;
        }
    }
    return 0;
}

// Makes every copy the entry of the hunk its chain of copies ends at, each
// hunk followed once; a chain that comes back to itself is refused. 0, or -1.
static int resolve_copies(KxChd* c, char* msg, int size) {
    uint8_t* state = (uint8_t*)calloc(c->hunks ? c->hunks : 1, 1);  // 1: on the chain walked, 2: resolved
    if (!state) {
        say(msg, size, "not enough memory for the CHD's map");
        return -1;
    }
    int rc = 0;
    for (uint32_t k = 0; k < c->hunks && rc == 0; k++) {
        uint32_t end = k;
        while (c->map[end].type == T_SELF && state[end] != 2) {
            if (state[end] == 1) {
                say(msg, size, "hunk %u of the CHD is a copy of itself, through other copies", (unsigned)k);
                rc = -1;
                break;
            }
            state[end] = 1;
            end = (uint32_t)c->map[end].offset;
        }
        if (rc != 0) break;
        for (uint32_t at = k; state[at] == 1;) {
            uint32_t next = (uint32_t)c->map[at].offset;
            c->map[at] = c->map[end];
            state[at] = 2;
            at = next;
        }
    }
    free(state);
    return rc;
}

static int read_packed_map(FILE* f, KxChd* c, char* msg, int size) {
    unsigned char h[16];
    if (read_at(f, c->map_at, h, sizeof h) != 0) {
        say(msg, size, "the CHD's map is cut short");
        return -1;
    }
    MapHeader m;
    m.bytes = (uint32_t)be(h, 4);
    m.first = be(h + 4, 6);
    m.crc = (uint16_t)be(h + 10, 2);
    m.length_bits = h[12];
    m.self_bits = h[13];
    m.parent_bits = h[14];
    if (m.length_bits > 32 || m.self_bits > 32 || m.parent_bits > 32 || c->map_at + 16 > c->file_len ||
        m.bytes > c->file_len - c->map_at - 16) {
        say(msg, size, "the CHD's map is damaged");
        return -1;
    }
    unsigned char* bits = (unsigned char*)malloc(m.bytes ? m.bytes : 1);
    if (!bits || read_at(f, c->map_at + 16, bits, m.bytes) != 0) {
        free(bits);
        say(msg, size, "the CHD's map cannot be read");
        return -1;
    }
    Bits b = {bits, m.bytes, 0, 0};
    int rc = read_types(c, &b);
    if (rc != 0) say(msg, size, "the CHD's map is damaged (its hunk types do not decode)");
    if (rc == 0) rc = read_entries(c, &b, &m, msg, size);
    free(bits);
    return rc;
}

static int read_map(FILE* f, KxChd* c, char* msg, int size) {
    c->map = (HunkEntry*)calloc(c->hunks ? c->hunks : 1, sizeof(HunkEntry));
    if (!c->map) {
        say(msg, size, "not enough memory for the CHD's map");
        return -1;
    }
    if (!c->compressed) return read_plain_map(f, c, msg, size);
    if (read_packed_map(f, c, msg, size) != 0 || check_hunks(c, msg, size) != 0) return -1;
    return resolve_copies(c, msg, size);
}

int kx_chd_is_chd(FILE* f) {
    unsigned char tag[8];
    return kx_read_at(f, 0, tag, sizeof tag) == sizeof tag && memcmp(tag, "MComprHD", 8) == 0;
}

int kx_chd_probe(const char* path) {
    FILE* f = kx_open(path, "rb");
    if (!f) return KX_CHD_NONE;
    KxChd* c = (KxChd*)calloc(1, sizeof(KxChd));
    int kind = KX_CHD_NONE;
    if (c) {
        kind = read_header(f, c, NULL, 0);
        if (kind == KX_CHD_READABLE) kind = read_tracks(f, c, NULL, 0);
    }
    free(c);
    kx_close(f);
    return kind;
}

int kx_chd_open(FILE* f, KxChd** out, char* msg, int msg_size) {
    *out = NULL;
    make_tables();
    KxChd* c = (KxChd*)calloc(1, sizeof(KxChd));
    if (!c) {
        say(msg, msg_size, "not enough memory");
        return -1;
    }
    if (read_header(f, c, msg, msg_size) != KX_CHD_READABLE ||
        read_tracks(f, c, msg, msg_size) != KX_CHD_READABLE || lay_out(c, msg, msg_size) != 0 ||
        read_map(f, c, msg, msg_size) != 0) {
        kx_chd_close(c);
        return -1;
    }
    *out = c;
    return 0;
}

void kx_chd_close(KxChd* chd) {
    if (!chd) return;
    free(chd->map);
    free(chd);
}

int32_t kx_chd_sector_size(const KxChd* chd) { return chd->sector_size; }
uint64_t kx_chd_sectors(const KxChd* chd) { return chd->sectors; }

// ------------------------------------------------------------ hunks

// The FLAC block size the writer chose: a quarter of the bytes, halved until
// at most most.
static uint32_t flac_block(uint32_t bytes, uint32_t most) {
    uint32_t block = bytes / 4;
    while (block > most) block /= 2;
    return block;
}

static int huff_hunk(KxChdCursor* cur, const unsigned char* src, uint32_t len, unsigned char* out,
                     uint32_t want) {
    Huffman* h = &cur->huff;
    h->symbols = 256;
    h->maxbits = 16;
    Bits b = {src, len, 0, 0};
    if (read_tree_huffman(h, &b) != 0) return -1;
    for (uint32_t i = 0; i < want; i++) {
        int v = decode_symbol(h, &b);
        if (v < 0) return -1;
        out[i] = (unsigned char)v;
    }
    return b.overrun ? -1 : 0;
}

// A CD codec's hunk: the sector stream and the subcode stream, then the
// frames put together and the sectors whose bit is set given back their sync
// and error-correction bytes. 0, or -1.
static int cd_hunk(KxChdCursor* cur, Codec codec, const unsigned char* src, uint32_t len,
                   unsigned char* out) {
    uint32_t hb = cur->chd->hunk_bytes;
    uint32_t frames = hb / FRAME;
    uint32_t sectors_len = frames * SECTOR, sub_len = frames * SUBCODE;
    unsigned char* sectors = cur->scratch;
    unsigned char* sub = cur->scratch + sectors_len;
    const unsigned char* ecc_bits = NULL;
    if (codec == C_CDFL) {
        uint32_t used = 0;
        if (kxc_unflac(src, len, sectors, sectors_len, flac_block(sectors_len, SECTOR), 1, &used) != 0)
            return -1;
        if (kxc_inflate(src + used, len - used, sub, sub_len) != 0) return -1;
    } else {
        uint32_t ecc_len = (frames + 7) / 8;
        uint32_t size_len = hb < 65536 ? 2 : 3;
        if (len < ecc_len + size_len) return -1;
        uint32_t base_len = (uint32_t)be(src + ecc_len, (int)size_len);
        uint32_t head = ecc_len + size_len;
        if (base_len > len - head) return -1;
        const unsigned char* base = src + head;
        const unsigned char* rest = base + base_len;
        uint32_t rest_len = len - head - base_len;
        int rc = codec == C_CDZL   ? kxc_inflate(base, base_len, sectors, sectors_len)
                 : codec == C_CDLZ ? kxc_unlzma(base, base_len, sectors, sectors_len, sectors_len)
                                   : kxc_unzstd(base, base_len, sectors, sectors_len);
        if (rc != 0) return -1;
        rc = codec == C_CDZS ? kxc_unzstd(rest, rest_len, sub, sub_len)
                             : kxc_inflate(rest, rest_len, sub, sub_len);
        if (rc != 0) return -1;
        ecc_bits = src;
    }
    for (uint32_t i = 0; i < frames; i++) {
        unsigned char* frame = out + (size_t)i * FRAME;
        memcpy(frame, sectors + (size_t)i * SECTOR, SECTOR);
        memcpy(frame + SECTOR, sub + (size_t)i * SUBCODE, SUBCODE);
        if (ecc_bits && (ecc_bits[i / 8] >> (i % 8) & 1)) {
            rebuild_sector(frame);
            cur->rebuilt++;
        }
    }
    return 0;
}

// Decodes the stored bytes of hunk entry h (in the cursor's packed buffer)
// into out, with the cursor's scratch buffers. 0, or -1.
static int decode_hunk(KxChdCursor* cur, const HunkEntry* h, const unsigned char* src, unsigned char* out) {
    uint32_t hb = cur->chd->hunk_bytes;
    uint32_t len = h->length;
    switch (cur->chd->codecs[h->type]) {
    case C_ZLIB: return kxc_inflate(src, len, out, hb);
    case C_LZMA: return kxc_unlzma(src, len, out, hb, hb);
    case C_ZSTD: return kxc_unzstd(src, len, out, hb);
    case C_HUFF: return huff_hunk(cur, src, len, out, hb);
    case C_FLAC: {
        uint32_t used = 0;
        if (len < 1 || (src[0] != 'L' && src[0] != 'B')) return -1;
        return kxc_unflac(src + 1, len - 1, out, hb, flac_block(hb, 2048), src[0] == 'B', &used);
    }
    case C_CDZL:
    case C_CDLZ:
    case C_CDFL:
    case C_CDZS: return cd_hunk(cur, cur->chd->codecs[h->type], src, len, out);
    default: return -1;
    }
}

// Reads hunk k through stream (or takes it from stored, when its batch was
// read at once) into out with the cursor's buffers, and checks it. 0, or -1
// with the message in err.
static int read_hunk(KxChdCursor* cur, FILE* stream, uint32_t k, const unsigned char* stored,
                     unsigned char* out, char* err, int err_size) {
    const KxChd* c = cur->chd;
    const HunkEntry* h = &c->map[k];
    if (h->type == T_ZERO) {
        memset(out, 0, c->hunk_bytes);
        return 0;
    }
    const unsigned char* src = stored;
    if (!src) {
        unsigned char* into = h->type == T_NONE ? out : cur->packed;
        if (kx_read_at(stream, h->offset, into, h->length) != h->length) {
            say(err, err_size, "hunk %u of the CHD cannot be read", (unsigned)k);
            return -1;
        }
        src = into;
    } else if (h->type == T_NONE) {
        memcpy(out, src, h->length);
    }
    if (h->type != T_NONE && decode_hunk(cur, h, src, out) != 0) {
        say(err, err_size, "hunk %u of the CHD is damaged: it does not decode to %u bytes", (unsigned)k,
            (unsigned)c->hunk_bytes);
        return -1;
    }
    // A CHD whose hunks are all stored keeps no CRC of them.
    if (c->compressed && crc16_more(0xFFFF, out, c->hunk_bytes) != h->crc) {
        say(err, err_size, "hunk %u of the CHD is damaged: its CRC does not match", (unsigned)k);
        return -1;
    }
    return 0;
}

// ------------------------------------------------------------ decoders

// The queue of hunks to decode and the decoder threads, for one CHD at a
// time (the extractor reads one image at a time). All under kx_lock.
static HunkTask* queue;
static int quitting;
static int helper_slot[HELPERS_MAX];
static KxChdCursor* helper_cursor[HELPERS_MAX];
static int helpers;

// Decodes one task taken from the queue with exec's buffers; called and
// returning without the lock.
static void run_task(KxChdCursor* exec, HunkTask* t) {
    int rc = read_hunk(exec, t->stream, t->k, t->stored, t->out, t->err, (int)sizeof t->err);
    kx_lock();
    t->state = rc == 0 ? TASK_DONE : TASK_FAILED;
    kx_wake_all(KX_DECODERS);
    kx_unlock();
}

// The next queued task, marked busy, or null; under the lock.
static HunkTask* take_task(void) {
    HunkTask* t = queue;
    if (t) {
        queue = t->next;
        t->state = TASK_BUSY;
    }
    return t;
}

static void helper_main(void* arg) {
    KxChdCursor* exec = (KxChdCursor*)arg;
    kx_lock();
    while (!quitting) {
        HunkTask* t = take_task();
        if (!t) {
            kx_wait(KX_DECODERS);
            continue;
        }
        kx_unlock();
        run_task(exec, t);
        kx_lock();
    }
    kx_unlock();
}

static int batch_open(const KxChdCursor* cur, int n) {
    for (int i = 0; i < n; i++)
        if (cur->tasks[i].state == TASK_QUEUED || cur->tasks[i].state == TASK_BUSY) return 1;
    return 0;
}

// Reads the stored bytes of n hunks from k on with one read when they lie one
// after another in the file, as a CHD's writer puts them: one call in place
// of n, which counts where each read crosses into the system (under Wine
// most of all). 1 when they are in cur->stored; 0 when each is read alone
// (that read then says what went wrong).
static int read_batch(KxChdCursor* cur, FILE* stream, uint32_t k, int n) {
    const HunkEntry* map = cur->chd->map;
    if (n < 2 || !cur->stored) return 0;
    uint64_t end = map[k].offset;
    for (int i = 0; i < n; i++) {
        const HunkEntry* h = &map[k + (uint32_t)i];
        if (h->type == T_ZERO || h->offset != end) return 0;
        end += h->length;
    }
    // Each hunk is stored in at most its own size, so the batch fits.
    size_t bytes = (size_t)(end - map[k].offset);
    return kx_read_at(stream, map[k].offset, cur->stored, bytes) == bytes;
}

// Decodes n hunks from k on into the cursor's buffers: queued for the
// decoders, and decoded by this thread too while any is left in the queue,
// so that it never waits for a hunk that no one has taken.
static void fill(KxChdCursor* cur, FILE* stream, uint32_t k, int n) {
    int together = read_batch(cur, stream, k, n);
    const unsigned char* stored = cur->stored;
    kx_lock();
    for (int i = 0; i < n; i++) {
        HunkTask* t = &cur->tasks[i];
        t->stream = stream;
        t->k = k + (uint32_t)i;
        t->out = cur->bufs[i];
        t->stored = together ? stored : NULL;
        if (together) stored += cur->chd->map[t->k].length;
        t->state = TASK_QUEUED;
        t->err[0] = 0;
        t->next = queue;
        queue = t;
    }
    kx_wake_all(KX_DECODERS);
    while (batch_open(cur, n)) {
        HunkTask* t = take_task();
        if (!t) {
            kx_wait(KX_DECODERS);
            continue;
        }
        kx_unlock();
        run_task(cur, t);
        kx_lock();
    }
    kx_unlock();
    cur->base = k;
    cur->held = n;
}

static KxChdCursor* make_cursor(KxChd* chd, int batch) {
    KxChdCursor* cur = (KxChdCursor*)calloc(1, sizeof(KxChdCursor));
    if (!cur) return NULL;
    cur->chd = chd;
    uint32_t fit = BATCH_BYTES / chd->hunk_bytes;
    cur->batch_max = !batch ? 0 : fit < 1 ? 1 : fit > BATCH_MAX ? BATCH_MAX : (int)fit;
    int ok = 1;
    for (int i = 0; i < cur->batch_max; i++)
        ok = ok && (cur->bufs[i] = (unsigned char*)malloc(chd->hunk_bytes));
    cur->packed = (unsigned char*)malloc(chd->hunk_bytes);
    // Without room for a batch as stored, each hunk is read alone.
    if (cur->batch_max > 1) cur->stored = (unsigned char*)malloc((size_t)cur->batch_max * chd->hunk_bytes);
    cur->scratch = (unsigned char*)malloc(chd->hunk_bytes);
    cur->huff.lookup = (uint16_t*)malloc(sizeof(uint16_t) << 16);
    if (!ok || !cur->packed || !cur->scratch || !cur->huff.lookup) {
        kx_chd_cursor_free(cur);
        return NULL;
    }
    return cur;
}

KxChdCursor* kx_chd_cursor(KxChd* chd) { return make_cursor(chd, 1); }

void kx_chd_cursor_free(KxChdCursor* cur) {
    if (!cur) return;
    for (int i = 0; i < cur->batch_max; i++) free(cur->bufs[i]);
    free(cur->packed);
    free(cur->stored);
    free(cur->scratch);
    free(cur->huff.lookup);
    free(cur);
}

const char* kx_chd_error(const KxChdCursor* cur) { return cur->err; }
uint64_t kx_chd_rebuilt_sectors(const KxChdCursor* cur) { return cur->rebuilt; }

int kx_chd_helpers_start(KxChd* chd, int n) {
    quitting = 0;
    for (helpers = 0; helpers < n && helpers < HELPERS_MAX; helpers++) {
        KxChdCursor* exec = make_cursor(chd, 0);
        int slot = exec ? kx_thread_start(helper_main, exec) : -1;
        if (slot < 0) {
            kx_chd_cursor_free(exec);
            break;
        }
        helper_cursor[helpers] = exec;
        helper_slot[helpers] = slot;
    }
    return helpers;
}

void kx_chd_helpers_stop(void) {
    kx_lock();
    quitting = 1;
    kx_wake_all(KX_DECODERS);
    kx_unlock();
    for (int i = 0; i < helpers; i++) {
        kx_thread_join(helper_slot[i]);
        kx_chd_cursor_free(helper_cursor[i]);
        helper_cursor[i] = NULL;
    }
    helpers = 0;
}

// 1 when hunk k is held, decoded whole.
static int holds(const KxChdCursor* cur, uint32_t k) {
    return cur->held > 0 && k >= cur->base && k - cur->base < (uint32_t)cur->held &&
           cur->tasks[k - cur->base].state == TASK_DONE;
}

// Copies the first bytes_each bytes of count frames from frame on (frames of
// the whole CHD, all inside it) into buf; the frames that arrived.
static uint32_t copy_frames(KxChdCursor* cur, FILE* stream, unsigned char* buf, uint64_t frame,
                            uint32_t count, size_t bytes_each) {
    const KxChd* c = cur->chd;
    cur->err[0] = 0;
    uint32_t done = 0;
    for (; done < count; done++) {
        uint64_t at = (frame + done) * FRAME;
        uint32_t k = (uint32_t)(at / c->hunk_bytes);
        if (!holds(cur, k)) {
            // The hunks the rest of this read needs, as many as the cursor holds.
            uint64_t last = (frame + count - 1) * FRAME / c->hunk_bytes;
            uint64_t want = last - k + 1;
            fill(cur, stream, k, want < (uint64_t)cur->batch_max ? (int)want : cur->batch_max);
        }
        const HunkTask* t = &cur->tasks[k - cur->base];
        if (t->state != TASK_DONE) {
            say(cur->err, sizeof cur->err, "%s", t->err);
            break;
        }
        memcpy(buf + (size_t)done * bytes_each, cur->bufs[k - cur->base] + at % c->hunk_bytes, bytes_each);
    }
    return done;
}

uint32_t kx_chd_read(KxChdCursor* cur, FILE* stream, unsigned char* buf, uint64_t sector, uint32_t count) {
    const KxChd* c = cur->chd;
    uint64_t end = sector + count < c->sectors ? sector + count : c->sectors;
    if (sector >= end) {
        cur->err[0] = 0;
        return 0;
    }
    return copy_frames(cur, stream, buf, c->first_frame + sector, (uint32_t)(end - sector),
                       (size_t)c->sector_size);
}

// ---- Every track hashed as a dump database counts it.

// How a track of the CHD is hashed: raw sectors as stored, audio turned back
// to the byte order of a .bin, or 2048 bytes of Mode 1 rebuilt.
static int hash_form(const char* type, int* kind, char* mode, size_t mode_cap) {
    static const struct {
        const char* name;
        int type;
        int form;
        const char* mode;
    } forms[] = {{"MODE1_RAW", KX_TYPE_MODE1, KX_FORM_RAW, "MODE1/2352"},
                 {"MODE2_RAW", KX_TYPE_MODE2, KX_FORM_RAW, "MODE2/2352"},
                 {"AUDIO", KX_TYPE_AUDIO, KX_FORM_RAW, "AUDIO"},
                 {"MODE1", KX_TYPE_MODE1, KX_FORM_USER_2048, "MODE1/2048"}};
    for (size_t i = 0; i < sizeof forms / sizeof forms[0]; i++)
        if (strcmp(type, forms[i].name) == 0) {
            *kind = forms[i].type;
            snprintf(mode, mode_cap, "%s", forms[i].mode);
            return forms[i].form;
        }
    *kind = KX_TYPE_MODE2;
    snprintf(mode, mode_cap, "%s", type);
    return KX_FORM_OTHER;
}

static void swap_pairs(unsigned char* p, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) {
        unsigned char b = p[i];
        p[i] = p[i + 1];
        p[i + 1] = b;
    }
}

// One track's frames, without the padding that follows them; sector is the
// disc's number of its first sector, counted as a .bin counts them.
static int hash_track(KxChdCursor* cur, FILE* f, const Track* t, const KxDiscTrack* d, uint32_t sector,
                      unsigned char* buf, KxTrackSum* sum, char* msg, int size) {
    KxTrackHasher h;
    kx_track_begin(&h);
    size_t bytes = d->form == KX_FORM_USER_2048 ? (size_t)KX_CD_USER : (size_t)SECTOR;
    for (uint32_t done = 0; done < t->frames;) {
        uint32_t n = t->frames - done < (uint32_t)HASH_FRAMES ? t->frames - done : (uint32_t)HASH_FRAMES;
        if (kx_stop_requested()) {
            say(msg, size, "Hash cancelled");
            return KX_HASH_CANCELLED;
        }
        if (copy_frames(cur, f, buf, (uint64_t)t->start + done, n, bytes) != n) {
            say(msg, size, "Image read error: track %d: %s", d->number, kx_chd_error(cur));
            return KX_HASH_READ_ERROR;
        }
        if (d->type == KX_TYPE_AUDIO) swap_pairs(buf, (size_t)n * bytes);
        if (d->form == KX_FORM_USER_2048)
            kx_track_add_user(&h, sector + done, buf, n);
        else
            kx_track_add(&h, buf, (size_t)n * bytes);
        done += n;
    }
    if (kx_track_end(&h, sum) != 0) {
        say(msg, size, "SHA-1 failed: system code 0x%08x", (unsigned)h.sha.why);
        return KX_HASH_NO_SHA1;
    }
    return KX_HASH_OK;
}

// The disc as the hash lays it out: one file (the CHD), its tracks in order.
static int chd_disc(const KxChd* c, const char* path, KxDisc* disc, char* msg, int size) {
    memset(disc, 0, sizeof *disc);
    snprintf(disc->files[0], KX_DISC_PATH, "%s", path);
    disc->nfiles = 1;
    disc->ntracks = c->ntracks;
    for (int k = 0; k < c->ntracks; k++) {
        const Track* t = &c->tracks[k];
        KxDiscTrack* d = &disc->tracks[k];
        d->number = k + 1;
        d->form = hash_form(t->type, &d->type, d->mode, sizeof d->mode);
        if ((uint64_t)(t->start + t->frames) * FRAME > c->logical) {
            say(msg, size, "Image read error: track %d runs past the CHD's %llu bytes", k + 1,
                (unsigned long long)c->logical);
            return KX_HASH_READ_ERROR;
        }
        if (d->form == KX_FORM_OTHER) {
            say(msg, size,
                "This image cannot be checked: track %d is stored as %s, which cannot be compared with a "
                "dump",
                k + 1, t->type);
            return KX_HASH_UNCHECKABLE;
        }
    }
    return KX_HASH_OK;
}

int kx_chd_hash(const char* path, KxDisc* disc, char* msg, int msg_size) {
    FILE* f = kx_open(path, "rb");
    if (!f) {
        say(msg, msg_size, "Cannot open the image: %s", path);
        return KX_HASH_CANNOT_OPEN;
    }
    KxChd* chd = NULL;
    char why[200];
    if (kx_chd_open(f, &chd, why, sizeof why) != 0) {
        say(msg, msg_size, "Cannot open the image: %s: %s", path, why);
        kx_close(f);
        return KX_HASH_CANNOT_OPEN;
    }
    int rc = chd_disc(chd, path, disc, msg, msg_size);
    KxChdCursor* cur = rc == KX_HASH_OK ? kx_chd_cursor(chd) : NULL;
    unsigned char* buf = cur ? (unsigned char*)malloc((size_t)HASH_FRAMES * SECTOR) : NULL;
    if (rc == KX_HASH_OK && !buf) {
        say(msg, msg_size, "Image read error: out of memory");
        rc = KX_HASH_READ_ERROR;
    }
    // The sectors before a track, as a .bin of the disc holds them: the
    // padding frames are the CHD's own, a pregap not stored is in no file.
    uint32_t sector = 0;
    for (int k = 0; rc == KX_HASH_OK && k < chd->ntracks; k++) {
        rc = hash_track(cur, f, &chd->tracks[k], &disc->tracks[k], sector, buf, &disc->tracks[k].sum, msg,
                        msg_size);
        sector += chd->tracks[k].frames;
    }
    free(buf);
    if (cur) kx_chd_cursor_free(cur);
    kx_chd_close(chd);
    kx_close(f);
    return rc;
}
