// The main window built in this process: its failure path, the colours it
// gives static controls, and how closing it ends the message loop.
#include <gtest/gtest.h>

#include <wchar.h>

#include "kit_launcher.h"

namespace {

ATOM WINAPI refuse_class(const WNDCLASSEXW*) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

// Answers as if the class had been registered, so that the main window is
// what cannot be created.
ATOM WINAPI pretend_class(const WNDCLASSEXW*) { return 1; }

BOOL CALLBACK count_main_window(HWND h, LPARAM n) {
    wchar_t cls[32];
    if (GetClassNameW(h, cls, 32) && wcscmp(cls, LAUNCHER_CLASS) == 0) ++*(int*)n;
    return TRUE;
}

// Windows of the class made by this thread: other launchers may run on the
// same desktop while the tests do.
int own_main_windows(void) {
    int n = 0;
    EnumThreadWindows(GetCurrentThreadId(), count_main_window, (LPARAM)&n);
    return n;
}

struct BuiltWindow : ::testing::Test {
    void SetUp() override {
        reset_config();
        compute_derived();
        hInst = GetModuleHandleW(NULL);
    }
    void TearDown() override {
        register_class = RegisterClassExW;
        allow_message = ChangeWindowMessageFilterEx;
        if (hMain && IsWindow(hMain)) DestroyWindow(hMain);
        hMain = hTab = hStatus = hProg = NULL;
        UnregisterClassW(LAUNCHER_CLASS, hInst);
        MSG m;
        while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) {
        }
    }
};

TEST_F(BuiltWindow, ClassOrWindowThatCannotBeCreatedFailsTheBuild) {
    struct Case {
        const char* what;
        ATOM (WINAPI* registrar)(const WNDCLASSEXW*);
    } cases[] = {{"class refused", refuse_class}, {"window refused", pretend_class}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        register_class = c.registrar;
        EXPECT_EQ(build_window(SW_HIDE), -1);
        EXPECT_EQ(hMain, nullptr);
        EXPECT_EQ(own_main_windows(), 0);
    }
}

TEST_F(BuiltWindow, StaticsDrawOnTheWindowAndTheStatusLinePaintsItsBackground) {
    ASSERT_EQ(build_window(SW_HIDE), 0);
    HDC dc = CreateCompatibleDC(NULL);
    struct Case {
        HWND ctl;
        HBRUSH want;
    } cases[] = {
        {hStatus, GetSysColorBrush(COLOR_WINDOW)},
        {hProg, (HBRUSH)GetStockObject(NULL_BRUSH)},
        {hTab, (HBRUSH)GetStockObject(NULL_BRUSH)},
    };
    for (const Case& c : cases) {
        SetBkMode(dc, OPAQUE);
        LRESULT r = SendMessageW(hMain, WM_CTLCOLORSTATIC, (WPARAM)dc, (LPARAM)c.ctl);
        EXPECT_EQ((HBRUSH)r, c.want);
        EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    }
    DeleteDC(dc);
}

TEST_F(BuiltWindow, PlayIsTheDefaultButtonTheDialogManagerAsksFor) {
    ASSERT_EQ(build_window(SW_HIDE), 0);
    LRESULT r = SendMessageW(hMain, DM_GETDEFID, 0, 0);
    EXPECT_EQ(HIWORD(r), DC_HASDEFID);
    EXPECT_EQ(LOWORD(r), ID_PLAY);
}

// What build_window asked of the integrity filter.
struct FilterCall {
    HWND hwnd;
    UINT msg;
    DWORD action;
};
FilterCall filter_calls[8];
int n_filter_calls;

BOOL WINAPI record_filter(HWND hwnd, UINT msg, DWORD action, PCHANGEFILTERSTRUCT) {
    if (n_filter_calls < 8) filter_calls[n_filter_calls++] = {hwnd, msg, action};
    return TRUE;
}

TEST_F(BuiltWindow, DropsPassTheIntegrityFilterOnlyWhenTheWindowTakesDrops) {
    allow_message = record_filter;
    for (int on = 0; on < 2; on++) {
        SCOPED_TRACE(on);
        n_filter_calls = 0;
        X_on = on;
        ASSERT_EQ(build_window(SW_HIDE), 0);
        LONG ex = GetWindowLongW(hMain, GWL_EXSTYLE);
        EXPECT_EQ((ex & WS_EX_ACCEPTFILES) != 0, on == 1);
        const UINT want[] = {WM_DROPFILES, WM_COPYDATA, 0x0049};
        ASSERT_EQ(n_filter_calls, on ? 3 : 0);
        for (int i = 0; i < n_filter_calls; i++) {
            EXPECT_EQ(filter_calls[i].hwnd, hMain);
            EXPECT_EQ(filter_calls[i].msg, want[i]);
            EXPECT_EQ(filter_calls[i].action, (DWORD)MSGFLT_ALLOW);
        }
        DestroyWindow(hMain);
        UnregisterClassW(LAUNCHER_CLASS, hInst);
    }
}

int quit_by_guard;
void CALLBACK guard(HWND, UINT, UINT_PTR, DWORD) {
    quit_by_guard = 1;
    PostQuitMessage(9);
}

TEST_F(BuiltWindow, ClosingTheWindowEndsTheLoopWithZero) {
    ASSERT_EQ(build_window(SW_HIDE), 0);
    // Should the window not end the loop, the guard does, so the test cannot hang.
    UINT_PTR t = SetTimer(NULL, 0, 10000, guard);
    quit_by_guard = 0;
    PostMessageW(hMain, WM_CLOSE, 0, 0);
    EXPECT_EQ(run_loop(), 0);
    KillTimer(NULL, t);
    EXPECT_EQ(quit_by_guard, 0);
    EXPECT_FALSE(IsWindow(hMain));
}

}  // namespace
