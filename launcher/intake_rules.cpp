// The intake's checks of a dropped file that are plain code: the accept
// list, the mode, the entry of [extract] set and the image's folder name.
#include "intake_rules.h"

#include "kit_launcher.h"
#include "kx_names.h"

#include <string.h>

enum {
    ACCEPT_CAP = 200,  // X_accept as UTF-16
    EXT_CAP = 40       // "." and one token
};

int ext_matches(const wchar_t* path, const wchar_t* ext) {
    size_t np = wcslen(path), ne = wcslen(ext);
    if (ne >= np) return 0;
    return same_text_nocase(path + np - ne, ne, ext, ne);
}

static int is_accept_delimiter(wchar_t c) { return c == L',' || c == L' '; }

int accept_check(const wchar_t* path, const char* accept_utf8) {
    wchar_t list[ACCEPT_CAP];
    utf8_to_wide(list, ACCEPT_CAP, accept_utf8);
    int too_long = 0;
    const wchar_t* p = list;
    while (*p) {
        while (is_accept_delimiter(*p)) p++;
        const wchar_t* start = p;
        while (*p && !is_accept_delimiter(*p)) p++;
        size_t len = (size_t)(p - start);
        if (len == 0) continue;
        // A cut token would accept a different extension than the one written.
        if (len > TOKEN_MAX_CHARS) {
            too_long = 1;
            continue;
        }
        wchar_t ext[EXT_CAP];
        ext[0] = L'.';
        wmemcpy(ext + 1, start, len);
        ext[len + 1] = 0;
        if (ext_matches(path, ext)) return ACCEPT_OK;
    }
    return too_long ? ACCEPT_TOKEN_TOO_LONG : ACCEPT_NO_MATCH;
}

int image_base_name(const wchar_t* path, wchar_t* out, size_t cap) {
    const wchar_t* slash = wcsrchr(path, L'\\');
    const wchar_t* name = slash ? slash + 1 : path;
    const wchar_t* dot = wcsrchr(name, L'.');
    size_t len = dot ? (size_t)(dot - name) : wcslen(name);
    size_t keep = len < cap - 1 ? len : cap - 1;
    wmemcpy(out, name, keep);
    out[keep] = 0;
    return len > BASE_MAX_CHARS || len > cap - 1 ? -1 : 0;
}

int folder_name_usable(const wchar_t* name) {
    // Each unit becomes at most three bytes of UTF-8: a name that would not
    // fit whole is refused rather than judged by a cut piece of it.
    char utf8[BASE_MAX_CHARS * 3 + 1];
    size_t units = wcslen(name);
    if (units == 0 || units > BASE_MAX_CHARS) return 0;
    size_t n = wide_to_utf8(utf8, sizeof utf8, name);
    if (n == 0) return 0;
    return kx_is_plain_name(utf8, n);
}

int extract_dir_usable(wchar_t* bad, size_t cap) {
    size_t at = 0, n = 0;
    if (kx_is_folder_path(X_dir, strlen(X_dir), &at, &n)) return 1;
    char level[sizeof X_dir];
    memcpy(level, X_dir + at, n);
    level[n] = 0;
    utf8_to_wide(bad, cap, level);
    return 0;
}

static int is_separator(char c) { return c == '/' || c == '\\'; }

int dat_path_usable(const char* path) {
    size_t len = strlen(path);
    if (len == 0) return 0;
    for (size_t start = 0; start <= len;) {
        size_t end = start;
        while (end < len && !is_separator(path[end])) end++;
        size_t n = end - start;
        int last = end == len;
        int dot = n == 1 && path[start] == '.';
        // An empty level: a leading separator (the drive's root), a doubled
        // or a final one (a folder, not a file).
        if (n == 0 || (last && dot)) return 0;
        if (n == 2 && path[start] == '.' && path[start + 1] == '.') return 0;
        if (!dot && !kx_is_plain_name(path + start, n)) return 0;
        start = end + 1;
    }
    return 1;
}

// 1 when value is word (lower case) in any letter case.
static int is_word_nocase(const char* value, const char* word) {
    for (size_t i = 0;; i++) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != word[i]) return 0;
        if (!c) return 1;
    }
}

int check_is_strict(void) { return is_word_nocase(X_check, "strict"); }

int mode_is_extract(void) { return is_word_nocase(X_mode, "extract"); }

int split_entry(const char* entry, char* sec, size_t sec_cap, char* key, size_t key_cap) {
    const char* slash = strchr(entry, '/');
    if (!slash) return -1;
    size_t n = (size_t)(slash - entry);
    if (n > sec_cap - 1) n = sec_cap - 1;
    memcpy(sec, entry, n);
    sec[n] = 0;
    copy_bytes(key, key_cap, slash + 1);
    return 0;
}
