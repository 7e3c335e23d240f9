// The accessible names of the fields' controls and of the tabs: plain text
// from the tables, read at the moment a screen reader asks, so that they
// follow a capture and the language without being told.
#include "access.h"

// The button a pad field holds, as the player knows it: the table's name
// without the code that the caption adds for the porting team.
static size_t pad_button_words(int i, wchar_t* out, size_t cap) {
    if (i == ::cap) return copy_wide(out, cap, tx(TXT_PRESS_A_BUTTON));
    int32_t code = F[i].code;
    if (code == 0) return copy_wide(out, cap, tx(TXT_NONE));
    for (int k = 0; k < np_; k++)
        if (P[k].code == code) return copy_wide(out, cap, P[k].name);
    return wfmt(out, cap, tx(TXT_BUTTON_NUMBER), code);
}

size_t access_field_name(int i, int part, wchar_t* out, size_t cap) {
    if (cap == 0) return 0;
    out[0] = 0;
    if (i < 0 || i >= nf) return 0;
    const FieldDef* f = &F[i];
    if (part == ACCESS_BROWSE) return wfmt(out, cap, tx(TXT_ACCESS_BROWSE), f->label);
    if (f->type != FT_PAD) return copy_wide(out, cap, f->label);
    wchar_t button[PAD_CAPTION_CAP];
    pad_button_words(i, button, PAD_CAPTION_CAP);
    return wfmt(out, cap, tx(TXT_LABEL_VALUE), f->label, button);
}

size_t access_tab_name(int k, wchar_t* out, size_t cap) {
    if (cap == 0) return 0;
    out[0] = 0;
    if (k < 0 || k >= nt) return 0;
    return copy_wide(out, cap, T[k].label);
}
