// The few services of the system that the reading of launcher.ini and
// kit_check ask for, so that the same reading code builds for Windows
// (plat_win.cpp) and natively (plat_posix.cpp). Texts are UTF-16 in wchar_t
// units on both: natively each 4-byte wchar_t holds one UTF-16 unit, so that
// every capacity, cut and count in units is the one the Windows build makes.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#ifdef _WIN32
#include <windows.h>
#else
#include "plat_posix.h"
#endif

// Code pages the conversions take: the system's ANSI code page, Western
// European (Windows-1252) and UTF-8.
enum { PLAT_CP_ANSI = 0, PLAT_CP_1252 = 1252, PLAT_CP_UTF8 = 65001 };

// Which code page stands for the ANSI code page in the conversions below:
// PLAT_CP_ANSI (the system's, the launcher's default), PLAT_CP_1252 or
// PLAT_CP_UTF8. Natively the system has none: PLAT_CP_ANSI means 1252 there.
void plat_set_ansi_page(unsigned cp);
// 1 when the ANSI code page in effect is UTF-8 (a Windows 10 option).
int plat_ansi_is_utf8(void);

// MultiByteToWideChar without flags: n bytes of src (cp: PLAT_CP_ANSI or
// PLAT_CP_UTF8; an ill-formed UTF-8 sequence becomes U+FFFD) into at most
// cap units of dst, unterminated; with cap 0 only counted. The units made,
// 0 when they do not fit.
int plat_to_utf16(unsigned cp, const char* src, int n, wchar_t* dst, int cap);
// WideCharToMultiByte without flags: n units of src into at most cap bytes of
// dst, unterminated; with cap 0 only counted. The bytes made, 0 when they do not fit.
int plat_from_utf16(unsigned cp, const wchar_t* src, int n, char* dst, int cap);
// The whole of src, terminator included, in the ANSI code page with no
// look-alike and no default character put in; 0, or -1 when a character has
// no byte of its own there or the text does not fit cap bytes.
int plat_to_ansi_exact(const wchar_t* src, char* dst, int cap);

// _vsnwprintf: %s is a UTF-16 text, %S bytes, each byte one unit; at most
// count units, terminated only when there is room; the units written, -1
// when the text was cut.
int plat_vwfmt(wchar_t* dst, size_t count, const wchar_t* fmt, va_list ap);
// CompareStringOrdinal ignoring case: 1 when the texts are equal.
int plat_same_nocase(const wchar_t* a, int na, const wchar_t* b, int nb);
// The system's sentence for a Win32 error code, in out (cap units); its
// length, 0 when the system has none.
size_t plat_system_words(unsigned long code, wchar_t* out, size_t cap);

// Files by UTF-16 path. A directory is not opened: Windows refuses to, with
// errno EACCES. Natively, as on Windows, a backslash separates levels and a
// level is found without letter case when it is not there as written.
FILE* plat_open_read(const wchar_t* path);
FILE* plat_open_write(const wchar_t* path);  // created or emptied
// The position in an open file, 64 bits wide; -1 on failure.
long long plat_tell(FILE* f);
// The C runtime's words for an errno after a failed open, as the Windows runtime words it.
const char* plat_open_error(int err);
// 1 when the file at path is read-only (the attribute, or no write permission).
int plat_is_read_only(const wchar_t* path);
// Moves from over to, which it replaces, the data on disk first; 0, or -1.
int plat_replace_file(const wchar_t* from, const wchar_t* to);
void plat_delete_file(const wchar_t* path);
// The running executable's full path in out (cap units, terminated).
void plat_exe_path(wchar_t* out, size_t cap);

// The user-interface language (GetUserDefaultUILanguage); natively the
// language of LC_ALL, LC_MESSAGES or LANG, as Wine takes it.
LANGID WINAPI plat_ui_language(void);
// The locale name of a language ("fr-FR"), 0 when it has none.
int plat_locale_name(LANGID language, wchar_t* name, int cap);

// GetPrivateProfileStringW and WritePrivateProfileStringW on the game's
// settings file, and the last error of a failed write.
unsigned long plat_profile_read(const wchar_t* sec, const wchar_t* key, const wchar_t* def, wchar_t* out,
                                unsigned long cap, const wchar_t* file);
BOOL WINAPI plat_profile_write(LPCWSTR sec, LPCWSTR key, LPCWSTR value, LPCWSTR file);
unsigned long plat_last_error(void);

// A console program's output: 1 when it goes to a console window, which is
// then set to show UTF-8; plat_console_end holds a window that closes with
// the program until Enter is pressed, and puts the window's code page back.
int plat_console_begin(void);
void plat_console_end(int console);
