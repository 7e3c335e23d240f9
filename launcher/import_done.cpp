// The window's end of an import, on the user-interface thread: the job's
// posted messages show its step, and its end is checked (the files the kit
// expects) and recorded in the game's settings file.
#include "kit_import.h"

#include <commctrl.h>
#include <string.h>
#include <wchar.h>

enum {
    PATH_CAP = 520,
    STATUS_CAP = 800,
    MISSING_CAP = 300,
    NAME_CAP = 120,
    HAS_FILE_DEPTH = 4,  // how deep below the destination an expected file is looked for
    ANSI_PATH_CAP = 1100,
    STOP_WAIT_MS = 30000  // the most a quit waits for a stopped job to put its files in order
};

// The step whose text the status line shows while the job runs; a job
// starts by extracting (or by unpacking, which it reports as a step).
static int running_step = TXT_EXTRACTING;

static int is_dot_entry(const wchar_t* n) {
    return n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0));
}

int has_file(const wchar_t* d, const wchar_t* n, int k) {
    wchar_t listing[PATH_CAP];
    if (join_path(listing, PATH_CAP, d, L"*") != 0) return 0;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(listing, &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int found = 0;
    do {
        if (is_dot_entry(fd.cFileName)) continue;
        if (CompareStringOrdinal(fd.cFileName, -1, n, -1, TRUE) == CSTR_EQUAL) {
            found = 1;
        } else if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && k != HAS_FILE_DEPTH) {
            wchar_t sub[PATH_CAP];
            // A cut path would search some other directory.
            if (join_path(sub, PATH_CAP, d, fd.cFileName) == 0) found = has_file(sub, n, k + 1);
        }
    } while (!found && FindNextFileW(h, &fd));
    FindClose(h);
    return found;
}

int missing_names(const wchar_t* dst, wchar_t* out, size_t cap) {
    char list[sizeof X_verify];
    copy_bytes(list, sizeof list, X_verify);
    out[0] = 0;
    size_t n = 0;
    int listed = 0;
    for (char* p = list; p;) {
        char* comma = strchr(p, ',');
        if (comma) *comma = 0;
        wchar_t name[NAME_CAP];
        utf8_to_wide(name, NAME_CAP, trim(p));
        size_t len = wcslen(name);
        // A name that does not fit is left out; a shorter one after it may.
        if (len && !has_file(dst, name, 0) && n + len + 1 <= cap - 1) {
            wmemcpy(out + n, name, len);
            n += len;
            out[n++] = L' ';
            out[n] = 0;
            listed++;
        }
        p = comma ? comma + 1 : NULL;
    }
    return listed;
}

void show_job_buttons(int running) {
    HWND play = GetDlgItem(hMain, ID_PLAY), cancel = GetDlgItem(hMain, ID_CANCEL_IMPORT);
    if (cancel) EnableWindow(cancel, TRUE);
    if (play) ShowWindow(play, running ? SW_HIDE : SW_SHOW);
    if (cancel) ShowWindow(cancel, running ? SW_SHOW : SW_HIDE);
}

void cancel_import(void) {
    if (!g_busy || job_cancel_asked()) return;
    stop_job();
    set_status(tx(TXT_STOPPING_IMPORT));
    HWND cancel = GetDlgItem(hMain, ID_CANCEL_IMPORT);
    if (cancel) EnableWindow(cancel, FALSE);
}

int wait_for_job(void) {
    if (!g_busy || !g_worker) return 0;
    return WaitForSingleObject(g_worker, STOP_WAIT_MS) == WAIT_OBJECT_0 ? 0 : -1;
}

// The status line's text, with the temporaries that stayed after it.
static void show_end(const wchar_t* text) {
    wchar_t status[STATUS_CAP];
    size_t n = copy_wide(status, STATUS_CAP, text);
    const wchar_t* left = job_left_behind();
    if (left[0]) wfmt(status + n, STATUS_CAP - n, tx(TXT_LEFT_BEHIND), left);
    set_status(status);
}

void on_extract_done(WPARAM result) {
    InterlockedExchange(&g_busy, 0);
    running_step = TXT_EXTRACTING;
    ShowWindow(hProg, SW_HIDE);
    show_job_buttons(0);
    if (g_worker) {
        CloseHandle(g_worker);
        g_worker = NULL;
    }
    if ((DWORD)(result & 0xFFFFFFFFu) != 0) {
        show_end(g_msg);
        return;
    }
    wchar_t status[STATUS_CAP];
    wfmt(status, STATUS_CAP, tx(TXT_EXTRACTION_FINISHED), g_job.dst);
    wchar_t missing[MISSING_CAP];
    if (missing_names(g_job.dst, missing, MISSING_CAP) > 0) {
        wfmt(status, STATUS_CAP, tx(TXT_FILES_MISSING), missing);
    } else if (X_set[0]) {
        char ansi[ANSI_PATH_CAP];
        wide_to_acp(ansi, sizeof ansi, g_job.dst);
        // The files are there, but the game would not find them: a failure,
        // said as Save says it.
        if (record_entry(ansi) != 0) not_saved_text(status, STATUS_CAP);
    }
    // What the DAT said of the disc: its name, or the warning that stays.
    const wchar_t* note = job_disc_note();
    size_t n = wcslen(status);
    if (note[0] && n + 2 < STATUS_CAP) wfmt(status + n, STATUS_CAP - n, L". %s", note);
    show_end(status);
}

// Only the import's steps; any other value of a stray message is ignored.
void on_extract_step(WPARAM text_id) {
    if (text_id != (WPARAM)TXT_UNPACKING && text_id != (WPARAM)TXT_EXTRACTING &&
        text_id != (WPARAM)TXT_CHECKING_DISC)
        return;
    // A stopped job's steps would cover what the window said of the stop.
    if (job_cancel_asked()) return;
    running_step = (int)text_id;
    wchar_t status[STATUS_CAP];
    step_progress_text(running_step, 0, 0, status, STATUS_CAP);
    set_status(status);
    SendMessageW(hProg, PBM_SETPOS, 0, 0);
}

// A size in MB of 1,000,000 bytes from units of a tenth: the nearest whole
// MB, or with its tenth when the total is below 10 MB.
static void mb_text(unsigned long units, int tenths, wchar_t* out, size_t cap) {
    if (tenths)
        wfmt(out, cap, L"%lu%c%lu", units / 10, g_lang == 1 ? L',' : L'.', units % 10);
    else
        wfmt(out, cap, L"%lu", (units + 5) / 10);
}

void step_progress_text(int text_id, int pct, LPARAM sizes, wchar_t* out, size_t cap) {
    wchar_t base[PATH_CAP], named[PATH_CAP + 4], step[STATUS_CAP];
    image_base_name(g_job.src, base, PATH_CAP);
    name_after_de(named, PATH_CAP + 4, base);
    wfmt(step, STATUS_CAP, tx(text_id), named);
    uint64_t both = (uint64_t)(ULONG_PTR)sizes;
    unsigned long done = (unsigned long)(both & 0xFFFFFFFFu), total = (unsigned long)(both >> 32);
    if (!total) {
        copy_wide(out, cap, step);
        return;
    }
    enum { SIZE_TEXT_CAP = 16, TENTHS_BELOW = 100 };
    wchar_t done_text[SIZE_TEXT_CAP], total_text[SIZE_TEXT_CAP];
    mb_text(done, total < TENTHS_BELOW, done_text, SIZE_TEXT_CAP);
    mb_text(total, total < TENTHS_BELOW, total_text, SIZE_TEXT_CAP);
    wfmt(out, cap, tx(TXT_STEP_FIGURES), step, pct, done_text, total_text);
}

void on_extract_progress(WPARAM pct, LPARAM sizes) {
    SendMessageW(hProg, PBM_SETPOS, pct, 0);
    // A report that came after the end or the stop would cover what the window said.
    if (!sizes || !g_busy || job_cancel_asked()) return;
    wchar_t status[STATUS_CAP];
    step_progress_text(running_step, (int)pct, sizes, status, STATUS_CAP);
    set_status(status);
}
