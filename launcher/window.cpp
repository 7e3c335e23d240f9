// The main window: its class, its children laid out from one table of 96-DPI
// constants, tab switching by showing and hiding, and the message loop.
#include "kit_launcher.h"

#include <commctrl.h>
#include <shellapi.h>

#include "kit_version.h"

HINSTANCE hInst;
HWND hMain, hTab, hStatus, hProg;
HFONT hFont, hFontB;
int dpi = 96;
wchar_t title[200];

// clang-format off
ATOM (WINAPI* register_class)(const WNDCLASSEXW* wc) = RegisterClassExW;
BOOL (WINAPI* allow_message)(HWND hwnd, UINT msg, DWORD action, PCHANGEFILTERSTRUCT info) =
    ChangeWindowMessageFilterEx;
// clang-format on

// ---------------------------------------------------------------- layout, 96-DPI units
// clang-format off
enum {
    CLIENT_W = 610, CLIENT_H = 512,
    TAB_X = 10, TAB_Y = 10, TAB_W = 590, TAB_H = 410,
    HEADER_X = 26, HEADER_Y = 44, HEADER_W = 540, HEADER_H = 22,
    FIRST_ROW = 48, FIRST_ROW_AFTER_HEADER = 74, ROW_STEP = 32,
    LABEL_X = 26, LABEL_DY = 3, LABEL_W = 220, LABEL_H = 22,
    CHECK_X = 26, CHECK_W = 460, CHECK_H = 22,
    VALUE_X = 260, VALUE_H = 22,
    CHOICE_W = 200, CHOICE_DROPPED_H = 300,
    INT_W = 80, PATH_W = 290, TEXT_W = 200,
    BROWSE_X = 556, BROWSE_W = 32,
    PAD_W = 200, PAD_H = 24,
    STATUS_X = 12, STATUS_Y = 428, STATUS_W = 586, STATUS_H = 36,
    PROG_X = 12, PROG_Y = 456, PROG_W = 586, PROG_H = 12,
    BUTTON_Y = 472, BUTTON_H = 30,
    SAVE_X = 12, SAVE_W = 110, PLAY_X = 376, PLAY_W = 105, QUIT_X = 492, QUIT_W = 105
};
// clang-format on

static const DWORD MAIN_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// The size of NONCLIENTMETRICSW with iPaddedBorderWidth, which every system
// since Vista accepts; older headers may count four bytes fewer.
static const UINT NCM_SIZE = 504;

static int px(int v) { return MulDiv(v, dpi, 96); }

// Every child with its place in 96-DPI units, so that a change of DPI lays the
// window out again from the same constants.
struct Placed {
    HWND hwnd;
    int x, y, w, h;
};
enum { MAX_PLACED = 1 + MAX_TABS + 3 * MAX_FIELDS + 6 };  // status, bar, four buttons
static Placed placed[MAX_PLACED];
static int nplaced;

static void remember_place(HWND c, int x, int y, int w, int h) {
    if (c && nplaced < MAX_PLACED) placed[nplaced++] = {c, x, y, w, h};
}

HWND mk(const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
    HWND c = CreateWindowExW(0, cls, text, style | WS_CHILD, px(x), px(y), px(w), px(h), hMain,
                             (HMENU)(INT_PTR)id, hInst, NULL);
    SendMessageW(c, WM_SETFONT, (WPARAM)hFont, TRUE);
    remember_place(c, x, y, w, h);
    return c;
}

void set_status(const wchar_t* text) { SetWindowTextW(hStatus, text); }

// ---------------------------------------------------------------- construction steps
static void make_title(void) {
    wfmt(title, sizeof title / sizeof title[0], tx(TXT_WINDOW_TITLE), game_title_w, KIT_VERSION);
}

// The per-monitor DPI calls of Windows 10 1607 and later, found at run time
// so that the launcher still starts on Windows 7.
// clang-format off
typedef UINT (WINAPI* GetDpiForWindowFn)(HWND hwnd);
typedef BOOL (WINAPI* SystemParametersInfoForDpiFn)(UINT action, UINT param, void* data, UINT ini, UINT dpi);
typedef BOOL (WINAPI* AdjustWindowRectExForDpiFn)(RECT* r, DWORD style, BOOL menu, DWORD ex, UINT dpi);
// clang-format on

static void* user32_proc(const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name));
}

// The DPI of the screen when the launcher started: the one the system's
// metrics are given for.
static int system_dpi = 96;

// The system's message font for the DPI d: asked for d where Windows can,
// else the system DPI's font scaled to d.
static void message_font(int d, LOGFONTW* font) {
    NONCLIENTMETRICSW m;
    ZeroMemory(&m, sizeof m);
    m.cbSize = NCM_SIZE;
    SystemParametersInfoForDpiFn for_dpi =
        reinterpret_cast<SystemParametersInfoForDpiFn>(user32_proc("SystemParametersInfoForDpi"));
    if (d == system_dpi || !for_dpi || !for_dpi(SPI_GETNONCLIENTMETRICS, NCM_SIZE, &m, 0, (UINT)d)) {
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, NCM_SIZE, &m, 0);
        if (d != system_dpi) m.lfMessageFont.lfHeight = MulDiv(m.lfMessageFont.lfHeight, d, system_dpi);
    }
    *font = m.lfMessageFont;
}

static void make_fonts(void) {
    LOGFONTW font;
    message_font(dpi, &font);
    hFont = CreateFontIndirectW(&font);
    font.lfWeight = FW_BOLD;
    hFontB = CreateFontIndirectW(&font);
}

static int make_class(void) {
    WNDCLASSEXW wc;
    ZeroMemory(&wc, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wp;
    wc.hInstance = hInst;
    wc.hIcon = LoadIconW(hInst, MAKEINTRESOURCEW(2));
    wc.hCursor = LoadCursorW(NULL, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    wc.lpszClassName = LAUNCHER_CLASS;
    return register_class(&wc) ? 0 : -1;
}

// The window's outer size for the client area at the DPI in effect; the frame
// is measured at that DPI where Windows can.
static void main_size(int* w, int* h) {
    RECT r = {0, 0, px(CLIENT_W), px(CLIENT_H)};
    AdjustWindowRectExForDpiFn for_dpi =
        reinterpret_cast<AdjustWindowRectExForDpiFn>(user32_proc("AdjustWindowRectExForDpi"));
    if (!for_dpi || !for_dpi(&r, MAIN_STYLE, FALSE, 0, (UINT)dpi)) AdjustWindowRect(&r, MAIN_STYLE, FALSE);
    *w = r.right - r.left;
    *h = r.bottom - r.top;
}

// A per-monitor aware window opens at the DPI of its monitor, which is not the
// system's when the scale was changed since the user signed in: the layout
// follows the window.
static void take_window_dpi(void) {
    GetDpiForWindowFn for_window = reinterpret_cast<GetDpiForWindowFn>(user32_proc("GetDpiForWindow"));
    int d = for_window ? (int)for_window(hMain) : 0;
    if (d <= 0 || d == dpi) return;
    dpi = d;
    int w, h;
    main_size(&w, &h);
    SetWindowPos(hMain, NULL, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

static int make_main(void) {
    int w, h;
    main_size(&w, &h);
    hMain = CreateWindowExW(0, LAUNCHER_CLASS, title, MAIN_STYLE, CW_USEDEFAULT, CW_USEDEFAULT, w, h, NULL,
                            NULL, hInst, NULL);
    if (!hMain) return -1;
    take_window_dpi();
    return 0;
}

// The tab control is made like mk's children but carries ID_TAB and its items.
static void make_tabs(void) {
    hTab = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP,
                           px(TAB_X), px(TAB_Y), px(TAB_W), px(TAB_H), hMain, (HMENU)(INT_PTR)ID_TAB, hInst,
                           NULL);
    SendMessageW(hTab, WM_SETFONT, (WPARAM)hFont, TRUE);
    remember_place(hTab, TAB_X, TAB_Y, TAB_W, TAB_H);
    for (int i = 0; i < nt; i++) {
        TCITEMW item;
        ZeroMemory(&item, sizeof item);
        item.mask = TCIF_TEXT;
        item.pszText = T[i].label;
        SendMessageW(hTab, TCM_INSERTITEMW, (WPARAM)i, (LPARAM)&item);
    }
}

// Creates the headers and sets each tab's first row below its header, if any.
static void make_headers(int* rows) {
    for (int i = 0; i < nt; i++) {
        rows[i] = FIRST_ROW;
        if (!T[i].header[0]) continue;
        rows[i] = FIRST_ROW_AFTER_HEADER;
        T[i].hHeader = mk(L"STATIC", T[i].header, 0, HEADER_X, HEADER_Y, HEADER_W, HEADER_H, 0);
        SendMessageW(T[i].hHeader, WM_SETFONT, (WPARAM)hFontB, TRUE);
    }
}

// Edit boxes get their sunken frame after creation, as the frame style only
// takes effect once the frame is recomputed.
static HWND make_edit(const wchar_t* text, DWORD style, int y, int w) {
    HWND e = mk(L"EDIT", text, style | WS_TABSTOP, VALUE_X, y, w, VALUE_H, 0);
    LONG_PTR ex = GetWindowLongPtrW(e, GWL_EXSTYLE);
    SetWindowLongPtrW(e, GWL_EXSTYLE, ex | WS_EX_CLIENTEDGE);
    SetWindowPos(e, NULL, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    return e;
}

static void make_field(int i, int y) {
    FieldDef* f = &F[i];
    char v[VALUE_CAP];
    wchar_t vw[VALUE_CAP];
    load_value(i, v, sizeof v);
    acp_to_wide(vw, sizeof vw / sizeof vw[0], v);
    if (f->type != FT_BOOL)
        f->hLabel = mk(L"STATIC", f->label, 0, LABEL_X, y + LABEL_DY, LABEL_W, LABEL_H, 0);
    switch (f->type) {
    case FT_BOOL:
        f->hCtl = mk(L"BUTTON", f->label, BS_AUTOCHECKBOX | WS_TABSTOP, CHECK_X, y, CHECK_W, CHECK_H, 0);
        break;
    case FT_CHOICE:
        f->hCtl = mk(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, VALUE_X, y, CHOICE_W,
                     CHOICE_DROPPED_H, 0);
        break;
    case FT_INT: f->hCtl = make_edit(vw, ES_NUMBER, y, INT_W); break;
    case FT_PATH:
        f->hCtl = make_edit(vw, ES_AUTOHSCROLL, y, PATH_W);
        f->hBrowse = mk(L"BUTTON", L"...", WS_TABSTOP, BROWSE_X, y, BROWSE_W, VALUE_H, ID_BROWSE_BASE + i);
        break;
    case FT_PAD:
        f->hCtl = mk(L"BUTTON", L"", WS_TABSTOP, VALUE_X, y, PAD_W, PAD_H, ID_PADCAP_BASE + i);
        break;
    default: f->hCtl = make_edit(vw, ES_AUTOHSCROLL, y, TEXT_W); break;
    }
    show_value(i, v);
}

static void make_fields(int* rows) {
    for (int i = 0; i < nf; i++) {
        int y = rows[F[i].tab];
        rows[F[i].tab] += ROW_STEP;
        make_field(i, y);
    }
}

static void make_status(void) {
    wchar_t line[400];
    wfmt(line, sizeof line / sizeof line[0], tx(TXT_VERSION_LINE), KIT_VERSION, gameini_w,
         X_on ? tx(TXT_DROP_HINT) : L"");
    hStatus = mk(L"STATIC", line, WS_VISIBLE, STATUS_X, STATUS_Y, STATUS_W, STATUS_H, 0);
    hProg = mk(PROGRESS_CLASSW, L"", PBS_SMOOTH, PROG_X, PROG_Y, PROG_W, PROG_H, 0);
    SendMessageW(hProg, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
}

static void make_buttons(void) {
    const DWORD shown = WS_VISIBLE | WS_TABSTOP;
    mk(L"BUTTON", tx(TXT_SAVE), shown, SAVE_X, BUTTON_Y, SAVE_W, BUTTON_H, ID_SAVE);
    mk(L"BUTTON", tx(TXT_PLAY), shown | BS_DEFPUSHBUTTON, PLAY_X, BUTTON_Y, PLAY_W, BUTTON_H, ID_PLAY);
    mk(L"BUTTON", tx(TXT_QUIT), shown, QUIT_X, BUTTON_Y, QUIT_W, BUTTON_H, ID_QUIT);
    mk(L"BUTTON", tx(TXT_CANCEL), WS_TABSTOP, PLAY_X, BUTTON_Y, PLAY_W, BUTTON_H, ID_CANCEL_IMPORT);
}

// The message that carries a drop's data between processes.
enum { WM_COPYGLOBALDATA = 0x0049 };

// An elevated window gets no drop from a normal Explorer unless it lets the
// drop's messages through the integrity filter; elsewhere this changes nothing.
static void accept_drops(void) {
    static const UINT drop_messages[] = {WM_DROPFILES, WM_COPYDATA, WM_COPYGLOBALDATA};
    for (size_t i = 0; i < sizeof drop_messages / sizeof drop_messages[0]; i++)
        allow_message(hMain, drop_messages[i], MSGFLT_ALLOW, NULL);
    DragAcceptFiles(hMain, TRUE);
}

int build_window(int show) {
    int rows[MAX_TABS];
    nplaced = 0;
    system_dpi = dpi;
    make_title();
    if (make_class() != 0 || make_main() != 0) return -1;
    make_fonts();
    make_tabs();
    make_headers(rows);
    make_fields(rows);
    make_status();
    if (X_on) accept_drops();
    make_buttons();
    show_tab(0);
    ShowWindow(hMain, show);
    return 0;
}

// Gives every child the fonts in effect and its place at the DPI in effect.
static void lay_out_again(void) {
    for (int i = 0; i < nplaced; i++) {
        const Placed* p = &placed[i];
        SendMessageW(p->hwnd, WM_SETFONT, (WPARAM)hFont, FALSE);
        SetWindowPos(p->hwnd, NULL, px(p->x), px(p->y), px(p->w), px(p->h), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (int i = 0; i < nt; i++)
        if (T[i].hHeader) SendMessageW(T[i].hHeader, WM_SETFONT, (WPARAM)hFontB, FALSE);
}

void on_dpi_changed(int new_dpi, const RECT* suggested) {
    if (new_dpi <= 0) return;
    HFONT old = hFont, old_bold = hFontB;
    dpi = new_dpi;
    make_fonts();
    lay_out_again();
    DeleteObject(old);
    DeleteObject(old_bold);
    if (suggested)
        SetWindowPos(hMain, NULL, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hMain, NULL, TRUE);
}

static void show_if(HWND h, int visible) {
    if (h) ShowWindow(h, visible ? SW_SHOW : SW_HIDE);
}

void show_tab(int k) {
    for (int i = 0; i < nt; i++) show_if(T[i].hHeader, i == k);
    for (int j = 0; j < nf; j++) {
        int on = F[j].tab == k;
        show_if(F[j].hCtl, on);
        show_if(F[j].hBrowse, on);
        show_if(F[j].hLabel, on);
    }
}

int run_loop(void) {
    MSG m;
    while (GetMessageW(&m, NULL, 0, 0) > 0) {
        if (pad_key(&m)) continue;
        if (IsDialogMessageW(hMain, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
