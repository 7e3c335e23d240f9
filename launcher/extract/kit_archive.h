// Archives unpacked in-process: .zip, .7z, .rar (4 and 5) and .tar (plain or
// compressed with gzip, bzip2 or xz) are read by the archive library and every
// entry is written through the extractor's file layer, so that nothing lands
// outside the destination and every name reaches the system as UTF-16 on
// Windows. Nothing of the library shows here.
#pragma once

#include "kit_extract.h"

// Results of kx_unpack_archive; detail then holds, in UTF-8:
enum KxArchiveResult {
    KXA_OK = 0,
    KXA_CANNOT_OPEN = 1,   // the archive file cannot be opened: its path and the system's reason
    KXA_DAMAGED = 2,       // not an archive, damaged or truncated: the library's reason, after
                           // "<entry>: " when an entry's data or header fails its check
    KXA_ENCRYPTED = 3,     // an encrypted entry: its name (or the library's reason)
    KXA_DISK_FULL = 4,     // the path that did not fit on the disk (the first of the files that
                           // together do not fit, when the format gives their sizes first)
    KXA_REFUSED = 5,       // an entry that is a link or a device, or whose name leads elsewhere
    KXA_CANNOT_WRITE = 6,  // a path that cannot be written
    KXA_LINK_IN_DEST = 7,  // a link already in the destination where an entry's path passes: its path
    KXA_ACCESS_DENIED = 8  // a path the system refused to let be written (EACCES, EPERM: a protected
                           // or read-only folder): the path
};

// 1 when the UTF-8 path ends (in any letter case, and longer than the ending)
// in one of the archive endings: .zip .7z .rar .tar .tar.gz .tgz .tar.bz2
// .tbz2 .tbz .tar.xz .txz.
int kx_is_archive_name(const char* path);

// Unpacks the archive (UTF-8 path) into dest (UTF-8, '/' separators; made
// with its parents when missing). progress, when given, is called with the archive's
// bytes read so far and its size, and the entry being written; a last call has
// both equal. On success, image receives the path in dest of the first
// top-level "*.cue" of the archive, else its first "*.iso", else its first
// "*.chd" (matched in any letter case), or "" when it holds none. An entry
// writes exactly the size it declares; a compressed tar is read to the end of
// its stream, where the stream's own check is verified. Entries written
// before a failure stay; the file being written when it fails goes. Only one
// call may run at a time: its buffers are program-wide.
int kx_unpack_archive(const char* archive, const char* dest, ExtractProgressFn progress, void* user,
                      char* detail, int detail_size, char* image, int image_size);

// The English text of a result, with one %s for its detail (the command line's message).
const char* kx_archive_message(int result);

// 1 when an entry name from an archive stays inside the destination once
// written on Windows or natively; out then receives it with '/' separators
// and without "." levels. Refused: empty names, absolute names ('/' or '\\'
// first), any ':' (drive letters, streams), "..", a level ending in '.' or a
// blank, characters Windows cannot hold in a name, and device names.
int kx_archive_name_is_safe(const char* name, char* out, size_t out_size);
