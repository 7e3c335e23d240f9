// See kx_track_hash.h. CRC-32 from zlib, SHA-1 from kx_sha1, the sectors of a
// 2048-byte track rebuilt by kx_cd_sector.
#include "kx_track_hash.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "kx_cd_sector.h"
#include "kx_chd.h"
#include "kit_extract.h"
#include "kx_file.h"
#include "kx_names.h"

// Lays an image out as files and tracks, from a cue sheet or from a single image's own bytes, then
// reads the files in order and leaves a size, CRC-32 and SHA-1 for the tracks. In kx_hash_image,
// kx_disc_hash_begin comes first, each file is announced with kx_disc_hash_file before its blocks
// go to kx_disc_hash_feed, and kx_disc_hash_end closes the last track. One hasher serves the
// tracks in turn, so a track is closed before the next opens. 2048-byte user data is rebuilt into
// raw sectors before it is hashed. The first failure is kept, and blocks fed after it are not
// hashed.
enum {
    FRAMES_PER_SECOND = 75,
    CUE_LINE = 1100,
    PVD_SECTOR = 16,
    XA_MARK_AT = 1024,  // "CD-XA001" in the primary volume descriptor of a Mode 2 disc
    SYNC_BYTES = 12,
    MODE_BYTE = 15,
    REBUILD_RUN = 8,  // sectors rebuilt on the stack before they are hashed together (18 KiB)
};

static void set_msg(char* msg, int msg_size, const char* fmt, ...) {
    if (!msg || msg_size <= 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, (size_t)msg_size, fmt, ap);
    va_end(ap);
}

const char* kx_track_type_name(int type) {
    return type == KX_TYPE_AUDIO ? "AUDIO" : type == KX_TYPE_MODE2 ? "MODE2" : "MODE1";
}

void kx_track_begin(KxTrackHasher* h) {
    kx_sha1_begin(&h->sha);
    // With Z_NULL zlib returns its starting value, which kx_track_add carries on from.
    h->crc = (uint32_t)crc32(0L, Z_NULL, 0);
    h->size = 0;
}

void kx_track_add(KxTrackHasher* h, const void* bytes, size_t n) {
    const Bytef* p = (const Bytef*)bytes;
    h->size += n;
    // Takes the whole block at once, before the loop below counts n down; kx_sha1_add splits it
    // itself where it has to.
    kx_sha1_add(&h->sha, p, n);
    // zlib counts in uInt: a larger block goes in pieces.
    while (n > 0) {
        uInt piece = n > 0x40000000u ? 0x40000000u : (uInt)n;
        h->crc = (uint32_t)crc32(h->crc, p, piece);
        p += piece;
        n -= piece;
    }
}

// Hashes count whole 2048-byte sectors as the raw sectors they stand for, the first being the
// disc's sector first. Size and both sums count 2352 bytes a sector: 20 sectors go in runs of 8, 8
// and 4 and add 47,040 to the size.
void kx_track_add_user(KxTrackHasher* h, uint32_t first, const void* user, size_t count) {
    // On the caller's stack: hashers of several threads may rebuild at once.
    unsigned char raw[REBUILD_RUN * KX_CD_RAW];
    const unsigned char* u = (const unsigned char*)user;
    while (count > 0) {
        uint32_t run = count > REBUILD_RUN ? (uint32_t)REBUILD_RUN : (uint32_t)count;
        for (uint32_t k = 0; k < run; k++)
            kx_cd_mode1_sector(first + k, u + (size_t)k * KX_CD_USER, raw + (size_t)k * KX_CD_RAW);
        kx_track_add(h, raw, (size_t)run * KX_CD_RAW);
        first += run;
        u += (size_t)run * KX_CD_USER;
        count -= run;
    }
}

// Each kx_track_begin needs this call, even when the sum is no longer wanted, because kx_sha1_end
// releases what the hash holds. Size and CRC are filled in even when SHA-1 fails and -1 is
// returned.
int kx_track_end(KxTrackHasher* h, KxTrackSum* sum) {
    sum->size = h->size;
    sum->crc = h->crc;
    return kx_sha1_end(&h->sha, sum->sha1);
}

// ---- The disc, cut into tracks while its files go by.

static void fail(KxDiscHash* d, int status, const char* fmt, ...) {
    // The first failure stays: a later one, which may be just its consequence, changes neither
    // status nor message.
    if (d->status != KX_HASH_OK) return;
    d->status = status;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(d->msg, sizeof d->msg, fmt, ap);
    va_end(ap);
}

void kx_disc_hash_begin(KxDiscHash* d, KxDisc* disc) {
    memset(d, 0, sizeof *d);
    d->disc = disc;
    // -1 stands for no file announced and no track open, since 0 is a valid index for both.
    d->file = -1;
    d->track = -1;
    for (int k = 0; k < disc->ntracks; k++) {
        KxDiscTrack* t = &disc->tracks[k];
        // kx_disc_hash_end recognises a track that received no bytes by its sum still being zero.
        memset(&t->sum, 0, sizeof t->sum);
        if (t->form == KX_FORM_OTHER)
            fail(d, KX_HASH_UNCHECKABLE, "track %d is stored as %s, which cannot be compared with a dump",
                 t->number, t->mode);
    }
}

// A KX_FORM_OTHER track counts as raw here, which affects no sum: kx_disc_hash_begin has already
// failed such a disc.
static uint32_t stored_sector_size(const KxDiscTrack* t) {
    return t->form == KX_FORM_USER_2048 ? KX_CD_USER : KX_CD_RAW;
}

// Ends the open track, if there is one, and stores its sum in the disc. It runs to the end after a
// failure too, so that the hash is released.
static void close_track(KxDiscHash* d) {
    if (d->track < 0) return;
    KxDiscTrack* t = &d->disc->tracks[d->track];
    if (d->ncarry) fail(d, KX_HASH_UNCHECKABLE, "track %d ends inside a 2048-byte sector", t->number);
    // Carried bytes belong to the track being closed and must not run into the next one.
    d->ncarry = 0;
    if (kx_track_end(&d->h, &t->sum) != 0)
        fail(d, KX_HASH_NO_SHA1, "SHA-1 failed: system code 0x%08x", (unsigned)d->h.sha.why);
}

static void open_track(KxDiscHash* d, int k) {
    // Must come first: both tracks use d->h, and starting it again would lose the old track's sum
    // and whatever its hash holds.
    close_track(d);
    d->track = k;
    kx_track_begin(&d->h);
    const KxDiscTrack* t = &d->disc->tracks[k];
    // The sector number is counted from the start of the disc, not of the file. With 1,000 sectors
    // in earlier files, a 2048-byte track at byte 204,800 starts at sector 1,100.
    d->sector = (uint32_t)(d->sectors_before + t->start / stored_sector_size(t));
}

// A 2048-byte sector of user data is the disc's sector d->sector: the Mode 1
// sector it stands for is hashed. A Mode 2 disc's descriptor says so, and its
// raw sectors (sub-headers, forms) cannot be rebuilt from its user data.
static void rebuild_run(KxDiscHash* d, const unsigned char* user, uint32_t count) {
    // The first test keeps the unsigned subtraction from wrapping once the track is past sector
    // 16. A run of 8 from sector 9 reaches the descriptor as its last sector (16 - 9 = 7, below
    // 8); a run of 8 from sector 8 stops just short of it.
    if (d->sector <= PVD_SECTOR && PVD_SECTOR - d->sector < count &&
        memcmp(user + (size_t)(PVD_SECTOR - d->sector) * KX_CD_USER + XA_MARK_AT, "CD-XA001", 8) == 0)
        fail(d, KX_HASH_UNCHECKABLE,
             "a 2048-byte image of a Mode 2 disc (CD-XA) holds too little of its "
             "sectors to be compared with a dump");
    kx_track_add_user(&d->h, d->sector, user, count);
    d->sector += count;
}

// Blocks need not end on a sector boundary. Of 5,000 bytes, two sectors (4,096 bytes) are hashed
// and 904 wait in carry; the next 1,144 bytes complete that sector before whole ones are taken
// straight from the input again.
static void feed_user(KxDiscHash* d, const unsigned char* p, size_t n) {
    if (d->ncarry) {
        size_t room = (size_t)KX_CD_USER - d->ncarry;
        size_t take = room < n ? room : n;
        memcpy(d->carry + d->ncarry, p, take);
        d->ncarry += (uint32_t)take;
        p += take;
        n -= take;
        // Still short of a sector: the input is used up and the carry waits for the next call.
        if (d->ncarry < KX_CD_USER) return;
        rebuild_run(d, d->carry, 1);
        d->ncarry = 0;
    }
    while (n >= KX_CD_USER) {
        size_t whole = n / KX_CD_USER;
        uint32_t count = whole > REBUILD_RUN ? (uint32_t)REBUILD_RUN : (uint32_t)whole;
        rebuild_run(d, p, count);
        p += (size_t)count * KX_CD_USER;
        n -= (size_t)count * KX_CD_USER;
    }
    // Fewer than 2048 bytes are left, so they fit the carry; with none left this sets it to empty.
    memcpy(d->carry, p, n);
    d->ncarry = (uint32_t)n;
}

// Drops bytes that come before the first track's start, and those that follow a failure; the
// caller counts its position in the file all the same.
static void feed_track(KxDiscHash* d, const unsigned char* p, size_t n) {
    if (d->track < 0 || n == 0 || d->status != KX_HASH_OK) return;
    if (d->disc->tracks[d->track].form == KX_FORM_USER_2048)
        feed_user(d, p, n);
    else
        kx_track_add(&d->h, p, n);
}

// Call it before a file's first bytes. The open track stays open, so a track whose INDEX 00 lies
// at the end of one file runs on into the next.
void kx_disc_hash_file(KxDiscHash* d, int file) {
    if (d->file >= 0) {
        // The sectors of a file are counted in the size of the track it ends with.
        uint32_t size = d->track >= 0 ? stored_sector_size(&d->disc->tracks[d->track]) : (uint32_t)KX_CD_RAW;
        // A partial last sector counts as a whole one: 4,705 bytes of raw sectors count as 3.
        d->sectors_before += (d->at + size - 1) / size;
    }
    d->file = file;
    d->at = 0;
}

// Cuts a block wherever a track starts in it. With the file at byte 8,192, a block of 4,096 and
// the next track at 10,000, the first 1,808 bytes go to the current track and 2,288 to the next.
void kx_disc_hash_feed(KxDiscHash* d, const void* bytes, size_t n) {
    const unsigned char* p = (const unsigned char*)bytes;
    while (n > 0) {
        int next = d->track + 1;
        const KxDiscTrack* t = next < d->disc->ntracks ? &d->disc->tracks[next] : NULL;
        // The next track starts in this file, within these bytes: what comes before it ends the current one.
        if (t && t->file == d->file && t->start >= d->at && t->start - d->at < n) {
            size_t before = (size_t)(t->start - d->at);
            feed_track(d, p, before);
            p += before;
            n -= before;
            d->at += before;
            open_track(d, next);
            // At least one byte is left, and another track may start in the same block, so the
            // test is made again. A track whose start is the file's very end is not opened here.
            continue;
        }
        feed_track(d, p, n);
        d->at += n;
        n = 0;
    }
}

// Needed after a failed or cancelled read as well, to release the open track's hash. The disc's
// sums are complete when it returns KX_HASH_OK.
int kx_disc_hash_end(KxDiscHash* d) {
    close_track(d);
    d->track = -1;
    // Skipped after a failure, when tracks that were not reached would look empty too.
    if (d->status == KX_HASH_OK) {
        for (int k = 0; k < d->disc->ntracks; k++)
            if (d->disc->tracks[k].sum.size == 0 && d->disc->tracks[k].sum.crc == 0)
                fail(d, KX_HASH_NOT_DISC, "Not a disc image that can be hashed (track %d holds no byte)",
                     d->disc->tracks[k].number);
    }
    return d->status;
}

// ---- Cue sheets.

// The words of a cue sheet's line: the command, then its arguments; a
// quoted argument keeps its blanks.
struct CueWords {
    char word[4][CUE_LINE];
    int count;
};

// Takes at most four words and ignores the rest. A word is no longer than its line, so a line that
// fits CUE_LINE cannot overrun one. Words from count on keep the text of earlier lines, so callers
// must check count before using them.
static void split_words(const char* line, CueWords* w) {
    w->count = 0;
    const char* s = line;
    while (w->count < 4) {
        while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') s++;
        if (!*s) break;
        char* out = w->word[w->count++];
        size_t len = 0;
        if (*s == '"') {
            // An unclosed quote runs to the end of the line, and an empty pair of quotes still
            // counts as a word.
            for (s++; *s && *s != '"'; s++) out[len++] = *s;
            if (*s == '"') s++;
        } else {
            for (; *s && *s != ' ' && *s != '\t' && *s != '\r' && *s != '\n'; s++) out[len++] = *s;
        }
        out[len] = 0;
    }
}

static int same_word(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        char x = *a >= 'a' && *a <= 'z' ? (char)(*a - 32) : *a;
        char y = *b >= 'a' && *b <= 'z' ? (char)(*b - 32) : *b;
        if (x != y) return 0;
    }
    // Equal only when both words end here; one that merely begins the other does not match.
    return *a == *b;
}

// "mm:ss:ff" in frames; -1 when it is not one.
static int64_t cue_frames(const char* s) {
    unsigned mm = 0, ss = 0, ff = 0;
    char tail = 0;
    // A character after the frames makes a fourth item, so trailing text is refused. "02:10:30"
    // gives (2 * 60 + 10) * 75 + 30 = 9,780 frames.
    if (sscanf(s, "%3u:%2u:%2u%c", &mm, &ss, &ff, &tail) != 3 || ss >= 60 || ff >= FRAMES_PER_SECOND)
        return -1;
    return ((int64_t)mm * 60 + ss) * FRAMES_PER_SECOND + ff;
}

struct CueMode {
    const char* name;
    int type, form;
};

// The form decides what happens to the bytes: KX_FORM_RAW is hashed as stored, KX_FORM_USER_2048
// is rebuilt first, and KX_FORM_OTHER makes the disc uncheckable. MODE2/2048 is among the last
// because a Mode 2 sector cannot be rebuilt from its user data.
static const CueMode cue_modes[] = {
    {"AUDIO", KX_TYPE_AUDIO, KX_FORM_RAW},        {"MODE1/2352", KX_TYPE_MODE1, KX_FORM_RAW},
    {"MODE2/2352", KX_TYPE_MODE2, KX_FORM_RAW},   {"MODE1/2048", KX_TYPE_MODE1, KX_FORM_USER_2048},
    {"MODE2/2336", KX_TYPE_MODE2, KX_FORM_OTHER}, {"MODE2/2048", KX_TYPE_MODE2, KX_FORM_OTHER},
    {"MODE2/2324", KX_TYPE_MODE2, KX_FORM_OTHER}, {"CDI/2352", KX_TYPE_MODE2, KX_FORM_RAW},
    {"CDI/2336", KX_TYPE_MODE2, KX_FORM_OTHER},   {"CDG", KX_TYPE_AUDIO, KX_FORM_OTHER},
};
enum { CUE_MODES = sizeof cue_modes / sizeof cue_modes[0] };

// Where the tracks of one file are, while the cue sheet is read: the byte
// offset of the last index seen and its frame, in that track's sector size.
struct CueFilePlace {
    int64_t frame;
    uint64_t byte;
    uint32_t sector_size;
};

struct CueReading {
    KxDisc* disc;
    char dir[KX_DISC_PATH];
    int has_index0, has_index1;  // of the last track
    CueFilePlace place;
    char why[200];
};

// Like cue_track and cue_index, returns 0, or -1 for a sheet that cannot be read, with the reason
// in r->why. Here -2 also marks a valid sheet whose file cannot be hashed. The comma in the
// returns writes the reason and then yields the code.
static int cue_file(CueReading* r, const CueWords* w) {
    KxDisc* disc = r->disc;
    if (w->count < 2 || !w->word[1][0]) return snprintf(r->why, sizeof r->why, "a FILE without a name"), -1;
    if (disc->nfiles == KX_MAX_TRACKS) return snprintf(r->why, sizeof r->why, "more than 99 files"), -1;
    // A FILE line without a type is taken as BINARY.
    if (w->count >= 3 && !same_word(w->word[2], "BINARY"))
        return snprintf(r->why, sizeof r->why, "a FILE of type %.20s, which cannot be hashed", w->word[2]),
               -2;
    char name[CUE_LINE];
    snprintf(name, sizeof name, "%s", w->word[1]);
    for (char* s = name; *s; s++)
        if (*s == '\\') *s = '/';
    // The path is built in the next free slot, which is counted only once the path has fitted.
    char* path = disc->files[disc->nfiles];
    int n = snprintf(path, KX_DISC_PATH, "%s%s", r->dir, name);
    if (n < 0 || n >= KX_DISC_PATH) return snprintf(r->why, sizeof r->why, "a file path too long"), -1;
    disc->nfiles++;
    // Index times start again from zero in each file.
    r->place.frame = 0;
    r->place.byte = 0;
    r->place.sector_size = KX_CD_RAW;
    return 0;
}

static int cue_track(CueReading* r, const CueWords* w) {
    KxDisc* disc = r->disc;
    if (disc->nfiles == 0) return snprintf(r->why, sizeof r->why, "a TRACK before any FILE"), -1;
    // Checks the track before this one; the last track has no successor and is checked in
    // kx_read_cue.
    if (disc->ntracks > 0 && !r->has_index1)
        return snprintf(r->why, sizeof r->why, "track %d has no INDEX 01",
                        disc->tracks[disc->ntracks - 1].number),
               -1;
    if (disc->ntracks == KX_MAX_TRACKS) return snprintf(r->why, sizeof r->why, "more than 99 tracks"), -1;
    int number = w->count >= 2 ? atoi(w->word[1]) : 0;
    int last = disc->ntracks ? disc->tracks[disc->ntracks - 1].number : 0;
    // Numbers must rise but may skip, and the first need not be 1. A word that is no number
    // becomes 0 and is refused here.
    if (number <= last || number > KX_MAX_TRACKS)
        return snprintf(r->why, sizeof r->why, "track number %.20s out of order",
                        w->count >= 2 ? w->word[1] : ""),
               -1;
    const CueMode* mode = NULL;
    for (int k = 0; k < CUE_MODES && w->count >= 3; k++)
        if (same_word(w->word[2], cue_modes[k].name)) mode = &cue_modes[k];
    if (!mode) return snprintf(r->why, sizeof r->why, "track %d of an unknown mode", number), -1;
    KxDiscTrack* t = &disc->tracks[disc->ntracks++];
    memset(t, 0, sizeof *t);
    t->number = number;
    t->type = mode->type;
    t->form = mode->form;
    t->file = disc->nfiles - 1;
    snprintf(t->mode, sizeof t->mode, "%s", mode->name);
    r->has_index0 = r->has_index1 = 0;
    return 0;
}

static int cue_index(CueReading* r, const CueWords* w) {
    KxDisc* disc = r->disc;
    if (disc->ntracks == 0) return snprintf(r->why, sizeof r->why, "an INDEX before any TRACK"), -1;
    KxDiscTrack* t = &disc->tracks[disc->ntracks - 1];
    // A line of fewer than three words gives -1 and is refused below, so word[1] is known to be
    // set when it is read further down.
    int64_t frame = w->count >= 3 ? cue_frames(w->word[2]) : -1;
    if (frame < 0 || frame < r->place.frame)
        return snprintf(r->why, sizeof r->why, "track %d has an index out of order", t->number), -1;
    uint32_t size = t->form == KX_FORM_USER_2048 ? KX_CD_USER : KX_CD_RAW;
    // The frames since the last index are in the sector size of the track they belong to.
    uint64_t byte = r->place.byte + (uint64_t)(frame - r->place.frame) * r->place.sector_size;
    // After a MODE1/2048 track's INDEX 01 at 00:00:00, an audio track's INDEX 00 at 00:04:00 is
    // 300 frames on, at byte 300 * 2048 = 614,400; frames after that count 2352 bytes each.
    r->place.frame = frame;
    r->place.byte = byte;
    r->place.sector_size = size;
    int index = atoi(w->word[1]);
    // A track starts at its first index, INDEX 00 when it has one, in the file then current.
    if ((index == 0 || index == 1) && !r->has_index0 && !r->has_index1) {
        // An INDEX 01 that follows an INDEX 00 leaves file and start alone, even when a FILE line
        // came between them.
        t->file = disc->nfiles - 1;
        t->start = byte;
    }
    if (index == 0) r->has_index0 = 1;
    if (index == 1) r->has_index1 = 1;
    return 0;
}

static void folder_of(const char* path, char* dir, size_t size) {
    // The separator is kept, so that a file name can be appended directly; a path without one
    // gives an empty folder.
    snprintf(dir, size, "%s", path);
    char* cut = NULL;
    for (char* s = dir; *s; s++)
        if (*s == '/' || *s == '\\') cut = s;
    if (cut)
        cut[1] = 0;
    else
        dir[0] = 0;
}

// Fills disc from the sheet, one line at a time, up to the first line refused. Commands other than
// FILE, TRACK and INDEX are passed over. The working buffers are static, so two threads must not
// read sheets at the same time.
int kx_read_cue(const char* cue_path, KxDisc* disc, char* msg, int msg_size) {
    memset(disc, 0, sizeof *disc);
    static CueReading r;
    memset(&r, 0, sizeof r);
    r.disc = disc;
    folder_of(cue_path, r.dir, sizeof r.dir);
    FILE* f = kx_open(cue_path, "rb");
    if (!f) {
        set_msg(msg, msg_size, "Cannot open the image: %s", cue_path);
        return KX_HASH_CANNOT_OPEN;
    }
    static char line[CUE_LINE];
    static CueWords w;
    int rc = 0;
    while (rc == 0 && kx_read_line(f, line, (int)sizeof line) == 0) {
        split_words(line, &w);
        if (w.count == 0) continue;
        if (same_word(w.word[0], "FILE"))
            rc = cue_file(&r, &w);
        else if (same_word(w.word[0], "TRACK"))
            rc = cue_track(&r, &w);
        else if (same_word(w.word[0], "INDEX"))
            rc = cue_index(&r, &w);
    }
    kx_close(f);
    if (rc == 0 && disc->ntracks == 0) rc = -1, snprintf(r.why, sizeof r.why, "no track");
    // No TRACK line follows the last track to make this check in cue_track.
    if (rc == 0 && !r.has_index1)
        rc = -1,
        snprintf(r.why, sizeof r.why, "track %d has no INDEX 01", disc->tracks[disc->ntracks - 1].number);
    if (rc == -2) {
        set_msg(msg, msg_size, "This image cannot be checked: the cue sheet names %s", r.why);
        return KX_HASH_UNCHECKABLE;
    }
    if (rc != 0) {
        set_msg(msg, msg_size, "Unreadable .cue file: %s", r.why);
        return KX_HASH_BAD_CUE;
    }
    return KX_HASH_OK;
}

// ---- Images by path.

static int has_descriptor(FILE* f, uint64_t at) {
    unsigned char id[6];
    // The first byte, the descriptor's type, is not compared.
    return kx_read_at(f, at, id, sizeof id) == sizeof id && memcmp(id + 1, "CD001", 5) == 0;
}

// One image file: a raw track, or a 2048-byte image of a Mode 1 disc.
static int layout_single(const char* path, KxDisc* disc, char* msg, int msg_size) {
    FILE* f = kx_open(path, "rb");
    if (!f) {
        set_msg(msg, msg_size, "Cannot open the image: %s", path);
        return KX_HASH_CANNOT_OPEN;
    }
    unsigned char head[KX_CD_USER_AT];
    unsigned char xa[8];
    // The probes go from raw to 2048 to 2336 bytes, each tried only when those before it failed.
    // They look for the sync at byte 0, then for a descriptor at 16 * 2048 = 32,768, then at 16 *
    // 2336 + 8 = 37,384.
    int raw = kx_read_at(f, 0, head, sizeof head) == sizeof head && memcmp(head, KX_CD_SYNC, SYNC_BYTES) == 0;
    int plain = !raw && has_descriptor(f, (uint64_t)PVD_SECTOR * KX_CD_USER);
    int xa_mark = plain && kx_read_at(f, (uint64_t)PVD_SECTOR * KX_CD_USER + XA_MARK_AT, xa, 8) == 8 &&
                  memcmp(xa, "CD-XA001", 8) == 0;
    int m2336 = !raw && !plain && has_descriptor(f, (uint64_t)PVD_SECTOR * 2336 + 8);
    kx_close(f);
    if (m2336) {
        set_msg(msg, msg_size,
                "This image cannot be checked: its 2336-byte sectors lack the sync and header of "
                "the raw sectors that a dump counts");
        return KX_HASH_UNCHECKABLE;
    }
    if (xa_mark) {
        set_msg(msg, msg_size,
                "This image cannot be checked: a 2048-byte image of a Mode 2 disc (CD-XA) holds "
                "too little of its sectors to be compared with a dump");
        return KX_HASH_UNCHECKABLE;
    }
    if (!raw && !plain) {
        set_msg(msg, msg_size,
                "Not a disc image that can be hashed (no raw sector, no ISO9660 descriptor): %s", path);
        return KX_HASH_NOT_DISC;
    }
    // The disc is first touched here, so a refused image leaves it as it was. Zeroing also sets
    // the track's file and start to 0.
    memset(disc, 0, sizeof *disc);
    snprintf(disc->files[0], KX_DISC_PATH, "%s", path);
    disc->nfiles = 1;
    disc->ntracks = 1;
    KxDiscTrack* t = &disc->tracks[0];
    t->number = 1;
    t->type = raw && head[MODE_BYTE] == 2 ? KX_TYPE_MODE2 : KX_TYPE_MODE1;
    t->form = raw ? KX_FORM_RAW : KX_FORM_USER_2048;
    snprintf(t->mode, sizeof t->mode, "%s",
             raw ? (t->type == KX_TYPE_MODE2 ? "MODE2/2352" : "MODE1/2352") : "MODE1/2048");
    disc->from_2048 = !raw;
    return KX_HASH_OK;
}

int kx_layout_image(const char* path, KxDisc* disc, char* msg, int msg_size) {
    // Keeps room for the final zero, so that the copies of the path made further on are not cut
    // short.
    if (strlen(path) >= KX_DISC_PATH) {
        set_msg(msg, msg_size, "Cannot open the image: %s", path);
        return KX_HASH_CANNOT_OPEN;
    }
    if (kx_is_cue(path)) return kx_read_cue(path, disc, msg, msg_size);
    return layout_single(path, disc, msg, msg_size);
}

// Reads one file of the disc to its end into the hash.
static int hash_file(KxDiscHash* d, int k, unsigned char* block, char* msg, int msg_size) {
    const char* path = d->disc->files[k];
    FILE* f = kx_open(path, "rb");
    if (!f) {
        set_msg(msg, msg_size, "Cannot open the image: %s", path);
        return KX_HASH_CANNOT_OPEN;
    }
    kx_unbuffered(f);
    kx_disc_hash_file(d, k);
    uint64_t length = 0;
    // Measuring may move the position, so the file is set back to its start before it is read.
    int known = kx_length(f, &length) == 0 && kx_seek(f, 0) == 0;
    uint64_t done = 0;
    size_t n;
    while ((n = kx_read(f, block, KX_HASH_BLOCK)) > 0) {
        kx_disc_hash_feed(d, block, n);
        done += n;
        if (kx_stop_requested()) {
            kx_close(f);
            set_msg(msg, msg_size, "Hash cancelled");
            return KX_HASH_CANCELLED;
        }
    }
    kx_close(f);
    // kx_read's 0 ends the loop whatever its cause, so the bytes read are compared with the length
    // measured before: a file that stops early is an error, not a shorter track.
    if (!known || done != length) {
        set_msg(msg, msg_size, "Image read error: %s", path);
        return KX_HASH_READ_ERROR;
    }
    return KX_HASH_OK;
}

// 1 when the file at path is a CHD.
static int is_chd_file(const char* path) {
    FILE* f = kx_open(path, "rb");
    // A file that cannot be opened counts as no CHD, and the layout then reports the failure.
    if (!f) return 0;
    int chd = kx_chd_is_chd(f);
    kx_close(f);
    return chd;
}

// The CHD test comes before the path's ending is looked at. Other images are laid out, then read
// file by file until the first failure. The hash state is static: one call at a time.
int kx_hash_image(const char* path, KxDisc* disc, char* msg, int msg_size) {
    if (strlen(path) < KX_DISC_PATH && is_chd_file(path)) return kx_chd_hash(path, disc, msg, msg_size);
    int rc = kx_layout_image(path, disc, msg, msg_size);
    if (rc != KX_HASH_OK) return rc;
    static KxDiscHash d;
    kx_disc_hash_begin(&d, disc);
    unsigned char* block = (unsigned char*)malloc(KX_HASH_BLOCK);
    if (!block) {
        set_msg(msg, msg_size, "Image read error: out of memory");
        return KX_HASH_READ_ERROR;
    }
    for (int k = 0; rc == KX_HASH_OK && d.status == KX_HASH_OK && k < disc->nfiles; k++)
        rc = hash_file(&d, k, block, msg, msg_size);
    free(block);
    // Called whatever rc is, to release the open track's hash.
    int end = kx_disc_hash_end(&d);
    // hash_file has already written its message. After a cancelled read, end may merely name a
    // track that was not reached, so rc goes first.
    if (rc != KX_HASH_OK) return rc;
    if (end != KX_HASH_OK) {
        if (end == KX_HASH_UNCHECKABLE)
            set_msg(msg, msg_size, "This image cannot be checked: %s", d.msg);
        else
            set_msg(msg, msg_size, "%s", d.msg);
    }
    return end;
}
