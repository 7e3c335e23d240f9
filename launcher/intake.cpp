// Placeholder until this subsystem lands.
#include "kit_launcher.h"

ImportJob g_job;
volatile LONG g_busy;
wchar_t g_msg[400];
void start_extract(const wchar_t*) {}
