// The screen's own resolutions for the resolution fields: the modes of the
// screen the window is on, and the texts a resolution is stored as.
#include "kit_launcher.h"

#include <stdio.h>
#include <string.h>

ScreenMode screen_modes[MAX_SCREEN_MODES];
int nscreen_modes;
ScreenMode screen_current;

enum { NUMBER_TEXT_CAP = 16 };

static const char DEFAULT_SEP[] = "x";

// Wider first, then taller.
static int comes_before(ScreenMode a, ScreenMode b) { return a.w != b.w ? a.w > b.w : a.h > b.h; }

void add_screen_mode(ScreenMode m) {
    int at = 0;
    while (at < nscreen_modes && comes_before(screen_modes[at], m)) at++;
    if (at < nscreen_modes && screen_modes[at].w == m.w && screen_modes[at].h == m.h) return;
    if (at >= MAX_SCREEN_MODES) return;
    int keep = nscreen_modes < MAX_SCREEN_MODES ? nscreen_modes : MAX_SCREEN_MODES - 1;
    memmove(&screen_modes[at + 1], &screen_modes[at], (size_t)(keep - at) * sizeof screen_modes[0]);
    screen_modes[at] = m;
    nscreen_modes = keep + 1;
}

// A separator with a digit would not read back; such options are not one.
const char* resolution_sep(const FieldDef* fd) {
    const char* o = fd->opts;
    if (!o[0] || strlen(o) >= RESOLUTION_SEP_CAP || strpbrk(o, "0123456789")) return DEFAULT_SEP;
    return o;
}

// A whole decimal number from 1 to 99999 at *p, no sign and no leading zero.
static int read_dimension(const char** p, int32_t* v) {
    const char* s = *p;
    if (*s < '1' || *s > '9') return 0;
    int32_t n = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
        if (++digits > 5) return 0;
        n = n * 10 + (*s++ - '0');
    }
    *v = n;
    *p = s;
    return 1;
}

int parse_resolution(const char* text, const char* sep, int32_t* w, int32_t* h) {
    const char* p = text;
    size_t n = strlen(sep);
    if (!n || !read_dimension(&p, w) || strncmp(p, sep, n) != 0) return 0;
    p += n;
    return read_dimension(&p, h) && *p == 0;
}

void resolution_value(const FieldDef* fd, ScreenMode m, char* out, size_t cap) {
    if (fd->key2[0])
        snprintf(out, cap, "%d\n%d", (int)m.w, (int)m.h);
    else
        snprintf(out, cap, "%d%s%d", (int)m.w, resolution_sep(fd), (int)m.h);
}

int resolution_of_value(const FieldDef* fd, const char* v, ScreenMode* m) {
    return parse_resolution(v, fd->key2[0] ? "\n" : resolution_sep(fd), &m->w, &m->h);
}

void resolution_default(const FieldDef* fd, char* out, size_t cap) {
    if (cap) out[0] = 0;
    ScreenMode m;
    if (parse_resolution(fd->def, DEFAULT_SEP, &m.w, &m.h) ||
        (!fd->key2[0] && parse_resolution(fd->def, resolution_sep(fd), &m.w, &m.h)))
        resolution_value(fd, m, out, cap);
    else if (screen_current.w > 0)
        resolution_value(fd, screen_current, out, cap);
}
