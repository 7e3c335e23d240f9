// The CHD reader's decoders of zstd and libFLAC, each used here only, the way
// its own documentation shows, and each held to the exact length of what it
// must give.
#include <string.h>

#include <FLAC/stream_decoder.h>
#include <zstd.h>

#include "kx_chd_codecs.h"

int kxc_unzstd(const unsigned char* src, uint32_t len, unsigned char* dst, uint32_t want) {
    // A frame that would give more than want fails for want of room.
    size_t got = ZSTD_decompress(dst, want, src, len);
    return !ZSTD_isError(got) && got == want ? 0 : -1;
}

// The FLAC decode as it goes: the synthetic stream header, then the frames.
struct FlacJob {
    unsigned char header[42];
    const unsigned char* src;
    uint32_t len;
    uint64_t fed;  // bytes handed to the decoder, header included
    unsigned char* dst;
    uint32_t want;
    uint32_t have;
    int big_endian;
    int failed;
};

static FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                               void* data) {
    FlacJob* j = (FlacJob*)data;
    size_t n = 0;
    if (j->fed < sizeof j->header) {
        size_t part = sizeof j->header - (size_t)j->fed;
        if (part > *bytes) part = *bytes;
        memcpy(buffer, j->header + j->fed, part);
        n = part;
        j->fed += part;
    }
    uint64_t from = j->fed - sizeof j->header;
    if (n < *bytes && from < j->len) {
        size_t part = (size_t)(j->len - from);
        if (part > *bytes - n) part = *bytes - n;
        memcpy(buffer + n, j->src + from, part);
        n += part;
        j->fed += part;
    }
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

static FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
    *offset = ((FlacJob*)data)->fed;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

static FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* data) {
    FlacJob* j = (FlacJob*)data;
    uint32_t samples = frame->header.blocksize;
    // A frame of another shape, or one running past the hunk, is a damaged stream.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        (uint64_t)samples * 4 > (uint64_t)(j->want - j->have)) {
        j->failed = 1;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    unsigned char* out = j->dst + j->have;
    for (uint32_t s = 0; s < samples; s++) {
        for (int c = 0; c < 2; c++) {
            uint16_t v = (uint16_t)buffer[c][s];
            *out++ = (unsigned char)(j->big_endian ? v >> 8 : v);
            *out++ = (unsigned char)(j->big_endian ? v : v >> 8);
        }
    }
    j->have += samples * 4;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

static void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    ((FlacJob*)data)->failed = 1;
}

// The stream header the frames lack: "fLaC" and a last STREAMINFO block of
// 34 bytes, with the block size, 44,100 Hz, two channels and 16 bits.
static void flac_header(unsigned char h[42], uint32_t block) {
    static const unsigned char base[42] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 0x22, 0,    0,    0,
                                           0,   0,   0,   0,   0,    0, 0, 0x0A, 0xC4, 0x42, 0xF0};
    memcpy(h, base, sizeof base);
    h[8] = h[10] = (unsigned char)(block >> 8);
    h[9] = h[11] = (unsigned char)block;
}

int kxc_unflac(const unsigned char* src, uint32_t len, unsigned char* dst, uint32_t want, uint32_t block,
               int big_endian, uint32_t* used) {
    if (want % 4 != 0 || block < 16 || block > 65535) return -1;
    FlacJob j;
    flac_header(j.header, block);
    j.src = src;
    j.len = len;
    j.fed = 0;
    j.dst = dst;
    j.want = want;
    j.have = 0;
    j.big_endian = big_endian;
    j.failed = 0;
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    if (!d) return -1;
    int ok = FLAC__stream_decoder_init_stream(d, flac_read, NULL, flac_tell, NULL, NULL, flac_write, NULL,
                                              flac_error, &j) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
             FLAC__stream_decoder_process_until_end_of_metadata(d);
    // Each pass decodes one frame; the end of the input, an error or a pass
    // that gives nothing stops it before the hunk is full.
    while (ok && !j.failed && j.have < want) {
        uint32_t before = j.have;
        ok = FLAC__stream_decoder_process_single(d);
        FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(d);
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
        if (j.have == before && ok) ok = 0;
    }
    FLAC__uint64 position = 0;
    int placed = FLAC__stream_decoder_get_decode_position(d, &position);
    FLAC__stream_decoder_finish(d);
    FLAC__stream_decoder_delete(d);
    if (!ok || j.failed || j.have != want || !placed || position < sizeof j.header) return -1;
    if (position - sizeof j.header > len) return -1;
    *used = (uint32_t)(position - sizeof j.header);
    return 0;
}
