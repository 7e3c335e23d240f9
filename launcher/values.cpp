// The field values in the game's settings file: where each comes from, how a
// control shows it and how save writes it back.
#include "kit_launcher.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    NAME_CAP = 128,  // a section or key name; the longest, of [extract] set, has 99 bytes
    SEED_LINE_CAP = 512,
    OPTS_COPY_CAP = 256,
    MAX_CHOICES = 128,  // 255 bytes hold at most 128 one-byte entries
    CHOICE_LABEL_CAP = 100
};

// The entries of a choice field's options, cut apart in a copy of them.
struct ChoiceList {
    char buf[OPTS_COPY_CAP];
    int n;
    char* label[MAX_CHOICES];
    char* value[MAX_CHOICES];
};

// Splits opts at ","; an entry "label=value" names both, a bare entry is its
// own label and value. Empty pieces between commas are no entries.
static void split_choices(const char* opts, ChoiceList* c) {
    copy_bytes(c->buf, sizeof c->buf, opts);
    c->n = 0;
    char* s = c->buf;
    while (*s && c->n < MAX_CHOICES) {
        char* comma = strchr(s, ',');
        char* next = comma ? comma + 1 : s + strlen(s);
        if (comma) *comma = 0;
        if (*s) {
            char* entry = trim(s);
            char* eq = strchr(entry, '=');
            if (eq) {
                *eq = 0;
                c->label[c->n] = trim(entry);
                c->value[c->n] = trim(eq + 1);
            } else {
                c->label[c->n] = entry;
                c->value[c->n] = entry;
            }
            c->n++;
        }
        s = next;
    }
}

// The file stays ANSI bytes, but its path may hold characters that the ANSI
// code page lacks (a Polish user name on a Western system, say), and the
// byte functions could not open it. The wide functions take the path as it is;
// the texts cross the code page both ways, which gives back every byte that
// the code page maps, so the file holds what the byte functions would write.
// A file that does not exist is created in the code page, not in UTF-16.
void game_ini_get(const char* sec, const char* key, const char* def, char* out, size_t out_cap) {
    size_t cap = out_cap < (size_t)VALUE_CAP ? out_cap : (size_t)VALUE_CAP;
    // The profile functions would take the mark for part of the first line.
    if (profile_file_has_mark(ini_game_w)) {
        if (!profile_file_get(ini_game_w, sec, key, out, cap)) copy_bytes(out, cap, def);
        return;
    }
    wchar_t wsec[NAME_CAP], wkey[NAME_CAP], wdef[VALUE_CAP], wval[VALUE_CAP];
    acp_to_wide(wsec, sizeof wsec / sizeof wsec[0], sec);
    acp_to_wide(wkey, sizeof wkey / sizeof wkey[0], key);
    acp_to_wide(wdef, VALUE_CAP, def);
    memset(wval, 0, sizeof wval);
    plat_profile_read(wsec, wkey, wdef, wval, VALUE_CAP, ini_game_w);
    wide_to_acp(out, out_cap < (size_t)VALUE_CAP ? out_cap : (size_t)VALUE_CAP, wval);
}

// clang-format off
BOOL (WINAPI* settings_write)(LPCWSTR sec, LPCWSTR key, LPCWSTR value, LPCWSTR file) = plat_profile_write;
// clang-format on

// The system's reason for the last write that did not reach the file, for the
// message that says so; 0 when the value itself was refused.
static DWORD put_error;

int game_ini_put(const char* sec, const char* key, const char* value) {
    // A recorded path may take up to 1099 bytes of the code page; every byte
    // gives at most one UTF-16 unit, so this holds any such value whole.
    // A value cut here would name another folder in the game's settings.
    enum { PUT_CAP = 1100 };
    wchar_t wsec[NAME_CAP], wkey[NAME_CAP], wval[PUT_CAP];
    if (strlen(value) >= PUT_CAP) {
        put_error = 0;
        return -1;
    }
    if (profile_file_has_mark(ini_game_w)) return profile_file_put(ini_game_w, sec, key, value);
    acp_to_wide(wsec, sizeof wsec / sizeof wsec[0], sec);
    acp_to_wide(wkey, sizeof wkey / sizeof wkey[0], key);
    acp_to_wide(wval, PUT_CAP, value);
    if (settings_write(wsec, wkey, wval, ini_game_w)) return 0;
    put_error = plat_last_error();
    return -1;
}

int choice_entry(const char* opts, int s, char* label, size_t label_cap, char* value, size_t value_cap) {
    if (label_cap) label[0] = 0;
    if (value_cap) value[0] = 0;
    ChoiceList c;
    split_choices(opts, &c);
    if (s < 0 || s >= c.n) return 0;
    copy_bytes(label, label_cap, c.label[s]);
    copy_bytes(value, value_cap, c.value[s]);
    return 1;
}

int choice_value(const char* opts, int s, char* out, size_t out_cap) {
    char label[CHOICE_LABEL_CAP];
    return choice_entry(opts, s, label, sizeof label, out, out_cap);
}

int seed_value(const char* key, char* out, size_t out_cap) {
    if (out_cap) out[0] = 0;
    if (!LS.seed_file[0]) return 0;
    wchar_t name[260];
    utf8_to_wide(name, sizeof name / sizeof name[0], LS.seed_file);
    wchar_t path[520];
    wfmt(path, sizeof path / sizeof path[0], L"%s\\%s", dir, name);
    FILE* f = plat_open_read(path);
    if (!f) return 0;
    size_t klen = strlen(key);
    char line[SEED_LINE_CAP];
    int found = 0;
    int first = 1;
    while (!found && fgets(line, sizeof line, f)) {
        // An editor's byte-order mark would hide the first line's key.
        size_t mark = first ? profile_skip_mark(line, strlen(line)) : 0;
        if (mark) memmove(line, line + mark, strlen(line + mark) + 1);
        first = 0;
        if (line[0] == ';') continue;
        if (strncmp(line, key, klen) != 0 || line[klen] != '=') continue;
        char* v = line + klen + 1;
        v[strcspn(v, "\r\n;")] = 0;
        size_t n = strlen(v);
        while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\t')) v[--n] = 0;
        copy_bytes(out, out_cap < (size_t)VALUE_CAP ? out_cap : (size_t)VALUE_CAP, v);
        found = 1;
    }
    fclose(f);
    return found;
}

// The value of sec/key in the seed file; 0 when it holds none.
static int seed_held(const char* sec, const char* key, char* out, size_t out_cap) {
    return LS.seed_section[0] && strcmp(LS.seed_section, sec) == 0 && seed_value(key, out, out_cap);
}

// The stored value of sec/key: the game's settings file, else the seed file;
// 0 when neither holds it.
static int stored_value(const char* sec, const char* key, char* out, size_t out_cap) {
    char buf[VALUE_CAP];
    game_ini_get(sec, key, MISSING_MARK, buf, sizeof buf);
    if (buf[0] != MISSING_MARK[0]) {
        copy_bytes(out, out_cap, buf);
        return 1;
    }
    return seed_held(sec, key, out, out_cap);
}

typedef int (*HeldValueFn)(const char* sec, const char* key, char* out, size_t out_cap);

// A resolution in two keys: each part that held() does not give is the
// default's; "" when neither part is held and no default is known.
static void load_two_keys(const FieldDef* fd, HeldValueFn held, char* out, size_t out_cap) {
    char def[VALUE_CAP], w[VALUE_CAP], h[VALUE_CAP];
    resolution_default(fd, def, sizeof def);
    char* def_h = strchr(def, '\n');
    if (def_h)
        *def_h++ = 0;
    else
        def_h = def + strlen(def);
    int has_w = held(fd->sec, fd->key, w, sizeof w);
    int has_h = held(fd->sec, fd->key2, h, sizeof h);
    if (!has_w && !has_h && !def[0]) {
        if (out_cap) out[0] = 0;
        return;
    }
    snprintf(out, out_cap, "%s\n%s", has_w ? w : def, has_h ? h : def_h);
}

void default_value(int i, char* out, size_t out_cap) {
    if (out_cap) out[0] = 0;
    if (i < 0 || i >= nf) return;
    const FieldDef* fd = &F[i];
    if (fd->type == FT_RESOLUTION && fd->key2[0]) {
        load_two_keys(fd, seed_held, out, out_cap);
        return;
    }
    if (seed_held(fd->sec, fd->key, out, out_cap)) return;
    if (fd->type == FT_RESOLUTION)
        resolution_default(fd, out, out_cap);
    else
        copy_bytes(out, out_cap, fd->def);
}

void load_value(int i, char* out, size_t out_cap) {
    if (out_cap) out[0] = 0;
    if (i < 0 || i >= nf) return;
    const FieldDef* fd = &F[i];
    if (fd->type == FT_RESOLUTION && fd->key2[0]) {
        load_two_keys(fd, stored_value, out, out_cap);
        return;
    }
    char buf[VALUE_CAP];
    game_ini_get(fd->sec, fd->key, MISSING_MARK, buf, sizeof buf);
    if (buf[0] != MISSING_MARK[0]) {
        copy_bytes(out, out_cap, buf);
        return;
    }
    default_value(i, out, out_cap);
}

static void add_choice(HWND box, const wchar_t* label) { SendMessageW(box, CB_ADDSTRING, 0, (LPARAM)label); }

// A stored value that no entry holds: under the label that the declared list
// gives it, else as it is. A translation with an entry fewer would otherwise
// show another entry, which Save would then write.
static void add_kept_choice(const FieldDef* fd, const char* v) {
    ChoiceList base;
    split_choices(fd->base_opts, &base);
    wchar_t label[CHOICE_LABEL_CAP];
    label[0] = 0;
    for (int k = 0; k < base.n && !label[0]; k++)
        if (strcmp(base.value[k], v) == 0) utf8_to_wide(label, CHOICE_LABEL_CAP, base.label[k]);
    if (!label[0]) acp_to_wide(label, CHOICE_LABEL_CAP, v);
    add_choice(fd->hCtl, label);
}

// An empty value that no entry holds was never chosen: the first entry
// stands for it, as the list has always shown it.
static void show_choices(const FieldDef* fd, const char* v) {
    ChoiceList c;
    split_choices(fd->opts, &c);
    int sel = -1;
    for (int k = 0; k < c.n; k++) {
        wchar_t label[CHOICE_LABEL_CAP];
        utf8_to_wide(label, CHOICE_LABEL_CAP, c.label[k]);
        add_choice(fd->hCtl, label);
        if (strcmp(c.value[k], v) == 0) sel = k;
    }
    if (sel < 0 && v[0]) {
        add_kept_choice(fd, v);
        sel = c.n;
    }
    if (sel < 0 && c.n > 0) sel = 0;
    if (sel >= 0) SendMessageW(fd->hCtl, CB_SETCURSEL, (WPARAM)sel, 0);
}

// A resolution as the list shows it: "1920 × 1080".
static void mode_label(ScreenMode m, wchar_t* out, size_t cap) {
    wfmt(out, cap, L"%d \u00d7 %d", (int)m.w, (int)m.h);
}

// A stored value that names no mode of the screen stays, after the modes:
// as a resolution when it reads as one, else as it is (two keys with the
// sign between).
static void add_kept_resolution(const FieldDef* fd, const char* v) {
    wchar_t label[CHOICE_LABEL_CAP];
    ScreenMode m;
    const char* line_feed = strchr(v, '\n');
    if (resolution_of_value(fd, v, &m)) {
        mode_label(m, label, CHOICE_LABEL_CAP);
    } else if (fd->key2[0] && line_feed) {
        char w[VALUE_CAP];
        wchar_t ww[CHOICE_LABEL_CAP], wh[CHOICE_LABEL_CAP];
        copy_bytes(w, (size_t)(line_feed - v) + 1 < sizeof w ? (size_t)(line_feed - v) + 1 : sizeof w, v);
        acp_to_wide(ww, CHOICE_LABEL_CAP, w);
        acp_to_wide(wh, CHOICE_LABEL_CAP, line_feed + 1);
        wfmt(label, CHOICE_LABEL_CAP, L"%s \u00d7 %s", ww, wh);
    } else {
        acp_to_wide(label, CHOICE_LABEL_CAP, v);
    }
    add_choice(fd->hCtl, label);
}

// The screen's modes; the value's entry is selected, or kept after them. An
// empty value (no default known) selects nothing, and Save writes it empty.
static void show_resolutions(const FieldDef* fd, const char* v) {
    ScreenMode m;
    int has = resolution_of_value(fd, v, &m), sel = -1;
    for (int k = 0; k < nscreen_modes; k++) {
        wchar_t label[CHOICE_LABEL_CAP];
        mode_label(screen_modes[k], label, CHOICE_LABEL_CAP);
        add_choice(fd->hCtl, label);
        if (has && screen_modes[k].w == m.w && screen_modes[k].h == m.h) sel = k;
    }
    if (sel < 0 && v[0]) {
        add_kept_resolution(fd, v);
        sel = nscreen_modes;
    }
    if (sel >= 0) SendMessageW(fd->hCtl, CB_SETCURSEL, (WPARAM)sel, 0);
}

// Edit boxes get their text when they are created, so only the other kinds
// are set here.
void show_value(int i, const char* v) {
    if (i < 0 || i >= nf) return;
    FieldDef* fd = &F[i];
    copy_bytes(fd->kept, sizeof fd->kept, v);
    switch (fd->type) {
    case FT_BOOL:
        if (atoi(v) != 0) SendMessageW(fd->hCtl, BM_SETCHECK, BST_CHECKED, 0);
        break;
    case FT_CHOICE: show_choices(fd, v); break;
    case FT_RESOLUTION: show_resolutions(fd, v); break;
    case FT_PAD:
        fd->code = atoi(v);
        pad_text(i);
        break;
    default: break;
    }
}

void put_value(int i, const char* v) {
    if (i < 0 || i >= nf) return;
    FieldDef* fd = &F[i];
    wchar_t w[VALUE_CAP];
    switch (fd->type) {
    // show_value only ever checks a box and only ever adds entries.
    case FT_BOOL: SendMessageW(fd->hCtl, BM_SETCHECK, BST_UNCHECKED, 0); break;
    case FT_CHOICE: SendMessageW(fd->hCtl, CB_RESETCONTENT, 0, 0); break;
    case FT_PAD: break;
    default:
        acp_to_wide(w, VALUE_CAP, v);
        SetWindowTextW(fd->hCtl, w);
        break;
    }
    show_value(i, v);
}

// What save found of each field that it did not write as the control shows
// it: the field and the text that tells why (or how it was changed).
struct SaveNote {
    int field;
    int text_id;
};
static SaveNote save_notes[MAX_FIELDS];
static int nsave_notes;

static void note_field(int i, int text_id) {
    if (nsave_notes < MAX_FIELDS) save_notes[nsave_notes++] = {i, text_id};
}

enum FieldText { FIELD_AS_SHOWN = 0, FIELD_CHANGED = 1, FIELD_REFUSED_CHARS = 2, FIELD_REFUSED_LONG = 3 };

// The text of an edit box in the ANSI code page, exactly: a look-alike in the
// file would name another folder while the box shows the right one.
static int edit_text(const FieldDef* fd, char* text, size_t text_cap) {
    if (GetWindowTextLengthW(fd->hCtl) >= VALUE_CAP) return FIELD_REFUSED_LONG;
    wchar_t w[VALUE_CAP];
    memset(w, 0, sizeof w);
    GetWindowTextW(fd->hCtl, w, VALUE_CAP);
    return wide_to_acp_exact(text, text_cap, w) == 0 ? FIELD_AS_SHOWN : FIELD_REFUSED_CHARS;
}

void int_range(const FieldDef* f, int32_t* lo, int32_t* hi) {
    *hi = f->hi;
    *lo = f->lo <= f->hi ? f->lo : f->hi;
}

// A number box: a leading minus and digits. An emptied box (or a minus
// alone) keeps the number that the field held; anything else is brought into
// the range, and the box then shows what was written.
int number_in_range(const char* typed, const char* kept, int32_t lo, int32_t hi, char* out, size_t cap) {
    char copy[VALUE_CAP];
    copy_bytes(copy, sizeof copy, typed);
    const char* t = trim(copy);
    if (t[0] == 0 || strcmp(t, "-") == 0) t = kept;
    long long n = strtoll(t, NULL, 10);
    if (n < lo) n = lo;
    if (n > hi) n = hi;
    snprintf(out, cap, "%d", (int)n);
    return strcmp(t, out) != 0;
}

// The number box's text in the ANSI code page. Only digits and a minus make
// the number, so a look-alike changes nothing.
static void typed_number(const FieldDef* fd, char* typed, size_t cap) {
    wchar_t w[VALUE_CAP];
    memset(w, 0, sizeof w);
    GetWindowTextW(fd->hCtl, w, VALUE_CAP);
    wide_to_acp(typed, cap, w);
}

static int number_text(FieldDef* fd, char* text, size_t text_cap) {
    char typed[VALUE_CAP];
    typed_number(fd, typed, sizeof typed);
    int changed = number_in_range(typed, fd->kept, fd->lo, fd->hi, text, text_cap);
    // Setting an unchanged number again would cost every Save a repaint of
    // each number field.
    if (strcmp(typed, text) != 0) SetWindowTextA(fd->hCtl, text);
    return changed ? FIELD_CHANGED : FIELD_AS_SHOWN;
}

// The entry after the list's own is the stored value that no entry holds.
static void choice_text(const FieldDef* fd, char* text, size_t text_cap) {
    LRESULT s = SendMessageW(fd->hCtl, CB_GETCURSEL, 0, 0);
    if (s == CB_ERR) return;
    if (!choice_value(fd->opts, (int)s, text, text_cap)) copy_bytes(text, text_cap, fd->kept);
}

// A mode of the list, or after them the stored value that names none.
static void resolution_text(const FieldDef* fd, char* text, size_t text_cap) {
    LRESULT s = SendMessageW(fd->hCtl, CB_GETCURSEL, 0, 0);
    if (s >= 0 && s < nscreen_modes)
        resolution_value(fd, screen_modes[s], text, text_cap);
    else
        copy_bytes(text, text_cap, fd->kept);
}

// The text that save writes for field i, read from its control; a FieldText.
static int field_text(FieldDef* fd, char* text, size_t text_cap) {
    switch (fd->type) {
    case FT_PAD: snprintf(text, text_cap, "%d", (int)fd->code); return FIELD_AS_SHOWN;
    case FT_BOOL:
        copy_bytes(text, text_cap, SendMessageW(fd->hCtl, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0");
        return FIELD_AS_SHOWN;
    case FT_CHOICE: choice_text(fd, text, text_cap); return FIELD_AS_SHOWN;
    case FT_RESOLUTION: resolution_text(fd, text, text_cap); return FIELD_AS_SHOWN;
    case FT_INT: return number_text(fd, text, text_cap);
    default: return edit_text(fd, text, text_cap);
    }
}

int shown_text(int i, wchar_t* out, size_t cap) {
    if (cap == 0) return -1;
    out[0] = 0;
    if (i < 0 || i >= nf) return -1;
    FieldDef* fd = &F[i];
    char text[VALUE_CAP];
    memset(text, 0, sizeof text);
    switch (fd->type) {
    case FT_INT: {
        char typed[VALUE_CAP];
        typed_number(fd, typed, sizeof typed);
        number_in_range(typed, fd->kept, fd->lo, fd->hi, text, sizeof text);
        break;
    }
    case FT_PATH:
    case FT_TEXT:
        // A text is compared as the box holds it: one the file cannot take
        // is a change all the same.
        if (GetWindowTextLengthW(fd->hCtl) >= (int)cap) return -1;
        GetWindowTextW(fd->hCtl, out, (int)cap);
        return 0;
    default: field_text(fd, text, sizeof text); break;
    }
    acp_to_wide(out, cap, text);
    return 0;
}

void not_saved_text(wchar_t* out, size_t cap) {
    wfmt(out, cap, tx(TXT_SETTINGS_NOT_SAVED), gameini_w);
    if (is_access_denied(put_error)) add_denied_reason(out, cap);
}

static int note_text_id(int kind) {
    if (kind == FIELD_REFUSED_CHARS) return TXT_FIELD_NOT_ANSI;
    if (kind == FIELD_REFUSED_LONG) return TXT_FIELD_TOO_LONG;
    return TXT_NUMBER_SET;
}

// The write of a field's text; a resolution in two keys writes both, the
// second also when the first failed.
static int put_field(const FieldDef* fd, char* text) {
    char* line_feed = fd->type == FT_RESOLUTION && fd->key2[0] ? strchr(text, '\n') : NULL;
    if (!fd->key2[0] || fd->type != FT_RESOLUTION) return game_ini_put(fd->sec, fd->key, text);
    if (line_feed) *line_feed = 0;
    int first = game_ini_put(fd->sec, fd->key, text);
    int second = game_ini_put(fd->sec, fd->key2, line_feed ? line_feed + 1 : "");
    return first != 0 || second != 0 ? -1 : 0;
}

// Every field is written, also when a write before it failed, so that one
// unwritable key loses no other value. A refused field is not written at all:
// the file keeps the value it had.
// Which fields the last save wrote as their controls show them.
static unsigned char field_written[MAX_FIELDS];

int save_wrote(int i) { return i >= 0 && i < nf && field_written[i]; }

int save(void) {
    int written = 1, refused = 0;
    nsave_notes = 0;
    memset(field_written, 0, sizeof field_written);
    for (int i = 0; i < nf; i++) {
        char text[VALUE_CAP];
        memset(text, 0, sizeof text);
        int kind = field_text(&F[i], text, sizeof text);
        if (kind != FIELD_AS_SHOWN) note_field(i, note_text_id(kind));
        if (kind == FIELD_REFUSED_CHARS || kind == FIELD_REFUSED_LONG) {
            refused = 1;
            continue;
        }
        if (put_field(&F[i], text) != 0) {
            written = 0;
            continue;
        }
        field_written[i] = 1;
        if (F[i].type == FT_INT) copy_bytes(F[i].kept, sizeof F[i].kept, text);
    }
    if (!written) return SAVE_NOT_WRITTEN;
    return refused ? SAVE_FIELD_REFUSED : SAVE_OK;
}

static size_t note_line(const SaveNote* n, wchar_t* out, size_t cap) {
    const FieldDef* fd = &F[n->field];
    if (n->text_id == TXT_FIELD_TOO_LONG) return wfmt(out, cap, tx(n->text_id), fd->label, VALUE_CAP - 1);
    if (n->text_id == TXT_FIELD_NOT_ANSI) return wfmt(out, cap, tx(n->text_id), fd->label);
    return wfmt(out, cap, tx(n->text_id), fd->label, atoi(fd->kept), (int)fd->lo, (int)fd->hi);
}

void save_text(int result, wchar_t* out, size_t cap) {
    if (cap == 0) return;
    out[0] = 0;
    if (result == SAVE_NOT_WRITTEN) {
        not_saved_text(out, cap);
        return;
    }
    size_t n = 0;
    // The refusals first: they are what the player must act on.
    for (int k = 0; k < nsave_notes; k++)
        if (save_notes[k].text_id != TXT_NUMBER_SET) {
            if (n) n += wfmt(out + n, cap - n, L" ");
            n += note_line(&save_notes[k], out + n, cap - n);
        }
    n += wfmt(out + n, cap - n, L"%s%s", n ? L" " : L"",
              tx(result == SAVE_OK ? TXT_SETTINGS_SAVED : TXT_OTHERS_SAVED));
    for (int k = 0; k < nsave_notes; k++)
        if (save_notes[k].text_id == TXT_NUMBER_SET) {
            n += wfmt(out + n, cap - n, L" ");
            n += note_line(&save_notes[k], out + n, cap - n);
        }
}
