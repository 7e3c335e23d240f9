// The language in effect and the rewriting of launcher.ini's texts for it.
#include "ini_notes.h"

#include <ctype.h>
#include <string.h>
#include <wctype.h>

char g_code[16] = "en";
int g_lang;
// clang-format off
LANGID (WINAPI* ui_language)(void) = plat_ui_language;
// clang-format on

enum { LOCALE_NAME_CAP = 85, MAP_COPY_CAP = 600 };

// ASCII-only comparison without case: language codes are plain letters and
// must not depend on the user's locale.
static int same_nocase(const char* a, const char* b) {
    while (*a && *b) {
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return 0;
        a++;
        b++;
    }
    return *a == *b;
}

// The code of the Windows user-interface language: its locale name up to the
// first "-", lowered.
static void code_from_ui(char* code, size_t cap) {
    wchar_t name[LOCALE_NAME_CAP];
    memset(name, 0, sizeof name);
    if (plat_locale_name(ui_language(), name, LOCALE_NAME_CAP) == 0) copy_wide(name, LOCALE_NAME_CAP, L"en");
    size_t n = 0;
    while (name[n] && name[n] != L'-' && n + 1 < cap) {
        code[n] = (char)(towlower(name[n]) & 0xFF);
        n++;
    }
    code[n] = 0;
}

void language_of_setting(const char* setting, char* code, size_t cap) {
    if (cap == 0) return;
    if (!setting[0] || same_nocase(setting, "auto")) {
        code_from_ui(code, cap);
        return;
    }
    size_t n = copy_bytes(code, cap, setting);
    for (size_t k = 0; k < n; k++) code[k] = (char)tolower((unsigned char)code[k]);
}

void set_language(const char* code) {
    size_t n = copy_bytes(g_code, sizeof g_code, code);
    for (size_t k = 0; k < n; k++) g_code[k] = (char)tolower((unsigned char)g_code[k]);
    g_lang = strcmp(g_code, "fr") == 0 ? 1 : 0;
}

void pick_language(void) {
    char code[sizeof g_code];
    language_of_setting(LS.lang, code, sizeof code);
    set_language(code);
}

// The tab that takes key: the first whose id is the key or the key's part
// before a "."; -1 when none does.
static int tab_of_key(const char* key) {
    for (int t = 0; t < nt; t++) {
        size_t n = strlen(T[t].id);
        if (strncmp(key, T[t].id, n) == 0 && (key[n] == 0 || key[n] == '.')) return t;
    }
    return -1;
}

// rest is "<id><part>" for the field id: "<id>.opts", "<id>.desc".
static int is_part_key(const char* rest, const char* id, const char* part) {
    size_t n = strlen(id);
    return strncmp(rest, id, n) == 0 && strcmp(rest + n, part) == 0;
}

// A description is translated where the field declares one: the player would
// otherwise see an explanation in one language only, which the author did
// not write for the others.
static void override_desc(int i, const char* value) {
    FieldDef* f = &F[i];
    if (f->desc[0])
        store_wide(f->desc, DESC_CAP, value, i, "the translated description");
    else
        ini_tell(NOTE_OV_NO_DESC, i, 0, NULL, f->id);
}

// The number of fields of tab t that the override's key names.
static int override_fields(int t, const char* rest, const char* value) {
    int taken = 0;
    for (int i = 0; i < nf; i++) {
        FieldDef* f = &F[i];
        if (f->tab != t) continue;
        if (strcmp(rest, f->id) == 0) {
            store_wide(f->label, sizeof f->label / sizeof f->label[0], value, i, "the translated label");
            taken++;
        } else if (is_part_key(rest, f->id, ".opts")) {
            store_utf8(f->opts, sizeof f->opts, value, i, "the translated options");
            ini_tell(NOTE_OV_OPTS, i, 0, NULL, f->id);
            taken++;
        } else if (is_part_key(rest, f->id, ".desc")) {
            override_desc(i, value);
            taken++;
        }
    }
    return taken;
}

static void apply_one(const TextOverride* o) {
    if (strcmp(o->key, "title") == 0) {
        store_utf8(LS.game_title, sizeof LS.game_title, o->value, -1, "the translated title");
        return;
    }
    if (strcmp(o->key, "pad.map") == 0) {
        // pad_map cuts its text apart; the override stays whole.
        char copy[MAP_COPY_CAP];
        copy_utf8(copy, sizeof copy, o->value);
        pad_map(copy);
        return;
    }
    int t = tab_of_key(o->key);
    if (t < 0) {
        ini_tell(NOTE_OV_NO_TARGET, -1, 0, NULL, o->key);
        return;
    }
    const char* rest = o->key + strlen(T[t].id);
    if (rest[0] == 0) {
        store_wide(T[t].label, sizeof T[t].label / sizeof T[t].label[0], o->value, t,
                   "the translated caption");
        return;
    }
    rest++;
    if (strcmp(rest, "header") == 0)
        store_wide(T[t].header, sizeof T[t].header / sizeof T[t].header[0], o->value, t,
                   "the translated header");
    else if (override_fields(t, rest, o->value) == 0)
        ini_tell(NOTE_OV_NO_TARGET, t, 0, NULL, o->key);
}

void apply_overrides(void) {
    for (int k = 0; k < nov; k++) {
        if (!same_nocase(OV[k].code, g_code)) continue;
        ini_note_ov = k;
        apply_one(&OV[k]);
    }
    ini_note_ov = -1;
}
