// kitdrive: drives the launcher's window from another process for the
// end-to-end tests and the benches.
//
// Usage:  kitdrive serve          one command per line on stdin, one answer line on stdout
//         kitdrive <command ...>  one command, its answer, then exit
//
// Every answer is one line of JSON (UTF-8): {"ok":true,...} or {"ok":false,"error":"..."}.
// A command is words separated by single blanks; the last argument of the commands
// marked TEXT is the rest of the line, in which \n, \t and \\ stand for a line feed,
// a tab and a backslash.
//
// A control <ctl> is addressed by "#N", its index among the main window's direct
// children in creation order (many controls share id 0), or by a plain number, its
// control id (the first child with that id).
//
// Window:
//   attach <class> <timeout_ms> TEXT:exe   wait until a visible top-level window of the
//                                          class, owned by a process whose image is exe
//                                          (a Windows path; "*" for any), exists; it
//                                          becomes the main window -> hwnd, pid
//   launch <class> <timeout_ms> TEXT:cmd   CreateProcess the command line, wait for its
//                                          visible window of the class, attach it -> ms
//                                          (process start to window visible), pid
//   title                                  main window text -> text
//   client                                 client size -> w, h; window size -> ww, wh;
//                                          window position on the screen -> wx, wy
//   children                               direct children -> children: [{i, id, cls,
//                                          vis, x, y, w, h (client coordinates of the
//                                          main window), style, exstyle, text}]
//   text <ctl>                             -> text (WM_GETTEXT, works across processes)
//   settext <ctl> TEXT:text                WM_SETTEXT
//   click <ctl>                            BM_CLICK sent: returns after the handler ran
//                                          -> ms it took
//   postclick <ctl>                        BM_CLICK posted (for buttons that open modal
//                                          dialogs)
//   tab <n>                                TCM_SETCURFOCUS on the tab control -> sel
//   combo <ctl>                            -> sel, count, dropped (list open), items
//   setcombo <ctl> <n>                     CB_SETCURSEL
//   check <ctl>                            BM_GETCHECK -> state
//   setcheck <ctl> <0|1>                   BM_SETCHECK
//   progress                               the progress bar -> pos, vis
//   drop TEXT:paths                        post WM_DROPFILES with the tab-separated paths in
//                                          a DROPFILES block written into the launcher's
//                                          memory: not an HDROP the shell made (see droptarget)
//   droptarget                             put the main window on top and name where a real
//                                          drop goes -> xwin (its X window), x, y (root
//                                          coordinates of a point of its background)
//   dropdone                               the main window no longer stays on top
//   post <msg> <wparam> <lparam>           PostMessageW to the main window
//   send <msg> <wparam> <lparam>           SendMessageTimeoutW to the main window -> result
//   dpichanged <dpi> <x> <y> <w> <h>       send WM_DPICHANGED with that DPI and suggested
//                                          window rectangle (screen coordinates)
//   close                                  post WM_CLOSE to the main window
//   gone <timeout_ms>                      wait until the main window no longer exists
// Keyboard and focus (need the display's foreground: run such tests one at a time):
//   foreground                             bring the main window to the foreground
//   focus <ctl>                            foreground, then give the control the focus
//   focused                                the control with the focus -> i, id, cls
//   key <vk> [<vk> ...]                    SendInput key down and up of each virtual key:
//                                          a number or esc, delete, back, tab, return,
//                                          space, left, right, up, down
// Mouse and tooltips (need the display's foreground as the keys do):
//   wheel <ctl> <delta>                    put the cursor on the control's middle and turn
//                                          the wheel by delta (120 a notch, below 0 towards
//                                          the user)
//   clickat <ctl> <x> <y>                  a left click at x, y of the control (its own
//                                          window coordinates)
//   ctlsend <ctl> <msg> <wparam> <lparam>  SendMessageTimeoutW to the control -> result
//   tooltip <ctl>                          the tooltip the main window shows for the
//                                          control -> has (0 none, 1 one), text; shown
//                                          (1 while it is up), showing (the text it shows)
//   hover <ctl>                            put the cursor on the control's middle
//   keyshift <vk>                          SendInput of the key with Shift held
// Looks (colours, fonts, pictures):
//   syscolors <index> <rgb> [...]          SetSysColors of pairs of a COLOR_* index and a
//                                          0xRRGGBB colour: the session's scheme, for every
//                                          program of the wineserver (use a prefix of its own)
//   shot TEXT:file                         the main window's client area as the screen shows
//                                          it, into a 24-bit BMP -> w, h
//   fontof <ctl|tip>                       the control's font (WM_GETFONT), or the main
//                                          window's tooltip's, as the launcher describes
//                                          it -> font (0: the system font), face, height,
//                                          weight, italic
//   tabrect <n>                            the tab control's item n (TCM_GETITEMRECT) -> x,
//                                          y, w, h; rows (TCM_GETROWCOUNT)
//   textsize <height> <weight> TEXT:face\ttext  the text's extent in that font, drawn
//                                          here -> cx, cy; tm (the font's tmHeight)
// Dialogs of the launcher's process:
//   dialog <timeout_ms>                    wait for a visible "#32770" window of the main
//                                          window's process; it becomes the dialog ->
//                                          hwnd, title, controls: [{id, cls, text}]
//   dlgpress <id>                          post BM_CLICK to its button with that id
//                                          (1 OK, 2 Cancel)
//   dlgselect TEXT:path                    select a folder in a folder browser
//                                          (BFFM_SETSELECTIONW)
//   dlggone <timeout_ms>                   wait until the dialog no longer exists
// Process:
//   manifest TEXT:exe                      the executable's RT_MANIFEST 1 -> text
//   mem                                    -> peak, ws: peak and current working set, bytes
//   modules                                -> modules: the loaded modules' paths
//   ping                                   -> ok
// Watching:
//   watch <ctl> <timeout_ms> TEXT:until    read the control's text and the progress bar's
//                                          position over and over until the text holds
//                                          until (or the time is up) -> seen: [[text, pos]]
//                                          each change in order, a pair only when the text
//                                          read before and after the position is the same;
//                                          reached (1 when until was seen)
// Screen:
//   screenmodes                            the modes EnumDisplaySettingsW lists for the
//                                          screen that holds the main window, as listed
//                                          (repeats included) -> device, modes: [[w, h]],
//                                          current: [w, h] ([0, 0] when unknown)
// Accessibility, through oleacc as a screen reader reads it:
//   accname <ctl> [<child>]                the control's client object (WM_GETOBJECT),
//                                          itself or its child -> child, name, value
//                                          (null when it has none), role, state
//   acchildren <ctl>                       AccessibleChildren of that object -> count,
//                                          children: [{kind (VT_I4 3: an element of the
//                                          object; VT_DISPATCH 9: an object), child, name,
//                                          value, role, state}]
//   accdo <ctl> <child>                    accDoDefaultAction of the object or its child
//   winevents on                           hook the launcher's process's object events from
//                                          EVENT_OBJECT_NAMECHANGE to EVENT_OBJECT_LIVEREGIONCHANGED
//                                          (out of context) and forget those seen
//   winevents list [<ms>]                  pump messages (for ms) -> events: [{event, i (child
//                                          index of the event's window, -1 another),
//                                          object, child}] seen since the last list
//   winevents off
//   sleep <ms>
//   quit                                   end serve mode
// Keys with modifiers and a click with Shift (need the foreground, as the keys do):
//   keychord <mods> <vk>                   SendInput of the key while the modifiers are held;
//                                          mods: ctrl, shift, alt, joined by "+"
//   shiftclick <ctl>                       a left click in the control's middle with Shift held
//   dlgkey <vk>                            the key pressed in the dialog of the last "dialog"
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <shlobj.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

enum { LINE_CAP = 16384, OUT_CAP = 1 << 20, TEXT_CAP = 4096, SEND_TIMEOUT_MS = 10000 };

static HWND g_main;
static DWORD g_pid;
static HWND g_dialog;

// ---------------------------------------------------------------- answer builder
static char out[OUT_CAP];
static size_t out_len;

static void put(const char* s) {
    // A too long answer is cut; it stays one line.
    while (*s && out_len + 1 < OUT_CAP) out[out_len++] = *s++;
    out[out_len] = 0;
}

static void putf(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    _vsnprintf(buf, sizeof buf - 1, fmt, ap);
    va_end(ap);
    buf[sizeof buf - 1] = 0;
    put(buf);
}

static void put_json_wide(const wchar_t* w) {
    static char utf8[TEXT_CAP * 4];
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, utf8, sizeof utf8, NULL, NULL);
    if (n <= 0) utf8[0] = 0;
    put("\"");
    for (const unsigned char* p = (const unsigned char*)utf8; *p; p++) {
        if (*p == '"') put("\\\"");
        else if (*p == '\\') put("\\\\");
        else if (*p == '\n') put("\\n");
        else if (*p == '\r') put("\\r");
        else if (*p == '\t') put("\\t");
        else if (*p < 0x20) putf("\\u%04x", *p);
        else {
            char c[2] = {(char)*p, 0};
            put(c);
        }
    }
    put("\"");
}

static void begin_ok(void) {
    out_len = 0;
    put("{\"ok\":true");
}

static int fail(const char* msg) {
    out_len = 0;
    put("{\"ok\":false,\"error\":");
    wchar_t w[512];
    MultiByteToWideChar(CP_UTF8, 0, msg, -1, w, 512);
    w[511] = 0;
    put_json_wide(w);
    return -1;
}

static int ok(void) {
    begin_ok();
    return 0;
}

// ---------------------------------------------------------------- argument parsing
static char* word(char** p) {
    char* s = *p;
    while (*s == ' ') s++;
    char* start = s;
    while (*s && *s != ' ') s++;
    if (*s) *s++ = 0;
    *p = s;
    return start;
}

// The rest of the line, unescaped and converted to UTF-16.
static void rest_wide(char* p, wchar_t* dst, int cap) {
    static char buf[LINE_CAP];
    size_t n = 0;
    while (*p == ' ') p++;
    for (; *p && n + 1 < sizeof buf; p++) {
        if (*p == '\\' && p[1]) {
            p++;
            buf[n++] = *p == 'n' ? '\n' : *p == 't' ? '\t' : *p;
        } else {
            buf[n++] = *p;
        }
    }
    buf[n] = 0;
    if (MultiByteToWideChar(CP_UTF8, 0, buf, -1, dst, cap) <= 0) dst[0] = 0;
    dst[cap - 1] = 0;
}

static long num(char** p) { return strtol(word(p), NULL, 0); }

// ---------------------------------------------------------------- children
struct ChildList {
    HWND h[1024];
    int n;
};

static BOOL CALLBACK collect_child(HWND h, LPARAM lp) {
    ChildList* l = (ChildList*)lp;
    // Only direct children: the tab control's own arrows would shift the indices.
    if (GetAncestor(h, GA_PARENT) == g_main && l->n < 1024) l->h[l->n++] = h;
    return TRUE;
}

static void list_children(ChildList* l) {
    l->n = 0;
    if (g_main) EnumChildWindows(g_main, collect_child, (LPARAM)l);
}

static HWND control(const char* addr) {
    ChildList l;
    list_children(&l);
    if (addr[0] == '#') {
        int i = atoi(addr + 1);
        return i >= 0 && i < l.n ? l.h[i] : NULL;
    }
    int id = atoi(addr);
    for (int i = 0; i < l.n; i++)
        if (GetDlgCtrlID(l.h[i]) == id) return l.h[i];
    return NULL;
}

static int child_index(HWND h) {
    ChildList l;
    list_children(&l);
    for (int i = 0; i < l.n; i++)
        if (l.h[i] == h) return i;
    return -1;
}

static void get_text(HWND h, wchar_t* buf, int cap) {
    DWORD_PTR r = 0;
    buf[0] = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXT, (WPARAM)cap, (LPARAM)buf, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &r))
        buf[0] = 0;
    buf[cap - 1] = 0;
}

static LRESULT send_to(HWND h, UINT msg, WPARAM w, LPARAM l) {
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(h, msg, w, l, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &r)) return -1;
    return (LRESULT)r;
}

static HWND need_control(char** p) {
    if (!g_main) return NULL;
    return control(word(p));
}

// ---------------------------------------------------------------- timing
static double now_ms(void) {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart * 1000.0 / (double)f.QuadPart;
}

// ---------------------------------------------------------------- top-level windows
struct FindTop {
    const wchar_t* cls;
    const wchar_t* exe;   // image path to match, or NULL
    DWORD pid;            // process to match, or 0
    HWND found;
};

static int same_image(DWORD pid, const wchar_t* exe) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!p) return 0;
    wchar_t path[MAX_PATH * 2];
    DWORD n = MAX_PATH * 2;
    int same = QueryFullProcessImageNameW(p, 0, path, &n) && _wcsicmp(path, exe) == 0;
    CloseHandle(p);
    return same;
}

static BOOL CALLBACK match_top(HWND h, LPARAM lp) {
    FindTop* f = (FindTop*)lp;
    wchar_t cls[128];
    if (!IsWindowVisible(h) || !GetClassNameW(h, cls, 128) || wcscmp(cls, f->cls) != 0) return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (f->pid && pid != f->pid) return TRUE;
    if (f->exe && !same_image(pid, f->exe)) return TRUE;
    f->found = h;
    return FALSE;
}

static HWND wait_top(const wchar_t* cls, const wchar_t* exe, DWORD pid, DWORD timeout_ms) {
    double end = now_ms() + timeout_ms;
    for (;;) {
        FindTop f = {cls, exe, pid, NULL};
        EnumWindows(match_top, (LPARAM)&f);
        if (f.found) return f.found;
        if (now_ms() > end) return NULL;
        Sleep(1);
    }
}

static void set_main(HWND h) {
    g_main = h;
    g_pid = 0;
    GetWindowThreadProcessId(h, &g_pid);
}

// ---------------------------------------------------------------- commands
static int cmd_attach(char* p) {
    wchar_t cls[128], exe[MAX_PATH * 2];
    MultiByteToWideChar(CP_UTF8, 0, word(&p), -1, cls, 128);
    DWORD timeout = (DWORD)num(&p);
    rest_wide(p, exe, MAX_PATH * 2);
    int any = wcscmp(exe, L"*") == 0 || !exe[0];
    HWND h = wait_top(cls, any ? NULL : exe, 0, timeout);
    if (!h) return fail("no such window");
    set_main(h);
    begin_ok();
    putf(",\"hwnd\":%llu,\"pid\":%lu", (unsigned long long)(UINT_PTR)h, (unsigned long)g_pid);
    return 0;
}

static int cmd_launch(char* p) {
    wchar_t cls[128];
    static wchar_t cmdline[TEXT_CAP];
    MultiByteToWideChar(CP_UTF8, 0, word(&p), -1, cls, 128);
    DWORD timeout = (DWORD)num(&p);
    rest_wide(p, cmdline, TEXT_CAP);
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    double t0 = now_ms();
    if (!CreateProcessW(NULL, cmdline, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return fail("CreateProcess failed");
    HWND h = wait_top(cls, NULL, pi.dwProcessId, timeout);
    double ms = now_ms() - t0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (!h) return fail("no window of the class appeared");
    set_main(h);
    begin_ok();
    putf(",\"ms\":%.3f,\"pid\":%lu", ms, (unsigned long)pi.dwProcessId);
    return 0;
}

static int cmd_title(void) {
    static wchar_t t[TEXT_CAP];
    if (!g_main) return fail("not attached");
    get_text(g_main, t, TEXT_CAP);
    begin_ok();
    put(",\"text\":");
    put_json_wide(t);
    return 0;
}

static int cmd_client(void) {
    RECT c, w;
    if (!g_main || !GetClientRect(g_main, &c) || !GetWindowRect(g_main, &w)) return fail("not attached");
    begin_ok();
    putf(",\"w\":%ld,\"h\":%ld,\"ww\":%ld,\"wh\":%ld,\"wx\":%ld,\"wy\":%ld", c.right, c.bottom,
         w.right - w.left, w.bottom - w.top, w.left, w.top);
    return 0;
}

static void put_child(int i, HWND h) {
    static wchar_t t[TEXT_CAP];
    wchar_t cls[128];
    RECT r;
    GetWindowRect(h, &r);
    MapWindowPoints(NULL, g_main, (POINT*)&r, 2);
    if (!GetClassNameW(h, cls, 128)) cls[0] = 0;
    get_text(h, t, TEXT_CAP);
    putf("%s{\"i\":%d,\"id\":%d,\"cls\":", i ? "," : "", i, GetDlgCtrlID(h));
    put_json_wide(cls);
    putf(",\"vis\":%d,\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld,\"style\":%lu,\"exstyle\":%lu,\"text\":",
         IsWindowVisible(h) ? 1 : 0, r.left, r.top, r.right - r.left, r.bottom - r.top,
         (unsigned long)GetWindowLongW(h, GWL_STYLE), (unsigned long)GetWindowLongW(h, GWL_EXSTYLE));
    put_json_wide(t);
    put("}");
}

static int cmd_children(void) {
    static ChildList l;
    if (!g_main) return fail("not attached");
    list_children(&l);
    begin_ok();
    put(",\"children\":[");
    for (int i = 0; i < l.n; i++) put_child(i, l.h[i]);
    put("]");
    return 0;
}

static int cmd_text(char* p) {
    static wchar_t t[TEXT_CAP];
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    get_text(c, t, TEXT_CAP);
    begin_ok();
    put(",\"text\":");
    put_json_wide(t);
    return 0;
}

static int cmd_settext(char* p) {
    static wchar_t t[TEXT_CAP];
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    rest_wide(p, t, TEXT_CAP);
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(c, WM_SETTEXT, 0, (LPARAM)t, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &r))
        return fail("WM_SETTEXT timed out");
    return ok();
}

static int cmd_click(char* p, int posted) {
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    if (posted) return PostMessageW(c, BM_CLICK, 0, 0) ? ok() : fail("PostMessage failed");
    double t0 = now_ms();
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(c, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &r))
        return fail("BM_CLICK timed out");
    double ms = now_ms() - t0;
    begin_ok();
    putf(",\"ms\":%.3f", ms);
    return 0;
}

static HWND child_of_class(const wchar_t* want) {
    ChildList l;
    list_children(&l);
    for (int i = 0; i < l.n; i++) {
        wchar_t cls[128];
        if (GetClassNameW(l.h[i], cls, 128) && _wcsicmp(cls, want) == 0) return l.h[i];
    }
    return NULL;
}

static int cmd_tab(char* p) {
    HWND t = child_of_class(WC_TABCONTROLW);
    if (!t) return fail("no tab control");
    long n = num(&p);
    // The tab control notifies its parent itself; a WM_NOTIFY sent from here
    // would not reach the window procedure.
    send_to(t, TCM_SETCURFOCUS, (WPARAM)n, 0);
    begin_ok();
    putf(",\"sel\":%ld", (long)send_to(t, TCM_GETCURSEL, 0, 0));
    return 0;
}

static int cmd_combo(char* p) {
    static wchar_t item[TEXT_CAP];
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    long sel = (long)send_to(c, CB_GETCURSEL, 0, 0);
    long count = (long)send_to(c, CB_GETCOUNT, 0, 0);
    begin_ok();
    long dropped = (long)send_to(c, CB_GETDROPPEDSTATE, 0, 0);
    putf(",\"sel\":%ld,\"count\":%ld,\"dropped\":%ld,\"items\":[", sel, count, dropped);
    for (long i = 0; i < count && i < 256; i++) {
        long len = (long)send_to(c, CB_GETLBTEXTLEN, (WPARAM)i, 0);
        item[0] = 0;
        if (len >= 0 && len < TEXT_CAP) send_to(c, CB_GETLBTEXT, (WPARAM)i, (LPARAM)item);
        if (i) put(",");
        put_json_wide(item);
    }
    put("]");
    return 0;
}

static int cmd_setcombo(char* p) {
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    long n = num(&p);
    begin_ok();
    putf(",\"result\":%ld", (long)send_to(c, CB_SETCURSEL, (WPARAM)n, 0));
    return 0;
}

static int cmd_check(char* p) {
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    begin_ok();
    putf(",\"state\":%ld", (long)send_to(c, BM_GETCHECK, 0, 0));
    return 0;
}

static int cmd_setcheck(char* p) {
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    send_to(c, BM_SETCHECK, (WPARAM)num(&p), 0);
    return ok();
}

static int cmd_progress(void) {
    HWND b = child_of_class(PROGRESS_CLASSW);
    if (!b) return fail("no progress bar");
    begin_ok();
    putf(",\"pos\":%ld,\"vis\":%d", (long)send_to(b, PBM_GETPOS, 0, 0), IsWindowVisible(b) ? 1 : 0);
    return 0;
}

// Writes bytes into the launcher's process; the block stays there (the
// launcher's DragFinish or the dialog does not free it), a few bytes per test.
static void* remote_copy(const void* data, size_t size) {
    HANDLE proc = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, g_pid);
    if (!proc) return NULL;
    void* at = VirtualAllocEx(proc, NULL, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    SIZE_T done = 0;
    if (at && (!WriteProcessMemory(proc, at, data, size, &done) || done != size)) at = NULL;
    CloseHandle(proc);
    return at;
}

static int cmd_drop(char* p) {
    static wchar_t paths[TEXT_CAP];
    static BYTE block[sizeof(DROPFILES) + (TEXT_CAP + 2) * sizeof(wchar_t)];
    if (!g_main) return fail("not attached");
    rest_wide(p, paths, TEXT_CAP);
    size_t n = wcslen(paths);
    // The file list is NUL-separated and ends with two NULs.
    for (size_t i = 0; i < n; i++)
        if (paths[i] == L'\t') paths[i] = 0;
    ZeroMemory(block, sizeof block);
    DROPFILES* d = (DROPFILES*)block;
    d->pFiles = sizeof(DROPFILES);
    d->fWide = TRUE;
    memcpy(block + sizeof(DROPFILES), paths, n * sizeof(wchar_t));
    size_t size = sizeof(DROPFILES) + (n + 2) * sizeof(wchar_t);
    void* at = remote_copy(block, size);
    if (!at) return fail("cannot write into the launcher's process");
    return PostMessageW(g_main, WM_DROPFILES, (WPARAM)at, 0) ? ok() : fail("PostMessage failed");
}

// A point of the main window's own background (not a child), in screen
// coordinates, that no other window covers: along the margins of the client
// area, which the children leave free.
static int free_background_point(POINT* out) {
    RECT c;
    if (!GetClientRect(g_main, &c)) return -1;
    for (int edge = 0; edge < 3; edge++) {
        int along = edge == 1 ? c.right : c.bottom;
        for (int v = 4; v < along - 4; v += 8) {
            POINT pt = {edge == 0 ? 4 : edge == 1 ? v : c.right - 4, edge == 1 ? 4 : v};
            ClientToScreen(g_main, &pt);
            if (WindowFromPoint(pt) == g_main) {
                *out = pt;
                return 0;
            }
        }
    }
    return -1;
}

// Where a real drop onto the main window is aimed: its X window, which Wine's
// X11 driver keeps in a property of the top-level window, and a point of its
// background in root coordinates. Wine gives the drop to the window under
// that point, and other tests' windows come and go: the window stays on top
// of them until dropdone.
static int cmd_droptarget(void) {
    if (!g_main) return fail("not attached");
    HANDLE xwin = GetPropW(g_main, L"__wine_x11_whole_window");
    if (!xwin) return fail("the window has no X window (not Wine's X11 driver)");
    SetWindowPos(g_main, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    POINT pt;
    double end = now_ms() + 3000;
    while (free_background_point(&pt) != 0) {
        if (now_ms() > end) return fail("other windows cover the window's margins");
        Sleep(20);
    }
    begin_ok();
    putf(",\"xwin\":%llu,\"x\":%ld,\"y\":%ld", (unsigned long long)(UINT_PTR)xwin, pt.x, pt.y);
    return 0;
}

static int cmd_dropdone(void) {
    if (!g_main) return fail("not attached");
    SetWindowPos(g_main, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return ok();
}

static int cmd_message(char* p, int posted) {
    if (!g_main) return fail("not attached");
    UINT msg = (UINT)num(&p);
    WPARAM w = (WPARAM)num(&p);
    LPARAM l = (LPARAM)num(&p);
    if (posted) return PostMessageW(g_main, msg, w, l) ? ok() : fail("PostMessage failed");
    begin_ok();
    putf(",\"result\":%lld", (long long)send_to(g_main, msg, w, l));
    return 0;
}

// WM_DPICHANGED as Windows sends it: the new DPI in both words of wParam and
// the suggested window rectangle in lParam, which must lie in the launcher's
// process.
static int cmd_dpichanged(char* p) {
    if (!g_main) return fail("not attached");
    WORD d = (WORD)num(&p);
    RECT r;
    r.left = num(&p);
    r.top = num(&p);
    r.right = r.left + num(&p);
    r.bottom = r.top + num(&p);
    void* at = remote_copy(&r, sizeof r);
    if (!at) return fail("cannot write into the launcher's process");
    DWORD_PTR res = 0;
    if (!SendMessageTimeoutW(g_main, WM_DPICHANGED, MAKEWPARAM(d, d), (LPARAM)at, SMTO_ABORTIFHUNG,
                             SEND_TIMEOUT_MS, &res))
        return fail("WM_DPICHANGED timed out");
    return ok();
}

// The application manifest (RT_MANIFEST 1) of an executable, as Windows' loader reads it.
static int cmd_manifest(char* p) {
    static wchar_t exe[MAX_PATH * 2];
    static wchar_t text[OUT_CAP / 8];
    rest_wide(p, exe, MAX_PATH * 2);
    HMODULE m = LoadLibraryExW(exe, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!m) return fail("cannot load the executable as data");
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    HGLOBAL g = r ? LoadResource(m, r) : NULL;
    const char* bytes = g ? (const char*)LockResource(g) : NULL;
    if (!bytes) {
        FreeLibrary(m);
        return fail("no manifest resource 1");
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes, (int)SizeofResource(m, r), text, OUT_CAP / 8 - 1);
    text[n > 0 ? n : 0] = 0;
    FreeLibrary(m);
    begin_ok();
    put(",\"text\":");
    put_json_wide(text);
    return 0;
}

static int cmd_gone(char* p, HWND* which) {
    double end = now_ms() + (double)num(&p);
    while (*which && IsWindow(*which)) {
        if (now_ms() > end) return fail("still there");
        Sleep(5);
    }
    *which = NULL;
    return ok();
}

static int bring_foreground(void) {
    if (!g_main) return -1;
    // Attaching to the launcher's input queue lets a background process hand
    // over the foreground and the focus.
    DWORD mine = GetCurrentThreadId(), theirs = GetWindowThreadProcessId(g_main, NULL);
    AttachThreadInput(mine, theirs, TRUE);
    SetForegroundWindow(g_main);
    SetActiveWindow(g_main);
    AttachThreadInput(mine, theirs, FALSE);
    for (int i = 0; i < 100 && GetForegroundWindow() != g_main; i++) Sleep(10);
    return GetForegroundWindow() == g_main ? 0 : -1;
}

static int cmd_foreground(void) {
    return bring_foreground() == 0 ? ok() : fail("cannot bring the window to the foreground");
}

static HWND focused_control(void) {
    GUITHREADINFO gi;
    ZeroMemory(&gi, sizeof gi);
    gi.cbSize = sizeof gi;
    if (!g_main || !GetGUIThreadInfo(GetWindowThreadProcessId(g_main, NULL), &gi)) return NULL;
    return gi.hwndFocus;
}

static int cmd_focus(char* p) {
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    if (bring_foreground() != 0) return fail("cannot bring the window to the foreground");
    DWORD mine = GetCurrentThreadId(), theirs = GetWindowThreadProcessId(g_main, NULL);
    AttachThreadInput(mine, theirs, TRUE);
    SetFocus(c);
    AttachThreadInput(mine, theirs, FALSE);
    for (int i = 0; i < 100 && focused_control() != c; i++) Sleep(10);
    return focused_control() == c ? ok() : fail("the control did not take the focus");
}

static int cmd_focused(void) {
    HWND f = focused_control();
    if (!f) return fail("no focus");
    wchar_t cls[128];
    if (!GetClassNameW(f, cls, 128)) cls[0] = 0;
    begin_ok();
    putf(",\"i\":%d,\"id\":%d,\"cls\":", child_index(f), GetDlgCtrlID(f));
    put_json_wide(cls);
    return 0;
}

static WORD vk_of(const char* w) {
    static const struct { const char* name; WORD vk; } names[] = {
        {"esc", VK_ESCAPE}, {"delete", VK_DELETE}, {"back", VK_BACK}, {"tab", VK_TAB},
        {"return", VK_RETURN}, {"space", VK_SPACE}, {"left", VK_LEFT}, {"right", VK_RIGHT},
        {"up", VK_UP}, {"down", VK_DOWN}};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
        if (_stricmp(w, names[i].name) == 0) return names[i].vk;
    return (WORD)strtol(w, NULL, 0);
}

static void press(WORD vk) {
    INPUT in[2];
    ZeroMemory(in, sizeof in);
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = vk;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
}

static int cmd_key(char* p) {
    if (!g_main) return fail("not attached");
    if (GetForegroundWindow() != g_main && bring_foreground() != 0)
        return fail("cannot bring the window to the foreground");
    for (char* w = word(&p); *w; w = word(&p)) {
        WORD vk = vk_of(w);
        if (!vk) return fail("unknown key");
        press(vk);
        Sleep(30);
    }
    return ok();
}

static int cmd_dialog(char* p) {
    if (!g_main) return fail("not attached");
    HWND d = wait_top(L"#32770", NULL, g_pid, (DWORD)num(&p));
    if (!d) return fail("no dialog");
    g_dialog = d;
    static wchar_t t[TEXT_CAP];
    get_text(d, t, TEXT_CAP);
    begin_ok();
    putf(",\"hwnd\":%llu,\"title\":", (unsigned long long)(UINT_PTR)d);
    put_json_wide(t);
    put(",\"controls\":[");
    int i = 0;
    for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT), i++) {
        wchar_t cls[128];
        if (!GetClassNameW(c, cls, 128)) cls[0] = 0;
        get_text(c, t, TEXT_CAP);
        putf("%s{\"id\":%d,\"vis\":%d,\"cls\":", i ? "," : "", GetDlgCtrlID(c), IsWindowVisible(c) ? 1 : 0);
        put_json_wide(cls);
        put(",\"text\":");
        put_json_wide(t);
        put("}");
    }
    put("]");
    return 0;
}

static int cmd_dlgpress(char* p) {
    if (!g_dialog || !IsWindow(g_dialog)) return fail("no dialog");
    int id = (int)num(&p);
    HWND b = GetDlgItem(g_dialog, id);
    if (b) return PostMessageW(b, BM_CLICK, 0, 0) ? ok() : fail("PostMessage failed");
    return PostMessageW(g_dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0) ? ok() : fail("PostMessage failed");
}

static BOOL CALLBACK find_tree(HWND h, LPARAM lp) {
    wchar_t cls[64];
    if (!GetClassNameW(h, cls, 64) || wcscmp(cls, WC_TREEVIEWW) != 0) return TRUE;
    *(HWND*)lp = h;
    return FALSE;
}

static LRESULT tree_caret(HWND tree) {
    return tree ? send_to(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) : 0;
}

// The browser is shown before it has selected its first folder, and a
// selection made earlier would be overridden; and it finds a path by listing
// every folder on the way, which fails while another program adds or removes
// entries beside it. So this waits for the first selection, then selects
// until the selection is taken and seen to move.
static int cmd_dlgselect(char* p) {
    static wchar_t path[MAX_PATH];
    if (!g_dialog || !IsWindow(g_dialog)) return fail("no dialog");
    rest_wide(p, path, MAX_PATH);
    void* at = remote_copy(path, (wcslen(path) + 1) * sizeof(wchar_t));
    if (!at) return fail("cannot write into the launcher's process");
    HWND tree = NULL;
    EnumChildWindows(g_dialog, find_tree, (LPARAM)&tree);
    double end = now_ms() + 5000;
    while (tree && !tree_caret(tree) && now_ms() < end) Sleep(10);
    LRESULT before = tree_caret(tree);
    end = now_ms() + 10000;
    do {
        send_to(g_dialog, BFFM_SETSELECTIONW, TRUE, (LPARAM)at);
        if (!tree || tree_caret(tree) != before) return ok();
        Sleep(100);
    } while (now_ms() < end);
    return fail("the folder browser did not take the selection");
}

static int cmd_mem(void) {
    if (!g_pid) return fail("not attached");
    HANDLE proc = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, g_pid);
    if (!proc) return fail("cannot open the process");
    PROCESS_MEMORY_COUNTERS pm;
    ZeroMemory(&pm, sizeof pm);
    pm.cb = sizeof pm;
    BOOL got = GetProcessMemoryInfo(proc, &pm, sizeof pm);
    CloseHandle(proc);
    if (!got) return fail("GetProcessMemoryInfo failed");
    begin_ok();
    putf(",\"peak\":%llu,\"ws\":%llu", (unsigned long long)pm.PeakWorkingSetSize,
         (unsigned long long)pm.WorkingSetSize);
    return 0;
}

static int cmd_modules(void) {
    static HMODULE mods[1024];
    if (!g_pid) return fail("not attached");
    HANDLE proc = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, g_pid);
    if (!proc) return fail("cannot open the process");
    DWORD need = 0;
    if (!EnumProcessModulesEx(proc, mods, sizeof mods, &need, LIST_MODULES_ALL)) {
        CloseHandle(proc);
        return fail("EnumProcessModulesEx failed");
    }
    begin_ok();
    put(",\"modules\":[");
    DWORD n = need / sizeof(HMODULE);
    for (DWORD i = 0; i < n && i < 1024; i++) {
        wchar_t path[MAX_PATH * 2];
        if (!GetModuleFileNameExW(proc, mods[i], path, MAX_PATH * 2)) path[0] = 0;
        if (i) put(",");
        put_json_wide(path);
    }
    put("]");
    CloseHandle(proc);
    return 0;
}

// ---------------------------------------------------------------- watching
static int cmd_watch(char* p) {
    enum { MAX_SEEN = 2000 };
    static wchar_t until[TEXT_CAP], before[TEXT_CAP], after[TEXT_CAP], last[TEXT_CAP];
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    DWORD timeout = (DWORD)num(&p);
    rest_wide(p, until, TEXT_CAP);
    HWND bar = child_of_class(PROGRESS_CLASSW);
    if (!bar) return fail("no progress bar");
    begin_ok();
    put(",\"seen\":[");
    long last_pos = -1;
    int n = 0, reached = 0;
    last[0] = 0;
    DWORD start = GetTickCount();
    while (!reached && GetTickCount() - start < timeout) {
        get_text(c, before, TEXT_CAP);
        long pos = (long)send_to(bar, PBM_GETPOS, 0, 0);
        get_text(c, after, TEXT_CAP);
        if (wcscmp(before, after) != 0) continue;
        reached = until[0] && wcsstr(after, until) != NULL;
        if (n && pos == last_pos && !wcscmp(after, last)) continue;
        if (n < MAX_SEEN) {
            put(n ? ",[" : "[");
            put_json_wide(after);
            putf(",%ld]", pos);
            n++;
        }
        last_pos = pos;
        wcscpy(last, after);
    }
    putf("],\"reached\":%d", reached);
    return 0;
}

// ---------------------------------------------------------------- screen
static int cmd_screenmodes(void) {
    if (!g_main) return fail("not attached");
    MONITORINFOEXW mi;
    memset(&mi, 0, sizeof mi);
    mi.cbSize = sizeof mi;
    HMONITOR mon = MonitorFromWindow(g_main, MONITOR_DEFAULTTONEAREST);
    if (!mon || !GetMonitorInfoW(mon, &mi)) return fail("no monitor");
    begin_ok();
    put(",\"device\":");
    put_json_wide(mi.szDevice);
    put(",\"modes\":[");
    DEVMODEW dm;
    for (DWORD k = 0; k < 20000; k++) {
        memset(&dm, 0, sizeof dm);
        dm.dmSize = sizeof dm;
        if (!EnumDisplaySettingsW(mi.szDevice, k, &dm)) break;
        putf("%s[%lu,%lu]", k ? "," : "", dm.dmPelsWidth, dm.dmPelsHeight);
    }
    memset(&dm, 0, sizeof dm);
    dm.dmSize = sizeof dm;
    if (!EnumDisplaySettingsW(mi.szDevice, ENUM_CURRENT_SETTINGS, &dm)) dm.dmPelsWidth = dm.dmPelsHeight = 0;
    putf("],\"current\":[%lu,%lu]", dm.dmPelsWidth, dm.dmPelsHeight);
    return 0;
}

// ---------------------------------------------------------------- mouse and tooltips
static int control_point(HWND c, int x, int y, POINT* at) {
    RECT r;
    if (!GetWindowRect(c, &r)) return -1;
    at->x = r.left + x;
    at->y = r.top + y;
    return 0;
}

// The middle of control c on the screen, with the main window brought to the
// foreground for the input that follows; null, or what went wrong.
static const char* middle_in_front(HWND c, POINT* at) {
    RECT r;
    if (!GetWindowRect(c, &r) || control_point(c, (r.right - r.left) / 2, (r.bottom - r.top) / 2, at) != 0)
        return "no rectangle";
    if (GetForegroundWindow() != g_main && bring_foreground() != 0)
        return "cannot bring the window to the foreground";
    return NULL;
}

static void send_mouse(DWORD flags, DWORD data) {
    INPUT in;
    ZeroMemory(&in, sizeof in);
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    in.mi.mouseData = data;
    SendInput(1, &in, sizeof(INPUT));
}

static int cmd_wheel(char* p) {
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    long delta = num(&p);
    POINT at;
    const char* why = middle_in_front(c, &at);
    if (why) return fail(why);
    SetCursorPos(at.x, at.y);
    Sleep(30);
    send_mouse(MOUSEEVENTF_WHEEL, (DWORD)delta);
    Sleep(30);
    return ok();
}

static int cmd_clickat(char* p) {
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    int x = (int)num(&p), y = (int)num(&p);
    POINT at;
    if (control_point(c, x, y, &at) != 0) return fail("no rectangle");
    if (GetForegroundWindow() != g_main && bring_foreground() != 0)
        return fail("cannot bring the window to the foreground");
    SetCursorPos(at.x, at.y);
    Sleep(30);
    send_mouse(MOUSEEVENTF_LEFTDOWN, 0);
    send_mouse(MOUSEEVENTF_LEFTUP, 0);
    Sleep(30);
    return ok();
}

static int cmd_ctlsend(char* p) {
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    UINT msg = (UINT)num(&p);
    WPARAM w = (WPARAM)num(&p);
    LPARAM l = (LPARAM)num(&p);
    begin_ok();
    putf(",\"result\":%lld", (long long)send_to(c, msg, w, l));
    return 0;
}

static BOOL CALLBACK find_tooltips(HWND h, LPARAM lp) {
    wchar_t cls[64];
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid != g_pid || !GetClassNameW(h, cls, 64) || _wcsicmp(cls, TOOLTIPS_CLASSW) != 0) return TRUE;
    HWND* list = (HWND*)lp;
    for (int i = 0; i < 15; i++)
        if (!list[i]) {
            list[i] = h;
            break;
        }
    return TRUE;
}

enum { TIP_TEXT_CAP = 1024 };
struct RemoteTip {
    TOOLINFOW info;
    wchar_t text[TIP_TEXT_CAP];
};

// The tool of the control in one tooltip window: the query and its answer
// lie in the launcher's process, as the tooltip reads and writes them there.
static int ask_tooltip(HWND tip, HWND c, wchar_t* text) {
    static RemoteTip block;
    ZeroMemory(&block, sizeof block);
    block.info.cbSize = sizeof block.info;
    block.info.hwnd = g_main;
    block.info.uId = (UINT_PTR)c;
    RemoteTip* at = (RemoteTip*)remote_copy(&block, sizeof block);
    if (!at) return -1;
    block.info.lpszText = at->text;
    HANDLE proc = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ, FALSE, g_pid);
    if (!proc) return -1;
    SIZE_T done = 0;
    WriteProcessMemory(proc, at, &block, sizeof block.info, &done);
    // TTM_GETTOOLINFOW copies the whole text; TTM_GETTEXTW stops at 80 units under Wine.
    int has = send_to(tip, TTM_GETTOOLINFOW, 0, (LPARAM)&at->info) > 0;
    if (has) {
        ReadProcessMemory(proc, at->text, text, TIP_TEXT_CAP * sizeof(wchar_t), &done);
        text[TIP_TEXT_CAP - 1] = 0;
    }
    CloseHandle(proc);
    return has;
}

static int cmd_tooltip(char* p) {
    static wchar_t text[TIP_TEXT_CAP];
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    HWND tips[16] = {0};
    EnumWindows(find_tooltips, (LPARAM)tips);
    int has = 0;
    HWND tip = NULL;
    text[0] = 0;
    for (int i = 0; tips[i] && !has; i++) {
        int r = ask_tooltip(tips[i], c, text);
        if (r < 0) return fail("cannot reach the launcher's memory");
        has = r;
        tip = tips[i];
    }
    static wchar_t showing[TIP_TEXT_CAP];
    showing[0] = 0;
    int up = has && IsWindowVisible(tip);
    if (up) get_text(tip, showing, TIP_TEXT_CAP);
    begin_ok();
    putf(",\"has\":%d,\"text\":", has);
    put_json_wide(has ? text : L"");
    putf(",\"shown\":%d,\"showing\":", up);
    put_json_wide(showing);
    return 0;
}

// One key pressed while Shift is held: Shift+Tab walks the controls backwards.
static int cmd_keyshift(char* p) {
    if (!g_main) return fail("not attached");
    WORD vk = vk_of(word(&p));
    if (!vk) return fail("unknown key");
    if (GetForegroundWindow() != g_main && bring_foreground() != 0)
        return fail("cannot bring the window to the foreground");
    INPUT in[4];
    ZeroMemory(in, sizeof in);
    const WORD keys[4] = {VK_SHIFT, vk, vk, VK_SHIFT};
    for (int i = 0; i < 4; i++) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wVk = keys[i];
        in[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    SendInput(4, in, sizeof(INPUT));
    Sleep(30);
    return ok();
}

static int cmd_hover(char* p) {
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    POINT at;
    const char* why = middle_in_front(c, &at);
    if (why) return fail(why);
    // Moved there in two steps: a tooltip starts its delay on a move within the tool.
    SetCursorPos(at.x - 2, at.y);
    Sleep(30);
    SetCursorPos(at.x, at.y);
    return ok();
}

// ---------------------------------------------------------------- keys with modifiers
static WORD modifier_of(const char* name) {
    if (_stricmp(name, "ctrl") == 0) return VK_CONTROL;
    if (_stricmp(name, "shift") == 0) return VK_SHIFT;
    if (_stricmp(name, "alt") == 0) return VK_MENU;
    return 0;
}

// Reads "ctrl+shift" into mods (at most 3); their count, -1 for an unknown one.
static int read_modifiers(char* list, WORD* mods) {
    int n = 0;
    for (char* part = list; part && *part && n < 3;) {
        char* plus = strchr(part, '+');
        if (plus) *plus = 0;
        mods[n] = modifier_of(part);
        if (!mods[n]) return -1;
        n++;
        part = plus ? plus + 1 : NULL;
    }
    return n;
}

static void key_event(WORD vk, DWORD flags) {
    INPUT in;
    ZeroMemory(&in, sizeof in);
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = flags;
    SendInput(1, &in, sizeof(INPUT));
}

// keychord <ctrl|shift|alt[+...]> <vk>: the key pressed while the modifiers are held.
static int cmd_keychord(char* p) {
    if (!g_main) return fail("not attached");
    WORD mods[3];
    int n = read_modifiers(word(&p), mods);
    WORD vk = vk_of(word(&p));
    if (n < 0 || !vk) return fail("unknown key");
    if (GetForegroundWindow() != g_main && bring_foreground() != 0)
        return fail("cannot bring the window to the foreground");
    for (int i = 0; i < n; i++) key_event(mods[i], 0);
    key_event(vk, 0);
    key_event(vk, KEYEVENTF_KEYUP);
    for (int i = n - 1; i >= 0; i--) key_event(mods[i], KEYEVENTF_KEYUP);
    Sleep(30);
    return ok();
}

// shiftclick <ctl>: a left click in the middle of the control with Shift held.
static int cmd_shiftclick(char* p) {
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    POINT at;
    const char* why = middle_in_front(c, &at);
    if (why) return fail(why);
    SetCursorPos(at.x, at.y);
    Sleep(30);
    key_event(VK_SHIFT, 0);
    send_mouse(MOUSEEVENTF_LEFTDOWN, 0);
    send_mouse(MOUSEEVENTF_LEFTUP, 0);
    Sleep(30);
    key_event(VK_SHIFT, KEYEVENTF_KEYUP);
    Sleep(30);
    return ok();
}

// dlgkey <vk>: the dialog of the last "dialog" command brought to the
// foreground, then the key pressed in it (key would bring the main window
// forward, which a modal dialog has disabled).
static int cmd_dlgkey(char* p) {
    if (!g_dialog || !IsWindow(g_dialog)) return fail("no dialog");
    WORD vk = vk_of(word(&p));
    if (!vk) return fail("unknown key");
    DWORD mine = GetCurrentThreadId(), theirs = GetWindowThreadProcessId(g_dialog, NULL);
    AttachThreadInput(mine, theirs, TRUE);
    SetForegroundWindow(g_dialog);
    SetActiveWindow(g_dialog);
    AttachThreadInput(mine, theirs, FALSE);
    for (int i = 0; i < 100 && GetForegroundWindow() != g_dialog; i++) Sleep(10);
    if (GetForegroundWindow() != g_dialog) return fail("cannot bring the dialog to the foreground");
    press(vk);
    Sleep(30);
    return ok();
}

// ---------------------------------------------------------------- looks
static int cmd_syscolors(char* p) {
    INT which[32];
    COLORREF colors[32];
    int n = 0;
    while (*p && n < 32) {
        which[n] = (INT)num(&p);
        long rgb = num(&p);
        colors[n++] = RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
    }
    if (!n) return fail("no colours");
    return SetSysColors(n, which, colors) ? ok() : fail("SetSysColors failed");
}

// A bottom-up 24-bit BMP of the pixels, rows padded to four bytes.
static int write_bmp(const wchar_t* path, const unsigned char* bgr, int w, int h, int stride) {
    FILE* f = _wfopen(path, L"wb");
    if (!f) return -1;
    BITMAPFILEHEADER fh;
    BITMAPINFOHEADER ih;
    ZeroMemory(&fh, sizeof fh);
    ZeroMemory(&ih, sizeof ih);
    fh.bfType = 0x4d42;
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = fh.bfOffBits + (DWORD)(stride * h);
    ih.biSize = sizeof ih;
    ih.biWidth = w;
    ih.biHeight = h;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    ih.biCompression = BI_RGB;
    int good = fwrite(&fh, sizeof fh, 1, f) == 1 && fwrite(&ih, sizeof ih, 1, f) == 1 &&
               fwrite(bgr, (size_t)stride, (size_t)h, f) == (size_t)h;
    return fclose(f) == 0 && good ? 0 : -1;
}

// Read from the screen, so the window must lie on top of a display of its own:
// a window of another process cannot be asked to paint into this one's DC.
static int cmd_shot(char* p) {
    static wchar_t path[MAX_PATH * 2];
    rest_wide(p, path, MAX_PATH * 2);
    if (!g_main) return fail("not attached");
    RECT r;
    POINT at = {0, 0};
    if (!GetClientRect(g_main, &r) || !ClientToScreen(g_main, &at)) return fail("no client area");
    int w = r.right, h = r.bottom;
    if (w <= 0 || h <= 0) return fail("empty client area");
    BITMAPINFO bi;
    ZeroMemory(&bi, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = NULL;
    HDC screen = GetDC(NULL), mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    int done = -1;
    if (bmp && bits) {
        HGDIOBJ old = SelectObject(mem, bmp);
        if (BitBlt(mem, 0, 0, w, h, screen, at.x, at.y, SRCCOPY)) {
            GdiFlush();
            done = write_bmp(path, (const unsigned char*)bits, w, h, (w * 3 + 3) & ~3);
        }
        SelectObject(mem, old);
    }
    if (bmp) DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(NULL, screen);
    if (done != 0) return fail("cannot capture or write the picture");
    begin_ok();
    putf(",\"w\":%d,\"h\":%d", w, h);
    return 0;
}

static HWND main_tooltip(void) {
    HWND tips[16] = {0};
    EnumWindows(find_tooltips, (LPARAM)tips);
    for (int i = 0; tips[i]; i++)
        if (GetWindow(tips[i], GW_OWNER) == g_main) return tips[i];
    return tips[0];
}

// The launcher answers for its own windows (see its FONT_QUERY_NAME): a font
// handle means nothing in this process, and Wine passes no WM_GETFONT between
// processes.
static int cmd_fontof(char* p) {
    const char* addr = word(&p);
    HWND c = !g_main ? NULL : !strcmp(addr, "tip") ? main_tooltip() : control(addr);
    if (!c) return fail("no such control");
    LRESULT a = send_to(g_main, RegisterWindowMessageW(L"KitLanceur.FontQuery"), (WPARAM)c, 0);
    if (a == -1) return fail("the launcher did not answer");
    unsigned long long bits = (unsigned long long)a;
    wchar_t face[LF_FACESIZE] = L"";
    ATOM atom = (ATOM)(bits & 0xffff);
    if (atom) {
        GlobalGetAtomNameW(atom, face, LF_FACESIZE);
        GlobalDeleteAtom(atom);
    }
    begin_ok();
    putf(",\"font\":%d,\"face\":", a != 0);
    put_json_wide(face);
    putf(",\"weight\":%d,\"height\":%d,\"italic\":%d", (int)((bits >> 16) & 0xffff),
         (int)(short)((bits >> 32) & 0xffff), (int)((bits >> 48) & 1));
    return 0;
}

static int cmd_tabrect(char* p) {
    int n = (int)num(&p);
    HWND tab = child_of_class(WC_TABCONTROLW);
    if (!tab) return fail("no tab control");
    RECT r = {0, 0, 0, 0};
    RECT* at = (RECT*)remote_copy(&r, sizeof r);
    if (!at) return fail("cannot write into the launcher's process");
    if (send_to(tab, TCM_GETITEMRECT, (WPARAM)n, (LPARAM)at) <= 0) return fail("no such tab item");
    HANDLE proc = OpenProcess(PROCESS_VM_READ, FALSE, g_pid);
    SIZE_T done = 0;
    int read = proc && ReadProcessMemory(proc, at, &r, sizeof r, &done) && done == sizeof r;
    if (proc) CloseHandle(proc);
    if (!read) return fail("cannot read the launcher's memory");
    begin_ok();
    putf(",\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld,\"rows\":%lld", r.left, r.top, r.right - r.left,
         r.bottom - r.top, (long long)send_to(tab, TCM_GETROWCOUNT, 0, 0));
    return 0;
}

// What a text measures in a font like the launcher's, made in this process.
static int cmd_textsize(char* p) {
    static wchar_t both[TEXT_CAP];
    LOGFONTW f;
    ZeroMemory(&f, sizeof f);
    f.lfHeight = (LONG)num(&p);
    f.lfWeight = (LONG)num(&p);
    rest_wide(p, both, TEXT_CAP);
    wchar_t* tab = wcschr(both, L'\t');
    if (!tab) return fail("face and text are separated by a tab");
    *tab = 0;
    lstrcpynW(f.lfFaceName, both, LF_FACESIZE);
    HDC dc = GetDC(NULL);
    HFONT font = CreateFontIndirectW(&f);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {0, 0};
    TEXTMETRICW tm;
    ZeroMemory(&tm, sizeof tm);
    int measured =
        GetTextExtentPoint32W(dc, tab + 1, (int)wcslen(tab + 1), &size) && GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(NULL, dc);
    if (!measured) return fail("cannot measure");
    begin_ok();
    putf(",\"cx\":%ld,\"cy\":%ld,\"tm\":%ld", size.cx, size.cy, tm.tmHeight);
    return 0;
}

// ---------------------------------------------------------------- accessibility, as a screen reader reads it
// The control's client object as a screen reader gets it: WM_GETOBJECT sent
// by oleacc, the answer unmarshalled in this process, the calls made across.
static int com_ready;
// Not IID_IAccessible: the import library of oleacc.dll, which exports it as
// data, gives the address of a jump in its place.
static const IID IID_ACCESSIBLE = __uuidof(IAccessible);

static HRESULT client_hr;

static IAccessible* client_object(HWND c) {
    if (!com_ready) com_ready = SUCCEEDED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED));
    IAccessible* acc = NULL;
    client_hr = AccessibleObjectFromWindow(c, (DWORD)OBJID_CLIENT, IID_ACCESSIBLE, (void**)&acc);
    return SUCCEEDED(client_hr) ? acc : NULL;
}

static int no_object(void) {
    char msg[80];
    _snprintf(msg, sizeof msg - 1, "no accessible object (0x%08lx)", (unsigned long)client_hr);
    msg[sizeof msg - 1] = 0;
    return fail(msg);
}

static void put_bstr_field(const char* key, HRESULT hr, BSTR b) {
    putf(",\"%s\":", key);
    if (SUCCEEDED(hr) && b) put_json_wide(b);
    else put("null");
    if (b) SysFreeString(b);
}

static long variant_long(HRESULT hr, VARIANT* v) {
    long n = SUCCEEDED(hr) && V_VT(v) == VT_I4 ? (long)V_I4(v) : -1;
    VariantClear(v);
    return n;
}

// Name, value, role and state of one element, the object itself (child 0) or
// its child, as JSON members after the one put before them.
static void put_element(IAccessible* acc, long child) {
    VARIANT id, role, state;
    VariantInit(&id);
    VariantInit(&role);
    VariantInit(&state);
    V_VT(&id) = VT_I4;
    V_I4(&id) = child;
    BSTR name = NULL, value = NULL;
    HRESULT hn = acc->get_accName(id, &name);
    HRESULT hv = acc->get_accValue(id, &value);
    putf(",\"child\":%ld", child);
    put_bstr_field("name", hn, name);
    put_bstr_field("value", hv, value);
    putf(",\"role\":%ld", variant_long(acc->get_accRole(id, &role), &role));
    putf(",\"state\":%ld", variant_long(acc->get_accState(id, &state), &state));
}

static int cmd_accname(char* p) {
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    const char* child = word(&p);
    IAccessible* acc = client_object(c);
    if (!acc) return no_object();
    begin_ok();
    put_element(acc, child[0] ? strtol(child, NULL, 0) : CHILDID_SELF);
    acc->Release();
    return 0;
}

// The children as AccessibleChildren gives them: a simple element by its id
// in its parent, an object of its own by its own name.
static int cmd_acchildren(char* p) {
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    IAccessible* acc = client_object(c);
    if (!acc) return no_object();
    LONG count = 0, got = 0;
    acc->get_accChildCount(&count);
    static VARIANT kids[256];
    if (count > 256) count = 256;
    if (count > 0 && FAILED(AccessibleChildren(acc, 0, count, kids, &got))) got = 0;
    begin_ok();
    putf(",\"count\":%ld,\"children\":[", (long)count);
    for (LONG k = 0; k < got; k++) {
        put(k ? ",{" : "{");
        putf("\"kind\":%d", V_VT(&kids[k]));
        if (V_VT(&kids[k]) == VT_I4) {
            put_element(acc, V_I4(&kids[k]));
        } else if (V_VT(&kids[k]) == VT_DISPATCH && V_DISPATCH(&kids[k])) {
            IAccessible* sub = NULL;
            if (SUCCEEDED(V_DISPATCH(&kids[k])->QueryInterface(IID_ACCESSIBLE, (void**)&sub))) {
                put_element(sub, CHILDID_SELF);
                sub->Release();
            }
        }
        put("}");
        VariantClear(&kids[k]);
    }
    put("]");
    acc->Release();
    return 0;
}

static int cmd_accdo(char* p) {
    HWND c = need_control(&p);
    if (!c) return fail("no such control");
    long child = num(&p);
    IAccessible* acc = client_object(c);
    if (!acc) return no_object();
    VARIANT id;
    VariantInit(&id);
    V_VT(&id) = VT_I4;
    V_I4(&id) = child;
    HRESULT hr = acc->accDoDefaultAction(id);
    acc->Release();
    if (FAILED(hr)) return fail("accDoDefaultAction failed");
    return ok();
}

// Name changes in the launcher's process, taken out of context: the system
// queues them to this thread, which receives them while it pumps messages.
struct WinEvent {
    DWORD event;
    HWND hwnd;
    LONG object, child;
};
// The events of a name, a value or a live region that changed, and those between.
enum { FIRST_WIN_EVENT = 0x800C, LAST_WIN_EVENT = 0x8019 };
enum { WIN_EVENT_CAP = 512 };
static WinEvent win_events[WIN_EVENT_CAP];
static int nwin_events;
static HWINEVENTHOOK win_hook;

static void CALLBACK on_win_event(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
    if (nwin_events < WIN_EVENT_CAP) win_events[nwin_events++] = {event, hwnd, object, child};
}

static void pump_messages(DWORD ms) {
    DWORD end = GetTickCount() + ms;
    MSG m;
    do {
        while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (ms) Sleep(10);
    } while ((LONG)(end - GetTickCount()) > 0);
}

static int cmd_winevents(char* p) {
    const char* what = word(&p);
    if (!strcmp(what, "on")) {
        if (!g_main) return fail("not attached");
        if (!win_hook)
            win_hook = SetWinEventHook(FIRST_WIN_EVENT, LAST_WIN_EVENT, NULL, on_win_event, g_pid, 0,
                                       WINEVENT_OUTOFCONTEXT);
        nwin_events = 0;
        return win_hook ? ok() : fail("SetWinEventHook failed");
    }
    if (!strcmp(what, "off")) {
        if (win_hook) UnhookWinEvent(win_hook);
        win_hook = NULL;
        return ok();
    }
    if (strcmp(what, "list")) return fail("winevents on, off or list [ms]");
    pump_messages((DWORD)num(&p));
    begin_ok();
    put(",\"events\":[");
    for (int k = 0; k < nwin_events; k++)
        putf("%s{\"event\":%lu,\"i\":%d,\"object\":%ld,\"child\":%ld}", k ? "," : "",
             (unsigned long)win_events[k].event, child_index(win_events[k].hwnd), (long)win_events[k].object,
             (long)win_events[k].child);
    put("]");
    nwin_events = 0;
    return 0;
}

// 1 when the command ends serve mode.
static int run(char* line) {
    char* p = line;
    const char* c = word(&p);
    if (!strcmp(c, "quit")) { ok(); return 1; }
    if (!strcmp(c, "ping")) ok();
    else if (!strcmp(c, "attach")) cmd_attach(p);
    else if (!strcmp(c, "launch")) cmd_launch(p);
    else if (!strcmp(c, "title")) cmd_title();
    else if (!strcmp(c, "client")) cmd_client();
    else if (!strcmp(c, "children")) cmd_children();
    else if (!strcmp(c, "text")) cmd_text(p);
    else if (!strcmp(c, "settext")) cmd_settext(p);
    else if (!strcmp(c, "click")) cmd_click(p, 0);
    else if (!strcmp(c, "postclick")) cmd_click(p, 1);
    else if (!strcmp(c, "tab")) cmd_tab(p);
    else if (!strcmp(c, "combo")) cmd_combo(p);
    else if (!strcmp(c, "setcombo")) cmd_setcombo(p);
    else if (!strcmp(c, "check")) cmd_check(p);
    else if (!strcmp(c, "setcheck")) cmd_setcheck(p);
    else if (!strcmp(c, "progress")) cmd_progress();
    else if (!strcmp(c, "drop")) cmd_drop(p);
    else if (!strcmp(c, "droptarget")) cmd_droptarget();
    else if (!strcmp(c, "dropdone")) cmd_dropdone();
    else if (!strcmp(c, "post")) cmd_message(p, 1);
    else if (!strcmp(c, "send")) cmd_message(p, 0);
    else if (!strcmp(c, "dpichanged")) cmd_dpichanged(p);
    else if (!strcmp(c, "manifest")) cmd_manifest(p);
    else if (!strcmp(c, "close")) g_main && PostMessageW(g_main, WM_CLOSE, 0, 0) ? ok() : fail("not attached");
    else if (!strcmp(c, "gone")) cmd_gone(p, &g_main);
    else if (!strcmp(c, "foreground")) cmd_foreground();
    else if (!strcmp(c, "focus")) cmd_focus(p);
    else if (!strcmp(c, "focused")) cmd_focused();
    else if (!strcmp(c, "key")) cmd_key(p);
    else if (!strcmp(c, "wheel")) cmd_wheel(p);
    else if (!strcmp(c, "clickat")) cmd_clickat(p);
    else if (!strcmp(c, "ctlsend")) cmd_ctlsend(p);
    else if (!strcmp(c, "tooltip")) cmd_tooltip(p);
    else if (!strcmp(c, "hover")) cmd_hover(p);
    else if (!strcmp(c, "keyshift")) cmd_keyshift(p);
    else if (!strcmp(c, "dialog")) cmd_dialog(p);
    else if (!strcmp(c, "dlgpress")) cmd_dlgpress(p);
    else if (!strcmp(c, "dlgselect")) cmd_dlgselect(p);
    else if (!strcmp(c, "dlggone")) cmd_gone(p, &g_dialog);
    else if (!strcmp(c, "mem")) cmd_mem();
    else if (!strcmp(c, "modules")) cmd_modules();
    else if (!strcmp(c, "sleep")) { Sleep((DWORD)num(&p)); ok(); }
    else if (!strcmp(c, "screenmodes")) cmd_screenmodes();
    else if (!strcmp(c, "watch")) cmd_watch(p);
    else if (!strcmp(c, "keychord")) cmd_keychord(p);
    else if (!strcmp(c, "shiftclick")) cmd_shiftclick(p);
    else if (!strcmp(c, "dlgkey")) cmd_dlgkey(p);
    else if (!strcmp(c, "syscolors")) cmd_syscolors(p);
    else if (!strcmp(c, "shot")) cmd_shot(p);
    else if (!strcmp(c, "fontof")) cmd_fontof(p);
    else if (!strcmp(c, "tabrect")) cmd_tabrect(p);
    else if (!strcmp(c, "textsize")) cmd_textsize(p);
    else if (!strcmp(c, "accname")) cmd_accname(p);
    else if (!strcmp(c, "acchildren")) cmd_acchildren(p);
    else if (!strcmp(c, "accdo")) cmd_accdo(p);
    else if (!strcmp(c, "winevents")) cmd_winevents(p);
    else fail("unknown command");
    return 0;
}

static void answer(void) {
    put("}\n");
    fwrite(out, 1, out_len, stdout);
    // Flushed at once: a redirected stdout is fully buffered on Windows.
    fflush(stdout);
}

static void strip_eol(char* s) {
    size_t n = strlen(s);
    while (n && (s[n - 1] == '\n' || s[n - 1] == '\r')) s[--n] = 0;
}

int main(int argc, char** argv) {
    static char line[LINE_CAP];
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc >= 2 && strcmp(argv[1], "serve") != 0) {
        line[0] = 0;
        for (int i = 1; i < argc; i++) {
            strncat(line, argv[i], sizeof line - strlen(line) - 2);
            strcat(line, " ");
        }
        run(line);
        answer();
        return out[6] == 't' ? 0 : 1;   // {"ok":true
    }
    while (fgets(line, sizeof line, stdin)) {
        strip_eol(line);
        if (!line[0]) continue;
        int done = run(line);
        answer();
        if (done) break;
    }
    return 0;
}
