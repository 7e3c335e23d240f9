// Placeholder until this subsystem lands.
#include "kit_launcher.h"

char g_code[16] = "en";
int g_lang;
LANGID (WINAPI* ui_language)(void) = GetUserDefaultUILanguage;
void pick_language(void) {}
void apply_overrides(void) {}
