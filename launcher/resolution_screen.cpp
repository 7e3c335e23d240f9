// The modes of a screen, as Windows lists them, for the resolution fields.
#include "kit_launcher.h"

#include <string.h>

// clang-format off
BOOL (WINAPI* display_settings)(LPCWSTR device, DWORD mode, DEVMODEW* dm) = EnumDisplaySettingsW;
// clang-format on

enum {
    // A driver lists every mode once per refresh rate and colour depth: a few
    // thousand entries at most, of which the distinct sizes fit the table.
    MAX_MODES_ASKED = 20000
};

static int ask_mode(const wchar_t* device, DWORD k, ScreenMode* m) {
    DEVMODEW dm;
    memset(&dm, 0, sizeof dm);
    dm.dmSize = sizeof dm;
    if (!display_settings(device, k, &dm)) return 0;
    m->w = (int32_t)dm.dmPelsWidth;
    m->h = (int32_t)dm.dmPelsHeight;
    return 1;
}

void read_screen_modes(const wchar_t* device) {
    nscreen_modes = 0;
    screen_current.w = screen_current.h = 0;
    ScreenMode m;
    for (DWORD k = 0; k < MAX_MODES_ASKED && ask_mode(device, k, &m); k++)
        if (m.w > 0 && m.h > 0) add_screen_mode(m);
    if (ask_mode(device, ENUM_CURRENT_SETTINGS, &m) && m.w > 0 && m.h > 0) screen_current = m;
}

void read_window_screen_modes(HWND w) {
    MONITORINFOEXW mi;
    memset(&mi, 0, sizeof mi);
    mi.cbSize = sizeof mi;
    HMONITOR mon = MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST);
    read_screen_modes(mon && GetMonitorInfoW(mon, &mi) ? mi.szDevice : NULL);
}
