// Everything that reading launcher.ini fills, as one block of bytes, so that
// two readings of one file (with and without a listener) can be compared.
#pragma once

#include "kit_launcher.h"

#include <string.h>

struct Tables {
    TabDef t[MAX_TABS];
    FieldDef f[MAX_FIELDS];
    TextOverride ov[MAX_OVERRIDES];
    PadButton p[MAX_PAD];
    LauncherSettings ls;
    int counts[5];
    char x[sizeof X_dir + sizeof X_accept + sizeof X_verify + sizeof X_set + sizeof X_cmd + sizeof X_mode +
           sizeof X_dat + sizeof X_check];
};

inline void snapshot(Tables* s) {
    memset(s, 0, sizeof *s);
    memcpy(s->t, T, sizeof T);
    memcpy(s->f, F, sizeof F);
    memcpy(s->ov, OV, sizeof OV);
    memcpy(s->p, P, sizeof P);
    memcpy(&s->ls, &LS, sizeof LS);
    int c[5] = {nt, nf, nov, np_, X_on};
    memcpy(s->counts, c, sizeof c);
    char* o = s->x;
    memcpy(o, X_dir, sizeof X_dir), o += sizeof X_dir;
    memcpy(o, X_accept, sizeof X_accept), o += sizeof X_accept;
    memcpy(o, X_verify, sizeof X_verify), o += sizeof X_verify;
    memcpy(o, X_set, sizeof X_set), o += sizeof X_set;
    memcpy(o, X_cmd, sizeof X_cmd), o += sizeof X_cmd;
    memcpy(o, X_mode, sizeof X_mode), o += sizeof X_mode;
    memcpy(o, X_dat, sizeof X_dat), o += sizeof X_dat;
    memcpy(o, X_check, sizeof X_check);
}
