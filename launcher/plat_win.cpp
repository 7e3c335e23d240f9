// The platform layer over Win32 and the Windows C runtime: each call is the
// system's own.
#include "plat.h"

#include <errno.h>
#include <string.h>
#include <wchar.h>

// 0: the system's ANSI code page (CP_ACP).
static unsigned ansi_page = PLAT_CP_ANSI;

void plat_set_ansi_page(unsigned cp) { ansi_page = cp; }

static UINT system_page(unsigned cp) {
    if (cp == PLAT_CP_UTF8) return CP_UTF8;
    return cp == PLAT_CP_ANSI ? (ansi_page == PLAT_CP_ANSI ? CP_ACP : ansi_page) : cp;
}

int plat_ansi_is_utf8(void) {
    UINT cp = system_page(PLAT_CP_ANSI);
    return cp == CP_UTF8 || (cp == CP_ACP && GetACP() == CP_UTF8);
}

int plat_to_utf16(unsigned cp, const char* src, int n, wchar_t* dst, int cap) {
    return MultiByteToWideChar(system_page(cp), 0, src, n, dst, cap);
}

int plat_from_utf16(unsigned cp, const wchar_t* src, int n, char* dst, int cap) {
    return WideCharToMultiByte(system_page(cp), 0, src, n, dst, cap, NULL, NULL);
}

int plat_to_ansi_exact(const wchar_t* src, char* dst, int cap) {
    // Without WC_NO_BEST_FIT_CHARS a missing letter becomes its look-alike
    // (L with a stroke becomes L) and only the used-default flag is clear.
    // UTF-8 as the ANSI code page (a Windows 10 option) spells every character
    // and refuses both the flag and the question.
    int utf8 = plat_ansi_is_utf8();
    BOOL lossy = FALSE;
    int r = WideCharToMultiByte(system_page(PLAT_CP_ANSI), utf8 ? 0 : WC_NO_BEST_FIT_CHARS, src, -1, dst, cap,
                                NULL, utf8 ? NULL : &lossy);
    return r > 0 && !lossy ? 0 : -1;
}

int plat_vwfmt(wchar_t* dst, size_t count, const wchar_t* fmt, va_list ap) {
    return _vsnwprintf(dst, count, fmt, ap);
}

int plat_same_nocase(const wchar_t* a, int na, const wchar_t* b, int nb) {
    return CompareStringOrdinal(a, na, b, nb, TRUE) == CSTR_EQUAL;
}

size_t plat_system_words(unsigned long code, wchar_t* out, size_t cap) {
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, out,
                             (DWORD)cap, NULL);
    if (cap) out[n < cap ? n : cap - 1] = 0;
    return n < cap ? n : cap - 1;
}

FILE* plat_open_read(const wchar_t* path) { return _wfopen(path, L"rb"); }

FILE* plat_open_write(const wchar_t* path) { return _wfopen(path, L"wb"); }

long long plat_tell(FILE* f) { return _ftelli64(f); }

const char* plat_open_error(int err) { return strerror(err); }

int plat_is_read_only(const wchar_t* path) {
    DWORD attrs = GetFileAttributesW(path);
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) ? 1 : 0;
}

int plat_replace_file(const wchar_t* from, const wchar_t* to) {
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

void plat_delete_file(const wchar_t* path) { DeleteFileW(path); }

void plat_exe_path(wchar_t* out, size_t cap) {
    if (cap == 0) return;
    DWORD n = GetModuleFileNameW(NULL, out, (DWORD)cap);
    // A path that fills the buffer is not terminated on every Windows version.
    if (n >= cap) n = (DWORD)cap - 1;
    out[n] = 0;
}

LANGID WINAPI plat_ui_language(void) { return GetUserDefaultUILanguage(); }

int plat_locale_name(LANGID language, wchar_t* name, int cap) {
    return LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, cap, 0);
}

unsigned long plat_profile_read(const wchar_t* sec, const wchar_t* key, const wchar_t* def, wchar_t* out,
                                unsigned long cap, const wchar_t* file) {
    return GetPrivateProfileStringW(sec, key, def, out, cap, file);
}

BOOL WINAPI plat_profile_write(LPCWSTR sec, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
    return WritePrivateProfileStringW(sec, key, value, file);
}

unsigned long plat_last_error(void) { return GetLastError(); }

// The console window's code page before plat_console_begin.
static UINT old_output_page;

int plat_console_begin(void) {
    DWORD mode;
    int console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    old_output_page = GetConsoleOutputCP();
    // Messages quote UTF-8 texts; a console shows them right only in that code page.
    if (console) SetConsoleOutputCP(CP_UTF8);
    return console;
}

void plat_console_end(int console) {
    if (!console) return;
    // Started from Explorer, the console window is this program's own and
    // closes with it: what it printed stays on screen until Enter is pressed.
    DWORD pids[2];
    if (GetConsoleProcessList(pids, 2) == 1) {
        fputs("Press Enter to close this window.", stdout);
        fflush(stdout);
        getchar();
    }
    SetConsoleOutputCP(old_output_page);
}
