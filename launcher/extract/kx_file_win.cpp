// The extractor's file layer over Win32 and the wide C runtime: UTF-8 paths
// are converted to UTF-16 so that every name on the disc reaches the system
// unchanged, whatever the ANSI code page is.
#include "kx_file.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "kx_folder_cache.h"

static size_t real_write(FILE* f, const void* buf, size_t n) { return fwrite(buf, 1, n, f); }

// A failed make or open leaves its reason in errno, as the C runtime's own
// calls do, where it is a refused access (a protected or read-only folder):
// the caller tells the user so.
static void note_refusal(DWORD err) {
    if (err == ERROR_ACCESS_DENIED) errno = EACCES;
}
KxWriteFn kx_write_fn = real_write;

// Converts a UTF-8 string into a buffer of cap units; 0, or -1 when it does
// not fit (MultiByteToWideChar then fails rather than cutting it short).
static int widen(const char* s, wchar_t* out, int cap) {
    return MultiByteToWideChar(65001, 0, s, -1, out, cap) > 0 ? 0 : -1;
}

int kx_wide_path(const char* path, wchar_t* out, int cap) {
    wchar_t plain[KX_WPATH];
    if (widen(path, plain, KX_WPATH) != 0) return -1;
    for (wchar_t* s = plain; *s; s++)
        if (*s == L'/') *s = L'\\';
    wchar_t letter = (wchar_t)(plain[0] | 0x20);
    int drive = letter >= L'a' && letter <= L'z' && plain[1] == L':' && plain[2] == L'\\';
    int unc = plain[0] == L'\\' && plain[1] == L'\\' && plain[2] != L'?' && plain[2] != L'.' && plain[2];
    const wchar_t* prefix = L"";
    const wchar_t* rest = plain;
    wchar_t full[KX_WLONG];
    if (drive || unc) {
        // The long form takes every name literally: "." and ".." levels, and
        // the trailing dots and blanks that Windows drops from a name, must be
        // settled first, exactly as the system settles them for a short path.
        DWORD n = GetFullPathNameW(plain, KX_WLONG, full, NULL);
        if (n == 0 || n >= KX_WLONG) return -1;
        rest = full;
        if (full[0] != L'\\') {
            prefix = L"\\\\?\\";
        } else if (full[1] == L'\\' && full[2] != L'?' && full[2] != L'.') {
            prefix = L"\\\\?\\UNC\\";
            rest = full + 2;
        }
    }
    size_t need = wcslen(prefix) + wcslen(rest) + 1;
    if (cap <= 0 || need > (size_t)cap) return -1;
    wcscpy(out, prefix);
    wcscat(out, rest);
    return 0;
}

FILE* kx_open(const char* path, const char* mode) {
    wchar_t wpath[KX_WLONG];
    wchar_t wmode[8];
    if (kx_wide_path(path, wpath, KX_WLONG) != 0) return NULL;
    if (widen(mode, wmode, 8) != 0) return NULL;
    FILE* f = _wfopen(wpath, wmode);
    if (!f || mode[0] != 'r') return f;
    // A console, a pipe or a device would block the reads or never end them:
    // only files on a disk are read.
    if (GetFileType((HANDLE)_get_osfhandle(_fileno(f))) != FILE_TYPE_DISK) {
        fclose(f);
        return NULL;
    }
    return f;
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
    wchar_t wpath[KX_WLONG];
    if (kx_wide_path(path, wpath, KX_WLONG) != 0) return;
    // A failure (present already, no access, a bad prefix) is not kept here:
    // it shows up, with its own reason, as the file below that cannot be
    // opened for writing.
    CreateDirectoryW(wpath, NULL);
}

int kx_is_dir(const char* path) {
    wchar_t wpath[KX_WLONG];
    if (kx_wide_path(path, wpath, KX_WLONG) != 0) return 0;
    DWORD attr = GetFileAttributesW(wpath);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A stream that reads or writes the handle, which it then owns; null (the
// handle closed) when the runtime cannot take it.
static FILE* stream_of(HANDLE h, int writes) {
    int fd = _open_osfhandle((intptr_t)h, (writes ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return NULL;
    }
    FILE* f = _fdopen(fd, writes ? "wb" : "rb");
    if (!f) _close(fd);
    return f;
}

// ReOpenFile makes a new handle of the same file from the handle, with no
// path looked up again: the very file that was checked at the open.
FILE* kx_reader_for_thread(FILE* f) {
    HANDLE h = (HANDLE)_get_osfhandle(_fileno(f));
    if (h == INVALID_HANDLE_VALUE) return NULL;
    HANDLE again = ReOpenFile(h, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (again == INVALID_HANDLE_VALUE) return NULL;
    return stream_of(again, 0);
}

int kx_exists(const char* path) {
    wchar_t wpath[KX_WLONG];
    if (kx_wide_path(path, wpath, KX_WLONG) != 0) return 1;
    if (GetFileAttributesW(wpath) != INVALID_FILE_ATTRIBUTES) return 1;
    DWORD err = GetLastError();
    return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
}

static int delete_default(const wchar_t* path) { return DeleteFileW(path) ? 1 : 0; }

KxDeleteFn kx_delete_fn = delete_default;

enum { DELETE_TRIES = 8, DELETE_WAIT_MS = 200 };

// Deletes a file, tried again while it is held for a moment; 1 when it is gone.
static int delete_file(const wchar_t* w) {
    for (int tries = 1;; tries++) {
        if (kx_delete_fn(w)) return 1;
        DWORD err = GetLastError();
        if (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED && err != ERROR_LOCK_VIOLATION)
            return 0;
        if (tries == DELETE_TRIES) return 0;
        Sleep(DELETE_WAIT_MS);
    }
}

int kx_remove(const char* path) {
    wchar_t wpath[KX_WLONG];
    if (kx_wide_path(path, wpath, KX_WLONG) != 0) return -1;
    return delete_file(wpath) ? 0 : -1;
}

// A file is known by its volume and its index on it, whatever name it was opened by.
int kx_same_file(FILE* a, FILE* b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!GetFileInformationByHandle((HANDLE)_get_osfhandle(_fileno(a)), &ia) ||
        !GetFileInformationByHandle((HANDLE)_get_osfhandle(_fileno(b)), &ib))
        return -1;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

// The long form of base, '/', and the first len bytes of rel (base alone for
// len 0); -1 when it does not fit.
static int dest_wide(const char* base, const char* rel, size_t len, wchar_t* out) {
    char joined[2 * KX_WPATH];
    int n = len ? snprintf(joined, sizeof joined, "%s/%.*s", base, (int)len, rel)
                : snprintf(joined, sizeof joined, "%s", base);
    if (n < 0 || n >= (int)sizeof joined) return -1;
    return kx_wide_path(joined, out, KX_WLONG);
}

// What the attributes of something that stands in the way make of it.
static int refusal(DWORD attr) {
    return (attr & FILE_ATTRIBUTE_REPARSE_POINT) ? KX_DEST_LINK : KX_DEST_OTHER;
}

static uint32_t level_attributes(const wchar_t* path) { return GetFileAttributesW(path); }
KxAttributesFn kx_attributes_fn = level_attributes;

// Where an open file really is once every link and junction on its path is
// resolved: its path below its volume's root (\users\me\dest\A\f), as
// GetFileInformationByHandleEx's FileNameInfo gives it, which Wine gives at
// any length (its final path stops at 260 characters). A path led elsewhere
// has another name there, unless another volume holds the very same folders.
enum { FINAL_PATH = KX_WLONG + 64 };

// Its length in units, or 0 when the system does not say or it does not fit.
static size_t final_path(HANDLE h, wchar_t* out) {
    union {
        FILE_NAME_INFO info;
        unsigned char bytes[sizeof(FILE_NAME_INFO) + FINAL_PATH * sizeof(wchar_t)];
    } name;
    if (!GetFileInformationByHandleEx(h, FileNameInfo, &name, sizeof name)) return 0;
    size_t n = name.info.FileNameLength / sizeof(wchar_t);
    if (n == 0 || n >= FINAL_PATH) return 0;
    memcpy(out, name.info.FileName, n * sizeof(wchar_t));
    out[n] = 0;
    return n;
}

// The final path of the folder at a long-form path, following whatever is on
// it; its length, or 0.
static size_t final_path_of(const wchar_t* w, wchar_t* out) {
    HANDLE h = CreateFileW(w, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE) return 0;
    size_t n = final_path(h, out);
    CloseHandle(h);
    return n;
}

// The folders walked before (kx_folder_cache), and the final path of their
// base, kept with it (base is followed, so whatever it leads to is where the
// folders are); under folder_lock.
static SRWLOCK folder_lock = SRWLOCK_INIT;
static char final_base_of[3 * KX_WPATH];
static wchar_t final_base[FINAL_PATH];

static void forget_walked(void) {
    AcquireSRWLockExclusive(&folder_lock);
    kx_folders_forget();
    final_base_of[0] = 0;
    ReleaseSRWLockExclusive(&folder_lock);
}

// Where a folder walked before must really be for a path through it to be
// trusted: the final path of base, then its path below base.
struct Expected {
    int set;
    wchar_t path[FINAL_PATH];
};

// Sets e to where the first len bytes of rel below base must lead: 0, or -1
// when that cannot be told (base's final path unknown, or too long).
static int expect_folder(const char* base, const char* rel, size_t len, Expected* e) {
    e->set = 0;
    AcquireSRWLockShared(&folder_lock);
    int known = strcmp(final_base_of, base) == 0;
    if (known) wcscpy(e->path, final_base);
    ReleaseSRWLockShared(&folder_lock);
    if (!known) {
        wchar_t w[KX_WLONG];
        if (dest_wide(base, rel, 0, w) != 0 || final_path_of(w, e->path) == 0) return -1;
        size_t base_len = strlen(base);
        AcquireSRWLockExclusive(&folder_lock);
        if (base_len < sizeof final_base_of) {
            memcpy(final_base_of, base, base_len + 1);
            wcscpy(final_base, e->path);
        }
        ReleaseSRWLockExclusive(&folder_lock);
    }
    char part[3 * KX_WPATH];
    wchar_t below[KX_WLONG];
    if (len >= sizeof part) return -1;
    memcpy(part, rel, len);
    part[len] = 0;
    if (widen(part, below, KX_WLONG) != 0) return -1;
    size_t at = wcslen(e->path);
    // A volume's root ends in its separator already.
    if (at > 0 && e->path[at - 1] == L'\\') at--;
    if (at + 1 + wcslen(below) >= FINAL_PATH) return -1;
    e->path[at++] = L'\\';
    for (const wchar_t* c = below; *c; c++) e->path[at++] = *c == L'/' ? L'\\' : *c;
    e->path[at] = 0;
    e->set = 1;
    return 0;
}

// 1 when the first n units of a final path are where e says, in any letter
// case as the file system compares names.
static int leads_to(const wchar_t* path, size_t n, const Expected* e) {
    return CompareStringOrdinal(path, (int)n, e->path, -1, TRUE) == CSTR_EQUAL;
}

// 1 when the open file h lies in the folder e says; 0 when it lies elsewhere
// (a link or junction on its path since the folder was walked) or the system
// does not say where it is.
static int in_folder(HANDLE h, const Expected* e) {
    wchar_t path[FINAL_PATH];
    size_t n = final_path(h, path);
    while (n > 0 && path[n - 1] != L'\\') n--;
    return n > 1 && leads_to(path, n - 1, e);
}

// 1 when the folder of the first len bytes of rel below base still leads
// where e says.
static int folder_leads_to(const char* base, const char* rel, size_t len, const Expected* e) {
    wchar_t w[KX_WLONG];
    wchar_t path[FINAL_PATH];
    size_t n = dest_wide(base, rel, len, w) == 0 ? final_path_of(w, path) : 0;
    return n > 0 && leads_to(path, n, e);
}

// Checks each level of rel but the last below base, after its first from
// bytes (a folder walked before, or 0), making a missing level when make is
// set: a junction, a symbolic link or any other reparse point is refused,
// never entered. Each level passed is noted as walked. 0, or -1 with *why
// (and *link_len) set.
static int walk_levels(const char* base, const char* rel, size_t from, int make, int* why, size_t* link_len) {
    *why = KX_DEST_ABSENT;
    for (const char* slash = strchr(rel + (from ? from + 1 : 0), '/'); slash;
         slash = strchr(slash + 1, '/')) {
        size_t len = (size_t)(slash - rel);
        wchar_t w[KX_WLONG];
        if (dest_wide(base, rel, len, w) != 0) return -1;
        DWORD attr = kx_attributes_fn(w);
        if (attr == INVALID_FILE_ATTRIBUTES && make) {
            if (!CreateDirectoryW(w, NULL)) note_refusal(GetLastError());
            attr = kx_attributes_fn(w);
        }
        if (attr == INVALID_FILE_ATTRIBUTES) return -1;
        if ((attr & FILE_ATTRIBUTE_REPARSE_POINT) || !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
            *why = refusal(attr);
            *link_len = len;
            return -1;
        }
        AcquireSRWLockExclusive(&folder_lock);
        kx_folders_note(base, rel, len);
        ReleaseSRWLockExclusive(&folder_lock);
    }
    return 0;
}

// Checks the folder of rel below base before a file of it is opened,
// making its missing levels when make is set; 0, or -1 with *why (and
// *link_len) set. Only the levels below the deepest folder walked before are
// walked; that folder's path is trusted only once the system shows it still
// leads where it did: an upper folder is opened and asked where it is, and
// for the file's own folder e is set, so that the caller asks the file it
// opens where it is (a link planted since leads elsewhere).
static int check_folder(const char* base, const char* rel, int make, int* why, size_t* link_len,
                        Expected* e) {
    *why = KX_DEST_ABSENT;
    e->set = 0;
    const char* last = strrchr(rel, '/');
    if (!last) return 0;
    size_t folder_len = (size_t)(last - rel);
    AcquireSRWLockExclusive(&folder_lock);
    size_t known = kx_folders_known(base, rel, folder_len);
    ReleaseSRWLockExclusive(&folder_lock);
    if (known && expect_folder(base, rel, known, e) != 0) known = 0;
    if (known == folder_len) return 0;
    if (known && !folder_leads_to(base, rel, known, e)) {
        forget_walked();
        known = 0;
    }
    e->set = 0;
    return walk_levels(base, rel, known, make, why, link_len);
}

// After a file was found elsewhere than its folder walked before: every
// folder is forgotten and rel's levels are walked again from base, which
// refuses the link now on the way. 0, or -1 with *why (and *link_len) set.
static int walk_again(const char* base, const char* rel, int make, int* why, size_t* link_len, Expected* e) {
    forget_walked();
    e->set = 0;
    return walk_levels(base, rel, 0, make, why, link_len);
}

static int handle_info(void* handle, uint32_t* attributes, uint64_t* size, uint32_t* names) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle((HANDLE)handle, &info)) return -1;
    *attributes = info.dwFileAttributes;
    *size = (uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow;
    *names = info.nNumberOfLinks;
    return 0;
}
KxHandleInfoFn kx_handle_info_fn = handle_info;

// Looks at an open handle: KX_DEST_FILE for a regular file on a disk (its
// length and count of names in *len and *names), else why it is refused.
static int look_at(HANDLE h, uint64_t* len, DWORD* names) {
    uint32_t attr = 0, links = 0;
    if (kx_handle_info_fn(h, &attr, len, &links) != 0) return KX_DEST_OTHER;
    if (attr & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return refusal(attr);
    if (GetFileType(h) != FILE_TYPE_DISK) return KX_DEST_OTHER;
    *names = links;
    return KX_DEST_FILE;
}

int kx_dest_probe(const char* base, const char* rel, uint64_t* len, size_t* link_len) {
    int why;
    Expected e;
    if (check_folder(base, rel, 0, &why, link_len, &e) != 0) return why;
    wchar_t w[KX_WLONG];
    if (dest_wide(base, rel, strlen(rel), w) != 0) return KX_DEST_ABSENT;
    for (;;) {
        // The reparse point itself is opened, never what it points at.
        HANDLE h =
            CreateFileW(w, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
        if (h == INVALID_HANDLE_VALUE) {
            // Nothing there, when the folder walked before still leads where
            // it did; else what stands on the way now is found.
            if (e.set && !folder_leads_to(base, rel, (size_t)(strrchr(rel, '/') - rel), &e) &&
                walk_again(base, rel, 0, &why, link_len, &e) != 0)
                return why;
            return KX_DEST_ABSENT;
        }
        if (e.set && !in_folder(h, &e)) {
            CloseHandle(h);
            if (walk_again(base, rel, 0, &why, link_len, &e) != 0) return why;
            continue;
        }
        DWORD names = 0;
        int seen = look_at(h, len, &names);
        CloseHandle(h);
        if (seen == KX_DEST_LINK) *link_len = strlen(rel);
        // Passing over a file with other names would leave the disc's file
        // shared with them; it is replaced instead.
        if (seen == KX_DEST_FILE && names > 1) return KX_DEST_ABSENT;
        return seen;
    }
}

// Closes a handle of a file found elsewhere than its folder; one that this
// call made there goes again (its handle may delete it, whatever the path
// now leads to).
static void put_back(HANDLE h, int made) {
    if (made) {
        FILE_DISPOSITION_INFO gone;
        gone.DeleteFile = TRUE;
        SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    }
    CloseHandle(h);
}

enum { OPEN_MADE, OPEN_FOUND, OPEN_GONE, OPEN_FAILED };

// Opens the destination for writing: made anew when nothing stands there,
// else the file found is opened as it is (unless a hard link's name was just
// given up: then only a new file may take it). OPEN_GONE when the file found
// went between the two opens; the reason of a failure in *err.
static int open_dest(const wchar_t* w, int replaced, HANDLE* h, DWORD* err) {
    // Most files are new: made here, nothing can stand in their way.
    *h = CreateFileW(w, GENERIC_WRITE | DELETE, FILE_SHARE_READ, NULL, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (*h != INVALID_HANDLE_VALUE) return OPEN_MADE;
    *err = GetLastError();
    if (replaced || (*err != ERROR_FILE_EXISTS && *err != ERROR_ALREADY_EXISTS)) return OPEN_FAILED;
    // Opened without emptying it: a file with other names is looked at
    // first, and a reparse point is opened itself, never followed.
    *h = CreateFileW(w, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (*h != INVALID_HANDLE_VALUE) return OPEN_FOUND;
    *err = GetLastError();
    return *err == ERROR_FILE_NOT_FOUND ? OPEN_GONE : OPEN_FAILED;
}

enum { TAKE_READY, TAKE_AGAIN, TAKE_REFUSED };

// What becomes of a file found at the destination: emptied and written
// (*out), its name given up for a new file when it has other names
// (TAKE_AGAIN), or refused with the reason in *why.
static int take_found(HANDLE h, const wchar_t* w, const char* rel, int* why, size_t* link_len, FILE** out) {
    uint64_t len = 0;
    DWORD names = 0;
    int seen = look_at(h, &len, &names);
    if (seen != KX_DEST_FILE) {
        CloseHandle(h);
        *why = seen;
        if (seen == KX_DEST_LINK) *link_len = strlen(rel);
        return TAKE_REFUSED;
    }
    if (names <= 1) {
        // A new file is empty already: only a file with bytes is emptied.
        if (len != 0 && !SetEndOfFile(h)) {
            CloseHandle(h);
            return TAKE_REFUSED;
        }
        *out = stream_of(h, 1);
        return TAKE_READY;
    }
    // A hard link: its name goes, and a new file takes it.
    CloseHandle(h);
    return delete_file(w) ? TAKE_AGAIN : TAKE_REFUSED;
}

// Why the destination could not be opened, from what stands there now.
static void say_why_not_opened(const wchar_t* w, const char* rel, DWORD err, int* why, size_t* link_len) {
    DWORD attr = GetFileAttributesW(w);
    if (attr != INVALID_FILE_ATTRIBUTES) *why = refusal(attr);
    if (*why == KX_DEST_LINK) *link_len = strlen(rel);
    // Windows also answers access denied to opening a folder as a file: only
    // where no folder stands is it the folder's or the file's refusal.
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) note_refusal(err);
}

FILE* kx_dest_create(const char* base, const char* rel, int* why, size_t* link_len) {
    Expected e;
    if (check_folder(base, rel, 1, why, link_len, &e) != 0) return NULL;
    wchar_t w[KX_WLONG];
    if (dest_wide(base, rel, strlen(rel), w) != 0) return NULL;
    int replaced = 0;
    // At most: the file found elsewhere once, gone between the two opens
    // once, and a hard link replaced once.
    for (int attempt = 0; attempt < 4; attempt++) {
        HANDLE h = INVALID_HANDLE_VALUE;
        DWORD err = 0;
        int opened = open_dest(w, replaced, &h, &err);
        if (opened == OPEN_GONE) continue;
        if (opened == OPEN_FAILED) {
            // The folder walked before is gone: made again.
            if (e.set && err == ERROR_PATH_NOT_FOUND) {
                if (walk_again(base, rel, 1, why, link_len, &e) != 0) return NULL;
                continue;
            }
            say_why_not_opened(w, rel, err, why, link_len);
            return NULL;
        }
        if (e.set && !in_folder(h, &e)) {
            put_back(h, opened == OPEN_MADE);
            if (walk_again(base, rel, 1, why, link_len, &e) != 0) return NULL;
            continue;
        }
        if (opened == OPEN_MADE) return stream_of(h, 1);
        FILE* out = NULL;
        int taken = take_found(h, w, rel, why, link_len, &out);
        if (taken == TAKE_READY) return out;
        if (taken == TAKE_REFUSED) return NULL;
        replaced = 1;
    }
    return NULL;
}

void kx_dest_folders(const char* base, const char* rel) {
    int why;
    size_t link_len;
    Expected e;
    check_folder(base, rel, 1, &why, &link_len, &e);
}

int kx_dest_identify(const char* base, const char* rel, KxFileId* id, size_t* link_len) {
    int why;
    if (walk_levels(base, rel, 0, 0, &why, link_len) != 0) return why;
    wchar_t w[KX_WLONG];
    if (dest_wide(base, rel, strlen(rel), w) != 0) return KX_DEST_ABSENT;
    // The reparse point itself is opened, never what it points at.
    HANDLE h =
        CreateFileW(w, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE) return KX_DEST_ABSENT;
    uint64_t len = 0;
    DWORD names = 0;
    int seen = look_at(h, &len, &names);
    BY_HANDLE_FILE_INFORMATION info;
    if (seen == KX_DEST_FILE && GetFileInformationByHandle(h, &info)) {
        id->volume = info.dwVolumeSerialNumber;
        id->index = (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow;
        id->size = len;
        id->names = names;
    } else if (seen == KX_DEST_FILE) {
        seen = KX_DEST_OTHER;  // a file that cannot tell which it is cannot be shared
    }
    CloseHandle(h);
    if (seen == KX_DEST_LINK) *link_len = strlen(rel);
    return seen;
}

int kx_dest_link(const char* base, const char* target, const char* rel, int* why, size_t* link_len) {
    if (walk_levels(base, rel, 0, 1, why, link_len) != 0) return -1;
    int target_why;
    size_t target_len;
    if (walk_levels(base, target, 0, 0, &target_why, &target_len) != 0) return -1;
    wchar_t w[KX_WLONG], target_w[KX_WLONG];
    if (dest_wide(base, rel, strlen(rel), w) != 0 || dest_wide(base, target, strlen(target), target_w) != 0)
        return -1;
    DWORD attr = GetFileAttributesW(w);
    if (attr != INVALID_FILE_ATTRIBUTES) {
        if (attr & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
            *why = refusal(attr);
            if (*why == KX_DEST_LINK) *link_len = strlen(rel);
            return -1;
        }
        // A file there: its name goes, and the link takes it.
        if (!delete_file(w)) return -1;
    }
    // ERROR_TOO_MANY_LINKS past NTFS's 1024 names, ERROR_INVALID_FUNCTION or
    // ERROR_NOT_SUPPORTED on a volume without links: the caller copies.
    return CreateHardLinkW(w, target_w, NULL) ? 0 : -1;
}

int kx_free_space(const char* path, uint64_t* bytes) {
    wchar_t w[KX_WLONG + 1];
    if (kx_wide_path(path, w, KX_WLONG) != 0) return -1;
    // A share's root is named with a trailing backslash, and any folder may be.
    size_t len = wcslen(w);
    if (len > 0 && w[len - 1] != L'\\') wcscpy(w + len, L"\\");
    ULARGE_INTEGER avail;
    if (!GetDiskFreeSpaceExW(w, &avail, NULL, NULL)) return -1;
    *bytes = avail.QuadPart;
    return 0;
}

uint32_t kx_alloc_unit(const char* path) {
    wchar_t w[KX_WLONG];
    wchar_t root[KX_WLONG];
    // The cluster size is asked of the volume's root: a folder below it, or
    // a volume mounted on a folder, is not a name the call takes.
    if (kx_wide_path(path, w, KX_WLONG) != 0 || !GetVolumePathNameW(w, root, KX_WLONG)) return 0;
    DWORD per_cluster = 0, sector = 0, free_clusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceW(root, &per_cluster, &sector, &free_clusters, &clusters)) return 0;
    uint64_t unit = (uint64_t)per_cluster * sector;
    return unit <= UINT32_MAX ? (uint32_t)unit : 0;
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
static CONDITION_VARIABLE signals[3] = {CONDITION_VARIABLE_INIT, CONDITION_VARIABLE_INIT,
                                        CONDITION_VARIABLE_INIT};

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
