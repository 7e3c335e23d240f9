// Helpers of the configuration tests: a private folder under the Windows temp
// folder that becomes the launcher's directory, and real files written into it.
#pragma once

#include "kit_launcher.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string>

namespace cfgtest {

// Removes a folder and everything in it, read-only files included.
inline void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring full = path + L"\\" + name;
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(full);
            else
                DeleteFileW(full.c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

// A fresh folder for one test, removed again by its destructor.
struct TempDir {
    std::wstring path;
    TempDir() {
        static int serial = 0;
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        wchar_t name[MAX_PATH];
        wfmt(name, MAX_PATH, L"%skitcfg_%lu_%lu_%d", base, GetCurrentProcessId(), GetTickCount(), serial++);
        path = name;
        CreateDirectoryW(path.c_str(), NULL);
    }
    ~TempDir() { remove_tree(path); }
    std::wstring file(const wchar_t* name) const { return path + L"\\" + name; }
};

inline void write_file(const std::wstring& path, const std::string& bytes) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

inline std::string read_file(const std::wstring& path) {
    std::string s;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// Makes the temp folder the launcher's directory.
inline void use_dir(const TempDir& d) { copy_wide(dir, sizeof dir / sizeof dir[0], d.path.c_str()); }

inline std::string narrow(const wchar_t* w) {
    char buf[4096];
    wide_to_utf8(buf, sizeof buf, w);
    return buf;
}

// A hidden window that holds the controls of value and caption tests.
inline HWND control_parent() {
    static HWND parent = NULL;
    if (!parent)
        parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 400, 300, NULL, NULL,
                                 GetModuleHandleW(NULL), NULL);
    return parent;
}

// One child control of control_parent; the caller destroys it.
inline HWND make_control(const wchar_t* cls, const wchar_t* text, DWORD style) {
    return CreateWindowExW(0, cls, text, WS_CHILD | style, 0, 0, 200, 100, control_parent(), NULL,
                           GetModuleHandleW(NULL), NULL);
}

// The controls of every field, made and filled with its loaded value as the
// window does; the index of a field whose control could not be made, -1 when
// all were.
inline int make_field_controls() {
    for (int i = 0; i < nf; i++) {
        char v[VALUE_CAP];
        wchar_t w[VALUE_CAP];
        load_value(i, v, sizeof v);
        acp_to_wide(w, VALUE_CAP, v);
        switch (F[i].type) {
        case FT_BOOL: F[i].hCtl = make_control(L"BUTTON", L"", BS_AUTOCHECKBOX); break;
        case FT_CHOICE: F[i].hCtl = make_control(L"COMBOBOX", L"", CBS_DROPDOWNLIST); break;
        case FT_PAD: F[i].hCtl = make_control(L"BUTTON", L"", 0); break;
        default: F[i].hCtl = make_control(L"EDIT", w, ES_AUTOHSCROLL); break;
        }
        if (!F[i].hCtl) return i;
        show_value(i, v);
    }
    return -1;
}

inline std::wstring window_text(HWND h) {
    wchar_t buf[1024];
    buf[0] = 0;
    GetWindowTextW(h, buf, 1024);
    return buf;
}

}  // namespace cfgtest
