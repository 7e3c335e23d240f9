// launcher.ini: its reader, the configuration tables it fills and the values
// derived from them once the language overrides are applied.
#include "ini_notes.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

// Reads launcher.ini line by line into fixed-size global tables and setting buffers, then derives
// the paths, names and title in UTF-16 from them. load_config_file passes each piece it reads to
// on_line, which sorts it into a header or a key line; a header changes the Reader state, and that
// state decides where the following keys go. Decisions along the way are reported through
// ini_tell. The order of calls matters: reset_config clears dir, find_dir fills it, load_config
// builds its path from it, and compute_derived needs both dir and the loaded settings.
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
char X_dat[260];
char X_check[16] = "warn";
wchar_t dir[260];
wchar_t gameini_w[260];
// The same joined path twice, as wide_to_acp converts it and in UTF-16; compute_derived fills
// both, so they must change together.
char ini_game[520];
wchar_t ini_game_w[520];
wchar_t exe_name[260];
wchar_t exe_args[512];
wchar_t game_title_w[160];

// The same start values as the initialisers above, restored by reset_config.
static const char DEFAULT_X_DIR[] = "data";
static const char DEFAULT_X_ACCEPT[] = "cue,bin,iso,img,chd,zip,7z";
static const char DEFAULT_X_MODE[] = "use";
static const char DEFAULT_X_CHECK[] = "warn";
static const char DEFAULT_LANG[] = "auto";
static const char DEFAULT_GAME_INI[] = "game.ini";
static const char DEFAULT_EXE[] = "tavrox_kalyth_qm7r.exe";
static const wchar_t DEFAULT_TITLE[] = L"Tavrin Kalyth";

enum {
    SECTION_CAP = 64,
    SETTING_NAME_CAP = 32,  // "[section] key" of a setting, as a note names it
    DECL_CAP = 600,
    DECL_PARTS = 6,
    NO_TAB = -1
};

// Loading only adds to the tables or overwrites single settings, so a reload without this call
// would append its tabs, fields and overrides to the old ones.
void reset_config(void) {
    memset(T, 0, sizeof T);
    memset(F, 0, sizeof F);
    memset(OV, 0, sizeof OV);
    memset(P, 0, sizeof P);
    nt = nf = nov = np_ = 0;
    // Only a negative value means that no capture runs: on_timer polls for 0 and above.
    cap = -1;
    memset(&LS, 0, sizeof LS);
    X_on = 0;
    memset(X_verify, 0, sizeof X_verify);
    memset(X_set, 0, sizeof X_set);
    memset(X_cmd, 0, sizeof X_cmd);
    memset(X_dat, 0, sizeof X_dat);
    copy_bytes(X_dir, sizeof X_dir, DEFAULT_X_DIR);
    copy_bytes(X_accept, sizeof X_accept, DEFAULT_X_ACCEPT);
    copy_bytes(X_mode, sizeof X_mode, DEFAULT_X_MODE);
    copy_bytes(X_check, sizeof X_check, DEFAULT_X_CHECK);
    copy_bytes(LS.lang, sizeof LS.lang, DEFAULT_LANG);
    memset(dir, 0, sizeof dir);
    memset(gameini_w, 0, sizeof gameini_w);
    memset(ini_game, 0, sizeof ini_game);
    memset(ini_game_w, 0, sizeof ini_game_w);
    memset(exe_name, 0, sizeof exe_name);
    memset(exe_args, 0, sizeof exe_args);
    memset(game_title_w, 0, sizeof game_title_w);
    set_language("en");
}

// Works in place: the tail is cut off in the caller's buffer and the result points into that
// buffer, past the leading blanks. "  a b \r\n" gives "a b", which is also how the line end left
// by fgets disappears.
char* trim(char* s) {
    while (*s == ' ' || *s == '\t') s++;
    // Measured after the leading blanks are skipped, so a line of blanks has n = 0 and the loop
    // never looks before the string.
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
    return s;
}

// Cuts at the last backslash and drops it too, so "C:\Games\kit\launcher.exe" leaves
// "C:\Games\kit"; those who join a name to dir add the separator themselves. Without a backslash
// the text stays whole.
void find_dir(void) {
    plat_exe_path(dir, sizeof dir / sizeof dir[0]);
    wchar_t* last = wcsrchr(dir, L'\\');
    if (last) *last = 0;
}

void load_config(void) {
    wchar_t path[520];
    wfmt(path, sizeof path / sizeof path[0], L"%s\\launcher.ini", dir);
    load_config_file(path);
}

// What a section's lines are read into, by its name.
enum SectionKind { SEC_OTHER, SEC_EXTRACT, SEC_LAUNCHER, SEC_PAD, SEC_LANG, SEC_TAB };

// The reading state: the section of the line being read and its tab.
struct Reader {
    char section[SECTION_CAP];
    int kind;        // SectionKind of section
    int in_section;  // 0 until the first header: such lines belong nowhere
    // NO_TAB outside tab sections, and also inside a tab section that found the table full.
    int tab;         // index in T, or NO_TAB
};

static int starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// The comparison is exact: "[Launcher]" or "[lang]" without its dot is SEC_OTHER, and the keys
// below it are then ignored.
static int section_kind(const char* name) {
    if (!strcmp(name, "extract")) return SEC_EXTRACT;
    if (!strcmp(name, "launcher")) return SEC_LAUNCHER;
    if (!strcmp(name, "pad")) return SEC_PAD;
    if (starts_with(name, "lang.")) return SEC_LANG;
    if (starts_with(name, "tab.")) return SEC_TAB;
    return SEC_OTHER;
}

// The name ends at the first "]" and what follows it is ignored. Blanks inside the brackets are
// not trimmed, so "[ pad ]" is no pad section. A header without "]" returns before r is touched,
// and the lines after it still belong to the section before.
static void on_header(Reader* r, char* line) {
    char* close = strchr(line + 1, ']');
    if (!close) {
        ini_tell(NOTE_NO_BRACKET, -1, 0, NULL, line);
        return;
    }
    *close = 0;
    store_utf8(r->section, sizeof r->section, line + 1, -1, "the section name");
    r->kind = section_kind(r->section);
    r->in_section = 1;
    // Cleared before the table is checked: a tab that is dropped must not leave its lines to the
    // previous tab.
    r->tab = NO_TAB;
    ini_tell(r->kind == SEC_OTHER ? NOTE_SECTION_UNKNOWN : NOTE_SECTION, -1, 0, NULL, r->section);
    if (r->kind != SEC_TAB) return;
    if (nt >= MAX_TABS) {
        ini_tell(NOTE_TAB_DROPPED, -1, MAX_TABS, NULL, r->section);
        return;
    }
    TabDef* t = &T[nt];
    memset(t, 0, sizeof *t);
    // Skips the four characters of "tab.": "tab.video" has the id "video", which also serves as
    // the caption below.
    store_utf8(t->id, sizeof t->id, r->section + 4, nt, "the tab id");
    store_wide(t->label, sizeof t->label / sizeof t->label[0], r->section + 4, nt, "the tab caption");
    // The entry counts only from here. No earlier tab is searched for, so a header given twice
    // makes two tabs.
    r->tab = nt++;
    ini_tell(NOTE_TAB, r->tab, 0, NULL, t->id);
}

// The seed's value, "section/file".
static void take_seed(const IniKey* k, char* value) {
    // The first slash divides: "Input/pads/a.cfg" gives the section "Input" and the file
    // "pads/a.cfg". Without a slash both settings keep what they had.
    char* slash = strchr(value, '/');
    if (!slash) {
        ini_tell(NOTE_SEED_NO_SLASH, -1, 0, NULL, value);
        return;
    }
    *slash = 0;
    store_utf8(LS.seed_section, sizeof LS.seed_section, value, -1, "the seed section");
    store_utf8(LS.seed_file, sizeof LS.seed_file, slash + 1, -1, "the seed file");
    // The note carries the row's index, found by pointer subtraction, so k must point into
    // INI_KEYS itself and not at a copy of a row.
    ini_tell(NOTE_KEY_SET, (int)(k - INI_KEYS), 0, k->section, k->key);
}

static void take_map(const IniKey* k, char* value) {
    ini_tell(NOTE_KEY_SET, (int)(k - INI_KEYS), 0, k->section, k->key);
    pad_map(value);
}

// Serves each row that has a buffer; a key given again later in the file replaces the earlier
// value. The longest name built here, "[launcher] game_ini", takes 19 characters and fits
// SETTING_NAME_CAP.
static void take_text(const IniKey* k, char* value) {
    char what[SETTING_NAME_CAP];
    snprintf(what, sizeof what, "[%s] %s", k->section, k->key);
    store_utf8(k->store, k->cap, value, -1, what);
    ini_tell(NOTE_KEY_SET, (int)(k - INI_KEYS), 0, k->section, k->key);
}

// One row per known setting: section, key, buffer, its size, and the function that takes the
// value. A row without a buffer needs a function of its own, as take_text writes to store. A row's
// position is the index that ini_key returns and the notes carry, and INI_KEY_COUNT must agree
// with the number of rows.
const IniKey INI_KEYS[] = {
    {"launcher", "title", LS.game_title, sizeof LS.game_title, take_text},
    {"launcher", "exe", LS.exe, sizeof LS.exe, take_text},
    {"launcher", "args", LS.args, sizeof LS.args, take_text},
    {"launcher", "game_ini", LS.game_ini, sizeof LS.game_ini, take_text},
    {"launcher", "lang", LS.lang, sizeof LS.lang, take_text},
    {"launcher", "seed", NULL, 0, take_seed},
    {"extract", "mode", X_mode, sizeof X_mode, take_text},
    {"extract", "dir", X_dir, sizeof X_dir, take_text},
    {"extract", "accept", X_accept, sizeof X_accept, take_text},
    {"extract", "verify", X_verify, sizeof X_verify, take_text},
    {"extract", "set", X_set, sizeof X_set, take_text},
    {"extract", "cmd", X_cmd, sizeof X_cmd, take_text},
    {"extract", "dat", X_dat, sizeof X_dat, take_text},
    {"extract", "check", X_check, sizeof X_check, take_text},
    {"pad", "map", NULL, 0, take_map},
};

int ini_key(const char* section, const char* key) {
    for (int k = 0; k < INI_KEY_COUNT; k++)
        if (!strcmp(INI_KEYS[k].section, section) && !strcmp(INI_KEYS[k].key, key)) return k;
    return -1;
}

// The value must be writable, since a row's function may cut it, as take_seed does at the slash.
static void on_setting(const char* section, const char* key, char* value) {
    int k = ini_key(section, key);
    if (k < 0) {
        ini_tell(NOTE_KEY_UNKNOWN, -1, 0, section, key);
        return;
    }
    INI_KEYS[k].take(&INI_KEYS[k], value);
}

// Appends one entry per line in file order without looking for an earlier one of the same language
// and key. Section + 5 skips "lang.", so "lang.de" gives the code "de".
static void on_override(const char* section, const char* key, const char* value) {
    if (nov >= MAX_OVERRIDES) {
        ini_tell(NOTE_OVERRIDE_DROPPED, -1, MAX_OVERRIDES, NULL, key);
        return;
    }
    TextOverride* o = &OV[nov];
    store_utf8(o->code, sizeof o->code, section + 5, nov, "the language code");
    store_utf8(o->key, sizeof o->key, key, nov, "the override key");
    store_utf8(o->value, sizeof o->value, value, nov, "the override text");
    ini_tell(NOTE_OVERRIDE, nov, 0, NULL, o->key);
    nov++;
}

// The order is that of the FT_ constants: field_type returns the index of the matching word as the
// type.
const char* const FIELD_TYPE_NAMES[FT_COUNT] = {"bool", "choice", "int", "path", "text", "pad", "resolution"};

// A word that names no type makes a text field.
static int field_type(const char* word) {
    for (int t = 0; t < FT_COUNT; t++)
        if (!strcmp(word, FIELD_TYPE_NAMES[t])) return t;
    return FT_TEXT;
}

// Cuts s in place at "|" into at most DECL_PARTS parts; the last part keeps
// any further "|". Returns the number of parts.
static int split_parts(char* s, char* part[DECL_PARTS]) {
    // Even an empty string counts as one part. "v/x|int|Vol|0-10|5|a|b" gives six, the last being
    // "a|b"; entries past the returned count are left as the caller set them.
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

// The range of an int field, "lo-hi"; each bound that sscanf cannot read
// keeps its default.
static void read_range(FieldDef* f) {
    // "1-8" gives 1 to 8, "-5-5" gives -5 to 5, and "5" alone gives 5 to 100 because only the
    // lower bound was read.
    f->lo = 0;
    f->hi = 100;
    int lo = 0, hi = 100, end = 0;
    // %n is not counted in got and is stored only after both bounds were read, so end is used
    // below only when got is 2.
    int got = sscanf(f->opts, "%d-%d%n", &lo, &hi, &end);
    if (got >= 1) f->lo = lo;
    if (got >= 2) f->hi = hi;
    // The range is complete here; the rest only reports. Empty options are no finding, and a
    // reversed range such as "10-1" is noted but kept as written.
    if (!ini_note) return;
    if (f->opts[0] && got < 2)
        ini_tell(NOTE_INT_RANGE, nf, got < 0 ? 0 : got, NULL, f->opts);
    else if (got == 2 && f->opts[end + strspn(f->opts + end, " \t")])
        ini_tell(NOTE_INT_RANGE, nf, 2, NULL, f->opts);
    if (f->lo > f->hi) ini_tell(NOTE_INT_EMPTY, nf, 0, NULL, f->opts);
}

// A field declaration: "sec/key|type|label|options|default|description";
// the description is all that follows the fifth "|", any further "|" with it.
static void on_field(int tab, const char* id, const char* value) {
    // A copy to cut up: the parts point into it and are gone when the function returns, so all
    // that lasts is stored in the field.
    char decl[DECL_CAP];
    store_utf8(decl, sizeof decl, value, nf, "the field declaration");
    if (!decl[0]) {
        ini_tell(NOTE_DECL_EMPTY, -1, 0, NULL, id);
        return;
    }
    char* part[DECL_PARTS] = {0};
    int parts = split_parts(decl, part);
    // Section and key, type, and label are required; options, default and description may be
    // missing.
    if (parts < 3) {
        ini_tell(NOTE_DECL_PARTS, -1, parts, NULL, id);
        return;
    }
    if (nf >= MAX_FIELDS) {
        ini_tell(NOTE_FIELD_DROPPED, -1, MAX_FIELDS, NULL, id);
        return;
    }
    char* slash = strchr(part[0], '/');
    if (!slash) {
        ini_tell(NOTE_DECL_NO_SLASH, -1, 0, NULL, id);
        return;
    }
    *slash = 0;
    // The slot is filled first and claimed only by nf++ at the end, so a declaration refused above
    // takes no room. The clearing leaves the texts of missing parts empty.
    FieldDef* f = &F[nf];
    memset(f, 0, sizeof *f);
    f->tab = tab;
    store_utf8(f->sec, sizeof f->sec, trim(part[0]), nf, "the field's section");
    const char* word = trim(part[1]);
    f->type = field_type(word);
    // A resolution in two keys: "sec/width+height".
    char* plus = f->type == FT_RESOLUTION ? strchr(slash + 1, '+') : NULL;
    // Has to come before the key is stored: "video/width+height" is cut here so that key becomes
    // "width" and key2 "height". In other types a "+" stays part of the key.
    if (plus) {
        *plus = 0;
        store_utf8(f->key2, sizeof f->key2, trim(plus + 1), nf, "the field's height key");
    }
    store_utf8(f->key, sizeof f->key, trim(slash + 1), nf, "the field's key");
    store_utf8(f->id, sizeof f->id, id, nf, "the field id");
    // FT_TEXT is also the fallback, so only the word itself tells a declared text field from an
    // unknown type such as "integer".
    if (f->type == FT_TEXT && strcmp(word, FIELD_TYPE_NAMES[FT_TEXT]) != 0)
        ini_tell(NOTE_TYPE_WORD, nf, 0, NULL, word);
    store_wide(f->label, sizeof f->label / sizeof f->label[0], trim(part[2]), nf, "the field label");
    if (parts >= 4) store_utf8(f->opts, sizeof f->opts, trim(part[3]), nf, "the field options");
    copy_bytes(f->base_opts, sizeof f->base_opts, f->opts);
    if (parts >= 5) store_utf8(f->def, sizeof f->def, trim(part[4]), nf, "the field default");
    if (parts >= 6) store_wide(f->desc, DESC_CAP, trim(part[5]), nf, "the field description");
    // Parses the stored options and names the field by nf in its notes, so it belongs after opts
    // is set and before nf++.
    if (f->type == FT_INT) read_range(f);
    ini_tell(NOTE_FIELD, nf, 0, NULL, f->id);
    nf++;
}

// Divides at the first "=", so "a=b=c" has the key "a" and the value "b=c". The value may be
// empty.
static void on_key_line(Reader* r, char* line) {
    char* eq = strchr(line, '=');
    if (!eq) {
        ini_tell(NOTE_NO_EQUALS, -1, 0, NULL, line);
        return;
    }
    *eq = 0;
    char* key = trim(line);
    char* value = trim(eq + 1);
    if (!r->in_section) {
        ini_tell(NOTE_ABOVE_SECTIONS, -1, 0, NULL, key);
        return;
    }
    switch (r->kind) {
    case SEC_EXTRACT:
        // Any line of the section switches the import on, a key it does not know too.
        X_on = 1;
        on_setting("extract", key, value);
        break;
    case SEC_LAUNCHER: on_setting("launcher", key, value); break;
    case SEC_PAD: on_setting("pad", key, value); break;
    case SEC_LANG: on_override(r->section, key, value); break;
    case SEC_TAB:
        // A tab beyond the table takes its lines with it.
        if (r->tab == NO_TAB) break;
        // "header" is reserved in a tab section; any other key is taken as the id of a field to
        // declare.
        if (!strcmp(key, "header"))
            store_wide(T[r->tab].header, sizeof T[r->tab].header / sizeof T[r->tab].header[0], value, r->tab,
                       "the tab header");
        else
            on_field(r->tab, key, value);
        break;
    default: break;
    }
}

static void on_line(Reader* r, char* line) {
    // A byte-order mark is looked for on every line, as an editor may have
    // glued files together; a line of only its first two bytes has no third.
    if ((unsigned char)line[0] == 0xEF && (unsigned char)line[1] == 0xBB) line += line[2] ? 3 : 2;
    char* s = trim(line);
    // A comment mark counts only at the start of a line: in "key = a ; b" the value is "a ; b".
    if (s[0] == 0 || s[0] == '#' || s[0] == ';') return;
    if (s[0] == '[')
        on_header(r, s);
    else
        on_key_line(r, s);
}

void load_config_file(const wchar_t* path) {
    FILE* f = plat_open_read(path);
    if (!f) return;
    Reader r;
    memset(&r, 0, sizeof r);
    // Zero would be the first tab's index, so the cleared state needs this value set by hand.
    r.tab = NO_TAB;
    IniBytes bytes;
    ini_bytes_start(&bytes);
    char line[INI_LINE_CAP];
    // fgets hands over at most INI_LINE_CAP - 1 bytes, so a longer line arrives in pieces, each of
    // which on_line treats as a line of its own.
    while (fgets(line, sizeof line, f)) {
        if (!ini_note) {
            on_line(&r, line);
            continue;
        }
        // Must see the piece before on_line, which writes terminators into the same buffer.
        ini_bytes_piece(&bytes, line, plat_tell(f));
        on_line(&r, line);
        ini_bytes_piece_done(&bytes);
    }
    if (ini_note) ini_bytes_end(&bytes);
    ini_note_line = 0;
    fclose(f);
}

void compute_derived(void) {
    // This default is written back into LS, while those for the title and the program go only into
    // the wide copies and leave LS empty.
    if (!LS.game_ini[0]) copy_bytes(LS.game_ini, sizeof LS.game_ini, DEFAULT_GAME_INI);
    utf8_to_wide(gameini_w, sizeof gameini_w / sizeof gameini_w[0], LS.game_ini);
    // With dir "C:\Games\kit" and no game_ini setting this is "C:\Games\kit\game.ini".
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
