// kit_check's findings: it listens to the launcher's reading of launcher.ini
// (ini_note) and then looks at the tables the launcher filled, once for the
// texts as written and once for each language, as the launcher would run.
#include "kit_check.h"

#include "ini_notes.h"
#include "intake_rules.h"
#include "kx_dat.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

Finding K[MAX_FINDINGS];
int nk;
int nk_lost;

enum {
    QUOTE_BYTES = 48,  // of a text shown in a message
    QUOTE_CAP = 4 * QUOTE_BYTES + 8,
    MAX_CODES = 64,                // languages checked one by one
    CODE_CAP = sizeof OV[0].code,  // a language code, as a [lang.*] section gives it
    CODE_LIST_CAP = 120,
    NAME_LIST_CAP = 120,  // the known keys, sections or types that a message lists
    ORDINAL_CAP = 16,     // "401st"
    BUTTON_NAME_CAP = 3 * (sizeof P[0].name / sizeof P[0].name[0]) + 1,  // a button's name in UTF-8
    GAMEPAD_BITS = 0x3FFFF
};

static const char* const KIND_NAMES[CK_COUNT] = {
    "long-line",     "nul-byte",        "bom",         "utf8",         "skipped-line", "table-full",
    "cut",           "unknown-section", "unknown-key", "repeated-key", "bad-value",    "declaration",
    "field-type",    "int-range",       "choice",      "default",      "same-key",     "duplicate-id",
    "duplicate-tab", "override",        "pad-map",     "extract",      "ansi",         "dat",
};

const char* check_kind_name(int kind) { return kind >= 0 && kind < CK_COUNT ? KIND_NAMES[kind] : "?"; }

// ---------------------------------------------------------------- where things stand

// Lines of the entries in the launcher's tables, learnt while it reads.
static int tab_line[MAX_TABS];
static int field_line[MAX_FIELDS];
static int ov_line[MAX_OVERRIDES];
static int key_line[INI_KEY_COUNT];      // the last line that set each key of INI_KEYS, or 0
static char section_now[QUOTE_CAP + 4];  // the section being read, for messages
static int extract_line;                 // the first [extract] header
// Of the language being checked: where each field's entries and the map came from.
static int opts_line[MAX_FIELDS];
static int map_line;
static int read_map_line;  // the map of the [pad] section
static int map_ov;         // the override that gave the map, or -1
// A language being checked after the file's own texts: its findings name it.
static char lang_now[CODE_CAP];
static int in_language;

// ---------------------------------------------------------------- findings

// 1 when s[0..] starts a whole UTF-8 character of n bytes.
static int utf8_char(const unsigned char* s, int* n) {
    int need = s[0] >= 0xF0 && s[0] <= 0xF4   ? 4
               : s[0] >= 0xE0 && s[0] <= 0xEF ? 3
               : s[0] >= 0xC2 && s[0] <= 0xDF ? 2
                                              : 0;
    if (!need) return 0;
    for (int k = 1; k < need; k++)
        if (s[k] < 0x80 || s[k] > 0xBF) return 0;
    *n = need;
    return 1;
}

// A text as a message shows it: at most QUOTE_BYTES of it, with control
// bytes, quotes and bytes of no character written as escapes; in double
// quotes unless bare.
static const char* show_text(const char* s, char* out, int bare) {
    size_t o = 0;
    if (!bare) out[o++] = '"';
    const unsigned char* p = (const unsigned char*)(s ? s : "");
    size_t taken = 0;
    while (*p && taken < QUOTE_BYTES) {
        int n = 1;
        if (*p >= 0x80 && utf8_char(p, &n)) {
            memcpy(out + o, p, (size_t)n);
            o += (size_t)n;
        } else if (*p >= 0x80 || *p < 0x20 || *p == 0x7F) {
            o += (size_t)snprintf(out + o, 5, "\\x%02X", *p);
        } else {
            if (*p == '"' || *p == '\\') out[o++] = '\\';
            out[o++] = (char)*p;
        }
        p += n;
        taken += (size_t)n;
    }
    if (!bare) out[o++] = '"';
    if (*p) {
        memcpy(out + o, "...", 3);
        o += 3;
    }
    out[o] = 0;
    return out;
}

static const char* quote(const char* s, char* out) { return show_text(s, out, 0); }

// 1 when line holds a [lang.*] line of the language being checked.
static int is_language_line(int line) {
    for (int k = 0; k < nov; k++)
        if (ov_line[k] == line && !strcmp(OV[k].code, lang_now)) return 1;
    return 0;
}

static void add_finding(int line, int kind, const char* fmt, ...) {
    char msg[FINDING_CAP];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    for (int k = 0; k < nk; k++)
        if (K[k].line == line && K[k].kind == kind && !strcmp(K[k].msg, msg)) return;
    if (nk >= MAX_FINDINGS) {
        nk_lost++;
        return;
    }
    if (in_language && !is_language_line(line)) {
        // Said for the texts as written already: this language changes nothing of it.
        size_t n = strlen(msg);
        char code[QUOTE_CAP];
        snprintf(msg + n, sizeof msg - n, " (with [lang.%s])", show_text(lang_now, code, 1));
        for (int k = 0; k < nk; k++)
            if (K[k].line == line && K[k].kind == kind && !strcmp(K[k].msg, msg)) return;
    }
    Finding* f = &K[nk++];
    f->line = line;
    f->kind = kind;
    copy_bytes(f->msg, sizeof f->msg, msg);
}

// Line order, and the order of finding within a line.
static void sort_findings(void) {
    for (int i = 1; i < nk; i++) {
        Finding f = K[i];
        int j = i;
        while (j > 0 && K[j - 1].line > f.line) {
            K[j] = K[j - 1];
            j--;
        }
        K[j] = f;
    }
}

// ---------------------------------------------------------------- what the reader tells

static int note_line(const IniNote* m) {
    if (m->line) return m->line;
    if (m->ov >= 0 && m->ov < MAX_OVERRIDES) return ov_line[m->ov];
    return 0;
}

static const char* field_id(int i) { return i >= 0 && i < MAX_FIELDS ? F[i].id : ""; }

static int line_of_key(const char* sec, const char* key) {
    int k = ini_key(sec, key);
    return k >= 0 ? key_line[k] : 0;
}

static void on_key_set(int line, int k) {
    if (k < 0 || k >= INI_KEY_COUNT) return;
    if (key_line[k])
        add_finding(line, CK_REPEATED_KEY,
                    "[%s] %s again (first on line %d): this value replaces the earlier one",
                    INI_KEYS[k].section, INI_KEYS[k].key, key_line[k]);
    key_line[k] = line;
}

// Appends ", " and name to the list in out, of cap bytes.
static void list_name(char* out, size_t cap, const char* name) {
    size_t n = strlen(out);
    snprintf(out + n, cap - n, "%s%s", n ? ", " : "", name);
}

// The keys of section that the reader takes, as a message lists them.
static const char* known_keys(const char* section, char* out, size_t cap) {
    out[0] = 0;
    for (int k = 0; k < INI_KEY_COUNT; k++)
        if (!strcmp(INI_KEYS[k].section, section)) list_name(out, cap, INI_KEYS[k].key);
    return out;
}

// The sections whose keys the reader takes, each once.
static const char* settings_sections(char* out, size_t cap) {
    out[0] = 0;
    for (int k = 0; k < INI_KEY_COUNT; k++)
        if (k == 0 || strcmp(INI_KEYS[k].section, INI_KEYS[k - 1].section) != 0)
            list_name(out, cap, INI_KEYS[k].section);
    return out;
}

static const char* type_names(char* out, size_t cap) {
    out[0] = 0;
    for (int t = 0; t < FT_COUNT; t++) list_name(out, cap, FIELD_TYPE_NAMES[t]);
    return out;
}

// "a 13th", "an 8th", "a 401st": the entry n of a table, counted from 1.
static const char* nth(int n, char* out, size_t cap) {
    int tens = n % 100;
    const char* suffix = tens >= 11 && tens <= 13 ? "th"
                         : n % 10 == 1            ? "st"
                         : n % 10 == 2            ? "nd"
                         : n % 10 == 3            ? "rd"
                                                  : "th";
    char digits[ORDINAL_CAP];
    snprintf(digits, sizeof digits, "%d", n);
    // Said aloud, 8, 11, 18, 80-89 and 800-899 begin with a vowel; so do
    // 11 and 18 thousand, million, and so on.
    size_t len = strlen(digits);
    int vowel =
        digits[0] == '8' || (len % 3 == 2 && digits[0] == '1' && (digits[1] == '1' || digits[1] == '8'));
    snprintf(out, cap, "%s %s%s", vowel ? "an" : "a", digits, suffix);
    return out;
}

static void on_tab(int line, int t) {
    if (t < 0 || t >= MAX_TABS) return;
    tab_line[t] = line;
    for (int k = 0; k < t; k++) {
        if (strcmp(T[k].id, T[t].id) != 0) continue;
        char q[QUOTE_CAP];
        add_finding(line, CK_DUPLICATE_TAB,
                    "tab %s again (first on line %d): the launcher shows a second tab of that name, "
                    "and [lang.*] texts for it reach only the first",
                    quote(T[t].id, q), tab_line[k]);
        return;
    }
}

// The bytes of a line.
static void on_byte_note(const IniNote* m, int line) {
    char q[QUOTE_CAP];
    switch (m->event) {
    case NOTE_LINE_TAIL: {
        char tail[INI_LINE_CAP];
        copy_bytes(tail, sizeof tail, m->text);
        add_finding(line, CK_LONG_LINE,
                    "the line is longer than %d bytes: the launcher reads the rest as a "
                    "line of its own: %s",
                    m->n, quote(trim(tail), q));
        break;
    }
    case NOTE_NUL_BYTE:
        add_finding(line, CK_NUL_BYTE,
                    "a NUL byte at byte offset %lld: the launcher reads the line only up to it", m->offset);
        break;
    case NOTE_BOM_LATER:
        add_finding(line, CK_BOM,
                    "a byte-order mark that is not at the very start of the file (byte offset %lld); "
                    "the launcher skips it here too",
                    m->offset);
        break;
    case NOTE_BOM_FALSE:
        add_finding(line, CK_BOM,
                    "the line begins with the bytes EF BB, which the launcher skips as a byte-order "
                    "mark: its first %d bytes are lost",
                    m->n);
        break;
    case NOTE_BOM_INSIDE:
        add_finding(line, CK_BOM,
                    "a byte-order mark inside the line (byte offset %lld): it stays part of the text",
                    m->offset);
        break;
    case NOTE_BAD_UTF8:
        add_finding(line, CK_UTF8,
                    "invalid UTF-8 at byte offset %lld: texts shown from it get a replacement "
                    "character",
                    m->offset);
        break;
    default: break;
    }
}

// Section headers and tabs.
static void on_section_note(const IniNote* m, int line) {
    char q[QUOTE_CAP];
    switch (m->event) {
    case NOTE_SECTION:
        snprintf(section_now, sizeof section_now, "[%s]", show_text(m->text, q, 1));
        if (!extract_line && !strcmp(m->text, "extract")) extract_line = line;
        break;
    case NOTE_SECTION_UNKNOWN: {
        char sections[NAME_LIST_CAP];
        snprintf(section_now, sizeof section_now, "[%s]", show_text(m->text, q, 1));
        add_finding(line, CK_UNKNOWN_SECTION,
                    "unknown section %s (known: %s, tab.<id>, lang.<code>; names are "
                    "compared with case): the launcher ignores its lines",
                    section_now, settings_sections(sections, sizeof sections));
        break;
    }
    case NOTE_TAB: on_tab(line, m->index); break;
    case NOTE_TAB_DROPPED: {
        char which[ORDINAL_CAP + 4];
        add_finding(line, CK_TABLE_FULL,
                    "[%s]: %s tab; the launcher shows %d and drops this one and its fields",
                    show_text(m->text, q, 1), nth(m->n + 1, which, sizeof which), m->n);
        break;
    }
    default: break;
    }
}

// Lines skipped, keys set and keys unknown.
static void on_line_note(const IniNote* m, int line) {
    char q[QUOTE_CAP];
    switch (m->event) {
    case NOTE_NO_EQUALS:
        add_finding(line, CK_SKIPPED, "the line is skipped: no comment, no [section] and no \"=\": %s",
                    quote(m->text, q));
        break;
    case NOTE_NO_BRACKET:
        add_finding(line, CK_SKIPPED,
                    "the line is skipped: a \"[\" without \"]\"; the lines below stay in %s",
                    section_now[0] ? section_now : "no section");
        break;
    case NOTE_ABOVE_SECTIONS:
        add_finding(line, CK_SKIPPED, "key %s stands above the first [section]: the launcher ignores it",
                    quote(m->text, q));
        break;
    case NOTE_KEY_SET: on_key_set(line, m->index); break;
    case NOTE_KEY_UNKNOWN: {
        char keys[NAME_LIST_CAP];
        add_finding(line, CK_UNKNOWN_KEY, "[%s]: unknown key %s (known: %s): the launcher ignores it",
                    m->what, quote(m->text, q), known_keys(m->what, keys, sizeof keys));
        break;
    }
    case NOTE_SEED_NO_SLASH:
        add_finding(line, CK_BAD_VALUE,
                    "seed %s has no \"/\" between the section and the file: the launcher "
                    "ignores it",
                    quote(m->text, q));
        break;
    default: break;
    }
}

// What a field's declaration says: its parts, its type and its range.
static void on_declaration_note(const IniNote* m, int line) {
    char q[QUOTE_CAP];
    switch (m->event) {
    case NOTE_DECL_EMPTY:
        add_finding(line, CK_DECLARATION, "field %s has an empty declaration: the launcher skips it",
                    quote(m->text, q));
        break;
    case NOTE_DECL_PARTS:
        add_finding(line, CK_DECLARATION,
                    "field %s has %d part%s; a field needs Section/key|type|label: the "
                    "launcher skips it",
                    quote(m->text, q), m->n, m->n == 1 ? "" : "s");
        break;
    case NOTE_DECL_NO_SLASH:
        add_finding(line, CK_DECLARATION,
                    "field %s: its first part has no \"/\" between section and key: the "
                    "launcher skips it",
                    quote(m->text, q));
        break;
    case NOTE_TYPE_WORD: {
        char r[QUOTE_CAP], types[NAME_LIST_CAP];
        add_finding(line, CK_FIELD_TYPE, "field %s: type %s is not a field type (%s); it becomes a %s field",
                    quote(field_id(m->index), q), quote(m->text, r), type_names(types, sizeof types),
                    FIELD_TYPE_NAMES[FT_TEXT]);
        break;
    }
    case NOTE_INT_RANGE: {
        char r[QUOTE_CAP];
        quote(m->text, r);
        if (m->n == 2)
            add_finding(line, CK_INT_RANGE, "field %s: range %s: the text after %d-%d is ignored",
                        quote(field_id(m->index), q), r, F[m->index].lo, F[m->index].hi);
        else
            add_finding(line, CK_INT_RANGE, "field %s: range %s is no lo-hi; the launcher uses %d-%d",
                        quote(field_id(m->index), q), r, F[m->index].lo, F[m->index].hi);
        break;
    }
    case NOTE_INT_EMPTY:
        add_finding(line, CK_INT_RANGE,
                    "field %s: range %d-%d is empty (the lower bound is above the upper); "
                    "every save writes %d",
                    quote(field_id(m->index), q), F[m->index].lo, F[m->index].hi, F[m->index].hi);
        break;
    default: break;
    }
}

// Fields and translation lines taken into the tables, or dropped when they are full.
static void on_field_note(const IniNote* m, int line) {
    char q[QUOTE_CAP];
    switch (m->event) {
    case NOTE_FIELD:
        if (m->index >= 0 && m->index < MAX_FIELDS) field_line[m->index] = line;
        break;
    case NOTE_FIELD_DROPPED: {
        char which[ORDINAL_CAP + 4];
        add_finding(line, CK_TABLE_FULL, "field %s: %s field; the launcher keeps %d and drops this one",
                    quote(m->text, q), nth(m->n + 1, which, sizeof which), m->n);
        break;
    }
    case NOTE_OVERRIDE:
        if (m->index >= 0 && m->index < MAX_OVERRIDES) ov_line[m->index] = line;
        break;
    case NOTE_OVERRIDE_DROPPED: {
        char which[ORDINAL_CAP + 4];
        add_finding(line, CK_TABLE_FULL,
                    "translation %s: %s [lang.*] line; the launcher keeps %d and drops "
                    "this one",
                    quote(m->text, q), nth(m->n + 1, which, sizeof which), m->n);
        break;
    }
    default: break;
    }
}

// Notes that the reading and the overrides both give.
static void on_shared_note(const IniNote* m, int line) {
    char q[QUOTE_CAP];
    switch (m->event) {
    case NOTE_PAD_MAP:
        map_line = line;
        map_ov = m->ov;
        break;
    case NOTE_PAD_BAD:
        // A blank between a last comma and the end of the map is no entry anybody meant.
        if (m->text[strspn(m->text, " \t")] == 0) break;
        add_finding(line, CK_PAD_MAP,
                    m->n == 0 ? "button %s is no name:code:mask (it has no \":\"): the launcher "
                                "skips it"
                              : "button %s: its code and mask are not both numbers: the launcher skips it",
                    quote(m->text, q));
        break;
    case NOTE_PAD_TRAILING:
        add_finding(line, CK_PAD_MAP, "the text %s after a button's mask is ignored (a \",\" missing?)",
                    quote(m->text, q));
        break;
    case NOTE_PAD_FULL:
        add_finding(line, CK_TABLE_FULL,
                    "the map holds more than %d buttons: the launcher keeps %d and ignores "
                    "%s and what follows",
                    m->n, m->n, quote(m->text, q));
        break;
    case NOTE_CUT_BYTES:
        add_finding(line, CK_CUT, "%s is cut to %d bytes (it has %d): %s", m->what, m->n,
                    (int)strlen(m->text), quote(m->text, q));
        break;
    case NOTE_CUT_CHARS:
        add_finding(line, CK_CUT, "%s is cut to %d characters: %s", m->what, m->n, quote(m->text, q));
        break;
    case NOTE_OV_NO_TARGET: {
        char code[QUOTE_CAP];
        add_finding(line, CK_OVERRIDE, "[lang.%s] %s: no tab, field or text has this key; it changes nothing",
                    show_text(m->ov >= 0 ? OV[m->ov].code : "", code, 1), quote(m->text, q));
        break;
    }
    case NOTE_OV_OPTS:
        if (m->index >= 0 && m->index < MAX_FIELDS) opts_line[m->index] = line;
        break;
    case NOTE_OV_NO_DESC: {
        char code[QUOTE_CAP], key[QUOTE_CAP];
        const TextOverride* o = m->ov >= 0 && m->ov < MAX_OVERRIDES ? &OV[m->ov] : NULL;
        add_finding(line, CK_OVERRIDE,
                    "[lang.%s] %s: field %s declares no description (a sixth part of its declaration); "
                    "it changes nothing",
                    show_text(o ? o->code : "", code, 1), quote(o ? o->key : "", key), quote(m->text, q));
        break;
    }
    default: break;
    }
}

static void listen_reading(const IniNote* m) {
    int line = note_line(m);
    on_byte_note(m, line);
    on_section_note(m, line);
    on_line_note(m, line);
    on_declaration_note(m, line);
    on_field_note(m, line);
    on_shared_note(m, line);
}

static void listen_language(const IniNote* m) { on_shared_note(m, note_line(m)); }

// ---------------------------------------------------------------- the tables, as written

static const char* type_name(int type) { return type >= 0 && type < FT_COUNT ? FIELD_TYPE_NAMES[type] : "?"; }

// 1 when s is a whole decimal number, with an optional sign, into *v.
static int whole_number(const char* s, long* v) {
    char* end = NULL;
    errno = 0;
    *v = strtol(s, &end, 10);
    return end != s && *end == 0 && errno == 0 && *v >= -2147483647L - 1 && *v <= 2147483647L;
}

// What the game's settings file holds when the launcher writes s: its bytes,
// read there in the ANSI code page. 1 with that text in out when it differs.
static int ansi_changes(const char* s, char* out, size_t cap) {
    wchar_t as_utf8[VALUE_CAP], as_acp[VALUE_CAP];
    utf8_to_wide(as_utf8, VALUE_CAP, s);
    acp_to_wide(as_acp, VALUE_CAP, s);
    if (!wcscmp(as_utf8, as_acp)) return 0;
    wide_to_utf8(out, cap, as_acp);
    return 1;
}

static void check_ansi(int line, const char* field, const char* what, const char* s) {
    char seen[VALUE_CAP];
    if (!ansi_changes(s, seen, sizeof seen)) return;
    char q1[QUOTE_CAP], q2[QUOTE_CAP], q3[QUOTE_CAP];
    add_finding(line, CK_ANSI,
                "field %s: %s %s reaches the game's settings file as %s: the launcher writes its "
                "UTF-8 bytes, and that file is read in the ANSI code page",
                quote(field, q1), what, quote(s, q2), quote(seen, q3));
}

// The key of field f that part (0, or 1 for a resolution's height key) names;
// null when f has no such key.
static const char* entry_key(const FieldDef* f, int part) {
    if (part == 0) return f->key;
    return f->type == FT_RESOLUTION && f->key2[0] ? f->key2 : NULL;
}

// What field f writes into the key that part names: its type, or which half of
// a resolution kept in two keys.
static const char* entry_role(const FieldDef* f, int part) {
    if (!entry_key(f, 1)) return type_name(f->type);
    return part == 0 ? "a resolution's width" : "a resolution's height";
}

static void check_same_entry(int i) {
    char q[QUOTE_CAP], q2[QUOTE_CAP];
    for (int j = 0; j < i; j++) {
        for (int pi = 0; pi < 2; pi++) {
            for (int pj = 0; pj < 2; pj++) {
                const char *ki = entry_key(&F[i], pi), *kj = entry_key(&F[j], pj);
                if (!ki || !kj || strcmp(F[j].sec, F[i].sec) || strcmp(kj, ki)) continue;
                // The same type in the same place writes the same text: no harm.
                if (!strcmp(entry_role(&F[j], pj), entry_role(&F[i], pi))) continue;
                char sec[QUOTE_CAP], key[QUOTE_CAP];
                add_finding(field_line[i], CK_SAME_KEY,
                            "field %s writes %s/%s as %s, and field %s on line %d writes it "
                            "as %s: every save writes both, this one last",
                            quote(F[i].id, q), show_text(F[i].sec, sec, 1), show_text(ki, key, 1),
                            entry_role(&F[i], pi), quote(F[j].id, q2), field_line[j], entry_role(&F[j], pj));
                return;
            }
        }
    }
}

static void check_duplicate_id(int i) {
    char q[QUOTE_CAP];
    for (int j = 0; j < i; j++) {
        if (F[j].tab != F[i].tab || strcmp(F[j].id, F[i].id) != 0) continue;
        add_finding(field_line[i], CK_DUPLICATE_ID,
                    "field %s again in this tab (first on line %d): a translation "
                    "of it changes both",
                    quote(F[i].id, q), field_line[j]);
        return;
    }
}

// What save makes of the number n: the lower bound first, then the upper one.
static long saved_number(long n, int lo, int hi) {
    if (n < lo) n = lo;
    if (n > hi) n = hi;
    return n;
}

static void check_number_default(int i) {
    const FieldDef* f = &F[i];
    char q[QUOTE_CAP], q2[QUOTE_CAP];
    long v = 0;
    if (!f->def[0]) return;
    int number = whole_number(f->def, &v);
    if (f->type == FT_BOOL && !number)
        add_finding(field_line[i], CK_DEFAULT,
                    "field %s: default %s is no number: the box starts %s (only a "
                    "number other than 0 ticks it)",
                    quote(f->id, q), quote(f->def, q2), atoi(f->def) ? "ticked" : "clear");
    // An empty range is told on its own: every save writes its upper bound.
    if (f->type != FT_INT || f->lo > f->hi) return;
    if (!number)
        add_finding(field_line[i], CK_DEFAULT, "field %s: default %s is no number: saving writes %ld",
                    quote(f->id, q), quote(f->def, q2), saved_number(atoi(f->def), f->lo, f->hi));
    else if (v < f->lo || v > f->hi)
        add_finding(field_line[i], CK_DEFAULT, "field %s: default %ld is outside %d-%d: saving writes %ld",
                    quote(f->id, q), v, f->lo, f->hi, saved_number(v, f->lo, f->hi));
}

static int line_of_opts(int i);

// A resolution's default is WIDTHxHEIGHT (or, in one key, in the field's own
// separator); its options are the separator of its one key.
static void check_resolution(int i) {
    const FieldDef* f = &F[i];
    if (f->type != FT_RESOLUTION) return;
    char q[QUOTE_CAP], q2[QUOTE_CAP];
    int32_t w, h;
    if (f->def[0] && !parse_resolution(f->def, "x", &w, &h) &&
        (f->key2[0] || !parse_resolution(f->def, resolution_sep(f), &w, &h)))
        add_finding(field_line[i], CK_DEFAULT,
                    "field %s: default %s is no WIDTHxHEIGHT: the field starts with the screen's "
                    "current mode",
                    quote(f->id, q), quote(f->def, q2));
    if (f->opts[0] && strcmp(resolution_sep(f), f->opts) != 0)
        add_finding(line_of_opts(i), CK_DECLARATION,
                    "field %s: separator %s holds a digit or is longer than %d bytes: the field "
                    "writes WIDTHxHEIGHT",
                    quote(f->id, q), quote(f->opts, q2), RESOLUTION_SEP_CAP - 1);
    else if (f->opts[0] && f->key2[0])
        add_finding(line_of_opts(i), CK_DECLARATION,
                    "field %s: separator %s is not used: the width and the height have keys of "
                    "their own",
                    quote(f->id, q), quote(f->opts, q2));
}

static void check_fields(void) {
    for (int i = 0; i < nf; i++) {
        check_same_entry(i);
        check_duplicate_id(i);
        check_number_default(i);
        check_resolution(i);
        check_ansi(field_line[i], F[i].id, "section", F[i].sec);
        check_ansi(field_line[i], F[i].id, "key", F[i].key);
        check_ansi(field_line[i], F[i].id, "key", F[i].key2);
        check_ansi(field_line[i], F[i].id, "default", F[i].def);
    }
}

// 1 when the placeholder at p stands inside double quotes of cmd.
static int quoted_at(const char* cmd, const char* p) {
    int quotes = 0;
    for (const char* c = cmd; c < p; c++)
        if (*c == '"') quotes++;
    return quotes % 2 == 1;
}

static void check_placeholder(const char* name) {
    for (const char* p = strstr(X_cmd, name); p; p = strstr(p + 1, name)) {
        if (quoted_at(X_cmd, p)) continue;
        add_finding(line_of_key("extract", "cmd"), CK_EXTRACT,
                    "cmd: %s is not inside double quotes: a path with "
                    "a blank reaches the command as several arguments",
                    name);
        return;
    }
}

static int same_word_nocase(const char* a, const char* b) {
    while (*a && *b && tolower((unsigned char)*a) == tolower((unsigned char)*b)) {
        a++;
        b++;
    }
    return *a == 0 && *b == 0;
}

// Only the extract mode makes folders of dir.
static void check_extract_dir(void) {
    wchar_t level[sizeof X_dir];
    if (!mode_is_extract() || extract_dir_usable(level, sizeof level / sizeof level[0])) return;
    char bad[3 * sizeof X_dir], q[QUOTE_CAP], q2[QUOTE_CAP];
    wide_to_utf8(bad, sizeof bad, level);
    add_finding(line_of_key("extract", "dir"), CK_EXTRACT,
                "dir %s: the folder %s cannot be made as written on Windows (a name ending in a blank or a "
                "dot, a reserved name or character): the launcher refuses every image",
                quote(X_dir, q), quote(bad, q2));
}

static void check_extract(void) {
    char q[QUOTE_CAP];
    if (!X_on) {
        if (extract_line)
            add_finding(extract_line, CK_EXTRACT,
                        "[extract] holds no key = value line: image import stays off");
        return;
    }
    if (!mode_is_extract() && !same_word_nocase(X_mode, "use"))
        add_finding(line_of_key("extract", "mode"), CK_EXTRACT,
                    "mode %s is neither extract nor use: the image is "
                    "used in place",
                    quote(X_mode, q));
    // No file name is as short as "." and a token, so only a token too long to match answers so.
    if (!X_cmd[0] && accept_check(L"", X_accept) == ACCEPT_TOKEN_TOO_LONG)
        add_finding(line_of_key("extract", "accept"), CK_EXTRACT,
                    "accept: an extension longer than %d characters "
                    "can never match: the launcher refuses every file it does not accept otherwise",
                    (int)TOKEN_MAX_CHARS);
    char sec[sizeof X_set], key[sizeof X_set];
    if (X_set[0] && split_entry(X_set, sec, sizeof sec, key, sizeof key) != 0)
        add_finding(line_of_key("extract", "set"), CK_EXTRACT,
                    "set %s has no \"/\" between section and key: the "
                    "image's path is written nowhere",
                    quote(X_set, q));
    check_placeholder("{src}");
    check_placeholder("{dst}");
    check_extract_dir();
}

// ---------------------------------------------------------------- the tables, in one language

static int line_of_opts(int i) { return opts_line[i] ? opts_line[i] : field_line[i]; }

// The values of a choice list as a message lists them, "0, 2, 4".
static const char* choice_values(const char* opts, char* out, size_t cap) {
    char v[VALUE_CAP], q[QUOTE_CAP];
    out[0] = 0;
    for (int s = 0; choice_value(opts, s, v, sizeof v); s++) list_name(out, cap, show_text(v, q, 1));
    return out;
}

// A blank entry shows a blank line that saves an empty value; of two entries
// with one value the list always selects the later.
static void check_choice_entries(int i, int line) {
    const FieldDef* f = &F[i];
    char q[QUOTE_CAP], q2[QUOTE_CAP], label[VALUE_CAP], v[VALUE_CAP], other[VALUE_CAP];
    for (int s = 0; choice_entry(f->opts, s, label, sizeof label, v, sizeof v); s++) {
        if (!label[0] && !v[0])
            add_finding(
                line, CK_CHOICE,
                "field %s: entry %d of the choice is empty: the list shows a blank line that saves an "
                "empty value",
                quote(f->id, q), s + 1);
        for (int j = 0; j < s; j++) {
            if (!choice_value(f->opts, j, other, sizeof other) || strcmp(other, v) != 0) continue;
            add_finding(
                line, CK_CHOICE,
                "field %s: entry %d of the choice repeats the value %s of entry %d: that value always "
                "shows the later entry",
                quote(f->id, q), s + 1, quote(v, q2), j + 1);
            break;
        }
    }
}

// 1 when the two lists hold the same values in the same order.
static int same_choice_values(const char* a, const char* b) {
    char va[VALUE_CAP], vb[VALUE_CAP];
    for (int s = 0;; s++) {
        int ha = choice_value(a, s, va, sizeof va), hb = choice_value(b, s, vb, sizeof vb);
        if (ha != hb) return 0;
        if (!ha) return 1;
        if (strcmp(va, vb) != 0) return 0;
    }
}

// A translation changes the labels only: with other values, a stored value
// that it lacks is shown apart from its entries, and one it adds is a value
// the game was never declared to take.
static void check_choice_translation(int i) {
    const FieldDef* f = &F[i];
    if (!opts_line[i] || same_choice_values(f->opts, f->base_opts)) return;
    char q[QUOTE_CAP], mine[NAME_LIST_CAP], base[NAME_LIST_CAP];
    add_finding(opts_line[i], CK_CHOICE,
                "field %s: the translated choice holds the values (%s), the list on line %d holds (%s): "
                "a translation changes the labels only",
                quote(f->id, q), choice_values(f->opts, mine, sizeof mine), field_line[i],
                choice_values(f->base_opts, base, sizeof base));
}

// 1 when opts has an entry of value v.
static int choice_holds(const char* opts, const char* v) {
    char e[VALUE_CAP];
    for (int s = 0; choice_value(opts, s, e, sizeof e); s++)
        if (!strcmp(e, v)) return 1;
    return 0;
}

static void check_choice(int i) {
    const FieldDef* f = &F[i];
    char q[QUOTE_CAP], q2[QUOTE_CAP], v[VALUE_CAP];
    int line = line_of_opts(i);
    if (!choice_value(f->opts, 0, v, sizeof v)) {
        add_finding(line, CK_CHOICE,
                    "field %s: the choice has no entries: the list is empty and saves an empty "
                    "value",
                    quote(f->id, q));
        return;
    }
    for (int s = 0; choice_value(f->opts, s, v, sizeof v); s++) check_ansi(line, f->id, "choice value", v);
    check_choice_entries(i, line);
    check_choice_translation(i);
    // A default that the declared list holds and a translation lacks is told as the translation's.
    if (f->def[0] && !choice_holds(f->opts, f->def) && !choice_holds(f->base_opts, f->def))
        add_finding(line, CK_DEFAULT,
                    "field %s: default %s is none of the entries: the list shows it as it is, after the "
                    "entries, and saving writes it",
                    quote(f->id, q), quote(f->def, q2));
}

static const char* map_source(char* out, size_t cap) {
    char code[QUOTE_CAP];
    if (map_ov >= 0)
        snprintf(out, cap, "the pad.map of [lang.%s] on line %d", show_text(OV[map_ov].code, code, 1),
                 map_line);
    else if (map_line)
        snprintf(out, cap, "the [pad] map on line %d", map_line);
    else
        snprintf(out, cap, "the [pad] map, which is missing");
    return out;
}

static void check_pad_default(int i) {
    const FieldDef* f = &F[i];
    char q[QUOTE_CAP], q2[QUOTE_CAP], src[120];
    if (!f->def[0]) return;
    long v = 0;
    if (!whole_number(f->def, &v)) {
        if (atoi(f->def))
            add_finding(field_line[i], CK_DEFAULT,
                        "field %s: default %s is no button code: the field starts with "
                        "the code %d",
                        quote(f->id, q), quote(f->def, q2), atoi(f->def));
        else
            add_finding(field_line[i], CK_DEFAULT,
                        "field %s: default %s is no button code: the field starts with "
                        "no button",
                        quote(f->id, q), quote(f->def, q2));
        return;
    }
    if (v == 0) return;
    for (int k = 0; k < np_; k++)
        if (P[k].code == v) return;
    // The caption as the launcher makes it, in the language being checked.
    wchar_t caption[PAD_CAPTION_CAP];
    pad_code_caption((int32_t)v, caption, PAD_CAPTION_CAP);
    char shown[3 * PAD_CAPTION_CAP];
    wide_to_utf8(shown, sizeof shown, caption);
    add_finding(field_line[i], CK_DEFAULT,
                "field %s: default %ld is the code of no button in %s: the button "
                "shows \"%s\"",
                quote(f->id, q), v, map_source(src, sizeof src), shown);
}

// A button's name as a message shows it.
static const char* button_name(int k, char* out) {
    char name[BUTTON_NAME_CAP];
    wide_to_utf8(name, sizeof name, P[k].name);
    return quote(name, out);
}

static void check_pad_map(void) {
    char name[QUOTE_CAP], other[QUOTE_CAP];
    for (int k = 0; k < np_; k++) {
        button_name(k, name);
        if ((P[k].mask & GAMEPAD_BITS) == 0)
            add_finding(map_line, CK_PAD_MAP,
                        "button %s: mask 0x%X holds no gamepad input: it can never be "
                        "pressed",
                        name, P[k].mask);
        for (int j = 0; j < k; j++) {
            button_name(j, other);
            if (P[j].code == P[k].code)
                add_finding(map_line, CK_PAD_MAP,
                            "button %s repeats the code %d of %s: a field holding it "
                            "shows %s",
                            name, P[k].code, other, other);
            else if (P[j].mask == P[k].mask)
                add_finding(map_line, CK_PAD_MAP,
                            "button %s repeats the mask 0x%X of %s: pressing it "
                            "captures %s",
                            name, P[k].mask, other, other);
        }
    }
}

static void check_language(void) {
    for (int i = 0; i < nf; i++) {
        if (F[i].type == FT_CHOICE) check_choice(i);
        if (F[i].type == FT_PAD) check_pad_default(i);
    }
    check_pad_map();
}

// ---------------------------------------------------------------- the passes

static void reset_check(void) {
    nk = nk_lost = 0;
    memset(tab_line, 0, sizeof tab_line);
    memset(field_line, 0, sizeof field_line);
    memset(ov_line, 0, sizeof ov_line);
    memset(key_line, 0, sizeof key_line);
    section_now[0] = 0;
    extract_line = 0;
    in_language = 0;
    lang_now[0] = 0;
}

// Reads the file again, silently, as the launcher does at start.
static void reload(const wchar_t* path) {
    reset_config();
    ini_note = NULL;
    load_config_file(path);
    memset(opts_line, 0, sizeof opts_line);
    map_line = 0;
    map_ov = -1;
}

// The language codes of the [lang.*] sections, each once, in file order.
static int language_codes(char codes[][CODE_CAP], int max) {
    int n = 0;
    for (int k = 0; k < nov && n < max; k++) {
        int seen = 0;
        for (int j = 0; j < n && !seen; j++) seen = same_word_nocase(codes[j], OV[k].code);
        if (!seen) copy_bytes(codes[n++], CODE_CAP, OV[k].code);
    }
    return n;
}

// Reads the file as the launcher does, applies the overrides of code and
// checks what they leave.
static void check_in(const wchar_t* path, const char* code) {
    reload(path);
    map_line = read_map_line;
    set_language(code);
    ini_note = listen_language;
    apply_overrides();
    ini_note = NULL;
    check_language();
}

// A code that no [lang.*] section has: the texts as written.
static void no_code(char codes[][CODE_CAP], int n, char* out) {
    out[0] = 1;
    out[1] = 0;
    for (int tries = 0; tries < 30; tries++, out[0]++) {
        int used = 0;
        for (int k = 0; k < n && !used; k++) used = same_word_nocase(codes[k], out);
        if (!used) return;
    }
}

static void summarise(char* out, size_t cap, char codes[][CODE_CAP], int ncodes, const char* lang) {
    int types[FT_COUNT] = {0};
    for (int i = 0; i < nf; i++)
        if (F[i].type >= 0 && F[i].type < FT_COUNT) types[F[i].type]++;
    char list[CODE_LIST_CAP] = "";
    for (int k = 0; k < ncodes; k++) {
        size_t n = strlen(list);
        snprintf(list + n, sizeof list - n, "%s%s", k ? ", " : " (", codes[k]);
    }
    if (ncodes) {
        size_t n = strlen(list);
        snprintf(list + n, sizeof list - n, ")");
    }
    char ex[40];
    if (X_on)
        snprintf(ex, sizeof ex, "on, mode %s", mode_is_extract() ? "extract" : "use");
    else
        snprintf(ex, sizeof ex, "off");
    char in[40] = "";
    if (lang) snprintf(in, sizeof in, ", checked in \"%s\"", g_code);
    char lost[40] = "";
    if (nk_lost) snprintf(lost, sizeof lost, " (%d more not shown)", nk_lost);
    char by_type[NAME_LIST_CAP] = "";
    for (int t = 0; t < FT_COUNT; t++) {
        char one[ORDINAL_CAP + 16];
        snprintf(one, sizeof one, "%d %s", types[t], FIELD_TYPE_NAMES[t]);
        list_name(by_type, sizeof by_type, one);
    }
    snprintf(out, cap,
             "%d tab%s, %d field%s (%s), %d language%s%s, %d pad button%s, [extract] %s%s: %d finding%s%s",
             nt, nt == 1 ? "" : "s", nf, nf == 1 ? "" : "s", by_type, ncodes, ncodes == 1 ? "" : "s", list,
             np_, np_ == 1 ? "" : "s", ex, in, nk + nk_lost, nk + nk_lost == 1 ? "" : "s", lost);
}

// The seed file lies beside launcher.ini, as it lies beside the launcher.
static void check_seed_mark(const wchar_t* path) {
    if (!LS.seed_file[0]) return;
    wchar_t seed[520], name[260];
    copy_wide(seed, sizeof seed / sizeof seed[0], path);
    wchar_t* cut = wcsrchr(seed, L'\\');
    wchar_t* slash = wcsrchr(seed, L'/');
    if (slash && (!cut || slash > cut)) cut = slash;
    utf8_to_wide(name, sizeof name / sizeof name[0], LS.seed_file);
    size_t at = cut ? (size_t)(cut - seed) + 1 : 0;
    wfmt(seed + at, sizeof seed / sizeof seed[0] - at, L"%s", name);
    if (!profile_file_has_mark(seed)) return;
    char q[QUOTE_CAP];
    add_finding(
        line_of_key("launcher", "seed"), CK_BOM,
        "seed file %s starts with a UTF-8 byte-order mark: the launcher reads past it, but Windows' "
        "profile functions, and a game reading the file with them, take it for part of the first line",
        quote(LS.seed_file, q));
}

// ---------------------------------------------------------------- the DAT of known dumps

static long read_dat(void* source, void* buf, size_t n) {
    FILE* f = (FILE*)source;
    size_t got = fread(buf, 1, n, f);
    return got == 0 && ferror(f) ? -1 : (long)got;
}

// Each thing the DAT holds that the import's check cannot use, at its own
// line of the DAT, on the line of launcher.ini that names the DAT.
static void on_dat_note(void*, const char* file, uint32_t line, const char* what) {
    char q[QUOTE_CAP];
    add_finding(line_of_key("extract", "dat"), CK_DAT, "dat %s: %s:%u: %s", quote(X_dat, q), file,
                (unsigned)line, what);
}

// The DAT lies beside launcher.ini, as it lies beside the launcher.
static void check_dat(const wchar_t* ini_path) {
    char q[QUOTE_CAP];
    int line = line_of_key("extract", "dat");
    if (X_check[0] && !check_is_strict() && !same_word_nocase(X_check, "warn"))
        add_finding(line_of_key("extract", "check"), CK_EXTRACT,
                    "check %s is neither warn nor strict: a disc the DAT does not confirm is imported with "
                    "a warning",
                    quote(X_check, q));
    if (!X_dat[0]) return;
    if (!dat_path_usable(X_dat)) {
        add_finding(line, CK_DAT,
                    "dat %s does not name a file inside the launcher's folder: the launcher does not read it "
                    "and every import says so",
                    quote(X_dat, q));
        return;
    }
    wchar_t dat[520], name[260];
    copy_wide(dat, sizeof dat / sizeof dat[0], ini_path);
    wchar_t* cut = wcsrchr(dat, L'\\');
    wchar_t* slash = wcsrchr(dat, L'/');
    if (slash && (!cut || slash > cut)) cut = slash;
    utf8_to_wide(name, sizeof name / sizeof name[0], X_dat);
    size_t at = cut ? (size_t)(cut - dat) + 1 : 0;
    wfmt(dat + at, sizeof dat / sizeof dat[0] - at, L"%s", name);
    FILE* f = plat_open_read(dat);
    if (!f) {
        add_finding(line, CK_DAT, "dat %s cannot be opened (%s): every import says so", quote(X_dat, q),
                    plat_open_error(errno));
        return;
    }
    static KxDatAnswer answer;
    kx_dat_match_source(read_dat, f, X_dat, NULL, &answer, on_dat_note, NULL);
    fclose(f);
    if (answer.findings > KX_DAT_NOTES)
        add_finding(line, CK_DAT, "dat %s: %u more findings", quote(X_dat, q),
                    (unsigned)(answer.findings - KX_DAT_NOTES));
}

int check_file(const wchar_t* path, const char* lang, char* summary, size_t summary_cap) {
    reset_check();
    if (summary_cap) summary[0] = 0;
    FILE* f = plat_open_read(path);
    if (!f) {
        snprintf(summary, summary_cap, "cannot read the file: %s", plat_open_error(errno));
        return CHECK_UNREADABLE;
    }
    fclose(f);

    reset_config();
    map_line = 0;
    map_ov = -1;
    ini_note = listen_reading;
    load_config_file(path);
    ini_note = NULL;
    check_fields();
    check_extract();
    check_seed_mark(path);
    check_dat(path);

    read_map_line = map_line;
    static char codes[MAX_CODES][CODE_CAP];
    int ncodes = language_codes(codes, MAX_CODES);
    char code[sizeof g_code];
    if (lang) {
        language_of_setting(lang, code, sizeof code);
        check_in(path, code);
    } else {
        no_code(codes, ncodes, code);
        check_in(path, code);
        for (int k = 0; k < ncodes; k++) {
            copy_bytes(lang_now, sizeof lang_now, codes[k]);
            in_language = 1;
            check_in(path, codes[k]);
            in_language = 0;
        }
    }
    sort_findings();
    // The counts of the texts as written, whatever language was checked last.
    reload(path);
    set_language(code);
    summarise(summary, summary_cap, codes, ncodes, lang);
    return nk + nk_lost ? CHECK_FINDINGS : CHECK_CLEAN;
}
