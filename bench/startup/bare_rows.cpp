// The start-up and Save bench's floor: what the platform costs for the
// launcher's window with nothing of the launcher around it. It makes the same
// start-up calls (common controls, COM, fonts, the same manifest), then the same
// tab control, the same rows of controls (same classes, styles, sizes, texts,
// combo items, the edits' client edge set the same way), the status line, the
// progress bar and the buttons; it shows the first tab's rows. Save (id 102)
// makes one profile write per field on the file named on its command line:
// WritePrivateProfileStringA, or with W the wide function the launcher calls,
// each text converted from the ANSI code page as the launcher converts it.
// It reads nothing but its rows file:
//
//   bare_rows.exe ROWS GAME_INI [W|A] [EXTRAS]
//
// EXTRAS, letters for the controls that the launcher makes in the version
// benched (bench_startup.py finds out which): u an up-down beside each int
// edit (its buddy, with the row's range), t a tool of the tooltip for each
// field's control and label, d a Defaults button in the button row. The
// tooltip control and the import's hidden Cancel button are always made, as
// the launcher makes them.
//
// ROWS, one record a line, fields separated by tabs, written by bench_startup.py:
//   T label header          a tab (header may be empty)
//   F tab kind label text choices selected section key saved
//     kind: bool, choice, int, path, text, pad, resolution; text: the edit's
//     value or the pad button's caption; choices: the combo's items separated
//     by '|', or an int's range as lo|hi (empty: the whole int range); a
//     resolution's combo lists the screen's modes (EnumDisplaySettingsW);
//     selected: the combo's item or the check box's state; saved: what Save writes.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_TABS = 12, MAX_ROWS = 128, TEXT_CAP = 260, ID_SAVE = 102, ID_PLAY = 101, ID_QUIT = 103 };
enum { ID_CANCEL = 104, ID_DEFAULTS = 105, MAX_MODES = 256 };

struct Row {
    int tab, selected;
    char kind[8];
    wchar_t label[TEXT_CAP], text[TEXT_CAP], choices[TEXT_CAP];
    char sec[64], key[64], saved[TEXT_CAP];
    HWND label_h, ctl, browse, updown;
};
struct Tab {
    wchar_t label[64], header[TEXT_CAP];
    HWND header_h;
};

static Row R[MAX_ROWS];
static int nr;
static Tab TB[MAX_TABS];
static int ntb;
static char ini_path[MAX_PATH];
static wchar_t ini_path_w[MAX_PATH];
static int wide_writes;
static HWND hMain, hStatus;
static HFONT font, font_bold;
static HINSTANCE inst;
static int dpi = 96;
static int with_updowns, with_tools, with_defaults;
static HWND tip;

static int px(int v) { return MulDiv(v, dpi, 96); }

static HWND mk(const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
    HWND c = CreateWindowExW(0, cls, text, style | WS_CHILD, px(x), px(y), px(w), px(h), hMain,
                             (HMENU)(INT_PTR)id, inst, NULL);
    SendMessageW(c, WM_SETFONT, (WPARAM)font, TRUE);
    return c;
}

// Splits one line at tabs in place; the count of fields.
static int split(char* line, char** f, int cap) {
    int n = 0;
    line[strcspn(line, "\r\n")] = 0;
    while (n < cap) {
        f[n++] = line;
        char* t = strchr(line, '\t');
        if (!t) break;
        *t = 0;
        line = t + 1;
    }
    return n;
}

static void widen(wchar_t* out, int cap, const char* s) {
    if (!MultiByteToWideChar(CP_UTF8, 0, s, -1, out, cap)) out[0] = 0;
    out[cap - 1] = 0;
}

static void copy(char* out, size_t cap, const char* s) { snprintf(out, cap, "%s", s); }

static int read_rows(const wchar_t* path) {
    FILE* f = _wfopen(path, L"rb");
    if (!f) return -1;
    char line[2048];
    while (fgets(line, sizeof line, f)) {
        char* v[12];
        int n = split(line, v, 12);
        if (v[0][0] == 'T' && n >= 3 && ntb < MAX_TABS) {
            widen(TB[ntb].label, 64, v[1]);
            widen(TB[ntb].header, TEXT_CAP, v[2]);
            ntb++;
        } else if (v[0][0] == 'F' && n >= 10 && nr < MAX_ROWS) {
            Row* r = &R[nr++];
            r->tab = atoi(v[1]);
            copy(r->kind, sizeof r->kind, v[2]);
            widen(r->label, TEXT_CAP, v[3]);
            widen(r->text, TEXT_CAP, v[4]);
            widen(r->choices, TEXT_CAP, v[5]);
            r->selected = atoi(v[6]);
            copy(r->sec, sizeof r->sec, v[7]);
            copy(r->key, sizeof r->key, v[8]);
            copy(r->saved, sizeof r->saved, v[9]);
        }
    }
    fclose(f);
    return 0;
}

static HWND make_edit(const wchar_t* text, DWORD style, int y, int w) {
    HWND e = mk(L"EDIT", text, style | WS_TABSTOP, 260, y, w, 22, 0);
    LONG_PTR ex = GetWindowLongPtrW(e, GWL_EXSTYLE);
    SetWindowLongPtrW(e, GWL_EXSTYLE, ex | WS_EX_CLIENTEDGE);
    SetWindowPos(e, NULL, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    return e;
}

static void add_choices(Row* r) {
    wchar_t items[TEXT_CAP];
    memcpy(items, r->choices, sizeof items);
    wchar_t* t = items;
    while (*t) {
        wchar_t* bar = wcschr(t, L'|');
        if (bar) *bar = 0;
        SendMessageW(r->ctl, CB_ADDSTRING, 0, (LPARAM)t);
        if (!bar) break;
        t = bar + 1;
    }
    SendMessageW(r->ctl, CB_SETCURSEL, (WPARAM)r->selected, 0);
}

// An up-down as the launcher gives an int: the edit's buddy, with its range.
static void make_updown(Row* r) {
    int lo = INT_MIN, hi = INT_MAX;
    if (r->choices[0]) {
        lo = _wtoi(r->choices);
        const wchar_t* bar = wcschr(r->choices, L'|');
        hi = bar ? _wtoi(bar + 1) : lo;
    }
    HWND ud = CreateWindowExW(0, UPDOWN_CLASSW, L"",
                              WS_CHILD | UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
                              0, 0, 0, 0, hMain, NULL, inst, NULL);
    SendMessageW(ud, UDM_SETBUDDY, (WPARAM)r->ctl, 0);
    SendMessageW(ud, UDM_SETRANGE32, (WPARAM)lo, (LPARAM)hi);
    r->updown = ud;
}

struct Mode {
    DWORD w, h;
};

// The screen's modes, each size once, widest first then tallest, as the
// launcher lists a resolution; the current one selected.
static void add_resolutions(Row* r) {
    static Mode modes[MAX_MODES];
    int n = 0;
    MONITORINFOEXW mi;
    ZeroMemory(&mi, sizeof mi);
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hMain, MONITOR_DEFAULTTOPRIMARY), &mi);
    DEVMODEW dm;
    ZeroMemory(&dm, sizeof dm);
    dm.dmSize = sizeof dm;
    for (DWORD i = 0; EnumDisplaySettingsW(mi.szDevice, i, &dm) && n < MAX_MODES; i++) {
        int seen = 0;
        for (int j = 0; j < n && !seen; j++)
            seen = modes[j].w == dm.dmPelsWidth && modes[j].h == dm.dmPelsHeight;
        if (!seen) modes[n++] = {dm.dmPelsWidth, dm.dmPelsHeight};
    }
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && (modes[j].w > modes[j - 1].w ||
                                  (modes[j].w == modes[j - 1].w && modes[j].h > modes[j - 1].h));
             j--) {
            Mode t = modes[j];
            modes[j] = modes[j - 1];
            modes[j - 1] = t;
        }
    EnumDisplaySettingsW(mi.szDevice, ENUM_CURRENT_SETTINGS, &dm);
    int current = 0;
    for (int i = 0; i < n; i++) {
        wchar_t item[32];
        _snwprintf(item, 31, L"%lux%lu", modes[i].w, modes[i].h);
        item[31] = 0;
        SendMessageW(r->ctl, CB_ADDSTRING, 0, (LPARAM)item);
        if (modes[i].w == dm.dmPelsWidth && modes[i].h == dm.dmPelsHeight) current = i;
    }
    SendMessageW(r->ctl, CB_SETCURSEL, (WPARAM)current, 0);
    // What Save writes when the field holds no value: the current mode.
    if (!r->saved[0]) snprintf(r->saved, sizeof r->saved, "%lux%lu", dm.dmPelsWidth, dm.dmPelsHeight);
}

static void add_tool(HWND c, wchar_t* text) {
    if (!c) return;
    TOOLINFOW ti;
    ZeroMemory(&ti, sizeof ti);
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = hMain;
    ti.uId = (UINT_PTR)c;
    ti.lpszText = text;
    SendMessageW(tip, TTM_ADDTOOLW, 0, (LPARAM)&ti);
}

static void make_row(Row* r, int y) {
    if (strcmp(r->kind, "bool") != 0) r->label_h = mk(L"STATIC", r->label, 0, 26, y + 3, 220, 22, 0);
    if (!strcmp(r->kind, "bool")) {
        r->ctl = mk(L"BUTTON", r->label, BS_AUTOCHECKBOX | WS_TABSTOP, 26, y, 460, 22, 0);
        if (r->selected) SendMessageW(r->ctl, BM_SETCHECK, BST_CHECKED, 0);
    } else if (!strcmp(r->kind, "choice")) {
        r->ctl = mk(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 260, y, 200, 300, 0);
        add_choices(r);
    } else if (!strcmp(r->kind, "resolution")) {
        r->ctl = mk(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 260, y, 200, 300, 0);
        add_resolutions(r);
    } else if (!strcmp(r->kind, "int")) {
        r->ctl = make_edit(r->text, ES_NUMBER, y, 80);
        if (with_updowns) make_updown(r);
    } else if (!strcmp(r->kind, "path")) {
        r->ctl = make_edit(r->text, ES_AUTOHSCROLL, y, 290);
        r->browse = mk(L"BUTTON", L"...", WS_TABSTOP, 556, y, 32, 22, 200 + (int)(r - R));
    } else if (!strcmp(r->kind, "pad")) {
        r->ctl = mk(L"BUTTON", L"", WS_TABSTOP, 260, y, 200, 24, 400 + (int)(r - R));
        SetWindowTextW(r->ctl, r->text);
    } else {
        r->ctl = make_edit(r->text, ES_AUTOHSCROLL, y, 200);
    }
}

static void show_if(HWND h, int on) {
    if (h) ShowWindow(h, on ? SW_SHOW : SW_HIDE);
}

static void build(int show) {
    NONCLIENTMETRICSW m;
    ZeroMemory(&m, sizeof m);
    m.cbSize = 504;  // with iPaddedBorderWidth, as the launcher asks
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, m.cbSize, &m, 0);
    font = CreateFontIndirectW(&m.lfMessageFont);
    m.lfMessageFont.lfWeight = FW_BOLD;
    font_bold = CreateFontIndirectW(&m.lfMessageFont);

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT rc = {0, 0, px(610), px(512)};
    AdjustWindowRect(&rc, style, FALSE);
    hMain = CreateWindowExW(0, L"KitBareRows", L"Bare rows", style, CW_USEDEFAULT, CW_USEDEFAULT,
                            rc.right - rc.left, rc.bottom - rc.top, NULL, NULL, inst, NULL);
    HWND tab = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP,
                               px(10), px(10), px(590), px(410), hMain, (HMENU)(INT_PTR)100, inst, NULL);
    SendMessageW(tab, WM_SETFONT, (WPARAM)font, TRUE);
    int rows[MAX_TABS];
    for (int i = 0; i < ntb; i++) {
        TCITEMW item;
        ZeroMemory(&item, sizeof item);
        item.mask = TCIF_TEXT;
        item.pszText = TB[i].label;
        SendMessageW(tab, TCM_INSERTITEMW, (WPARAM)i, (LPARAM)&item);
    }
    for (int i = 0; i < ntb; i++) {
        rows[i] = 48;
        if (!TB[i].header[0]) continue;
        rows[i] = 74;
        TB[i].header_h = mk(L"STATIC", TB[i].header, 0, 26, 44, 540, 22, 0);
        SendMessageW(TB[i].header_h, WM_SETFONT, (WPARAM)font_bold, TRUE);
    }
    for (int i = 0; i < nr; i++) {
        int t = R[i].tab < 0 || R[i].tab >= ntb ? 0 : R[i].tab;
        make_row(&R[i], rows[t]);
        rows[t] += 32;
    }
    hStatus = mk(L"STATIC", L"Bare rows", WS_VISIBLE, 12, 428, 586, 36, 0);
    HWND prog = mk(PROGRESS_CLASSW, L"", PBS_SMOOTH, 12, 456, 586, 12, 0);
    SendMessageW(prog, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    mk(L"BUTTON", L"Save", WS_VISIBLE | WS_TABSTOP, 12, 472, 110, 30, ID_SAVE);
    mk(L"BUTTON", L"Play", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 376, 472, 105, 30, ID_PLAY);
    mk(L"BUTTON", L"Quit", WS_VISIBLE | WS_TABSTOP, 492, 472, 105, 30, ID_QUIT);
    mk(L"BUTTON", L"Cancel", WS_TABSTOP, 376, 472, 105, 30, ID_CANCEL);
    if (with_defaults) mk(L"BUTTON", L"Defaults", WS_VISIBLE | WS_TABSTOP, 128, 472, 110, 30, ID_DEFAULTS);
    tip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, NULL, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hMain, NULL, inst, NULL);
    SendMessageW(tip, WM_SETFONT, (WPARAM)font, FALSE);
    for (int i = 0; i < nr && with_tools; i++) {
        add_tool(R[i].ctl, R[i].label);
        add_tool(R[i].label_h, R[i].label);
    }
    for (int i = 0; i < ntb; i++) show_if(TB[i].header_h, i == 0);
    for (int i = 0; i < nr; i++) {
        show_if(R[i].ctl, R[i].tab == 0);
        show_if(R[i].browse, R[i].tab == 0);
        show_if(R[i].label_h, R[i].tab == 0);
        show_if(R[i].updown, R[i].tab == 0);
    }
    ShowWindow(hMain, show);
}

static void to_wide(wchar_t* out, int cap, const char* s) {
    if (!MultiByteToWideChar(CP_ACP, 0, s, -1, out, cap)) out[0] = 0;
    out[cap - 1] = 0;
}

static void on_save(void) {
    for (int i = 0; i < nr; i++) {
        if (!wide_writes) {
            WritePrivateProfileStringA(R[i].sec, R[i].key, R[i].saved, ini_path);
            continue;
        }
        wchar_t sec[64], key[64], val[TEXT_CAP];
        to_wide(sec, 64, R[i].sec);
        to_wide(key, 64, R[i].key);
        to_wide(val, TEXT_CAP, R[i].saved);
        WritePrivateProfileStringW(sec, key, val, ini_path_w);
    }
    SetWindowTextW(hStatus, L"Saved.");
}

static LRESULT CALLBACK rows_wp(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND && LOWORD(wParam) == ID_SAVE) {
        on_save();
        return 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    inst = instance;
    INITCOMMONCONTROLSEX icc;
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS;
    InitCommonControlsEx(&icc);
    CoInitialize(NULL);
    HDC dc = GetDC(NULL);
    dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(NULL, dc);

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3 || read_rows(argv[1]) != 0) return 2;
    if (!WideCharToMultiByte(CP_ACP, 0, argv[2], -1, ini_path, MAX_PATH, NULL, NULL)) return 2;
    lstrcpynW(ini_path_w, argv[2], MAX_PATH);
    wide_writes = argc > 3 && !lstrcmpW(argv[3], L"W");
    const wchar_t* extras = argc > 4 ? argv[4] : L"";
    with_updowns = wcschr(extras, L'u') != NULL;
    with_tools = wcschr(extras, L't') != NULL;
    with_defaults = wcschr(extras, L'd') != NULL;

    WNDCLASSEXW wc;
    ZeroMemory(&wc, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = rows_wp;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(NULL, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    wc.lpszClassName = L"KitBareRows";
    if (!RegisterClassExW(&wc)) return 1;
    build(show);
    MSG m;
    while (GetMessageW(&m, NULL, 0, 0) > 0) {
        if (IsDialogMessageW(hMain, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
