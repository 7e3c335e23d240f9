// import_probe: puts probe_hook.dll's message hook on the launcher's window
// thread (the "KitLanceur" window), prints "hooked", and keeps the hook until
// its standard input ends.
#include <windows.h>

#include <stdio.h>

int wmain() {
    HWND w = FindWindowW(L"KitLanceur", NULL);
    if (!w) {
        printf("error: no launcher window\n");
        return 1;
    }
    DWORD tid = GetWindowThreadProcessId(w, NULL);
    wchar_t dll[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, dll, MAX_PATH);
    while (n && dll[n - 1] != L'\\') n--;
    lstrcpynW(dll + n, L"probe_hook.dll", MAX_PATH - (int)n);
    HMODULE h = LoadLibraryW(dll);
    HOOKPROC proc = h ? (HOOKPROC)(void*)GetProcAddress(h, "probe_get_message") : NULL;
    HHOOK hook = proc ? SetWindowsHookExW(WH_GETMESSAGE, proc, h, tid) : NULL;
    if (!hook) {
        printf("error: cannot hook the launcher (%lu)\n", GetLastError());
        return 1;
    }
    // A first message loads the hook's module into the launcher before the drop.
    PostMessageW(w, WM_NULL, 0, 0);
    printf("hooked\n");
    fflush(stdout);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buf[16];
    DWORD got = 0;
    ReadFile(in, buf, sizeof buf, &got, NULL);
    UnhookWindowsHookEx(hook);
    return 0;
}
