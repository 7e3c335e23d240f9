// Placeholder until this subsystem lands.
#include "kit_launcher.h"

PadButton P[MAX_PAD];
int np_;
int cap = -1;
void pad_map(char*) {}
void pad_caption(int, wchar_t* buf, size_t buf_cap) { if (buf_cap) buf[0] = 0; }
void pad_text(int) {}
