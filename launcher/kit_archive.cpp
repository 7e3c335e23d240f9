// Archives read with libarchive and written through the extractor's file
// layer. Only the library's read side is used: every entry is checked by our
// own rules and written by us, as a regular file or a directory, so no link
// is ever created or followed and no name the library would take as a path
// of its own reaches the disk.
#include "kit_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kx_file.h"

#ifdef _WIN32
#include <windows.h>
#endif

enum {
    READ_MAX = 1 << 20,     // the largest read of the archive file
    READ_MIN = 1 << 16,     // the smallest: a small, dense archive still moves the bar often
    READ_STEPS = 256,       // reads aimed at for a whole archive
    OUT_BLOCK = 1 << 20,    // one write of an entry's data
    NAME_CAP = 1100,        // an entry's name in UTF-8, as the file layer's paths
    PATH_CAP = 2200         // dest, '/', and the name
};

static const char* const ARCHIVE_ENDINGS[] = {".zip", ".7z",  ".rar",     ".tar",  ".tar.gz", ".tgz",
                                              ".tar.bz2", ".tbz2", ".tbz", ".tar.xz", ".txz"};
// Disc images looked for at the archive's top, in this order of preference.
static const char* const IMAGE_ENDINGS[] = {".cue", ".iso", ".chd"};
enum { IMAGE_KINDS = 3 };

// The archive file as the library reads it: our file layer (UTF-16 paths on
// Windows) and the count of bytes read, which is the unpack's progress.
struct Source {
    FILE* f;
    uint64_t size, pos, read_total;
    size_t block;           // bytes of one read
    ExtractProgressFn progress;
    void* user;
    char entry[NAME_CAP];   // the entry being written, for the progress line
};

static unsigned char read_buf[READ_MAX];

static void set_detail(char* detail, int size, const char* fmt, ...) {
    if (!detail || size <= 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(detail, (size_t)size, fmt, ap);
    va_end(ap);
}

static int ends_with_ci(const char* s, const char* end) {
    size_t ns = strlen(s), ne = strlen(end);
    if (ne >= ns) return 0;
    for (size_t i = 0; i < ne; i++) {
        char a = s[ns - ne + i], b = end[i];
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (a != b) return 0;
    }
    return 1;
}

int kx_is_archive_name(const char* path) {
    for (size_t i = 0; i < sizeof ARCHIVE_ENDINGS / sizeof ARCHIVE_ENDINGS[0]; i++)
        if (ends_with_ci(path, ARCHIVE_ENDINGS[i])) return 1;
    return 0;
}

const char* kx_archive_message(int result) {
    switch (result) {
    case KXA_CANNOT_OPEN: return "Cannot open the archive: %s";
    case KXA_DAMAGED: return "The archive is damaged or unreadable: %s";
    case KXA_ENCRYPTED: return "The archive holds an encrypted entry, which cannot be unpacked: %s";
    case KXA_DISK_FULL: return "The disk is full: %s";
    case KXA_REFUSED: return "Archive entry refused (a link, a device, or a name that leads outside "
                             "the destination): %s";
    case KXA_CANNOT_WRITE: return "Cannot write: %s";
    case KXA_LINK_IN_DEST: return "Cannot write through a link: %s";
    default: return "%s";
    }
}

// ---------------------------------------------------------------- names

static int same_ci(const char* a, size_t na, const char* b) {
    if (strlen(b) != na) return 0;
    for (size_t i = 0; i < na; i++) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (c != b[i]) return 0;
    }
    return 1;
}

// Windows opens a device, not a file, for these names, with any extension.
static int is_device_name(const char* level, size_t len) {
    static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    const char* dot = (const char*)memchr(level, '.', len);
    size_t stem = dot ? (size_t)(dot - level) : len;
    while (stem > 0 && level[stem - 1] == ' ') stem--;
    for (size_t i = 0; i < sizeof plain / sizeof plain[0]; i++)
        if (same_ci(level, stem, plain[i])) return 1;
    if (stem < 4 || !(same_ci(level, 3, "COM") || same_ci(level, 3, "LPT"))) return 0;
    // COM1 to COM9 and LPT1 to LPT9, and the superscript digits Windows also takes.
    const char* d = level + 3;
    size_t nd = stem - 3;
    if (nd == 1 && d[0] >= '1' && d[0] <= '9') return 1;
    return nd == 2 && (!memcmp(d, "\xc2\xb9", 2) || !memcmp(d, "\xc2\xb2", 2) || !memcmp(d, "\xc2\xb3", 2));
}

// One level of a name: refused when Windows would read it as something else
// than a plain name inside its folder.
static int level_is_safe(const char* level, size_t len) {
    if (len == 2 && level[0] == '.' && level[1] == '.') return 0;
    // Windows drops a trailing dot or blank, so "a." would be written as "a"
    // and "..." or ". ." would climb out as "..".
    if (level[len - 1] == '.' || level[len - 1] == ' ') return 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)level[i];
        // ':' names a drive or an alternate stream; the rest Windows refuses
        // or takes as wildcards.
        if (c < 0x20 || strchr(":<>\"|?*", c)) return 0;
    }
    return !is_device_name(level, len);
}

int kx_archive_name_is_safe(const char* name, char* out, size_t out_size) {
    if (out_size == 0) return 0;
    out[0] = 0;
    // A leading separator makes an absolute or a UNC path ("\\\\server", "\\\\?\\").
    if (!name[0] || name[0] == '/' || name[0] == '\\') return 0;
    size_t n = 0;
    for (const char* p = name; *p;) {
        size_t len = strcspn(p, "/\\");
        // Empty levels ("a//b") and "." name the folder itself: left out.
        int skip = len == 0 || (len == 1 && p[0] == '.');
        if (!skip) {
            if (!level_is_safe(p, len)) return 0;
            if (n + (n ? 1 : 0) + len + 1 > out_size) return 0;
            if (n) out[n++] = '/';
            memcpy(out + n, p, len);
            n += len;
            out[n] = 0;
        }
        p += len;
        if (*p) p++;
    }
    return n > 0;
}

// The entry's name, or the name its hard link points at, in UTF-8. On
// Windows the library holds it as UTF-16, decoded from the archive's own
// encoding; natively it converts it to UTF-8. -1 when there is none.
enum { ENTRY_PATHNAME = 0, ENTRY_HARDLINK = 1 };
static int entry_text(struct archive_entry* e, int which, char* out, int cap) {
#ifdef _WIN32
    const wchar_t* w = which == ENTRY_HARDLINK ? archive_entry_hardlink_w(e) : archive_entry_pathname_w(e);
    if (!w) return -1;
    return WideCharToMultiByte(CP_UTF8, 0, w, -1, out, cap, NULL, NULL) > 0 ? 0 : -1;
#else
    const char* u = which == ENTRY_HARDLINK ? archive_entry_hardlink_utf8(e) : archive_entry_pathname_utf8(e);
    if (!u || strlen(u) >= (size_t)cap) return -1;
    memcpy(out, u, strlen(u) + 1);
    return 0;
#endif
}

// ---------------------------------------------------------------- reading the archive file

static la_ssize_t source_read(struct archive*, void* data, const void** buf) {
    Source* s = (Source*)data;
    size_t got = kx_read(s->f, read_buf, s->block);
    s->pos += got;
    s->read_total += got;
    *buf = read_buf;
    if (s->progress) {
        // 7z and zip first read their index at the end: the bytes read, not
        // the position, move forward steadily.
        uint64_t done = s->read_total < s->size ? s->read_total : s->size;
        s->progress(s->user, done, s->size, s->entry);
    }
    return (la_ssize_t)got;
}

static la_int64_t source_seek(struct archive*, void* data, la_int64_t offset, int whence) {
    Source* s = (Source*)data;
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)s->pos : (int64_t)s->size;
    int64_t to = base + offset;
    if (to < 0 || kx_seek(s->f, (uint64_t)to) != 0) return ARCHIVE_FATAL;
    s->pos = (uint64_t)to;
    return to;
}

static la_int64_t source_skip(struct archive* a, void* data, la_int64_t request) {
    Source* s = (Source*)data;
    if (request <= 0) return 0;
    uint64_t left = s->pos < s->size ? s->size - s->pos : 0;
    la_int64_t n = (uint64_t)request < left ? request : (la_int64_t)left;
    return source_seek(a, data, n, SEEK_CUR) < 0 ? 0 : n;
}

static struct archive* open_reader(Source* src) {
    struct archive* a = archive_read_new();
    if (!a) return NULL;
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_format_zip(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_tar(a);
    // A zip entry without the UTF-8 flag is in the DOS code page of the
    // tools that made old zips, whatever this system's code page is.
    archive_read_set_format_option(a, "zip", "hdrcharset", "CP437");
    archive_read_set_read_callback(a, source_read);
    archive_read_set_seek_callback(a, source_seek);
    archive_read_set_skip_callback(a, source_skip);
    archive_read_set_callback_data(a, src);
    return a;
}

static const char* library_reason(struct archive* a) {
    const char* why = archive_error_string(a);
    return why && why[0] ? why : "it ends too early or its data is damaged";
}

// ---------------------------------------------------------------- writing entries

// Makes every folder of path but its last level. Only for the destination
// itself, which is the caller's and followed as it is; what lies below it is
// made through the destination layer.
static void make_parents(char* path) {
    for (char* p = strchr(path, '/'); p; p = strchr(p + 1, '/')) {
        *p = 0;
        if (!kx_is_dir(path)) kx_mkdir(path);
        *p = '/';
    }
}

static int write_failed(const char* path, int err, char* detail, int detail_size) {
    set_detail(detail, detail_size, "%s", path);
    return err == ENOSPC ? KXA_DISK_FULL : KXA_CANNOT_WRITE;
}

// A link or reparse point already in the destination, where an entry's path
// passes: written through, it would put the entry outside.
static int link_in_the_way(const char* dest, const char* name, size_t link_len, char* detail,
                           int detail_size) {
    set_detail(detail, detail_size, "%s/%.*s", dest, (int)link_len, name);
    return KXA_LINK_IN_DEST;
}

enum { COPY_OK = 0, COPY_READ_FAILED = 1, COPY_WRITE_FAILED = 2 };

// The formats hand out their data in blocks of 64 KiB and less; they are
// gathered here and reach the system in writes of a megabyte, each of which
// costs a call into the system (dearer under Wine than natively).
static unsigned char out_buf[OUT_BLOCK];
static size_t out_fill;

static int flush_out(FILE* f) {
    size_t n = out_fill;
    out_fill = 0;
    return n && kx_write(f, out_buf, n) != n ? -1 : 0;
}

// Adds n bytes (zeros when data is null) to the file through out_buf; 0, or -1.
static int put_out(FILE* f, const void* data, uint64_t n) {
    const unsigned char* p = (const unsigned char*)data;
    while (n) {
        if (out_fill == sizeof out_buf && flush_out(f) != 0) return -1;
        size_t room = sizeof out_buf - out_fill;
        size_t take = n < room ? (size_t)n : room;
        if (p) {
            memcpy(out_buf + out_fill, p, take);
            p += take;
        } else {
            memset(out_buf + out_fill, 0, take);
        }
        out_fill += take;
        n -= take;
    }
    return 0;
}

// Writes the entry's data as the library hands it out; a sparse entry's
// holes come as a jump of the offset and are written as zeros, and so is a
// hole at its end, which no block announces: the file is filled up to the
// entry's size. A write that falls short leaves its errno.
static int copy_data(struct archive* a, FILE* f, uint64_t size) {
    uint64_t at = 0;
    out_fill = 0;
    for (;;) {
        const void* block = NULL;
        size_t len = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(a, &block, &len, &offset);
        if (r == ARCHIVE_EOF) offset = (la_int64_t)(size > at ? size : at);
        else if (r < ARCHIVE_WARN || offset < (la_int64_t)at) return COPY_READ_FAILED;
        errno = 0;
        if (put_out(f, NULL, (uint64_t)offset - at) != 0) return COPY_WRITE_FAILED;
        at = (uint64_t)offset;
        if (r == ARCHIVE_EOF) return flush_out(f) == 0 ? COPY_OK : COPY_WRITE_FAILED;
        if (put_out(f, block, len) != 0) return COPY_WRITE_FAILED;
        at += len;
    }
}

// Writes the entry's data into name below dest (path is the two joined);
// 0 or a KXA_ result with its detail. The file is made through the
// destination layer, which passes through no link below dest.
static int write_file(struct archive* a, struct archive_entry* e, const char* dest, const char* name,
                      const char* path, char* detail, int detail_size) {
    // A size that can never fit (a tiny archive claiming terabytes) fails at
    // once instead of writing until the disk is full.
    uint64_t free_bytes = 0;
    if (archive_entry_size_is_set(e) && kx_free_space(dest, &free_bytes) == 0 &&
        (uint64_t)archive_entry_size(e) > free_bytes)
        return write_failed(path, ENOSPC, detail, detail_size);
    errno = 0;
    int why = KX_DEST_ABSENT;
    size_t link_len = 0;
    FILE* f = kx_dest_create(dest, name, &why, &link_len);
    if (!f && why == KX_DEST_LINK) return link_in_the_way(dest, name, link_len, detail, detail_size);
    if (!f) return write_failed(path, errno, detail, detail_size);
    kx_unbuffered(f);
    la_int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    int r = copy_data(a, f, size > 0 ? (uint64_t)size : 0);
    if (r == COPY_READ_FAILED) {
        kx_close(f);
        set_detail(detail, detail_size, "%s", library_reason(a));
        return archive_entry_is_encrypted(e) ? KXA_ENCRYPTED : KXA_DAMAGED;
    }
    if (r == COPY_WRITE_FAILED) {
        int err = errno;
        kx_close(f);
        return write_failed(path, err, detail, detail_size);
    }
    if (kx_close(f) != 0) return write_failed(path, errno, detail, detail_size);
    return KXA_OK;
}

// A directory entry: its folder and every level above it, made through the
// destination layer, which makes every level of a path but the last (here a
// name that is never made) and passes through no link.
static int make_folder(const char* dest, const char* name, const char* path, char* detail,
                       int detail_size) {
    char levels[NAME_CAP + 2];
    snprintf(levels, sizeof levels, "%s/-", name);
    kx_dest_folders(dest, levels);
    uint64_t len = 0;
    size_t link_len = 0;
    if (kx_dest_probe(dest, name, &len, &link_len) == KX_DEST_LINK)
        return link_in_the_way(dest, name, link_len, detail, detail_size);
    if (kx_is_dir(path)) return KXA_OK;
    set_detail(detail, detail_size, "%s", path);
    return KXA_CANNOT_WRITE;
}

// The copy that stands for a hard link: the bytes of target, a plain file
// below dest (neither a link nor reached through one), written to name.
static int copy_hard_link(const char* dest, const char* target, const char* name, const char* path,
                          const char* entry, char* detail, int detail_size) {
    static unsigned char copy_buf[1 << 18];
    char from[PATH_CAP];
    uint64_t len = 0;
    size_t link_len = 0;
    FILE* in = NULL;
    if ((size_t)snprintf(from, sizeof from, "%s/%s", dest, target) < sizeof from &&
        kx_dest_probe(dest, target, &len, &link_len) == KX_DEST_FILE)
        in = kx_open(from, "rb");
    if (!in) {
        set_detail(detail, detail_size, "%s", entry);
        return KXA_REFUSED;
    }
    int why = KX_DEST_ABSENT;
    errno = 0;
    FILE* out = kx_dest_create(dest, name, &why, &link_len);
    if (!out) {
        kx_close(in);
        if (why == KX_DEST_LINK) return link_in_the_way(dest, name, link_len, detail, detail_size);
        return write_failed(path, errno, detail, detail_size);
    }
    kx_unbuffered(out);
    int err = 0;
    for (size_t got; !err && (got = kx_read(in, copy_buf, sizeof copy_buf)) > 0;) {
        errno = 0;
        if (kx_write(out, copy_buf, got) != got) err = errno ? errno : EIO;
    }
    kx_close(in);
    if (kx_close(out) != 0 && !err) err = errno ? errno : EIO;
    return err ? write_failed(path, err, detail, detail_size) : KXA_OK;
}

// Notes a top-level disc image, keeping the first of each kind.
static void note_image(const char* name, const char* path, char found[IMAGE_KINDS][PATH_CAP]) {
    if (strchr(name, '/')) return;
    for (int k = 0; k < IMAGE_KINDS; k++)
        if (!found[k][0] && ends_with_ci(name, IMAGE_ENDINGS[k])) snprintf(found[k], PATH_CAP, "%s", path);
}

// One entry: checked, then created as a directory or written as a file.
static int unpack_entry(struct archive* a, struct archive_entry* e, const char* dest, char* detail,
                        int detail_size, char found[IMAGE_KINDS][PATH_CAP], Source* src) {
    char raw[NAME_CAP], name[NAME_CAP], path[PATH_CAP];
    if (entry_text(e, ENTRY_PATHNAME, raw, NAME_CAP) != 0) {
        set_detail(detail, detail_size, "%s", "(a name that cannot be read)");
        return KXA_REFUSED;
    }
    snprintf(src->entry, sizeof src->entry, "%s", raw);
    if (archive_entry_is_encrypted(e)) {
        set_detail(detail, detail_size, "%s", raw);
        return KXA_ENCRYPTED;
    }
    int type = archive_entry_filetype(e);
    char target[NAME_CAP];
    // A hard link (whatever type the format gives it) without data of its own.
    int hard = entry_text(e, ENTRY_HARDLINK, target, NAME_CAP) == 0 && target[0] &&
               !(archive_entry_size_is_set(e) && archive_entry_size(e) > 0);
    // Symbolic links are never made: one pointing out would let later
    // entries, or the game, write outside the destination. Devices and pipes
    // are no files.
    if ((!hard && type != AE_IFREG && type != AE_IFDIR) || !kx_archive_name_is_safe(raw, name, sizeof name)) {
        set_detail(detail, detail_size, "%s", raw);
        return KXA_REFUSED;
    }
    if ((size_t)snprintf(path, sizeof path, "%s/%s", dest, name) >= sizeof path) {
        set_detail(detail, detail_size, "%s/%s", dest, name);
        return KXA_CANNOT_WRITE;
    }
    // It gets a copy of the file it names, which must be a plain file already
    // in the destination; no link is made.
    if (hard) {
        char safe_target[NAME_CAP];
        if (!kx_archive_name_is_safe(target, safe_target, sizeof safe_target)) {
            set_detail(detail, detail_size, "%s", raw);
            return KXA_REFUSED;
        }
        return copy_hard_link(dest, safe_target, name, path, raw, detail, detail_size);
    }
    if (type == AE_IFDIR) return make_folder(dest, name, path, detail, detail_size);
    int r = write_file(a, e, dest, name, path, detail, detail_size);
    if (r == KXA_OK) note_image(name, path, found);
    return r;
}

// The library reads names in the locale's encoding natively; the file layer
// takes UTF-8, so UTF-8 it is whatever the environment says.
static void use_utf8_names(void) {
#ifndef _WIN32
    if (!setlocale(LC_CTYPE, "C.UTF-8")) setlocale(LC_CTYPE, "");
#endif
}

static int unpack_all(struct archive* a, const char* dest, char* detail, int detail_size,
                      char found[IMAGE_KINDS][PATH_CAP], Source* src) {
    // No format was recognised: the library must not be asked about
    // encryption then, as it has no format reader to ask.
    if (archive_read_open1(a) != ARCHIVE_OK) {
        set_detail(detail, detail_size, "%s", library_reason(a));
        return KXA_DAMAGED;
    }
    for (;;) {
        struct archive_entry* e = NULL;
        int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) return KXA_OK;
        if (r < ARCHIVE_WARN) {
            set_detail(detail, detail_size, "%s", library_reason(a));
            return archive_read_has_encrypted_entries(a) > 0 ? KXA_ENCRYPTED : KXA_DAMAGED;
        }
        r = unpack_entry(a, e, dest, detail, detail_size, found, src);
        if (r != KXA_OK) return r;
    }
}

int kx_unpack_archive(const char* archive, const char* dest, ExtractProgressFn progress,
                      void* user, char* detail, int detail_size, char* image, int image_size) {
    use_utf8_names();
    if (detail && detail_size > 0) detail[0] = 0;
    if (image && image_size > 0) image[0] = 0;
    static Source src;
    memset(&src, 0, sizeof src);
    src.progress = progress;
    src.user = user;
    errno = 0;
    src.f = kx_open(archive, "rb");
    if (!src.f || kx_length(src.f, &src.size) != 0 || kx_seek(src.f, 0) != 0) {
        const char* why = errno ? strerror(errno) : "cannot be read";
        set_detail(detail, detail_size, "%s (%s)", archive, why);
        if (src.f) kx_close(src.f);
        return KXA_CANNOT_OPEN;
    }
    kx_unbuffered(src.f);
    src.block = (size_t)(src.size / READ_STEPS);
    if (src.block < (size_t)READ_MIN) src.block = READ_MIN;
    if (src.block > (size_t)READ_MAX) src.block = READ_MAX;
    static char top[PATH_CAP];
    snprintf(top, sizeof top, "%s/.", dest);
    make_parents(top);
    static char found[IMAGE_KINDS][PATH_CAP];
    memset(found, 0, sizeof found);
    struct archive* a = open_reader(&src);
    int r = a ? unpack_all(a, dest, detail, detail_size, found, &src) : KXA_DAMAGED;
    if (a) archive_read_free(a);
    kx_close(src.f);
    if (r != KXA_OK) return r;
    if (progress) progress(user, src.size, src.size, "");
    for (int k = 0; k < IMAGE_KINDS; k++)
        if (found[k][0]) {
            if (image) snprintf(image, (size_t)image_size, "%s", found[k]);
            break;
        }
    return KXA_OK;
}
