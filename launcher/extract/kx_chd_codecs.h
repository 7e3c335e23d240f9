// The general-purpose decoders behind the CHD reader, each library behind one
// function of ours. Each one fills dst with exactly want bytes, and fails (-1)
// when the stream is damaged or would give more or fewer bytes than that.
#pragma once

#include <stdint.h>

// Raw deflate (no zlib header or checksum).
int kxc_inflate(const unsigned char* src, uint32_t len, unsigned char* dst, uint32_t want);

// LZMA1 without a properties header or an end marker: lc 3, lp 0, pb 2, a
// dictionary of at least dict bytes. The stream has no end of its own: it ends
// when want bytes have come out.
int kxc_unlzma(const unsigned char* src, uint32_t len, unsigned char* dst, uint32_t want, uint32_t dict);

// One zstd frame.
int kxc_unzstd(const unsigned char* src, uint32_t len, unsigned char* dst, uint32_t want);

// FLAC frames without a stream header: 16-bit stereo at 44.1 kHz in blocks of
// block samples, each sample written most significant byte first when
// big_endian, else least significant first. *used receives the bytes of src
// that the frames took (what follows them is the caller's).
int kxc_unflac(const unsigned char* src, uint32_t len, unsigned char* dst, uint32_t want, uint32_t block,
               int big_endian, uint32_t* used);
