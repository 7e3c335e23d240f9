// The gzip members' trailers, checked against the output they describe.
#include "kx_gzcheck.h"

#include <string.h>

enum {
    GZ_MAGIC1 = 0x1f,
    GZ_MAGIC2 = 0x8b,
    GZ_DEFLATE = 8,
    GZ_FLAGS_RESERVED = 0xE0,
    TRAILER = 8,
    MIN_HEADER = 10,
    MIN_MEMBER = MIN_HEADER + 2 + TRAILER
};

static const uint64_t ISIZE_WRAP = (uint64_t)1 << 32;

// CRC-32 (the reflected polynomial 0xEDB88320), eight bytes a step: the
// output of a large archive passes through here once more, beside the
// decompression itself.
static uint32_t crc_table[8][256];
static int crc_ready;

static void make_crc_table(void) {
    for (uint32_t b = 0; b < 256; b++) {
        uint32_t c = b;
        for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[0][b] = c;
    }
    for (uint32_t b = 0; b < 256; b++)
        for (int t = 1; t < 8; t++)
            crc_table[t][b] = (crc_table[t - 1][b] >> 8) ^ crc_table[0][crc_table[t - 1][b] & 0xFF];
    crc_ready = 1;
}

uint32_t kx_crc32(uint32_t crc, const void* data, size_t n) {
    if (!crc_ready) make_crc_table();
    const unsigned char* p = (const unsigned char*)data;
    uint32_t c = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t lo =
            c ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
        c = crc_table[7][lo & 0xFF] ^ crc_table[6][(lo >> 8) & 0xFF] ^ crc_table[5][(lo >> 16) & 0xFF] ^
            crc_table[4][lo >> 24] ^ crc_table[3][p[4]] ^ crc_table[2][p[5]] ^ crc_table[1][p[6]] ^
            crc_table[0][p[7]];
    }
    while (n--) c = crc_table[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

static uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void kx_gz_begin(KxGzCheck* g) { memset(g, 0, sizeof *g); }

static void add_candidate(KxGzCheck* g, uint64_t header_at, const unsigned char* trailer) {
    if (g->npending == KX_GZ_PENDING) {
        g->broken = 1;
        return;
    }
    KxGzCandidate* c = &g->pending[g->npending++];
    c->header_at = header_at;
    c->crc = le32(trailer);
    c->isize = le32(trailer + 4);
}

void kx_gz_input(KxGzCheck* g, uint64_t at, const void* data, size_t n) {
    if (g->broken || n == 0) return;
    if (at != g->in_next) {
        g->broken = 1;
        return;
    }
    g->in_next = at + n;
    // The carried bytes and the new ones, as one run from file offset base.
    unsigned char run[TRAILER + 4];
    const unsigned char* d = (const unsigned char*)data;
    uint64_t base = at - g->ncarry;
    size_t len = g->ncarry + n;
    // Header starts up to the previous end - 4 were looked at already.
    size_t from = g->ncarry >= 3 ? g->ncarry - 3 : 0;
    if (from < TRAILER) from = TRAILER;
    for (size_t i = from; i + 4 <= len; i++) {
        if (i >= g->ncarry) {
            const void* hit = memchr(d + (i - g->ncarry), GZ_MAGIC1, n - (i - g->ncarry));
            if (!hit) break;
            i = (size_t)((const unsigned char*)hit - d) + g->ncarry;
            if (i + 4 > len) break;
        } else if (g->carry[i] != GZ_MAGIC1) {
            continue;
        }
        // The trailer and the header's first four bytes, which may straddle the carry.
        for (size_t k = 0; k < TRAILER + 4; k++) {
            size_t j = i - TRAILER + k;
            run[k] = j < g->ncarry ? g->carry[j] : d[j - g->ncarry];
        }
        const unsigned char* h = run + TRAILER;
        if (h[1] != GZ_MAGIC2 || h[2] != GZ_DEFLATE || (h[3] & GZ_FLAGS_RESERVED)) continue;
        if (base + i < (uint64_t)MIN_MEMBER) continue;
        add_candidate(g, base + i, run);
        if (g->broken) return;
    }
    // Keep the last bytes for a trailer or header cut by the next read.
    size_t keep = len < KX_GZ_CARRY ? len : (size_t)KX_GZ_CARRY;
    unsigned char last[KX_GZ_CARRY];
    for (size_t k = 0; k < keep; k++) {
        size_t j = len - keep + k;
        last[k] = j < g->ncarry ? g->carry[j] : d[j - g->ncarry];
    }
    memcpy(g->carry, last, keep);
    g->ncarry = (uint32_t)keep;
}

// The candidates whose header the decompressor has used up are settled, in
// the file's order: when a candidate is the running member's trailer, that
// member ended inside this block (the decompressor takes the next header
// only once the member's output is out), at the length its trailer gives,
// with its CRC. One that does not match there is no member's end. Those
// still waiting are kept. The running CRC covers the output from the
// member's start; a candidate that ends before the point reached starts it
// again from the block's start.
void kx_gz_output(KxGzCheck* g, const void* data, size_t n, uint64_t used) {
    if (g->broken) return;
    const unsigned char* p = (const unsigned char*)data;
    uint64_t start = g->out, end = g->out + n;
    uint64_t base = start, at = start;
    uint32_t base_crc = g->crc, crc = g->crc;
    int kept = 0;
    for (int k = 0; k < g->npending; k++) {
        KxGzCandidate c = g->pending[k];
        if (c.header_at + MIN_HEADER > used) {
            g->pending[kept++] = c;
            continue;
        }
        uint64_t x = g->seg_start + c.isize;
        if (x < base) x += (base - x + ISIZE_WRAP - 1) / ISIZE_WRAP * ISIZE_WRAP;
        // An empty member is never taken as found: the eight zero bytes of a
        // trailer for it stand before many a gzip header stored in the data.
        if (x > end || x == g->seg_start) continue;
        if (x < at) {
            at = base;
            crc = base_crc;
        }
        crc = kx_crc32(crc, p + (at - start), (size_t)(x - at));
        at = x;
        if (crc != c.crc) continue;
        g->seg_start = base = at;
        base_crc = crc = 0;
    }
    g->npending = kept;
    g->crc = kx_crc32(crc, p + (at - start), (size_t)(end - at));
    g->out = end;
}

int kx_gz_finish(KxGzCheck* g, const unsigned char* tail, size_t n) {
    if (g->broken) return -1;
    // The last trailer, before any zero bytes that pad the file.
    for (size_t end = n; end >= TRAILER; end--) {
        const unsigned char* t = tail + end - TRAILER;
        if (le32(t) == g->crc && le32(t + 4) == (uint32_t)(g->out - g->seg_start)) return 0;
        if (tail[end - 1] != 0) break;
    }
    return -1;
}
