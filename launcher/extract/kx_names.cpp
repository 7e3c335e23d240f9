#include "kx_names.h"

#include <string.h>

const char* const KX_IMAGE_ENDINGS[KX_IMAGE_ENDING_COUNT] = {".cue", ".iso", ".chd"};

static char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// 1 when the n bytes at a and the text b are the same, ASCII letter case aside.
static int same_nocase(const char* a, size_t n, const char* b) {
    if (strlen(b) != n) return 0;
    for (size_t i = 0; i < n; i++)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return 0;
    return 1;
}

int kx_ends_with(const char* name, const char* ending) {
    size_t nn = strlen(name), ne = strlen(ending);
    return nn > ne && same_nocase(name + nn - ne, ne, ending);
}

int kx_is_cue(const char* path) { return kx_ends_with(path, KX_IMAGE_ENDINGS[0]); }

int kx_image_ending(const char* path) {
    for (int k = 0; k < KX_IMAGE_ENDING_COUNT; k++)
        if (kx_ends_with(path, KX_IMAGE_ENDINGS[k])) return k;
    return -1;
}

int kx_is_device_name(const char* level, size_t len) {
    static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    const char* dot = (const char*)memchr(level, '.', len);
    size_t stem = dot ? (size_t)(dot - level) : len;
    while (stem > 0 && level[stem - 1] == ' ') stem--;
    for (size_t i = 0; i < sizeof plain / sizeof plain[0]; i++)
        if (same_nocase(level, stem, plain[i])) return 1;
    if (stem < 4 || !(same_nocase(level, 3, "COM") || same_nocase(level, 3, "LPT"))) return 0;
    // COM1 to COM9 and LPT1 to LPT9, and the superscript digits one to three
    // of Latin-1 (UTF-8 C2 B9, C2 B2, C2 B3), which Windows takes as well.
    const char* d = level + 3;
    size_t nd = stem - 3;
    if (nd == 1 && d[0] >= '1' && d[0] <= '9') return 1;
    return nd == 2 && (!memcmp(d, "\xc2\xb9", 2) || !memcmp(d, "\xc2\xb2", 2) || !memcmp(d, "\xc2\xb3", 2));
}

int kx_is_plain_name(const char* level, size_t len) {
    if (len == 0) return 0;
    // Windows drops a trailing dot or blank: "a." would be written as "a",
    // and ".", ".." or ". ." would name the folder or its parent.
    if (level[len - 1] == '.' || level[len - 1] == ' ') return 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)level[i];
        // Separators start another level, ':' names a drive or an alternate
        // stream; the rest Windows refuses or takes as wildcards.
        if (c < 0x20 || strchr("/\\:<>\"|?*", c)) return 0;
    }
    return !kx_is_device_name(level, len);
}

static int is_dot_level(const char* level, size_t len) {
    return (len == 1 && level[0] == '.') || (len == 2 && level[0] == '.' && level[1] == '.');
}

int kx_is_folder_path(const char* path, size_t len, size_t* bad_at, size_t* bad_len) {
    size_t start = 0;
    while (start < len) {
        size_t end = start;
        while (end < len && path[end] != '/' && path[end] != '\\') end++;
        size_t n = end - start;
        if (n > 0 && !is_dot_level(path + start, n) && !kx_is_plain_name(path + start, n)) {
            *bad_at = start;
            *bad_len = n;
            return 0;
        }
        start = end + 1;
    }
    return 1;
}
