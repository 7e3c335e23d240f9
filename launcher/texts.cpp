// The launcher's own message texts and the bounded copy and conversion helpers
// that every other file uses for its fixed buffers.
#include "kit_launcher.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

const wchar_t* const TXT[TXT_COUNT][2] = {
    {L"Press a button...", L"Appuie sur un bouton..."},
    {L"(none)", L"(aucun)"},
    {L"#%d", L"n\u00b0 %d"},
    {L"XInput not found: gamepad input unavailable.",
     L"XInput introuvable : saisie \u00e0 la manette impossible."},
    {L"Press the gamepad button. Esc: cancel, Del: no button.",
     L"Appuie sur le bouton de la manette. \u00c9chap : annuler, Suppr : aucun bouton."},
    {L"%s: %s", L"%s : %s"},
    {L"This button is not in the [pad] table of launcher.ini.",
     L"Ce bouton n'est pas dans la table [pad] de launcher.ini."},
    {L"Cannot start:\n%s", L"Impossible de lancer :\n%s"},
    {L"Launcher", L"Lanceur"},
    {L"The project's extractor failed (code %d)", L"L'extracteur du projet a \u00e9chou\u00e9 (code %d)"},
    {L"chdman.exe not found or failed (put it next to the launcher)",
     L"chdman.exe introuvable ou en \u00e9chec (le mettre \u00e0 c\u00f4t\u00e9 du lanceur)"},
    {L"Extraction failed", L"\u00c9chec de l'extraction"},
    {L"Failed: %s", L"\u00c9chec : %s"},
    {L"An extraction is already running.", L"Une extraction est d\u00e9j\u00e0 en cours."},
    {L"Unsupported format (expected: %S).", L"Format non pris en charge (attendu : %S)."},
    {L"Image saved (used as is, without extraction): %s",
     L"Image enregistr\u00e9e (utilis\u00e9e telle quelle, sans extraction) : %s"},
    {L"Extracting %s ...", L"Extraction de %s ..."},
    {L"Extraction finished in: %s", L"Extraction termin\u00e9e dans : %s"},
    {L"Extraction finished, but expected files are missing: %s(wrong image?)",
     L"Extraction termin\u00e9e, mais fichiers attendus absents : %s(mauvaise image ?)"},
    {L"Settings saved.", L"R\u00e9glages enregistr\u00e9s."},
    {L"%s - Launcher - version %S", L"%s - Lanceur - version %S"},
    {L"Version %S. Settings are saved in %s.%s", L"Version %S. R\u00e9glages enregistr\u00e9s dans %s.%s"},
    {L" Drop the game image onto this window.", L" Glisse l'image du jeu sur cette fen\u00eatre."},
    {L"Save", L"Enregistrer"},
    {L"Play", L"Jouer"},
    {L"Quit", L"Quitter"},
    {L"Input cancelled.", L"Saisie annul\u00e9e."},
    {L"No button.", L"Aucun bouton."},
    {L"Settings NOT saved: cannot write %s.",
     L"R\u00e9glages NON enregistr\u00e9s : impossible d'\u00e9crire %s."},
    {L"Cannot create the launcher window.", L"Impossible de cr\u00e9er la fen\u00eatre du lanceur."},
    {L"Path too long (at most %d characters): %s", L"Chemin trop long (au plus %d caract\u00e8res) : %s"},
    {L"File name too long (at most %d characters): %s",
     L"Nom de fichier trop long (au plus %d caract\u00e8res) : %s"},
    {L"Path too long for the extractor (at most %d bytes in UTF-8): %s",
     L"Chemin trop long pour l'extracteur (au plus %d octets en UTF-8) : %s"},
    {L"The extractor command is too long (at most %d characters)",
     L"La commande de l'extracteur est trop longue (au plus %d caract\u00e8res)"},
    {L"Unsupported format: an extension of the accept list is longer than %d characters (%S).",
     L"Format non pris en charge : une extension de la liste accept d\u00e9passe %d caract\u00e8res (%S)."},
    {L"the extraction could not be started", L"impossible de d\u00e9marrer l'extraction"},
    {L"This path cannot be written to the game's settings file as it is (characters outside the "
     L"system's code page): %s",
     L"Ce chemin ne peut pas \u00eatre \u00e9crit tel quel dans le fichier de r\u00e9glages du jeu "
     L"(caract\u00e8res hors de la page de code du syst\u00e8me) : %s"},
    {L"Rename the image: its name cannot be a folder name on Windows (empty, only dots, a dot or "
     L"blank at the end, a reserved name or character): %s",
     L"Renomme l'image : son nom ne peut pas servir de nom de dossier sous Windows (vide, seulement "
     L"des points, un point ou un espace \u00e0 la fin, un nom ou un caract\u00e8re r\u00e9serv\u00e9) : %s"},
    {L"Unpacking %s ...", L"D\u00e9compression de %s ..."},
    {L"Cannot open the archive: %s", L"Impossible d'ouvrir l'archive : %s"},
    {L"The archive is damaged or unreadable: %s", L"L'archive est endommag\u00e9e ou illisible : %s"},
    {L"The archive holds an encrypted entry, which cannot be unpacked: %s",
     L"L'archive contient une entr\u00e9e chiffr\u00e9e, impossible \u00e0 d\u00e9compresser : %s"},
    {L"The disk is full: %s", L"Le disque est plein : %s"},
    {L"Archive entry refused (a link, a device, or a name that leads outside the destination): %s",
     L"Entr\u00e9e de l'archive refus\u00e9e (un lien, un p\u00e9riph\u00e9rique, ou un nom qui m\u00e8ne "
     L"hors de la destination) : %s"},
    {L"Cannot write: %s", L"Impossible d'\u00e9crire : %s"},
    {L"Cannot write through a link: %s", L"Impossible d'\u00e9crire \u00e0 travers un lien : %s"},
    {L"%s (error %lu)", L"%s (erreur %lu)"},
    {L"The project's extractor cannot be started: %s", L"Impossible de lancer l'extracteur du projet : %s"},
    {L"chdman.exe cannot be started (put it next to the launcher): %s",
     L"Impossible de lancer chdman.exe (le mettre \u00e0 c\u00f4t\u00e9 du lanceur) : %s"},
    {L"Access denied: the folder is protected (Windows Security, Controlled folder access) or read-only.",
     L"Acc\u00e8s refus\u00e9 : le dossier est prot\u00e9g\u00e9 (S\u00e9curit\u00e9 Windows, "
     L"Dispositif d'acc\u00e8s contr\u00f4l\u00e9 aux dossiers) ou en lecture seule."},
};

void system_reason(unsigned long code, wchar_t* out, size_t cap) {
    wchar_t words[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, words,
                             (DWORD)(sizeof words / sizeof words[0]), NULL);
    // The system's sentence ends with a full stop and a line end, which the
    // code after it would follow awkwardly.
    while (n > 0 &&
           (words[n - 1] == L'\r' || words[n - 1] == L'\n' || words[n - 1] == L' ' || words[n - 1] == L'.'))
        n--;
    words[n] = 0;
    wfmt(out, cap, tx(TXT_SYSTEM_ERROR), n ? words : L"?", code);
}

int is_access_denied(unsigned long win_error) { return win_error == ERROR_ACCESS_DENIED; }

// Adds sentence after the text in out. A text that ends in a path gets its
// full stop here: no Windows path ends with one, so it cannot be misread.
static void add_sentence(wchar_t* out, size_t cap, const wchar_t* sentence) {
    size_t n = wcslen(out);
    if (n + 1 >= cap) return;
    wfmt(out + n, cap - n, n && out[n - 1] == L'.' ? L" %s" : L". %s", sentence);
}

void add_denied_reason(wchar_t* out, size_t cap) { add_sentence(out, cap, tx(TXT_ACCESS_DENIED_WHY)); }

void add_write_reason(wchar_t* out, size_t cap, unsigned long win_error) {
    if (is_access_denied(win_error)) {
        add_denied_reason(out, cap);
        return;
    }
    wchar_t reason[512];
    system_reason(win_error, reason, sizeof reason / sizeof reason[0]);
    add_sentence(out, cap, reason);
}

const wchar_t* tx(int id) {
    if (id < 0 || id >= TXT_COUNT) return L"";
    return TXT[id][g_lang == 1 ? 1 : 0];
}

size_t copy_bytes(char* dst, size_t cap, const char* src) {
    if (cap == 0) return 0;
    size_t n = 0;
    while (src && src[n] && n + 1 < cap) {
        dst[n] = src[n];
        n++;
    }
    dst[n] = 0;
    return n;
}

size_t copy_wide(wchar_t* dst, size_t cap, const wchar_t* src) {
    if (cap == 0) return 0;
    size_t n = 0;
    while (src && src[n] && n + 1 < cap) {
        dst[n] = src[n];
        n++;
    }
    // A lone high surrogate at the cut would name half a character.
    if (src && src[n] && n > 0 && dst[n - 1] >= 0xD800 && dst[n - 1] <= 0xDBFF) n--;
    dst[n] = 0;
    return n;
}

int fits_wide(size_t cap, const wchar_t* src) { return wcslen(src) < cap ? 1 : 0; }

// The system's own upper-case table, the one the file system compares names
// by; a table of ours would disagree with it outside ASCII.
int same_text_nocase(const wchar_t* a, size_t na, const wchar_t* b, size_t nb) {
    return CompareStringOrdinal(a, (int)na, b, (int)nb, TRUE) == CSTR_EQUAL;
}

// The longest cut at most n bytes into the UTF-8 text s that splits no
// character; s[n] must be readable. A cut inside a well-formed sequence moves
// back to its lead byte; bytes that form no character are cut where they are,
// so that a run of stray continuation bytes does not swallow the whole text.
static size_t utf8_boundary(const char* s, size_t n) {
    const unsigned char* u = (const unsigned char*)s;
    if ((u[n] & 0xC0) != 0x80) return n;
    size_t k = n;
    while (k > 0 && n - k < 3 && (u[k - 1] & 0xC0) == 0x80) k--;
    if (k == 0) return n;
    unsigned char lead = u[k - 1];
    size_t len = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (len == 0 || k - 1 + len <= n) return n;
    return k - 1;
}

size_t copy_utf8(char* dst, size_t cap_bytes, const char* src) {
    size_t n = copy_bytes(dst, cap_bytes, src);
    if (!src || cap_bytes == 0) return n;
    size_t k = utf8_boundary(src, n);
    dst[k] = 0;
    return k;
}

// Length of the longest prefix of s, at most max bytes, that ends on a UTF-8
// character boundary.
static size_t utf8_prefix(const char* s, size_t max) {
    size_t n = strlen(s);
    if (n <= max) return n;
    return utf8_boundary(s, max);
}

size_t utf8_to_wide(wchar_t* dst, size_t cap, const char* src) {
    if (cap == 0) return 0;
    dst[0] = 0;
    if (!src || !src[0]) return 0;
    // Each byte gives at most one UTF-16 unit, so cap - 1 bytes are enough to
    // fill the buffer; a longer source is cut first at a character boundary.
    wchar_t tmp[4096];
    size_t limit = cap - 1 < 4095 ? cap - 1 : 4095;
    size_t take = utf8_prefix(src, limit * 4 < 4095 ? limit * 4 : 4095);
    int n = MultiByteToWideChar(CP_UTF8, 0, src, (int)take, tmp, 4095);
    if (n <= 0) return 0;
    tmp[n] = 0;
    return copy_wide(dst, cap, tmp);
}

// Converts the first n units of src; 0 when the result does not fit cap - 1 bytes.
static size_t wide_to_cp(UINT cp, char* dst, size_t cap, const wchar_t* src) {
    if (cap == 0) return 0;
    dst[0] = 0;
    if (!src || !src[0]) return 0;
    size_t n = wcslen(src);
    if (n > cap - 1) n = cap - 1;
    // Characters may take several bytes: give up units from the end until the
    // converted text fits, never ending on half of a surrogate pair.
    while (n > 0) {
        if (n < wcslen(src) && src[n - 1] >= 0xD800 && src[n - 1] <= 0xDBFF) {
            n--;
            continue;
        }
        int need = WideCharToMultiByte(cp, 0, src, (int)n, NULL, 0, NULL, NULL);
        if (need > 0 && (size_t)need <= cap - 1) {
            int r = WideCharToMultiByte(cp, 0, src, (int)n, dst, need, NULL, NULL);
            if (r <= 0) r = 0;
            dst[r] = 0;
            return (size_t)r;
        }
        n--;
    }
    return 0;
}

size_t wide_to_acp(char* dst, size_t cap, const wchar_t* src) { return wide_to_cp(CP_ACP, dst, cap, src); }

size_t wide_to_utf8(char* dst, size_t cap, const wchar_t* src) { return wide_to_cp(CP_UTF8, dst, cap, src); }

size_t acp_to_wide(wchar_t* dst, size_t cap, const char* src) {
    if (cap == 0) return 0;
    dst[0] = 0;
    if (!src || !src[0]) return 0;
    wchar_t tmp[4096];
    size_t take = strlen(src);
    if (take > 4095) take = 4095;
    int n = MultiByteToWideChar(CP_ACP, 0, src, (int)take, tmp, 4095);
    if (n <= 0) return 0;
    tmp[n] = 0;
    return copy_wide(dst, cap, tmp);
}

size_t wfmt(wchar_t* dst, size_t cap, const wchar_t* fmt, ...) {
    if (cap == 0) return 0;
    va_list ap;
    va_start(ap, fmt);
    // The Windows runtime's own formatter: %s is UTF-16 and %S bytes in wide
    // formats. It does not terminate a cut text, so the last unit is set here.
    int r = _vsnwprintf(dst, cap - 1, fmt, ap);
    va_end(ap);
    dst[cap - 1] = 0;
    size_t n = r < 0 ? cap - 1 : (size_t)r;
    if (n > cap - 1) n = cap - 1;
    dst[n] = 0;
    if (r < 0 && n > 0 && dst[n - 1] >= 0xD800 && dst[n - 1] <= 0xDBFF) dst[--n] = 0;
    return n;
}
