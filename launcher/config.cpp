// Placeholder until this subsystem lands.
#include "kit_launcher.h"

TabDef T[MAX_TABS];
int nt;
FieldDef F[MAX_FIELDS];
int nf;
TextOverride OV[MAX_OVERRIDES];
int nov;
LauncherSettings LS;
int X_on;
char X_dir[260] = "data";
char X_accept[160] = "cue,bin,iso,img,chd,zip,7z";
char X_verify[512];
char X_set[100];
char X_cmd[700];
char X_mode[16] = "use";
wchar_t dir[260];
wchar_t gameini_w[260];
char ini_game[520];
wchar_t exe_name[260];
wchar_t exe_args[512];
wchar_t game_title_w[160];

void reset_config(void) {}
void find_dir(void) {}
void load_config(void) {}
void load_config_file(const wchar_t*) {}
void compute_derived(void) {}
char* trim(char* s) { return s; }
