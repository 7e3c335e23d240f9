// Placeholder until this subsystem lands.
#include "kit_launcher.h"

LRESULT CALLBACK wp(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
