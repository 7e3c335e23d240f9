// pad_console_break WATCH COMMAND...: runs COMMAND in this console, waits
// until the file WATCH exists (the command has reached the state to be
// interrupted), then sends the console Ctrl+C as a user pressing the keys
// would, and waits for the command to end. Its exit code is the command's, or
// 100 and a message when something is missing. Needs a console (a terminal
// under Wine).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// This program stays to report; only the command is to end. (A null handler
// would be inherited by the command and make it ignore Ctrl+C.)
BOOL WINAPI keep_going(DWORD) { return TRUE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        printf("usage: pad_console_break WATCH COMMAND...\n");
        return 100;
    }
    SetConsoleCtrlHandler(keep_going, TRUE);
    std::wstring cmd;
    for (int i = 2; i < argc; i++) cmd += (i > 2 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        printf("cannot start the command (%lu)\n", GetLastError());
        return 100;
    }
    int seen = 0;
    for (int k = 0; k < 3000 && !(seen = GetFileAttributesW(argv[1]) != INVALID_FILE_ATTRIBUTES); k++)
        Sleep(10);
    if (!seen) {
        printf("the watched file never came\n");
        TerminateProcess(pi.hProcess, 100);
        return 100;
    }
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) {
        printf("the command did not end\n");
        TerminateProcess(pi.hProcess, 100);
        return 100;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
}
