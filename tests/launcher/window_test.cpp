// The main window built in this process: its failure path, the colours it
// gives static controls, how closing it ends the message loop, and a page
// with more rows than the window shows.
#include <gtest/gtest.h>

#include <wchar.h>
#include <string>

#include "config_test_util.h"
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
        ATOM(WINAPI* registrar)(const WNDCLASSEXW*);
    } cases[] = {{"class refused", refuse_class}, {"window refused", pretend_class}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        register_class = c.registrar;
        EXPECT_EQ(build_window(SW_HIDE), -1);
        EXPECT_EQ(hMain, nullptr);
        EXPECT_EQ(own_main_windows(), 0);
    }
}

// A high contrast scheme shows the labels only when they are drawn in the
// scheme's colours: the DC's own text colour is black whatever the scheme.
TEST_F(BuiltWindow, StaticsDrawInTheSystemsTextColourOnTheWindowsBackground) {
    ASSERT_EQ(build_window(SW_HIDE), 0);
    HDC dc = CreateCompatibleDC(NULL);
    HWND label = NULL;
    for (HWND c = GetWindow(hMain, GW_CHILD); c && !label; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[16];
        if (GetClassNameW(c, cls, 16) && !wcscmp(cls, L"Static") && c != hStatus) label = c;
    }
    HWND controls[] = {hStatus, hProg, hTab, label};
    for (HWND c : controls) {
        SetTextColor(dc, RGB(1, 2, 3));
        SetBkColor(dc, RGB(4, 5, 6));
        LRESULT r = SendMessageW(hMain, WM_CTLCOLORSTATIC, (WPARAM)dc, (LPARAM)c);
        EXPECT_EQ((HBRUSH)r, GetSysColorBrush(COLOR_WINDOW));
        EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT));
        EXPECT_EQ(GetBkColor(dc), GetSysColor(COLOR_WINDOW));
    }
    DeleteDC(dc);
}

int color_changes_seen;
WNDPROC tab_proc;
LRESULT CALLBACK counting_tab(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_SYSCOLORCHANGE) color_changes_seen++;
    return CallWindowProcW(tab_proc, h, msg, w, l);
}

// Windows tells only the top-level windows of a change of colours; the common
// controls among the children learn it from their parent, and all is painted again.
TEST_F(BuiltWindow, AChangeOfColoursReachesTheChildrenAndRepaintsThem) {
    ASSERT_EQ(build_window(SW_SHOWNOACTIVATE), 0);
    UpdateWindow(hMain);
    RedrawWindow(hMain, NULL, NULL, RDW_UPDATENOW | RDW_ALLCHILDREN);
    color_changes_seen = 0;
    tab_proc = (WNDPROC)SetWindowLongPtrW(hTab, GWLP_WNDPROC, (LONG_PTR)counting_tab);
    RECT r;
    ASSERT_FALSE(GetUpdateRect(hStatus, &r, FALSE)) << "painted before the change";
    SendMessageW(hMain, WM_SYSCOLORCHANGE, 0, 0);
    EXPECT_EQ(color_changes_seen, 1);
    EXPECT_TRUE(GetUpdateRect(hMain, &r, FALSE));
    EXPECT_TRUE(GetUpdateRect(hStatus, &r, FALSE)) << "the children are painted again too";
    SetWindowLongPtrW(hTab, GWLP_WNDPROC, (LONG_PTR)tab_proc);
}

// The one pass over the window's children gives the fonts of the DPI in
// effect to every control, also to one the window's own tables do not know
// (made by another part of the launcher), and to its popups.
TEST_F(BuiltWindow, ADpiChangeGivesItsFontsToEveryChildAndPopup) {
    ASSERT_EQ(build_window(SW_HIDE), 0);
    HWND stranger = CreateWindowExW(0, L"BUTTON", L"late", WS_CHILD, 0, 0, 10, 10, hMain, NULL, hInst, NULL);
    HWND popup = CreateWindowExW(0, L"STATIC", L"tip", WS_POPUP, 0, 0, 10, 10, hMain, NULL, hInst, NULL);
    ASSERT_TRUE(stranger && popup);
    on_dpi_changed(144, NULL);
    EXPECT_EQ((HFONT)SendMessageW(stranger, WM_GETFONT, 0, 0), hFont);
    EXPECT_EQ((HFONT)SendMessageW(popup, WM_GETFONT, 0, 0), hFont);
    EXPECT_EQ((HFONT)SendMessageW(hTab, WM_GETFONT, 0, 0), hFont);
    LOGFONTW f;
    ASSERT_EQ(GetObjectW(hFont, sizeof f, &f), (int)sizeof f);
    EXPECT_EQ(f.lfWeight, FW_NORMAL);
    DestroyWindow(popup);
    on_dpi_changed(96, NULL);
    EXPECT_EQ((HFONT)SendMessageW(stranger, WM_GETFONT, 0, 0), hFont);
    dpi = 96;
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

// ---------------------------------------------------------------- a page that scrolls
// 27 fields of every type below a header, on the first tab.
enum { MANY = 27 };

std::string long_tab_ini() {
    static const char* const types[] = {"text", "int", "choice", "path", "bool", "pad"};
    std::string ini = "[launcher]\ntitle=Rows\n[tab.many]\nheader=Many settings\n";
    for (int i = 0; i < MANY; i++) {
        char line[120];
        snprintf(line, sizeof line, "f%d=S/k%d|%s|Field %d|%s|\n", i, i, types[i % 6], i,
                 i % 6 == 2 ? "a,b" : "");
        ini += line;
    }
    return ini;
}

RECT rect_in_main(HWND c) {
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(NULL, hMain, (POINT*)&r, 2);
    return r;
}

int shown(HWND c) { return c && (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) != 0; }

int overlaps(const RECT& a, const RECT& b) {
    RECT both;
    return IntersectRect(&both, &a, &b);
}

struct BuiltPage : BuiltWindow {
    cfgtest::TempDir tmp;
    HWND bar = NULL;
    void build(const std::string& ini) {
        cfgtest::use_dir(tmp);
        cfgtest::write_file(tmp.file(L"launcher.ini"), ini);
        load_config_file(tmp.file(L"launcher.ini").c_str());
        compute_derived();
        ASSERT_EQ(build_window(SW_HIDE), 0);
        bar = FindWindowExW(hMain, NULL, L"ScrollBar", NULL);
        ASSERT_NE(bar, nullptr) << "a page with more rows than fit has a scroll bar";
    }
    void TearDown() override {
        if (hMain && IsWindow(hMain)) DestroyWindow(hMain);
        dpi = 96;
        BuiltWindow::TearDown();
    }
    int top() { return GetScrollPos(bar, SB_CTL); }
    // Every shown control of a field lies inside the tab control, below the
    // header, and clear of the status line, the progress bar and the buttons;
    // returns the first row in view, -1 when the rows in view are not one run.
    int check_rows(const char* where) {
        SCOPED_TRACE(where);
        RECT tab = rect_in_main(hTab), header = rect_in_main(T[0].hHeader), both;
        HWND fixed[] = {hStatus, hProg, GetDlgItem(hMain, ID_SAVE), GetDlgItem(hMain, ID_PLAY),
                        GetDlgItem(hMain, ID_QUIT)};
        int first = -1, last = -1;
        for (int i = 0; i < nf; i++) {
            HWND mine[] = {F[i].hLabel, F[i].hCtl, F[i].hBrowse, F[i].hUpDown};
            int on = shown(F[i].hCtl);
            for (HWND c : mine) {
                if (!c) continue;
                EXPECT_EQ(shown(c), on) << "field " << i << ": a row is shown whole or not at all";
                if (!shown(c)) continue;
                RECT r = rect_in_main(c);
                EXPECT_TRUE(IntersectRect(&both, &r, &tab) && EqualRect(&both, &r)) << "field " << i;
                EXPECT_GE(r.top, header.bottom) << "field " << i;
                for (HWND f : fixed) EXPECT_FALSE(overlaps(r, rect_in_main(f))) << "field " << i;
            }
            if (on && first < 0) first = i;
            if (on) {
                if (last >= 0 && last != i - 1) return -1;
                last = i;
            }
        }
        return first;
    }
};

TEST_F(BuiltPage, ScrollBarRequestsMoveTheRowsInViewAndStopAtTheEnds) {
    build(long_tab_ini());
    ASSERT_TRUE(shown(bar));
    ASSERT_EQ(check_rows("start"), 0);
    SCROLLINFO si;
    ZeroMemory(&si, sizeof si);
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(bar, SB_CTL, &si);
    const int view = (int)si.nPage, last = MANY - view;
    ASSERT_GT(view, 1);
    ASSERT_EQ(si.nMax, MANY - 1);
    struct Step {
        int request, thumb, want;
    } steps[] = {
        {SB_LINEUP, 0, 0},     {SB_LINEDOWN, 0, 1},          {SB_PAGEDOWN, 0, 1 + view},
        {SB_BOTTOM, 0, last},  {SB_LINEDOWN, 0, last},       {SB_PAGEDOWN, 0, last},
        {SB_THUMBTRACK, 5, 5}, {SB_THUMBPOSITION, 99, last}, {SB_PAGEUP, 0, last - view},
        {SB_TOP, 0, 0},        {SB_ENDSCROLL, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.request);
        SendMessageW(hMain, WM_VSCROLL, MAKEWPARAM(s.request, s.thumb), (LPARAM)bar);
        EXPECT_EQ(top(), s.want);
        EXPECT_EQ(check_rows("after the request"), s.want);
        EXPECT_EQ(shown(F[s.want + view - 1].hCtl), 1) << "the page is full";
        if (s.want + view < MANY) {
            EXPECT_EQ(shown(F[s.want + view].hCtl), 0);
        }
    }
}

TEST_F(BuiltPage, WheelTurnsFinerThanANotchAddUpToOne) {
    build(long_tab_ini());
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    ASSERT_GT(lines, 0u);
    ASSERT_LT(lines, 10u);
    struct Turn {
        int delta, want;
    } turns[] = {{-40, 0},
                 {-40, 0},
                 {-40, (int)lines},
                 {-WHEEL_DELTA, 2 * (int)lines},
                 {WHEEL_DELTA, (int)lines},
                 {3 * WHEEL_DELTA, 0}};
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.delta);
        SendMessageW(hMain, WM_MOUSEWHEEL, MAKEWPARAM(0, t.delta), 0);
        EXPECT_EQ(top(), t.want);
        EXPECT_EQ(check_rows("after the turn"), t.want);
    }
}

// The wheel as the message loop gets it, addressed to a control of the page
// (Windows sends it to the focus): it scrolls the page, but not while a
// drop-down list is open.
TEST_F(BuiltPage, TheWheelOnAControlScrollsThePageUnlessAListIsOpen) {
    build(long_tab_ini());
    HWND combo = F[2].hCtl, edit = F[0].hCtl;
    ASSERT_EQ(F[2].type, FT_CHOICE);
    struct Case {
        const char* what;
        HWND to;
        int drop, moves;
    } cases[] = {{"edit box", edit, 0, 1}, {"closed list", combo, 0, 1}, {"open list", combo, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SendMessageW(hMain, WM_VSCROLL, SB_TOP, (LPARAM)bar);
        SendMessageW(combo, CB_SETCURSEL, 0, 0);
        SendMessageW(combo, CB_SHOWDROPDOWN, c.drop, 0);
        ASSERT_EQ(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0, c.drop != 0);
        PostMessageW(c.to, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
        PostQuitMessage(0);
        run_loop();
        EXPECT_EQ(top() > 0, c.moves != 0);
        SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
        // The page took the wheel: a closed list kept its value.
        if (c.moves) {
            EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
        }
    }
}

TEST_F(BuiltPage, ADpiChangeKeepsTheRowsInViewAtTheirScaledPlaces) {
    build(long_tab_ini());
    SendMessageW(hMain, WM_VSCROLL, SB_BOTTOM, (LPARAM)bar);
    const int bottom = top();
    RECT at96[MANY];
    for (int i = 0; i < MANY; i++) at96[i] = rect_in_main(F[i].hCtl);
    on_dpi_changed(144, NULL);
    EXPECT_EQ(top(), bottom);
    EXPECT_EQ(check_rows("at 144"), bottom);
    for (int i = bottom; i < MANY; i++) {
        SCOPED_TRACE(i);
        RECT r = rect_in_main(F[i].hCtl);
        EXPECT_NEAR(r.left, MulDiv(at96[i].left, 144, 96), 1);
        EXPECT_NEAR(r.top, MulDiv(at96[i].top, 144, 96), 1);
    }
    on_dpi_changed(96, NULL);
    EXPECT_EQ(check_rows("back at 96"), bottom);
    for (int i = bottom; i < MANY; i++) {
        RECT r = rect_in_main(F[i].hCtl);
        EXPECT_TRUE(EqualRect(&at96[i], &r)) << i;
    }
}

// What a field's tooltip says, one a line: the whole label when cut, the
// description, an int's range (an empty one is its upper bound alone, which
// Save always writes); nothing for a field with none of them.
TEST(FieldTip, LabelWhenCutThenDescriptionThenRange) {
    struct Case {
        const char* decl;
        int cut, lang;
        const wchar_t* tip;
    } cases[] = {
        {"f=s/k|text|Name||x|Who you are", 0, 0, L"Who you are"},
        {"f=s/k|text|Name||x|Who you are", 1, 0, L"Name\r\nWho you are"},
        {"f=s/k|text|Name||x", 1, 0, L"Name"},
        {"f=s/k|text|Name||x", 0, 0, L""},
        {"f=s/k|bool|Full||1|", 0, 0, L""},
        {"f=s/k|int|Offset|-20-20|0", 0, 0, L"From -20 to 20"},
        {"f=s/k|int|Offset|-20-20|0", 0, 1, L"De -20 \u00e0 20"},
        {"f=s/k|int|Offset|-20-20|0|Left of zero: earlier", 1, 1,
         L"Offset\r\nLeft of zero: earlier\r\nDe -20 \u00e0 20"},
        {"f=s/k|int|Volume", 0, 0, L"From 0 to 100"},
        {"f=s/k|int|Volume|50-10", 0, 0, L"From 10 to 10"},
        // A text is never taken for a range.
        {"f=s/k|text|Volume|0-9", 0, 0, L""},
    };
    cfgtest::TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decl);
        reset_config();
        cfgtest::use_dir(tmp);
        cfgtest::write_file(tmp.file(L"launcher.ini"), std::string("[tab.t]\n") + c.decl + "\n");
        load_config_file(tmp.file(L"launcher.ini").c_str());
        set_language(c.lang ? "fr" : "en");
        wchar_t tip[600];
        size_t n = field_tip_text(0, c.cut, tip, 600);
        EXPECT_STREQ(tip, c.tip);
        EXPECT_EQ(n, wcslen(c.tip));
        // Cut to a small buffer, the text stays terminated within it.
        wchar_t small[8];
        EXPECT_LE(field_tip_text(0, c.cut, small, 8), 7u);
        EXPECT_EQ(std::wstring(small), std::wstring(c.tip).substr(0, 7));
    }
    set_language("en");
}

// A new message font or text size (the user's setting) reaches every control
// as a change of DPI would; other settings leave the fonts alone.
TEST_F(BuiltWindow, ANewMessageFontGivesTheWindowNewFonts) {
    ASSERT_EQ(build_window(SW_HIDE), 0);
    HFONT before = hFont;
    SendMessageW(hMain, WM_SETTINGCHANGE, SPI_SETWHEELSCROLLLINES, 0);
    EXPECT_EQ(hFont, before);
    SendMessageW(hMain, WM_SETTINGCHANGE, SPI_SETNONCLIENTMETRICS, 0);
    EXPECT_NE(hFont, before);
    EXPECT_EQ((HFONT)SendMessageW(hTab, WM_GETFONT, 0, 0), hFont);
    EXPECT_EQ((HFONT)SendMessageW(hStatus, WM_GETFONT, 0, 0), hFont);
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
