// The image import's inner operations: the intake's decisions and the job's
// routes, command lines and result texts, kept apart from the Win32 calls so
// that tests can drive them, and the few platform calls that tests replace.
#pragma once

#include "intake_rules.h"
#include "kit_archive.h"
#include "kit_extract.h"
#include "kit_launcher.h"
#include "kx_dat.h"

// The platform calls of the import that a test needs to fail or observe.
// import_ops holds the real ones until a test sets another; reset_import_ops
// puts them back.
struct ImportOps {
    int (*run)(wchar_t* cmdline, unsigned long* start_error);  // run_wait
    int (*extract)(const char* image, const char* dest, ExtractProgressFn progress, void* user, char* msg,
                   int msg_size, int* count);  // kx_extract_image
    int (*extract_unpacked)(const char* image, const char* root, const char* dest, ExtractProgressFn progress,
                            void* user, char* msg, int msg_size, int* count);  // kx_extract_unpacked
    int (*unpack)(const char* archive, const char* dest, ExtractProgressFn progress, void* user, char* detail,
                  int detail_size, char* image, int image_size);  // kx_unpack_archive
    // clang-format off
    BOOL (WINAPI* post)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);   // PostMessageW
    HANDLE (WINAPI* create_thread)(LPSECURITY_ATTRIBUTES attrs, SIZE_T stack,
                                   LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                                   LPDWORD id);   // CreateThread
    BOOL (WINAPI* create_dir)(LPCWSTR path, LPSECURITY_ATTRIBUTES attrs);   // CreateDirectoryW
    // clang-format on
    int (*put_setting)(const char* sec, const char* key, const char* value);  // game_ini_put
    void (*extract_failure)(KxFailure* out);                                  // kx_last_failure
    void (*archive_failure)(KxArchiveFailure* out);                           // kx_archive_last_failure
    // clang-format off
    BOOL (WINAPI* delete_file)(LPCWSTR path);   // DeleteFileW
    BOOL (WINAPI* remove_dir)(LPCWSTR path);    // RemoveDirectoryW
    void (WINAPI* wait)(DWORD ms);              // Sleep
    // clang-format on
    int (*hash_image)(const char* path, KxDisc* disc, char* msg, int msg_size);  // kx_hash_image
    int (*match_dat)(const char* path, const KxDatImage* image, KxDatAnswer* answer, KxDatNoteFn note,
                     void* user);  // kx_dat_match
};
extern ImportOps import_ops;
void reset_import_ops(void);

// ---------------------------------------------------------------- intake
// The intake's checks that need no window, file or job are in intake_rules.h.
enum { SRC_MAX_CHARS = 519, DST_MAX_CHARS = 519 };
// The longest path, in bytes of UTF-8, that the job hands the built-in extractor.
enum { EXTRACTOR_PATH_MAX_BYTES = 1099 };

// dir\X_dir\base; -1 when longer than DST_MAX_CHARS (out then cut, for display).
int job_destination(const wchar_t* base, wchar_t* out, size_t cap);
// 1 when s comes back unchanged from the ANSI code page, the settings file's encoding.
int acp_round_trips(const wchar_t* s);
// Writes value (ANSI code page) under the X_set entry of the game's settings
// file and into every field showing that entry. Nothing when X_set names none.
// 0 when written or when there is nothing to write; -1 when the write did not
// reach the file, which then leaves the file and the fields as they were.
int record_entry(const char* value_acp);

// ---------------------------------------------------------------- job
enum Route { ROUTE_ARCHIVE = 1, ROUTE_CHD = 2, ROUTE_BUILTIN = 3 };
// The route that the source's extension selects when no project command is set.
int pick_route(const wchar_t* src);
// Command lines; each returns -1 instead of cutting when out is too small.
int project_command(wchar_t* out, size_t cap, const wchar_t* cmd, const wchar_t* src, const wchar_t* dst);
int chdman_command(wchar_t* out, size_t cap, const wchar_t* src, const wchar_t* cue, const wchar_t* bin);
// Creates path and its missing parents, one level at a time, in the \\?\ form
// that Windows takes at any length; 0 when the folder is there afterwards,
// else -1 with GetLastError's code.
int make_dirs(const wchar_t* path);
// a\b into out; -1 when it does not fit.
int join_path(wchar_t* out, size_t cap, const wchar_t* a, const wchar_t* b);
// The expected names of X_verify that the destination lacks, each followed by
// a blank, in out (300 units). Returns the number of names missing.
int missing_names(const wchar_t* dst, wchar_t* out, size_t cap);
// The job's result when the user stopped it: nothing is recorded.
enum { JOB_CANCELLED = 66 };
// The job's result when [extract] check is strict and the DAT does not
// confirm the disc (or cannot be used): nothing is recorded.
enum { JOB_DISC_REFUSED = 67 };
// The known-dump check's verdict that the status line adds to a finished
// job ("Disc: <game>", or a warning); "" when nothing was checked.
const wchar_t* job_disc_note(void);
// The window's thread, before a job starts: no cancel stands, nothing stayed.
void job_begins(void);
// The window's thread: asks the running job to stop. The built-in extractor
// and the archive reader stop at their next block (the file being written
// goes), a tool of the job is ended where it stands; the job then ends with
// JOB_CANCELLED and "Import cancelled." in g_msg.
void stop_job(void);
int job_cancel_asked(void);
// The job's temporaries that could not be deleted, one blank between them; "" when none.
const wchar_t* job_left_behind(void);
// The sizes of a progress report as WM_EXTRACT_PROGRESS carries them in its
// lParam: the bytes done and in all, in units of 100,000 bytes (a tenth of a
// MB), the total in the high 32 bits; 0 when the total is not known. A 32-bit
// lParam keeps only the bytes done, which reads as no sizes.
LPARAM progress_sizes(uint64_t done, uint64_t total);
// The status line during step text_id at pct with those sizes, into out:
// "Extracting Saga ... 42 % (300 of 700 MB)"; below 10 MB in all, the sizes
// take a decimal (a comma in French). Without sizes, the step's text alone.
void step_progress_text(int text_id, int pct, LPARAM sizes, wchar_t* out, size_t cap);
// The progress callback handed to the extractor.
void kx_cb(void* user, uint64_t done, uint64_t total, const char* path);
