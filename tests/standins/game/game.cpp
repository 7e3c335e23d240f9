// A stand-in for the game: records how it was started so that the tests can
// check the launcher's Play. Beside itself it writes game_record.txt (UTF-8):
//   cmdline=<its command line>
//   cwd=<its working directory>
//   exe=<its own path>
//   --- game.ini
//   <the bytes of game.ini beside it, when there is one>
// The record is written under another name and renamed, so that a reader never
// sees half of it. With "--linger" among its arguments it stays alive 3 s more.
// What it reproduces of the real game is what the launcher relies on: a Windows
// program started with the launcher's command line and working directory that
// reads game.ini beside it; nothing more is asked of it.
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static void put_utf8(FILE* f, const wchar_t* w) {
    static char buf[16384];
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof buf, NULL, NULL);
    if (n > 0) fputs(buf, f);
}

static void copy_file_into(FILE* out, const wchar_t* path) {
    FILE* in = _wfopen(path, L"rb");
    if (!in) return;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
    fclose(in);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t exe[MAX_PATH], here[MAX_PATH], cwd[MAX_PATH], tmp[MAX_PATH], rec[MAX_PATH], ini[MAX_PATH];
    GetModuleFileNameW(NULL, exe, MAX_PATH);
    wcscpy(here, exe);
    wchar_t* slash = wcsrchr(here, L'\\');
    if (slash) *slash = 0;
    GetCurrentDirectoryW(MAX_PATH, cwd);
    _snwprintf(tmp, MAX_PATH, L"%ls\\game_record.tmp", here);
    _snwprintf(rec, MAX_PATH, L"%ls\\game_record.txt", here);
    _snwprintf(ini, MAX_PATH, L"%ls\\game.ini", here);
    FILE* f = _wfopen(tmp, L"wb");
    if (!f) return 2;
    fputs("cmdline=", f);
    put_utf8(f, GetCommandLineW());
    fputs("\ncwd=", f);
    put_utf8(f, cwd);
    fputs("\nexe=", f);
    put_utf8(f, exe);
    fputs("\n--- game.ini\n", f);
    copy_file_into(f, ini);
    fclose(f);
    MoveFileExW(tmp, rec, MOVEFILE_REPLACE_EXISTING);
    if (wcsstr(GetCommandLineW(), L"--linger")) Sleep(3000);
    return 0;
}
