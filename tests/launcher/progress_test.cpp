// The import's progress as the player reads it: the step, the percentage and
// the sizes on the status line, moved by the same report as the bar, in
// English and French; steps without a known size keep their text alone.
#include "import_test_util.h"

#include <stdio.h>
#include <string>
#include <vector>

using namespace imptest;

namespace {

const uint64_t MB = 1000000;

struct Seen {
    std::wstring status;
    int bar;
};

class Progress : public ImportTest {
  protected:
    std::vector<Seen> seen;  // the status line and the bar after each report
    std::wstring first;      // the status line as the drop left it, before any report

    // Runs the import of src as the window does and pumps its messages, the
    // reports through the window's own handler.
    void import(const wchar_t* src) {
        copy_bytes(X_mode, sizeof X_mode, "extract");
        kx_cb(NULL, 100, 100, "");  // a known last percentage, whatever ran before
        MSG m;
        while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) {
        }
        rec.posts.clear();
        start_extract(src);
        first = status();
        DWORD start = GetTickCount();
        while (g_busy && GetTickCount() - start < 20000) {
            while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) {
                if (m.message != WM_EXTRACT_PROGRESS) {
                    DispatchMessageW(&m);
                    continue;
                }
                on_extract_progress(m.wParam, m.lParam);
                seen.push_back({status(), bar_pos()});
            }
            Sleep(1);
        }
        ASSERT_EQ(g_busy, 0) << "the job did not end";
    }

    // The percentage a status text gives, -1 when it gives none.
    static int pct_of(const std::wstring& s) {
        size_t at = s.find(L" %");
        if (at == std::wstring::npos) return -1;
        size_t from = s.rfind(L' ', at - 1);
        return _wtoi(s.substr(from + 1, at - from - 1).c_str());
    }
};

std::wstring text(int id, int pct, uint64_t done, uint64_t total) {
    wchar_t out[800];
    step_progress_text(id, pct, progress_sizes(done, total), out, 800);
    return out;
}

TEST_F(Progress, TheTextGivesTheStepThePercentageAndTheSizes) {
    copy_wide(g_job.src, 520, L"C:\\in\\Saga.iso");
    struct Case {
        int lang, id, pct;
        uint64_t done, total;
        const wchar_t* want;
    } cases[] = {
        {0, TXT_EXTRACTING, 42, 300 * MB, 700 * MB, L"Extracting Saga ... 42 % (300 of 700 MB)"},
        {1, TXT_EXTRACTING, 42, 300 * MB, 700 * MB, L"Extraction de Saga ... 42 % (300 sur 700 Mo)"},
        {0, TXT_UNPACKING, 7, 49 * MB + 940000, 734003200, L"Unpacking Saga ... 7 % (50 of 734 MB)"},
        {1, TXT_UNPACKING, 100, 734003200, 734003200,
         L"D\u00e9compression de Saga ... 100 % (734 sur 734 Mo)"},
        // Below 10 MB in all, a decimal: a comma in French.
        {0, TXT_EXTRACTING, 24, 1234567, 5 * MB, L"Extracting Saga ... 24 % (1.2 of 5.0 MB)"},
        {1, TXT_EXTRACTING, 24, 1234567, 5 * MB, L"Extraction de Saga ... 24 % (1,2 sur 5,0 Mo)"},
        {0, TXT_EXTRACTING, 99, 9949999, 9949999, L"Extracting Saga ... 99 % (9.9 of 9.9 MB)"},
        {0, TXT_EXTRACTING, 100, 9950000, 9950000, L"Extracting Saga ... 100 % (10 of 10 MB)"},
        // Done and all rounded alike: a finished step shows them equal.
        {0, TXT_EXTRACTING, 100, 699950001, 699950001, L"Extracting Saga ... 100 % (700 of 700 MB)"},
        {0, TXT_EXTRACTING, 0, 0, 4500000000000ull, L"Extracting Saga ... 0 % (0 of 4500000 MB)"},
        // Without a known size, the step alone.
        {0, TXT_EXTRACTING, 0, 0, 0, L"Extracting Saga ..."},
        {1, TXT_CHECKING_DISC, 0, 5, 0, nullptr},
    };
    for (const Case& c : cases) {
        g_lang = c.lang;
        std::wstring want = c.want ? c.want : fmt(tx(TXT_CHECKING_DISC), L"de Saga");
        EXPECT_EQ(text(c.id, c.pct, c.done, c.total), want) << c.done << " of " << c.total;
    }
    g_lang = 0;
}

TEST_F(Progress, SizesTravelInTheReportsOwnMessage) {
    EXPECT_EQ(progress_sizes(0, 0), (LPARAM)0);
    EXPECT_EQ(progress_sizes(7, 0), (LPARAM)0);
    EXPECT_EQ((uint64_t)progress_sizes(300 * MB, 700 * MB), (7000ull << 32) | 3000u);
    EXPECT_EQ((uint64_t)progress_sizes(800, 700 * MB), 7000ull << 32) << "below half a unit: none done";
    EXPECT_EQ((uint64_t)progress_sizes(900 * MB, 700 * MB), (7000ull << 32) | 7000u)
        << "never past the total";
    rec.posts.clear();
    std::vector<LPARAM> sizes;
    BOOL(WINAPI * real)(HWND, UINT, WPARAM, LPARAM) = import_ops.post;
    static std::vector<LPARAM>* into;
    into = &sizes;
    import_ops.post = [](HWND, UINT m, WPARAM, LPARAM l) -> BOOL {
        if (m == WM_EXTRACT_PROGRESS) into->push_back(l);
        return TRUE;
    };
    kx_cb(NULL, 100, 100, "");
    sizes.clear();
    kx_cb(NULL, 0, 700 * MB, "a");
    kx_cb(NULL, 3 * MB, 700 * MB, "a");  // still 0 %
    kx_cb(NULL, 7 * MB, 700 * MB, "a");
    kx_cb(NULL, 700 * MB, 700 * MB, "");
    import_ops.post = real;
    std::vector<LPARAM> want = {progress_sizes(0, 700 * MB), progress_sizes(7 * MB, 700 * MB),
                                progress_sizes(700 * MB, 700 * MB)};
    EXPECT_EQ(sizes, want);
}

void report_700mb(const char*, const char*, ExtractProgressFn cb) {
    for (uint64_t d = 0; d <= 700 * MB; d += 1048576) cb(NULL, d, 700 * MB, "f");
    cb(NULL, 700 * MB, 700 * MB, "");
}

// The bar and the text move together through a whole import: each report
// sets both, the percentages only grow, and the last shows all done.
TEST_F(Progress, TheBarAndTheTextMoveTogetherThroughAnImport) {
    for (int lang = 0; lang < 2; lang++) {
        seen.clear();
        g_lang = lang;
        rec.on_extract = report_700mb;
        import(L"C:\\in\\Saga.iso");
        EXPECT_EQ(first, lang ? L"Extraction de Saga ..." : L"Extracting Saga ...");
        ASSERT_GE(seen.size(), 50u);
        EXPECT_LE(seen.size(), 101u) << "one report a percent at most";
        int before = -1;
        for (const Seen& s : seen) {
            EXPECT_EQ(pct_of(s.status), s.bar) << s.status;
            EXPECT_GT(s.bar, before) << s.status;
            before = s.bar;
        }
        EXPECT_EQ(seen.back().status, lang ? L"Extraction de Saga ... 100 % (700 sur 700 Mo)"
                                           : L"Extracting Saga ... 100 % (700 of 700 MB)");
        EXPECT_EQ(status(), lang ? L"Extraction termin\u00e9e dans : " + path(L"data\\Saga")
                                 : L"Extraction finished in: " + path(L"data\\Saga"));
        remove_tree(path(L"data"));
    }
    g_lang = 0;
}

void unpack_then_report(const char*, const char*, ExtractProgressFn cb) {
    for (uint64_t d = 0; d <= 20 * MB; d += 2 * MB) cb(NULL, d, 20 * MB, "disc.iso");
}

void extract_small(const char*, const char*, ExtractProgressFn cb) {
    cb(NULL, 0, 3 * MB, "f");
    cb(NULL, 1500000, 3 * MB, "f");
}

// An archive's steps each show their own text and sizes, and the bar starts
// again with the second.
TEST_F(Progress, EachStepShowsItsOwnTextAndSizes) {
    rec.on_unpack = unpack_then_report;
    rec.on_extract = extract_small;
    rec.unpack_image = "disc.iso";
    import(L"C:\\in\\Saga.zip");
    // The line names the first step from the drop on.
    EXPECT_EQ(first, L"Unpacking Saga ...");
    ASSERT_FALSE(seen.empty());
    std::vector<std::wstring> texts;
    for (const Seen& s : seen) texts.push_back(s.status);
    std::vector<std::wstring> want;
    for (int k = 0; k <= 10; k++) {
        wchar_t one[200];
        wfmt(one, 200, L"Unpacking Saga ... %d %% (%d of 20 MB)", k * 10, k * 2);
        want.push_back(one);
    }
    want.push_back(L"Extracting Saga ... 0 % (0.0 of 3.0 MB)");
    want.push_back(L"Extracting Saga ... 50 % (1.5 of 3.0 MB)");
    EXPECT_EQ(texts, want);
}

// A report without sizes moves the bar only; after a stop or after the end,
// a late report leaves the status line as the window last set it.
TEST_F(Progress, ReportsWithoutSizesOrLateOnesLeaveTheTextAlone) {
    copy_wide(g_job.src, 520, L"C:\\in\\Saga.iso");
    g_busy = 1;
    SetWindowTextW(hStatus, L"Running the project's command");
    on_extract_progress(30, 0);
    EXPECT_EQ(bar_pos(), 30);
    EXPECT_EQ(status(), L"Running the project's command");
    // A step of less than half a tenth of a MB has no size worth showing.
    on_extract_progress(31, progress_sizes(31, 100));
    EXPECT_EQ(status(), L"Running the project's command");
    on_extract_progress(31, progress_sizes(31 * MB, 100 * MB));
    EXPECT_EQ(status(), L"Extracting Saga ... 31 % (31 of 100 MB)");
    cancel_import();
    std::wstring stopping = status();
    EXPECT_EQ(stopping, L"Stopping the import...");
    on_extract_progress(40, progress_sizes(40 * MB, 100 * MB));
    EXPECT_EQ(status(), stopping);
    EXPECT_EQ(bar_pos(), 40);
    job_begins();
    g_busy = 0;
    SetWindowTextW(hStatus, L"Extraction finished");
    on_extract_progress(100, progress_sizes(100 * MB, 100 * MB));
    EXPECT_EQ(status(), L"Extraction finished");
}

}  // namespace
