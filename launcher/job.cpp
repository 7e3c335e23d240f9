// The import job: runs on its worker thread, turns the accepted file into the
// game's files in g_job.dst by the configured command, the archive reader,
// chdman.exe or the built-in extractor, and reports to the window by posted
// messages only; the window's end of it is in import_done.cpp.
#include "kit_import.h"
#include "kx_file.h"

#include "kit_archive.h"
#include "kx_chd.h"

#include <commctrl.h>
#include <errno.h>
#include <string.h>
#include <wchar.h>

enum {
    XMSG_CAP = 300,        // extractor message, UTF-8
    TOOL_CAP = 300,        // tool message
    LINE_CAP = 2400,       // command line handed to run_wait
    PROJECT_CAP = 900,     // X_cmd as UTF-16
    PATH_CAP = 520,        // found image, files, _tmp, cue sheet, raw image
    FAIL_CAP = 300,        // what TXT_FAILED shows
    UTF8_PATH_CAP = 1100,  // a path handed to the extractor
    ANSI_PATH_CAP = 1100,
    DONE_RETRY_MS = 20,
    DONE_POST_TRIES = 100,      // about two seconds of a full queue
    ARCHIVE_DETAIL_CAP = 1200,  // an entry name or the library's reason, UTF-8
    ARCHIVE_FAILED = 65,        // the job's result when the archive cannot be unpacked
    NUMBER_CAP = 24,            // a 64-bit count in decimal
    LEFT_CAP = 1100,            // the temporaries that stayed, one blank between them
    DELETE_TRIES = 8,           // with DELETE_WAIT_MS between them: about 1.4 s in all
    DELETE_WAIT_MS = 200,
    TOOL_KILLED = 1,  // the exit code of a tool ended by a cancel
    HASH_MSG_CAP = 300,
    LISTED_CAP = 600  // the discs that the DAT names, for "not one of the discs"
};

// The running job's texts; one job at a time, so one set.
static char xmsg[XMSG_CAP];
static wchar_t tool[TOOL_CAP];
static wchar_t line[LINE_CAP];
static wchar_t left_behind[LEFT_CAP];
static wchar_t disc_note[TOOL_CAP];

// Set by the window's thread when the user stops the job; the worker looks
// at it after each step, the extractor and the reader after each block.
static volatile LONG cancel_asked;

// The last percentage posted. Kept across jobs: each start sets the bar to 0,
// and the first report of the next job differs from the 100 of the last.
static int last = -1;

// ---------------------------------------------------------------- texts and command lines

// Appends s at *n; -1, leaving out untouched past *n, when it does not fit.
static int put(wchar_t* out, size_t cap, size_t* n, const wchar_t* s, size_t len) {
    if (*n + len > cap - 1) return -1;
    wmemcpy(out + *n, s, len);
    *n += len;
    out[*n] = 0;
    return 0;
}

static int put_s(wchar_t* out, size_t cap, size_t* n, const wchar_t* s) {
    return put(out, cap, n, s, wcslen(s));
}

int project_command(wchar_t* out, size_t cap, const wchar_t* cmd, const wchar_t* src, const wchar_t* dst) {
    size_t n = 0;
    out[0] = 0;
    for (const wchar_t* p = cmd; *p;) {
        int r;
        if (!wcsncmp(p, L"{src}", 5)) {
            r = put_s(out, cap, &n, src);
            p += 5;
        } else if (!wcsncmp(p, L"{dst}", 5)) {
            r = put_s(out, cap, &n, dst);
            p += 5;
        } else {
            r = put(out, cap, &n, p, 1);
            p++;
        }
        if (r != 0) return -1;
    }
    return 0;
}

int chdman_command(wchar_t* out, size_t cap, const wchar_t* src, const wchar_t* cue, const wchar_t* bin) {
    size_t n = 0;
    out[0] = 0;
    // By its full path: a bare name would also be looked for in the current
    // folder and on PATH, where a stray chdman.exe could be found first.
    if (put_s(out, cap, &n, L"\"") || put_s(out, cap, &n, dir) ||
        put_s(out, cap, &n, L"\\chdman.exe\" extractcd -f -i \"") || put_s(out, cap, &n, src) ||
        put_s(out, cap, &n, L"\" -o \"") || put_s(out, cap, &n, cue) || put_s(out, cap, &n, L"\" -ob \"") ||
        put_s(out, cap, &n, bin) || put_s(out, cap, &n, L"\""))
        return -1;
    return 0;
}

int join_path(wchar_t* out, size_t cap, const wchar_t* a, const wchar_t* b) {
    size_t n = 0;
    out[0] = 0;
    if (put_s(out, cap, &n, a) || put_s(out, cap, &n, L"\\") || put_s(out, cap, &n, b)) return -1;
    return 0;
}

int pick_route(const wchar_t* src) {
    char u_src[UTF8_PATH_CAP];
    wide_to_utf8(u_src, sizeof u_src, src);
    if (kx_is_archive_name(u_src)) return ROUTE_ARCHIVE;
    if (ext_matches(src, L".chd")) return ROUTE_CHD;
    return ROUTE_BUILTIN;
}

// ---------------------------------------------------------------- the routes

// Where the first folder below the volume's root begins: after "\\?\C:\",
// after "\\?\UNC\server\share\", at 0 for any other form.
static size_t first_level(const wchar_t* p) {
    if (!wcsncmp(p, L"\\\\?\\UNC\\", 8)) {
        const wchar_t* server_end = wcschr(p + 8, L'\\');
        const wchar_t* share_end = server_end ? wcschr(server_end + 1, L'\\') : NULL;
        return share_end ? (size_t)(share_end - p) + 1 : wcslen(p);
    }
    if (!wcsncmp(p, L"\\\\?\\", 4) && p[4] && p[5] == L':' && p[6] == L'\\') return 7;
    return 0;
}

// Without the \\?\ form Windows refuses a path of MAX_PATH characters or more
// (a folder from 248 on) unless long paths are switched on for the whole
// system; the extractor's file layer settles a path as Windows would and
// gives it that form. CreateDirectoryW makes only the last level, so the
// levels are made one at a time; one that is already there is passed over.
int make_dirs(const wchar_t* path) {
    char utf8[4 * PATH_CAP];
    wchar_t p[KX_WLONG];
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, NULL, NULL) <= 0 ||
        kx_wide_path(utf8, p, KX_WLONG) != 0) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    size_t n = wcslen(p);
    while (n > first_level(p) && p[n - 1] == L'\\') p[--n] = 0;
    DWORD refused = 0;
    for (size_t i = first_level(p); i <= n; i++) {
        if (p[i] != L'\\' && p[i] != 0) continue;
        wchar_t kept = p[i];
        p[i] = 0;
        BOOL made = import_ops.create_dir(p, NULL);
        DWORD err = made ? 0 : GetLastError();
        p[i] = kept;
        // A folder that is there but may not be written to (C:\Users) answers
        // "access denied"; only the final check tells whether the path is made.
        if (!made && err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED) {
            // A level missing because the one above was refused: the refusal
            // is the reason (a protected folder refuses what is made in it).
            SetLastError(err == ERROR_PATH_NOT_FOUND && refused ? refused : err);
            return -1;
        }
        refused = !made && err == ERROR_ACCESS_DENIED ? err : 0;
    }
    DWORD attrs = GetFileAttributesW(p);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    // The last level's refusal says why; the look just taken would say less.
    if (refused) SetLastError(refused);
    return -1;
}

// The job's own refusal of a path that would have to be cut.
static int fail_path_too_long(const wchar_t* a, const wchar_t* b) {
    wchar_t shown[PATH_CAP];
    wfmt(shown, PATH_CAP, L"%s\\%s", a, b);
    wfmt(tool, TOOL_CAP, tx(TXT_PATH_TOO_LONG), (int)(PATH_CAP - 1), shown);
    return -1;
}

// join_path into a PATH_CAP buffer, refusing the job when the path would be cut.
static int join_checked(wchar_t* out, const wchar_t* a, const wchar_t* b) {
    return join_path(out, PATH_CAP, a, b) == 0 ? 0 : fail_path_too_long(a, b);
}

// A tool that the system would not start: the reason it gives, in the tool message.
static int fail_not_started(int text_id, unsigned long code) {
    wchar_t reason[TOOL_CAP];
    system_reason(code, reason, TOOL_CAP);
    wfmt(tool, TOOL_CAP, tx(text_id), reason);
    return -1;
}

// A folder of the job that could not be made, with the system's reason.
static int fail_folder_not_made(const wchar_t* path, unsigned long code) {
    wfmt(tool, TOOL_CAP, tx(TXT_ENTRY_NOT_WRITTEN), path);
    add_write_reason(tool, TOOL_CAP, code);
    return -1;
}

static int fail_command_too_long(void) {
    wfmt(tool, TOOL_CAP, tx(TXT_COMMAND_TOO_LONG), (int)(LINE_CAP - 1));
    return -1;
}

// The UTF-8 form of path with '/' separators in out; -1 when it would be cut.
static int extractor_path(const wchar_t* path, char* out) {
    int need = WideCharToMultiByte(CP_UTF8, 0, path, -1, NULL, 0, NULL, NULL);
    if (need <= 0 || need > UTF8_PATH_CAP) {
        wfmt(tool, TOOL_CAP, tx(TXT_UTF8_PATH_TOO_LONG), (int)(UTF8_PATH_CAP - 1), path);
        return -1;
    }
    WideCharToMultiByte(CP_UTF8, 0, path, -1, out, UTF8_PATH_CAP, NULL, NULL);
    for (char* p = out; *p; p++)
        if (*p == '\\') *p = '/';
    return 0;
}

// A count in decimal: the texts take their figures as text, whatever the
// runtime's printf knows of 64-bit numbers.
static void decimal(uint64_t v, wchar_t* out) {
    wchar_t digits[NUMBER_CAP];
    int n = 0;
    do {
        digits[n++] = (wchar_t)(L'0' + v % 10);
        v /= 10;
    } while (v && n < NUMBER_CAP - 1);
    for (int k = 0; k < n; k++) out[k] = digits[n - 1 - k];
    out[n] = 0;
}

// The reason a file of several extents is refused, as the window says it.
static int chain_text(int why) {
    switch (why) {
    case KXB_GAP: return TXT_KXB_GAP;
    case KXB_OVERLAP: return TXT_KXB_OVERLAP;
    case KXB_PAST_END: return TXT_KXB_PAST_END;
    case KXB_OTHER_NAMES: return TXT_KXB_OTHER_NAMES;
    default: return TXT_KXB_LAST_CONTINUES;
    }
}

// The image reader's own reason, in its English words, after the sentence.
static void append_reason(const char* reason) {
    if (!reason[0]) return;
    static wchar_t wide[KX_FAILURE_REASON];
    utf8_to_wide(wide, KX_FAILURE_REASON, reason);
    size_t n = wcslen(tool);
    if (n + 2 < TOOL_CAP) wfmt(tool + n, TOOL_CAP - n, L": %s", wide);
}

static int failure_text(int kind) {
    switch (kind) {
    case KXM_BAD_CUE: return TXT_KX_BAD_CUE;
    case KXM_CUE_OUTSIDE: return TXT_KX_CUE_OUTSIDE;
    case KXM_CANNOT_OPEN: return TXT_KX_CANNOT_OPEN;
    case KXM_NOT_ISO: return TXT_KX_NOT_ISO;
    case KXM_PATH_TOO_LONG: return TXT_KX_PATH_TOO_LONG;
    case KXM_BROKEN_CHAIN: return TXT_KX_BROKEN_CHAIN;
    case KXM_CANNOT_WRITE: return TXT_ENTRY_NOT_WRITTEN;
    case KXM_LINK_IN_DEST: return TXT_LINK_IN_DEST;
    case KXM_NO_SPACE: return TXT_KX_NO_SPACE;
    case KXM_READ_ERROR: return TXT_KX_READ_ERROR;
    case KXM_DIRECTORY_READ: return TXT_KX_DIRECTORY_READ;
    case KXM_IMAGE_READ: return TXT_KX_IMAGE_READ;
    default: return TXT_KX_BAD_DIRECTORY;
    }
}

// The extractor's failure in the window's language, from its parts, into the
// tool message; nothing when the extractor gave none (its English message
// then stands).
static void word_failure(void) {
    KxFailure f;
    f.kind = KXM_NONE;
    import_ops.extract_failure(&f);
    if (f.kind == KXM_NONE || f.kind == KXM_CANCELLED) return;
    f.text[sizeof f.text - 1] = 0;
    static wchar_t named[KX_FAILURE_TEXT];
    utf8_to_wide(named, KX_FAILURE_TEXT, f.text);
    wchar_t a[NUMBER_CAP], b[NUMBER_CAP];
    decimal(f.a, a);
    decimal(f.b, b);
    const wchar_t* format = tx(failure_text(f.kind));
    switch (f.kind) {
    case KXM_BROKEN_CHAIN: wfmt(tool, TOOL_CAP, format, tx(chain_text(f.why)), named); break;
    case KXM_NO_SPACE: wfmt(tool, TOOL_CAP, format, a, b, named); break;
    case KXM_READ_ERROR: wfmt(tool, TOOL_CAP, format, a, named); break;
    default: wfmt(tool, TOOL_CAP, format, named); break;
    }
    append_reason(f.reason);
    if (f.kind == KXM_CANNOT_WRITE && f.why) add_denied_reason(tool, TOOL_CAP);
}

// The extractor's result; its failure worded for the window.
static int extractor_result(int r) {
    if (r != 0) word_failure();
    return r;
}

// Runs the built-in extractor; its result, or -1 when a path does not fit.
static int image_extract(const wchar_t* image, const wchar_t* dest, char* msg) {
    char u_image[UTF8_PATH_CAP], u_dest[UTF8_PATH_CAP];
    if (extractor_path(image, u_image) != 0 || extractor_path(dest, u_dest) != 0) return -1;
    int count = 0;
    return extractor_result(import_ops.extract(u_image, u_dest, kx_cb, NULL, msg, XMSG_CAP, &count));
}

// The same for a disc image that an archive unpacked into root, whose cue
// sheet may name nothing outside root.
static int unpacked_extract(const wchar_t* image, const wchar_t* root, const wchar_t* dest, char* msg) {
    char u_image[UTF8_PATH_CAP], u_root[UTF8_PATH_CAP], u_dest[UTF8_PATH_CAP];
    if (extractor_path(image, u_image) != 0 || extractor_path(root, u_root) != 0 ||
        extractor_path(dest, u_dest) != 0)
        return -1;
    int count = 0;
    return extractor_result(
        import_ops.extract_unpacked(u_image, u_root, u_dest, kx_cb, NULL, msg, XMSG_CAP, &count));
}

static int project_route(void) {
    wchar_t cmd[PROJECT_CAP];
    utf8_to_wide(cmd, PROJECT_CAP, X_cmd);
    if (project_command(line, LINE_CAP, cmd, g_job.src, g_job.dst) != 0) return fail_command_too_long();
    unsigned long start_error = 0;
    int r = import_ops.run(line, &start_error);
    if (start_error) return fail_not_started(TXT_EXTRACTOR_NOT_STARTED, start_error);
    if (r != 0) wfmt(tool, TOOL_CAP, tx(TXT_EXTRACTOR_FAILED), r);
    return r;
}

// ---------------------------------------------------------------- the known-dump check

static void post_step(int text_id);

// The check's verdict. warn: it stays for the status line and the job goes
// on; strict: the job fails with it and records nothing.
static int disc_verdict(const wchar_t* text) {
    if (!check_is_strict()) {
        copy_wide(disc_note, TOOL_CAP, text);
        return 0;
    }
    copy_wide(tool, TOOL_CAP, text);
    return JOB_DISC_REFUSED;
}

// "It supports: A; B and 3 more", the DAT's first games by name (their names
// hold commas of their own).
static void supported_discs(const KxDatAnswer* a, wchar_t* out, size_t cap) {
    static wchar_t names[LISTED_CAP], one[KX_DAT_NAME];
    size_t n = 0;
    names[0] = 0;
    for (int k = 0; k < a->nlisted; k++) {
        utf8_to_wide(one, KX_DAT_NAME, a->listed[k]);
        if (k && put_s(names, LISTED_CAP, &n, L"; ") != 0) break;
        if (put_s(names, LISTED_CAP, &n, one) != 0) break;
    }
    size_t at = copy_wide(out, cap, tx(TXT_DISC_UNKNOWN));
    if (!a->nlisted) return;
    wfmt(out + at, cap - at, tx(TXT_DISC_SUPPORTED), names);
    at = wcslen(out);
    if (a->games > a->nlisted) wfmt(out + at, cap - at, tx(TXT_DISC_MORE), a->games - a->nlisted);
}

// The DAT's answer, in the window's words.
static int answer_verdict(const KxDatAnswer* a, const wchar_t* dat_shown) {
    static wchar_t text[TOOL_CAP], game[KX_DAT_NAME], why[TOOL_CAP];
    utf8_to_wide(game, KX_DAT_NAME, a->game);
    switch (a->verdict) {
    case KX_DAT_MATCH: wfmt(disc_note, TOOL_CAP, tx(TXT_DISC_KNOWN), game); return 0;
    case KX_DAT_DIFFERS: wfmt(text, TOOL_CAP, tx(TXT_DISC_DIFFERS), game, a->track); break;
    case KX_DAT_UNKNOWN: supported_discs(a, text, TOOL_CAP); break;
    default:
        utf8_to_wide(why, TOOL_CAP, a->why);
        wfmt(text, TOOL_CAP, tx(TXT_DAT_UNUSABLE), dat_shown, why);
        break;
    }
    return disc_verdict(text);
}

// The image could not be hashed: it cannot be compared, or not read.
static int hash_verdict(int rc, const char* msg) {
    static wchar_t text[TOOL_CAP], why[HASH_MSG_CAP];
    utf8_to_wide(why, HASH_MSG_CAP, msg);
    wfmt(text, TOOL_CAP, tx(rc == KX_HASH_UNCHECKABLE ? TXT_DISC_UNCHECKABLE : TXT_DISC_UNREADABLE), why);
    return disc_verdict(text);
}

// The imported image compared with the DAT that [extract] dat names, once
// the extraction and the expected files are right: a second read of the
// image. 0 to go on (the verdict in disc_note), or JOB_DISC_REFUSED.
static int check_disc(const wchar_t* image) {
    if (!X_dat[0] || cancel_asked) return 0;
    wchar_t missing[TOOL_CAP];
    // The expected files come first: the window says what is missing.
    if (missing_names(g_job.dst, missing, TOOL_CAP) > 0) return 0;
    static wchar_t shown[PATH_CAP], text[TOOL_CAP], dat_path[PATH_CAP];
    utf8_to_wide(shown, PATH_CAP, X_dat);
    if (!dat_path_usable(X_dat)) {
        wfmt(text, TOOL_CAP, tx(TXT_DAT_OUTSIDE), shown);
        return disc_verdict(text);
    }
    if (join_checked(dat_path, dir, shown) != 0) return -1;
    static char u_dat[UTF8_PATH_CAP], u_image[UTF8_PATH_CAP];
    if (extractor_path(dat_path, u_dat) != 0 || extractor_path(image, u_image) != 0) return -1;
    // A DAT that is not there does not cost a read of the image.
    DWORD attrs = GetFileAttributesW(dat_path);
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        wfmt(text, TOOL_CAP, tx(TXT_DAT_NOT_OPENED), dat_path);
        return disc_verdict(text);
    }
    post_step(TXT_CHECKING_DISC);
    static KxDisc disc;
    static KxDatImage sums;
    static KxDatAnswer answer;
    char msg[HASH_MSG_CAP] = "";
    int rc = import_ops.hash_image(u_image, &disc, msg, HASH_MSG_CAP);
    if (cancel_asked) return 0;
    if (rc != KX_HASH_OK) return hash_verdict(rc, msg);
    kx_dat_image_of(&disc, &sums);
    memset(&answer, 0, sizeof answer);
    import_ops.match_dat(u_dat, &sums, &answer, NULL, NULL);
    return answer_verdict(&answer, shown);
}

const wchar_t* job_disc_note(void) { return disc_note; }

// Deletes a temporary of the job. A scanner that holds a file it has just
// seen written makes the delete fail for a moment (a sharing violation, or
// access denied while the file waits to go): tried again for a while. A file
// that stays is named in left_behind for the status line.
static void delete_temporary(const wchar_t* path, int is_folder) {
    for (int tries = 1;; tries++) {
        BOOL gone = is_folder ? import_ops.remove_dir(path) : import_ops.delete_file(path);
        DWORD err = gone ? 0 : GetLastError();
        if (gone || err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return;
        int passing =
            err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION;
        if (!passing || tries == DELETE_TRIES) break;
        import_ops.wait(DELETE_WAIT_MS);
    }
    size_t n = wcslen(left_behind);
    wfmt(left_behind + n, LEFT_CAP - n, n ? L" %s" : L"%s", path);
}

// Converts a CHD into a cue sheet and raw image under dst\_tmp and extracts
// that into out; the temporaries go afterwards, but stay when chdman fails
// (or is ended by a cancel) so that what it left can be looked at.
static int chdman_route(const wchar_t* chd, const wchar_t* out) {
    wchar_t tmp[PATH_CAP], cue[PATH_CAP], bin[PATH_CAP];
    if (join_checked(tmp, g_job.dst, L"_tmp") != 0) return -1;
    if (join_checked(cue, tmp, L"disc.cue") != 0) return -1;
    if (join_checked(bin, tmp, L"disc.bin") != 0) return -1;
    if (make_dirs(tmp) != 0) return fail_folder_not_made(tmp, GetLastError());
    if (chdman_command(line, LINE_CAP, chd, cue, bin) != 0) return fail_command_too_long();
    unsigned long start_error = 0;
    int r = import_ops.run(line, &start_error);
    if (start_error) return fail_not_started(TXT_CHDMAN_NOT_STARTED, start_error);
    if (r != 0) {
        copy_wide(tool, TOOL_CAP, tx(TXT_CHDMAN_FAILED));
        return r;
    }
    r = image_extract(cue, out, xmsg);
    if (r == 0) r = check_disc(cue);
    delete_temporary(cue, 0);
    delete_temporary(bin, 0);
    // A folder that still holds a file that stayed is no news of its own.
    if (!left_behind[0]) delete_temporary(tmp, 1);
    return r;
}

// 1 when a CHD is of a kind the built-in reader does not handle (another
// version, a GD-ROM, a DVD) and a chdman.exe stands beside the launcher to
// convert it. A CHD that needs its parent is never handed on: chdman would
// write a disc of zeros without it.
static int chd_for_chdman(const wchar_t* chd) {
    char u_chd[UTF8_PATH_CAP];
    wchar_t exe[PATH_CAP];
    if (extractor_path(chd, u_chd) != 0 || kx_chd_probe(u_chd) != KX_CHD_OTHER) return 0;
    if (join_path(exe, PATH_CAP, dir, L"chdman.exe") != 0) return 0;
    DWORD attrs = GetFileAttributesW(exe);
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// A CHD is read by the built-in extractor, sector by sector from its hunks;
// chdman.exe converts only what the reader does not handle.
static int chd_route(const wchar_t* chd, const wchar_t* out) {
    if (chd_for_chdman(chd)) return chdman_route(chd, out);
    tool[0] = 0;
    int r = image_extract(chd, out, xmsg);
    return r == 0 ? check_disc(chd) : r;
}

// The status line's text for a failure of the archive reader.
static int archive_text(int result) {
    switch (result) {
    case KXA_CANNOT_OPEN: return TXT_ARCHIVE_CANNOT_OPEN;
    case KXA_ENCRYPTED: return TXT_ARCHIVE_ENCRYPTED;
    case KXA_DISK_FULL: return TXT_DISK_FULL;
    case KXA_REFUSED: return TXT_ENTRY_REFUSED;
    case KXA_CANNOT_WRITE:
    case KXA_ACCESS_DENIED: return TXT_ENTRY_NOT_WRITTEN;
    case KXA_LINK_IN_DEST: return TXT_LINK_IN_DEST;
    default: return TXT_ARCHIVE_DAMAGED;
    }
}

// The C runtime's reason for an archive that cannot be opened, for the few
// that the French window words itself; -1 for the others (said as they came).
static int open_reason_text(uint64_t err) {
    if (err == 0) return TXT_KXA_CANNOT_BE_READ;
    if (err == ENOENT) return TXT_KXA_NOT_FOUND;
    if (err == EACCES) return TXT_KXA_ACCESS_DENIED;
    return -1;
}

// The body of a reader's detail: its own words in the window's language, else as it came.
static void archive_body(const KxArchiveFailure* f, const char* detail, wchar_t* out, size_t cap) {
    wchar_t a[NUMBER_CAP], b[NUMBER_CAP];
    decimal(f->a, a);
    decimal(f->b, b);
    static wchar_t text[KXA_PART_CAP];
    utf8_to_wide(text, KXA_PART_CAP, f->text);
    int reason = open_reason_text(f->a);
    switch (f->words) {
    case KXW_DAMAGED: copy_wide(out, cap, tx(TXT_KXA_DAMAGED)); break;
    case KXW_TOO_LONG: wfmt(out, cap, tx(TXT_KXA_TOO_LONG), a); break;
    case KXW_SHORT: wfmt(out, cap, tx(TXT_KXA_SHORT), a, b); break;
    case KXW_GZIP_CHECK: copy_wide(out, cap, tx(TXT_KXA_GZIP_CHECK)); break;
    case KXW_OPEN:
        if (reason < 0)
            utf8_to_wide(out, cap, detail);
        else
            wfmt(out, cap, L"%s (%s)", text, tx(reason));
        break;
    default:
        if (f->entry_unreadable && !f->has_entry)
            copy_wide(out, cap, tx(TXT_KXA_UNREADABLE_NAME));
        else
            copy_wide(out, cap, text);
        break;
    }
}

// The archive reader's detail as the window says it. The English window
// shows it as the reader wrote it; the French one words the reader's own
// parts (a name that cannot be read, sizes that disagree, a failed check)
// and keeps the names, paths and the library's reasons as they are.
static void archive_detail(const char* detail, wchar_t* out, size_t cap) {
    KxArchiveFailure f;
    memset(&f, 0, sizeof f);
    import_ops.archive_failure(&f);
    if (g_lang != 1 || (f.words == KXW_AS_IS && !f.entry_unreadable)) {
        utf8_to_wide(out, cap, detail);
        return;
    }
    static wchar_t body[TOOL_CAP];
    archive_body(&f, detail, body, TOOL_CAP);
    if (!f.has_entry) {
        copy_wide(out, cap, body);
        return;
    }
    static wchar_t entry[KXA_PART_CAP];
    if (f.entry_unreadable)
        copy_wide(entry, KXA_PART_CAP, tx(TXT_KXA_UNREADABLE_NAME));
    else
        utf8_to_wide(entry, KXA_PART_CAP, f.entry);
    // French puts a blank before the colon.
    wfmt(out, cap, L"%s : %s", entry, body);
}

// Tells the window which step runs; the bar starts again from 0 with it.
static void post_step(int text_id) {
    last = -1;
    import_ops.post(hMain, WM_EXTRACT_STEP, (WPARAM)text_id, 0);
}

static void to_backslashes(wchar_t* path) {
    for (wchar_t* p = path; *p; p++)
        if (*p == L'/') *p = L'\\';
}

// Unpacks the archive into the destination; 0, or ARCHIVE_FAILED with the tool
// message. image receives the disc image that the reader found at the
// archive's top (with backslashes), "" when it holds none.
static int unpack_route(wchar_t* image, size_t cap) {
    char u_src[UTF8_PATH_CAP], u_dst[UTF8_PATH_CAP];
    if (extractor_path(g_job.src, u_src) != 0 || extractor_path(g_job.dst, u_dst) != 0) return -1;
    static char detail[ARCHIVE_DETAIL_CAP], found[ARCHIVE_DETAIL_CAP];
    post_step(TXT_UNPACKING);
    int r =
        import_ops.unpack(u_src, u_dst, kx_cb, NULL, detail, ARCHIVE_DETAIL_CAP, found, ARCHIVE_DETAIL_CAP);
    if (r != KXA_OK) {
        static wchar_t shown[TOOL_CAP];
        archive_detail(detail, shown, TOOL_CAP);
        wfmt(tool, TOOL_CAP, tx(archive_text(r)), shown);
        if (r == KXA_ACCESS_DENIED) add_denied_reason(tool, TOOL_CAP);
        return ARCHIVE_FAILED;
    }
    image[0] = 0;
    if (!found[0]) return 0;
    // A cut path would name another file.
    int need = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, found, -1, NULL, 0);
    if (need <= 0 || (size_t)need > cap) {
        wchar_t shown[PATH_CAP];
        utf8_to_wide(shown, PATH_CAP, found);
        to_backslashes(shown);
        wfmt(tool, TOOL_CAP, tx(TXT_PATH_TOO_LONG), (int)(cap - 1), shown);
        return -1;
    }
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, found, -1, image, need);
    to_backslashes(image);
    return 0;
}

// The reader has found the image: it is used as it is, never looked for
// again by other rules (a search of the folder would also meet short names
// and what an earlier import left).
static int archive_route(void) {
    wchar_t image[PATH_CAP], files[PATH_CAP];
    int r = unpack_route(image, PATH_CAP);
    if (r != 0) return r;
    // Without a disc image the unpacked files are the game's files.
    if (!image[0]) return 0;
    if (join_checked(files, g_job.dst, L"files") != 0) return -1;
    post_step(TXT_EXTRACTING);
    if (ext_matches(image, L".chd")) return chd_route(image, files);
    r = unpacked_extract(image, g_job.dst, files, xmsg);
    return r == 0 ? check_disc(image) : r;
}

static int run_job(void) {
    memset(xmsg, 0, sizeof xmsg);
    tool[0] = 0;
    left_behind[0] = 0;
    disc_note[0] = 0;
    int made = make_dirs(g_job.dst);
    DWORD why_not = GetLastError();
    // The project's command makes its destination as it sees fit.
    if (X_cmd[0]) return project_route();
    if (made != 0) return fail_folder_not_made(g_job.dst, why_not);
    switch (pick_route(g_job.src)) {
    case ROUTE_ARCHIVE: return archive_route();
    case ROUTE_CHD: return chd_route(g_job.src, g_job.dst);
    default: {
        int r = image_extract(g_job.src, g_job.dst, xmsg);
        return r == 0 ? check_disc(g_job.src) : r;
    }
    }
}

// The window clears g_busy only on this message, so it must arrive: a full
// queue drains, so the post is tried again for a while; should it still fail,
// the end is handed over by a sent message, which needs no room in the queue.
// Only a window that is gone makes it pointless.
static void post_done(int result) {
    WPARAM w = (WPARAM)(INT_PTR)result;
    for (int tries = 0; !import_ops.post(hMain, WM_EXTRACT_DONE, w, 0); tries++) {
        if (!IsWindow(hMain)) return;
        if (tries == DONE_POST_TRIES) {
            SendMessageW(hMain, WM_EXTRACT_DONE, w, 0);
            return;
        }
        Sleep(DONE_RETRY_MS);
    }
}

// The extractor's message; a write the system refused is said in the
// window's language, with its likely cause.
static void extractor_failure(wchar_t* out, size_t cap) {
    size_t prefix = strlen(KX_MSG_ACCESS_DENIED);
    if (strncmp(xmsg, KX_MSG_ACCESS_DENIED, prefix) != 0) {
        utf8_to_wide(out, cap, xmsg);
        return;
    }
    wchar_t shown[FAIL_CAP];
    utf8_to_wide(shown, FAIL_CAP, xmsg + prefix);
    wfmt(out, cap, tx(TXT_ENTRY_NOT_WRITTEN), shown);
    add_denied_reason(out, cap);
}

static void report(int result) {
    // Stopped by the user: whatever the step said, nothing is to be recorded.
    if (cancel_asked) {
        result = JOB_CANCELLED;
        copy_wide(g_msg, sizeof g_msg / sizeof g_msg[0], tx(TXT_IMPORT_CANCELLED));
    } else if (result != 0) {
        wchar_t failure[FAIL_CAP];
        if (tool[0])
            copy_wide(failure, FAIL_CAP, tool);
        else if (xmsg[0])
            extractor_failure(failure, FAIL_CAP);
        else
            copy_wide(failure, FAIL_CAP, tx(TXT_EXTRACTION_FAILED));
        wfmt(g_msg, sizeof g_msg / sizeof g_msg[0], tx(TXT_FAILED), failure);
    }
    post_done(result);
}

DWORD WINAPI worker(void*) {
    report(run_job());
    return 0;
}

enum : uint64_t { SIZE_UNIT = 100000, MAX_UNITS = 0xFFFFFFFFu };

// Rounded to the nearest unit, the same way for both, so that a step that
// has done all shows the two sizes equal.
static uint64_t size_units(uint64_t bytes) {
    uint64_t units = bytes / SIZE_UNIT + (bytes % SIZE_UNIT >= SIZE_UNIT / 2 ? 1 : 0);
    return units < MAX_UNITS ? units : MAX_UNITS;
}

LPARAM progress_sizes(uint64_t done, uint64_t total) {
    if (!total) return 0;
    if (done > total) done = total;
    return (LPARAM)(ULONG_PTR)((size_units(total) << 32) | size_units(done));
}

// Posted only when the percentage changes: at most 101 reports a step, each
// with the sizes of its moment, so that the bar and the text move together.
void kx_cb(void*, uint64_t done, uint64_t total, const char*) {
    int pct = total ? (int)(done * 100u / total) : 0;
    if (pct == last) return;
    last = pct;
    import_ops.post(hMain, WM_EXTRACT_PROGRESS, (WPARAM)(INT_PTR)pct, progress_sizes(done, total));
}

void job_begins(void) {
    InterlockedExchange(&cancel_asked, 0);
    left_behind[0] = 0;
    disc_note[0] = 0;
    kx_stop(0);
}

const wchar_t* job_left_behind(void) { return left_behind; }

int job_cancel_asked(void) { return cancel_asked != 0; }

// The job object that every tool of the import runs in. Its handle is never
// closed: when the launcher ends, Windows closes it, and the kill-on-close
// limit ends the tools with it, so that none goes on writing into the
// destination of an import that nobody watches any more.
static HANDLE tool_job(void) {
    static HANDLE job;
    if (job) return job;
    job = CreateJobObjectW(NULL, NULL);
    if (!job) return NULL;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

void stop_job(void) {
    // The flag first: a tool started after the job object was ended sees it.
    InterlockedExchange(&cancel_asked, 1);
    kx_stop(1);
    HANDLE job = tool_job();
    if (job) TerminateJobObject(job, TOOL_KILLED);
}

int run_wait(wchar_t* cmdline, unsigned long* start_error) {
    *start_error = 0;
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi;
    // Started suspended, so that it runs no instruction outside the job.
    if (!CreateProcessW(NULL, cmdline, NULL, NULL, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED, NULL, dir, &si,
                        &pi)) {
        *start_error = GetLastError();
        return -1;
    }
    HANDLE job = tool_job();
    // A system that refuses the job (an old Windows inside another job) still runs the tool.
    if (job) AssignProcessToJobObject(job, pi.hProcess);
    // A cancel that ended the job object before the tool was in it.
    if (cancel_asked) TerminateProcess(pi.hProcess, TOOL_KILLED);
    ResumeThread(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(pi.hProcess, &code)) code = 1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)code;
}
