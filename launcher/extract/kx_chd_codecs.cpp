// The CHD reader's general-purpose decoders of zlib and liblzma, each used
// here only, the way its own documentation shows, and each held to the exact
// length of what it must give (zstd and libFLAC: kx_chd_codecs_zf.cpp).
#include "kx_chd_codecs.h"

#include <string.h>

#include <lzma.h>
#include <zlib.h>

int kxc_inflate(const unsigned char* src, uint32_t len, unsigned char* dst, uint32_t want) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return -1;
    z.next_in = (Bytef*)src;
    z.avail_in = len;
    z.next_out = dst;
    z.avail_out = want;
    // With all of the input and all of the room, Z_FINISH ends the stream in one
    // call; anything but its end with the room filled is a stream of another length.
    int rc = inflate(&z, Z_FINISH);
    uLong out = z.total_out;
    inflateEnd(&z);
    return rc == Z_STREAM_END && out == want ? 0 : -1;
}

int kxc_unlzma(const unsigned char* src, uint32_t len, unsigned char* dst, uint32_t want, uint32_t dict) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 9)) return -1;
    opt.dict_size = dict < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dict;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, NULL}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) return -1;
    s.next_in = src;
    s.avail_in = len;
    s.next_out = dst;
    s.avail_out = want;
    // No end marker: the stream is over when the hunk is full. A call that
    // takes nothing and gives nothing means the input ran out first.
    lzma_ret rc = LZMA_OK;
    while (s.avail_out > 0 && rc == LZMA_OK) {
        size_t in_before = s.avail_in, out_before = s.avail_out;
        rc = lzma_code(&s, LZMA_RUN);
        if (s.avail_in == in_before && s.avail_out == out_before) break;
    }
    int full = s.avail_out == 0 && (rc == LZMA_OK || rc == LZMA_STREAM_END);
    lzma_end(&s);
    return full ? 0 : -1;
}
