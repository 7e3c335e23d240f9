// A project extractor for tests: records how it was started and exits with
// the code it is told.
//   cmdrec.exe <exit code> [--sleep=<ms>] [--make=<file>] [other arguments]
// It appends to cmdrec.txt beside itself, in UTF-8, one item a line:
//   cmdline=<its whole command line>
//   cwd=<its working directory>
//   arg=<each argument after the program name>
//   end
// --sleep keeps it running that long (a job that lasts); --make creates an
// empty file, with its folders, as an extractor would leave one.
// What it reproduces of a porting team's extractor is what the job relies on:
// a Windows program started without a shell, whose exit code is the outcome.
#include <windows.h>
#include <shlobj.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static void put_line(FILE* f, const char* tag, const wchar_t* text) {
    static char u[65536];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, u, sizeof u, NULL, NULL);
    if (n <= 0) u[0] = 0;
    fprintf(f, "%s=%s\n", tag, u);
}

static void record(int argc, wchar_t** argv) {
    wchar_t path[MAX_PATH + 16];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    path[n < MAX_PATH ? n : MAX_PATH - 1] = 0;
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash) wcscpy(slash + 1, L"cmdrec.txt");
    FILE* f = _wfopen(path, L"ab");
    if (!f) return;
    wchar_t cwd[MAX_PATH];
    if (!GetCurrentDirectoryW(MAX_PATH, cwd)) cwd[0] = 0;
    put_line(f, "cmdline", GetCommandLineW());
    put_line(f, "cwd", cwd);
    for (int i = 1; i < argc; i++) put_line(f, "arg", argv[i]);
    fprintf(f, "end\n");
    fclose(f);
}

static void make_file(const wchar_t* file) {
    wchar_t folder[MAX_PATH];
    wcsncpy(folder, file, MAX_PATH - 1);
    folder[MAX_PATH - 1] = 0;
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (slash) {
        *slash = 0;
        SHCreateDirectoryExW(NULL, folder, NULL);
    }
    FILE* f = _wfopen(file, L"wb");
    if (f) fclose(f);
}

int wmain(int argc, wchar_t** argv) {
    record(argc, argv);
    int code = argc > 1 ? _wtoi(argv[1]) : 0;
    for (int i = 2; i < argc; i++) {
        if (!wcsncmp(argv[i], L"--sleep=", 8)) Sleep((DWORD)_wtoi(argv[i] + 8));
        else if (!wcsncmp(argv[i], L"--make=", 7)) make_file(argv[i] + 7);
    }
    return code;
}
