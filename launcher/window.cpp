// The main window: its class, its children laid out from one table of 96-DPI
// constants, tab switching by showing and hiding, and the message loop.
#include "kit_launcher.h"

#include <commctrl.h>
#include <shellapi.h>
#include <wchar.h>

#include "access.h"
#include "kit_version.h"

HINSTANCE hInst;
HWND hMain, hTab, hStatus, hProg;
HFONT hFont, hFontB;
int dpi = 96;
wchar_t title[200];
UINT font_query_message;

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
    INT_W = 80, PATH_W = 274, TEXT_W = 200,
    // A number box's arrows take the right end of its width.
    UPDOWN_W = 18,
    BROWSE_X = 540, BROWSE_W = 32,
    PAD_W = 200, PAD_H = 24,
    STATUS_X = 12, STATUS_Y = 428, STATUS_W = 586, STATUS_H = 36,
    PROG_X = 12, PROG_Y = 456, PROG_W = 586, PROG_H = 12,
    BUTTON_Y = 472, BUTTON_H = 30,
    SAVE_X = 12, SAVE_W = 110, PLAY_X = 376, PLAY_W = 105, QUIT_X = 492, QUIT_W = 105,
    DEFAULTS_X = 132, DEFAULTS_W = 110,
    // The rows of a page: a row is as tall as its label reaches, and the
    // lowest stays inside the tab control's frame, above the status line.
    ROW_H = LABEL_DY + LABEL_H, PAGE_BOTTOM = 414,
    // A header takes a second line when it needs one; its rows move down by it.
    HEADER_LINE_H = 18, HEADER_LINES = 2,
    // The page's scroll bar, right of the browse buttons, from its first row down.
    SCROLL_X = 576, SCROLL_W = 17,
    // The box of a checkbox and the gap before its text.
    CHECK_BOX_W = 20,
    TIP_W = 400,
    // The room around a tab's caption, which the tab control keeps in pixels.
    TAB_PAD_X = 6, TAB_PAD_Y = 3
};
enum {
    TIP_CAP = 96 + DESC_CAP + 64,  // a full label, a description and a range, with their line breaks
    STATUS_TEXT_CAP = 1200         // the status line's longest text, as its writers make it
};
// clang-format on

static const DWORD MAIN_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// The size of NONCLIENTMETRICSW with iPaddedBorderWidth, which every system
// since Vista accepts; older headers may count four bytes fewer.
static const UINT NCM_SIZE = 504;

static int px(int v) { return MulDiv(v, dpi, 96); }

// Every child with its place in 96-DPI units, so that a change of DPI lays the
// window out again from the same constants. A control of a field moves with
// its row: its y is then measured from the top of the row.
struct Placed {
    HWND hwnd;
    int x, y, w, h;
    int field;                   // index in F of the field whose row holds it; -1 when it stays put
    int at_x, at_y, at_w, at_h;  // where it was last put, in pixels
};
enum { MAX_PLACED = 1 + MAX_TABS + 3 * MAX_FIELDS + 8 };  // status, bar, five buttons, scroll bar
static Placed placed[MAX_PLACED];
static int nplaced;

// The top of the row whose controls are being made, 96-DPI units: a field's
// control is made at its row's place, so that placing the rows after has
// nothing to move (each move of a control is a round trip to the wineserver
// under Wine, some 0.3 ms). 0 outside a row.
static int row_top;

// Remembered as made: at x, row_top + y.
static void remember_place(HWND c, int x, int y, int w, int h) {
    if (c && nplaced < MAX_PLACED)
        placed[nplaced++] = {c, x, y, w, h, -1, px(x), px(row_top + y), px(w), px(h)};
}

HWND mk(const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
    HWND c = CreateWindowExW(0, cls, text, style | WS_CHILD, px(x), px(row_top + y), px(w), px(h), hMain,
                             (HMENU)(INT_PTR)id, hInst, NULL);
    SendMessageW(c, WM_SETFONT, (WPARAM)hFont, TRUE);
    remember_place(c, x, y, w, h);
    return c;
}

void set_status(const wchar_t* text) {
    // A screen reader is told only news: the capture repeats its text on every poll.
    int news = access_status_news(hStatus, text);
    SetWindowTextW(hStatus, text);
    if (news) access_status_changed(hStatus);
}

// ---------------------------------------------------------------- descriptions in the status line
// While a field with a description has the focus the status line shows it;
// when the focus leaves, the text it covered comes back. What the status
// line says is read from it rather than remembered from set_status: the
// line itself is the one record of it, whoever set it last.
static int desc_field = -1;                      // the field whose description is shown, or -1
static wchar_t covered_status[STATUS_TEXT_CAP];  // what the description covers
static wchar_t import_status[STATUS_TEXT_CAP];   // an import's last text, which no description covers

// The field whose control c is (value, browse button, arrows); -1 for none.
static int field_of(HWND c) {
    if (!c) return -1;
    for (int i = 0; i < nf; i++)
        if (F[i].hCtl == c || F[i].hBrowse == c || F[i].hUpDown == c) return i;
    return -1;
}

static int is_focus_notice(int code) {
    switch (code) {
    case EN_SETFOCUS:
    case EN_KILLFOCUS:
    case CBN_SETFOCUS:
    case CBN_KILLFOCUS:
    case BN_SETFOCUS:
    case BN_KILLFOCUS: return 1;
    default: return 0;
    }
}

// A double click that BS_NOTIFY lets a button tell is no second press: the
// button has told its two clicks already.
int on_field_notice(HWND from, int code) {
    if (field_of(from) < 0) return 0;
    if (code == BN_DOUBLECLICKED) return 1;
    if (!is_focus_notice(code)) return 0;
    // The focus has not always reached its new control while the old one is
    // told it loses it: the status line follows once both have been told.
    PostMessageW(hMain, WM_FIELD_FOCUS, 0, 0);
    return 1;
}

void keep_import_status(void) {
    if (hStatus) GetWindowTextW(hStatus, import_status, STATUS_TEXT_CAP);
}

static void show_desc(int i, const wchar_t* now) {
    if (desc_field < 0) copy_wide(covered_status, STATUS_TEXT_CAP, now);
    desc_field = i;
    set_status(F[i].desc);
}

void on_field_focus(void) {
    // A running import's steps, and the prompt of a capture, stay in view.
    if (g_busy || cap >= 0 || !hStatus) return;
    int i = field_of(GetFocus());
    int want = i >= 0 && F[i].desc[0] ? i : -1;
    wchar_t now[STATUS_TEXT_CAP];
    now[0] = 0;
    GetWindowTextW(hStatus, now, STATUS_TEXT_CAP);
    // Another message replaced the description: it is what the line says now.
    if (desc_field >= 0 && wcscmp(now, F[desc_field].desc) != 0) desc_field = -1;
    if (want == desc_field) return;
    if (want >= 0) {
        if (desc_field < 0 && import_status[0] && !wcscmp(now, import_status)) return;
        show_desc(want, now);
        return;
    }
    desc_field = -1;
    set_status(covered_status);
}

void on_vscroll(HWND from, int request, int thumb) {
    int i = field_of(from);
    if (i >= 0 && F[i].hUpDown == from) return;
    on_page_scroll(request, thumb);
}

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

// The tab control measures its items when it gets a font: the padding,
// which it does not scale itself, goes in before.
static void pad_tabs(void) {
    SendMessageW(hTab, TCM_SETPADDING, 0, MAKELPARAM(px(TAB_PAD_X), px(TAB_PAD_Y)));
}

// The tab control is made like mk's children but carries ID_TAB and its items.
static void make_tabs(void) {
    hTab = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP,
                           px(TAB_X), px(TAB_Y), px(TAB_W), px(TAB_H), hMain, (HMENU)(INT_PTR)ID_TAB, hInst,
                           NULL);
    pad_tabs();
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

// ---------------------------------------------------------------- the pages
// Each tab's fields stand in rows below its header. A page with more rows
// than fit between its header and PAGE_BOTTOM scrolls by whole rows: the rows
// out of view are hidden, so that none covers the status line or the buttons
// and the dialog manager never gives the focus to a control out of sight.
static int shown_tab;               // the tab whose page is shown
static int header_lines[MAX_TABS];  // lines of each tab's header: 0 when none
static int tab_rows[MAX_TABS];      // fields on each tab
static int top_row[MAX_TABS];       // the first row in view on each tab
static int field_row[MAX_FIELDS];   // row of each field on its tab
static int wheel_rest;              // a wheel's turn not yet worth a row
static HWND hBar, hTip;             // the page's scroll bar; the tooltips of cut texts

// The y of a tab's first row, below its header's lines.
static int first_row_y(int k) {
    if (!header_lines[k]) return FIRST_ROW;
    return FIRST_ROW_AFTER_HEADER + (header_lines[k] - 1) * HEADER_LINE_H;
}

static int rows_in_view(int k) {
    int fit = (PAGE_BOTTOM - ROW_H - first_row_y(k)) / ROW_STEP + 1;
    return fit > 0 ? fit : 1;
}

static int last_top_row(int k) {
    int last = tab_rows[k] - rows_in_view(k);
    return last > 0 ? last : 0;
}

static int clamp_top_row(int k, int top) {
    if (top > last_top_row(k)) top = last_top_row(k);
    return top > 0 ? top : 0;
}

// Creates the headers; their lines are counted once the fonts are in.
static void make_headers(void) {
    for (int i = 0; i < MAX_TABS; i++) header_lines[i] = 0;
    for (int i = 0; i < nt; i++) {
        if (!T[i].header[0]) continue;
        header_lines[i] = 1;
        T[i].hHeader = mk(L"STATIC", T[i].header, SS_NOTIFY, HEADER_X, HEADER_Y, HEADER_W, HEADER_H, 0);
        SendMessageW(T[i].hHeader, WM_SETFONT, (WPARAM)hFontB, TRUE);
    }
}

// Edit boxes get their sunken frame after creation, as the frame style only
// takes effect once the frame is recomputed.
static HWND make_edit(const wchar_t* text, DWORD style, int w) {
    HWND e = mk(L"EDIT", text, style | WS_TABSTOP, VALUE_X, 0, w, VALUE_H, 0);
    LONG_PTR ex = GetWindowLongPtrW(e, GWL_EXSTYLE);
    SetWindowLongPtrW(e, GWL_EXSTYLE, ex | WS_EX_CLIENTEDGE);
    SetWindowPos(e, NULL, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    return e;
}

// The arrows of a number box step it by one within its range. Taking the box
// as buddy, they move beside it and narrow it; the layout table then puts
// both back at their own places. The position they start from is written
// into the box: it shows the file's value again, which Save brings into the
// range and names.
static void make_updown(int i, const wchar_t* shown) {
    FieldDef* f = &F[i];
    // Known as the field's before it is set up: what it tells the window
    // meanwhile (a WM_VSCROLL) is not taken for the page's scroll bar.
    HWND u = f->hUpDown =
        mk(UPDOWN_CLASSW, L"", UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
           VALUE_X + INT_W - UPDOWN_W, 0, UPDOWN_W, VALUE_H, 0);
    if (!u) return;
    int32_t lo, hi;
    int_range(f, &lo, &hi);
    SendMessageW(u, UDM_SETBUDDY, (WPARAM)f->hCtl, 0);
    // Neither is where it was made any more: the layout puts both back.
    for (int j = 0; j < nplaced; j++)
        if (placed[j].hwnd == f->hCtl || placed[j].hwnd == u) placed[j].at_w = -1;
    SendMessageW(u, UDM_SETRANGE32, (WPARAM)lo, (LPARAM)hi);
    long long v = wcstoll(shown, NULL, 10);
    SendMessageW(u, UDM_SETPOS32, 0, (LPARAM)(v < lo ? lo : v > hi ? hi : (int32_t)v));
    wchar_t now[VALUE_CAP];
    GetWindowTextW(f->hCtl, now, VALUE_CAP);
    if (wcscmp(now, shown) != 0) SetWindowTextW(f->hCtl, shown);
}

// A field's controls, placed in its row: their y counts from the row's top.
// The labels end with an ellipsis when cut, and take the mouse (SS_NOTIFY)
// so that the tooltip of a cut one sees it. Buttons tell their focus
// (BS_NOTIFY) as edit boxes and lists do, for the status line.
static void make_field(int i) {
    FieldDef* f = &F[i];
    char v[VALUE_CAP];
    wchar_t vw[VALUE_CAP];
    load_value(i, v, sizeof v);
    acp_to_wide(vw, sizeof vw / sizeof vw[0], v);
    if (f->type != FT_BOOL)
        f->hLabel =
            mk(L"STATIC", f->label, SS_ENDELLIPSIS | SS_NOTIFY, LABEL_X, LABEL_DY, LABEL_W, LABEL_H, 0);
    switch (f->type) {
    case FT_BOOL:
        f->hCtl = mk(L"BUTTON", f->label, BS_AUTOCHECKBOX | BS_NOTIFY | WS_TABSTOP, CHECK_X, 0, CHECK_W,
                     CHECK_H, 0);
        break;
    case FT_CHOICE:
    case FT_RESOLUTION:
        f->hCtl = mk(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, VALUE_X, 0, CHOICE_W,
                     CHOICE_DROPPED_H, 0);
        break;
    // Not ES_NUMBER, which refuses a minus: Save reads the number.
    case FT_INT:
        f->hCtl = make_edit(vw, ES_AUTOHSCROLL, INT_W - UPDOWN_W);
        make_updown(i, vw);
        break;
    case FT_PATH:
        f->hCtl = make_edit(vw, ES_AUTOHSCROLL, PATH_W);
        f->hBrowse =
            mk(L"BUTTON", L"...", BS_NOTIFY | WS_TABSTOP, BROWSE_X, 0, BROWSE_W, VALUE_H, ID_BROWSE_BASE + i);
        break;
    case FT_PAD:
        f->hCtl = mk(L"BUTTON", L"", BS_NOTIFY | WS_TABSTOP, VALUE_X, 0, PAD_W, PAD_H, ID_PADCAP_BASE + i);
        break;
    default: f->hCtl = make_edit(vw, ES_AUTOHSCROLL, TEXT_W); break;
    }
    show_value(i, v);
}

// Rows are counted per tab; each control of a field is tied to the field's row.
// The screen's modes are asked for once, before the first field that lists them.
static void read_modes_for_fields(void) {
    for (int i = 0; i < nf; i++)
        if (F[i].type == FT_RESOLUTION) {
            read_window_screen_modes(hMain);
            return;
        }
}

static void make_fields(void) {
    for (int k = 0; k < MAX_TABS; k++) tab_rows[k] = top_row[k] = 0;
    read_modes_for_fields();
    for (int i = 0; i < nf; i++) {
        field_row[i] = tab_rows[F[i].tab]++;
        int first = nplaced;
        row_top = first_row_y(F[i].tab) + field_row[i] * ROW_STEP;
        make_field(i);
        row_top = 0;
        for (int j = first; j < nplaced; j++) placed[j].field = i;
    }
}

static void make_status(void) {
    wchar_t line[400];
    wfmt(line, sizeof line / sizeof line[0], tx(TXT_VERSION_LINE), KIT_VERSION, gameini_w,
         X_on ? tx(TXT_DROP_HINT) : L"");
    hStatus = mk(L"STATIC", line, WS_VISIBLE, STATUS_X, STATUS_Y, STATUS_W, STATUS_H, 0);
    access_status(hStatus);
    hProg = mk(PROGRESS_CLASSW, L"", PBS_SMOOTH, PROG_X, PROG_Y, PROG_W, PROG_H, 0);
    SendMessageW(hProg, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
}

// Made in reading order, which is the order Tab follows; the import's Cancel
// stands in Play's place. Each push button tells when it takes the focus
// (BS_NOTIFY), so that it can take the default look as Windows gives it.
static void make_buttons(void) {
    const DWORD shown = WS_VISIBLE | WS_TABSTOP | BS_NOTIFY;
    mk(L"BUTTON", tx(TXT_SAVE), shown, SAVE_X, BUTTON_Y, SAVE_W, BUTTON_H, ID_SAVE);
    mk(L"BUTTON", tx(TXT_DEFAULTS), shown, DEFAULTS_X, BUTTON_Y, DEFAULTS_W, BUTTON_H, ID_DEFAULTS);
    mk(L"BUTTON", tx(TXT_PLAY), shown | BS_DEFPUSHBUTTON, PLAY_X, BUTTON_Y, PLAY_W, BUTTON_H, ID_PLAY);
    mk(L"BUTTON", tx(TXT_CANCEL), WS_TABSTOP | BS_NOTIFY, PLAY_X, BUTTON_Y, PLAY_W, BUTTON_H,
       ID_CANCEL_IMPORT);
    mk(L"BUTTON", tx(TXT_QUIT), shown, QUIT_X, BUTTON_Y, QUIT_W, BUTTON_H, ID_QUIT);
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

static void make_scroll_bar(void) {
    hBar = mk(L"SCROLLBAR", L"", SBS_VERT, SCROLL_X, FIRST_ROW, SCROLL_W, PAGE_BOTTOM - FIRST_ROW, 0);
}

static void make_tips(void) {
    hTip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, NULL, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hMain, NULL, hInst, NULL);
}

// ---------------------------------------------------------------- texts cut to their place
static const wchar_t ELLIPSIS = 0x2026;
enum { CUT_CAP = 200 };  // holds a header or a label, and the ellipsis

static Placed* place_of(HWND c) {
    for (int i = 0; i < nplaced; i++)
        if (placed[i].hwnd == c) return &placed[i];
    return NULL;
}

// 1 when the first n units of text, in the font selected into dc, fit width
// pixels on at most lines lines, broken at blanks as a static control breaks them.
static int fits_lines(HDC dc, const wchar_t* text, int n, int width, int lines) {
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    RECT r = {0, 0, width, 0};
    DrawTextW(dc, text, n, &r, DT_CALCRECT | DT_EXPANDTABS | (lines == 1 ? DT_SINGLELINE : DT_WORDBREAK));
    return r.right <= width && r.bottom <= lines * tm.tmHeight;
}

// The longest start of text that fits with an ellipsis after it, into out.
static void cut_to_fit(HDC dc, const wchar_t* text, int width, int lines, wchar_t* out, size_t cap) {
    int lo = 0, hi = (int)wcslen(text);
    if (hi > (int)cap - 2) hi = (int)cap - 2;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2, n = mid;
        // The blanks before the cut would only push the ellipsis away.
        while (n > 0 && text[n - 1] == L' ') n--;
        memcpy(out, text, n * sizeof(wchar_t));
        out[n] = ELLIPSIS;
        if (fits_lines(dc, out, n + 1, width, lines))
            lo = mid;
        else
            hi = mid - 1;
    }
    while (lo > 0 && text[lo - 1] == L' ') lo--;
    memcpy(out, text, lo * sizeof(wchar_t));
    out[lo] = ELLIPSIS;
    out[lo + 1] = 0;
}

// The tooltip of a control: its whole text where it is cut, none where it is shown whole.
static void set_tip(HWND c, const wchar_t* whole) {
    if (!hTip || !c) return;
    TOOLINFOW ti;
    ZeroMemory(&ti, sizeof ti);
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = hMain;
    ti.uId = (UINT_PTR)c;
    SendMessageW(hTip, TTM_DELTOOLW, 0, (LPARAM)&ti);
    ti.lpszText = const_cast<wchar_t*>(whole);
    if (whole) SendMessageW(hTip, TTM_ADDTOOLW, 0, (LPARAM)&ti);
}

// A header takes one line or two; one too long for two ends the second with
// an ellipsis. Its height, and so its rows' start, follow its lines.
static void fit_header(HDC dc, int k) {
    HWND h = T[k].hHeader;
    if (!h) return;
    const wchar_t* whole = T[k].header;
    wchar_t shown[CUT_CAP];
    int width = px(HEADER_W), cut = !fits_lines(dc, whole, -1, width, HEADER_LINES);
    if (cut)
        cut_to_fit(dc, whole, width, HEADER_LINES, shown, CUT_CAP);
    else
        copy_wide(shown, CUT_CAP, whole);
    header_lines[k] = fits_lines(dc, shown, -1, width, 1) ? 1 : HEADER_LINES;
    SetWindowTextW(h, shown);
    set_tip(h, cut ? whole : NULL);
    Placed* p = place_of(h);
    if (p) p->h = HEADER_H + (header_lines[k] - 1) * HEADER_LINE_H;
}

size_t field_tip_text(int i, int label_cut, wchar_t* out, size_t cap) {
    if (cap == 0) return 0;
    out[0] = 0;
    if (i < 0 || i >= nf) return 0;
    const FieldDef* f = &F[i];
    size_t n = 0;
    if (label_cut) n += wfmt(out + n, cap - n, L"%s", f->label);
    if (f->desc[0]) n += wfmt(out + n, cap - n, L"%s%s", n ? L"\r\n" : L"", f->desc);
    if (f->type == FT_INT) {
        int32_t lo, hi;
        int_range(f, &lo, &hi);
        if (n) n += wfmt(out + n, cap - n, L"\r\n");
        n += wfmt(out + n, cap - n, tx(TXT_INT_RANGE), (int)lo, (int)hi);
    }
    return n;
}

// 1 when the field's label is cut. A label static draws its own ellipsis; a
// checkbox cannot, so its text is cut here.
static int fit_label_text(HDC dc, const FieldDef* f) {
    if (f->type != FT_BOOL) return !fits_lines(dc, f->label, -1, px(LABEL_W), 1);
    int width = px(CHECK_W - CHECK_BOX_W);
    if (fits_lines(dc, f->label, -1, width, 1)) {
        SetWindowTextW(f->hCtl, f->label);
        return 0;
    }
    wchar_t shown[CUT_CAP];
    cut_to_fit(dc, f->label, width, 1, shown, CUT_CAP);
    SetWindowTextW(f->hCtl, shown);
    return 1;
}

// The label, the value control and a number's arrows share one tooltip; a
// label shown whole without a description has none, as the range it would
// tell is the box's.
static void fit_label(HDC dc, int i) {
    FieldDef* f = &F[i];
    wchar_t tip[TIP_CAP];
    int cut = fit_label_text(dc, f);
    const wchar_t* text = field_tip_text(i, cut, tip, TIP_CAP) ? tip : NULL;
    set_tip(f->hLabel, cut || f->desc[0] ? text : NULL);
    set_tip(f->hCtl, text);
    set_tip(f->hUpDown, text);
}

// Measured in the fonts in effect, so again after every change of DPI.
static void fit_texts(void) {
    HDC dc = GetDC(hMain);
    HGDIOBJ old = SelectObject(dc, hFontB);
    for (int k = 0; k < nt; k++) fit_header(dc, k);
    SelectObject(dc, hFont);
    for (int i = 0; i < nf; i++) fit_label(dc, i);
    SelectObject(dc, old);
    ReleaseDC(hMain, dc);
    if (hTip) {
        SendMessageW(hTip, WM_SETFONT, (WPARAM)hFont, FALSE);
        SendMessageW(hTip, TTM_SETMAXTIPWIDTH, 0, px(TIP_W));
    }
}

// ---------------------------------------------------------------- fonts of every control
static int is_header(HWND c) {
    for (int k = 0; k < nt; k++)
        if (T[k].hHeader == c) return 1;
    return 0;
}

// Every child of the window, whoever made it, takes the window's font (the
// headers the bold one); a control's own parts, such as the tab control's
// arrows, are its business.
static BOOL CALLBACK give_font(HWND c, LPARAM) {
    if (GetAncestor(c, GA_PARENT) != hMain) return TRUE;
    HFONT want = is_header(c) ? hFontB : hFont;
    if ((HFONT)SendMessageW(c, WM_GETFONT, 0, 0) != want) SendMessageW(c, WM_SETFONT, (WPARAM)want, FALSE);
    return TRUE;
}

// The window's popups (the tooltips) are no children, but show its texts.
static BOOL CALLBACK give_popup_font(HWND w, LPARAM) {
    if (GetWindow(w, GW_OWNER) == hMain && (HFONT)SendMessageW(w, WM_GETFONT, 0, 0) != hFont)
        SendMessageW(w, WM_SETFONT, (WPARAM)hFont, FALSE);
    return TRUE;
}

static void apply_popup_fonts(void) { EnumThreadWindows(GetCurrentThreadId(), give_popup_font, 0); }

// The one pass that puts new fonts on every control and popup. At start mk
// has given each child its font already, and a walk over some two hundred
// children costs about 10 ms under Wine: only the popups are visited then.
static void apply_fonts(void) {
    EnumChildWindows(hMain, give_font, 0);
    apply_popup_fonts();
}

// A font handle is the process's own, and Wine does not even pass WM_GETFONT
// between processes: another process asks here for the font a window of
// this one draws with.
LRESULT on_font_query(WPARAM window) {
    HWND w = (HWND)window;
    DWORD pid = 0;
    if (!IsWindow(w) || !GetWindowThreadProcessId(w, &pid) || pid != GetCurrentProcessId()) return 0;
    HGDIOBJ font = (HGDIOBJ)SendMessageW(w, WM_GETFONT, 0, 0);
    LOGFONTW f;
    if (!font || GetObjectW(font, sizeof f, &f) != (int)sizeof f) return 0;
    f.lfFaceName[LF_FACESIZE - 1] = 0;
    ATOM face = GlobalAddAtomW(f.lfFaceName);
    unsigned long long answer = (unsigned long long)face | ((unsigned long long)(f.lfWeight & 0xffff) << 16) |
                                ((unsigned long long)(f.lfHeight & 0xffff) << 32) |
                                ((unsigned long long)(f.lfItalic ? 1 : 0) << 48);
    return (LRESULT)answer;
}

// The system's colours reach the top-level windows only: the common controls
// among the children take them from their parent. Everything is painted
// again in the new colours, the frame included.
void on_colors_changed(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SYSCOLORCHANGE)
        for (HWND c = GetWindow(hMain, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            SendMessageW(c, msg, wParam, lParam);
    RedrawWindow(hMain, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

// ---------------------------------------------------------------- placing and scrolling
// Puts a control at x, y, w, h (pixels), shown or hidden; a control already
// there and so is left alone, as most are when a page is shown or scrolled.
static void put(Placed* p, int x, int y, int w, int h, int on) {
    int shown = (GetWindowLongW(p->hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
    if (shown == on && p->at_x == x && p->at_y == y && p->at_w == w && p->at_h == h) return;
    SetWindowPos(p->hwnd, NULL, x, y, w, h,
                 SWP_NOZORDER | SWP_NOACTIVATE | (on ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    p->at_x = x;
    p->at_y = y;
    p->at_w = w;
    p->at_h = h;
}

// Every field's controls at their row's place; those of the shown tab in view
// are shown, all others hidden.
static void place_rows(void) {
    for (int j = 0; j < nplaced; j++) {
        Placed* p = &placed[j];
        if (p->field < 0) continue;
        int k = F[p->field].tab, r = field_row[p->field] - top_row[k];
        int on = k == shown_tab && r >= 0 && r < rows_in_view(k);
        int y = first_row_y(k) + r * ROW_STEP + p->y;
        put(p, px(p->x), px(y), px(p->w), px(p->h), on);
    }
}

// The scroll bar runs beside the rows, in rows, and shows only where they do
// not all fit; a window whose pages all fit has none.
static void place_bar(void) {
    int k = shown_tab, y = first_row_y(k);
    int needed = tab_rows[k] > rows_in_view(k);
    if (!hBar) return;
    SetWindowPos(hBar, NULL, px(SCROLL_X), px(y), px(SCROLL_W), px(PAGE_BOTTOM - y),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SCROLLINFO si;
    ZeroMemory(&si, sizeof si);
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMax = tab_rows[k] > 0 ? tab_rows[k] - 1 : 0;
    si.nPage = (UINT)rows_in_view(k);
    si.nPos = top_row[k];
    SetScrollInfo(hBar, SB_CTL, &si, TRUE);
    ShowWindow(hBar, needed ? SW_SHOW : SW_HIDE);
}

static int a_page_overflows(void) {
    for (int k = 0; k < nt; k++)
        if (tab_rows[k] > rows_in_view(k)) return 1;
    return 0;
}

// The texts, the rows and the scroll bar follow the fonts: they are measured
// and placed again after a change of DPI, when a header may take another line.
static void lay_out(void) {
    fit_texts();
    // A header that took another line leaves room for fewer rows.
    for (int k = 0; k < nt; k++) top_row[k] = clamp_top_row(k, top_row[k]);
    if (!hBar && a_page_overflows()) make_scroll_bar();
    for (int i = 0; i < nplaced; i++) {
        const Placed* p = &placed[i];
        if (p->field < 0)
            SetWindowPos(p->hwnd, NULL, px(p->x), px(p->y), px(p->w), px(p->h),
                         SWP_NOZORDER | SWP_NOACTIVATE);
    }
    show_tab(shown_tab);
}

static HWND default_button;  // the push button with the default look
// The tab control and the fields' controls answer screen readers with their
// names. Given once the window is laid out and shown: every message of the
// layout would pass through them, which makes the start slower under Wine.
static void give_names(void) {
    access_tabs(hTab);
    for (int i = 0; i < nf; i++) {
        access_field(F[i].hCtl, i, ACCESS_VALUE);
        if (F[i].hBrowse) access_field(F[i].hBrowse, i, ACCESS_BROWSE);
    }
}

int build_window(int show) {
    nplaced = 0;
    shown_tab = wheel_rest = 0;
    hBar = hTip = NULL;
    default_button = NULL;
    system_dpi = dpi;
    make_title();
    if (make_class() != 0 || make_main() != 0) return -1;
    make_fonts();
    make_tabs();
    make_headers();
    make_fields();
    make_status();
    if (X_on) accept_drops();
    make_buttons();
    make_tips();
    set_tip(GetDlgItem(hMain, ID_DEFAULTS), tx(TXT_DEFAULTS_TIP));
    apply_popup_fonts();
    lay_out();
    default_button = GetDlgItem(hMain, ID_PLAY);
    unsaved_take_all();
    font_query_message = RegisterWindowMessageW(FONT_QUERY_NAME);
    ShowWindow(hMain, show);
    give_names();
    return 0;
}

static void focus_into_view(void);

// Gives every child the fonts in effect and its place at the DPI in effect.
static void lay_out_again(void) {
    pad_tabs();
    apply_fonts();
    lay_out();
    focus_into_view();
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

void on_settings_changed(WPARAM action) {
    if (action == SPI_SETNONCLIENTMETRICS) on_dpi_changed(dpi, NULL);
}

static void show_if(HWND h, int visible) {
    if (h) ShowWindow(h, visible ? SW_SHOW : SW_HIDE);
}

void show_tab(int k) {
    shown_tab = k >= 0 && k < nt ? k : 0;
    for (int i = 0; i < nt; i++) show_if(T[i].hHeader, i == shown_tab);
    place_rows();
    place_bar();
}

static void scroll_page_to(int top) {
    int k = shown_tab;
    top = clamp_top_row(k, top);
    if (top == top_row[k]) return;
    top_row[k] = top;
    place_rows();
    place_bar();
    // The labels draw on the window's background: it is painted again under them.
    RedrawWindow(hMain, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void on_page_scroll(int request, int thumb) {
    int top = top_row[shown_tab], view = rows_in_view(shown_tab);
    switch (request) {
    case SB_LINEUP: top -= 1; break;
    case SB_LINEDOWN: top += 1; break;
    case SB_PAGEUP: top -= view; break;
    case SB_PAGEDOWN: top += view; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: top = thumb; break;
    case SB_TOP: top = 0; break;
    case SB_BOTTOM: top = last_top_row(shown_tab); break;
    default: return;
    }
    scroll_page_to(top);
}

// A notch (WHEEL_DELTA) scrolls as many rows as the system's wheel setting
// says lines; finer wheels add up to a notch first.
void on_page_wheel(int delta) {
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    int step = lines == WHEEL_PAGESCROLL ? rows_in_view(shown_tab) : (int)lines;
    wheel_rest += delta;
    int notches = wheel_rest / WHEEL_DELTA;
    wheel_rest -= notches * WHEEL_DELTA;
    if (notches && step > 0) scroll_page_to(top_row[shown_tab] - notches * step);
}

static void bring_into_view(int i) {
    int k = F[i].tab, r = field_row[i], top = top_row[k], view = rows_in_view(k);
    if (k != shown_tab) return;
    if (r < top) top = r;
    if (r >= top + view) top = r - view + 1;
    scroll_page_to(top);
}

// The focus stays in view when the rows move under it.
static void focus_into_view(void) {
    HWND focus = GetFocus();
    if (!focus) return;
    for (int i = 0; i < nf; i++)
        if (F[i].hCtl == focus || F[i].hBrowse == focus) bring_into_view(i);
}

// The field of the keyboard stop that Tab (or Shift+Tab) moves to from focus,
// counting the rows out of view; -1 when the focus leaves the page. The stops
// are the tab control, the fields' controls in order, then Save.
static int next_stop_field(HWND focus, int back) {
    int stops[2 * MAX_FIELDS];
    int n = 0, at = -1;
    for (int i = 0; i < nf; i++) {
        if (F[i].tab != shown_tab) continue;
        const HWND mine[2] = {F[i].hCtl, F[i].hBrowse};
        for (int j = 0; j < 2; j++) {
            if (!mine[j]) continue;
            if (mine[j] == focus) at = n;
            stops[n++] = i;
        }
    }
    if (!n) return -1;
    if (at >= 0) {
        int to = back ? at - 1 : at + 1;
        return to >= 0 && to < n ? stops[to] : -1;
    }
    if (!back && focus == hTab) return stops[0];
    if (back && focus == GetDlgItem(hMain, ID_SAVE)) return stops[n - 1];
    return -1;
}

static int a_list_is_dropped(void) {
    for (int i = 0; i < nf; i++)
        if ((F[i].type == FT_CHOICE || F[i].type == FT_RESOLUTION) && F[i].hCtl &&
            SendMessageW(F[i].hCtl, CB_GETDROPPEDSTATE, 0, 0))
            return 1;
    return 0;
}

// While the shown page scrolls, the wheel anywhere on the window scrolls it:
// the controls would take it for themselves (an edit box keeps it, a closed
// drop-down list changes its value) and the page would not move. An open
// list keeps the wheel, which Windows sends to the list's combo box that has
// the focus: the rows would move away from under the list.
static int page_wheel(const MSG* m) {
    if (m->message != WM_MOUSEWHEEL || tab_rows[shown_tab] <= rows_in_view(shown_tab)) return 0;
    if (m->hwnd != hMain && GetParent(m->hwnd) != hMain) return 0;
    if (a_list_is_dropped()) return 0;
    on_page_wheel(GET_WHEEL_DELTA_WPARAM(m->wParam));
    return 1;
}

// The wheel over a number box that has the focus steps it as its arrows do,
// within its range; a notch is a step. Over a box without the focus the wheel
// is the page's, so that scrolling past a number never changes it: arrows
// under the cursor, which Windows may hand the wheel, do not take it either.
static int number_wheel_rest;

static int number_wheel(const MSG* m) {
    if (m->message != WM_MOUSEWHEEL) return 0;
    POINT at = {(short)LOWORD(m->lParam), (short)HIWORD(m->lParam)};
    HWND focus = GetFocus();
    int i = field_of(focus);
    RECT box, arrows;
    if (i >= 0 && F[i].hUpDown && focus == F[i].hCtl && GetWindowRect(F[i].hCtl, &box) &&
        GetWindowRect(F[i].hUpDown, &arrows) && (PtInRect(&box, at) || PtInRect(&arrows, at))) {
        number_wheel_rest += GET_WHEEL_DELTA_WPARAM(m->wParam);
        int notches = number_wheel_rest / WHEEL_DELTA;
        number_wheel_rest -= notches * WHEEL_DELTA;
        BOOL unreadable = FALSE;
        long long v =
            (int)SendMessageW(F[i].hUpDown, UDM_GETPOS32, 0, (LPARAM)&unreadable) + (long long)notches;
        int32_t lo, hi;
        int_range(&F[i], &lo, &hi);
        if (notches) SendMessageW(F[i].hUpDown, UDM_SETPOS32, 0, (LPARAM)(v < lo ? lo : v > hi ? hi : v));
        return 1;
    }
    // A box's arrows step it on a wheel sent to the box or to them.
    int j = field_of(m->hwnd);
    if (j < 0 || !F[j].hUpDown || (m->hwnd != F[j].hCtl && m->hwnd != F[j].hUpDown)) return 0;
    if (tab_rows[shown_tab] > rows_in_view(shown_tab)) on_page_wheel(GET_WHEEL_DELTA_WPARAM(m->wParam));
    return 1;
}

// The dialog manager passes over hidden controls: the row of the stop that
// Tab goes to comes into view before the dialog manager moves the focus.
static void before_tab(const MSG* m) {
    if (m->message != WM_KEYDOWN || m->wParam != VK_TAB || GetKeyState(VK_CONTROL) < 0) return;
    int i = next_stop_field(GetFocus(), GetKeyState(VK_SHIFT) < 0);
    if (i >= 0) bring_into_view(i);
}

// ---------------------------------------------------------------- the keyboard of a settings window
static int is_push_button(HWND c) {
    wchar_t cls[16];
    if (!c || GetParent(c) != hMain || !GetClassNameW(c, cls, 16) || _wcsicmp(cls, L"Button") != 0) return 0;
    LONG type = (LONG)GetWindowLongPtrW(c, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

static void set_button_type(HWND b, LONG type) {
    LONG style = (LONG)GetWindowLongPtrW(b, GWL_STYLE);
    // BM_SETSTYLE takes the low word of the style whole on some systems: the
    // flags beside the type (BS_NOTIFY) go along.
    SendMessageW(b, BM_SETSTYLE, (WPARAM)((style & 0xFFFF & ~BS_TYPEMASK) | type), TRUE);
}

static void give_default_look(HWND b) {
    if (!b || b == default_button) return;
    if (default_button) set_button_type(default_button, BS_PUSHBUTTON);
    set_button_type(b, BS_DEFPUSHBUTTON);
    default_button = b;
}

void on_button_focus(HWND ctl, int focused) {
    give_default_look(focused && is_push_button(ctl) ? ctl : GetDlgItem(hMain, ID_PLAY));
}

int default_button_id(void) {
    int id = default_button ? GetDlgCtrlID(default_button) : 0;
    return id ? id : ID_PLAY;
}

// The focus goes to the first field of tab k, in view, as Tab would put it
// there: an edit box's text selected whole.
static void focus_first_field(int k) {
    for (int i = 0; i < nf; i++) {
        if (F[i].tab != k || !F[i].hCtl) continue;
        bring_into_view(i);
        SetFocus(F[i].hCtl);
        if (F[i].type == FT_INT || F[i].type == FT_PATH || F[i].type == FT_TEXT)
            SendMessageW(F[i].hCtl, EM_SETSEL, 0, -1);
        return;
    }
    SetFocus(hTab);
}

// The tab step tabs away from the shown one, round the ends.
static void switch_tab_by(int step) {
    if (nt <= 0) return;
    int k = ((shown_tab + step) % nt + nt) % nt;
    pad_stop();
    SendMessageW(hTab, TCM_SETCURSEL, (WPARAM)k, 0);
    show_tab(k);
    focus_first_field(k);
}

// Ctrl+Tab and Ctrl+PgDn go to the next tab, Ctrl+Shift+Tab and Ctrl+PgUp to
// the one before, wherever the focus is.
static int tab_key(const MSG* m) {
    if (m->message != WM_KEYDOWN || GetKeyState(VK_CONTROL) >= 0 || GetKeyState(VK_MENU) < 0) return 0;
    int step = 0;
    if (m->wParam == VK_TAB) step = GetKeyState(VK_SHIFT) < 0 ? -1 : 1;
    if (m->wParam == VK_NEXT) step = 1;
    if (m->wParam == VK_PRIOR) step = -1;
    if (!step) return 0;
    switch_tab_by(step);
    return 1;
}

// Esc closes a tooltip that is up before it means anything for the window.
// An open list takes Esc itself (the dialog manager asks it), so it closes
// before Esc can quit.
static int escape_closes_tip(const MSG* m) {
    if (m->message != WM_KEYDOWN || m->wParam != VK_ESCAPE || !hTip || !IsWindowVisible(hTip)) return 0;
    SendMessageW(hTip, TTM_POP, 0, 0);
    return 1;
}

int run_loop(void) {
    MSG m;
    while (GetMessageW(&m, NULL, 0, 0) > 0) {
        if (pad_key(&m)) {
            // Del takes the button away, a change like any other.
            refresh_unsaved();
            continue;
        }
        if (number_wheel(&m)) continue;
        if (page_wheel(&m)) continue;
        if (tab_key(&m)) continue;
        if (escape_closes_tip(&m)) continue;
        before_tab(&m);
        if (IsDialogMessageW(hMain, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
