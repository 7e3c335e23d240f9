// Placeholder until this subsystem lands.
#include "kit_launcher.h"

void load_value(int, char* out, size_t out_cap) { if (out_cap) out[0] = 0; }
int seed_value(const char*, char*, size_t) { return 0; }
int choice_value(const char*, int, char*, size_t) { return 0; }
void show_value(int, const char*) {}
int save(void) { return 0; }
