// What a screen reader is told of the launcher's window: the names of the
// fields' controls and of the tabs, and each change of the status line.
#pragma once

#include "kit_launcher.h"

// The control of a field that an accessible name is for.
enum AccessPart { ACCESS_VALUE = 0, ACCESS_BROWSE = 1 };

// The accessible name of field i's control, into out (cap units): its whole
// label, also where the window shows it cut; a pad field's label with its
// button ("Jump: A"); a path's browse button "Browse for <label>". The
// number of units stored; empty for a field that does not exist.
size_t access_field_name(int i, int part, wchar_t* out, size_t cap);
// The accessible name of tab k: its caption; empty for a tab that does not exist.
size_t access_tab_name(int k, wchar_t* out, size_t cap);

// The control answers screen readers with an accessible object of ours,
// named by access_field_name (or, for the tab control, with its tabs as
// children named by access_tab_name); 0 on success, -1 when it cannot be
// subclassed and keeps the system's object.
int access_field(HWND c, int i, int part);
int access_tabs(HWND tabs);
// The status line is a polite live region where the system has dynamic
// annotations (Windows 8 and later); 0 on success, -1 when it cannot be subclassed.
int access_status(HWND status);
// Whether text, about to be set on the status line, is news to a screen
// reader: another text than it shows, or the same again a second or more
// after the last setting (Save pressed twice is told twice); not the same
// text set over and over, as the capture does on every poll while an unknown
// button is held. Called once for each setting, which it notes.
int access_status_news(HWND status, const wchar_t* text);
// The clock of those settings, in milliseconds; tests replace it (GetTickCount).
// clang-format off
extern DWORD (WINAPI* status_clock)(void);
// clang-format on
// The status line shows a new text: screen readers are told to read it (its
// name changed, and where it is a live region, the region changed).
void access_status_changed(HWND status);
