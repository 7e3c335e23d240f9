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
    wchar_t wsec[NAME_CAP], wkey[NAME_CAP], wdef[VALUE_CAP], wval[VALUE_CAP];
    acp_to_wide(wsec, sizeof wsec / sizeof wsec[0], sec);
    acp_to_wide(wkey, sizeof wkey / sizeof wkey[0], key);
    acp_to_wide(wdef, VALUE_CAP, def);
    memset(wval, 0, sizeof wval);
    GetPrivateProfileStringW(wsec, wkey, wdef, wval, VALUE_CAP, ini_game_w);
    wide_to_acp(out, out_cap < (size_t)VALUE_CAP ? out_cap : (size_t)VALUE_CAP, wval);
}

// clang-format off
BOOL (WINAPI* settings_write)(LPCWSTR sec, LPCWSTR key, LPCWSTR value, LPCWSTR file) = WritePrivateProfileStringW;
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
    acp_to_wide(wsec, sizeof wsec / sizeof wsec[0], sec);
    acp_to_wide(wkey, sizeof wkey / sizeof wkey[0], key);
    acp_to_wide(wval, PUT_CAP, value);
    if (settings_write(wsec, wkey, wval, ini_game_w)) return 0;
    put_error = GetLastError();
    return -1;
}

int choice_value(const char* opts, int s, char* out, size_t out_cap) {
    if (out_cap) out[0] = 0;
    ChoiceList c;
    split_choices(opts, &c);
    if (s < 0 || s >= c.n) return 0;
    copy_bytes(out, out_cap, c.value[s]);
    return 1;
}

int seed_value(const char* key, char* out, size_t out_cap) {
    if (out_cap) out[0] = 0;
    if (!LS.seed_file[0]) return 0;
    wchar_t name[260];
    utf8_to_wide(name, sizeof name / sizeof name[0], LS.seed_file);
    wchar_t path[520];
    wfmt(path, sizeof path / sizeof path[0], L"%s\\%s", dir, name);
    FILE* f = _wfopen(path, L"rb");
    if (!f) return 0;
    size_t klen = strlen(key);
    char line[SEED_LINE_CAP];
    int found = 0;
    while (!found && fgets(line, sizeof line, f)) {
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

void load_value(int i, char* out, size_t out_cap) {
    if (out_cap) out[0] = 0;
    if (i < 0 || i >= nf) return;
    const FieldDef* fd = &F[i];
    char buf[VALUE_CAP];
    game_ini_get(fd->sec, fd->key, MISSING_MARK, buf, sizeof buf);
    if (buf[0] != MISSING_MARK[0]) {
        copy_bytes(out, out_cap, buf);
        return;
    }
    if (LS.seed_section[0] && strcmp(LS.seed_section, fd->sec) == 0 && seed_value(fd->key, out, out_cap))
        return;
    copy_bytes(out, out_cap, fd->def);
}

static void show_choices(const FieldDef* fd, const char* v) {
    ChoiceList c;
    split_choices(fd->opts, &c);
    int sel = 0;
    for (int k = 0; k < c.n; k++) {
        wchar_t label[CHOICE_LABEL_CAP];
        utf8_to_wide(label, CHOICE_LABEL_CAP, c.label[k]);
        SendMessageW(fd->hCtl, CB_ADDSTRING, 0, (LPARAM)label);
        if (strcmp(c.value[k], v) == 0) sel = k;
    }
    if (c.n > 0) SendMessageW(fd->hCtl, CB_SETCURSEL, (WPARAM)sel, 0);
}

// Edit boxes get their text when they are created, so only the other kinds
// are set here.
void show_value(int i, const char* v) {
    if (i < 0 || i >= nf) return;
    FieldDef* fd = &F[i];
    switch (fd->type) {
    case FT_BOOL:
        if (atoi(v) != 0) SendMessageW(fd->hCtl, BM_SETCHECK, BST_CHECKED, 0);
        break;
    case FT_CHOICE: show_choices(fd, v); break;
    case FT_PAD:
        fd->code = atoi(v);
        pad_text(i);
        break;
    default: break;
    }
}

static int clamp(int n, int lo, int hi) {
    if (n < lo) n = lo;
    if (n > hi) n = hi;
    return n;
}

// The text that save writes for field i, read from its control.
static void field_text(FieldDef* fd, char* text, size_t text_cap) {
    switch (fd->type) {
    case FT_PAD: snprintf(text, text_cap, "%d", (int)fd->code); break;
    case FT_BOOL:
        copy_bytes(text, text_cap, SendMessageW(fd->hCtl, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0");
        break;
    case FT_CHOICE: {
        LRESULT s = SendMessageW(fd->hCtl, CB_GETCURSEL, 0, 0);
        if (s != CB_ERR) choice_value(fd->opts, (int)s, text, text_cap);
        break;
    }
    default: {
        wchar_t w[VALUE_CAP];
        memset(w, 0, sizeof w);
        GetWindowTextW(fd->hCtl, w, VALUE_CAP);
        wide_to_acp(text, text_cap, w);
        if (fd->type == FT_INT) {
            char typed[VALUE_CAP];
            snprintf(typed, sizeof typed, "%s", text);
            snprintf(text, text_cap, "%d", clamp(atoi(typed), fd->lo, fd->hi));
            // Setting an unchanged number again would cost every Save a
            // repaint of each number field.
            if (strcmp(typed, text) != 0) SetWindowTextA(fd->hCtl, text);
        }
        break;
    }
    }
}

void not_saved_text(wchar_t* out, size_t cap) {
    wfmt(out, cap, tx(TXT_SETTINGS_NOT_SAVED), gameini_w);
    if (is_access_denied(put_error)) add_denied_reason(out, cap);
}

// Every field is written, also when a write before it failed, so that one
// unwritable key loses no other value.
int save(void) {
    int result = 0;
    for (int i = 0; i < nf; i++) {
        char text[VALUE_CAP];
        memset(text, 0, sizeof text);
        field_text(&F[i], text, sizeof text);
        if (game_ini_put(F[i].sec, F[i].key, text) != 0) result = -1;
    }
    return result;
}
