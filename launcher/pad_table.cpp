// The gamepad table of launcher.ini's [pad] map and the captions of pad fields.
#include "ini_notes.h"

#include <stdio.h>
#include <string.h>

PadButton P[MAX_PAD];
int np_;
int cap = -1;

enum { PAD_NAME_BYTES = 64 };

// One "name:code:mask" piece; 0 when it is malformed and takes no place.
static int add_button(char* piece) {
    char* colon = strchr(piece, ':');
    if (!colon) {
        ini_tell(NOTE_PAD_BAD, -1, 0, NULL, piece);
        return 0;
    }
    *colon = 0;
    int code = 0, mask = 0, end = 0;
    // %n counts for no conversion: it only tells a listener where the mask ended.
    if (sscanf(colon + 1, "%d:%i%n", &code, &mask, &end) != 2) {
        *colon = ':';
        ini_tell(NOTE_PAD_BAD, -1, 1, NULL, piece);
        return 0;
    }
    char name[PAD_NAME_BYTES];
    store_utf8(name, sizeof name, trim(piece), np_, "the button name");
    PadButton* b = &P[np_];
    memset(b, 0, sizeof *b);
    store_wide(b->name, sizeof b->name / sizeof b->name[0], name, np_, "the button name");
    b->code = code;
    b->mask = (uint32_t)mask;
    const char* rest = colon + 1 + end;
    if (ini_note && rest[strspn(rest, " \t\r\n")]) ini_tell(NOTE_PAD_TRAILING, np_, 0, NULL, rest);
    np_++;
    return 1;
}

void pad_map(char* value) {
    np_ = 0;
    ini_tell(NOTE_PAD_MAP, -1, 0, NULL, value);
    char* s = value;
    while (*s && np_ < MAX_PAD) {
        char* comma = strchr(s, ',');
        char* next = comma ? comma + 1 : s + strlen(s);
        if (comma) *comma = 0;
        if (*s) add_button(s);
        s = next;
    }
    // What is left once the table is full is ignored, valid or not.
    if (ini_note && np_ == MAX_PAD && s[strspn(s, ", \t")])
        ini_tell(NOTE_PAD_FULL, -1, MAX_PAD, NULL, s + strspn(s, ", \t"));
}

void pad_code_caption(int32_t code, wchar_t* buf, size_t buf_cap) {
    if (buf_cap == 0) return;
    if (code == 0) {
        copy_wide(buf, buf_cap, tx(TXT_NONE));
        return;
    }
    for (int k = 0; k < np_; k++) {
        if (P[k].code == code) {
            wfmt(buf, buf_cap, L"%s  (%d)", P[k].name, code);
            return;
        }
    }
    wfmt(buf, buf_cap, tx(TXT_BUTTON_NUMBER), code);
}

void pad_caption(int i, wchar_t* buf, size_t buf_cap) {
    if (buf_cap == 0) return;
    buf[0] = 0;
    if (i < 0 || i >= MAX_FIELDS) return;
    if (i == cap) {
        copy_wide(buf, buf_cap, tx(TXT_PRESS_A_BUTTON));
        return;
    }
    pad_code_caption(F[i].code, buf, buf_cap);
}

void pad_text(int i) {
    wchar_t buf[PAD_CAPTION_CAP];
    pad_caption(i, buf, PAD_CAPTION_CAP);
    if (i >= 0 && i < MAX_FIELDS && F[i].hCtl) SetWindowTextW(F[i].hCtl, buf);
}
