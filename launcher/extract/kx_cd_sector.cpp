// See kx_cd_sector.h. The parity follows the CD-ROM sector format: bytes 12
// to 2075 of the sector (header, user data, EDC and the zero bytes) are read
// as 1032 words of two bytes, the first byte of each word its low half, laid
// out as 24 rows of 43 words. Each half of a word is coded on its own, over
// GF(2^8) built on x^8 + x^4 + x^3 + x^2 + 1 with the root alpha = 2:
//   P: each of the 43 columns (24 words) gets 2 parity words, stored as two
//      more rows, which makes 1118 words;
//   Q: each of the 26 diagonals of those 1118 words (43 words, word
//      (44 * m + 43 * d) mod 1118 for m = 0..42) gets 2 parity words.
// A codeword v_0 .. v_{n-1}, its two parity words last, satisfies
//   sum v_i = 0  and  sum alpha^(n-1-i) v_i = 0,
// so with A = sum of the data words and B = sum alpha^(n-1-i) over them, the
// parity words are p0 = (A + B) / (1 + alpha) and p1 = A + p0.
#include "kx_cd_sector.h"

#include <string.h>

enum {
    GF_POLY = 0x11D,
    EDC_POLY_REFLECTED = 0xD8018001u,
    WORDS_COVERED = 1032,  // header to the zero bytes, in words
    ROW_WORDS = 43,
    P_ROWS = 24,
    Q_WORDS = 1118,  // the words that Q covers: those above and the P parity
    Q_DIAGONALS = 26,
    Q_STEP = 44,
    PARITY_FROM = 12,  // the first byte that the parity covers
};

// The field's products and the EDC's table, made by the compiler: no thread
// can see them half made.
struct CdTables {
    unsigned char times_alpha[256];
    unsigned char over_one_plus_alpha[256];
    uint32_t edc[256];
};

static constexpr CdTables make_tables() {
    CdTables t{};
    for (int x = 0; x < 256; x++) {
        int doubled = x << 1;
        if (doubled & 0x100) doubled ^= GF_POLY;
        t.times_alpha[x] = (unsigned char)doubled;
    }
    // x * (1 + alpha) runs over every byte once: its inverse is a lookup.
    for (int x = 0; x < 256; x++)
        t.over_one_plus_alpha[(unsigned char)(x ^ t.times_alpha[x])] = (unsigned char)x;
    for (uint32_t b = 0; b < 256; b++) {
        uint32_t c = b;
        for (int k = 0; k < 8; k++) c = c & 1 ? EDC_POLY_REFLECTED ^ (c >> 1) : c >> 1;
        t.edc[b] = c;
    }
    return t;
}

static constexpr CdTables tables = make_tables();

uint32_t kx_cd_edc(const unsigned char* bytes, uint32_t n) {
    uint32_t c = 0;
    for (uint32_t k = 0; k < n; k++) c = tables.edc[(c ^ bytes[k]) & 0xFF] ^ (c >> 8);
    return c;
}

// The two parity words of one half (half 0 the low bytes, 1 the high) of a
// codeword of count words: word m at (first + m * step) mod wrap words from
// base. The parity goes to words p0 and p1 of base.
static void parity_pair(unsigned char* base, int half, uint32_t first, uint32_t step, uint32_t count,
                        uint32_t wrap, uint32_t p0, uint32_t p1) {
    unsigned char sum = 0, weighted = 0;
    uint32_t word = first;
    for (uint32_t m = 0; m < count; m++) {
        unsigned char v = base[2 * word + half];
        sum ^= v;
        // Horner's rule: after the last word each v_m carries alpha^(count - m).
        weighted = tables.times_alpha[(unsigned char)(weighted ^ v)];
        word += step;
        if (word >= wrap) word -= wrap;  // step < wrap: one turn at most
    }
    // The data words' weights are alpha^(n-1-m) with n = count + 2: one more alpha.
    weighted = tables.times_alpha[weighted];
    unsigned char first_parity = tables.over_one_plus_alpha[(unsigned char)(sum ^ weighted)];
    base[2 * p0 + half] = first_parity;
    base[2 * p1 + half] = (unsigned char)(sum ^ first_parity);
}

static void add_parity(unsigned char* sector) {
    unsigned char* words = sector + PARITY_FROM;
    for (uint32_t col = 0; col < ROW_WORDS; col++)
        for (int half = 0; half < 2; half++)
            parity_pair(words, half, col, ROW_WORDS, P_ROWS, WORDS_COVERED, WORDS_COVERED + col,
                        WORDS_COVERED + ROW_WORDS + col);
    for (uint32_t d = 0; d < Q_DIAGONALS; d++)
        for (int half = 0; half < 2; half++)
            parity_pair(words, half, ROW_WORDS * d, Q_STEP, ROW_WORDS, Q_WORDS, Q_WORDS + d,
                        Q_WORDS + Q_DIAGONALS + d);
}

static unsigned char bcd(uint32_t v) { return (unsigned char)((v / 10) * 16 + v % 10); }

void kx_cd_mode1_sector(uint32_t sector, const unsigned char user[KX_CD_USER], unsigned char out[KX_CD_RAW]) {
    out[0] = 0;
    memset(out + 1, 0xFF, 10);
    out[11] = 0;
    uint32_t address = sector + KX_CD_LEAD_IN;
    out[12] = bcd(address / (60 * 75));
    out[13] = bcd(address / 75 % 60);
    out[14] = bcd(address % 75);
    out[15] = 1;
    memcpy(out + KX_CD_USER_AT, user, KX_CD_USER);
    uint32_t edc = kx_cd_edc(out, KX_CD_EDC_AT);
    for (int k = 0; k < 4; k++) out[KX_CD_EDC_AT + k] = (unsigned char)(edc >> (8 * k));
    memset(out + KX_CD_EDC_AT + 4, 0, 8);
    add_parity(out);
}
