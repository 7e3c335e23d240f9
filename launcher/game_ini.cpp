// The game's settings file when an editor saved it with a UTF-8 byte-order
// mark. Windows' profile functions read the mark as part of the first line:
// the first section's header is no header to them, its values read as the
// defaults and a write appends a second copy of the section. Such a file is
// read and written here instead, as the profile functions read and write a
// file without the mark, and keeps its mark and every other byte.
#include "kit_launcher.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    MARK_LEN = 3,
    // A settings file is a few kilobytes; a larger one is refused whole
    // rather than read in part.
    PROFILE_MAX_BYTES = 16 * 1024 * 1024,
    NEW_PATH_CAP = 540
};

static const char MARK[] = "\xEF\xBB\xBF";

// One line of the text: [start, end) without its line ending, next after it.
struct Line {
    size_t start, end, next;
};

static Line line_at(const char* text, size_t len, size_t at) {
    Line l = {at, at, at};
    while (l.end < len && text[l.end] != '\n') l.end++;
    l.next = l.end < len ? l.end + 1 : len;
    if (l.end > at && text[l.end - 1] == '\r') l.end--;
    return l;
}

static int is_blank(char c) { return c == ' ' || c == '\t'; }

// The text of [*s, *e) without blanks at either end.
static void trim_span(const char* text, size_t* s, size_t* e) {
    while (*s < *e && is_blank(text[*s])) (*s)++;
    while (*e > *s && is_blank(text[*e - 1])) (*e)--;
}

static char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Section and key names compare without ASCII letter case, as the profile
// functions compare them.
static int same_name(const char* a, size_t n, const char* b) {
    if (strlen(b) != n) return 0;
    for (size_t i = 0; i < n; i++)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return 0;
    return 1;
}

// 1 when the line is a section header, with its name in [*ns, *ne).
static int header_of(const char* text, Line l, size_t* ns, size_t* ne) {
    size_t s = l.start, e = l.end;
    trim_span(text, &s, &e);
    if (s >= e || text[s] != '[') return 0;
    const char* close = (const char*)memchr(text + s, ']', e - s);
    if (!close) return 0;
    *ns = s + 1;
    *ne = (size_t)(close - text);
    trim_span(text, ns, ne);
    return 1;
}

// 1 when the line is "key = value", with both parts trimmed.
static int entry_of(const char* text, Line l, size_t* ks, size_t* ke, size_t* vs, size_t* ve) {
    const char* eq = (const char*)memchr(text + l.start, '=', l.end - l.start);
    if (!eq) return 0;
    *ks = l.start;
    *ke = (size_t)(eq - text);
    *vs = *ke + 1;
    *ve = l.end;
    trim_span(text, ks, ke);
    trim_span(text, vs, ve);
    return 1;
}

// Where a section's lines are: its first line after the header, the end of
// its last line that is not blank, and the start of the next header.
struct SectionSpan {
    int found;
    size_t body, last_end, stop;
    int last_has_ending;  // the last line that is not blank ends with a line ending
};

static SectionSpan find_section(const char* text, size_t len, const char* sec) {
    SectionSpan sp = {0, len, len, len, 1};
    size_t at = 0;
    while (at < len) {
        Line l = line_at(text, len, at);
        size_t ns, ne;
        int header = header_of(text, l, &ns, &ne);
        if (header && sp.found) {
            sp.stop = l.start;
            return sp;
        }
        if (header && !sp.found && same_name(text + ns, ne - ns, sec)) {
            sp.found = 1;
            sp.body = sp.last_end = l.next;
            sp.last_has_ending = l.next > l.end;
        } else if (sp.found) {
            size_t s = l.start, e = l.end;
            trim_span(text, &s, &e);
            if (s < e) {
                sp.last_end = l.next;
                sp.last_has_ending = l.next > l.end;
            }
        }
        at = l.next;
    }
    return sp;
}

// The first line of key in the section's lines; 0 when there is none.
static int find_key(const char* text, const SectionSpan* sp, const char* key, Line* found) {
    for (size_t at = sp->body; at < sp->stop;) {
        Line l = line_at(text, sp->stop, at);
        size_t ks = 0, ke = 0, vs = 0, ve = 0;
        if (entry_of(text, l, &ks, &ke, &vs, &ve) && same_name(text + ks, ke - ks, key)) {
            *found = l;
            return 1;
        }
        at = l.next;
    }
    return 0;
}

size_t profile_skip_mark(const char* text, size_t len) {
    return len >= MARK_LEN && memcmp(text, MARK, MARK_LEN) == 0 ? MARK_LEN : 0;
}

int profile_text_get(const char* text, size_t len, const char* sec, const char* key, char* out, size_t cap) {
    if (cap) out[0] = 0;
    size_t skip = profile_skip_mark(text, len);
    SectionSpan sp = find_section(text + skip, len - skip, sec);
    Line l;
    if (!sp.found || !find_key(text + skip, &sp, key, &l)) return 0;
    size_t ks = 0, ke = 0, vs = 0, ve = 0;
    entry_of(text + skip, l, &ks, &ke, &vs, &ve);
    // A value in matching quotes is read without them.
    if (ve - vs >= 2 && (text[skip + vs] == '"' || text[skip + vs] == '\'') &&
        text[skip + ve - 1] == text[skip + vs]) {
        vs++;
        ve--;
    }
    if (cap == 0) return 1;
    size_t n = ve - vs < cap - 1 ? ve - vs : cap - 1;
    memcpy(out, text + skip + vs, n);
    out[n] = 0;
    return 1;
}

// Appends n bytes to out at *at; 0 when they do not fit cap.
static int put_bytes(char* out, size_t cap, size_t* at, const char* s, size_t n) {
    if (n > cap - *at) return 0;
    memcpy(out + *at, s, n);
    *at += n;
    return 1;
}

static int put_entry(char* out, size_t cap, size_t* at, const char* key, size_t key_len, const char* value) {
    return put_bytes(out, cap, at, key, key_len) && put_bytes(out, cap, at, "=", 1) &&
           put_bytes(out, cap, at, value, strlen(value));
}

long profile_text_put(const char* text, size_t len, const char* sec, const char* key, const char* value,
                      char* out, size_t cap) {
    size_t skip = profile_skip_mark(text, len);
    const char* body = text + skip;
    size_t blen = len - skip;
    size_t at = 0;
    if (!put_bytes(out, cap, &at, text, skip)) return -1;
    SectionSpan sp = find_section(body, blen, sec);
    Line l;
    int ok;
    if (sp.found && find_key(body, &sp, key, &l)) {
        // The line keeps its key as written and its line ending.
        size_t ks = 0, ke = 0, vs = 0, ve = 0;
        entry_of(body, l, &ks, &ke, &vs, &ve);
        ok = put_bytes(out, cap, &at, body, l.start) && put_entry(out, cap, &at, body + ks, ke - ks, value) &&
             put_bytes(out, cap, &at, body + l.end, blen - l.end);
    } else if (sp.found) {
        // After the section's last line that is not blank.
        ok = put_bytes(out, cap, &at, body, sp.last_end) &&
             (sp.last_has_ending || put_bytes(out, cap, &at, "\r\n", 2)) &&
             put_entry(out, cap, &at, key, strlen(key), value) && put_bytes(out, cap, &at, "\r\n", 2) &&
             put_bytes(out, cap, &at, body + sp.last_end, blen - sp.last_end);
    } else {
        int ends = blen == 0 || body[blen - 1] == '\n';
        ok = put_bytes(out, cap, &at, body, blen) && (ends || put_bytes(out, cap, &at, "\r\n", 2)) &&
             put_bytes(out, cap, &at, "[", 1) && put_bytes(out, cap, &at, sec, strlen(sec)) &&
             put_bytes(out, cap, &at, "]\r\n", 3) && put_entry(out, cap, &at, key, strlen(key), value) &&
             put_bytes(out, cap, &at, "\r\n", 2);
    }
    return ok ? (long)at : -1;
}

// ---------------------------------------------------------------- the file

int profile_file_has_mark(const wchar_t* path) {
    FILE* f = plat_open_read(path);
    if (!f) return 0;
    char head[MARK_LEN];
    size_t n = fread(head, 1, MARK_LEN, f);
    fclose(f);
    return profile_skip_mark(head, n) != 0;
}

// The whole file in a buffer of its size, which the caller frees; null when
// it cannot be read whole.
static char* read_whole(const wchar_t* path, size_t* len) {
    FILE* f = plat_open_read(path);
    if (!f) return NULL;
    char* buf = NULL;
    if (fseek(f, 0, SEEK_END) == 0) {
        long long size = plat_tell(f);
        if (size >= 0 && size <= PROFILE_MAX_BYTES && fseek(f, 0, SEEK_SET) == 0) {
            buf = (char*)malloc((size_t)size + 1);
            if (buf && fread(buf, 1, (size_t)size, f) != (size_t)size) {
                free(buf);
                buf = NULL;
            }
            *len = (size_t)size;
        }
    }
    fclose(f);
    return buf;
}

int profile_file_get(const wchar_t* path, const char* sec, const char* key, char* out, size_t cap) {
    size_t len = 0;
    char* text = read_whole(path, &len);
    if (!text) return 0;
    int found = profile_text_get(text, len, sec, key, out, cap);
    free(text);
    return found;
}

// The new text goes to a file beside the old one, which it then replaces:
// a write that stops half way leaves the old file whole.
static int replace_file(const wchar_t* path, const char* text, size_t len) {
    // A read-only file is one the player or the game keeps as it is: the
    // profile functions could not write it, and a rename must not either
    // (Wine's renames replace it all the same).
    if (plat_is_read_only(path)) return -1;
    wchar_t fresh[NEW_PATH_CAP];
    wfmt(fresh, NEW_PATH_CAP, L"%s.new", path);
    if (wcslen(fresh) != wcslen(path) + 4) return -1;
    FILE* f = plat_open_write(fresh);
    if (!f) return -1;
    int ok = fwrite(text, 1, len, f) == len;
    ok = fclose(f) == 0 && ok;
    if (ok && plat_replace_file(fresh, path) == 0) return 0;
    plat_delete_file(fresh);
    return -1;
}

int profile_file_put(const wchar_t* path, const char* sec, const char* key, const char* value) {
    // The room a new section and its entry take, line endings included.
    size_t room = strlen(sec) + strlen(key) + strlen(value) + 16;
    size_t len = 0;
    char* text = read_whole(path, &len);
    if (!text) return -1;
    char* out = (char*)malloc(len + room);
    long n = out ? profile_text_put(text, len, sec, key, value, out, len + room) : -1;
    int r = n >= 0 ? replace_file(path, out, (size_t)n) : -1;
    free(out);
    free(text);
    return r;
}
