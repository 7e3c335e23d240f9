// The disc image extractor. Opening: a cue sheet is resolved to the image it
// names, the image's sector layout is found from the volume descriptor at
// logical sector 16, and the user data of any sector can then be read. Then
// the directory tree is walked into the file table E, and every file is copied
// into the destination, passing over those already present whole. Records
// that name the same data become hard links of one file.
// The files are written by a pool of workers (kx_pool.cpp); the walk, the
// directories, the progress reports and the result stay on the calling thread,
// and are what copying the files one after another gives.
//
// Everything read from the image is hostile until checked: every record is
// measured against what is left of its buffer before a field of it is read.
#include "kit_extract.h"

#include <atomic>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kx_chd.h"
#include "kx_file.h"
#include "kx_names.h"
#include "kx_pool.h"

struct ImageReader {
    FILE* stream;
    // A CHD's sectors come from its hunks, decoded by the cursor of the thread
    // that reads (each worker has its own); null for any other image.
    KxChd* chd;
    KxChdCursor* cursor;
    int32_t sector_size;
    int32_t data_offset;
    uint64_t sectors;  // whole sectors in the image
    // Directory sectors the walk may still read. A real disc holds each
    // directory once, so all its directories together fit in the image (and
    // in far less than MAX_DIRS); a disc whose directories point back at each
    // other, or that nests huge directories, would otherwise make the walk's
    // work grow with the depth and hang the caller.
    uint64_t dir_budget;
};

struct SectorLayout {
    int32_t sector_size;
    int32_t data_offset;
};

// Tried in this order; the first whose sector 16 holds the descriptor wins.
static const SectorLayout c[4] = {
    {2048, 0},   // plain image: user data only
    {2352, 16},  // raw Mode 1: sync and header first
    {2352, 24},  // raw Mode 2: sync, header and sub-header first
    {2336, 8},   // Mode 2 without sync and header: the sub-header first
};

enum {
    PATH_MAX_IN = 1099,     // longest image or destination path handed in
    NAME_BUF = 256,         // a name from the disc, terminator included
    ENTRY_PATH = 600,       // an entry's path, terminator included
    PREFIX_BUF = 700,       // a subdirectory's prefix, terminator included
    DEST_BUF = 1800,        // a destination file path
    MAX_DEPTH = 12,         // deepest directory below the root
    MAX_DIR = 67108864,     // largest directory, in bytes
    MAX_DIRS = 134217728,   // all directories of a disc together, in bytes
    PIECE = 16,             // directory sectors a level of the walk holds
    RUN = 128,              // sectors fetched by one read
    RAW_MAX = 2352,         // one raw sector of the largest layout
    FORM2_DATA = 2324,      // user data of a Mode 2 Form 2 sector
    NAMES_PER_FILE = 1024,  // most names NTFS gives one file
};

// Where a directory record keeps what the walk reads, and its flags.
enum {
    REC_LEN = 0,     // length of the record; 0: none starts in the rest of the sector
    REC_EXTENT = 2,  // first sector (the little-endian half)
    REC_SIZE = 10,   // data length in bytes (the little-endian half)
    REC_FLAGS = 25,
    REC_ID_LEN = 32,
    REC_ID = 33,  // the identifier; also the length of the fixed part less one
    FLAG_DIR = 0x02,
    FLAG_MORE = 0x80,  // not the last record of a file of several extents
};

// Where the primary volume descriptor keeps its root directory's record.
enum {
    PVD_ROOT_EXTENT = 158,  // first sector (the little-endian half)
    PVD_ROOT_SIZE = 166,    // size in bytes (the little-endian half)
};

// The file table: grown by doubling from 256 entries, emptied at the start of
// every call and released at its end. One call at a time. Names live in the
// pool N, each once, and an entry's path is put together from its directory
// chain when it is needed: a table of whole paths would cost up to 600 bytes
// for a 34-byte record, and a disc full of records would take many times its
// own size in memory.
static IsoFileEntry* E;
static int32_t ne;
static int32_t cap;

// The directories walked, each with its name in N and its parent (-1 for
// the root's children).
struct IsoDirEntry {
    uint32_t name;
    int32_t parent;
};
static IsoDirEntry* D;
static int32_t nd;
static int32_t dcap;

// The name pool: terminated names end to end.
static char* N;
static uint32_t nn;
static uint32_t ncap;

// What few entries need beyond their row of E: the size of a file of 4 GiB
// and more, and the entries that name the same data as one another (a group,
// written as one file and hard links of it). A group's entries are count
// entries of XM from start on, in table order; the first is written, the
// others are linked to target. target moves on to an entry that had to be
// copied after all (its file had all the names it may have), and only the
// worker of the group's entry being written reads or moves it: the pool runs
// a group's entries one after another.
struct EntryExtra {
    uint64_t size;
    int32_t start;   // the group's first entry in XM, -1 for none
    int32_t count;   // entries in the group, 1 for none
    int32_t target;  // the entry whose file the next one links to
};
static EntryExtra* X;
static int32_t nx;
static int32_t xcap;
static int32_t* XM;
static int32_t nxm;

// The first sectors of the directories walked, as a set (open addressing,
// each sector stored plus one so that 0 marks a free slot): no directory
// extent is walked twice.
static uint64_t* walked;
static uint32_t walked_slots;
static uint32_t walked_used;

// Each level's piece of the directory it walks: the walk holds PIECE sectors
// a level whatever the size of the directories.
static unsigned char dir_piece[MAX_DEPTH + 1][PIECE * 2048];

// A run of raw sectors as read by the walk, and each worker's run and the
// user data it gathers from it for one write. Program-wide because only one
// call runs at a time; a worker's pages are touched only when it runs.
static unsigned char raw_buf[RUN * RAW_MAX];
static unsigned char worker_raw[KX_POOL_MAX][RUN * RAW_MAX];
static unsigned char worker_out[KX_POOL_MAX][RUN * FORM2_DATA];
// Each worker's own stream on the image, where the platform wants one for
// reads at the same time (else null, and the image's stream serves).
static FILE* worker_image[KX_POOL_MAX];
// Each worker's hunk of a CHD being decoded.
static KxChdCursor* worker_cursor[KX_POOL_MAX];

// Test seams: the workers of the pool (0 for one a processor), the free
// space and the hard links of the destination.
int kx_pool_workers = 0;
KxFreeSpaceFn kx_free_space_fn = kx_free_space;
KxLinkFn kx_link_fn = kx_dest_link;

static void* default_realloc(void* old, size_t size) { return realloc(old, size); }
KxReallocFn kx_realloc_fn = default_realloc;

void kx_table_state(int32_t* used, int32_t* allocated, int* has_storage) {
    *used = ne;
    *allocated = cap;
    *has_storage = E != NULL;
}

size_t kx_table_bytes(void) {
    return (size_t)cap * sizeof(IsoFileEntry) + (size_t)dcap * sizeof(IsoDirEntry) + ncap +
           (size_t)xcap * sizeof(EntryExtra) + (size_t)nxm * sizeof(int32_t) +
           (size_t)walked_slots * sizeof(uint64_t);
}

// The set of walked directories goes when the walk is over.
static void release_walked(void) {
    free(walked);
    walked = NULL;
    walked_slots = walked_used = 0;
}

static void release_table(void) {
    free(E);
    E = NULL;
    cap = 0;
    free(D);
    D = NULL;
    nd = dcap = 0;
    free(N);
    N = NULL;
    nn = ncap = 0;
    free(X);
    X = NULL;
    nx = xcap = 0;
    free(XM);
    XM = NULL;
    nxm = 0;
    release_walked();
}

// Formats a failure message into the caller's buffer, cut to its size.
static void set_msg(char* msg, int msg_size, const char* fmt, ...) {
    if (!msg || msg_size <= 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, (size_t)msg_size, fmt, ap);
    va_end(ap);
}

// ---------------------------------------------------------------- failures and stops

// Set from another thread; each block of the copy looks at it.
static std::atomic<int> stop_asked(0);

void kx_stop(int on) { stop_asked.store(on ? 1 : 0); }

int kx_stop_requested(void) { return stop_asked.load(); }

static KxFailure last_failure;

void kx_last_failure(KxFailure* out) { *out = last_failure; }

static const char* chain_words(int why) {
    switch (why) {
    case KXB_GAP: return "a gap between its extents";
    case KXB_OVERLAP: return "overlapping extents";
    case KXB_PAST_END: return "an extent past the last sector";
    case KXB_OTHER_NAMES: return "records of other names between its extents";
    default: return "its last record is marked to continue";
    }
}

// A failure in parts: its kind and figures, and its text formatted.
static void note_failure(KxFailure* f, int kind, int why, uint64_t a, uint64_t b, const char* fmt, ...) {
    f->kind = kind;
    f->why = why;
    f->a = a;
    f->b = b;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(f->text, sizeof f->text, fmt, ap);
    va_end(ap);
    f->reason[0] = 0;
}

static void note_reason(KxFailure* f, const char* reason) {
    snprintf(f->reason, sizeof f->reason, "%s", reason ? reason : "");
}

// The English message of a failure: what the command line prints.
static void english_message(const KxFailure* f, char* msg, int msg_size) {
    switch (f->kind) {
    case KXM_BAD_CUE: set_msg(msg, msg_size, "Unreadable .cue file"); break;
    case KXM_CUE_OUTSIDE:
        set_msg(msg, msg_size, "The cue sheet names a file outside its archive: %s", f->text);
        break;
    case KXM_CANNOT_OPEN:
        set_msg(msg, msg_size, "Cannot open the image: %s%s%s", f->text, f->reason[0] ? ": " : "", f->reason);
        break;
    case KXM_NOT_ISO: set_msg(msg, msg_size, "Not a recognized ISO9660 disc (2048/2336/2352)"); break;
    case KXM_PATH_TOO_LONG:
        set_msg(msg, msg_size, "Path too long on the disc (over 599 bytes): %s", f->text);
        break;
    case KXM_BROKEN_CHAIN:
        set_msg(msg, msg_size, "Broken multi-extent file on the disc (%s): %s", chain_words(f->why), f->text);
        break;
    case KXM_CANNOT_WRITE:
        set_msg(msg, msg_size, f->why ? KX_MSG_ACCESS_DENIED "%s" : "Cannot write: %s", f->text);
        break;
    case KXM_LINK_IN_DEST: set_msg(msg, msg_size, "Cannot write through a link: %s", f->text); break;
    case KXM_NO_SPACE:
        set_msg(msg, msg_size, "Not enough free space: %llu bytes to write, %llu bytes free (%s)",
                (unsigned long long)f->a, (unsigned long long)f->b, f->text);
        break;
    case KXM_READ_ERROR:
        set_msg(msg, msg_size, "Image read error: sector %u (%s)%s%s", (unsigned)f->a, f->text,
                f->reason[0] ? ": " : "", f->reason);
        break;
    case KXM_IMAGE_READ: set_msg(msg, msg_size, "Image read error: %s", f->text); break;
    case KXM_DIRECTORY_READ:
        set_msg(msg, msg_size, "Image read error: the disc's directories (%s)", f->text);
        break;
    case KXM_CANCELLED: set_msg(msg, msg_size, "Extraction cancelled"); break;
    default: set_msg(msg, msg_size, "Unreadable ISO directory"); break;
    }
}

// Ends a call with a failure: kept for kx_last_failure, said in msg.
static void fail_with(const KxFailure* f, char* msg, int msg_size) {
    if (f != &last_failure) last_failure = *f;
    english_message(f, msg, msg_size);
}

// The image could not be opened, for the reader's reason.
static int cannot_open(const char* image_path, const char* reason, char* msg, int msg_size) {
    note_failure(&last_failure, KXM_CANNOT_OPEN, 0, 0, 0, "%s", image_path);
    note_reason(&last_failure, reason);
    fail_with(&last_failure, msg, msg_size);
    return KX_CANNOT_OPEN;
}

// The same for a failure without a path or figures.
static int fail_plain(int kind, int result, char* msg, int msg_size) {
    note_failure(&last_failure, kind, 0, 0, 0, "%s", "");
    fail_with(&last_failure, msg, msg_size);
    return result;
}

static uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Sectors of size bytes, 2048 bytes a sector.
static uint64_t sectors_of(uint64_t size) { return (size + 2047) / 2048; }

// Reads up to count consecutive raw sectors, from sector on, into buf with one
// positional read, which the workers can make at the same time; returns how
// many whole sectors arrived. The offset is computed in 64 bits so that
// images beyond 4 GiB are reached.
static uint32_t read_run(const ImageReader* r, unsigned char* buf, uint64_t sector, uint32_t count) {
    if (r->chd) return kx_chd_read(r->cursor, r->stream, buf, sector, count);
    uint64_t offset = sector * (uint64_t)r->sector_size;
    size_t want = (size_t)count * (size_t)r->sector_size;
    size_t got = kx_read_at(r->stream, offset, buf, want);
    return (uint32_t)(got / (size_t)r->sector_size);
}

// The user data of sector k of a run read into buf, and its length: 2324
// bytes for a Mode 2 Form 2 sector (submode bit 0x20 of a raw Mode 2 sector),
// else 2048.
static uint32_t sector_data(const ImageReader* r, const unsigned char* buf, uint32_t k,
                            const unsigned char** data) {
    const unsigned char* raw = buf + (size_t)k * (size_t)r->sector_size;
    *data = raw + r->data_offset;
    if (r->data_offset == 24 && (raw[18] & 0x20)) return FORM2_DATA;
    return 2048;
}

// Reads the user data of one logical sector into out (at least 2324 bytes);
// 0, or -1 when the seek fails or the sector is not wholly in the image.
static int read_data(ImageReader* r, uint32_t sector, unsigned char* out, uint32_t* out_len) {
    if (read_run(r, raw_buf, sector, 1) != 1) return -1;
    const unsigned char* data;
    uint32_t len = sector_data(r, raw_buf, 0, &data);
    memcpy(out, data, len);
    *out_len = len;
    return 0;
}

// Makes room for one more of count items of item_size bytes in *table, growing
// it to first items, then by doubling; -1 when it cannot grow.
static int grow(void** table, int32_t count, int32_t* allocated, int32_t first, size_t item_size) {
    if (count < *allocated) return 0;
    // Doubling past the int32 count, or a byte size past size_t, would wrap
    // and leave a table smaller than the entries written into it.
    if (*allocated > INT32_MAX / 2) return -1;
    int32_t grown_cap = *allocated == 0 ? first : *allocated * 2;
    if ((size_t)grown_cap > SIZE_MAX / item_size) return -1;
    void* grown = kx_realloc_fn(*table, (size_t)grown_cap * item_size);
    if (!grown) return -1;
    *table = grown;
    *allocated = grown_cap;
    return 0;
}

// Appends a terminated name to N; its offset, or UINT32_MAX when N cannot grow.
static uint32_t add_name(const char* name) {
    size_t len = strlen(name) + 1;
    if (ncap - nn < len) {
        uint64_t want = ncap == 0 ? 4096 : (uint64_t)ncap * 2;
        while (want - nn < len) want *= 2;
        if (want > UINT32_MAX || want > SIZE_MAX) return UINT32_MAX;
        void* grown = kx_realloc_fn(N, (size_t)want);
        if (!grown) return UINT32_MAX;
        N = (char*)grown;
        ncap = (uint32_t)want;
    }
    uint32_t at = nn;
    memcpy(N + at, name, len);
    nn += (uint32_t)len;
    return at;
}

// Appends a row to X for entry k of size bytes, in no group yet; its index,
// or -1 when X cannot grow.
static int32_t add_extra(int32_t k, uint64_t size) {
    if (grow((void**)&X, nx, &xcap, 16, sizeof(EntryExtra)) != 0) return -1;
    X[nx].size = size;
    X[nx].start = -1;
    X[nx].count = 1;
    X[nx].target = k;
    return nx++;
}

// Appends one file of size bytes to E; -1 when the table or the pool cannot
// grow. A size past 32 bits (a file of several extents) gets a row of X.
static int add_entry(const char* name, int32_t dir, uint32_t first, uint64_t size) {
    if (grow((void**)&E, ne, &cap, 256, sizeof(IsoFileEntry)) != 0) return -1;
    uint32_t at = add_name(name);
    if (at == UINT32_MAX) return -1;
    int32_t extra = -1;
    if (size > UINT32_MAX && (extra = add_extra(ne, size)) < 0) return -1;
    IsoFileEntry* e = &E[ne];
    e->name = at;
    e->dir = dir;
    e->first_sector = first;
    e->size = (uint32_t)size;
    e->extra = extra;
    ne++;
    return 0;
}

// An entry's size in bytes, whether or not it has a row of X.
static uint64_t entry_size(const IsoFileEntry* e) { return e->extra >= 0 ? X[e->extra].size : e->size; }

// The group of an entry, or null when it shares its data with no other.
static EntryExtra* group_of(const IsoFileEntry* e) {
    return e->extra >= 0 && X[e->extra].count > 1 ? &X[e->extra] : NULL;
}

// Appends one directory to D; its index, or -1 when D or the pool cannot grow.
static int32_t add_dir(const char* name, int32_t parent) {
    if (grow((void**)&D, nd, &dcap, 64, sizeof(IsoDirEntry)) != 0) return -1;
    uint32_t at = add_name(name);
    if (at == UINT32_MAX) return -1;
    D[nd].name = at;
    D[nd].parent = parent;
    return nd++;
}

// The path of a name inside directory dir, as the walk met it: each level is
// the parent's path, '/', and the name. The walk holds no path longer than
// 599 bytes, so nothing is cut but what does not fit out.
static void join_path(int32_t dir, const char* name, char* out, size_t out_size) {
    int32_t chain[MAX_DEPTH + 2];
    int32_t depth = 0;
    for (int32_t d = dir; d >= 0 && depth < MAX_DEPTH + 2; d = D[d].parent) chain[depth++] = d;
    char path[ENTRY_PATH] = "";
    char prefix[PREFIX_BUF] = "";
    while (depth > 0) {
        snprintf(path, sizeof path, "%s%s", prefix, N + D[chain[--depth]].name);
        snprintf(prefix, sizeof prefix, "%s/", path);
    }
    snprintf(out, out_size, "%s%s", prefix, name);
}

// An entry's path inside the image, '/' between levels, at most 599 bytes.
static void entry_path(const IsoFileEntry* e, char path[ENTRY_PATH]) {
    join_path(e->dir, N + e->name, path, ENTRY_PATH);
}

// Adds a directory's first sector to the set of walked ones; 1 when it was
// there already (a disc whose records lead to one directory many times would
// have its tree, and the file table, grow with every time), 0 when added, -1
// when the set cannot grow. The set is kept at most half full.
static int mark_walked(uint32_t first) {
    if ((uint64_t)(walked_used + 1) * 2 > walked_slots) {
        if (walked_slots > UINT32_MAX / 4 || (size_t)walked_slots * 2 > SIZE_MAX / sizeof(uint64_t))
            return -1;
        uint32_t slots = walked_slots ? walked_slots * 2 : 64;
        uint64_t* grown = (uint64_t*)kx_realloc_fn(NULL, (size_t)slots * sizeof(uint64_t));
        if (!grown) return -1;
        memset(grown, 0, (size_t)slots * sizeof(uint64_t));
        for (uint32_t k = 0; k < walked_slots; k++) {
            if (!walked[k]) continue;
            uint32_t at = (uint32_t)(walked[k] * 2654435761u) & (slots - 1);
            while (grown[at]) at = (at + 1) & (slots - 1);
            grown[at] = walked[k];
        }
        free(walked);
        walked = grown;
        walked_slots = slots;
    }
    uint64_t key = (uint64_t)first + 1;
    uint32_t at = (uint32_t)(key * 2654435761u) & (walked_slots - 1);
    for (; walked[at]; at = (at + 1) & (walked_slots - 1))
        if (walked[at] == key) return 1;
    walked[at] = key;
    walked_used++;
    return 0;
}

// 1 when a name taken from the disc names an entry inside its directory, and
// nothing else, as Windows would write it: "." and ".." would climb out of
// the destination, a separator or a drive colon would start a new path or an
// alternate stream, a trailing dot or blank would be dropped (two names
// becoming one), and a device name would reach a device instead of a file.
static int name_is_safe(const char* name) { return kx_is_plain_name(name, strlen(name)); }

// The walk as it goes: the image, and why it failed when it can say more
// than that a directory is unreadable.
struct Walk {
    ImageReader* r;
    KxFailure fail;
};

// The records of a file of several extents met so far in one directory: its
// identifier as the disc has it, its name, where its data begins, its size
// so far and the sector where its next extent must begin.
struct Chain {
    int open;
    unsigned char id[NAME_BUF];
    uint32_t id_len;
    char name[NAME_BUF];
    uint32_t first;
    uint64_t size;
    uint64_t next;
};

// The piece of one directory that a level holds: PIECE sectors of user data
// from byte from of the directory on (have bytes), in slots of 2048 bytes.
struct DirPiece {
    unsigned char* buf;
    uint32_t first;    // the directory's first sector
    uint32_t sectors;  // the directory's sectors
    uint32_t from;
    uint32_t have;
};

// Makes the piece hold the directory's bytes at to at + len (len at most a
// record's 255 bytes, inside the directory), reading from the sector that
// holds at when it does not; 0, or -1 when a sector cannot be read.
static int piece_holds(const ImageReader* r, DirPiece* pc, uint32_t at, uint32_t len) {
    if (at >= pc->from && at + len <= pc->from + pc->have) return 0;
    uint32_t s = at / 2048;
    uint32_t want = pc->sectors - s < (uint32_t)PIECE ? pc->sectors - s : (uint32_t)PIECE;
    uint32_t got = read_run(r, raw_buf, (uint64_t)pc->first + s, want);
    // Each sector's data goes into its own 2048-byte slot. A Form 2 sector
    // carries 2324 bytes, which would run into the next slot (or past the
    // piece); only its first 2048 bytes are kept, as for any other sector.
    for (uint32_t k = 0; k < got; k++) {
        const unsigned char* data;
        sector_data(r, raw_buf, k, &data);
        memcpy(pc->buf + (size_t)k * 2048, data, 2048);
    }
    if (got < want) return -1;
    pc->from = s * 2048;
    pc->have = want * 2048;
    return 0;
}

// A walk that fails naming a file, the name in directory dir: the failure
// (its kind and why, with the file's path), then -1.
static int walk_fails(Walk* w, int kind, int why, int32_t dir, const char* name) {
    char path[ENTRY_PATH + NAME_BUF + 1];
    join_path(dir, name, path, sizeof path);
    note_failure(&w->fail, kind, why, 0, 0, "%s", path);
    return -1;
}

static int broken_chain(Walk* w, const Chain* ch, int32_t dir, int why) {
    return walk_fails(w, KXM_BROKEN_CHAIN, why, dir, ch->name);
}

// Takes one record of a file into the chain of a file of several extents or
// into E. Every extent but the last must be a whole number of sectors and the
// next must begin where it ends: anything else would leave a hole in the
// file, or have its bytes read twice (a few records over one extent would
// make a tiny image write without end). 0, or -1.
static int take_file(Walk* w, Chain* ch, const char* name, int32_t dir, const unsigned char* rec,
                     uint32_t id_len) {
    uint32_t extent = le32(rec + REC_EXTENT);
    uint32_t size = le32(rec + REC_SIZE);
    int more = (rec[REC_FLAGS] & FLAG_MORE) != 0;
    if (!ch->open) {
        if (!more) return add_entry(name, dir, extent, size);
        ch->open = 1;
        memcpy(ch->id, rec + REC_ID, id_len);
        ch->id_len = id_len;
        snprintf(ch->name, sizeof ch->name, "%s", name);
        ch->first = extent;
        ch->size = 0;
        ch->next = extent;
    }
    if (extent != ch->next) return broken_chain(w, ch, dir, extent > ch->next ? KXB_GAP : KXB_OVERLAP);
    ch->size += size;
    ch->next = (uint64_t)extent + sectors_of(size);
    // Sector numbers are 32 bits: a file running past the last one is no
    // file of a disc, and its sector count would not fit the copy's.
    if (ch->next > UINT32_MAX) return broken_chain(w, ch, dir, KXB_PAST_END);
    if (more) return size % 2048 == 0 ? 0 : broken_chain(w, ch, dir, KXB_GAP);
    ch->open = 0;
    return add_entry(ch->name, dir, ch->first, ch->size);
}

static int walk(Walk* w, uint32_t first, uint32_t size, int32_t dir, int32_t depth, size_t path_len);

// Takes one record of a directory: a subdirectory is walked, a file entered
// (or added to the chain of a file of several extents). dir and path_len are
// the directory's index in D and the length of its path. 0, or -1.
static int take_record(Walk* w, Chain* ch, const unsigned char* rec, uint32_t len, int32_t dir, int32_t depth,
                       size_t path_len) {
    uint32_t id_len = rec[REC_ID_LEN];
    // An identifier running past its record would be read from the next
    // record or past the piece.
    if (REC_ID + id_len > len) return -1;
    const unsigned char* id = rec + REC_ID;
    int is_dir = (rec[REC_FLAGS] & FLAG_DIR) != 0;
    // The records of a file of several extents follow one another.
    if (ch->open && (is_dir || id_len != ch->id_len || memcmp(id, ch->id, id_len) != 0))
        return broken_chain(w, ch, dir, KXB_OTHER_NAMES);
    if (id_len == 1 && (id[0] == 0 || id[0] == 1)) return 0;  // itself, its parent

    // The identifier is taken as a string: a zero byte in it ends the name
    // there, as a version suffix does.
    char name[NAME_BUF];
    memcpy(name, id, id_len);
    name[id_len] = 0;
    char* version = strchr(name, ';');
    if (version) *version = 0;
    size_t name_len = strlen(name);
    // A file without extension is recorded "NAME.": the dot is the
    // separator, no part of the name. A directory has no such separator, and
    // its trailing dot, which Windows would drop, is its own.
    if (!is_dir && name_len > 0 && name[name_len - 1] == '.') name[--name_len] = 0;
    // Checked here, before anything is written: the copy runs only after
    // the whole tree has been walked.
    if (!name_is_safe(name)) return -1;
    // A longer path would be cut to the table's 599 bytes, and two files
    // would land under one cut name.
    size_t full_len = path_len + (path_len ? 1 : 0) + name_len;
    if (full_len > ENTRY_PATH - 1) return walk_fails(w, KXM_PATH_TOO_LONG, 0, dir, name);

    if (is_dir) {
        int32_t sub = add_dir(name, dir);
        if (sub < 0) return -1;
        return walk(w, le32(rec + REC_EXTENT), le32(rec + REC_SIZE), sub, depth + 1, full_len);
    }
    return take_file(w, ch, name, dir, rec, id_len);
}

// Adds every file below one directory to E: its extent is size bytes from
// sector first; dir is its index in D (-1 for the root), path_len the length
// of its path. The directory is read PIECE sectors at a time into its level's
// piece, so that the walk holds little whatever the directories' sizes. 0, or
// -1 when the directory cannot be read or is malformed.
static int walk(Walk* w, uint32_t first, uint32_t size, int32_t dir, int32_t depth, size_t path_len) {
    if (depth > MAX_DEPTH) return -1;
    if (size > (uint32_t)MAX_DIR) return -1;
    uint32_t n = (uint32_t)sectors_of(size);
    if (n == 0) return 0;
    ImageReader* r = w->r;
    if (n > r->dir_budget || (uint64_t)first + n > r->sectors) return -1;
    if (mark_walked(first) != 0) return -1;
    r->dir_budget -= n;

    DirPiece pc = {dir_piece[depth], first, n, 0, 0};
    Chain ch;
    ch.open = 0;
    uint32_t p = 0;
    while (p < size) {
        if (piece_holds(r, &pc, p, 1) != 0) return -1;
        uint32_t len = pc.buf[p - pc.from + REC_LEN];
        if (len == 0) {
            p = p - p % 2048 + 2048;
            continue;
        }
        uint32_t at = p;
        p += len;
        // A record that ends past the directory's size ends the directory;
        // since size never exceeds the directory's sectors, every record read
        // below lies wholly inside them.
        if (p > size) break;
        // The fields read below reach byte 33 of the record; a shorter record
        // would have them read from the next record or past the piece.
        if (len < REC_ID + 1) return -1;
        if (piece_holds(r, &pc, at, len) != 0) return -1;
        if (take_record(w, &ch, pc.buf + (at - pc.from), len, dir, depth, path_len) != 0) return -1;
    }
    if (ch.open) return broken_chain(w, &ch, dir, KXB_LAST_CONTINUES);
    return 0;
}

// Creates one directory from a UTF-8 path; failures show up later as a file
// that cannot be opened for writing.
static void mkd(const char* path) { kx_mkdir(path); }

// Creates a directory and each of its parents, never a drive prefix such as C:
// alone and never the empty string of a path that begins with a separator.
static void mkdirs(const char* path) {
    char p[PATH_MAX_IN + 1];
    snprintf(p, sizeof p, "%s", path);
    // Every file of a folder asks for the same parents again; once the whole
    // path is a directory, each of its parents exists and every mkd would fail.
    if (kx_is_dir(p)) return;
    for (size_t j = 1; p[j]; j++) {
        if (p[j] != '/' && p[j] != '\\') continue;
        char sep = p[j];
        p[j] = 0;
        if (!(j == 2 && p[1] == ':')) mkd(p);
        p[j] = sep;
    }
    mkd(p);
}

// 1 when the image a cue sheet names stays inside root, below which the cue
// sheet lies: a relative name of plain levels (no "." or "..", no drive or
// stream colon, no device; '\\' separates levels, as the cue sheet's Windows
// writers mean it) that passes through no link below root. A name that
// would leave root makes the disc's files come from somewhere else.
static int names_inside(const char* cue_path, const char* root, char* name) {
    for (char* s = name; *s; s++)
        if (*s == '\\') *s = '/';
    for (const char* p = name;;) {
        size_t len = strcspn(p, "/");
        char level[ENTRY_PATH];
        if (len == 0 || len >= sizeof level) return 0;
        memcpy(level, p, len);
        level[len] = 0;
        if (!name_is_safe(level)) return 0;
        if (!p[len]) break;
        p += len + 1;
    }
    size_t nr = strlen(root);
    if (strncmp(cue_path, root, nr) != 0 || cue_path[nr] != '/') return 0;
    const char* cue_rel = cue_path + nr + 1;
    const char* cut = strrchr(cue_rel, '/');
    char rel[PATH_MAX_IN + 1];
    int n = snprintf(rel, sizeof rel, "%.*s%s", cut ? (int)(cut - cue_rel + 1) : 0, cue_rel, name);
    if (n < 0 || n >= (int)sizeof rel) return 0;
    uint64_t len = 0;
    size_t link_len = 0;
    return kx_dest_probe(root, rel, &len, &link_len) != KX_DEST_LINK;
}

// Finds the image that a cue sheet names in its first FILE entry with a quoted
// name, relative to the cue sheet's directory; 0, -1 when the cue sheet cannot
// be read or names nothing, 1 when the image path had to be cut, 2 (the name
// in image) when root is given and the name leads outside it.
static int resolve_cue(const char* cue_path, const char* root, char* image, size_t image_size) {
    FILE* cue = kx_open(cue_path, "rb");
    if (!cue) return -1;
    char line[1100];
    char name[1100];
    int found = 0;
    // A line longer than the buffer arrives in pieces, each searched alone.
    while (kx_read_line(cue, line, (int)sizeof line) == 0) {
        const char* file = strstr(line, "FILE");
        if (!file) continue;
        const char* open_q = strchr(file, '"');
        if (!open_q) continue;
        const char* close_q = strchr(open_q + 1, '"');
        if (!close_q) continue;
        size_t len = (size_t)(close_q - open_q - 1);
        memcpy(name, open_q + 1, len);
        name[len] = 0;
        found = 1;
        break;
    }
    kx_close(cue);
    if (!found) return -1;
    if (root && !names_inside(cue_path, root, name)) {
        snprintf(image, image_size, "%s", name);
        return 2;
    }

    char dir[PATH_MAX_IN + 1];
    snprintf(dir, sizeof dir, "%s", cue_path);
    char* cut = NULL;
    for (char* s = dir; *s; s++)
        if (*s == '/' || *s == '\\') cut = s;
    if (cut)
        cut[1] = 0;
    else
        dir[0] = 0;
    return snprintf(image, image_size, "%s%s", dir, name) >= (int)image_size ? 1 : 0;
}

// The bytes free on the volume of dest, asked of dest or, when it is not made
// yet, of its nearest parent that exists; -1 when none answers.
static int dest_free_space(const char* dest, uint64_t* bytes) {
    char p[PATH_MAX_IN + 1];
    snprintf(p, sizeof p, "%s", dest);
    for (;;) {
        if (kx_free_space_fn(p[0] ? p : ".", bytes) == 0) return 0;
        char* cut = NULL;
        for (char* s = p; *s; s++)
            if (*s == '/' || *s == '\\') cut = s;
        if (!p[0]) return -1;
        if (!cut)
            p[0] = 0;  // a relative path: the current directory
        else if (cut == p) {
            if (!p[1]) return -1;  // the root itself did not answer
            p[1] = 0;
        } else {
            *cut = 0;
        }
    }
}

static void fold_path(const char* path, char* out, size_t size);

// A 64-bit FNV-1a of an entry's path as a file system that ignores case sees
// it (fold_path).
static uint64_t folded_hash(const IsoFileEntry* e) {
    char path[ENTRY_PATH];
    char folded_path[ENTRY_PATH];
    entry_path(e, path);
    fold_path(path, folded_path, sizeof folded_path);
    uint64_t h = 14695981039346656037ull;
    for (const char* s = folded_path; *s; s++) h = (h ^ (unsigned char)*s) * 1099511628211ull;
    return h;
}

// 1 when entries a and b name the same data: the same first sector and size.
static int same_data(int32_t a, int32_t b) {
    return E[a].first_sector == E[b].first_sector && entry_size(&E[a]) == entry_size(&E[b]);
}

// Orders entry indices by their data, then by table order.
static int by_data(const void* pa, const void* pb) {
    int32_t a = *(const int32_t*)pa, b = *(const int32_t*)pb;
    if (E[a].first_sector != E[b].first_sector) return E[a].first_sector < E[b].first_sector ? -1 : 1;
    uint64_t sa = entry_size(&E[a]), sb = entry_size(&E[b]);
    if (sa != sb) return sa < sb ? -1 : 1;
    return a < b ? -1 : a > b;
}

// The end of the run of entries with the same data as order[i] in order[0..m).
static int32_t run_end(const int32_t* order, int32_t m, int32_t i) {
    int32_t j = i + 1;
    while (j < m && same_data(order[i], order[j])) j++;
    return j;
}

static int by_value(const void* pa, const void* pb) {
    uint64_t a = *(const uint64_t*)pa, b = *(const uint64_t*)pb;
    return a < b ? -1 : a > b;
}

// 1 when no other entry's path hashes as entry k's does, in the sorted hashes.
static int path_once(const uint64_t* hashes, int32_t n, int32_t k) {
    uint64_t h = folded_hash(&E[k]);
    int32_t lo = 0, hi = n;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (hashes[mid] < h)
            lo = mid + 1;
        else
            hi = mid;
    }
    return !(lo + 1 < n && hashes[lo + 1] == h);
}

// Keeps, of the runs of entries with the same data in order, the entries
// whose path no other entry of the disc takes (in any letter case, as Windows
// sees them); their count. Such a path is written more than once, the later
// over the earlier, and a link made to it, or from it, would give some other
// entry's bytes. A hash that two paths share makes copies of both, which is
// only slower.
static int keep_unique_paths(int32_t* order, int32_t m, int32_t* kept) {
    uint64_t* hashes = (uint64_t*)kx_realloc_fn(NULL, (size_t)ne * sizeof(uint64_t));
    if (!hashes) return -1;
    for (int32_t k = 0; k < ne; k++) hashes[k] = folded_hash(&E[k]);
    qsort(hashes, (size_t)ne, sizeof *hashes, by_value);
    *kept = 0;
    for (int32_t i = 0, j; i < m; i = j) {
        j = run_end(order, m, i);
        for (int32_t t = i; j - i > 1 && t < j; t++)
            if (path_once(hashes, ne, order[t])) order[(*kept)++] = order[t];
    }
    free(hashes);
    return 0;
}

// Makes a group (a row of X and its entries in XM) of every run of two or
// more entries with the same data in order[0..m); 0, or -1.
static int make_groups(const int32_t* order, int32_t m) {
    int32_t grouped = 0;
    for (int32_t i = 0, j; i < m; i = j) {
        j = run_end(order, m, i);
        if (j - i > 1) grouped += j - i;
    }
    if (grouped == 0) return 0;
    XM = (int32_t*)kx_realloc_fn(NULL, (size_t)grouped * sizeof(int32_t));
    if (!XM) return -1;
    for (int32_t i = 0, j; i < m; i = j) {
        j = run_end(order, m, i);
        if (j - i < 2) continue;
        int32_t first = order[i];
        int32_t row = E[first].extra >= 0 ? E[first].extra : add_extra(first, entry_size(&E[first]));
        if (row < 0) return -1;
        X[row].start = nxm;
        X[row].count = j - i;
        X[row].target = first;
        for (int32_t t = i; t < j; t++) {
            XM[nxm++] = order[t];
            E[order[t]].extra = row;
        }
    }
    return 0;
}

// Finds the entries that name the same data, as a mastering tool writes the
// hard links of the tree it was given (and a hostile disc writes thousands of
// records over one extent), and makes groups of them; 0, or -1 when memory
// runs out. Empty files share nothing.
static int find_groups(void) {
    if (ne < 2) return 0;
    int32_t* order = (int32_t*)kx_realloc_fn(NULL, (size_t)ne * sizeof(int32_t));
    if (!order) return -1;
    int32_t m = 0;
    for (int32_t k = 0; k < ne; k++)
        if (entry_size(&E[k]) > 0) order[m++] = k;
    qsort(order, (size_t)m, sizeof *order, by_data);
    int shared = 0;
    for (int32_t i = 1; i < m && !shared; i++) shared = same_data(order[i - 1], order[i]);
    int32_t kept = 0;
    int rc = 0;
    if (shared) rc = keep_unique_paths(order, m, &kept) != 0 ? -1 : make_groups(order, kept);
    free(order);
    return rc;
}

// The bytes the copy writes for entry k: a group's first entry counts once
// for every NAMES_PER_FILE of its entries (a file takes no more names on
// NTFS, and the next entry is then copied), its other entries are links.
static uint64_t bytes_to_write(int32_t k) {
    const EntryExtra* g = group_of(&E[k]);
    if (!g) return entry_size(&E[k]);
    if (XM[g->start] != k) return 0;
    return entry_size(&E[k]) * (uint64_t)((g->count + NAMES_PER_FILE - 1) / NAMES_PER_FILE);
}

// Refuses, before anything is written, a disc whose files would not fit the
// destination's volume: a disc whose records overlap many times over would
// otherwise fill it. The sizes are the directory's (Form 2 sectors write
// somewhat more, which a full disk still catches); files that are present
// with their size are passed over and write nothing, which matters only when
// the whole would not fit. 0, or 5 with the message written.
static int check_space(const char* dest, char* msg, int msg_size) {
    uint64_t need = 0;
    for (int32_t k = 0; k < ne; k++) need += bytes_to_write(k);
    uint64_t avail = 0;
    if (need == 0 || dest_free_space(dest, &avail) != 0 || need <= avail) return 0;
    for (int32_t k = 0; k < ne && need > avail; k++) {
        if (bytes_to_write(k) == 0) continue;
        char path[ENTRY_PATH];
        entry_path(&E[k], path);
        uint64_t len = 0;
        size_t link_len = 0;
        uint64_t size = entry_size(&E[k]);
        if (kx_dest_probe(dest, path, &len, &link_len) == KX_DEST_FILE && len == size) need -= size;
    }
    if (need <= avail) return 0;
    note_failure(&last_failure, KXM_NO_SPACE, 0, need, avail, "%s", dest);
    fail_with(&last_failure, msg, msg_size);
    return KX_CANNOT_WRITE;
}

// The copy as the calling thread keeps it, handed to the pool's operations.
struct CopyJob {
    const ImageReader* reader;
    const char* dest;
    ExtractProgressFn progress;
    void* user;
    uint64_t done;  // bytes of the entries reported so far
    uint64_t total;
    uint32_t reported;             // sectors of the entry being reported that had their callbacks
    char last_parent[ENTRY_PATH];  // the folder made for the entry before, below dest
    int32_t folded_for;            // the entry whose path later_folded holds
    char later_folded[ENTRY_PATH];
    uint64_t unit;  // the unit in which dest's volume gives files room
};

// What a worker leaves for the calling thread about the entry of a window
// slot; read once the entry is done.
struct CopyOutcome {
    int passed;   // present whole or linked: reported at once, as one step
    int created;  // nothing was at its path before this call wrote it
    KxFailure fail;
};
static CopyOutcome outcomes[KX_POOL_WINDOW];
// The folded paths (fold_path) of the entries of the window slots.
static char folded[KX_POOL_WINDOW][ENTRY_PATH];

static void dest_path(const CopyJob* job, const IsoFileEntry* e, char* dst, size_t size) {
    char path[ENTRY_PATH];
    entry_path(e, path);
    snprintf(dst, size, "%s/%s", job->dest, path);
}

// The callers clear errno before the call that failed: a refusal left in it
// is that call's.
static int cannot_write(CopyOutcome* o, const char* dst) {
    // The system refused the write (a protected or read-only folder).
    int refused = errno == EACCES || errno == EPERM;
    note_failure(&o->fail, KXM_CANNOT_WRITE, refused, 0, 0, "%s", dst);
    return KX_CANNOT_WRITE;
}

static int cannot_link(CopyOutcome* o, const char* dest, const char* path, size_t link_len) {
    note_failure(&o->fail, KXM_LINK_IN_DEST, 0, 0, 0, "%s/%.*s", dest, (int)link_len, path);
    return KX_CANNOT_WRITE;
}

static int cancelled(CopyOutcome* o) {
    note_failure(&o->fail, KXM_CANCELLED, 0, 0, 0, "%s", "");
    return KX_CANCELLED;
}

// Copies the sectors of an entry into out with the worker's buffers,
// publishing after each write how many of the file's sectors have reached the
// system. 0 (also when an earlier entry's failure stops it), 5, 6, or 7 when
// kx_stop asks, with the failure in o.
static int copy_sectors(const ImageReader* r, const IsoFileEntry* e, FILE* out, int worker, KxPoolTask* task,
                        CopyOutcome* o, const char* dst) {
    unsigned char* raw = worker_raw[worker];
    unsigned char* gather = worker_out[worker];
    // Below 2^32: the walk refuses a file that runs past the last sector.
    uint32_t sectors = (uint32_t)sectors_of(entry_size(e));
    uint64_t remaining = entry_size(e);
    uint32_t i = 0;
    // After a short run the rest is read one sector at a time, so that a read
    // failure names exactly the first sector that cannot be read.
    uint32_t run = RUN;
    // Where each sector of a run ends in the bytes of its write: a sector
    // counts as written only when all of its bytes were.
    size_t ends[RUN];
    while (i < sectors) {
        if (kx_stop_requested()) return cancelled(o);
        uint32_t want = sectors - i < run ? sectors - i : run;
        uint32_t got = read_run(r, raw, (uint64_t)e->first_sector + i, want);
        // The user data of consecutive plain sectors already lies end to end in
        // the run and is written from there; other layouts gather it first.
        const unsigned char* pending_at = NULL;
        size_t pending = 0;
        for (uint32_t k = 0; k < got; k++) {
            const unsigned char* data;
            uint32_t len = sector_data(r, raw, k, &data);
            size_t w;
            if (len == FORM2_DATA) {
                w = FORM2_DATA;  // a Form 2 sector is written whole, even the last
            } else {
                w = remaining < 2048 ? (size_t)remaining : 2048;
                remaining -= w;
            }
            if (r->sector_size == 2048) {
                if (pending == 0) pending_at = data;
            } else {
                pending_at = gather;
                memcpy(gather + pending, data, w);
            }
            pending += w;
            ends[k] = pending;
        }
        errno = 0;
        size_t wrote = pending ? kx_write(out, pending_at, pending) : 0;
        int write_error = errno;  // the progress report below may change it
        uint32_t whole = 0;
        while (whole < got && ends[whole] <= wrote) whole++;
        if (whole > 0 && kx_pool_progress(task, i + whole)) return 0;
        if (wrote != pending) {
            errno = write_error;
            return cannot_write(o, dst);
        }
        i += got;
        if (got < want && want > 1) {
            run = 1;
            continue;
        }
        if (got < want) {
            // What was written stays on disk.
            char path[ENTRY_PATH];
            entry_path(e, path);
            note_failure(&o->fail, KXM_READ_ERROR, 0, e->first_sector + i, 0, "%s", path);
            if (r->chd) note_reason(&o->fail, kx_chd_error(r->cursor));
            return KX_READ_ERROR;
        }
    }
    return 0;
}

// Counts the Form 2 sectors of an entry with the worker's buffers, stopping
// past most; -1 when a sector cannot be read.
static int64_t count_form2(const ImageReader* r, const IsoFileEntry* e, int worker, uint64_t most) {
    unsigned char* raw = worker_raw[worker];
    uint32_t sectors = (uint32_t)sectors_of(entry_size(e));
    uint64_t form2 = 0;
    for (uint32_t i = 0; i < sectors && form2 <= most;) {
        uint32_t want = sectors - i < (uint32_t)RUN ? sectors - i : (uint32_t)RUN;
        if (read_run(r, raw, (uint64_t)e->first_sector + i, want) != want) return -1;
        for (uint32_t k = 0; k < want; k++) {
            const unsigned char* data;
            if (sector_data(r, raw, k, &data) == FORM2_DATA) form2++;
        }
        i += want;
    }
    return (int64_t)form2;
}

// 1 when a file of len bytes is what copying entry e writes. A Form 2
// sector writes 2324 bytes where a Form 1 sector writes 2048 (the last of
// them what remains of the size), so a file of n sectors with f of Form 2
// writes its size when f is 0, else 2048 n + 276 f bytes: the length tells f,
// and the sub-headers of the file's sectors must say the same. Only a raw
// Mode 2 image has Form 2 sectors; elsewhere nothing is read.
static int is_whole_copy(const ImageReader* r, const IsoFileEntry* e, uint64_t len, int worker) {
    uint64_t size = entry_size(e);
    if (r->data_offset != 24) return len == size;
    uint64_t full = sectors_of(size) * 2048;
    const uint64_t extra = FORM2_DATA - 2048;
    uint64_t form2;
    if (len == size)
        form2 = 0;
    else if (len > full && (len - full) % extra == 0 && (len - full) / extra <= full / 2048)
        form2 = (len - full) / extra;
    else
        return 0;
    return count_form2(r, e, worker, form2) == (int64_t)form2;
}

static int same_file(const KxFileId* a, const KxFileId* b) {
    return a->volume == b->volume && a->index == b->index;
}

// 1 when every name of the file id, at the path of entry k of group g, is the
// path of an entry of the group: then the group is as an earlier call linked
// it, and no name outside the disc's files shares the file. The group's
// paths differ from one another, so each one but k's that leads to the file
// is another of its names.
static int names_are_the_group(const CopyJob* job, const EntryExtra* g, int32_t k, const KxFileId* id) {
    uint32_t names = 1;
    for (int32_t i = 0; i < g->count && names < id->names; i++) {
        int32_t m = XM[g->start + i];
        if (m == k) continue;
        char path[ENTRY_PATH];
        entry_path(&E[m], path);
        KxFileId other;
        size_t link_len = 0;
        if (kx_dest_identify(job->dest, path, &other, &link_len) == KX_DEST_FILE && same_file(&other, id))
            names++;
    }
    return names == id->names;
}

// What stands at entry k's path, as the copy of its own bytes sees it: a
// file with other names counts as absent (it is replaced), unless the entry
// is in a group and all of those names are the group's. One of KX_DEST_*,
// the length of a file in *len.
static int look_at_own(const CopyJob* job, int32_t k, const char* path, uint64_t* len, size_t* link_len) {
    const EntryExtra* g = group_of(&E[k]);
    if (!g) return kx_dest_probe(job->dest, path, len, link_len);
    KxFileId id;
    int seen = kx_dest_identify(job->dest, path, &id, link_len);
    if (seen != KX_DEST_FILE) return seen;
    *len = id.size;
    return id.names <= 1 || names_are_the_group(job, g, k, &id) ? KX_DEST_FILE : KX_DEST_ABSENT;
}

// A worker's copy of entry k's bytes into the destination, whose folder
// exists: passed over when present whole, else written whole. On Windows the
// close is where a scanner makes the writer wait, so it stays on the worker.
static int copy_own(const CopyJob* job, int32_t k, const ImageReader* reader, int worker, KxPoolTask* task,
                    CopyOutcome* o) {
    const IsoFileEntry* e = &E[k];
    char path[ENTRY_PATH];
    entry_path(e, path);
    char dst[DEST_BUF];
    snprintf(dst, sizeof dst, "%s/%s", job->dest, path);
    // Only the length is compared: a file of the length the copy writes
    // counts as copied. Where nothing is at the path, as on a first import,
    // there is nothing to look at (a link in the way is refused by the create
    // as well).
    int absent = !kx_exists(dst);
    uint64_t len = 0;
    size_t link_len = 0;
    int seen = absent ? KX_DEST_ABSENT : look_at_own(job, k, path, &len, &link_len);
    if (seen == KX_DEST_FILE && is_whole_copy(reader, e, len, worker)) {
        o->passed = 1;
        return 0;
    }
    int why = seen;
    errno = 0;
    FILE* out = seen == KX_DEST_LINK ? NULL : kx_dest_create(job->dest, path, &why, &link_len);
    if (!out) return why == KX_DEST_LINK ? cannot_link(o, job->dest, path, link_len) : cannot_write(o, dst);
    o->created = absent;
    kx_unbuffered(out);
    int rc = copy_sectors(reader, e, out, worker, task, o, dst);
    // Buffered data is written out at the close; a full disk can show up only here.
    errno = 0;
    if (kx_close(out) != 0 && rc == 0) rc = cannot_write(o, dst);
    // A stopped copy is no file of the disc: the next call writes it whole.
    if (rc == KX_CANCELLED) kx_remove(dst);
    return rc;
}

// A worker's copy of entry k, a group's entry after its first: passed over
// when its path leads to the group's file already, else made a hard link of
// it. When no link can be made (a volume without links, or a file with all
// the names it may have), the entry is copied after all, and the group's next
// entries link to its file.
static int copy_linked(const CopyJob* job, int32_t k, const ImageReader* reader, int worker, KxPoolTask* task,
                       CopyOutcome* o) {
    EntryExtra* g = &X[E[k].extra];
    char path[ENTRY_PATH];
    char target[ENTRY_PATH];
    entry_path(&E[k], path);
    entry_path(&E[g->target], target);
    char dst[DEST_BUF];
    snprintf(dst, sizeof dst, "%s/%s", job->dest, path);
    int absent = !kx_exists(dst);
    KxFileId mine, theirs;
    size_t link_len = 0;
    int seen = absent ? KX_DEST_ABSENT : kx_dest_identify(job->dest, path, &mine, &link_len);
    if (seen == KX_DEST_LINK) return cannot_link(o, job->dest, path, link_len);
    if (seen == KX_DEST_FILE && kx_dest_identify(job->dest, target, &theirs, &link_len) == KX_DEST_FILE &&
        same_file(&mine, &theirs)) {
        o->passed = 1;
        return 0;
    }
    int why = KX_DEST_ABSENT;
    errno = 0;
    if (kx_link_fn(job->dest, target, path, &why, &link_len) == 0) {
        o->passed = 1;
        o->created = absent;
        return 0;
    }
    if (why == KX_DEST_LINK) return cannot_link(o, job->dest, path, link_len);
    if (why == KX_DEST_OTHER) return cannot_write(o, dst);
    int rc = copy_own(job, k, reader, worker, task, o);
    // Whatever stood at the path went with the failed link.
    o->created = o->created && absent;
    if (rc == 0) g->target = k;
    return rc;
}

// A worker's copy of entry k into the destination, whose folder exists.
static int copy_entry(void* ctx, int32_t k, int worker, KxPoolTask* task) {
    const CopyJob* job = (const CopyJob*)ctx;
    CopyOutcome* o = &outcomes[k % KX_POOL_WINDOW];
    o->passed = 0;
    o->created = 0;
    if (kx_stop_requested()) return cancelled(o);
    ImageReader reader = *job->reader;
    if (worker_image[worker]) reader.stream = worker_image[worker];
    if (reader.chd) reader.cursor = worker_cursor[worker];
    const EntryExtra* g = group_of(&E[k]);
    if (g && XM[g->start] != k) return copy_linked(job, k, &reader, worker, task, o);
    return copy_own(job, k, &reader, worker, task, o);
}

// A path as a file system that ignores case sees it, as Windows' do: ASCII
// letters in lower case, every byte above 0x7F as one mark (letters outside
// ASCII that differ only in case then count as the same), and without the
// dots and blanks that Windows drops from the end of each name.
static void fold_path(const char* path, char* out, size_t size) {
    size_t n = 0, name_start = 0;
    for (const char* s = path;; s++) {
        if (*s == '/' || *s == 0) {
            while (n > name_start && (out[n - 1] == '.' || out[n - 1] == ' ')) n--;
            if (*s == 0 || n + 1 >= size) break;
            out[n++] = '/';
            name_start = n;
            continue;
        }
        if (n + 1 >= size) break;
        unsigned char c = (unsigned char)*s;
        out[n++] = c >= 0x80 ? (char)0x80 : (c >= 'A' && c <= 'Z') ? (char)(c + 32) : (char)c;
    }
    out[n] = 0;
}

// The calling thread makes an entry's folder (with its parents) before a
// worker may write into it, and keeps its path's folded form for the entries
// after it. Consecutive files of one folder ask for their folder once.
static void prepare_entry(void* ctx, int32_t k) {
    CopyJob* job = (CopyJob*)ctx;
    char path[ENTRY_PATH];
    entry_path(&E[k], path);
    fold_path(path, folded[k % KX_POOL_WINDOW], ENTRY_PATH);
    char* slash = strrchr(path, '/');
    if (!slash) return;
    size_t len = (size_t)(slash - path);
    if (len == strlen(job->last_parent) && strncmp(path, job->last_parent, len) == 0) return;
    kx_dest_folders(job->dest, path);
    snprintf(job->last_parent, sizeof job->last_parent, "%.*s", (int)len, path);
}

// Two entries of one path (the later writes over the earlier, or is passed
// over), or an earlier file where the later one needs a folder (the folder
// would be made before the file, failing the file instead of the later entry)
// must keep their order; so must the entries of a group, which link to the
// file its earlier entries made. The pool asks about one later entry against
// each earlier one still running, so its folded path is kept between the calls.
static int entries_conflict(void* ctx, int32_t earlier, int32_t later) {
    CopyJob* job = (CopyJob*)ctx;
    if (group_of(&E[later]) && E[earlier].extra == E[later].extra) return 1;
    if (job->folded_for != later) {
        char path[ENTRY_PATH];
        entry_path(&E[later], path);
        fold_path(path, job->later_folded, sizeof job->later_folded);
        job->folded_for = later;
    }
    const char* a = folded[earlier % KX_POOL_WINDOW];
    const char* b = job->later_folded;
    size_t len = strlen(a);
    return strncmp(a, b, len) == 0 && (b[len] == 0 || b[len] == '/');
}

// The callbacks of entry k, in the order and with the figures that copying
// one file after another makes them: one per file passed over or linked, else
// one after each sector whose index is a multiple of 64, once that sector was
// written.
static void report_entry(void* ctx, int32_t k, uint32_t written, int finished) {
    CopyJob* job = (CopyJob*)ctx;
    const IsoFileEntry* e = &E[k];
    uint64_t size = entry_size(e);
    char path[ENTRY_PATH];
    entry_path(e, path);
    if (finished && outcomes[k % KX_POOL_WINDOW].passed) {
        job->done += size;
        if (job->progress) job->progress(job->user, job->done, job->total, path);
        return;
    }
    uint64_t i = ((uint64_t)job->reported + 63) / 64 * 64;
    for (; job->progress && i < written; i += 64) {
        uint64_t upto = (i + 1) * 2048;
        job->progress(job->user, job->done + (upto < size ? upto : size), job->total, path);
    }
    job->reported = written;
    if (finished) {
        job->done += size;
        job->reported = 0;
    }
}

// An entry past the first failure that ran on a worker: a file it made where
// nothing was goes again, so that the destination is left as copying one file
// after another leaves it. A file that was there is left as it now is (whole,
// or short and copied again by the next call).
static void undo_entry(void* ctx, int32_t k) {
    if (!outcomes[k % KX_POOL_WINDOW].created) return;
    char dst[DEST_BUF];
    dest_path((const CopyJob*)ctx, &E[k], dst, sizeof dst);
    kx_remove(dst);
}

// The most room on dest's disk that writing entry k may take: its bytes
// (2324 a sector where a Mode 2 disc may hold Form 2 sectors, more than its
// directory counts) in whole units, a unit for each folder made for it, and
// two units and a 128th of its bytes for the records the file system keeps
// of it. More than it takes is harmless: it only makes later entries wait.
static uint64_t entry_room(void* ctx, int32_t k) {
    const CopyJob* job = (const CopyJob*)ctx;
    const IsoFileEntry* e = &E[k];
    uint64_t sectors = ((uint64_t)e->size + 2047) / 2048;
    uint64_t bytes = job->reader->data_offset == 24 ? sectors * FORM2_DATA : e->size;
    uint64_t levels = 0;
    for (int32_t d = e->dir; d >= 0 && levels <= MAX_DEPTH; d = D[d].parent) levels++;
    return (bytes + job->unit - 1) / job->unit * job->unit + bytes / 128 + (levels + 2) * job->unit;
}

static int dest_room_free(void* ctx, uint64_t* bytes) {
    return kx_free_space(((const CopyJob*)ctx)->dest, bytes);
}

static int pool_size(void) {
    int workers = kx_pool_workers > 0 ? kx_pool_workers : kx_cores();
    if (workers > KX_POOL_MAX) workers = KX_POOL_MAX;
    if (workers > ne) workers = ne;
    return workers < 1 ? 1 : workers;
}

// Copies every entry of E into dest, whose folder exists. 0, or 5, 6 or 7
// with the message of the first entry in table order that failed.
static int copy_all(const ImageReader* r, const char* dest, ExtractProgressFn progress, void* user,
                    uint64_t total, char* msg, int msg_size) {
    CopyJob job;
    job.reader = r;
    job.dest = dest;
    job.progress = progress;
    job.user = user;
    job.done = 0;
    job.total = total;
    job.reported = 0;
    job.last_parent[0] = 0;
    job.folded_for = -1;
    // Without the system's figure, a unit larger than most volumes use.
    job.unit = kx_alloc_unit(dest);
    if (job.unit == 0) job.unit = 65536;
    KxPoolOps ops = {&job,         entries_conflict, prepare_entry, copy_entry,
                     report_entry, undo_entry,       entry_room,    dest_room_free};
    int workers = pool_size();
    for (int w = 0; w < workers; w++) worker_image[w] = kx_reader_for_thread(r->stream);
    // Without memory for a cursor of its own, a CHD is read by fewer workers.
    for (int w = 0; r->chd && w < workers; w++)
        if (!(worker_cursor[w] = kx_chd_cursor(r->chd))) workers = w > 0 ? w : 1;
    // One big file is read by one worker: the hunks it asks for are decoded
    // by threads of their own too, so that it is read on every core.
    if (r->chd) kx_chd_helpers_start(r->chd, kx_cores() - 1);
    int32_t failed = ne;
    int result;
    if (r->chd && !worker_cursor[0]) {
        failed = 0;
        note_failure(&outcomes[0].fail, KXM_IMAGE_READ, 0, 0, 0, "%s", "not enough memory for the CHD");
        result = KX_READ_ERROR;
    } else {
        result = kx_pool_run(ne, workers, &ops, &failed);
    }
    if (r->chd) kx_chd_helpers_stop();
    for (int w = 0; w < KX_POOL_MAX; w++) {
        if (worker_image[w]) kx_close(worker_image[w]);
        worker_image[w] = NULL;
        kx_chd_cursor_free(worker_cursor[w]);
        worker_cursor[w] = NULL;
    }
    if (result != 0) fail_with(&outcomes[failed % KX_POOL_WINDOW].fail, msg, msg_size);
    return result;
}

// Finds the image's sector layout from the volume descriptor at sector 16,
// and the image's length in sectors; 0, or -1 when no layout finds it.
static int find_layout(ImageReader* r) {
    int found = 0;
    for (int k = 0; k < 4 && !found; k++) {
        // A CHD's data track stores sectors of one size, known from its type.
        if (r->chd && c[k].sector_size != kx_chd_sector_size(r->chd)) continue;
        r->sector_size = c[k].sector_size;
        r->data_offset = c[k].data_offset;
        if (read_run(r, raw_buf, 16, 1) != 1) continue;
        const unsigned char* d = raw_buf + r->data_offset;
        found = d[0] == 0x01 && memcmp(d + 1, "CD001", 5) == 0;
    }
    if (!found) return -1;
    // An image whose length cannot be learnt has no sectors to walk.
    uint64_t image_len = 0;
    if (r->chd)
        r->sectors = kx_chd_sectors(r->chd);
    else
        r->sectors = kx_length(r->stream, &image_len) == 0 ? image_len / (uint64_t)r->sector_size : 0;
    r->dir_budget = r->sectors < MAX_DIRS / 2048 ? r->sectors : MAX_DIRS / 2048;
    return 0;
}

// Walks the tree from the root directory that the descriptor names into E,
// and finds the entries that share their data; 0, or -1 with the message.
static int walk_disc(ImageReader* r, char* msg, int msg_size) {
    unsigned char pvd[FORM2_DATA];
    uint32_t pvd_len = 0;
    Walk w;
    w.r = r;
    w.fail.kind = KXM_NONE;
    int walked_ok = read_data(r, 16, pvd, &pvd_len) == 0 &&
                    walk(&w, le32(pvd + PVD_ROOT_EXTENT), le32(pvd + PVD_ROOT_SIZE), -1, 0, 0) == 0;
    release_walked();
    if (walked_ok && find_groups() == 0) return 0;
    if (w.fail.kind != KXM_NONE)
        fail_with(&w.fail, msg, msg_size);
    else
        fail_plain(KXM_BAD_DIRECTORY, KX_BAD_DIRECTORY, msg, msg_size);
    return -1;
}

// A CHD is opened as the image's reader: its map is read and checked, and
// the calling thread gets a cursor of its own. 0, or 2 with the message.
static int open_chd(ImageReader* r, const char* image_path, char* msg, int msg_size) {
    if (!kx_chd_is_chd(r->stream)) return KX_OK;
    char why[KX_FAILURE_REASON] = "";
    if (kx_chd_open(r->stream, &r->chd, why, (int)sizeof why) != 0)
        return cannot_open(image_path, why, msg, msg_size);
    r->cursor = kx_chd_cursor(r->chd);
    if (!r->cursor) return cannot_open(image_path, "not enough memory", msg, msg_size);
    return KX_OK;
}

// Why no layout found the descriptor: for a CHD, a hunk that would not
// decode is said as such (2); else the image is no ISO9660 disc (3).
static int layout_failure(const ImageReader* r, const char* image_path, char* msg, int msg_size) {
    if (r->chd && kx_chd_error(r->cursor)[0])
        return cannot_open(image_path, kx_chd_error(r->cursor), msg, msg_size);
    return fail_plain(KXM_NOT_ISO, KX_NOT_ISO, msg, msg_size);
}

// A walk that failed on a hunk of a CHD that would not decode fails as a
// read error naming the hunk (6); any other walk failure is the disc's (4).
static int walk_failure(const ImageReader* r, char* msg, int msg_size) {
    if (!r->chd || !kx_chd_error(r->cursor)[0]) return KX_BAD_DIRECTORY;
    note_failure(&last_failure, KXM_DIRECTORY_READ, 0, 0, 0, "%s", kx_chd_error(r->cursor));
    fail_with(&last_failure, msg, msg_size);
    return KX_READ_ERROR;
}

static void close_image(ImageReader* r) {
    kx_chd_cursor_free(r->cursor);
    kx_chd_close(r->chd);
    kx_close(r->stream);
}

static int extract_image(const char* image, const char* root, const char* dest, ExtractProgressFn progress,
                         void* user, char* msg, int msg_size, int* count) {
    ne = 0;
    last_failure.kind = KXM_NONE;

    // A path longer than the buffers is refused rather than cut: a cut path
    // would name some other file.
    char image_path[PATH_MAX_IN + 1];
    int too_long = 0;
    if (kx_is_cue(image)) {
        int rc = strlen(image) > PATH_MAX_IN ? -1 : resolve_cue(image, root, image_path, sizeof image_path);
        if (rc < 0) return fail_plain(KXM_BAD_CUE, KX_BAD_CUE, msg, msg_size);
        if (rc == 2) {
            note_failure(&last_failure, KXM_CUE_OUTSIDE, 0, 0, 0, "%s", image_path);
            fail_with(&last_failure, msg, msg_size);
            return KX_BAD_CUE;
        }
        too_long = rc > 0;
    } else {
        too_long = snprintf(image_path, sizeof image_path, "%s", image) >= (int)sizeof image_path;
    }

    ImageReader r;
    r.chd = NULL;
    r.cursor = NULL;
    r.stream = too_long ? NULL : kx_open(image_path, "rb");
    if (!r.stream) {
        note_failure(&last_failure, KXM_CANNOT_OPEN, 0, 0, 0, "%s", image_path);
        fail_with(&last_failure, msg, msg_size);
        return KX_CANNOT_OPEN;
    }
    kx_unbuffered(r.stream);
    int result = open_chd(&r, image_path, msg, msg_size);
    if (result == KX_OK)
        result = find_layout(&r) == 0 ? KX_OK : layout_failure(&r, image_path, msg, msg_size);
    if (result == KX_OK && walk_disc(&r, msg, msg_size) != 0) result = walk_failure(&r, msg, msg_size);
    if (result != KX_OK) {
        close_image(&r);
        release_table();
        return result;
    }

    uint64_t total = 0;
    for (int32_t k = 0; k < ne; k++) total += entry_size(&E[k]);

    // A destination longer than the buffers would be cut, and its parents
    // created under a cut name, outside the directory asked for.
    if (strlen(dest) > PATH_MAX_IN) {
        note_failure(&last_failure, KXM_CANNOT_WRITE, 0, 0, 0, "%s", dest);
        fail_with(&last_failure, msg, msg_size);
        result = KX_CANNOT_WRITE;
    } else if (kx_stop_requested()) {
        result = fail_plain(KXM_CANCELLED, KX_CANCELLED, msg, msg_size);
    } else {
        result = check_space(dest, msg, msg_size);
        if (result == KX_OK) mkdirs(dest);
    }
    if (result == KX_OK && ne > 0) result = copy_all(&r, dest, progress, user, total, msg, msg_size);

    close_image(&r);
    if (count) *count = ne;
    if (result == KX_OK && progress) progress(user, total, total, "");
    release_table();
    return result;
}

int kx_extract_image(const char* image, const char* dest, ExtractProgressFn progress, void* user, char* msg,
                     int msg_size, int* count) {
    return extract_image(image, NULL, dest, progress, user, msg, msg_size, count);
}

int kx_extract_unpacked(const char* image, const char* root, const char* dest, ExtractProgressFn progress,
                        void* user, char* msg, int msg_size, int* count) {
    return extract_image(image, root, dest, progress, user, msg, msg_size, count);
}
