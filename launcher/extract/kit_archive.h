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
    KXA_CANCELLED = 8,     // stopped by kx_stop: the path of the file being written, which went
                           // again ("" between files)
    KXA_ACCESS_DENIED = 9 // a path the system refused to let be written (EACCES, EPERM: a protected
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
// before a failure stay; the file being written when it fails goes; so does
// the one being written when kx_stop asks the call to stop. Only one
// call may run at a time: its buffers are program-wide.
int kx_unpack_archive(const char* archive, const char* dest, ExtractProgressFn progress, void* user,
                      char* detail, int detail_size, char* image, int image_size);

// The English text of a result, with one %s for its detail (the command line's message).
const char* kx_archive_message(int result);

// The detail of the last call in parts, for a caller that words it in its
// own language. The detail is "<entry>: <body>" when has_entry is set, else
// "<body>"; the body is text as it is, or the reader's own words:
enum KxArchiveWords {
    KXW_AS_IS = 0,       // text: a path, a name, or the library's reason
    KXW_DAMAGED = 1,     // "it ends too early or its data is damaged" (the library gave no reason)
    KXW_TOO_LONG = 2,    // "more data than the <a> bytes it declares"
    KXW_SHORT = 3,       // "<a> bytes of data where it declares <b>"
    KXW_GZIP_CHECK = 4,  // "the gzip stream does not match its own check (CRC-32 and length)"
    KXW_OPEN = 5         // "<text> (<why>)": the archive's path, and the C runtime's words for
                         // errno a ("cannot be read" when a is 0)
};
enum { KXA_PART_CAP = 2600 };  // a destination, a name and a reason
struct KxArchiveFailure {
    int words;             // KxArchiveWords
    int has_entry;         // the body follows an entry's name
    int entry_unreadable;  // that name, or the text of KXW_AS_IS, is "(a name that cannot be read)"
    uint64_t a, b;
    char entry[KXA_PART_CAP];  // UTF-8
    char text[KXA_PART_CAP];   // UTF-8
};
void kx_archive_last_failure(KxArchiveFailure* out);

// 1 when an entry name from an archive stays inside the destination once
// written on Windows or natively; out then receives it with '/' separators
// and without "." levels. Refused: empty names, absolute names ('/' or '\\'
// first), any ':' (drive letters, streams), "..", a level ending in '.' or a
// blank, characters Windows cannot hold in a name, and device names.
int kx_archive_name_is_safe(const char* name, char* out, size_t out_size);
