/*
 * Runs a Linux program from a Windows process under Wine and returns its exit status. unix_run
 * makes a temporary directory, writes a shell script into it, starts that script with the Linux
 * shell and polls until the status appears. The two sides talk only through files in that
 * directory: pid identifies the shell, out collects the tool's output and rc holds the status. The
 * directory is removed after the wait, or after a failed step once it has been set up.
 */
#include "unixshim.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef char*(CDECL* UnixNameFn)(const wchar_t*);

enum { UPATH_CAP = 4096, SCRIPT_CAP = 32768, POLL_MS = 5, ALIVE_CHECK_POLLS = 40 };

int unix_path(const wchar_t* win, char* out, size_t cap) {
    static UnixNameFn to_unix;
    // The function is looked up at run time because only Wine's kernel32 exports it; elsewhere the
    // lookup gives null and the conversion fails with -1.
    if (!to_unix)
        to_unix = (UnixNameFn)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                    "wine_get_unix_file_name");
    if (!to_unix) return -1;
    char* s = to_unix(win);
    if (!s) return -1;
    size_t n = strlen(s);
    // Strictly less leaves room for the terminator: with a cap of 4096, a path of 4095 bytes fits
    // and one of 4096 is refused.
    int ok = n < cap;
    if (ok) memcpy(out, s, n + 1);
    // Wine allocates the returned string on the process heap and leaves freeing it to the caller.
    HeapFree(GetProcessHeap(), 0, s);
    return ok ? 0 : -1;
}

// Appends s to the script in single quotes, the one quoting in which the
// shell takes every byte literally ('\'' stands for a quote).
static int put_quoted(char* buf, size_t cap, size_t* n, const char* s) {
    char tmp[8];
    if (*n + 2 >= cap) return -1;
    buf[(*n)++] = '\'';
    for (; *s; s++) {
        const char* piece = *s == '\'' ? "'\\''" : (tmp[0] = *s, tmp[1] = 0, tmp);
        size_t len = strlen(piece);
        // The 2 reserves the closing quote and the terminator, which are written after the loop
        // without another check. As an example, it's is stored as 'it'\''s'.
        if (*n + len + 2 >= cap) return -1;
        memcpy(buf + *n, piece, len);
        *n += len;
    }
    buf[(*n)++] = '\'';
    buf[*n] = 0;
    return 0;
}

// Returns nonzero on failure, like put_quoted, so that calls chain with || and stop at the first
// piece that does not fit. The terminator is copied but not counted in *n, so the next piece
// overwrites it.
static int put_raw(char* buf, size_t cap, size_t* n, const char* s) {
    size_t len = strlen(s);
    if (*n + len + 1 >= cap) return -1;
    memcpy(buf + *n, s, len + 1);
    *n += len;
    return 0;
}

static int write_file(const wchar_t* path, const char* text) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return -1;
    DWORD put = 0;
    BOOL ok = WriteFile(h, text, (DWORD)strlen(text), &put, NULL);
    CloseHandle(h);
    return ok && put == strlen(text) ? 0 : -1;
}

// Reads a small text file into buf; -1 when it is not there.
static int read_small(const wchar_t* path, char* buf, DWORD cap) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return -1;
    DWORD got = 0;
    ReadFile(h, buf, cap - 1, &got, NULL);
    CloseHandle(h);
    buf[got] = 0;
    return 0;
}

// Copies what the tool has written since *offset to standard output.
static void pass_output(const wchar_t* path, LONGLONG* offset) {
    // Full sharing lets this open succeed while the tool still has the file open for writing.
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER at;
    at.QuadPart = *offset;
    SetFilePointerEx(h, at, NULL, FILE_BEGIN);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, NULL) && got > 0) {
        DWORD put = 0;
        if (out && out != INVALID_HANDLE_VALUE) WriteFile(out, buf, got, &put, NULL);
        *offset += got;
    }
    CloseHandle(h);
}

// 1 while the Linux process pid exists (its /proc entry, seen through Z:).
static int process_alive(const char* pid) {
    wchar_t p[64];
    wchar_t wpid[24];
    MultiByteToWideChar(CP_ACP, 0, pid, -1, wpid, 24);
    _snwprintf(p, 63, L"Z:\\proc\\%ls", wpid);
    p[63] = 0;
    return GetFileAttributesW(p) != INVALID_FILE_ATTRIBUTES;
}

static void trim_line(char* s) {
    size_t n = strlen(s);
    while (n && (s[n - 1] == '\n' || s[n - 1] == '\r' || s[n - 1] == ' ')) s[--n] = 0;
}

// Windows paths of the run directory and its files; udir is the same directory in Unix form, for
// the script's cd.
struct RunDir {
    wchar_t dir[MAX_PATH], script[MAX_PATH], rc[MAX_PATH], pid[MAX_PATH], out[MAX_PATH];
    char udir[UPATH_CAP];
};

static int make_run_dir(RunDir* d) {
    wchar_t tmp[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, tmp);
    // The 60 characters kept free cover the longest name added below: at most 30 for the directory
    // and 7 for \run.sh.
    if (n == 0 || n > MAX_PATH - 60) return -1;
    _snwprintf(d->dir, MAX_PATH - 1, L"%lskitshim_%lu_%lu", tmp, GetCurrentProcessId(), GetTickCount());
    d->dir[MAX_PATH - 1] = 0;
    if (!CreateDirectoryW(d->dir, NULL)) return -1;
    _snwprintf(d->script, MAX_PATH - 1, L"%ls\\run.sh", d->dir);
    _snwprintf(d->rc, MAX_PATH - 1, L"%ls\\rc", d->dir);
    _snwprintf(d->pid, MAX_PATH - 1, L"%ls\\pid", d->dir);
    _snwprintf(d->out, MAX_PATH - 1, L"%ls\\out", d->dir);
    return unix_path(d->dir, d->udir, sizeof d->udir);
}

// The files go first because RemoveDirectoryW only removes an empty directory.
static void remove_run_dir(RunDir* d) {
    DeleteFileW(d->script);
    DeleteFileW(d->rc);
    DeleteFileW(d->pid);
    DeleteFileW(d->out);
    RemoveDirectoryW(d->dir);
}

// The script: note its pid, run the tool with its output into out, then
// write the status into rc through a rename, so rc is never seen half written.
static int build_script(const RunDir* d, const char* const* argv, int argc, char* s, size_t cap) {
    size_t n = 0;
    s[0] = 0;
    // The script uses bare file names from here on, so it must stop if cd fails. The tool also
    // runs in this directory.
    if (put_raw(s, cap, &n, "cd ") || put_quoted(s, cap, &n, d->udir) || put_raw(s, cap, &n, " || exit 1\n"))
        return -1;
    if (put_raw(s, cap, &n, "echo $$ > pid.tmp && mv pid.tmp pid\n")) return -1;
    for (int i = 0; i < argc; i++)
        if (put_quoted(s, cap, &n, argv[i]) || put_raw(s, cap, &n, " ")) return -1;
    if (put_raw(s, cap, &n, "> out 2>&1 </dev/null\necho $? > rc.tmp && mv rc.tmp rc\n")) return -1;
    return 0;
}

static int start_script(const RunDir* d) {
    char uscript[UPATH_CAP];
    if (unix_path(d->script, uscript, sizeof uscript) != 0) return -1;
    wchar_t wscript[UPATH_CAP];
    if (!MultiByteToWideChar(CP_UTF8, 0, uscript, -1, wscript, UPATH_CAP)) return -1;
    // CreateProcessW may modify the command line, so it needs a writable buffer.
    wchar_t cmd[UPATH_CAP + 32];
    _snwprintf(cmd, UPATH_CAP + 31, L"Z:\\bin\\sh \"%ls\"", wscript);
    cmd[UPATH_CAP + 31] = 0;
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    if (!CreateProcessW(NULL, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return -1;
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    return 0;
}

// Waits for rc; a tool whose shell vanished without writing it counts as failed.
static int wait_status(const RunDir* d) {
    LONGLONG offset = 0;
    char text[64];
    for (int polls = 1;; polls++) {
        pass_output(d->out, &offset);
        if (read_small(d->rc, text, sizeof text) == 0) break;
        // Every 40th poll, after at least about 200 ms of sleeping, checks that the shell still
        // exists.
        if (polls % ALIVE_CHECK_POLLS == 0 && read_small(d->pid, text, sizeof text) == 0) {
            trim_line(text);
            // rc is read again because the shell may have written it and exited since the read
            // above; in that case the loop goes on and picks it up.
            if (!process_alive(text) && read_small(d->rc, text, sizeof text) != 0) return 1;
        }
        Sleep(POLL_MS);
    }
    // Fetches output written between the last pass and the appearance of rc.
    pass_output(d->out, &offset);
    trim_line(text);
    return atoi(text);
}

int unix_run(const char* const* argv, int argc) {
    static char script[SCRIPT_CAP];
    RunDir d;
    memset(&d, 0, sizeof d);
    if (make_run_dir(&d) != 0) return -1;
    int r = -1;
    if (build_script(&d, argv, argc, script, sizeof script) == 0 && write_file(d.script, script) == 0 &&
        start_script(&d) == 0)
        r = wait_status(&d);
    remove_run_dir(&d);
    return r;
}
