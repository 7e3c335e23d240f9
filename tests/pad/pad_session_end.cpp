// pad_session_end EXE: does to the relay running from EXE (its full Windows
// path) what Windows does to a program's windows when the user logs off: sends
// its hidden session window WM_QUERYENDSESSION, then WM_ENDSESSION (TRUE,
// ENDSESSION_LOGOFF). Other relays may run at the same time: the window is
// picked by the image its process runs. Prints "ended" and returns 0 once both
// were answered, else says what was missing and returns 1.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

const wchar_t* g_exe;
HWND g_found;

BOOL CALLBACK look_at(HWND hwnd, LPARAM) {
    wchar_t cls[64];
    if (!GetClassNameW(hwnd, cls, 64) || wcscmp(cls, L"kalyth_pad_session") != 0) return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!p) return TRUE;
    wchar_t image[MAX_PATH * 2];
    DWORD n = MAX_PATH * 2;
    BOOL named = QueryFullProcessImageNameW(p, 0, image, &n);
    CloseHandle(p);
    if (named && CompareStringOrdinal(image, -1, g_exe, -1, TRUE) == CSTR_EQUAL) {
        g_found = hwnd;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        printf("usage: pad_session_end EXE\n");
        return 2;
    }
    g_exe = argv[1];
    // The relay makes its window on a thread of its own just after it starts.
    for (int k = 0; k < 1000 && !g_found; k++) {
        EnumWindows(look_at, 0);
        if (!g_found) Sleep(10);
    }
    if (!g_found) {
        printf("no session window\n");
        return 1;
    }
    DWORD_PTR ok = 0, done = 0;
    if (!SendMessageTimeoutW(g_found, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000,
                             &ok) ||
        !ok) {
        printf("the end of the session was not agreed\n");
        return 1;
    }
    if (!SendMessageTimeoutW(g_found, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000,
                             &done)) {
        printf("the end of the session was not answered\n");
        return 1;
    }
    printf("ended\n");
    fflush(stdout);
    return 0;
}
