// The check that a gzip stream carries and the archive library does not
// make: every member of the stream ends in a trailer with the CRC-32 and the
// length (modulo 2^32) of what it decompresses to. The library hands the
// members' output out as one stream, so where a member ends is found from
// the trailers themselves: a member's trailer stands just before the next
// member's header, and is taken as the member's end where the CRC and the
// length of the output since the last end match it. The last member's
// trailer ends the file (only zero bytes may follow it).
#pragma once

#include <stddef.h>
#include <stdint.h>

// A trailer that stands before what looks like a member's header; the
// compressed data itself may hold such bytes, so it is only a candidate
// until the decompressor has used its header up: a member's end lies then in
// the output seen, or nowhere.
struct KxGzCandidate {
    uint64_t header_at;  // where the header after it begins in the file
    uint32_t crc, isize;
};

// Candidates waiting for the decompressor: those in the little it reads
// ahead. A stream whose members are so small that more wait cannot be checked.
enum { KX_GZ_PENDING = 4096, KX_GZ_CARRY = 11 };

struct KxGzCheck {
    uint32_t crc;                      // of the output since the last member's end
    uint64_t out, seg_start;           // output bytes seen; where the running member's output began
    uint64_t in_next;                  // the file offset that the next input must start at
    unsigned char carry[KX_GZ_CARRY];  // the input's last bytes, for a trailer cut by a read
    uint32_t ncarry;
    KxGzCandidate pending[KX_GZ_PENDING];
    int npending;
    int broken;  // input out of order or too many candidates: cannot be checked
};

void kx_gz_begin(KxGzCheck* g);
// The file's bytes from offset at, in the order read; a jump breaks the check.
void kx_gz_input(KxGzCheck* g, uint64_t at, const void* data, size_t n);
// The next block of decompressed output, and the count of the file's bytes
// that the decompressor had used up when it made the block.
void kx_gz_output(KxGzCheck* g, const void* data, size_t n, uint64_t used);
// After the whole output (and a last kx_gz_output of nothing with the whole
// file used): tail holds the file's last n bytes. 0 when every member
// matched its trailer, else -1.
int kx_gz_finish(KxGzCheck* g, const unsigned char* tail, size_t n);

// The CRC-32 of gzip and zip over n more bytes, starting from crc (0 for none yet).
uint32_t kx_crc32(uint32_t crc, const void* data, size_t n);
