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
#include <stdlib.h>
#include <string.h>

#include "kx_file.h"
#include "kx_gzcheck.h"
#include "kx_names.h"

#ifdef _WIN32
#include <windows.h>
#endif

enum {
    READ_MAX = 1 << 20,   // the largest read of the archive file
    READ_MIN = 1 << 16,   // the smallest: a small, dense archive still moves the bar often
    READ_STEPS = 256,     // reads aimed at for a whole archive
    SIDE_READ = 1 << 12,  // a read of the readers that look at headers only: each seek reads one
    OUT_BLOCK = 1 << 20,  // one write of an entry's data
    NAME_CAP = 1100,      // an entry's name in UTF-8, as the file layer's paths
    PATH_CAP = 2200,      // dest, '/', and the name
    TAIL_CAP = 4096       // the file's end: a gzip stream's last trailer, and zeros that pad it
};

static const char* const ARCHIVE_ENDINGS[] = {".zip",     ".7z",   ".rar", ".tar",    ".tar.gz", ".tgz",
                                              ".tar.bz2", ".tbz2", ".tbz", ".tar.xz", ".txz"};
// Disc images looked for at the archive's top, in this order of preference.
enum { IMAGE_KINDS = KX_IMAGE_ENDING_COUNT };

// How the formats that keep names as bytes are read. Their writers have put
// UTF-8 there for years (zip marks it with a flag, but Info-ZIP and macOS
// write it unmarked; GNU tar writes the system's encoding, UTF-8 today); an
// older archive holds its system's code page: DOS's for zip, Latin-1 for
// tar. The main reader takes every such name as UTF-8 and warns at one that
// is not; a second reader then reads that entry's names in the old code page.
// (A pax header's names and 7z's are Unicode by their format.)
struct NameCharset {
    const char* format;
    const char* main;
    const char* old;
};
static const NameCharset NAME_CHARSETS[] = {{"zip", "UTF-8", "CP437"}, {"tar", "UTF-8", "ISO-8859-1"}};

// The archive file as one reader reads it, through our file layer (UTF-16
// paths on Windows): each reader keeps its own position in the one stream.
// The main reader's count of bytes read is the unpack's progress.
struct Source {
    FILE* f;
    uint64_t size, pos, read_total;
    size_t block;        // bytes of one read
    unsigned char* buf;  // where a read lands; the library keeps pointing into it until the next
    ExtractProgressFn progress;
    void* user;
    const char* entry;  // the entry being written, for the progress line
    KxGzCheck* gz;      // sees every byte read, while the stream may be gzip
};

// One pass over the archive: its file, the decompressor of a compressed
// tar (null for any other archive), and the archive formats.
struct Reader {
    Source src;
    struct archive* outer;
    struct archive* a;
    KxGzCheck* gz;     // checks outer's output: a gzip stream's trailers
    int outer_failed;  // outer's reason then explains a failure of a
    int32_t entries;   // headers read
    struct archive_entry* e;
    int last;  // the result of the last header read
};

static unsigned char read_buf[READ_MAX];
static unsigned char side_buf[SIDE_READ];

int kx_is_archive_name(const char* path) {
    for (size_t i = 0; i < sizeof ARCHIVE_ENDINGS / sizeof ARCHIVE_ENDINGS[0]; i++)
        if (kx_ends_with(path, ARCHIVE_ENDINGS[i])) return 1;
    return 0;
}

const char* kx_archive_message(int result) {
    switch (result) {
    case KXA_CANNOT_OPEN: return "Cannot open the archive: %s";
    case KXA_DAMAGED: return "The archive is damaged or unreadable: %s";
    case KXA_ENCRYPTED: return "The archive holds an encrypted entry, which cannot be unpacked: %s";
    case KXA_DISK_FULL: return "The disk is full: %s";
    case KXA_REFUSED:
        return "Archive entry refused (a link, a device, or a name that leads outside "
               "the destination): %s";
    case KXA_CANNOT_WRITE: return "Cannot write: %s";
    case KXA_ACCESS_DENIED: return "Cannot write (access denied): %s";
    case KXA_LINK_IN_DEST: return "Cannot write through a link: %s";
    case KXA_CANCELLED: return "Unpacking cancelled: %s";
    default: return "%s";
    }
}

// ---------------------------------------------------------------- names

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
            if (!kx_is_plain_name(p, len)) return 0;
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

// 1 when a name has only "." and empty levels ("./", "."): the destination
// itself, which tar writes first for "tar -C dir -cf x.tar .".
static int names_the_top(const char* name) {
    if (!name[0] || name[0] == '/' || name[0] == '\\') return 0;
    for (const char* p = name; *p;) {
        size_t len = strcspn(p, "/\\");
        if (len > 1 || (len == 1 && p[0] != '.')) return 0;
        p += len;
        if (*p) p++;
    }
    return 1;
}

// ---------------------------------------------------------------- reading the archive file

static la_ssize_t source_read(struct archive*, void* data, const void** buf) {
    Source* s = (Source*)data;
    size_t got = s->pos < s->size ? kx_read_at(s->f, s->pos, s->buf, s->block) : 0;
    if (s->gz) kx_gz_input(s->gz, s->pos, s->buf, got);
    s->pos += got;
    s->read_total += got;
    *buf = s->buf;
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
    if (to < 0) return ARCHIVE_FATAL;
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

// A compressed tar is read through a decompressor of its own, whose output
// the formats' reader reads; the stream is then read on to its end, where
// its own check stands: the library checks xz's and bzip2's, and the
// trailers of gzip, which it does not check, are checked here.
static struct archive* new_decompressor(Source* src) {
    struct archive* d = archive_read_new();
    if (!d) return NULL;
    archive_read_support_filter_gzip(d);
    archive_read_support_filter_bzip2(d);
    archive_read_support_filter_xz(d);
    archive_read_support_format_raw(d);
    archive_read_set_read_callback(d, source_read);
    archive_read_set_callback_data(d, src);
    return d;
}

static struct archive* new_formats(int old_names) {
    struct archive* a = archive_read_new();
    if (!a) return NULL;
    archive_read_support_format_zip(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_tar(a);
    for (size_t i = 0; i < sizeof NAME_CHARSETS / sizeof NAME_CHARSETS[0]; i++)
        archive_read_set_format_option(a, NAME_CHARSETS[i].format, "hdrcharset",
                                       old_names ? NAME_CHARSETS[i].old : NAME_CHARSETS[i].main);
    return a;
}

// Feeds the formats' reader with the decompressor's output.
static la_ssize_t decompressed_read(struct archive*, void* data, const void** buf) {
    Reader* r = (Reader*)data;
    for (;;) {
        const void* block = NULL;
        size_t len = 0;
        la_int64_t offset = 0;
        int rc = archive_read_data_block(r->outer, &block, &len, &offset);
        if (rc == ARCHIVE_EOF) return 0;
        if (rc != ARCHIVE_OK) {
            r->outer_failed = 1;
            return -1;
        }
        if (r->gz) kx_gz_output(r->gz, block, len, (uint64_t)archive_filter_bytes(r->outer, -1));
        if (len == 0) continue;
        *buf = block;
        return (la_ssize_t)len;
    }
}

// Opens a reader on the archive file f of size bytes, each read landing in
// buf (block bytes). old_names reads names in the old code pages; gz, when
// given, checks the trailers of a gzip stream. 0, or -1 (reader_reason then
// says why).
static int reader_open(Reader* r, FILE* f, uint64_t size, unsigned char* buf, size_t block, int old_names,
                       KxGzCheck* gz) {
    memset(r, 0, sizeof *r);
    r->src.f = f;
    r->src.size = size;
    r->src.buf = buf;
    r->src.block = block;
    // The decompressor's first reads already belong to the gzip stream.
    if (gz) kx_gz_begin(gz);
    r->src.gz = gz;
    r->outer = new_decompressor(&r->src);
    struct archive_entry* e = NULL;
    if (!r->outer || archive_read_open1(r->outer) != ARCHIVE_OK ||
        archive_read_next_header(r->outer, &e) != ARCHIVE_OK) {
        r->outer_failed = 1;
        return -1;
    }
    int filters = archive_filter_count(r->outer);
    if (filters <= 1) {
        // No compression: the formats read the file itself, seeking in it.
        archive_read_free(r->outer);
        r->outer = NULL;
        r->src.pos = r->src.read_total = 0;
        r->src.gz = NULL;
    } else if (filters == 2 && archive_filter_code(r->outer, 0) == ARCHIVE_FILTER_GZIP) {
        r->gz = gz;
    } else {
        r->src.gz = NULL;
    }
    r->a = new_formats(old_names);
    if (!r->a) return -1;
    if (r->outer) {
        archive_read_set_read_callback(r->a, decompressed_read);
        archive_read_set_callback_data(r->a, r);
    } else {
        archive_read_set_read_callback(r->a, source_read);
        archive_read_set_seek_callback(r->a, source_seek);
        archive_read_set_skip_callback(r->a, source_skip);
        archive_read_set_callback_data(r->a, &r->src);
    }
    return archive_read_open1(r->a) == ARCHIVE_OK ? 0 : -1;
}

static void reader_close(Reader* r) {
    if (r->a) archive_read_free(r->a);
    if (r->outer) archive_read_free(r->outer);
    r->a = r->outer = NULL;
}

// The next header: its result, and the entry in r->e.
static int reader_next(Reader* r) {
    r->e = NULL;
    r->last = archive_read_next_header(r->a, &r->e);
    if (r->last != ARCHIVE_EOF && r->last != ARCHIVE_FATAL) r->entries++;
    return r->last;
}

// Whether the last reason_of had no reason from the library and gave the reader's own words.
static int reason_is_ours;

// The library's reason for its last failure, on one line.
static const char* reason_of(struct archive* a) {
    static char why[300];
    const char* s = a ? archive_error_string(a) : NULL;
    reason_is_ours = !(s && s[0]);
    snprintf(why, sizeof why, "%s", s && s[0] ? s : "it ends too early or its data is damaged");
    size_t n = strlen(why);
    while (n > 0 && (why[n - 1] == '\n' || why[n - 1] == '\r' || why[n - 1] == ' ')) why[--n] = 0;
    return why;
}

// A failure of the decompressor is the reason for the formats' reader's.
static const char* reader_reason(const Reader* r) {
    return reason_of(r->outer_failed && r->outer ? r->outer : r->a);
}

// ---------------------------------------------------------------- one call's state

// The unpack as one call keeps it; one call at a time, so one set.
struct Unpack {
    const char* dest;
    char* detail;
    int detail_size;
    FILE* f;
    uint64_t size;
    Reader main;
    Reader old;  // the reader of old code pages, opened at the first need
    int old_opened;
    KxGzCheck gz;
    char found[IMAGE_KINDS][PATH_CAP];
    char entry[NAME_CAP];  // the entry being written, for the progress line
};
static Unpack u;

static const char* const UNREADABLE_NAME = "(a name that cannot be read)";

// The last detail in parts; tell() takes it as text as it is, and the
// reader's own words refine it afterwards (words()).
static KxArchiveFailure parts;

void kx_archive_last_failure(KxArchiveFailure* out) { *out = parts; }

static void tell(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(parts.text, sizeof parts.text, fmt, ap);
    va_end(ap);
    parts.words = KXW_AS_IS;
    parts.has_entry = 0;
    parts.entry_unreadable = !strcmp(parts.text, UNREADABLE_NAME);
    parts.a = parts.b = 0;
    parts.entry[0] = 0;
    if (u.detail && u.detail_size > 0) snprintf(u.detail, (size_t)u.detail_size, "%s", parts.text);
}

// The detail just told is "<entry>: <body>" (entry null: the body alone),
// the body in the reader's words, or the library's reason (KXW_AS_IS, text).
static void words(int kind, const char* entry, uint64_t a, uint64_t b, const char* text) {
    parts.words = kind;
    parts.has_entry = entry != NULL;
    parts.entry_unreadable = entry == UNREADABLE_NAME;
    snprintf(parts.entry, sizeof parts.entry, "%s", entry ? entry : "");
    snprintf(parts.text, sizeof parts.text, "%s", text ? text : "");
    parts.a = a;
    parts.b = b;
}

static int refused(const char* entry) {
    tell("%s", entry);
    return KXA_REFUSED;
}

static int damaged(const char* entry, const char* why) {
    int ours = reason_is_ours;
    tell("%s: %s", entry, why);
    words(ours ? KXW_DAMAGED : KXW_AS_IS, entry, 0, 0, why);
    return KXA_DAMAGED;
}

// The reader's failure to read at all, without an entry.
static void tell_reason(const char* why) {
    int ours = reason_is_ours;
    tell("%s", why);
    if (ours) words(KXW_DAMAGED, NULL, 0, 0, "");
}

// The files this call has written, by their names below dest: a hard link
// may copy only one of them. The names lie end to end in a pool and are
// found through an open-addressed table of their offsets, which doubles
// before it is half full.
static char* written_pool;
static size_t pool_used, pool_cap;
static uint32_t* written_slot;  // 1 + a name's offset in the pool; 0 for a free slot
static size_t slots, slots_used;

static uint32_t name_hash(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; s++) h = (h ^ (unsigned char)*s) * 16777619u;
    return h;
}

// The slot of name in table t of n slots: where it is, or the free one where it would go.
static size_t slot_in(const uint32_t* t, size_t n, const char* name) {
    size_t i = name_hash(name) & (n - 1);
    while (t[i] && strcmp(written_pool + t[i] - 1, name) != 0) i = (i + 1) & (n - 1);
    return i;
}

static int written_has(const char* name) { return slots && written_slot[slot_in(written_slot, slots, name)]; }

static int grow_slots(void) {
    size_t n = slots ? slots * 2 : 1024;
    uint32_t* t = (uint32_t*)calloc(n, sizeof *t);
    if (!t) return -1;
    for (size_t k = 0; k < slots; k++)
        if (written_slot[k]) t[slot_in(t, n, written_pool + written_slot[k] - 1)] = written_slot[k];
    free(written_slot);
    written_slot = t;
    slots = n;
    return 0;
}

// Notes a name written; one that finds no memory is left out, and a link to
// it is then refused rather than made from what may be something else.
static void written_add(const char* name) {
    if (written_has(name)) return;
    size_t len = strlen(name) + 1;
    if ((slots_used + 1) * 2 > slots && grow_slots() != 0) return;
    if (pool_used + len > pool_cap) {
        size_t cap = pool_cap ? pool_cap * 2 : 1 << 16;
        while (cap < pool_used + len) cap *= 2;
        // Offsets are 32-bit.
        if (cap > 0xFFFFFFF0u) return;
        char* p = (char*)realloc(written_pool, cap);
        if (!p) return;
        written_pool = p;
        pool_cap = cap;
    }
    memcpy(written_pool + pool_used, name, len);
    written_slot[slot_in(written_slot, slots, name)] = (uint32_t)(pool_used + 1);
    pool_used += len;
    slots_used++;
}

static void written_release(void) {
    free(written_pool);
    free(written_slot);
    written_pool = NULL;
    written_slot = NULL;
    pool_used = pool_cap = slots = slots_used = 0;
}

// ---------------------------------------------------------------- names

struct EntryNames {
    char raw[NAME_CAP], link[NAME_CAP];  // as the archive gives them, in UTF-8
    int has_raw, has_link;
};

// The header the main reader is at, as the reader of old code pages reads
// it: that reader is opened at the first need and then moved on beside the
// main one. Its result for the header, or ARCHIVE_FATAL.
static int old_names_header(struct archive_entry** e) {
    if (!u.old_opened) {
        u.old_opened = 1;
        if (reader_open(&u.old, u.f, u.size, side_buf, SIDE_READ, 1, NULL) != 0) reader_close(&u.old);
    }
    if (!u.old.a) return ARCHIVE_FATAL;
    while (u.old.entries < u.main.entries)
        if (reader_next(&u.old) == ARCHIVE_EOF || u.old.last == ARCHIVE_FATAL) return ARCHIVE_FATAL;
    *e = u.old.e;
    return u.old.last;
}

// The names of the main reader's entry. A warning at its header is taken
// back when the reader of old code pages reads the same header without one
// (a name, a link's target or the owner's name was in an old code page, and
// is taken from there); otherwise it is damage, named by the entry.
static int read_names(int header, EntryNames* n) {
    n->has_raw = entry_text(u.main.e, ENTRY_PATHNAME, n->raw, NAME_CAP) == 0;
    n->has_link = entry_text(u.main.e, ENTRY_HARDLINK, n->link, NAME_CAP) == 0 && n->link[0];
    if (header == ARCHIVE_OK) return KXA_OK;
    struct archive_entry* old = NULL;
    int r = old_names_header(&old);
    if (!n->has_raw && old) n->has_raw = entry_text(old, ENTRY_PATHNAME, n->raw, NAME_CAP) == 0;
    if (r != ARCHIVE_OK)
        return damaged(n->has_raw ? n->raw : UNREADABLE_NAME,
                       r == ARCHIVE_WARN ? reason_of(u.old.a) : reader_reason(&u.main));
    if (!n->has_link) n->has_link = entry_text(old, ENTRY_HARDLINK, n->link, NAME_CAP) == 0 && n->link[0];
    return KXA_OK;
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

static int write_failed(const char* path, int err) {
    tell("%s", path);
    if (err == ENOSPC) return KXA_DISK_FULL;
    return err == EACCES || err == EPERM ? KXA_ACCESS_DENIED : KXA_CANNOT_WRITE;
}

// A link or reparse point already in the destination, where an entry's path
// passes: written through, it would put the entry outside.
static int link_in_the_way(const char* name, size_t link_len) {
    tell("%s/%.*s", u.dest, (int)link_len, name);
    return KXA_LINK_IN_DEST;
}

// The bytes of the file already at name below dest, which writing there
// replaces (a file of its own only: one with other names keeps its bytes).
static uint64_t replaced_bytes(const char* name) {
    uint64_t len = 0;
    size_t link_len = 0;
    return kx_dest_probe(u.dest, name, &len, &link_len) == KX_DEST_FILE ? len : 0;
}

// 1 when n bytes written in place of the file at name fit the destination's
// volume, or when the system does not say.
static int room_for(const char* name, uint64_t n) {
    uint64_t free_bytes = 0;
    if (n == 0 || kx_free_space(u.dest, &free_bytes) != 0 || n <= free_bytes) return 1;
    uint64_t old = replaced_bytes(name);
    return n - (old < n ? old : n) <= free_bytes;
}

enum { COPY_OK = 0, COPY_DAMAGED, COPY_TOO_LONG, COPY_SHORT, COPY_WRITE_FAILED, COPY_STOPPED };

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

// Writes the entry's data as the library hands it out. A sparse entry's
// holes come as a jump of the offset and are written as zeros, and so is a
// hole at its end, which the offset at the end of the data tells. A declared
// size is what the entry writes exactly: a block past it stops the copy
// before it is written, and so does an end short of it. *end receives the
// offset reached; a write that falls short leaves its errno.
static int copy_data(struct archive* a, FILE* f, int declared, uint64_t size, uint64_t* end) {
    uint64_t at = 0;
    out_fill = 0;
    for (;;) {
        if (kx_stop_requested()) return COPY_STOPPED;
        const void* block = NULL;
        size_t len = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(a, &block, &len, &offset);
        *end = at;
        if (r != ARCHIVE_OK && r != ARCHIVE_EOF) return COPY_DAMAGED;
        if (offset < (la_int64_t)at) {
            if (r != ARCHIVE_EOF) return COPY_DAMAGED;
            offset = (la_int64_t)at;
        }
        uint64_t to = (uint64_t)offset + (r == ARCHIVE_EOF ? 0 : len);
        if (declared && to > size) return COPY_TOO_LONG;
        errno = 0;
        if (put_out(f, NULL, (uint64_t)offset - at) != 0) return COPY_WRITE_FAILED;
        at = (uint64_t)offset;
        if (r == ARCHIVE_EOF) {
            *end = at;
            if (declared && at != size) return COPY_SHORT;
            return flush_out(f) == 0 ? COPY_OK : COPY_WRITE_FAILED;
        }
        if (put_out(f, block, len) != 0) return COPY_WRITE_FAILED;
        at += len;
    }
}

// Writes the entry's data into name below dest (path is the two joined);
// 0 or a KXA_ result with its detail. The file is made through the
// destination layer, which passes through no link below dest. A file that
// cannot be finished goes again: what it holds is no file of the archive.
static int write_file(struct archive_entry* e, const char* name, const char* path, const char* raw) {
    int declared = archive_entry_size_is_set(e) && archive_entry_size(e) >= 0;
    uint64_t size = declared ? (uint64_t)archive_entry_size(e) : 0;
    // A size that can never fit (a tiny archive claiming terabytes) fails at
    // once instead of writing until the disk is full.
    if (!room_for(name, size)) return write_failed(path, ENOSPC);
    errno = 0;
    int why = KX_DEST_ABSENT;
    size_t link_len = 0;
    FILE* f = kx_dest_create(u.dest, name, &why, &link_len);
    if (!f && why == KX_DEST_LINK) return link_in_the_way(name, link_len);
    if (!f) return write_failed(path, errno);
    kx_unbuffered(f);
    uint64_t end = 0;
    int r = copy_data(u.main.a, f, declared, size, &end);
    int err = errno;
    if (kx_close(f) != 0 && r == COPY_OK) {
        r = COPY_WRITE_FAILED;
        err = errno;
    }
    if (r == COPY_OK) return KXA_OK;
    kx_remove(path);
    switch (r) {
    case COPY_WRITE_FAILED: return write_failed(path, err);
    case COPY_STOPPED: tell("%s", path); return KXA_CANCELLED;
    case COPY_TOO_LONG:
        tell("%s: more data than the %llu bytes it declares", raw, (unsigned long long)size);
        words(KXW_TOO_LONG, raw, size, 0, "");
        return KXA_DAMAGED;
    case COPY_SHORT:
        tell("%s: %llu bytes of data where it declares %llu", raw, (unsigned long long)end,
             (unsigned long long)size);
        words(KXW_SHORT, raw, end, size, "");
        return KXA_DAMAGED;
    default:
        damaged(raw, reader_reason(&u.main));
        return archive_entry_is_encrypted(e) ? KXA_ENCRYPTED : KXA_DAMAGED;
    }
}

// A directory entry: its folder and every level above it, made through the
// destination layer, which makes every level of a path but the last (here a
// name that is never made) and passes through no link.
static int make_folder(const char* name, const char* path) {
    char levels[NAME_CAP + 2];
    snprintf(levels, sizeof levels, "%s/-", name);
    kx_dest_folders(u.dest, levels);
    uint64_t len = 0;
    size_t link_len = 0;
    if (kx_dest_probe(u.dest, name, &len, &link_len) == KX_DEST_LINK) return link_in_the_way(name, link_len);
    if (kx_is_dir(path)) return KXA_OK;
    tell("%s", path);
    return KXA_CANNOT_WRITE;
}

// The copy that stands for a hard link: the bytes of target, a file this
// call wrote below dest (neither a link nor reached through one), written to
// name. A link to itself would empty the file before reading it, and one to
// a file the archive has not written would copy what an earlier import left
// there: both are refused.
static int copy_hard_link(const char* target, const char* name, const char* path, const char* raw) {
    static unsigned char copy_buf[1 << 18];
    char from[PATH_CAP];
    uint64_t len = 0;
    size_t link_len = 0;
    FILE* in = NULL;
    if (written_has(target) && (size_t)snprintf(from, sizeof from, "%s/%s", u.dest, target) < sizeof from &&
        kx_dest_probe(u.dest, target, &len, &link_len) == KX_DEST_FILE)
        in = kx_open(from, "rb");
    // Names that differ only in letter case name one file where the file
    // system ignores case: the file itself tells.
    FILE* there = in ? kx_open(path, "rb") : NULL;
    int same = there ? kx_same_file(in, there) : 0;
    if (there) kx_close(there);
    if (!in || same != 0) {
        if (in) kx_close(in);
        return refused(raw);
    }
    if (!room_for(name, len)) {
        kx_close(in);
        return write_failed(path, ENOSPC);
    }
    int why = KX_DEST_ABSENT;
    errno = 0;
    FILE* out = kx_dest_create(u.dest, name, &why, &link_len);
    if (!out) {
        kx_close(in);
        if (why == KX_DEST_LINK) return link_in_the_way(name, link_len);
        return write_failed(path, errno);
    }
    kx_unbuffered(out);
    int err = 0;
    int stopped = 0;
    for (size_t got;
         !err && !(stopped = kx_stop_requested()) && (got = kx_read(in, copy_buf, sizeof copy_buf)) > 0;) {
        errno = 0;
        if (kx_write(out, copy_buf, got) != got) err = errno ? errno : EIO;
    }
    kx_close(in);
    if (kx_close(out) != 0 && !err) err = errno ? errno : EIO;
    if (!err && !stopped) return KXA_OK;
    kx_remove(path);
    if (stopped) {
        tell("%s", path);
        return KXA_CANCELLED;
    }
    return write_failed(path, err);
}

// Notes a top-level disc image, keeping the first of each kind.
static void note_image(const char* name, const char* path) {
    if (strchr(name, '/')) return;
    for (int k = 0; k < IMAGE_KINDS; k++)
        if (!u.found[k][0] && kx_ends_with(name, KX_IMAGE_ENDINGS[k]))
            snprintf(u.found[k], PATH_CAP, "%s", path);
}

// A hard link (whatever type the format gives it) without data of its own.
static int is_hard_link(struct archive_entry* e, const EntryNames* n) {
    return n->has_link && !(archive_entry_size_is_set(e) && archive_entry_size(e) > 0);
}

// One entry: checked, then created as a directory or written as a file.
static int unpack_entry(const EntryNames* n) {
    struct archive_entry* e = u.main.e;
    char name[NAME_CAP], path[PATH_CAP];
    if (!n->has_raw) return refused(UNREADABLE_NAME);
    snprintf(u.entry, sizeof u.entry, "%s", n->raw);
    if (archive_entry_is_encrypted(e)) {
        tell("%s", n->raw);
        return KXA_ENCRYPTED;
    }
    int type = archive_entry_filetype(e);
    int hard = is_hard_link(e, n);
    if (!hard && type == AE_IFDIR && names_the_top(n->raw)) return KXA_OK;
    // Symbolic links are never made: one pointing out would let later
    // entries, or the game, write outside the destination. Devices and pipes
    // are no files.
    if ((!hard && type != AE_IFREG && type != AE_IFDIR) ||
        !kx_archive_name_is_safe(n->raw, name, sizeof name))
        return refused(n->raw);
    if ((size_t)snprintf(path, sizeof path, "%s/%s", u.dest, name) >= sizeof path) {
        tell("%s/%s", u.dest, name);
        return KXA_CANNOT_WRITE;
    }
    if (hard) {
        char target[NAME_CAP];
        if (!kx_archive_name_is_safe(n->link, target, sizeof target)) return refused(n->raw);
        int r = copy_hard_link(target, name, path, n->raw);
        if (r == KXA_OK) written_add(name);
        return r;
    }
    if (type == AE_IFDIR) return make_folder(name, path);
    int r = write_file(e, name, path, n->raw);
    if (r == KXA_OK) {
        note_image(name, path);
        written_add(name);
    }
    return r;
}

// The formats that give every entry's size without its data being read:
// zip and 7z have an index, and a plain tar's headers are reached by seeking
// past the data.
static int sizes_come_first(int format) {
    int base = format & ARCHIVE_FORMAT_BASE_MASK;
    return base == ARCHIVE_FORMAT_ZIP || base == ARCHIVE_FORMAT_7ZIP || base == ARCHIVE_FORMAT_TAR;
}

// Adds up the sizes that the archive's files declare, where the format
// gives them before the data. With credit, a file already in the
// destination that one replaces takes its bytes off, and the first file at
// which the sum passes free_bytes is named in over. 0, or -1 when the sizes
// come only with the data (a compressed tar would have to be decompressed
// twice: its entries are checked one at a time as they come). Damage found
// here is left for the unpack to report.
static int declared_bytes(int credit, uint64_t free_bytes, uint64_t* need, char* over, size_t over_size) {
    static Reader pre;
    *need = 0;
    over[0] = 0;
    int known = reader_open(&pre, u.f, u.size, side_buf, SIDE_READ, 0, NULL) == 0 && !pre.outer;
    while (known && (reader_next(&pre) == ARCHIVE_OK || pre.last == ARCHIVE_WARN)) {
        struct archive_entry* e = pre.e;
        if (pre.entries == 1 && !sizes_come_first(archive_format(pre.a))) known = 0;
        if (!known || archive_entry_filetype(e) != AE_IFREG || !archive_entry_size_is_set(e) ||
            archive_entry_size(e) <= 0)
            continue;
        uint64_t size = (uint64_t)archive_entry_size(e);
        if (credit) {
            char raw[NAME_CAP], name[NAME_CAP];
            int named = entry_text(e, ENTRY_PATHNAME, raw, NAME_CAP) == 0;
            if (!named || !kx_archive_name_is_safe(raw, name, sizeof name))
                snprintf(name, sizeof name, "%s", named ? raw : UNREADABLE_NAME);
            uint64_t old = replaced_bytes(name);
            size -= old < size ? old : size;
            if (!over[0] && *need + size > free_bytes) snprintf(over, over_size, "%s", name);
        }
        *need += size;
    }
    reader_close(&pre);
    return known ? 0 : -1;
}

// Refuses, before the first write, an archive whose files together would
// not fit the destination's volume, naming the first file that would not.
static int check_room(void) {
    uint64_t free_bytes = 0, need = 0;
    char over[NAME_CAP];
    if (kx_free_space(u.dest, &free_bytes) != 0 ||
        declared_bytes(0, free_bytes, &need, over, sizeof over) != 0 || need <= free_bytes)
        return KXA_OK;
    // Only then are the files already there looked at: those the archive
    // replaces give their room back first.
    declared_bytes(1, free_bytes, &need, over, sizeof over);
    if (need <= free_bytes) return KXA_OK;
    tell("%s/%s", u.dest, over);
    return KXA_DISK_FULL;
}

// After the tar's end, a compressed stream is read on to its own end, where
// xz and bzip2 keep their checks (the library checks them there) and gzip
// its last trailer.
static int finish_stream(void) {
    Reader* r = &u.main;
    if (!r->outer) return KXA_OK;
    for (;;) {
        const void* block = NULL;
        size_t len = 0;
        la_int64_t offset = 0;
        if (kx_stop_requested()) return KXA_CANCELLED;
        int rc = archive_read_data_block(r->outer, &block, &len, &offset);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) {
            tell_reason(reason_of(r->outer));
            return KXA_DAMAGED;
        }
        if (r->gz) kx_gz_output(r->gz, block, len, (uint64_t)archive_filter_bytes(r->outer, -1));
    }
    if (!r->gz) return KXA_OK;
    kx_gz_output(r->gz, "", 0, r->src.size);
    unsigned char tail[TAIL_CAP];
    size_t n = r->src.size < TAIL_CAP ? (size_t)r->src.size : (size_t)TAIL_CAP;
    if (kx_read_at(r->src.f, r->src.size - n, tail, n) == n && kx_gz_finish(r->gz, tail, n) == 0)
        return KXA_OK;
    tell("%s", "the gzip stream does not match its own check (CRC-32 and length)");
    words(KXW_GZIP_CHECK, NULL, 0, 0, "");
    return KXA_DAMAGED;
}

static int unpack_all(void) {
    for (;;) {
        if (kx_stop_requested()) return KXA_CANCELLED;
        int r = reader_next(&u.main);
        if (r == ARCHIVE_EOF) return finish_stream();
        if (r < ARCHIVE_WARN) {
            tell_reason(reader_reason(&u.main));
            return archive_read_has_encrypted_entries(u.main.a) > 0 ? KXA_ENCRYPTED : KXA_DAMAGED;
        }
        EntryNames n;
        int rc = read_names(r, &n);
        if (rc == KXA_OK) rc = unpack_entry(&n);
        if (rc != KXA_OK) return rc;
    }
}

// The library reads names in the locale's encoding natively; the file layer
// takes UTF-8, so UTF-8 it is whatever the environment says.
static void use_utf8_names(void) {
#ifndef _WIN32
    if (!setlocale(LC_CTYPE, "C.UTF-8")) setlocale(LC_CTYPE, "");
#endif
}

// Opens the main reader; 0, or KXA_DAMAGED when no format reads the file.
static int open_main(ExtractProgressFn progress, void* user) {
    size_t block = (size_t)(u.size / READ_STEPS);
    if (block < (size_t)READ_MIN) block = READ_MIN;
    if (block > (size_t)READ_MAX) block = READ_MAX;
    if (reader_open(&u.main, u.f, u.size, read_buf, block, 0, &u.gz) != 0) {
        tell_reason(reader_reason(&u.main));
        return KXA_DAMAGED;
    }
    u.main.src.progress = progress;
    u.main.src.user = user;
    u.main.src.entry = u.entry;
    return KXA_OK;
}

int kx_unpack_archive(const char* archive, const char* dest, ExtractProgressFn progress, void* user,
                      char* detail, int detail_size, char* image, int image_size) {
    use_utf8_names();
    if (detail && detail_size > 0) detail[0] = 0;
    if (image && image_size > 0) image[0] = 0;
    memset(&u, 0, sizeof u);
    memset(&parts, 0, sizeof parts);
    u.dest = dest;
    u.detail = detail;
    u.detail_size = detail_size;
    errno = 0;
    u.f = kx_open(archive, "rb");
    if (!u.f || kx_length(u.f, &u.size) != 0) {
        int err = errno;
        const char* why = err ? strerror(err) : "cannot be read";
        tell("%s (%s)", archive, why);
        words(KXW_OPEN, NULL, (uint64_t)err, 0, archive);
        if (u.f) kx_close(u.f);
        return KXA_CANNOT_OPEN;
    }
    static char top[PATH_CAP];
    snprintf(top, sizeof top, "%s/.", dest);
    make_parents(top);
    int r = check_room();
    if (r == KXA_OK) r = open_main(progress, user);
    if (r == KXA_OK) r = unpack_all();
    reader_close(&u.main);
    reader_close(&u.old);
    written_release();
    kx_close(u.f);
    if (r != KXA_OK) return r;
    if (progress) progress(user, u.size, u.size, "");
    for (int k = 0; k < IMAGE_KINDS; k++)
        if (u.found[k][0]) {
            if (image) snprintf(image, (size_t)image_size, "%s", u.found[k]);
            break;
        }
    return KXA_OK;
}
