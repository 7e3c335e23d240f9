// Helpers of the image import tests: a private launcher directory under the
// Windows temp folder, a hidden main window with a real status line and
// progress bar, and fakes for the tools and the extractor that record how
// they were called.
#pragma once

#include "config_test_util.h"
#include "kit_import.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shlobj.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace imptest {

using cfgtest::remove_tree;

inline bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void make_file(const std::wstring& path, const std::string& bytes = "") {
    std::wstring folder = path.substr(0, path.rfind(L'\\'));
    SHCreateDirectoryExW(NULL, folder.c_str(), NULL);
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr) << "cannot create a fixture file";
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

inline std::wstring text_of(HWND h) {
    wchar_t buf[1024];
    GetWindowTextW(h, buf, 1024);
    return buf;
}

inline std::string ini_read(const char* sec, const char* key) {
    char buf[1200];
    GetPrivateProfileStringA(sec, key, "\x01", buf, sizeof buf, ini_game);
    return buf;
}

// What the fakes saw, and what they are told to do.
struct Record {
    std::vector<std::wstring> commands;             // every command line run
    std::vector<std::string> images, dests;         // every extractor call
    std::vector<std::string> roots;                 // its archive's destination ("" for none)
    std::vector<std::string> archives, unpack_dests; // every archive reader call
    int unpack_result = 0;
    std::string unpack_detail;
    std::string unpack_image;
    unsigned long start_error = 0;   // what the system says when it would not start the tool   // the disc image the reader reports at the archive's top
    std::vector<std::pair<UINT, WPARAM>> posts;     // every message posted
    std::vector<int> run_results;                   // result of each run, in turn
    int extract_result = 0;
    std::string extract_msg;
    int failing_done_posts = 0;                     // WM_EXTRACT_DONE posts to refuse first
    void (*on_run)(const std::wstring& cmd) = nullptr;
    void (*on_extract)(const char* image, const char* dest, ExtractProgressFn cb) = nullptr;
    void (*on_unpack)(const char* archive, const char* dest, ExtractProgressFn cb) = nullptr;
    KxFailure failure = {};                          // the extractor's failure in parts (none by default)
    KxArchiveFailure archive_failure = {};           // the reader's detail in parts (as it is by default)
    int failing_deletes = 0;                         // deletes of temporaries to refuse first
    DWORD delete_error = ERROR_SHARING_VIOLATION;    // the error they give
    std::vector<std::wstring> refused_deletes;       // the path of each refusal
    std::vector<DWORD> waits;                        // every pause between tries
};
inline Record rec;

inline int fake_run(wchar_t* cmd, unsigned long* start_error) {
    rec.commands.push_back(cmd);
    *start_error = rec.start_error;
    if (rec.start_error) return -1;
    if (rec.on_run) rec.on_run(cmd);
    size_t i = rec.commands.size() - 1;
    return i < rec.run_results.size() ? rec.run_results[i] : 0;
}

inline int record_extract(const char* image, const char* root, const char* dest, ExtractProgressFn cb,
                          char* msg, int msg_size, int* count) {
    rec.images.push_back(image);
    rec.roots.push_back(root);
    rec.dests.push_back(dest);
    if (rec.on_extract) rec.on_extract(image, dest, cb);
    if (rec.extract_result != 0) snprintf(msg, (size_t)msg_size, "%s", rec.extract_msg.c_str());
    if (count) *count = 1;
    return rec.extract_result;
}

inline int fake_extract(const char* image, const char* dest, ExtractProgressFn cb, void*, char* msg,
                        int msg_size, int* count) {
    return record_extract(image, "", dest, cb, msg, msg_size, count);
}

inline int fake_extract_unpacked(const char* image, const char* root, const char* dest, ExtractProgressFn cb,
                                 void*, char* msg, int msg_size, int* count) {
    return record_extract(image, root, dest, cb, msg, msg_size, count);
}

inline int fake_unpack(const char* archive, const char* dest, ExtractProgressFn cb, void*, char* detail,
                       int detail_size, char* image, int image_size) {
    rec.archives.push_back(archive);
    rec.unpack_dests.push_back(dest);
    if (rec.on_unpack) rec.on_unpack(archive, dest, cb);
    snprintf(detail, (size_t)detail_size, "%s", rec.unpack_detail.c_str());
    if (image_size > 0) snprintf(image, (size_t)image_size, "%s", rec.unpack_image.c_str());
    return rec.unpack_result;
}

inline void fake_failure(KxFailure* out) { *out = rec.failure; }
inline void fake_archive_failure(KxArchiveFailure* out) { *out = rec.archive_failure; }

// Plays a file that a scanner holds for a moment: the first deletes fail as
// Windows fails them, the later ones reach the real call.
inline BOOL WINAPI held_delete(LPCWSTR p) {
    if (rec.failing_deletes > 0) {
        rec.failing_deletes--;
        rec.refused_deletes.push_back(p);
        SetLastError(rec.delete_error);
        return FALSE;
    }
    return DeleteFileW(p);
}

inline void WINAPI recorded_wait(DWORD ms) { rec.waits.push_back(ms); }

// Records and then really posts, so that a pumped window sees the messages.
inline BOOL WINAPI fake_post(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_EXTRACT_DONE && rec.failing_done_posts > 0) {
        rec.failing_done_posts--;
        return FALSE;
    }
    rec.posts.push_back({m, w});
    return PostMessageW(h, m, w, l);
}

inline LRESULT CALLBACK test_wndproc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_EXTRACT_PROGRESS) {
        SendMessageW(hProg, PBM_SETPOS, w, 0);
        return 0;
    }
    if (m == WM_EXTRACT_DONE) {
        on_extract_done(w);
        return 0;
    }
    if (m == WM_EXTRACT_STEP) {
        on_extract_step(w);
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

// A launcher directory of its own, the settings at their defaults with import
// switched on, the main window, status line and progress bar, and the fakes.
class ImportTest : public ::testing::Test {
protected:
    std::wstring root;

    void SetUp() override {
        static int serial = 0;
        reset_config();
        reset_import_ops();
        rec = Record();
        g_busy = 0;
        memset(&g_job, 0, sizeof g_job);
        g_msg[0] = 0;
        wchar_t base[MAX_PATH], name[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        wfmt(name, MAX_PATH, L"%skitimp_%lu_%d", base, GetCurrentProcessId(), serial++);
        root = name;
        remove_tree(root);
        CreateDirectoryW(root.c_str(), NULL);
        copy_wide(dir, sizeof dir / sizeof dir[0], root.c_str());
        wide_to_acp(ini_game, sizeof ini_game, (root + L"\\game.ini").c_str());
        copy_wide(ini_game_w, sizeof ini_game_w / sizeof ini_game_w[0], (root + L"\\game.ini").c_str());
        copy_wide(gameini_w, sizeof gameini_w / sizeof gameini_w[0], L"game.ini");
        X_on = 1;
        make_windows();
        import_ops.run = fake_run;
        import_ops.extract = fake_extract;
        import_ops.extract_unpacked = fake_extract_unpacked;
        import_ops.unpack = fake_unpack;
        import_ops.post = fake_post;
        import_ops.extract_failure = fake_failure;
        import_ops.archive_failure = fake_archive_failure;
        import_ops.delete_file = held_delete;
        import_ops.wait = recorded_wait;
        job_begins();
    }

    void TearDown() override {
        DestroyWindow(hMain);
        hMain = hStatus = hProg = NULL;
        MSG m;
        while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) {}
        reset_import_ops();
        g_busy = 0;
        remove_tree(root);
    }

    static void make_windows() {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&icc);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = test_wndproc;
        wc.hInstance = GetModuleHandleW(NULL);
        wc.lpszClassName = L"KitImportTest";
        RegisterClassW(&wc);
        hMain = CreateWindowExW(0, L"KitImportTest", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 200, NULL,
                                NULL, wc.hInstance, NULL);
        hStatus = CreateWindowExW(0, L"STATIC", L"version line", WS_CHILD | WS_VISIBLE, 0, 0, 300, 20,
                                  hMain, NULL, wc.hInstance, NULL);
        hProg = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_SMOOTH, 0, 30, 300, 20, hMain,
                                NULL, wc.hInstance, NULL);
        SendMessageW(hProg, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    }

    // Pumps the test thread's messages until the job has ended or 20 s passed.
    static bool pump_until_idle() {
        DWORD start = GetTickCount();
        while (g_busy && GetTickCount() - start < 20000) {
            MSG m;
            while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            Sleep(1);
        }
        return g_busy == 0;
    }

    static std::wstring status() { return text_of(hStatus); }
    static bool bar_shown() { return (GetWindowLongW(hProg, GWL_STYLE) & WS_VISIBLE) != 0; }
    static int bar_pos() { return (int)SendMessageW(hProg, PBM_GETPOS, 0, 0); }
    std::wstring path(const wchar_t* rel) const { return root + L"\\" + rel; }
};

inline std::wstring fmt(const wchar_t* f, const wchar_t* a) {
    wchar_t buf[2000];
    wfmt(buf, 2000, f, a);
    return buf;
}

}  // namespace imptest
