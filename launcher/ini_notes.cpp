// The notes of launcher.ini's reading for whoever listens (kit_check): the
// telling itself, the copies that tell when a text is cut, and the bookkeeping
// of the file's bytes (lines, byte-order marks, NUL bytes, UTF-8) that the
// reading passes over. The launcher listens to nothing and reads past all of it.
#include "ini_notes.h"

#include <string.h>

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
    if (ini_note && src && cap > 0 && strlen(src) > n)
        ini_tell(NOTE_CUT_BYTES, index, (int)cap - 1, what, src);
    return n;
}

size_t store_wide(wchar_t* dst, size_t cap, const char* src, int index, const char* what) {
    size_t n = utf8_to_wide(dst, cap, src);
    if (ini_note && src && src[0] && cap > 0) {
        int need = plat_to_utf16(PLAT_CP_UTF8, src, (int)strlen(src), NULL, 0);
        if (need > (int)n) ini_tell(NOTE_CUT_CHARS, index, (int)cap - 1, what, src);
    }
    return n;
}

// ---------------------------------------------------------------- the bytes of the file

// Feeds one byte to the UTF-8 state; 0 when the byte cannot stand there.
static int utf8_step(IniBytes* p, unsigned char b) {
    if (p->utf8_need > 0) {
        if (b >= p->utf8_lo && b <= p->utf8_hi) {
            p->utf8_need--;
            p->utf8_lo = 0x80;
            p->utf8_hi = 0xBF;
            return 1;
        }
        p->utf8_need = 0;
        utf8_step(p, b);  // the byte starts over, but the character before is broken
        return 0;
    }
    p->utf8_lo = 0x80;
    p->utf8_hi = 0xBF;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF)
        p->utf8_need = 1;
    else if (b >= 0xE0 && b <= 0xEF) {
        p->utf8_need = 2;
        if (b == 0xE0) p->utf8_lo = 0xA0;  // overlong forms
        if (b == 0xED) p->utf8_hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        p->utf8_need = 3;
        if (b == 0xF0) p->utf8_lo = 0x90;
        if (b == 0xF4) p->utf8_hi = 0x8F;  // beyond U+10FFFF
    } else
        return 0;
    return 1;
}

// Tells the offset of the first character of the line that is no UTF-8: a
// broken character is told where it begins.
static void note_utf8(IniBytes* p, const char* s, size_t n, long long at) {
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
        if ((unsigned char)s[2] != 0xBF)
            note_at(NOTE_BOM_FALSE, -1, (int)from, NULL, s, at);
        else if (at != 0)
            note_at(NOTE_BOM_LATER, -1, 0, NULL, NULL, at);
    }
    for (size_t k = from; k + 2 < n; k++) {
        if ((unsigned char)s[k] == 0xEF && (unsigned char)s[k + 1] == 0xBB &&
            (unsigned char)s[k + 2] == 0xBF) {
            note_at(NOTE_BOM_INSIDE, -1, 0, NULL, NULL, at + (long long)k);
            return;
        }
    }
}

static int only_blanks(const char* s) { return s[strspn(s, " \t\r\n")] == 0; }

void ini_bytes_start(IniBytes* b) {
    memset(b, 0, sizeof *b);
    b->line = 1;
}

void ini_bytes_piece(IniBytes* b, const char* s, long long next) {
    // The piece's length comes from the file position, as a NUL byte would
    // end strlen before the line does.
    b->next = next;
    size_t len = next > b->at && next - b->at < (long long)INI_LINE_CAP ? (size_t)(next - b->at) : strlen(s);
    // Known before the reading cuts the line's end off.
    b->ends_line = len > 0 && s[len - 1] == '\n';
    ini_note_line = b->line;
    size_t n = strlen(s);
    if (b->continued && !b->tail_told && !only_blanks(s)) {
        b->tail_told = 1;
        note_at(NOTE_LINE_TAIL, -1, INI_LINE_CAP - 1, NULL, s, b->at);
    }
    if (n < len) note_at(NOTE_NUL_BYTE, -1, 0, NULL, NULL, b->at + (long long)n);
    note_marks(s, n, b->at);
    note_utf8(b, s, n, b->at);
}

void ini_bytes_piece_done(IniBytes* b) {
    b->at = b->next;
    b->continued = !b->ends_line;
    if (!b->ends_line) return;
    b->line++;
    b->tail_told = b->utf8_told = 0;
}

void ini_bytes_end(const IniBytes* b) {
    if (b->utf8_need > 0 && !b->utf8_told) note_at(NOTE_BAD_UTF8, -1, 0, NULL, NULL, b->utf8_at);
}
