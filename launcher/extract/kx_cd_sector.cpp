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

// The field's products and the EDC's tables, made by the compiler: no thread
// can see them half made. edc[k][b] is the CRC of byte b followed by k zero
// bytes, so that four bytes go in one step.
struct CdTables {
    unsigned char times_alpha[256];
    unsigned char over_one_plus_alpha[256];
    uint32_t edc[4][256];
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
        t.edc[0][b] = c;
    }
    for (int k = 1; k < 4; k++)
        for (uint32_t b = 0; b < 256; b++)
            t.edc[k][b] = (t.edc[k - 1][b] >> 8) ^ t.edc[0][t.edc[k - 1][b] & 0xFF];
    return t;
}

static constexpr CdTables tables = make_tables();

uint32_t kx_cd_edc(const unsigned char* bytes, uint32_t n) {
    uint32_t c = 0;
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        c ^= (uint32_t)bytes[k] | (uint32_t)bytes[k + 1] << 8 | (uint32_t)bytes[k + 2] << 16 |
             (uint32_t)bytes[k + 3] << 24;
        c = tables.edc[3][c & 0xFF] ^ tables.edc[2][(c >> 8) & 0xFF] ^ tables.edc[1][(c >> 16) & 0xFF] ^
            tables.edc[0][c >> 24];
    }
    for (; k < n; k++) c = tables.edc[0][(c ^ bytes[k]) & 0xFF] ^ (c >> 8);
    return c;
}

// Every codeword's two sums, kept side by side for the codewords of one
// pass: byte b of a row (or a diagonal's step) belongs to codeword b, so the
// codewords advance together instead of one long chain of lookups each.
struct Sums {
    unsigned char plain[2 * ROW_WORDS];
    unsigned char weighted[2 * ROW_WORDS];  // Horner's rule: v_m ends with alpha^(count - m)
};

static void add_word_byte(Sums* s, uint32_t b, unsigned char v) {
    s->plain[b] ^= v;
    s->weighted[b] = tables.times_alpha[(unsigned char)(s->weighted[b] ^ v)];
}

// The parity of codeword b into bytes p0 and p1: the data words' weights are
// alpha^(n-1-m) with n = count + 2, one alpha more than Horner's rule gave.
static void put_parity(const Sums* s, uint32_t b, unsigned char* p0, unsigned char* p1) {
    unsigned char weighted = tables.times_alpha[s->weighted[b]];
    unsigned char first = tables.over_one_plus_alpha[(unsigned char)(s->plain[b] ^ weighted)];
    *p0 = first;
    *p1 = (unsigned char)(s->plain[b] ^ first);
}

void kx_cd_put_parity(unsigned char sector[KX_CD_RAW]) {
    unsigned char* words = sector + PARITY_FROM;
    Sums p = {};
    for (uint32_t row = 0; row < P_ROWS; row++)
        for (uint32_t b = 0; b < 2 * ROW_WORDS; b++) add_word_byte(&p, b, words[2 * ROW_WORDS * row + b]);
    for (uint32_t b = 0; b < 2 * ROW_WORDS; b++)
        put_parity(&p, b, &words[2 * WORDS_COVERED + b], &words[2 * (WORDS_COVERED + ROW_WORDS) + b]);
    Sums q = {};
    for (uint32_t m = 0; m < ROW_WORDS; m++) {
        uint32_t word = Q_STEP * m % Q_WORDS;
        for (uint32_t d = 0; d < Q_DIAGONALS; d++) {
            add_word_byte(&q, 2 * d, words[2 * word]);
            add_word_byte(&q, 2 * d + 1, words[2 * word + 1]);
            word += ROW_WORDS;
            if (word >= Q_WORDS) word -= Q_WORDS;  // ROW_WORDS < Q_WORDS: one turn at most
        }
    }
    for (uint32_t b = 0; b < 2 * Q_DIAGONALS; b++)
        put_parity(&q, b, &words[2 * Q_WORDS + b], &words[2 * (Q_WORDS + Q_DIAGONALS) + b]);
}

static unsigned char bcd(uint32_t v) { return (unsigned char)((v / 10) * 16 + v % 10); }

const unsigned char KX_CD_SYNC[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

void kx_cd_mode1_sector(uint32_t sector, const unsigned char user[KX_CD_USER], unsigned char out[KX_CD_RAW]) {
    memcpy(out, KX_CD_SYNC, sizeof KX_CD_SYNC);
    uint32_t address = sector + KX_CD_LEAD_IN;
    out[12] = bcd(address / (60 * 75));
    out[13] = bcd(address / 75 % 60);
    out[14] = bcd(address % 75);
    out[15] = 1;
    memcpy(out + KX_CD_USER_AT, user, KX_CD_USER);
    uint32_t edc = kx_cd_edc(out, KX_CD_EDC_AT);
    for (int k = 0; k < 4; k++) out[KX_CD_EDC_AT + k] = (unsigned char)(edc >> (8 * k));
    memset(out + KX_CD_EDC_AT + 4, 0, 8);
    kx_cd_put_parity(out);
}
