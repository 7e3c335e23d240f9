// The platform layer natively: what Windows does, written out where the
// checker's path needs it, and never more forgiving. Texts are UTF-16 units
// in wchar_t; paths reach the system as UTF-8. The ANSI code page is
// Windows-1252 unless UTF-8 is asked for: there is no system one to ask.
#include "plat.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit_launcher.h"

static unsigned ansi_page = PLAT_CP_1252;

void plat_set_ansi_page(unsigned cp) { ansi_page = cp == PLAT_CP_UTF8 ? PLAT_CP_UTF8 : PLAT_CP_1252; }

int plat_ansi_is_utf8(void) { return ansi_page == PLAT_CP_UTF8; }

static int is_utf8_page(unsigned cp) {
    return cp == PLAT_CP_UTF8 || (cp == PLAT_CP_ANSI && plat_ansi_is_utf8());
}

// ---------------------------------------------------------------- Windows-1252

// The characters of bytes 0x80-0x9F; the five bytes the code page leaves
// undefined stand for the control characters of the same value, as Windows
// reads them.
static const uint16_t CP1252_HIGH[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

static unsigned cp1252_char(unsigned char b) { return b >= 0x80 && b <= 0x9F ? CP1252_HIGH[b - 0x80] : b; }

// The byte of unit u, or -1 when the code page has no byte of its own for it.
static int cp1252_byte(unsigned u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return (int)u;
    for (int k = 0; k < 32; k++)
        if (CP1252_HIGH[k] == u) return 0x80 + k;
    return -1;
}

// ---------------------------------------------------------------- UTF-8

static int is_continuation(unsigned b) { return b >= 0x80 && b <= 0xBF; }

// Decodes one character at s (n bytes left) into *c; the bytes it takes. An
// ill-formed sequence gives U+FFFD for its longest start that could begin a
// character, at least one byte; as Windows reads it, a lead byte and a
// continuation byte outside the lead's range (an overlong form, a surrogate,
// past U+10FFFF) make one U+FFFD together.
static int utf8_decode(const unsigned char* s, int n, unsigned* c) {
    unsigned b = s[0];
    int need = 0;
    unsigned lo = 0x80, hi = 0xBF, v = 0;
    if (b < 0x80) {
        *c = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF)
        need = 1, v = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
        need = 2, v = b & 0x0F, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4)
        need = 3, v = b & 0x07, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    *c = 0xFFFD;
    if (!need) return 1;
    int k = 1;
    for (; k <= need; k++) {
        if (k >= n || s[k] < lo || s[k] > hi) return k == 1 && k < n && is_continuation(s[k]) ? 2 : k;
        v = (v << 6) | (s[k] & 0x3F);
        lo = 0x80, hi = 0xBF;
    }
    *c = v;
    return k;
}

// Puts unit u at dst[at] when it is inside cap (cap 0 counts only); 0 when it does not fit.
static int put_unit(wchar_t* dst, int cap, int at, unsigned u) {
    if (cap == 0) return 1;
    if (at >= cap) return 0;
    dst[at] = (wchar_t)u;
    return 1;
}

int plat_to_utf16(unsigned cp, const char* src, int n, wchar_t* dst, int cap) {
    const unsigned char* s = (const unsigned char*)src;
    if (n < 0) n = (int)strlen(src) + 1;
    int units = 0;
    for (int i = 0; i < n;) {
        unsigned c;
        if (is_utf8_page(cp)) {
            i += utf8_decode(s + i, n - i, &c);
        } else {
            c = cp1252_char(s[i++]);
        }
        if (c >= 0x10000) {
            if (!put_unit(dst, cap, units++, 0xD800 + ((c - 0x10000) >> 10))) return 0;
            c = 0xDC00 + ((c - 0x10000) & 0x3FF);
        }
        if (!put_unit(dst, cap, units++, c)) return 0;
    }
    return units;
}

// The character that starts at unit i of src (n units), in *c; the units it
// takes. A lone surrogate is U+FFFD, as Windows writes it.
static int utf16_decode(const wchar_t* src, int n, int i, unsigned* c) {
    unsigned u = (unsigned)src[i] & 0xFFFF;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
        unsigned v = (unsigned)src[i + 1] & 0xFFFF;
        if (v >= 0xDC00 && v <= 0xDFFF) {
            *c = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
            return 2;
        }
    }
    *c = u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u;
    return 1;
}

static int utf8_encode(unsigned c, unsigned char* out) {
    if (c < 0x80) return out[0] = (unsigned char)c, 1;
    if (c < 0x800)
        return out[0] = (unsigned char)(0xC0 | c >> 6), out[1] = (unsigned char)(0x80 | (c & 0x3F)), 2;
    if (c < 0x10000) {
        out[0] = (unsigned char)(0xE0 | c >> 12);
        out[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (unsigned char)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (unsigned char)(0xF0 | c >> 18);
    out[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (unsigned char)(0x80 | (c & 0x3F));
    return 4;
}

// The bytes of character c in code page cp into out; *exact cleared when the
// code page has no byte of its own for it (Windows-1252 then writes '?': the
// best-fit look-alikes that Windows would choose are not imitated).
static int encode_char(unsigned cp, unsigned c, unsigned char* out, int* exact) {
    if (is_utf8_page(cp)) return utf8_encode(c, out);
    int b = c < 0x10000 ? cp1252_byte(c) : -1;
    if (b < 0) *exact = 0;
    out[0] = (unsigned char)(b < 0 ? '?' : b);
    return 1;
}

static int from_utf16(unsigned cp, const wchar_t* src, int n, char* dst, int cap, int* exact) {
    if (n < 0) n = (int)wcslen(src) + 1;
    int bytes = 0;
    for (int i = 0; i < n;) {
        unsigned c;
        i += utf16_decode(src, n, i, &c);
        unsigned char seq[4];
        int len = encode_char(cp, c, seq, exact);
        if (cap && bytes + len > cap) return 0;
        if (cap) memcpy(dst + bytes, seq, (size_t)len);
        bytes += len;
    }
    return bytes;
}

int plat_from_utf16(unsigned cp, const wchar_t* src, int n, char* dst, int cap) {
    int exact = 1;
    return from_utf16(cp, src, n, dst, cap, &exact);
}

int plat_to_ansi_exact(const wchar_t* src, char* dst, int cap) {
    int exact = 1;
    int r = from_utf16(PLAT_CP_ANSI, src, -1, dst, cap, &exact);
    return r > 0 && exact ? 0 : -1;
}

// ---------------------------------------------------------------- the wide formatter

struct Out {
    wchar_t* dst;
    size_t count, at;
    int cut;
};

static void emit(Out* o, unsigned u) {
    if (o->at < o->count)
        o->dst[o->at] = (wchar_t)u;
    else
        o->cut = 1;
    o->at++;
}

static void emit_padded(Out* o, const wchar_t* w, const char* b, size_t len, int width, int left) {
    size_t pad = width > 0 && (size_t)width > len ? (size_t)width - len : 0;
    if (!left)
        for (size_t k = 0; k < pad; k++) emit(o, ' ');
    for (size_t k = 0; k < len; k++) emit(o, w ? (unsigned)w[k] : (unsigned char)b[k]);
    if (left)
        for (size_t k = 0; k < pad; k++) emit(o, ' ');
}

// One conversion of a number, by the C library's own formatter.
static void emit_number(Out* o, const char* spec, char conv, int length, va_list* ap) {
    char fmt[32], text[80];
    const char* len = length == 2 ? "ll" : length == 1 ? "l" : "";
    snprintf(fmt, sizeof fmt, "%%%s%s%c", spec, len, conv);
    int is_signed = conv == 'd' || conv == 'i';
    if (length == 2)
        is_signed ? snprintf(text, sizeof text, fmt, va_arg(*ap, long long))
                  : snprintf(text, sizeof text, fmt, va_arg(*ap, unsigned long long));
    else if (length == 1)
        // A Windows long is 32 bits.
        is_signed ? snprintf(text, sizeof text, fmt, (long)(int32_t)va_arg(*ap, long))
                  : snprintf(text, sizeof text, fmt, (unsigned long)(uint32_t)va_arg(*ap, unsigned long));
    else
        is_signed ? snprintf(text, sizeof text, fmt, va_arg(*ap, int))
                  : snprintf(text, sizeof text, fmt, va_arg(*ap, unsigned));
    for (const char* p = text; *p; p++) emit(o, (unsigned char)*p);
}

int plat_vwfmt(wchar_t* dst, size_t count, const wchar_t* fmt, va_list ap0) {
    Out o = {dst, count, 0, 0};
    va_list ap;
    va_copy(ap, ap0);
    for (const wchar_t* p = fmt; *p; p++) {
        if (*p != L'%') {
            emit(&o, (unsigned)*p);
            continue;
        }
        char spec[24];
        size_t ns = 0;
        int left = 0, width = 0, prec = -1, length = 0, narrow = -1;
        for (p++; *p && wcschr(L"-+ 0#", *p) && ns < 8; p++) {
            if (*p == L'-') left = 1;
            spec[ns++] = (char)*p;
        }
        for (; *p >= L'0' && *p <= L'9'; p++) width = width * 10 + (*p - L'0');
        if (*p == L'.') {
            prec = 0;
            for (p++; *p >= L'0' && *p <= L'9'; p++) prec = prec * 10 + (*p - L'0');
        }
        if (width > 9999) width = 9999;
        if (prec > 9999) prec = 9999;
        if (width) ns += (size_t)snprintf(spec + ns, sizeof spec - ns, "%d", width);
        if (prec >= 0) ns += (size_t)snprintf(spec + ns, sizeof spec - ns, ".%d", prec);
        spec[ns < sizeof spec ? ns : sizeof spec - 1] = 0;
        for (; *p == L'l' || *p == L'h'; p++) {
            if (*p == L'h') narrow = 1;
            if (*p == L'l') narrow = 0, length++;
        }
        wchar_t conv = *p;
        if (conv == L's' || conv == L'S') {
            // In wide formats %s is UTF-16 and %S bytes, each byte one unit.
            int bytes = narrow >= 0 ? narrow : conv == L'S';
            const wchar_t* w = bytes ? NULL : va_arg(ap, const wchar_t*);
            const char* b = bytes ? va_arg(ap, const char*) : NULL;
            if (bytes && !b) b = "(null)";
            if (!bytes && !w) w = L"(null)";
            size_t len = 0;
            while ((w ? w[len] : b[len]) && (prec < 0 || len < (size_t)prec)) len++;
            emit_padded(&o, w, b, len, width, left);
        } else if (conv == L'c' || conv == L'C') {
            wchar_t c = (wchar_t)va_arg(ap, int);
            if (conv == L'C' || narrow == 1) c = (wchar_t)(unsigned char)c;
            emit_padded(&o, &c, NULL, 1, width, left);
        } else if (conv && wcschr(L"diuxX", conv)) {
            emit_number(&o, spec, (char)conv, length > 2 ? 2 : length, &ap);
        } else if (conv == L'%') {
            emit(&o, '%');
        } else {
            break;  // a conversion the launcher's texts never use: stop as at the end
        }
        if (!*p) break;
    }
    va_end(ap);
    if (o.at < o.count) o.dst[o.at] = 0;
    return o.cut || o.at > o.count ? -1 : (int)o.at;
}

// ---------------------------------------------------------------- letters and words

// The upper case of a unit as the file system's table gives it, for the
// alphabets a file name of a game's disc uses: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic. Other letters compare as they are, so a
// name can only be found different where Windows finds it the same.
static unsigned upper_unit(unsigned u) {
    if (u >= 'a' && u <= 'z') return u - 0x20;
    if ((u >= 0xE0 && u <= 0xFE && u != 0xF7)) return u - 0x20;
    if (u == 0xFF) return 0x178;
    if (u >= 0x100 && u <= 0x17F && u != 0x130 && u != 0x131 && u != 0x138 && u != 0x149 && u != 0x17F) {
        int odd_upper = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
        if (odd_upper ? (u % 2 == 0) : (u % 2 == 1)) return u - 1;
        return u;
    }
    if (u >= 0x3B1 && u <= 0x3CB && u != 0x3C2) return u - 0x20;
    if (u >= 0x430 && u <= 0x44F) return u - 0x20;
    if (u >= 0x450 && u <= 0x45F) return u - 0x50;
    return u;
}

int plat_same_nocase(const wchar_t* a, int na, const wchar_t* b, int nb) {
    if (na < 0) na = (int)wcslen(a);
    if (nb < 0) nb = (int)wcslen(b);
    if (na != nb) return 0;
    for (int k = 0; k < na; k++)
        if (upper_unit((unsigned)a[k]) != upper_unit((unsigned)b[k])) return 0;
    return 1;
}

// The native build has no table of the system's sentences.
size_t plat_system_words(unsigned long, wchar_t* out, size_t cap) {
    if (cap) out[0] = 0;
    return 0;
}

// ---------------------------------------------------------------- files

enum { UTF8_PATH_CAP = 4 * 1100 };

enum { LEVEL_CAP = 1024 };

// 1 when the UTF-8 names a and b are one name to Windows' file systems, which
// compare names without letter case.
static int same_name(const char* a, const char* b) {
    static wchar_t wa[LEVEL_CAP], wb[LEVEL_CAP];
    int na = plat_to_utf16(PLAT_CP_UTF8, a, (int)strlen(a), wa, LEVEL_CAP);
    int nb = plat_to_utf16(PLAT_CP_UTF8, b, (int)strlen(b), wb, LEVEL_CAP);
    return na > 0 && nb > 0 && plat_same_nocase(wa, na, wb, nb);
}

// The entry of folder that is level without letter case, into level; 0 when there is none.
static int find_level(const char* folder, char* level) {
    DIR* d = opendir(folder[0] ? folder : ".");
    if (!d) return 0;
    int found = 0;
    for (struct dirent* e; !found && (e = readdir(d)) != NULL;)
        if (strlen(e->d_name) < LEVEL_CAP && same_name(e->d_name, level)) {
            memcpy(level, e->d_name, strlen(e->d_name) + 1);
            found = 1;
        }
    closedir(d);
    return found;
}

// name as the file system spells it: each level that does not exist as
// written is looked for in its folder without letter case, as Windows finds
// it (a level of no match stays as written). In place, in UTF8_PATH_CAP bytes.
static void spell_as_stored(char* name) {
    struct stat st;
    if (lstat(name, &st) == 0) return;
    static char built[UTF8_PATH_CAP];
    char level[LEVEL_CAP];
    size_t b = 0;
    const char* p = name;
    if (*p == '/') built[b++] = *p++;
    built[b] = 0;
    while (*p) {
        const char* end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n >= LEVEL_CAP || b + n + 2 >= UTF8_PATH_CAP) return;
        memcpy(level, p, n);
        level[n] = 0;
        memcpy(built + b, level, n + 1);
        if (n && lstat(built, &st) != 0) {
            built[b] = 0;
            find_level(built, level);
            n = strlen(level);
            if (b + n + 2 >= UTF8_PATH_CAP) return;
            memcpy(built + b, level, n + 1);
        }
        b += n;
        if (end) built[b++] = '/';
        built[b] = 0;
        p = end ? end + 1 : p + n;
    }
    memcpy(name, built, b + 1);
}

// The UTF-8 form of path, which the system is given; 0 when it does not fit.
// A backslash separates levels, as on Windows, where no name holds one.
static int utf8_path(const wchar_t* path, char* out) {
    int n = plat_from_utf16(PLAT_CP_UTF8, path, -1, out, UTF8_PATH_CAP);
    if (n <= 0) return 0;
    for (char* c = out; *c; c++)
        if (*c == '\\') *c = '/';
    spell_as_stored(out);
    return 1;
}

static FILE* open_file(const wchar_t* path, const char* mode) {
    char name[UTF8_PATH_CAP];
    if (!utf8_path(path, name)) {
        errno = ENOENT;
        return NULL;
    }
    struct stat st;
    // Windows opens no directory as a file, and answers so.
    if (stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EACCES;
        return NULL;
    }
    return fopen(name, mode);
}

FILE* plat_open_read(const wchar_t* path) { return open_file(path, "rb"); }

FILE* plat_open_write(const wchar_t* path) { return open_file(path, "wb"); }

// The Windows runtime's words for the errors an open can end with. A level
// of the path that is a file, or a name too long, is "not found" there.
long long plat_tell(FILE* f) { return (long long)ftello(f); }

const char* plat_open_error(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS: return "Permission denied";
    case EMFILE: return "Too many open files";
    case EINVAL: return "Invalid argument";
    default: return "No such file or directory";
    }
}

int plat_is_read_only(const wchar_t* path) {
    char name[UTF8_PATH_CAP];
    struct stat st;
    if (!utf8_path(path, name) || stat(name, &st) != 0) return 0;
    return (st.st_mode & S_IWUSR) ? 0 : 1;
}

int plat_replace_file(const wchar_t* from, const wchar_t* to) {
    char a[UTF8_PATH_CAP], b[UTF8_PATH_CAP];
    if (!utf8_path(from, a) || !utf8_path(to, b)) return -1;
    FILE* f = fopen(a, "rb+");
    int synced = f && fsync(fileno(f)) == 0;
    if (f) fclose(f);
    return synced && rename(a, b) == 0 ? 0 : -1;
}

void plat_delete_file(const wchar_t* path) {
    char name[UTF8_PATH_CAP];
    if (utf8_path(path, name)) unlink(name);
}

void plat_exe_path(wchar_t* out, size_t cap) {
    if (cap == 0) return;
    char name[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", name, PATH_MAX);
    if (n < 0) n = 0;
    name[n] = 0;
    int units = plat_to_utf16(PLAT_CP_UTF8, name, (int)n, out, (int)cap - 1);
    out[units > 0 ? units : 0] = 0;
}

// ---------------------------------------------------------------- language

// Languages by their primary id (the low ten bits of a LANGID).
static const struct {
    unsigned short primary;
    const char* name;
} LANGUAGES[] = {
    {0x04, "zh-CN"}, {0x05, "cs-CZ"}, {0x06, "da-DK"}, {0x07, "de-DE"}, {0x08, "el-GR"}, {0x09, "en-US"},
    {0x0A, "es-ES"}, {0x0B, "fi-FI"}, {0x0C, "fr-FR"}, {0x0E, "hu-HU"}, {0x10, "it-IT"}, {0x11, "ja-JP"},
    {0x12, "ko-KR"}, {0x13, "nl-NL"}, {0x14, "nb-NO"}, {0x15, "pl-PL"}, {0x16, "pt-BR"}, {0x18, "ro-RO"},
    {0x19, "ru-RU"}, {0x1D, "sv-SE"}, {0x1F, "tr-TR"}, {0x22, "uk-UA"},
};
enum { LANGUAGE_COUNT = sizeof LANGUAGES / sizeof LANGUAGES[0], LANG_ENGLISH_US = 0x0409 };

LANGID WINAPI plat_ui_language(void) {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    const char* value = NULL;
    for (const char* n : names)
        if (!value || !value[0]) value = getenv(n);
    if (!value) return LANG_ENGLISH_US;
    for (int k = 0; k < LANGUAGE_COUNT; k++)
        if (!strncmp(value, LANGUAGES[k].name, 2) && (value[2] == 0 || strchr("_.@", value[2])))
            return (LANGID)((1 << 10) | LANGUAGES[k].primary);
    return LANG_ENGLISH_US;
}

int plat_locale_name(LANGID language, wchar_t* name, int cap) {
    for (int k = 0; k < LANGUAGE_COUNT; k++) {
        if (LANGUAGES[k].primary != (language & 0x3FF)) continue;
        int n = plat_to_utf16(PLAT_CP_UTF8, LANGUAGES[k].name, -1, name, cap);
        return n;
    }
    return 0;
}

// ---------------------------------------------------------------- the game's settings file

enum { PROFILE_READ_CAP = 16 * 1024 * 1024, PROFILE_NAME_CAP = 256 };

static unsigned long last_error;

// The whole file, which the caller frees; null when it cannot be read.
static char* read_all(const wchar_t* path, size_t* len) {
    FILE* f = plat_open_read(path);
    if (!f) return NULL;
    char* buf = (char*)malloc(PROFILE_READ_CAP + 1);
    *len = buf ? fread(buf, 1, PROFILE_READ_CAP, f) : 0;
    fclose(f);
    return buf;
}

// As GetPrivateProfileStringW reads a file in the ANSI code page: by the same
// rules as the launcher's own reading of such a file without a mark.
unsigned long plat_profile_read(const wchar_t* sec, const wchar_t* key, const wchar_t* def, wchar_t* out,
                                unsigned long cap, const wchar_t* file) {
    if (cap == 0) return 0;
    char s[PROFILE_NAME_CAP], k[PROFILE_NAME_CAP], value[VALUE_CAP];
    size_t len = 0;
    char* text = read_all(file, &len);
    int found = text && wide_to_acp(s, sizeof s, sec) < sizeof s - 1 &&
                wide_to_acp(k, sizeof k, key) < sizeof k - 1 &&
                profile_text_get(text, len, s, k, value, sizeof value);
    free(text);
    size_t n = found ? acp_to_wide(out, cap, value) : copy_wide(out, cap, def ? def : L"");
    return (unsigned long)n;
}

// The native build never writes the game's settings file.
BOOL WINAPI plat_profile_write(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR) {
    last_error = 50;  // ERROR_NOT_SUPPORTED
    return 0;
}

unsigned long plat_last_error(void) { return last_error; }

// Natively the output is a terminal or a pipe, shown as written.
int plat_console_begin(void) { return 0; }

void plat_console_end(int) {}
