// The extractor's file layer over Win32 and the wide C runtime: UTF-8 paths
// are converted to UTF-16 so that every name on the disc reaches the system
// unchanged, whatever the ANSI code page is.
#include "kx_file.h"

#include <windows.h>

static size_t real_write(FILE* f, const void* buf, size_t n) { return fwrite(buf, 1, n, f); }
KxWriteFn kx_write_fn = real_write;

// Converts a UTF-8 path into a KX_WPATH-unit buffer; 0, or -1 when it does not
// fit (MultiByteToWideChar then fails rather than cutting the path short).
static int widen(const char* s, wchar_t* out, int cap) {
    return MultiByteToWideChar(65001, 0, s, -1, out, cap) > 0 ? 0 : -1;
}

FILE* kx_open(const char* path, const char* mode) {
    wchar_t wpath[KX_WPATH];
    wchar_t wmode[8];
    if (widen(path, wpath, KX_WPATH) != 0) return NULL;
    if (widen(mode, wmode, 8) != 0) return NULL;
    return _wfopen(wpath, wmode);
}

int kx_seek(FILE* f, uint64_t offset) {
    if (offset > (uint64_t)INT64_MAX) return -1;
    return _fseeki64(f, (__int64)offset, SEEK_SET) == 0 ? 0 : -1;
}

size_t kx_read(FILE* f, void* buf, size_t n) { return fread(buf, 1, n, f); }

int kx_read_line(FILE* f, char* buf, int size) { return fgets(buf, size, f) ? 0 : -1; }

size_t kx_write(FILE* f, const void* buf, size_t n) { return kx_write_fn(f, buf, n); }

int kx_length(FILE* f, uint64_t* len) {
    if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
    __int64 at = _ftelli64(f);
    if (at < 0) return -1;
    *len = (uint64_t)at;
    return 0;
}

int kx_close(FILE* f) { return fclose(f) == 0 ? 0 : -1; }

void kx_mkdir(const char* path) {
    wchar_t wpath[KX_WPATH];
    if (widen(path, wpath, KX_WPATH) != 0) return;
    // Failure (present already, no access, a bad prefix) shows up later as a
    // file that cannot be opened for writing.
    if (!CreateDirectoryW(wpath, NULL)) (void)GetLastError();
}

int kx_is_dir(const char* path) {
    wchar_t wpath[KX_WPATH];
    if (widen(path, wpath, KX_WPATH) != 0) return 0;
    DWORD attr = GetFileAttributesW(wpath);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void kx_unbuffered(FILE* f) { setvbuf(f, NULL, _IONBF, 0); }

int kx_free_bytes(const char* path, uint64_t* free_bytes) {
    wchar_t wpath[KX_WPATH];
    ULARGE_INTEGER avail;
    if (widen(path, wpath, KX_WPATH) != 0 || !GetDiskFreeSpaceExW(wpath, &avail, NULL, NULL)) return -1;
    *free_bytes = avail.QuadPart;
    return 0;
}
