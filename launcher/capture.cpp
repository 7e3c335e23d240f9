// Placeholder until this subsystem lands.
#include "kit_launcher.h"

XInputGetStateFn pXGS;
int cap_armed;
void pad_start(int) {}
void pad_poll(void) {}
void pad_stop(void) {}
int pad_key(const MSG*) { return 0; }
