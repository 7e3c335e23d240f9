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
// Room for such a path in the long form that the Windows build hands to the
// system (at most 6 units more: \\?\UNC\ in place of the leading \\).
enum { KX_WLONG = KX_WPATH + 8 };

// Opens a file by UTF-8 path with mode "rb" or "wb" (created or emptied);
// null when it cannot be opened, also for a path that is too long. Mode "rb"
// opens regular files only: a directory, a FIFO or a device (which could
// block the reader for ever) is refused without a byte read.
FILE* kx_open(const char* path, const char* mode);

// Seeks from the start of the file to a 64-bit offset; 0, or -1 on failure.
int kx_seek(FILE* f, uint64_t offset);

// Reads up to n bytes; returns the count read (short at the end of the file).
size_t kx_read(FILE* f, void* buf, size_t n);

// Reads up to n bytes from a 64-bit offset without moving a position that
// other threads share, so that several threads can read one file at once;
// returns the count read (short at the end of the file or on a read error).
size_t kx_read_at(FILE* f, uint64_t offset, void* buf, size_t n);

// A stream of its own on the file of f, for one more thread that reads it
// with kx_read_at: on Windows the reads of one handle opened for synchronous
// use wait for each other, those of two handles do not. Null natively, where
// the reads of one descriptor do not wait for each other, and when the
// system refuses (f then serves every thread).
FILE* kx_reader_for_thread(FILE* f);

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

// 0 when nothing at all is at the path (no file, directory or link), else 1,
// also when the system cannot tell.
int kx_exists(const char* path);

// Removes a file (a link itself, never what it points at); 0, or -1.
int kx_remove(const char* path);

// Whether two open streams are on one file, reached by two names (a file
// system that ignores letter case gives one file for names that differ in
// it): 1 when they are, 0 when they are not, -1 when the system cannot tell.
int kx_same_file(FILE* a, FILE* b);
// Files in the destination. rel is a path below the directory base, '/'
// between levels; base is the caller's and is followed wherever it leads, but
// nothing below it is: a level of rel that is a symbolic link, a junction or
// any other reparse point is refused, never passed through, and so is a file
// that is one. Only regular files are read or written there. A folder's
// levels are walked one at a time only the first time a file goes into it
// (kx_folder_cache.h); for the files after that the whole path is checked
// again in one call, which still finds a link planted on it since: natively
// the folder is opened refusing a link at every level, on Windows the file
// opened is asked where it really is and must lie in the folder walked. Where
// the system offers no such call (an older kernel), the levels are walked for
// every file.
enum {
    KX_DEST_ABSENT = 0,  // nothing there yet, or a file with other names too
    KX_DEST_FILE = 1,    // a regular file with no other name
    KX_DEST_LINK = -1,   // a link or reparse point stands in the way
    KX_DEST_OTHER = -2,  // something else stands there (a folder, a FIFO, a device)
};

// Looks at the file rel below base without opening it: one of KX_DEST_*, the
// length of a KX_DEST_FILE in *len, and for KX_DEST_LINK the length of the
// leading part of rel that is the link in *link_len.
int kx_dest_probe(const char* base, const char* rel, uint64_t* len, size_t* link_len);

// Opens the file rel below base for writing, emptied, making its folders one
// level at a time. A file that has other names as well (a hard link) is
// replaced by a new file of its own, so that the other names keep their
// bytes. Null when it cannot be made; *why is then KX_DEST_LINK (with
// *link_len as above), KX_DEST_OTHER, or KX_DEST_ABSENT for any other failure;
// errno is EACCES (or EPERM) when the system refused the access.
FILE* kx_dest_create(const char* base, const char* rel, int* why, size_t* link_len);

// Makes the missing folders of rel below base (every level but the last) as
// kx_dest_create does, and nothing more: a level that is a link or no folder
// is left for kx_dest_create to refuse.
void kx_dest_folders(const char* base, const char* rel);

// Which file a name below the destination leads to: the volume and the
// file's number on it tell two names of one file, whatever its count of names.
struct KxFileId {
    uint64_t volume;
    uint64_t index;
    uint64_t size;
    uint32_t names;
};

// Looks at the file rel below base as kx_dest_probe does, but also at a file
// with other names: KX_DEST_FILE with *id filled for a regular file, else as
// kx_dest_probe answers.
int kx_dest_identify(const char* base, const char* rel, KxFileId* id, size_t* link_len);

// Makes rel below base one more name of the regular file target below base (a
// hard link), making rel's folders as kx_dest_create does; a regular file at
// rel is removed first. 0, or -1 with *why set: KX_DEST_LINK (with
// *link_len) or KX_DEST_OTHER when something at rel stands in the way,
// KX_DEST_ABSENT when the link cannot be made (a volume without links, a file
// with all the names it may have, a level of target that is no folder).
int kx_dest_link(const char* base, const char* target, const char* rel, int* why, size_t* link_len);

// The bytes free for this user on the volume that holds the existing
// directory path; 0, or -1 when the system does not say.
int kx_free_space(const char* path, uint64_t* bytes);

// The unit in which the volume that holds the existing directory path gives
// files their room (a cluster, a block): a file of n bytes takes n rounded up
// to it. 0 when the system does not say.
uint32_t kx_alloc_unit(const char* path);

// Turns off the C runtime's buffer of a stream: the extractor reads and writes
// runs of whole sectors, which then reach the system in one call each instead
// of being split around a small buffer.
void kx_unbuffered(FILE* f);

#ifdef _WIN32
// The form in which the Windows build hands a UTF-8 path to the system, into
// a buffer of cap units: '/' becomes '\', and an absolute path (C:\... or
// \\server\share\...) is settled as Windows settles it and given the long
// form \\?\C:\... or \\?\UNC\server\share\..., which Windows takes at any
// length where a plain path stops at 259 characters. Relative paths, and paths
// in the long or the device form already, are kept as they are. 0, or -1 when
// the path's plain form does not fit KX_WPATH units or the result cap.
int kx_wide_path(const char* path, wchar_t* out, int cap);

// Test seam: what the Windows layer learns of an open handle in the
// destination (its attributes, length and count of names), from
// GetFileInformationByHandle by default; 0, or -1 on failure. A test plays a
// file that is a symbolic link through it, which Wine cannot make.
typedef int (*KxHandleInfoFn)(void* handle, uint32_t* attributes, uint64_t* size, uint32_t* names);
extern KxHandleInfoFn kx_handle_info_fn;

// Test seam: how the Windows layer looks at one folder level of a path in the
// destination, by its long-form path: its attributes, or
// INVALID_FILE_ATTRIBUTES; GetFileAttributesW by default. A test counts the
// levels looked at through it.
typedef uint32_t (*KxAttributesFn)(const wchar_t* path);
extern KxAttributesFn kx_attributes_fn;

// Test seam: how the Windows layer deletes a file by its long-form path
// (kx_remove, and the name of a hard link that a new file replaces);
// DeleteFileW by default. A scanner that holds a file it has just seen
// written makes a delete fail for a moment with a sharing violation or
// access denied: such a delete is tried again, 8 times 200 ms apart at most.
// A test plays that scanner through it.
typedef int (*KxDeleteFn)(const wchar_t* path);
extern KxDeleteFn kx_delete_fn;
#else
// Test seam: how the POSIX layer opens one folder level of a path in the
// destination inside the folder dir, never following a link; a descriptor,
// or -1 with errno. openat by default. A test counts the levels opened
// through it.
typedef int (*KxOpenLevelFn)(int dir, const char* name);
extern KxOpenLevelFn kx_open_level_fn;
#endif

// Test seam: every write goes through this pointer, so a test can make the
// disk look full on any platform. Defaults to the C runtime's fwrite.
typedef size_t (*KxWriteFn)(FILE* f, const void* buf, size_t n);
extern KxWriteFn kx_write_fn;

// Threads, for the extractor's pool of writers and the decoders of a CHD's
// hunks: at most KX_THREADS at a time, one program-wide lock, and three
// signals waited on under it: the calling thread's, the workers' and the
// decoders'.
enum { KX_THREADS = 16 };
enum KxSignal { KX_CALLER, KX_WORKERS, KX_DECODERS };

// The processors this process may run on (at least 1).
int kx_cores(void);

// Starts fn(arg) on a new thread; its slot (0 to KX_THREADS - 1), or -1 when
// no slot is free or the system refuses the thread.
int kx_thread_start(void (*fn)(void*), void* arg);

// Waits for the thread of a slot to end and frees the slot.
void kx_thread_join(int slot);

void kx_lock(void);
void kx_unlock(void);
// Waits, holding the lock, until the signal is raised (or spuriously).
void kx_wait(KxSignal s);
// Wakes one waiter of the signal, or every one of them.
void kx_wake_one(KxSignal s);
void kx_wake_all(KxSignal s);
