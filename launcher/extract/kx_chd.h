// CHD images of CDs, read in-process: the header, the track metadata, the
// hunk map and the hunks themselves, decoded into the sectors of the disc's
// data track. The extractor reads those sectors as it reads those of a plain
// or raw image; nothing is written anywhere.
//
// Every byte of the file is hostile until checked: the map is checked whole
// at opening (its CRC, each hunk inside the file and no longer than a hunk,
// copies that end at a stored hunk), each hunk when it is decoded (its CRC,
// and the decoder filling the hunk exactly).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "kx_track_hash.h"

// What kx_chd_probe finds in a file.
enum KxChdKind {
    KX_CHD_NONE = 0,      // not a CHD (no "MComprHD" tag)
    KX_CHD_READABLE = 1,  // a CHD that kx_chd_open reads, as far as its header tells
    KX_CHD_OTHER = 2,     // a CHD of a kind the reader does not handle (another version, no CD)
    KX_CHD_PARENT = 3,    // a CHD that needs its parent file
};

// An open CHD, shared read-only by every thread once open (opaque).
struct KxChd;
// One thread's hunk being decoded and its buffers (opaque).
struct KxChdCursor;

// 1 when the file begins with the CHD tag.
int kx_chd_is_chd(FILE* f);

// What the file at a UTF-8 path is, from its header and metadata alone.
int kx_chd_probe(const char* path);

// Opens the CHD in f (which stays the caller's): header, metadata and map are
// read and checked. 0, or -1 with a message in msg naming what is wrong or
// what kind of CHD this is.
int kx_chd_open(FILE* f, KxChd** out, char* msg, int msg_size);
void kx_chd_close(KxChd* chd);

// The data track: bytes a sector as the track stores them (2048, 2336 or
// 2352), and its sectors.
int32_t kx_chd_sector_size(const KxChd* chd);
uint64_t kx_chd_sectors(const KxChd* chd);

// A cursor for one thread; null when memory runs out.
KxChdCursor* kx_chd_cursor(KxChd* chd);
void kx_chd_cursor_free(KxChdCursor* cur);

// Reads up to count sectors of the data track from sector on into buf,
// kx_chd_sector_size bytes each, reading the file through stream (the
// thread's own, for positional reads); returns how many whole sectors
// arrived. Fewer than count: past the track's end, or a hunk that cannot be
// read or decoded, which kx_chd_error then names.
uint32_t kx_chd_read(KxChdCursor* cur, FILE* stream, unsigned char* buf, uint64_t sector, uint32_t count);

// Starts up to n decoder threads (at most 7) that decode the hunks that the
// cursors' reads ask for, beside the threads that read; their count (0: each
// reader decodes its own). Stopped by kx_chd_helpers_stop, before the CHD is
// closed.
int kx_chd_helpers_start(KxChd* chd, int n);
void kx_chd_helpers_stop(void);

// Why the last read of the cursor came short ("" when it reached the track's
// end or nothing failed).
const char* kx_chd_error(const KxChdCursor* cur);

// Sectors whose sync and error-correction bytes the cursor has put back so
// far, in the hunks it decoded itself (the CD codecs store sectors without them).
uint64_t kx_chd_rebuilt_sectors(const KxChdCursor* cur);

// Every track of the CHD at path hashed as a dump database counts it (see
// kx_track_hash.h), into disc (its one file the CHD): each track's stored
// frames, its stored pregap with it and the padding to 4 frames left out,
// audio turned back to the byte order of a .bin, a MODE1 track's 2048 bytes
// rebuilt into raw sectors. A KxHashResult, with the message in msg.
int kx_chd_hash(const char* path, KxDisc* disc, char* msg, int msg_size);
