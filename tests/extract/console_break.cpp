// kx_console_break CP WATCH COMMAND...: the console code page test's driver.
// Sets the console's output code page to CP, runs COMMAND in this console,
// and, when WATCH is not "-", waits until the file WATCH exists (the command
// is then busy) and sends Ctrl+C to the console, as a user pressing it would.
// Once the command has ended it prints "output code page N" with the page the
// console is left with. Needs a console (run it on a terminal).
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <string>

// This program stays to report; only the command is to end on Ctrl+C. (A null
// handler would be inherited by the command and make it ignore Ctrl+C too.)
static BOOL WINAPI keep_going(DWORD) { return TRUE; }

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        printf("usage: kx_console_break CP WATCH COMMAND...\n");
        return 2;
    }
    SetConsoleOutputCP((UINT)_wtoi(argv[1]));
    SetConsoleCtrlHandler(keep_going, TRUE);
    std::wstring cmd;
    for (int i = 3; i < argc; i++) cmd += (i > 3 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        printf("cannot start the command (%lu)\n", GetLastError());
        return 1;
    }
    if (wcscmp(argv[2], L"-") != 0) {
        for (int k = 0; k < 3000 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; k++) Sleep(10);
        Sleep(200);
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    printf("\nexit %lu, output code page %u\n", code, GetConsoleOutputCP());
    return 0;
}
