// What the shared headers and files name of Win32, for the native build: the
// types, and the calls of the window side, which natively has no window and
// answers as Windows answers for a null window handle (nothing done, 0). The
// native program (kit_check) makes no window and never reaches them.
#pragma once

#include <stdint.h>
#include <wchar.h>

#define WINAPI
#define CALLBACK
#define WM_APP 0x8000
#define ERROR_ACCESS_DENIED 5UL
#define CB_ERR (-1)
#define CB_ADDSTRING 0x0143
#define CB_RESETCONTENT 0x014B
#define CB_GETCURSEL 0x0147
#define CB_SETCURSEL 0x014E
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef short SHORT;
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef unsigned short LANGID;
typedef unsigned short ATOM;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef const wchar_t* LPCWSTR;
typedef void* HANDLE;
typedef struct PlatWindow* HWND;
typedef struct PlatFont* HFONT;
typedef struct PlatModule* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef intptr_t (*FARPROC)(void);
typedef struct tagRECT {
    LONG left, top, right, bottom;
} RECT;
typedef struct tagMSG MSG;
typedef struct tagWNDCLASSEXW WNDCLASSEXW;
typedef struct tagCHANGEFILTERSTRUCT* PCHANGEFILTERSTRUCT;

inline LRESULT SendMessageW(HWND, UINT, WPARAM, LPARAM) { return 0; }
inline int GetWindowTextLengthW(HWND) { return 0; }
inline int GetWindowTextW(HWND, wchar_t* text, int cap) {
    if (cap > 0) text[0] = 0;
    return 0;
}
inline BOOL SetWindowTextW(HWND, const wchar_t*) { return 0; }
inline BOOL SetWindowTextA(HWND, const char*) { return 0; }
