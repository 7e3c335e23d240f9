// Placeholder until this subsystem lands.
#include "kit_launcher.h"

HINSTANCE hInst;
HWND hMain, hTab, hStatus, hProg;
HFONT hFont, hFontB;
int dpi = 96;
wchar_t title[200];
HWND mk(const wchar_t*, const wchar_t*, DWORD, int, int, int, int, int) { return NULL; }
int build_window(int) { return -1; }
void show_tab(int) {}
int run_loop(void) { return 0; }
void set_status(const wchar_t*) {}
