// Dropped image intake: decides what becomes of a file dropped on the window
// or named on the command line — refused, used in place, or handed to an
// import job on a worker thread.
#include "kit_import.h"

#include "kit_archive.h"

#include <commctrl.h>
#include <string.h>
#include <wchar.h>

ImportJob g_job;
volatile LONG g_busy;
wchar_t g_msg[400];
HANDLE g_worker;

static int run_wait_default(wchar_t* cmdline, unsigned long* start_error) {
    return run_wait(cmdline, start_error);
}

static void WINAPI sleep_default(DWORD ms) { Sleep(ms); }

static const ImportOps REAL_OPS = {
    run_wait_default, kx_extract_image, kx_extract_unpacked, kx_unpack_archive, PostMessageW,
    CreateThread,     CreateDirectoryW, game_ini_put,        kx_last_failure,   kx_archive_last_failure,
    DeleteFileW,      RemoveDirectoryW, sleep_default,       kx_hash_image,     kx_dat_match};
ImportOps import_ops = REAL_OPS;

void reset_import_ops(void) { import_ops = REAL_OPS; }

enum { UNSUPPORTED_CAP = 300, SAVED_CAP = 640, ANSI_PATH_CAP = 1100, XDIR_CAP = 260, REFUSAL_CAP = 640 };

int job_destination(const wchar_t* base, wchar_t* out, size_t cap) {
    wchar_t xdir[XDIR_CAP];
    utf8_to_wide(xdir, XDIR_CAP, X_dir);
    size_t need = wcslen(dir) + 1 + wcslen(xdir) + 1 + wcslen(base);
    wfmt(out, cap, L"%s\\%s\\%s", dir, xdir, base);
    return need > DST_MAX_CHARS || need > cap - 1 ? -1 : 0;
}

int record_entry(const char* value_acp) {
    char sec[sizeof X_set], key[sizeof X_set];
    if (!X_set[0] || split_entry(X_set, sec, sizeof sec, key, sizeof key) != 0) return 0;
    if (import_ops.put_setting(sec, key, value_acp) != 0) return -1;
    // Only once the file holds it: a field showing a value that the file
    // lacks would have the next Save write it without a word.
    // The file holds it, so it is no unsaved change.
    for (int i = 0; i < nf; i++)
        if (!strcmp(F[i].sec, sec) && !strcmp(F[i].key, key)) {
            SetWindowTextA(F[i].hCtl, value_acp);
            unsaved_take_field(i);
        }
    refresh_unsaved();
    return 0;
}

// 1 when the ANSI form of s fits cap bytes with its terminator.
static int acp_fits(const wchar_t* s, size_t cap) {
    int need = WideCharToMultiByte(CP_ACP, 0, s, -1, NULL, 0, NULL, NULL);
    return need > 0 && (size_t)need <= cap;
}

int acp_round_trips(const wchar_t* s) {
    char ansi[ANSI_PATH_CAP];
    wchar_t back[ANSI_PATH_CAP];
    // The conversion replaces what the code page lacks by '?' or by a look-alike
    // (a with a macron becomes a), so only the way back shows what was lost.
    if (WideCharToMultiByte(CP_ACP, 0, s, -1, ansi, ANSI_PATH_CAP, NULL, NULL) <= 0) return 0;
    if (MultiByteToWideChar(CP_ACP, 0, ansi, -1, back, ANSI_PATH_CAP) <= 0) return 0;
    return wcscmp(back, s) == 0;
}

// A path that the settings file would hold changed names another file, while
// the status line would say it was recorded: refuse it when it is to be recorded.
static int refuse_unrecordable(const wchar_t* path) {
    char sec[sizeof X_set], key[sizeof X_set];
    if (!X_set[0] || split_entry(X_set, sec, sizeof sec, key, sizeof key) != 0) return 0;
    if (acp_round_trips(path)) return 0;
    wchar_t text[REFUSAL_CAP];
    wfmt(text, REFUSAL_CAP, tx(TXT_PATH_NOT_ANSI), path);
    set_status(text);
    return -1;
}

static void show_refusal(int id, int limit, const wchar_t* what) {
    wchar_t text[REFUSAL_CAP];
    wfmt(text, REFUSAL_CAP, tx(id), limit, what);
    set_status(text);
}

// Names the file as the user sees it: its base name may be empty.
static void show_unusable_name(const wchar_t* path) {
    const wchar_t* slash = wcsrchr(path, L'\\');
    wchar_t text[REFUSAL_CAP];
    wfmt(text, REFUSAL_CAP, tx(TXT_NAME_UNUSABLE), slash ? slash + 1 : path);
    set_status(text);
}

// Shows why the file was refused; 0 when it is accepted.
static int refuse_format(const wchar_t* path) {
    if (X_cmd[0] || !X_accept[0]) return 0;
    int r = accept_check(path, X_accept);
    if (r == ACCEPT_OK) return 0;
    wchar_t text[UNSUPPORTED_CAP];
    if (r == ACCEPT_TOKEN_TOO_LONG)
        wfmt(text, UNSUPPORTED_CAP, tx(TXT_EXTENSION_TOO_LONG), (int)TOKEN_MAX_CHARS, X_accept);
    else
        wfmt(text, UNSUPPORTED_CAP, tx(TXT_UNSUPPORTED_FORMAT), X_accept);
    set_status(text);
    return -1;
}

// A longer path would reach the settings file or the job cut, naming another file.
static int refuse_long_source(const wchar_t* path) {
    if (wcslen(path) <= SRC_MAX_CHARS && acp_fits(path, ANSI_PATH_CAP)) return 0;
    show_refusal(TXT_PATH_TOO_LONG, SRC_MAX_CHARS, path);
    return -1;
}

static void use_in_place(const wchar_t* path) {
    if (refuse_unrecordable(path) != 0) return;
    char ansi[ANSI_PATH_CAP];
    wide_to_acp(ansi, sizeof ansi, path);
    wchar_t text[SAVED_CAP];
    if (record_entry(ansi) != 0)
        not_saved_text(text, SAVED_CAP);
    else
        wfmt(text, SAVED_CAP, tx(TXT_IMAGE_SAVED), path);
    set_status(text);
}

static size_t utf8_bytes(const wchar_t* s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, NULL, 0, NULL, NULL);
    return n > 0 ? (size_t)n - 1 : 0;
}

// The built-in extractor takes paths of at most EXTRACTOR_PATH_MAX_BYTES in
// UTF-8, which 519 characters outside ASCII pass: a path that the job would
// hand it is refused now, rather than after the archive or chdman.exe has run.
// The archive route extracts into dst\files, the CHD route reads dst\_tmp\disc.cue.
static int refuse_long_for_extractor(const wchar_t* src, const wchar_t* dst) {
    if (X_cmd[0]) return 0;
    int route = pick_route(src);
    const wchar_t* below = route == ROUTE_ARCHIVE ? L"\\files"
                           : route == ROUTE_CHD   ? L"\\_tmp\\disc.cue"
                                                  : L"";
    size_t added = wcslen(below);
    const wchar_t* shown = NULL;
    if (utf8_bytes(dst) + added > EXTRACTOR_PATH_MAX_BYTES) shown = dst;
    // The built-in extractor and the archive reader read the source by its UTF-8 path.
    else if (route != ROUTE_CHD && utf8_bytes(src) > EXTRACTOR_PATH_MAX_BYTES)
        shown = src;
    if (!shown) return 0;
    show_refusal(TXT_UTF8_PATH_TOO_LONG, EXTRACTOR_PATH_MAX_BYTES, shown);
    return -1;
}

// Nothing runs and nothing will end the job: give the window back.
static void abandon_job(void) {
    InterlockedExchange(&g_busy, 0);
    ShowWindow(hProg, SW_HIDE);
    show_job_buttons(0);
    wfmt(g_msg, sizeof g_msg / sizeof g_msg[0], tx(TXT_FAILED), tx(TXT_JOB_NOT_STARTED));
    set_status(g_msg);
}

// A level of [extract] dir that Windows cannot keep as named ("games ", "aux")
// would be made through the \\?\ form all the same, and stay behind as a
// folder that Explorer can neither open nor delete.
static int refuse_unusable_dir(void) {
    wchar_t level[XDIR_CAP];
    if (extract_dir_usable(level, XDIR_CAP)) return 0;
    wchar_t text[REFUSAL_CAP];
    wfmt(text, REFUSAL_CAP, tx(TXT_DIR_UNUSABLE), level);
    set_status(text);
    return -1;
}

static void set_up_job(const wchar_t* path) {
    if (refuse_unusable_dir() != 0) return;
    wchar_t base[BASE_MAX_CHARS + 1];
    if (image_base_name(path, base, sizeof base / sizeof base[0]) != 0) {
        show_refusal(TXT_NAME_TOO_LONG, BASE_MAX_CHARS, base);
        return;
    }
    if (!folder_name_usable(base)) {
        show_unusable_name(path);
        return;
    }
    wchar_t dst[sizeof g_job.dst / sizeof g_job.dst[0]];
    if (job_destination(base, dst, sizeof dst / sizeof dst[0]) != 0) {
        show_refusal(TXT_PATH_TOO_LONG, DST_MAX_CHARS, dst);
        return;
    }
    if (refuse_long_for_extractor(path, dst) != 0) return;
    // Checked now rather than after a long extraction whose result could not be recorded.
    if (refuse_unrecordable(dst) != 0) return;
    copy_wide(g_job.src, sizeof g_job.src / sizeof g_job.src[0], path);
    copy_wide(g_job.dst, sizeof g_job.dst / sizeof g_job.dst[0], dst);
    wchar_t named[BASE_MAX_CHARS + 4];
    name_after_de(named, sizeof named / sizeof named[0], base);
    // The line names the job's first step: an archive is unpacked before anything is extracted.
    int first_step = !X_cmd[0] && pick_route(path) == ROUTE_ARCHIVE ? TXT_UNPACKING : TXT_EXTRACTING;
    wfmt(g_msg, sizeof g_msg / sizeof g_msg[0], tx(first_step), named);
    set_status(g_msg);
    SendMessageW(hProg, PBM_SETPOS, 0, 0);
    ShowWindow(hProg, SW_SHOW);
    show_job_buttons(1);
    InterlockedExchange(&g_busy, 1);
    job_begins();
    // Kept until the job's end, so that a quit can wait for the worker to stop.
    HANDLE h = import_ops.create_thread(NULL, 0, worker, NULL, 0, NULL);
    if (!h) {
        abandon_job();
        return;
    }
    if (g_worker) CloseHandle(g_worker);
    g_worker = h;
}

void start_extract(const wchar_t* path) {
    if (!X_on) return;
    if (g_busy) {
        set_status(tx(TXT_ALREADY_RUNNING));
        return;
    }
    if (refuse_format(path) != 0) return;
    if (refuse_long_source(path) != 0) return;
    if (!mode_is_extract()) {
        use_in_place(path);
        return;
    }
    set_up_job(path);
}
