// The extractor's small file layer: the only place that knows how the platform
// names files. Paths are UTF-8 byte strings; on Windows they are converted to
// UTF-16 for the wide C runtime calls, natively they are used as they are.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Capacity of the UTF-16 form of a path, terminator included. A path whose
// UTF-16 form does not fit is refused by both layers alike, so that the native
// build accepts exactly the paths that the Windows build can name.
enum { KX_WPATH = 1100 };

// Opens a file by UTF-8 path with mode "rb" or "wb" (created or emptied);
// null when it cannot be opened, also for a directory or a path that is too long.
FILE* kx_open(const char* path, const char* mode);

// Seeks from the start of the file to a 64-bit offset; 0, or -1 on failure.
int kx_seek(FILE* f, uint64_t offset);

// Reads up to n bytes; returns the count read (short at the end of the file).
size_t kx_read(FILE* f, void* buf, size_t n);

// Reads one line (or the next piece of a line longer than size - 1 bytes) into
// buf, terminated; 0, or -1 at the end of the file or on a read error.
int kx_read_line(FILE* f, char* buf, int size);

// Writes n bytes; returns the count written, less than n when the disk is full.
size_t kx_write(FILE* f, const void* buf, size_t n);

// Learns an open file's length by seeking to its end; 0, or -1 on failure.
int kx_length(FILE* f, uint64_t* len);

// Closes the file; -1 when data still buffered for it could not be written.
int kx_close(FILE* f);

// Creates one directory; every failure (present already, no access) is ignored.
void kx_mkdir(const char* path);

// 1 when the path names an existing directory, else 0.
int kx_is_dir(const char* path);

// Turns off the C runtime's buffer of a stream: the extractor reads and writes
// runs of whole sectors, which then reach the system in one call each instead
// of being split around a small buffer.
void kx_unbuffered(FILE* f);

// Test seam: every write goes through this pointer, so a test can make the
// disk look full on any platform. Defaults to the C runtime's fwrite.
typedef size_t (*KxWriteFn)(FILE* f, const void* buf, size_t n);
extern KxWriteFn kx_write_fn;

// The bytes free for this user on the volume that holds path; 0, or -1 when
// it cannot be learnt.
int kx_free_bytes(const char* path, uint64_t* free_bytes);
