// A disc's tracks hashed as a dump database counts them: each track as its
// 2352-byte sectors, starting at its INDEX 00 when it has one (the pregap is
// part of the track), with its size, CRC-32 and SHA-1.
//
// Three layers, each usable alone:
//   KxTrackHasher  the bytes of one track, fed in order from any source (a
//                  file, a CHD's hunks, sectors rebuilt from 2048 bytes);
//   KxDiscHash     a disc laid out in files (a cue sheet's, a raw image, a
//                  2048-byte image), fed the files' bytes in order as they
//                  are read, and cut into tracks on the way;
//   kx_hash_image  a cue sheet, an image or a CHD by path, read once to the end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kx_sha1.h"

enum {
    KX_MAX_TRACKS = 99,       // the most a CD holds
    KX_DISC_PATH = 1100,      // a file's UTF-8 path, terminator included
    KX_HASH_BLOCK = 1204224,  // bytes read at a time: whole 2048- and 2352-byte sectors
};

// What a dump database lists for one track.
struct KxTrackSum {
    uint64_t size;
    uint32_t crc;
    unsigned char sha1[KX_SHA1_BYTES];
};

struct KxTrackHasher {
    KxSha1 sha;
    uint32_t crc;
    uint64_t size;
};

void kx_track_begin(KxTrackHasher* h);
// The track's next n bytes.
void kx_track_add(KxTrackHasher* h, const void* bytes, size_t n);
// The track's next count sectors, given as the 2048 bytes of user data of
// Mode 1 sectors (a 2048-byte image, a CHD's MODE1 track): the raw sectors
// they stand for are hashed, numbered from first on the disc.
void kx_track_add_user(KxTrackHasher* h, uint32_t first, const void* user, size_t count);
// The sum of the bytes given; 0, or -1 when the system's SHA-1 failed
// (h->sha.why holds its code).
int kx_track_end(KxTrackHasher* h, KxTrackSum* sum);

// How a track is stored in its file, and so how it is hashed.
enum KxTrackForm {
    KX_FORM_RAW = 0,        // 2352-byte sectors, hashed as they are
    KX_FORM_USER_2048 = 1,  // the 2048 bytes of Mode 1 sectors, rebuilt to 2352
    KX_FORM_OTHER = 2,      // any other form (MODE2/2336, CDG, WAVE...): cannot be hashed
};

// What the track holds, as the disc's table of contents says.
enum KxTrackType { KX_TYPE_AUDIO = 0, KX_TYPE_MODE1 = 1, KX_TYPE_MODE2 = 2 };

struct KxDiscTrack {
    int number;      // 1 to 99
    int type;        // KxTrackType
    int form;        // KxTrackForm
    int file;        // the file that holds its first byte
    uint64_t start;  // where in that file: its INDEX 00, else its INDEX 01
    char mode[16];   // the form's name as a cue sheet writes it ("MODE1/2352")
    KxTrackSum sum;  // made by the hash
};

// A disc as files and tracks. Its tracks follow one another through the
// files, in order: a track ends where the next one starts, or at the end of
// the last file; the bytes before the first track's start belong to none.
struct KxDisc {
    int nfiles;
    char files[KX_MAX_TRACKS][KX_DISC_PATH];
    int ntracks;
    KxDiscTrack tracks[KX_MAX_TRACKS];
    int from_2048;  // a 2048-byte image: it holds the first track only
};

// The results of the hash (kx_hash_image's; KxDiscHash's status).
enum KxHashResult {
    KX_HASH_OK = 0,
    KX_HASH_BAD_CUE = 1,       // "Unreadable .cue file: %s" (why)
    KX_HASH_CANNOT_OPEN = 2,   // "Cannot open the image: %s" (the path)
    KX_HASH_NOT_DISC = 3,      // "Not a disc image that can be hashed (...)"
    KX_HASH_READ_ERROR = 6,    // "Image read error: %s" (the path)
    KX_HASH_CANCELLED = 7,     // "Hash cancelled": kx_stop asked the read to stop
    KX_HASH_UNCHECKABLE = 13,  // the disc cannot be compared with a dump (why in msg)
    KX_HASH_NO_SHA1 = 15,      // "SHA-1 failed: system code 0x%08x"
};

// Cuts a disc into its tracks while its files' bytes go by.
struct KxDiscHash {
    KxDisc* disc;
    int file;                 // the file being fed
    uint64_t at;              // bytes of it fed so far
    uint64_t sectors_before;  // 2048- or 2352-byte sectors of the files before it
    int track;                // the track being hashed, -1 before the first
    KxTrackHasher h;
    unsigned char carry[2048];  // a rebuilt track's sector cut by a block's end
    uint32_t ncarry;
    uint32_t sector;  // the next rebuilt sector's number on the disc
    int status;       // KxHashResult: the first failure
    char msg[300];
};

void kx_disc_hash_begin(KxDiscHash* d, KxDisc* disc);
// The next file starts (0 first, then 1...).
void kx_disc_hash_file(KxDiscHash* d, int file);
// Its next n bytes.
void kx_disc_hash_feed(KxDiscHash* d, const void* bytes, size_t n);
// The sums of the disc's tracks; KxHashResult, with the message in d->msg.
int kx_disc_hash_end(KxDiscHash* d);

// Reads a cue sheet into disc (files relative to the cue sheet's folder);
// KX_HASH_OK, KX_HASH_CANNOT_OPEN, KX_HASH_BAD_CUE or KX_HASH_UNCHECKABLE
// (a file type other than BINARY), with the message in msg.
int kx_read_cue(const char* cue_path, KxDisc* disc, char* msg, int msg_size);

// Lays out a disc that is one image file: a cue sheet's, or a raw image of
// one data track (it starts with the sync pattern), or a 2048-byte image (its
// sector 16 holds an ISO9660 descriptor). Reads the first sectors of the file.
int kx_layout_image(const char* path, KxDisc* disc, char* msg, int msg_size);

// kx_layout_image, then every file read once in order and hashed (a CHD:
// kx_chd_hash). One call at a time: the reading state is program-wide. The
// read stops at its next block when kx_stop asks it to (KX_HASH_CANCELLED).
int kx_hash_image(const char* path, KxDisc* disc, char* msg, int msg_size);

// The name of a track's type: "AUDIO", "MODE1" or "MODE2".
const char* kx_track_type_name(int type);
