// The extractor's file layer over Win32 and the wide C runtime: UTF-8 paths
// are converted to UTF-16 so that every name on the disc reaches the system
// unchanged, whatever the ANSI code page is.
#include "kx_file.h"

#include <io.h>
#include <process.h>
#include <string.h>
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

// ReadFile with the offset in an OVERLAPPED record reads from there on a
// handle opened for synchronous use too; the end of the file shows as a read
// of 0 bytes or as ERROR_HANDLE_EOF.
size_t kx_read_at(FILE* f, uint64_t offset, void* buf, size_t n) {
    HANDLE h = (HANDLE)_get_osfhandle(_fileno(f));
    if (h == INVALID_HANDLE_VALUE) return 0;
    size_t got = 0;
    while (got < n) {
        uint64_t at = offset + got;
        size_t left = n - got;
        DWORD want = left > 0x40000000u ? 0x40000000u : (DWORD)left;
        OVERLAPPED ov;
        memset(&ov, 0, sizeof ov);
        ov.Offset = (DWORD)at;
        ov.OffsetHigh = (DWORD)(at >> 32);
        DWORD k = 0;
        if (!ReadFile(h, (char*)buf + got, want, &k, &ov) || k == 0) break;
        got += k;
    }
    return got;
}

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

int kx_exists(const char* path) {
    wchar_t wpath[KX_WPATH];
    if (widen(path, wpath, KX_WPATH) != 0) return 1;
    if (GetFileAttributesW(wpath) != INVALID_FILE_ATTRIBUTES) return 1;
    DWORD err = GetLastError();
    return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
}

int kx_remove(const char* path) {
    wchar_t wpath[KX_WPATH];
    if (widen(path, wpath, KX_WPATH) != 0) return -1;
    return DeleteFileW(wpath) ? 0 : -1;
}

void kx_unbuffered(FILE* f) { setvbuf(f, NULL, _IONBF, 0); }

int kx_cores(void) {
    DWORD_PTR process = 0, system = 0;
    int n = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process; process &= process - 1) n++;
    if (n > 0) return n;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors > 0 ? (int)si.dwNumberOfProcessors : 1;
}

struct ThreadSlot {
    HANDLE thread;
    void (*fn)(void*);
    void* arg;
};
static ThreadSlot threads[KX_THREADS];
static SRWLOCK lock = SRWLOCK_INIT;
static CONDITION_VARIABLE signals[2] = {CONDITION_VARIABLE_INIT, CONDITION_VARIABLE_INIT};

// The workers write through the C runtime: its own thread start gives them
// the runtime's per-thread state.
static unsigned __stdcall thread_main(void* p) {
    ThreadSlot* t = (ThreadSlot*)p;
    t->fn(t->arg);
    return 0;
}

int kx_thread_start(void (*fn)(void*), void* arg) {
    for (int k = 0; k < KX_THREADS; k++) {
        ThreadSlot* t = &threads[k];
        if (t->thread) continue;
        t->fn = fn;
        t->arg = arg;
        uintptr_t h = _beginthreadex(NULL, 0, thread_main, t, 0, NULL);
        if (h == 0) return -1;
        t->thread = (HANDLE)h;
        return k;
    }
    return -1;
}

void kx_thread_join(int slot) {
    if (slot < 0 || slot >= KX_THREADS || !threads[slot].thread) return;
    WaitForSingleObject(threads[slot].thread, INFINITE);
    CloseHandle(threads[slot].thread);
    threads[slot].thread = NULL;
}

void kx_lock(void) { AcquireSRWLockExclusive(&lock); }
void kx_unlock(void) { ReleaseSRWLockExclusive(&lock); }
void kx_wait(KxSignal s) { SleepConditionVariableSRW(&signals[s], &lock, INFINITE, 0); }
void kx_wake_one(KxSignal s) { WakeConditionVariable(&signals[s]); }
void kx_wake_all(KxSignal s) { WakeAllConditionVariable(&signals[s]); }
