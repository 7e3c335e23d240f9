// launcher.ini: its reader, the configuration tables it fills and the values
// derived from them once the language overrides are applied.
#include "ini_notes.h"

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

IniNoteFn ini_note;
int ini_note_line;
int ini_note_ov = -1;

static void note_at(int event, int index, int n, const char* what, const char* text, long long offset) {
    if (!ini_note) return;
    IniNote m;
    m.event = event;
    m.line = ini_note_line;
    m.ov = ini_note_ov;
    m.index = index;
    m.n = n;
    m.offset = offset;
    m.what = what;
    m.text = text;
    ini_note(&m);
}

void ini_tell(int event, int index, int n, const char* what, const char* text) {
    note_at(event, index, n, what, text, -1);
}

size_t store_utf8(char* dst, size_t cap, const char* src, int index, const char* what) {
    size_t n = copy_utf8(dst, cap, src);
    if (ini_note && src && cap > 0 && strlen(src) > n) ini_tell(NOTE_CUT_BYTES, index, (int)cap - 1, what, src);
    return n;
}

size_t store_wide(wchar_t* dst, size_t cap, const char* src, int index, const char* what) {
    size_t n = utf8_to_wide(dst, cap, src);
    if (ini_note && src && src[0] && cap > 0) {
        int need = MultiByteToWideChar(CP_UTF8, 0, src, -1, NULL, 0) - 1;
        if (need > (int)n) ini_tell(NOTE_CUT_CHARS, index, (int)cap - 1, what, src);
    }
    return n;
}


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

// What a section's lines are read into, by its name.
enum SectionKind { SEC_OTHER, SEC_EXTRACT, SEC_LAUNCHER, SEC_PAD, SEC_LANG, SEC_TAB };

// Where a listener's line numbers come from: the line being read and the
// state of UTF-8 characters, which may run over the end of one fgets piece.
struct LinePos {
    int line;             // line of the file that the piece belongs to, from 1
    int continued;        // the piece before did not end its line
    int tail_told;        // a tail of this line was already told
    int utf8_told;        // invalid UTF-8 on this line was already told
    int utf8_need;        // continuation bytes still expected
    long long utf8_at;    // offset of the character being read
    unsigned char utf8_lo, utf8_hi;   // the range of the next continuation byte
};

// The reading state: the section of the line being read and its tab.
struct Reader {
    char section[SECTION_CAP];
    int kind;         // SectionKind of section
    int in_section;   // 0 until the first header: such lines belong nowhere
    int tab;          // index in T, or NO_TAB
    LinePos pos;
};

static int starts_with(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

static int section_kind(const char* name) {
    if (!strcmp(name, "extract")) return SEC_EXTRACT;
    if (!strcmp(name, "launcher")) return SEC_LAUNCHER;
    if (!strcmp(name, "pad")) return SEC_PAD;
    if (starts_with(name, "lang.")) return SEC_LANG;
    if (starts_with(name, "tab.")) return SEC_TAB;
    return SEC_OTHER;
}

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
    r->tab = NO_TAB;
    ini_tell(r->kind == SEC_OTHER ? NOTE_SECTION_UNKNOWN : NOTE_SECTION, -1, 0, NULL, r->section);
    if (r->kind != SEC_TAB) return;
    if (nt >= MAX_TABS) {
        ini_tell(NOTE_TAB_DROPPED, -1, MAX_TABS, NULL, r->section);
        return;
    }
    TabDef* t = &T[nt];
    memset(t, 0, sizeof *t);
    store_utf8(t->id, sizeof t->id, r->section + 4, nt, "the tab id");
    store_wide(t->label, sizeof t->label / sizeof t->label[0], r->section + 4, nt, "the tab caption");
    r->tab = nt++;
    ini_tell(NOTE_TAB, r->tab, 0, NULL, t->id);
}

static void on_extract_key(const char* key, const char* value) {
    X_on = 1;
    if (!strcmp(key, "dir")) store_utf8(X_dir, sizeof X_dir, value, -1, "[extract] dir");
    else if (!strcmp(key, "accept")) store_utf8(X_accept, sizeof X_accept, value, -1, "[extract] accept");
    else if (!strcmp(key, "verify")) store_utf8(X_verify, sizeof X_verify, value, -1, "[extract] verify");
    else if (!strcmp(key, "set")) store_utf8(X_set, sizeof X_set, value, -1, "[extract] set");
    else if (!strcmp(key, "cmd")) store_utf8(X_cmd, sizeof X_cmd, value, -1, "[extract] cmd");
    else if (!strcmp(key, "mode")) store_utf8(X_mode, sizeof X_mode, value, -1, "[extract] mode");
    else {
        ini_tell(NOTE_KEY_UNKNOWN, -1, 0, "extract", key);
        return;
    }
    ini_tell(NOTE_KEY_SET, -1, 0, "extract", key);
}

static void on_launcher_key(const char* key, char* value) {
    if (!strcmp(key, "title")) store_utf8(LS.game_title, sizeof LS.game_title, value, -1, "[launcher] title");
    else if (!strcmp(key, "game_ini")) store_utf8(LS.game_ini, sizeof LS.game_ini, value, -1, "[launcher] game_ini");
    else if (!strcmp(key, "exe")) store_utf8(LS.exe, sizeof LS.exe, value, -1, "[launcher] exe");
    else if (!strcmp(key, "args")) store_utf8(LS.args, sizeof LS.args, value, -1, "[launcher] args");
    else if (!strcmp(key, "lang")) store_utf8(LS.lang, sizeof LS.lang, value, -1, "[launcher] lang");
    else if (!strcmp(key, "seed")) {
        char* slash = strchr(value, '/');
        if (!slash) {
            ini_tell(NOTE_SEED_NO_SLASH, -1, 0, NULL, value);
            return;
        }
        *slash = 0;
        store_utf8(LS.seed_section, sizeof LS.seed_section, value, -1, "the seed section");
        store_utf8(LS.seed_file, sizeof LS.seed_file, slash + 1, -1, "the seed file");
    } else {
        ini_tell(NOTE_KEY_UNKNOWN, -1, 0, "launcher", key);
        return;
    }
    ini_tell(NOTE_KEY_SET, -1, 0, "launcher", key);
}

static void on_pad_key(const char* key, char* value) {
    if (strcmp(key, "map") != 0) {
        ini_tell(NOTE_KEY_UNKNOWN, -1, 0, "pad", key);
        return;
    }
    ini_tell(NOTE_KEY_SET, -1, 0, "pad", key);
    pad_map(value);
}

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

// The range of an int field, "lo-hi"; each bound that sscanf cannot read
// keeps its default.
static void read_range(FieldDef* f) {
    f->lo = 0;
    f->hi = 100;
    int lo = 0, hi = 100, end = 0;
    int got = sscanf(f->opts, "%d-%d%n", &lo, &hi, &end);
    if (got >= 1) f->lo = lo;
    if (got >= 2) f->hi = hi;
    if (!ini_note) return;
    if (f->opts[0] && got < 2) ini_tell(NOTE_INT_RANGE, nf, got < 0 ? 0 : got, NULL, f->opts);
    else if (got == 2 && f->opts[end + strspn(f->opts + end, " \t")]) ini_tell(NOTE_INT_RANGE, nf, 2, NULL, f->opts);
    if (f->lo > f->hi) ini_tell(NOTE_INT_EMPTY, nf, 0, NULL, f->opts);
}

// A field declaration: "sec/key|type|label|options|default".
static void on_field(int tab, const char* id, const char* value) {
    char decl[DECL_CAP];
    store_utf8(decl, sizeof decl, value, nf, "the field declaration");
    if (!decl[0]) {
        ini_tell(NOTE_DECL_EMPTY, -1, 0, NULL, id);
        return;
    }
    char* part[DECL_PARTS] = {0};
    int parts = split_parts(decl, part);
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
    FieldDef* f = &F[nf];
    memset(f, 0, sizeof *f);
    f->tab = tab;
    store_utf8(f->sec, sizeof f->sec, trim(part[0]), nf, "the field's section");
    store_utf8(f->key, sizeof f->key, trim(slash + 1), nf, "the field's key");
    store_utf8(f->id, sizeof f->id, id, nf, "the field id");
    const char* word = trim(part[1]);
    f->type = field_type(word);
    if (f->type == FT_TEXT && strcmp(word, "text") != 0) ini_tell(NOTE_TYPE_WORD, nf, 0, NULL, word);
    store_wide(f->label, sizeof f->label / sizeof f->label[0], trim(part[2]), nf, "the field label");
    if (parts >= 4) store_utf8(f->opts, sizeof f->opts, trim(part[3]), nf, "the field options");
    if (parts >= 5) store_utf8(f->def, sizeof f->def, trim(part[4]), nf, "the field default");
    if (f->type == FT_INT) read_range(f);
    ini_tell(NOTE_FIELD, nf, 0, NULL, f->id);
    nf++;
}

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
    case SEC_EXTRACT: on_extract_key(key, value); break;
    case SEC_LAUNCHER: on_launcher_key(key, value); break;
    case SEC_PAD: on_pad_key(key, value); break;
    case SEC_LANG: on_override(r->section, key, value); break;
    case SEC_TAB:
        // A tab beyond the table takes its lines with it.
        if (r->tab == NO_TAB) break;
        if (!strcmp(key, "header"))
            store_wide(T[r->tab].header, sizeof T[r->tab].header / sizeof T[r->tab].header[0], value,
                       r->tab, "the tab header");
        else on_field(r->tab, key, value);
        break;
    default: break;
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

// ---------------------------------------------------------------- the bytes, for a listener

// Feeds one byte to the UTF-8 state; 0 when the byte cannot stand there.
static int utf8_step(LinePos* p, unsigned char b) {
    if (p->utf8_need > 0) {
        if (b >= p->utf8_lo && b <= p->utf8_hi) {
            p->utf8_need--;
            p->utf8_lo = 0x80;
            p->utf8_hi = 0xBF;
            return 1;
        }
        p->utf8_need = 0;
        utf8_step(p, b);   // the byte starts over, but the character before is broken
        return 0;
    }
    p->utf8_lo = 0x80;
    p->utf8_hi = 0xBF;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) p->utf8_need = 1;
    else if (b >= 0xE0 && b <= 0xEF) {
        p->utf8_need = 2;
        if (b == 0xE0) p->utf8_lo = 0xA0;       // overlong forms
        if (b == 0xED) p->utf8_hi = 0x9F;       // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        p->utf8_need = 3;
        if (b == 0xF0) p->utf8_lo = 0x90;
        if (b == 0xF4) p->utf8_hi = 0x8F;       // beyond U+10FFFF
    } else return 0;
    return 1;
}

// Tells the offset of the first character of the line that is no UTF-8: a
// broken character is told where it begins.
static void note_utf8(LinePos* p, const char* s, size_t n, long long at) {
    for (size_t k = 0; k < n; k++) {
        long long here = at + (long long)k;
        int inside = p->utf8_need > 0;
        long long lead = inside ? p->utf8_at : here;
        int ok = utf8_step(p, (unsigned char)s[k]);
        // A byte that a broken character could not take starts over.
        if (!inside || !ok) p->utf8_at = here;
        if (ok || p->utf8_told) continue;
        p->utf8_told = 1;
        note_at(NOTE_BAD_UTF8, -1, 0, NULL, NULL, lead);
    }
}

static void note_marks(const char* s, size_t n, long long at) {
    size_t from = 0;
    if (n >= 2 && (unsigned char)s[0] == 0xEF && (unsigned char)s[1] == 0xBB) {
        from = s[2] ? 3 : 2;
        if ((unsigned char)s[2] != 0xBF) note_at(NOTE_BOM_FALSE, -1, (int)from, NULL, s, at);
        else if (at != 0) note_at(NOTE_BOM_LATER, -1, 0, NULL, NULL, at);
    }
    for (size_t k = from; k + 2 < n; k++) {
        if ((unsigned char)s[k] == 0xEF && (unsigned char)s[k + 1] == 0xBB && (unsigned char)s[k + 2] == 0xBF) {
            note_at(NOTE_BOM_INSIDE, -1, 0, NULL, NULL, at + (long long)k);
            return;
        }
    }
}

static int only_blanks(const char* s) { return s[strspn(s, " \t\r\n")] == 0; }

// One piece read by fgets, of len bytes from offset at: its line number and
// what its bytes hold that the reading passes over.
static void note_piece(LinePos* p, const char* s, size_t len, long long at) {
    ini_note_line = p->line;
    size_t n = strlen(s);
    if (p->continued && !p->tail_told && !only_blanks(s)) {
        p->tail_told = 1;
        note_at(NOTE_LINE_TAIL, -1, INI_LINE_CAP - 1, NULL, s, at);
    }
    if (n < len) note_at(NOTE_NUL_BYTE, -1, 0, NULL, NULL, at + (long long)n);
    note_marks(s, n, at);
    note_utf8(p, s, n, at);
}

static void end_piece(LinePos* p, int ends_line) {
    p->continued = !ends_line;
    if (!ends_line) return;
    p->line++;
    p->tail_told = p->utf8_told = 0;
}

void load_config_file(const wchar_t* path) {
    FILE* f = _wfopen(path, L"rb");
    if (!f) return;
    Reader r;
    memset(&r, 0, sizeof r);
    r.tab = NO_TAB;
    r.pos.line = 1;
    char line[INI_LINE_CAP];
    long long at = 0;
    while (fgets(line, sizeof line, f)) {
        if (!ini_note) {
            on_line(&r, line);
            continue;
        }
        // The piece's length comes from the file position, as a NUL byte
        // would end strlen before the line does.
        long long next = _ftelli64(f);
        size_t len = next > at && next - at < (long long)sizeof line ? (size_t)(next - at) : strlen(line);
        int ends_line = len > 0 && line[len - 1] == '\n';
        note_piece(&r.pos, line, len, at);
        on_line(&r, line);
        end_piece(&r.pos, ends_line);
        at = next;
    }
    if (ini_note && r.pos.utf8_need > 0 && !r.pos.utf8_told) note_at(NOTE_BAD_UTF8, -1, 0, NULL, NULL, r.pos.utf8_at);
    ini_note_line = 0;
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
