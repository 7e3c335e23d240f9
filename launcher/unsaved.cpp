// Unsaved changes: what every field showed when the window opened or at the
// last Save that wrote it, the mark in the window title while a field shows
// something else, the question asked before closing, and the defaults.
#include "kit_launcher.h"

#include <string.h>
#include <wchar.h>

// The value each field is compared with, as shown_text gives it.
static wchar_t baseline[MAX_FIELDS][VALUE_CAP];
// 0 where the shown value did not fit: such a field counts as changed.
static unsigned char baseline_ok[MAX_FIELDS];
// Whether the title carries the mark now, so that it is set only on a change.
static int title_marked;

static void take_field(int i) {
    baseline_ok[i] = shown_text(i, baseline[i], VALUE_CAP) == 0;
    if (!baseline_ok[i]) baseline[i][0] = 0;
}

void unsaved_take_field(int i) {
    if (i >= 0 && i < nf && i < MAX_FIELDS) take_field(i);
}

void unsaved_take_all(void) {
    for (int i = 0; i < nf && i < MAX_FIELDS; i++) take_field(i);
    // A control's notice before this took its first value for a change.
    title_marked = 0;
    if (hMain) SetWindowTextW(hMain, title);
}

void unsaved_take_saved(void) {
    for (int i = 0; i < nf && i < MAX_FIELDS; i++)
        if (save_wrote(i)) take_field(i);
}

int field_changed(int i) {
    if (i < 0 || i >= nf || i >= MAX_FIELDS) return 0;
    wchar_t now[VALUE_CAP];
    if (shown_text(i, now, VALUE_CAP) != 0 || !baseline_ok[i]) return 1;
    return wcscmp(now, baseline[i]) != 0;
}

int unsaved_count(void) {
    int n = 0;
    for (int i = 0; i < nf; i++) n += field_changed(i);
    return n;
}

void marked_title(const wchar_t* base, int changed, wchar_t* out, size_t cap) {
    // A leading star, as the editors of Windows mark a document not yet saved.
    wfmt(out, cap, L"%s%s", changed ? L"*" : L"", base);
}

void refresh_unsaved(void) {
    int changed = unsaved_count() > 0;
    if (!hMain || changed == title_marked) return;
    wchar_t shown[sizeof title / sizeof title[0] + 2];
    marked_title(title, changed, shown, sizeof shown / sizeof shown[0]);
    SetWindowTextW(hMain, shown);
    title_marked = changed;
}

void fields_to_defaults(int k) {
    for (int i = 0; i < nf; i++) {
        if (k >= 0 && F[i].tab != k) continue;
        char v[VALUE_CAP];
        default_value(i, v, sizeof v);
        put_value(i, v);
    }
    refresh_unsaved();
}

// ---------------------------------------------------------------- the question before closing
// The dialog is built in memory rather than a message box: a message box
// labels its buttons in the system's language, which need not be the window's.
// clang-format off
enum {
    ASK_W = 262, ASK_H = 74,                  // dialog units
    ASK_TEXT_X = 10, ASK_TEXT_Y = 10, ASK_TEXT_W = 242, ASK_TEXT_H = 32,
    ASK_BUTTON_Y = 52, ASK_BUTTON_W = 76, ASK_BUTTON_H = 14, ASK_BUTTON_GAP = 6,
    ASK_FONT_POINTS = 8,
    ATOM_BUTTON = 0x0080, ATOM_STATIC = 0x0082
};
// clang-format on

// Appends to a template under construction; every write checks what is left.
struct TemplateWriter {
    unsigned char* at;
    size_t len, cap;
    int full;
};

static void put_raw(TemplateWriter* w, const void* data, size_t n) {
    if (w->full || w->len + n > w->cap) {
        w->full = 1;
        return;
    }
    memcpy(w->at + w->len, data, n);
    w->len += n;
}

static void put_word(TemplateWriter* w, WORD v) { put_raw(w, &v, sizeof v); }

static void put_string(TemplateWriter* w, const wchar_t* s) {
    put_raw(w, s, (wcslen(s) + 1) * sizeof(wchar_t));
}

// Every item of a template starts on a DWORD boundary.
static void align_dword(TemplateWriter* w) {
    while (w->len % 4 && !w->full) put_word(w, 0);
}

static void put_item(TemplateWriter* w, DWORD style, int x, int y, int cx, int cy, WORD id, WORD atom,
                     const wchar_t* text) {
    align_dword(w);
    DLGITEMTEMPLATE item;
    ZeroMemory(&item, sizeof item);
    item.style = style | WS_CHILD | WS_VISIBLE;
    item.x = (short)x;
    item.y = (short)y;
    item.cx = (short)cx;
    item.cy = (short)cy;
    item.id = id;
    put_raw(w, &item, sizeof item);
    put_word(w, 0xFFFF);
    put_word(w, atom);
    put_string(w, text);
    put_word(w, 0);  // no creation data
}

size_t ask_save_template(void* buf, size_t cap) {
    TemplateWriter w = {(unsigned char*)buf, 0, cap, 0};
    DLGTEMPLATE head;
    ZeroMemory(&head, sizeof head);
    head.style = DS_MODALFRAME | DS_SHELLFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    head.cdit = 4;
    head.cx = ASK_W;
    head.cy = ASK_H;
    put_raw(&w, &head, sizeof head);
    put_word(&w, 0);  // no menu
    put_word(&w, 0);  // the dialog class
    put_string(&w, title);
    put_word(&w, ASK_FONT_POINTS);
    put_string(&w, L"MS Shell Dlg");
    put_item(&w, SS_LEFT, ASK_TEXT_X, ASK_TEXT_Y, ASK_TEXT_W, ASK_TEXT_H, ID_ASK_TEXT, ATOM_STATIC,
             tx(TXT_UNSAVED_QUESTION));
    // Right-aligned in the order of Windows' own question: Save, Don't save, Cancel.
    const struct {
        WORD id;
        DWORD style;
        const wchar_t* text;
    } buttons[] = {{IDYES, BS_DEFPUSHBUTTON, tx(TXT_SAVE)},
                   {IDNO, BS_PUSHBUTTON, tx(TXT_DONT_SAVE)},
                   {IDCANCEL, BS_PUSHBUTTON, tx(TXT_CANCEL)}};
    int x = ASK_W - ASK_TEXT_X - 3 * ASK_BUTTON_W - 2 * ASK_BUTTON_GAP;
    for (size_t k = 0; k < sizeof buttons / sizeof buttons[0]; k++) {
        put_item(&w, buttons[k].style | WS_TABSTOP, x, ASK_BUTTON_Y, ASK_BUTTON_W, ASK_BUTTON_H,
                 buttons[k].id, ATOM_BUTTON, buttons[k].text);
        x += ASK_BUTTON_W + ASK_BUTTON_GAP;
    }
    return w.full ? 0 : w.len;
}

// The dialog manager turns Esc and the close box into IDCANCEL.
static INT_PTR CALLBACK ask_save_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg != WM_COMMAND) return FALSE;
    WORD id = LOWORD(wParam);
    if (id == IDYES || id == IDNO || id == IDCANCEL) EndDialog(dlg, id);
    return TRUE;
}

int ask_save(HWND owner) {
    // DWORDs, so that the template starts on the boundary it needs.
    static DWORD buf[1024];
    if (!ask_save_template(buf, sizeof buf)) return ASK_CANCEL;
    INT_PTR answer = DialogBoxIndirectParamW(hInst, (LPCDLGTEMPLATEW)buf, owner, ask_save_proc, 0);
    // A dialog that could not be shown loses nothing: the window stays.
    if (answer != ASK_SAVE && answer != ASK_DONT_SAVE) return ASK_CANCEL;
    return (int)answer;
}
