// The extractor's file layer over POSIX: UTF-8 paths are handed to the system
// as they are.
#include "kx_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

static size_t real_write(FILE* f, const void* buf, size_t n) { return fwrite(buf, 1, n, f); }
KxWriteFn kx_write_fn = real_write;

// Counts the UTF-16 units that the Windows conversion would make of a UTF-8
// path (an invalid byte becomes one replacement character), so that a path
// refused by the Windows build is refused here too.
static size_t utf16_units(const char* s) {
    size_t units = 0;
    const unsigned char* p = (const unsigned char*)s;
    while (*p) {
        int len = 1;
        if (*p >= 0xF0 && *p <= 0xF4) len = 4;
        else if (*p >= 0xE0) len = 3;
        else if (*p >= 0xC2 && *p <= 0xDF) len = 2;
        int ok = 1;
        for (int k = 1; k < len; k++)
            if ((p[k] & 0xC0) != 0x80) ok = 0;
        if (!ok || (*p >= 0x80 && *p < 0xC2) || *p > 0xF4) len = 1;
        units += (len == 4 && ok) ? 2 : 1;
        p += len;
    }
    return units;
}

FILE* kx_open(const char* path, const char* mode) {
    if (utf16_units(path) >= KX_WPATH) return NULL;
    FILE* f = fopen(path, mode);
    if (!f) return NULL;
    // Linux opens a directory for reading; Windows does not. Refuse it here so
    // that a directory in a file's place behaves the same in both builds.
    // (Opening one for writing fails by itself.)
    struct stat st;
    if (mode[0] == 'r' && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        return NULL;
    }
    return f;
}

int kx_seek(FILE* f, uint64_t offset) {
    if (offset > (uint64_t)INT64_MAX) return -1;
    return fseeko(f, (off_t)offset, SEEK_SET) == 0 ? 0 : -1;
}

size_t kx_read(FILE* f, void* buf, size_t n) { return fread(buf, 1, n, f); }

int kx_read_line(FILE* f, char* buf, int size) { return fgets(buf, size, f) ? 0 : -1; }

size_t kx_write(FILE* f, const void* buf, size_t n) { return kx_write_fn(f, buf, n); }

int kx_length(FILE* f, uint64_t* len) {
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    off_t at = ftello(f);
    if (at < 0) return -1;
    *len = (uint64_t)at;
    return 0;
}

int kx_close(FILE* f) { return fclose(f) == 0 ? 0 : -1; }

void kx_mkdir(const char* path) {
    if (utf16_units(path) >= KX_WPATH) return;
    if (mkdir(path, 0777) != 0) errno = 0;
}

int kx_is_dir(const char* path) {
    struct stat st;
    return utf16_units(path) < KX_WPATH && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void kx_unbuffered(FILE* f) { setvbuf(f, NULL, _IONBF, 0); }

int kx_free_bytes(const char* path, uint64_t* free_bytes) {
    struct statvfs st;
    if (statvfs(path, &st) != 0) return -1;
    *free_bytes = (uint64_t)st.f_bavail * (uint64_t)st.f_frsize;
    return 0;
}
