// The extractor's file layer over POSIX: UTF-8 paths are handed to the system
// as they are.
#include "kx_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "kx_folder_cache.h"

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
        if (*p >= 0xF0 && *p <= 0xF4)
            len = 4;
        else if (*p >= 0xE0)
            len = 3;
        else if (*p >= 0xC2 && *p <= 0xDF)
            len = 2;
        int ok = 1;
        for (int k = 1; k < len; k++)
            if ((p[k] & 0xC0) != 0x80) ok = 0;
        if (!ok || (*p >= 0x80 && *p < 0xC2) || *p > 0xF4) len = 1;
        units += (len == 4 && ok) ? 2 : 1;
        p += len;
    }
    return units;
}

// Opens a file for reading only when it is a regular file: opened without
// waiting (a FIFO without a writer would block the open, a device its reads)
// and looked at before anything is read from it.
static FILE* open_regular(const char* path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return NULL;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

FILE* kx_open(const char* path, const char* mode) {
    if (utf16_units(path) >= KX_WPATH) return NULL;
    if (mode[0] == 'r') return open_regular(path);
    return fopen(path, mode);
}

int kx_seek(FILE* f, uint64_t offset) {
    if (offset > (uint64_t)INT64_MAX) return -1;
    return fseeko(f, (off_t)offset, SEEK_SET) == 0 ? 0 : -1;
}

size_t kx_read(FILE* f, void* buf, size_t n) { return fread(buf, 1, n, f); }

size_t kx_read_at(FILE* f, uint64_t offset, void* buf, size_t n) {
    int fd = fileno(f);
    size_t got = 0;
    while (got < n) {
        uint64_t at = offset + got;
        if (at > (uint64_t)INT64_MAX) break;
        ssize_t k = pread(fd, (char*)buf + got, n - got, (off_t)at);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += (size_t)k;
    }
    return got;
}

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

FILE* kx_reader_for_thread(FILE* f) {
    (void)f;
    return NULL;
}

int kx_exists(const char* path) {
    struct stat st;
    if (utf16_units(path) >= KX_WPATH || lstat(path, &st) == 0) return 1;
    return errno != ENOENT && errno != ENOTDIR;
}

int kx_remove(const char* path) { return unlink(path) == 0 ? 0 : -1; }

int kx_same_file(FILE* a, FILE* b) {
    struct stat sa, sb;
    if (fstat(fileno(a), &sa) != 0 || fstat(fileno(b), &sb) != 0) return -1;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
// The destination path as the Windows build would count it, so that both
// refuse the same paths.
static int dest_fits(const char* base, const char* rel) {
    return utf16_units(base) + 1 + utf16_units(rel) < KX_WPATH;
}

static int open_level(int dir, const char* name) {
    return openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}
KxOpenLevelFn kx_open_level_fn = open_level;

// The folders walked before (kx_folder_cache), and whether the system can
// open a path refusing a link at every level in one call, both under
// folder_lock; the call is given up on when the system says it has none (an
// older kernel, or a sandbox that forbids it).
static pthread_mutex_t folder_lock = PTHREAD_MUTEX_INITIALIZER;
static int whole_path_checks = 1;

// Opens the folder path below the folder dir in one call that refuses a
// symbolic link at any of its levels; a descriptor, or -1 with errno.
static int open_without_links(int dir, const char* path) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    return (int)syscall(SYS_openat2, dir, path, &how, sizeof how);
}

// Opens, inside the folder *fd (base), the longest leading part of rel's
// folder (its first folder_len bytes) that was walked before, in one call
// that refuses a link planted anywhere on it since; its length, with *fd
// now that folder, or 0 (*fd as it was) when there is none or the call
// fails, which forgets every folder walked, to be walked again.
static size_t open_walked(const char* base, const char* rel, size_t folder_len, int* fd) {
    pthread_mutex_lock(&folder_lock);
    size_t known = whole_path_checks ? kx_folders_known(base, rel, folder_len) : 0;
    pthread_mutex_unlock(&folder_lock);
    if (known == 0) return 0;
    char path[3 * KX_WPATH];
    if (known >= sizeof path) return 0;
    memcpy(path, rel, known);
    path[known] = 0;
    int next = open_without_links(*fd, path);
    if (next >= 0) {
        close(*fd);
        *fd = next;
        return known;
    }
    int err = errno;
    pthread_mutex_lock(&folder_lock);
    if (err == ENOSYS || err == EPERM || err == EINVAL || err == E2BIG) whole_path_checks = 0;
    kx_folders_forget();
    pthread_mutex_unlock(&folder_lock);
    return 0;
}

// Opens base (following it) and then each level of rel but the last, never
// following a link, making a missing level when make is set. A folder walked
// before is opened in one call (open_walked) and only the levels below it are
// walked, each then noted as walked. The descriptor of the file's folder,
// with *name at the file's name in rel; -1 with *why (and *link_len) set
// when a level cannot be passed.
static int open_levels(const char* base, const char* rel, int make, const char** name, int* why,
                       size_t* link_len) {
    *why = KX_DEST_ABSENT;
    int fd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const char* last = strrchr(rel, '/');
    size_t known = last ? open_walked(base, rel, (size_t)(last - rel), &fd) : 0;
    const char* at = known ? rel + known + 1 : rel;
    for (const char* slash; (slash = strchr(at, '/')) != NULL; at = slash + 1) {
        char level[256];
        size_t len = (size_t)(slash - at);
        if (len == 0) continue;
        if (len >= sizeof level) {
            close(fd);
            return -1;
        }
        memcpy(level, at, len);
        level[len] = 0;
        int next = kx_open_level_fn(fd, level);
        if (next < 0 && errno == ENOENT && make) {
            if (mkdirat(fd, level, 0777) != 0 && errno != EEXIST) {
                close(fd);
                return -1;
            }
            next = kx_open_level_fn(fd, level);
        }
        if (next < 0) {
            struct stat st;
            if (fstatat(fd, level, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                *why = S_ISLNK(st.st_mode) ? KX_DEST_LINK : KX_DEST_OTHER;
                *link_len = (size_t)(slash - rel);
            }
            close(fd);
            return -1;
        }
        close(fd);
        fd = next;
        pthread_mutex_lock(&folder_lock);
        kx_folders_note(base, rel, (size_t)(slash - rel));
        pthread_mutex_unlock(&folder_lock);
    }
    *name = at;
    return fd;
}

// What stands at rel below base, its levels checked, the last one not
// followed: KX_DEST_FILE with *st, or what is there instead (with *link_len
// for a link).
static int stat_entry(const char* base, const char* rel, struct stat* st, size_t* link_len) {
    if (!dest_fits(base, rel)) return KX_DEST_ABSENT;
    const char* name;
    int why;
    int dir = open_levels(base, rel, 0, &name, &why, link_len);
    if (dir < 0) return why;
    int found = fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW);
    close(dir);
    if (found != 0) return KX_DEST_ABSENT;
    if (S_ISLNK(st->st_mode)) {
        *link_len = strlen(rel);
        return KX_DEST_LINK;
    }
    return S_ISREG(st->st_mode) ? KX_DEST_FILE : KX_DEST_OTHER;
}

int kx_dest_probe(const char* base, const char* rel, uint64_t* len, size_t* link_len) {
    struct stat st;
    int seen = stat_entry(base, rel, &st, link_len);
    if (seen != KX_DEST_FILE) return seen;
    // Passing over a file with other names would leave the disc's file
    // shared with them; it is replaced instead.
    if (st.st_nlink > 1) return KX_DEST_ABSENT;
    *len = (uint64_t)st.st_size;
    return KX_DEST_FILE;
}

// Opens the file name in the folder dir for writing without following a link
// and without waiting on a FIFO; -1 with *why set when what is there is not a
// regular file with no other name.
static int open_for_writing(int dir, const char* name, int* why) {
    // Most files are new: made here, nothing can stand in their way.
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = openat(dir, name, flags, 0666);
        if (fd < 0) {
            struct stat st;
            if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                *why = S_ISLNK(st.st_mode) ? KX_DEST_LINK : KX_DEST_OTHER;
            return -1;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            *why = KX_DEST_OTHER;
            return -1;
        }
        if (st.st_nlink <= 1) {
            // Emptied only now: emptying at the open would have emptied a
            // file with other names before it could be looked at. A new
            // file is empty already: emptying it again costs a journal
            // transaction that the file system makes one at a time, which
            // would leave the extraction's writers waiting on each other.
            if (st.st_size != 0 && ftruncate(fd, 0) != 0) {
                close(fd);
                return -1;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        // A hard link: its name goes, and a new file takes it.
        close(fd);
        if (unlinkat(dir, name, 0) != 0) return -1;
        flags |= O_EXCL;
    }
    return -1;
}

FILE* kx_dest_create(const char* base, const char* rel, int* why, size_t* link_len) {
    *why = KX_DEST_ABSENT;
    if (!dest_fits(base, rel)) return NULL;
    const char* name;
    int dir = open_levels(base, rel, 1, &name, why, link_len);
    if (dir < 0) return NULL;
    int fd = open_for_writing(dir, name, why);
    close(dir);
    if (fd < 0) {
        if (*why == KX_DEST_LINK) *link_len = strlen(rel);
        return NULL;
    }
    FILE* f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
}

void kx_dest_folders(const char* base, const char* rel) {
    if (!dest_fits(base, rel)) return;
    const char* name;
    int why;
    size_t link_len;
    int dir = open_levels(base, rel, 1, &name, &why, &link_len);
    if (dir >= 0) close(dir);
}

int kx_dest_identify(const char* base, const char* rel, KxFileId* id, size_t* link_len) {
    struct stat st;
    int seen = stat_entry(base, rel, &st, link_len);
    if (seen != KX_DEST_FILE) return seen;
    id->volume = (uint64_t)st.st_dev;
    id->index = (uint64_t)st.st_ino;
    id->size = (uint64_t)st.st_size;
    id->names = (uint32_t)st.st_nlink;
    return KX_DEST_FILE;
}

int kx_dest_link(const char* base, const char* target, const char* rel, int* why, size_t* link_len) {
    *why = KX_DEST_ABSENT;
    if (!dest_fits(base, rel) || !dest_fits(base, target)) return -1;
    const char* name;
    int dir = open_levels(base, rel, 1, &name, why, link_len);
    if (dir < 0) return -1;
    const char* target_name;
    int target_why;
    size_t target_len;
    int target_dir = open_levels(base, target, 0, &target_name, &target_why, &target_len);
    if (target_dir < 0) {
        close(dir);
        return -1;
    }
    // The name is free for the link when nothing is there, or once the
    // regular file there is gone; anything else stays and is refused.
    int name_free = 0;
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        name_free = errno == ENOENT;
    } else if (S_ISLNK(st.st_mode)) {
        *why = KX_DEST_LINK;
        *link_len = strlen(rel);
    } else if (!S_ISREG(st.st_mode)) {
        *why = KX_DEST_OTHER;
    } else {
        name_free = unlinkat(dir, name, 0) == 0;
    }
    // No flag: a target that is a link is linked itself, never followed.
    int rc = name_free && linkat(target_dir, target_name, dir, name, 0) == 0 ? 0 : -1;
    close(target_dir);
    close(dir);
    return rc;
}

int kx_free_space(const char* path, uint64_t* bytes) {
    struct statvfs st;
    if (statvfs(path, &st) != 0) return -1;
    *bytes = (uint64_t)st.f_bavail * (uint64_t)st.f_frsize;
    return 0;
}

uint32_t kx_alloc_unit(const char* path) {
    struct statvfs st;
    if (statvfs(path, &st) != 0) return 0;
    unsigned long unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return unit <= UINT32_MAX ? (uint32_t)unit : 0;
}

void kx_unbuffered(FILE* f) { setvbuf(f, NULL, _IONBF, 0); }

int kx_cores(void) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}

struct ThreadSlot {
    pthread_t thread;
    void (*fn)(void*);
    void* arg;
    int used;
};
static ThreadSlot threads[KX_THREADS];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t signals[3] = {PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER,
                                    PTHREAD_COND_INITIALIZER};

static void* thread_main(void* p) {
    ThreadSlot* t = (ThreadSlot*)p;
    t->fn(t->arg);
    return NULL;
}

int kx_thread_start(void (*fn)(void*), void* arg) {
    for (int k = 0; k < KX_THREADS; k++) {
        ThreadSlot* t = &threads[k];
        if (t->used) continue;
        t->fn = fn;
        t->arg = arg;
        if (pthread_create(&t->thread, NULL, thread_main, t) != 0) return -1;
        t->used = 1;
        return k;
    }
    return -1;
}

void kx_thread_join(int slot) {
    if (slot < 0 || slot >= KX_THREADS || !threads[slot].used) return;
    pthread_join(threads[slot].thread, NULL);
    threads[slot].used = 0;
}

void kx_lock(void) { pthread_mutex_lock(&lock); }
void kx_unlock(void) { pthread_mutex_unlock(&lock); }
void kx_wait(KxSignal s) { pthread_cond_wait(&signals[s], &lock); }
void kx_wake_one(KxSignal s) { pthread_cond_signal(&signals[s]); }
void kx_wake_all(KxSignal s) { pthread_cond_broadcast(&signals[s]); }
