// Placeholder until this subsystem lands.
#include "kit_launcher.h"

DWORD WINAPI worker(void*) { return 0; }
void on_extract_done(WPARAM) {}
int run_wait(wchar_t*) { return -1; }
int has_file(const wchar_t*, const wchar_t*, int) { return 0; }
