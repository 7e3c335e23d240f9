// The disc image extractor: copies every file of an ISO9660 data disc out of a
// plain or raw-sector image (or a cue sheet naming one) into a directory.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef void (*ExtractProgressFn)(void* user, uint64_t done, uint64_t total, const char* path);

// How the message of result 5 starts when the system refused the write, so
// that a caller can say why in its own words; the path follows.
#define KX_MSG_ACCESS_DENIED "Cannot write (access denied): "

// The results of kx_extract_image and kx_extract_unpacked, each described below.
enum ExtractResult {
    KX_OK = 0,
    KX_BAD_CUE = 1,
    KX_CANNOT_OPEN = 2,
    KX_NOT_ISO = 3,
    KX_BAD_DIRECTORY = 4,
    KX_CANNOT_WRITE = 5,
    KX_READ_ERROR = 6,
    KX_CANCELLED = 7
};

// Asks the extraction or unpack that runs on another thread to stop at its
// next block (a run of sectors, a block of the archive's data); kx_stop(0)
// withdraws the request. It stands until withdrawn, so that a call started
// while it stands stops before it writes anything. A stopped call removes the
// file it was writing and keeps the files it had completed: the next call
// passes those over and goes on from there. kx_extract_image then returns 7,
// "Extraction cancelled", and kx_unpack_archive KXA_CANCELLED.
void kx_stop(int on);
int kx_stop_requested(void);

// Extracts every file of the disc in image (UTF-8, a cue sheet when it ends in
// ".cue" in any letter case) into dest (UTF-8, '/' separators; created with its
// parents). Result 0 on success, else 1 to 6 with an English message in msg:
//   1 "Unreadable .cue file" (or, from kx_extract_unpacked, a cue sheet
//     naming a file outside its archive)
//   2 "Cannot open the image: %s"
//   3 "Not a recognized ISO9660 disc (2048/2336/2352)"
//   4 "Unreadable ISO directory",
//     "Path too long on the disc (over 599 bytes): %s" or
//     "Broken multi-extent file on the disc (%s): %s" (why, the file's path)
//   5 "Cannot write: %s", "Cannot write through a link: %s",
//     KX_MSG_ACCESS_DENIED "%s" (the system refused the write: EACCES or
//     EPERM, a protected or read-only folder) or
//     "Not enough free space: %llu bytes to write, %llu bytes free (%s)"
//   6 "Image read error: sector %u (%s)"
//   7 "Extraction cancelled" (kx_stop)
// Result 2 also covers an image that is not a regular file (a FIFO, a device).
// Result 4 also covers a disc that would reach outside dest: a name that is
// empty, "." or ".." (or only dots and blanks), ends in a dot or a blank (a
// file's one dot before its version is the disc's separator, not its name's),
// holds '/', '\\' or ':', or is
// a Windows device name (CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9,
// also with the superscript digits 1 to 3, CONIN$, CONOUT$, with or without an
// extension) fails the walk before anything is written; so does a directory
// extent named by a second record, and a disc whose directories together
// hold more than 128 MiB. A path on the disc (folders and name, '/' between
// them) longer than 599 bytes is refused by name, never cut. A file of
// several extents (multi-extent records, as files of 4 GiB and more are
// stored) is joined in order; its records must follow one another with one
// name, each extent starting where the one before ended (every one but the
// last a whole number of sectors), and only the last may lack the
// multi-extent flag; any other chain is refused by name.
// Result 5 also covers a dest longer than 1099 bytes, a file path too long for
// the platform, a write that fails or falls short, a link or reparse point
// below dest where the disc has a folder or a file (named up to the link; dest
// itself is followed), something other than a regular file where the disc
// has a file, and a disc whose files would not fit the free space of dest's
// volume (refused before anything is made; files present with their size
// count for nothing). A file below dest that has other names too is replaced
// by a file of its own, never written into or passed over, unless all of its
// names are files of the disc that share its data (see below). A file present
// is passed over when its length is what the copy writes: the directory's
// size, or for a raw Mode 2 image, 2324 bytes for each Form 2 sector (learnt
// from the sub-headers of the file's sectors, which are read for that).
// Records that name the same data (one first sector and size) are written as
// one file with hard links of it, and count once against the free space
// (once for every 1024 names, the most NTFS gives one file); where a link
// cannot be made (a volume without links) they are copies. A record whose path
// another record of the disc also takes (in any letter case) is always a copy
// of its own. count, when given, receives the number of files on the disc on
// results 0, 5 and 6. Only one call may run at a time: the file table is
// program-wide.
//
// The files are written by a pool of worker threads, one a processor (at
// most 8); the callback is called on the calling thread only, in file order,
// and never counts bytes before they were written. When several files fail,
// the result is the first failing one's in the disc's order, and the
// destination is left as copying one file after another would leave it:
// files that were absent and that a worker made past that one are removed.
// That holds for a disk that fills up too: a file starts beside earlier ones
// only while the room they may all still take is free (their bytes in whole
// units of the volume, with some for the file system's own records), else it
// waits for them and starts alone, so that the disk fills up in the same
// file, at the same byte, as one after another (as long as nothing else
// writes to that disk meanwhile).
int kx_extract_image(const char* image, const char* dest, ExtractProgressFn progress, void* user, char* msg,
                     int msg_size, int* count);

// kx_extract_image for a disc that came out of an archive unpacked into root
// (UTF-8, '/' separators): a cue sheet there names its image inside root
// only, by a relative name that passes through no link; any other name is
// result 1, "The cue sheet names a file outside its archive: %s" (the name).
int kx_extract_unpacked(const char* image, const char* root, const char* dest, ExtractProgressFn progress,
                        void* user, char* msg, int msg_size, int* count);

// The message of the last call of kx_extract_image or kx_extract_unpacked in
// parts, for a caller that says it in another language: which of the
// messages above it is, the reason a chain of extents is broken, and the path
// and figures the message names. kind is KXM_NONE after a success.
enum KxMessageKind {
    KXM_NONE = 0,
    KXM_BAD_CUE = 1,          // "Unreadable .cue file"
    KXM_CUE_OUTSIDE = 2,      // the cue sheet names a file outside its archive; text: the name
    KXM_CANNOT_OPEN = 3,      // text: the image's path
    KXM_NOT_ISO = 4,          // no ISO9660 disc in any sector layout
    KXM_BAD_DIRECTORY = 5,    // "Unreadable ISO directory"
    KXM_PATH_TOO_LONG = 6,    // a path on the disc over 599 bytes; text: the path
    KXM_BROKEN_CHAIN = 7,     // a file of several extents refused; why: KXB_*, text: the file's path
    KXM_CANNOT_WRITE = 8,     // text: the path
    KXM_LINK_IN_DEST = 9,     // text: the path up to the link
    KXM_NO_SPACE = 10,        // a: bytes to write, b: bytes free, text: the destination
    KXM_READ_ERROR = 11,      // a: the sector, text: the file's path on the disc
    KXM_CANCELLED = 12,       // stopped by kx_stop
    KXM_DIRECTORY_READ = 13,  // text: why the image reader could not read the disc's directories
    KXM_IMAGE_READ = 14,      // text: why the image reader could read nothing
    KXM_COUNT = 15
};
enum KxBrokenChain {
    KXB_GAP = 1,             // "a gap between its extents"
    KXB_OVERLAP = 2,         // "overlapping extents"
    KXB_PAST_END = 3,        // "an extent past the last sector"
    KXB_OTHER_NAMES = 4,     // "records of other names between its extents"
    KXB_LAST_CONTINUES = 5,  // "its last record is marked to continue"
};
enum { KX_FAILURE_TEXT = 1900, KX_FAILURE_REASON = 256 };
struct KxFailure {
    int kind;  // KxMessageKind
    int why;   // KxBrokenChain, for KXM_BROKEN_CHAIN; 1 for KXM_CANNOT_WRITE when the system refused it
    uint64_t a, b;
    char text[KX_FAILURE_TEXT];  // UTF-8
    // The image reader's own reason in English (a CHD that would not open,
    // a hunk that would not decode), said after the rest; empty when none.
    char reason[KX_FAILURE_REASON];
};
void kx_last_failure(KxFailure* out);

// One file found on the disc. Its path inside the image ('/' between levels,
// at most 599 bytes) is put together from its name and its directory's.
struct IsoFileEntry {
    uint32_t name;          // where its name begins in the extractor's name pool
    int32_t dir;            // the directory holding it (-1 for the root)
    uint32_t first_sector;  // where its data begins
    uint32_t size;          // its size in bytes, when it has no row of its own
    int32_t extra;          // -1, or its row in the extractor's table of files of
                            // 4 GiB and more and of records sharing their data
};

// Test seams. Every allocation of the extractor (the file table, its name pool,
// directory list and rows of shared and large files, and the set of walked
// directories) goes through kx_realloc_fn (realloc by default), so a test can
// watch the table grow and make an allocation fail. The walk reads each
// directory a few sectors at a time into buffers of its own, one a level.
typedef void* (*KxReallocFn)(void* old, size_t size);
extern KxReallocFn kx_realloc_fn;
// The free space of the destination's volume: kx_free_space by default, so
// that a test can play a small disk.
typedef int (*KxFreeSpaceFn)(const char* path, uint64_t* bytes);
extern KxFreeSpaceFn kx_free_space_fn;
// The hard link that a record sharing another's data becomes: kx_dest_link by
// default, so that a test can play a volume without links, or a file that has
// all the names it may have.
typedef int (*KxLinkFn)(const char* base, const char* target, const char* rel, int* why, size_t* link_len);
extern KxLinkFn kx_link_fn;
// Workers of the pool: 0 (the default) for one a processor, at most 8.
extern int kx_pool_workers;
// The file table as it stands: entries in use, entries allocated, and whether
// storage is held.
void kx_table_state(int32_t* used, int32_t* allocated, int* has_storage);
// Bytes held by the file table as it stands, with its name pool, directory
// list, rows of shared and large files and set of walked directories.
size_t kx_table_bytes(void);
