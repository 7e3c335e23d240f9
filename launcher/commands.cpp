// The main window's procedure: one row per message, each row's work in a handler.
#include "kit_launcher.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

enum { PATH_CAP = 520, CMDLINE_CAP = 1400, ERROR_CAP = 700, DROP_CAP = 520, STATUS_CAP = 1200 };
// The longest path Windows knows, for a dropped name that DROP_CAP cannot hold
// and for a picked folder.
enum { LONG_DROP_CAP = 32768 };

// on_save: write every field and say in the status line what reached the
// file, what was refused and which numbers were changed; the SaveResult.
static int on_save(void) {
    wchar_t msg[STATUS_CAP];
    int result = save();
    save_text(result, msg, STATUS_CAP);
    set_status(msg);
    // What reached the file is no longer a change; a refused field still is.
    unsaved_take_saved();
    refresh_unsaved();
    return result;
}

// Set once Play has started the game: the window then closes without asking,
// as the player chose to play with what Play saved.
static int game_started;

// on_play: save, start the game from the launcher's folder, and close on
// success. Not while an import runs: the close would end it halfway, and the
// game would start on a disc that is not all there.
static void on_play(HWND hwnd) {
    if (g_busy) {
        set_status(tx(TXT_PLAY_WHILE_IMPORTING));
        return;
    }
    wchar_t path[PATH_CAP], cmd[CMDLINE_CAP];
    // The game would start with a setting other than the one the field shows.
    if (on_save() == SAVE_FIELD_REFUSED) return;
    wfmt(path, PATH_CAP, L"%s\\%s", dir, exe_name);
    // The path is always quoted; the blank stays even without arguments.
    wfmt(cmd, CMDLINE_CAP, L"\"%s\" %s", path, exe_args);
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    ZeroMemory(&pi, sizeof pi);
    if (!CreateProcessW(NULL, cmd, NULL, NULL, FALSE, 0, NULL, dir, &si, &pi)) {
        // Missing, blocked or refused: the system says which.
        DWORD code = GetLastError();
        wchar_t err[ERROR_CAP], reason[ERROR_CAP];
        system_reason(code, reason, ERROR_CAP);
        size_t n = wfmt(err, ERROR_CAP, tx(TXT_CANNOT_START), path);
        wfmt(err + n, ERROR_CAP - n, L"\n%s", reason);
        MessageBoxW(hMain, err, tx(TXT_LAUNCHER), MB_ICONERROR | MB_OK);
        return;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    game_started = 1;
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

// on_browse: let the user pick a folder for path field i and put it in its edit box.
static void on_browse(int i) {
    BROWSEINFOW bi;
    ZeroMemory(&bi, sizeof bi);
    bi.hwndOwner = hMain;
    bi.lpszTitle = F[i].label;
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&bi);
    if (!item) return;
    // SHGetPathFromIDListW stops at MAX_PATH and gives nothing for a longer folder.
    static wchar_t folder[LONG_DROP_CAP];
    if (SHGetPathFromIDListEx(item, folder, LONG_DROP_CAP, GPFIDL_DEFAULT)) SetWindowTextW(F[i].hCtl, folder);
    CoTaskMemFree(item);
}

// on_tab_change: end a capture, then show the newly selected tab's controls.
static void on_tab_change(void) {
    pad_stop();
    show_tab((int)SendMessageW(hTab, TCM_GETCURSEL, 0, 0));
}

// on_notify: only the tab control's selection change means anything here.
static void on_notify(const NMHDR* nm) {
    if (nm->idFrom == ID_TAB && nm->code == (UINT)TCN_SELCHANGE) on_tab_change();
}

// on_escape: Esc stops a running import; otherwise it is Quit.
static void on_escape(HWND hwnd) {
    if (g_busy)
        cancel_import();
    else
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

// on_defaults: the shown tab's fields (with Shift held, every tab's) back to
// their defaults; Save writes them.
static void on_defaults(void) {
    int all = GetKeyState(VK_SHIFT) < 0;
    pad_stop();
    fields_to_defaults(all ? -1 : (int)SendMessageW(hTab, TCM_GETCURSEL, 0, 0));
    set_status(tx(all ? TXT_DEFAULTS_ALL_DONE : TXT_DEFAULTS_TAB_DONE));
}

// on_field_change: a field's control says it changed (typed, picked,
// checked), or a push button took or lost the focus.
static void on_field_change(HWND ctl, int code) {
    if (code == BN_SETFOCUS || code == BN_KILLFOCUS)
        on_button_focus(ctl, code == BN_SETFOCUS);
    else if (code == EN_CHANGE || code == CBN_SELCHANGE || code == BN_CLICKED)
        refresh_unsaved();
}

// on_command: route a control's command by its id alone; what is not a
// click (a button's focus, an edit box's change) is a field's notice.
static void on_command(HWND hwnd, int id, int code, HWND ctl) {
    // A field's change of focus also brings its description to the status line.
    on_field_notice(ctl, code);
    if (code != BN_CLICKED || id == 0)
        on_field_change(ctl, code);
    else if (id == ID_PLAY)
        on_play(hwnd);
    else if (id == ID_SAVE)
        on_save();
    else if (id == ID_QUIT)
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    else if (id == ID_DEFAULTS)
        on_defaults();
    else if (id == IDCANCEL)
        on_escape(hwnd);
    else if (id == ID_CANCEL_IMPORT)
        cancel_import();
    else if (id >= ID_BROWSE_BASE && id < ID_BROWSE_BASE + MAX_FIELDS)
        on_browse(id - ID_BROWSE_BASE);
    else if (id >= ID_PADCAP_BASE && id < ID_PADCAP_BASE + MAX_FIELDS)
        pad_start(id - ID_PADCAP_BASE);
}

// on_timer: the capture's poll, while a capture runs.
static void on_timer(WPARAM timer) {
    if (timer != CAPTURE_TIMER_ID || cap < 0) return;
    pad_poll();
    // A captured button is a change like a typed value.
    if (cap < 0) refresh_unsaved();
}

// on_ctlcolor: labels, headers, check boxes and the status line draw on the
// class's background in the system's text colour for it, so that a high
// contrast scheme shows them; the DC's own text colour is black whatever the
// scheme. Painting the background also wipes a longer text before a shorter.
static LRESULT on_ctlcolor(HDC dc) {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return (LRESULT)GetSysColorBrush(COLOR_WINDOW);
}

// on_drop: take the first dropped file and hand it to the import.
static void on_drop(HDROP drop) {
    wchar_t path[DROP_CAP];
    UINT len = DragQueryFileW(drop, 0, NULL, 0);
    if (len >= DROP_CAP) {
        // DragQueryFileW would cut the name, which then names another file:
        // read it whole so that the import refuses it as it stands.
        static wchar_t whole[LONG_DROP_CAP];
        if (len < LONG_DROP_CAP && DragQueryFileW(drop, 0, whole, LONG_DROP_CAP)) start_extract(whole);
    } else if (len && DragQueryFileW(drop, 0, path, DROP_CAP)) {
        start_extract(path);
    }
    if (len) keep_import_status();
    DragFinish(drop);
}

// 1 when no import runs, or when the user agrees to stop it in order to quit;
// the job has then been stopped and has put its files in order.
static int may_quit(void) {
    static int asking;
    if (!g_busy) return 1;
    // A second close while the question is shown (the box's own loop takes
    // messages) is the same question, already asked.
    if (asking) return 0;
    asking = 1;
    int answer = MessageBoxW(hMain, tx(TXT_QUIT_WHILE_IMPORTING), tx(TXT_LAUNCHER),
                             MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    asking = 0;
    // The job may have ended while the question was shown.
    if (answer != IDYES) return 0;
    if (!g_busy) return 1;
    cancel_import();
    wait_for_job();
    return 1;
}

// 1 when nothing unsaved would be lost: no change, or the player saved them
// all or chose not to. A Save that did not write every field keeps the window
// open, the status line saying why.
static int may_drop_changes(void) {
    static int asking;
    if (game_started || !unsaved_count()) return 1;
    // A second close while the question is shown is the same question.
    if (asking) return 0;
    asking = 1;
    int answer = ask_save(hMain);
    asking = 0;
    if (answer == ASK_DONT_SAVE) return 1;
    if (answer == ASK_SAVE) return on_save() == SAVE_OK;
    return 0;
}

// on_close: the close box, Alt+F4, Quit, Esc, or Play once the game started.
// A running import's question comes first, then the one of unsaved changes.
static void on_close(HWND hwnd) {
    if (!may_quit()) return;
    // A capture's poll would go on under the question and change a field.
    pad_stop();
    if (may_drop_changes()) DestroyWindow(hwnd);
}

// on_query_end_session: a logoff or shutdown may go on unless the user keeps
// the import. Unsaved changes do not hold it: a question the player may not
// be there to see would stop the session, and nothing is written to the
// game's settings but by Save or Play, so they are let go.
static LRESULT on_query_end_session(void) { return may_quit() ? TRUE : FALSE; }

// on_end_session: the session ends whatever was answered (a forced end asks
// nobody): a job still running is stopped before the process goes.
static void on_end_session(WPARAM ending) {
    if (!ending || !g_busy) return;
    cancel_import();
    wait_for_job();
}

// on_get_default: Play is the default button, or the push button that has the
// focus. The dialog manager asks for it when Enter is pressed in a control that
// does not take Enter itself, and without an answer sends IDOK, which is no
// command of this window.
static LRESULT on_get_default(void) { return MAKELRESULT(default_button_id(), DC_HASDEFID); }

LRESULT CALLBACK wp(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == font_query_message && msg) return on_font_query(wParam);
    switch (msg) {
    case DM_GETDEFID: return on_get_default();
    case WM_CLOSE: on_close(hwnd); return 0;
    case WM_QUERYENDSESSION: return on_query_end_session();
    case WM_ENDSESSION: on_end_session(wParam); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_NOTIFY: on_notify((const NMHDR*)lParam); return 0;
    case WM_COMMAND: on_command(hwnd, LOWORD(wParam), HIWORD(wParam), (HWND)lParam); return 0;
    case WM_FIELD_FOCUS: on_field_focus(); return 0;
    case WM_TIMER: on_timer(wParam); return 0;
    case WM_CTLCOLORSTATIC: return on_ctlcolor((HDC)wParam);
    case WM_DROPFILES: on_drop((HDROP)wParam); return 0;
    case WM_EXTRACT_PROGRESS: on_extract_progress(wParam, lParam); return 0;
    case WM_EXTRACT_DONE:
        on_extract_done(wParam);
        keep_import_status();
        return 0;
    case WM_EXTRACT_STEP: on_extract_step(wParam); return 0;
    case WM_DPICHANGED: on_dpi_changed(LOWORD(wParam), (const RECT*)lParam); return 0;
    case WM_SYSCOLORCHANGE:
    case WM_THEMECHANGED: on_colors_changed(msg, wParam, lParam); return 0;
    case WM_SETTINGCHANGE: on_settings_changed(wParam); return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_VSCROLL: on_vscroll((HWND)lParam, LOWORD(wParam), HIWORD(wParam)); return 0;
    case WM_MOUSEWHEEL: on_page_wheel(GET_WHEEL_DELTA_WPARAM(wParam)); return 0;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
