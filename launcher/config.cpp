// launcher.ini: its reader, the configuration tables it fills and the values
// derived from them once the language overrides are applied.
#include "kit_launcher.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

TabDef T[MAX_TABS];
int nt;
FieldDef F[MAX_FIELDS];
int nf;
TextOverride OV[MAX_OVERRIDES];
int nov;
LauncherSettings LS = {"", "", "", "", "auto", "", ""};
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
wchar_t ini_game_w[520];
wchar_t exe_name[260];
wchar_t exe_args[512];
wchar_t game_title_w[160];

// The same start values as the initialisers above, restored by reset_config.
static const char DEFAULT_X_DIR[] = "data";
static const char DEFAULT_X_ACCEPT[] = "cue,bin,iso,img,chd,zip,7z";
static const char DEFAULT_X_MODE[] = "use";
static const char DEFAULT_LANG[] = "auto";
static const char DEFAULT_GAME_INI[] = "game.ini";
static const char DEFAULT_EXE[] = "tavrox_kalyth_qm7r.exe";
static const wchar_t DEFAULT_TITLE[] = L"Tavrin Kalyth";

enum { SECTION_CAP = 64, DECL_CAP = 600, DECL_PARTS = 6, NO_TAB = -1 };


void reset_config(void) {
    memset(T, 0, sizeof T);
    memset(F, 0, sizeof F);
    memset(OV, 0, sizeof OV);
    memset(P, 0, sizeof P);
    nt = nf = nov = np_ = 0;
    cap = -1;
    memset(&LS, 0, sizeof LS);
    X_on = 0;
    memset(X_verify, 0, sizeof X_verify);
    memset(X_set, 0, sizeof X_set);
    memset(X_cmd, 0, sizeof X_cmd);
    copy_bytes(X_dir, sizeof X_dir, DEFAULT_X_DIR);
    copy_bytes(X_accept, sizeof X_accept, DEFAULT_X_ACCEPT);
    copy_bytes(X_mode, sizeof X_mode, DEFAULT_X_MODE);
    copy_bytes(LS.lang, sizeof LS.lang, DEFAULT_LANG);
    memset(dir, 0, sizeof dir);
    memset(gameini_w, 0, sizeof gameini_w);
    memset(ini_game, 0, sizeof ini_game);
    memset(ini_game_w, 0, sizeof ini_game_w);
    memset(exe_name, 0, sizeof exe_name);
    memset(exe_args, 0, sizeof exe_args);
    memset(game_title_w, 0, sizeof game_title_w);
    copy_bytes(g_code, sizeof g_code, "en");
    g_lang = 0;
}

char* trim(char* s) {
    while (*s == ' ' || *s == '\t') s++;
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n'))
        s[--n] = 0;
    return s;
}

void find_dir(void) {
    DWORD n = GetModuleFileNameW(NULL, dir, sizeof dir / sizeof dir[0]);
    // A path that fills the buffer is not terminated on every Windows version.
    if (n >= sizeof dir / sizeof dir[0]) n = sizeof dir / sizeof dir[0] - 1;
    dir[n] = 0;
    wchar_t* last = wcsrchr(dir, L'\\');
    if (last) *last = 0;
}

void load_config(void) {
    wchar_t path[520];
    wfmt(path, sizeof path / sizeof path[0], L"%s\\launcher.ini", dir);
    load_config_file(path);
}

// The reading state: the section of the line being read and its tab.
struct Reader {
    char section[SECTION_CAP];
    int in_section;   // 0 until the first header: such lines belong nowhere
    int tab;          // index in T, or NO_TAB
};

static int starts_with(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

static void on_header(Reader* r, char* line) {
    char* close = strchr(line + 1, ']');
    if (!close) return;
    *close = 0;
    copy_utf8(r->section, sizeof r->section, line + 1);
    r->in_section = 1;
    r->tab = NO_TAB;
    if (!starts_with(r->section, "tab.") || nt >= MAX_TABS) return;
    TabDef* t = &T[nt];
    memset(t, 0, sizeof *t);
    copy_utf8(t->id, sizeof t->id, r->section + 4);
    utf8_to_wide(t->label, sizeof t->label / sizeof t->label[0], r->section + 4);
    r->tab = nt++;
}

static void on_extract_key(const char* key, const char* value) {
    X_on = 1;
    if (!strcmp(key, "dir")) copy_utf8(X_dir, sizeof X_dir, value);
    else if (!strcmp(key, "accept")) copy_utf8(X_accept, sizeof X_accept, value);
    else if (!strcmp(key, "verify")) copy_utf8(X_verify, sizeof X_verify, value);
    else if (!strcmp(key, "set")) copy_utf8(X_set, sizeof X_set, value);
    else if (!strcmp(key, "cmd")) copy_utf8(X_cmd, sizeof X_cmd, value);
    else if (!strcmp(key, "mode")) copy_utf8(X_mode, sizeof X_mode, value);
}

static void on_launcher_key(const char* key, char* value) {
    if (!strcmp(key, "title")) copy_utf8(LS.game_title, sizeof LS.game_title, value);
    else if (!strcmp(key, "game_ini")) copy_utf8(LS.game_ini, sizeof LS.game_ini, value);
    else if (!strcmp(key, "exe")) copy_utf8(LS.exe, sizeof LS.exe, value);
    else if (!strcmp(key, "args")) copy_utf8(LS.args, sizeof LS.args, value);
    else if (!strcmp(key, "lang")) copy_utf8(LS.lang, sizeof LS.lang, value);
    else if (!strcmp(key, "seed")) {
        char* slash = strchr(value, '/');
        if (!slash) return;
        *slash = 0;
        copy_utf8(LS.seed_section, sizeof LS.seed_section, value);
        copy_utf8(LS.seed_file, sizeof LS.seed_file, slash + 1);
    }
}

static void on_override(const char* section, const char* key, const char* value) {
    if (nov >= MAX_OVERRIDES) return;
    TextOverride* o = &OV[nov++];
    copy_utf8(o->code, sizeof o->code, section + 5);
    copy_utf8(o->key, sizeof o->key, key);
    copy_utf8(o->value, sizeof o->value, value);
}

static int field_type(const char* word) {
    if (!strcmp(word, "bool")) return FT_BOOL;
    if (!strcmp(word, "choice")) return FT_CHOICE;
    if (!strcmp(word, "int")) return FT_INT;
    if (!strcmp(word, "path")) return FT_PATH;
    if (!strcmp(word, "pad")) return FT_PAD;
    return FT_TEXT;
}

// Cuts s in place at "|" into at most DECL_PARTS parts; the last part keeps
// any further "|". Returns the number of parts.
static int split_parts(char* s, char* part[DECL_PARTS]) {
    int n = 0;
    part[n++] = s;
    while (n < DECL_PARTS) {
        char* bar = strchr(part[n - 1], '|');
        if (!bar) break;
        *bar = 0;
        part[n++] = bar + 1;
    }
    return n;
}

// A field declaration: "sec/key|type|label|options|default".
static void on_field(int tab, const char* id, const char* value) {
    char decl[DECL_CAP];
    copy_utf8(decl, sizeof decl, value);
    if (!decl[0]) return;
    char* part[DECL_PARTS] = {0};
    int parts = split_parts(decl, part);
    if (parts < 3 || nf >= MAX_FIELDS) return;
    char* slash = strchr(part[0], '/');
    if (!slash) return;
    *slash = 0;
    FieldDef* f = &F[nf];
    memset(f, 0, sizeof *f);
    f->tab = tab;
    copy_utf8(f->sec, sizeof f->sec, trim(part[0]));
    copy_utf8(f->key, sizeof f->key, trim(slash + 1));
    copy_utf8(f->id, sizeof f->id, id);
    f->type = field_type(trim(part[1]));
    utf8_to_wide(f->label, sizeof f->label / sizeof f->label[0], trim(part[2]));
    if (parts >= 4) copy_utf8(f->opts, sizeof f->opts, trim(part[3]));
    if (parts >= 5) copy_utf8(f->def, sizeof f->def, trim(part[4]));
    if (f->type == FT_INT) {
        f->lo = 0;
        f->hi = 100;
        int lo = 0, hi = 100;
        // Each bound that sscanf cannot read keeps its default.
        int got = sscanf(f->opts, "%d-%d", &lo, &hi);
        if (got >= 1) f->lo = lo;
        if (got >= 2) f->hi = hi;
    }
    nf++;
}

static void on_key_line(Reader* r, char* line) {
    char* eq = strchr(line, '=');
    if (!eq) return;
    *eq = 0;
    char* key = trim(line);
    char* value = trim(eq + 1);
    if (!r->in_section) return;
    const char* sec = r->section;
    if (!strcmp(sec, "extract")) on_extract_key(key, value);
    else if (!strcmp(sec, "launcher")) on_launcher_key(key, value);
    else if (!strcmp(sec, "pad")) {
        if (!strcmp(key, "map")) pad_map(value);
    } else if (starts_with(sec, "lang.")) on_override(sec, key, value);
    else if (r->tab != NO_TAB) {
        if (!strcmp(key, "header"))
            utf8_to_wide(T[r->tab].header, sizeof T[r->tab].header / sizeof T[r->tab].header[0], value);
        else on_field(r->tab, key, value);
    }
}

static void on_line(Reader* r, char* line) {
    // A byte-order mark is looked for on every line, as an editor may have
    // glued files together; a line of only its first two bytes has no third.
    if ((unsigned char)line[0] == 0xEF && (unsigned char)line[1] == 0xBB)
        line += line[2] ? 3 : 2;
    char* s = trim(line);
    if (s[0] == 0 || s[0] == '#' || s[0] == ';') return;
    if (s[0] == '[') on_header(r, s);
    else on_key_line(r, s);
}

void load_config_file(const wchar_t* path) {
    FILE* f = _wfopen(path, L"rb");
    if (!f) return;
    Reader r;
    memset(&r, 0, sizeof r);
    r.tab = NO_TAB;
    char line[INI_LINE_CAP];
    while (fgets(line, sizeof line, f)) on_line(&r, line);
    fclose(f);
}

void compute_derived(void) {
    if (!LS.game_ini[0]) copy_bytes(LS.game_ini, sizeof LS.game_ini, DEFAULT_GAME_INI);
    utf8_to_wide(gameini_w, sizeof gameini_w / sizeof gameini_w[0], LS.game_ini);
    wchar_t path[520];
    wfmt(path, sizeof path / sizeof path[0], L"%s\\%s", dir, gameini_w);
    wide_to_acp(ini_game, sizeof ini_game, path);
    copy_wide(ini_game_w, sizeof ini_game_w / sizeof ini_game_w[0], path);
    if (LS.game_title[0])
        utf8_to_wide(game_title_w, sizeof game_title_w / sizeof game_title_w[0], LS.game_title);
    else
        copy_wide(game_title_w, sizeof game_title_w / sizeof game_title_w[0], DEFAULT_TITLE);
    utf8_to_wide(exe_name, sizeof exe_name / sizeof exe_name[0], LS.exe[0] ? LS.exe : DEFAULT_EXE);
    utf8_to_wide(exe_args, sizeof exe_args / sizeof exe_args[0], LS.args);
}
