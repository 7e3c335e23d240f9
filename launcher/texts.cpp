// The launcher's own message texts and the bounded copy and conversion helpers
// that every other file uses for its fixed buffers.
#include "kit_launcher.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

const wchar_t* const TXT[TXT_COUNT][2] = {
    {L"Press a button...", L"Appuyez sur un bouton..."},
    {L"(none)", L"(aucun)"},
    {L"#%d", L"n\u00b0 %d"},
    {L"XInput not found: gamepad input unavailable.",
     L"XInput introuvable : saisie \u00e0 la manette impossible."},
    {L"Press the gamepad button. Esc: cancel, Del: no button.",
     L"Appuyez sur le bouton de la manette. \u00c9chap : annuler, Suppr : aucun bouton."},
    {L"%s: %s", L"%s : %s"},
    {L"This button is not in the [pad] table of launcher.ini.",
     L"Ce bouton n'est pas dans la table [pad] de launcher.ini."},
    {L"Cannot start:\n%s", L"Impossible de lancer :\n%s"},
    {L"Launcher", L"Lanceur"},
    {L"The project's extractor failed (code %d)", L"L'extracteur du projet a \u00e9chou\u00e9 (code %d)"},
    {L"chdman.exe not found or failed (put it next to the launcher)",
     L"chdman.exe introuvable ou en \u00e9chec (placez-le \u00e0 c\u00f4t\u00e9 du lanceur)"},
    {L"Extraction failed", L"\u00c9chec de l'extraction"},
    {L"Failed: %s", L"\u00c9chec : %s"},
    {L"An extraction is already running.", L"Une extraction est d\u00e9j\u00e0 en cours."},
    {L"Unsupported format (expected: %S).", L"Format non pris en charge (attendu : %S)."},
    {L"Image saved (used as is, without extraction): %s",
     L"Image enregistr\u00e9e (utilis\u00e9e telle quelle, sans extraction) : %s"},
    {L"Extracting %s ...", L"Extraction %s ..."},
    {L"Extraction finished in: %s", L"Extraction termin\u00e9e dans : %s"},
    {L"Extraction finished, but expected files are missing: %s(wrong image?)",
     L"Extraction termin\u00e9e, mais fichiers attendus absents : %s(mauvaise image ?)"},
    {L"Settings saved.", L"R\u00e9glages enregistr\u00e9s."},
    {L"%s - Launcher - version %S", L"%s - Lanceur - version %S"},
    {L"Version %S. Settings are saved in %s.%s", L"Version %S. R\u00e9glages enregistr\u00e9s dans %s.%s"},
    {L" Drop the game image onto this window.", L" Glissez l'image du jeu sur cette fen\u00eatre."},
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
     L"Renommez l'image : son nom ne peut pas servir de nom de dossier sous Windows (vide, seulement "
     L"des points, un point ou un espace \u00e0 la fin, un nom ou un caract\u00e8re r\u00e9serv\u00e9) : %s"},
    {L"Unpacking %s ...", L"D\u00e9compression %s ..."},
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
     L"Impossible de lancer chdman.exe (placez-le \u00e0 c\u00f4t\u00e9 du lanceur) : %s"},
    {L"%s was NOT saved: the game's settings file cannot hold its characters as they are (outside the "
     L"system's code page).",
     L"%s NON enregistr\u00e9 : le fichier de r\u00e9glages du jeu ne peut pas contenir ses caract\u00e8res "
     L"tels quels (hors de la page de code du syst\u00e8me)."},
    {L"%s was NOT saved: it is longer than %d characters.",
     L"%s NON enregistr\u00e9 : il d\u00e9passe %d caract\u00e8res."},
    {L"The other settings were saved.", L"Les autres r\u00e9glages ont \u00e9t\u00e9 enregistr\u00e9s."},
    {L"%s was set to %d (from %d to %d).", L"%s a \u00e9t\u00e9 r\u00e9gl\u00e9 sur %d (de %d \u00e0 %d)."},
    {L"No image can be imported: the folder \"%s\" of [extract] dir in launcher.ini cannot be made on "
     L"Windows (a name ending in a blank or a dot, a reserved name or character).",
     L"Aucune image ne peut \u00eatre import\u00e9e : le dossier \u00ab %s \u00bb de [extract] dir dans "
     L"launcher.ini ne peut pas \u00eatre cr\u00e9\u00e9 sous Windows (un nom finissant par un espace ou un "
     L"point, un nom ou un caract\u00e8re r\u00e9serv\u00e9)."},
    {L"Import cancelled.", L"Importation annul\u00e9e."},
    {L"Cancel", L"Annuler"},
    {L"An import is running: the game can start once it has finished (Esc cancels the import).",
     L"Une importation est en cours : le jeu pourra d\u00e9marrer une fois celle-ci termin\u00e9e "
     L"(\u00c9chap annule l'importation)."},
    {L"An import is running. Stop it and quit?\n\nThe file being written is removed; the files already "
     L"complete are kept, and the next import of this image goes on from them.",
     L"Une importation est en cours. L'arr\u00eater et quitter ?\n\nLe fichier en cours d'\u00e9criture "
     L"est supprim\u00e9 ; les fichiers d\u00e9j\u00e0 complets sont conserv\u00e9s, et la prochaine "
     L"importation de cette image reprend \u00e0 partir d'eux."},
    {L"Stopping the import...", L"Arr\u00eat de l'importation..."},
    {L" Could not delete (another program holds it): %s",
     L" Suppression impossible (un autre programme utilise le fichier) : %s"},
    {L"Unreadable .cue file", L"Fichier .cue illisible"},
    {L"The cue sheet names a file outside its archive: %s",
     L"Le fichier .cue d\u00e9signe un fichier hors de son archive : %s"},
    {L"Cannot open the image: %s", L"Impossible d'ouvrir l'image : %s"},
    {L"Not a recognized ISO9660 disc (2048/2336/2352)", L"Disque ISO9660 non reconnu (2048/2336/2352)"},
    {L"Unreadable ISO directory", L"Dossier du disque ISO illisible"},
    {L"Path too long on the disc (over 599 bytes): %s",
     L"Chemin trop long sur le disque (plus de 599 octets) : %s"},
    {L"Broken multi-extent file on the disc (%s): %s",
     L"Fichier en plusieurs segments d\u00e9fectueux sur le disque (%s) : %s"},
    {L"Not enough free space: %s bytes to write, %s bytes free (%s)",
     L"Espace libre insuffisant : %s octets \u00e0 \u00e9crire, %s octets libres (%s)"},
    {L"Image read error: sector %s (%s)", L"Erreur de lecture de l'image : secteur %s (%s)"},
    {L"a gap between its extents", L"un trou entre ses segments"},
    {L"overlapping extents", L"des segments qui se chevauchent"},
    {L"an extent past the last sector", L"un segment au-del\u00e0 du dernier secteur"},
    {L"records of other names between its extents", L"des enregistrements d'autres noms entre ses segments"},
    {L"its last record is marked to continue", L"son dernier enregistrement annonce une suite"},
    {L"(a name that cannot be read)", L"(un nom illisible)"},
    {L"it ends too early or its data is damaged",
     L"elle s'arr\u00eate trop t\u00f4t ou ses donn\u00e9es sont endommag\u00e9es"},
    {L"more data than the %s bytes it declares", L"plus de donn\u00e9es que les %s octets annonc\u00e9s"},
    {L"%s bytes of data where it declares %s", L"%s octets de donn\u00e9es pour %s annonc\u00e9s"},
    {L"the gzip stream does not match its own check (CRC-32 and length)",
     L"le flux gzip ne correspond pas \u00e0 son propre contr\u00f4le (CRC-32 et longueur)"},
    {L"cannot be read", L"illisible"},
    {L"No such file or directory", L"fichier ou dossier introuvable"},
    {L"Permission denied", L"acc\u00e8s refus\u00e9"},
    {L"Image read error: the disc's directories (%s)",
     L"Erreur de lecture de l'image : les dossiers du disque (%s)"},
    {L"Image read error: %s", L"Erreur de lecture de l'image : %s"},
    {L"Access denied: the folder is protected (Windows Security, Controlled folder access) or read-only.",
     L"Acc\u00e8s refus\u00e9 : le dossier est prot\u00e9g\u00e9 (S\u00e9curit\u00e9 Windows, "
     L"Dispositif d'acc\u00e8s contr\u00f4l\u00e9 aux dossiers) ou en lecture seule."},
    {L"Checking %s against the known discs...", L"V\u00e9rification %s parmi les disques connus..."},
    {L"Disc: %s", L"Disque : %s"},
    {L"This image of %s differs from the known dump (track %d): it may be damaged or modified",
     L"Cette image de %s diff\u00e8re de la copie connue (piste %d) : elle est peut-\u00eatre "
     L"endommag\u00e9e ou modifi\u00e9e"},
    {L"This is not one of the discs this game supports",
     L"Ce n'est pas l'un des disques que ce jeu prend en charge"},
    {L". It supports: %s", L". Il prend en charge : %s"},
    {L" and %d more", L" et %d autres"},
    {L"This image cannot be checked against the known discs: %s",
     L"Cette image ne peut pas \u00eatre compar\u00e9e aux disques connus : %s"},
    {L"The image cannot be read for the check against the known discs: %s",
     L"L'image ne peut pas \u00eatre lue pour la comparaison aux disques connus : %s"},
    {L"The DAT of known discs cannot be used (%s): %s",
     L"Le DAT des disques connus est inutilisable (%s) : %s"},
    {L"The DAT of known discs is not read: %s leads outside the launcher's folder",
     L"Le DAT des disques connus n'est pas lu : %s sort du dossier du lanceur"},
    {L"The DAT of known discs cannot be opened: %s",
     L"Le DAT des disques connus ne peut pas \u00eatre ouvert : %s"},
    // The gamepad capture's wait while no pad is connected.
    {L"No gamepad is connected: plug one in, or press Esc to cancel.",
     L"Aucune manette n'est branch\u00e9e : branchez-en une, ou appuyez sur \u00c9chap pour annuler."},
    // An import step with its percentage and sizes: the step's text, the
    // percentage, the bytes done and in all, in MB of 1,000,000 bytes.
    {L"%s %d %% (%s of %s MB)", L"%s %d %% (%s sur %s Mo)"},
    // Unsaved changes: the question before closing, and the defaults button.
    {L"The settings have changes that are not saved. Save them before quitting?",
     L"Des modifications des r\u00e9glages ne sont pas enregistr\u00e9es. Les enregistrer avant de quitter "
     L"?"},
    {L"Don't save", L"Ne pas enregistrer"},
    {L"Defaults", L"Par d\u00e9faut"},
    {L"Puts this tab's settings back to their defaults. Shift+click: every tab. Nothing is written "
     L"until Save.",
     L"Remet les r\u00e9glages de cet onglet \u00e0 leur valeur par d\u00e9faut. Maj+clic : tous les "
     L"onglets. Rien n'est \u00e9crit avant Enregistrer."},
    {L"This tab's settings are back to their defaults; Save writes them.",
     L"Les r\u00e9glages de cet onglet sont revenus \u00e0 leur valeur par d\u00e9faut ; Enregistrer les "
     L"\u00e9crit."},
    {L"Every tab's settings are back to their defaults; Save writes them.",
     L"Les r\u00e9glages de tous les onglets sont revenus \u00e0 leur valeur par d\u00e9faut ; Enregistrer "
     L"les \u00e9crit."},
    // A number field's range, in its tooltip.
    {L"From %d to %d", L"De %d \u00e0 %d"},
    // What a screen reader is told of a path's browse button and of a tab.
    {L"Browse for %s", L"Parcourir : %s"},
    {L"Switch", L"Afficher"},
};

// Vowels, with the accented letters that begin French words, and h: "d'"
// goes before them. An aspirated h ("de Halo") cannot be told from a name's
// letters; the mute h is by far the more common.
static int takes_elision(const wchar_t* name) {
    static const wchar_t ELIDING[] =
        L"aeiouhAEIOUH\u00e0\u00e2\u00e4\u00e9\u00e8\u00ea\u00eb\u00ee\u00ef"
        L"\u00f4\u00f6\u00f9\u00fb\u00fc\u00c0\u00c2\u00c4\u00c9\u00c8\u00ca"
        L"\u00cb\u00ce\u00cf\u00d4\u00d6\u00d9\u00db\u00dc";
    if (!name[0]) return 0;
    // A y before a consonant is a vowel (d'Yves), before a vowel a consonant (de Yokohama).
    if (name[0] == L'y' || name[0] == L'Y') return name[1] && !wcschr(L"aeiouAEIOU", name[1]);
    return wcschr(ELIDING, name[0]) != NULL;
}

size_t name_after_de(wchar_t* out, size_t cap, const wchar_t* name) {
    if (g_lang != 1) return copy_wide(out, cap, name);
    return wfmt(out, cap, takes_elision(name) ? L"d'%s" : L"de %s", name);
}

void system_reason(unsigned long code, wchar_t* out, size_t cap) {
    wchar_t words[512];
    size_t n = plat_system_words(code, words, sizeof words / sizeof words[0]);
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
    return plat_same_nocase(a, (int)na, b, (int)nb);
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
    int n = plat_to_utf16(PLAT_CP_UTF8, src, (int)take, tmp, 4095);
    if (n <= 0) return 0;
    tmp[n] = 0;
    return copy_wide(dst, cap, tmp);
}

// Converts the first n units of src; 0 when the result does not fit cap - 1 bytes.
static size_t wide_to_cp(unsigned cp, char* dst, size_t cap, const wchar_t* src) {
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
        int need = plat_from_utf16(cp, src, (int)n, NULL, 0);
        if (need > 0 && (size_t)need <= cap - 1) {
            int r = plat_from_utf16(cp, src, (int)n, dst, need);
            if (r <= 0) r = 0;
            dst[r] = 0;
            return (size_t)r;
        }
        n--;
    }
    return 0;
}

size_t wide_to_acp(char* dst, size_t cap, const wchar_t* src) {
    return wide_to_cp(PLAT_CP_ANSI, dst, cap, src);
}

size_t wide_to_utf8(char* dst, size_t cap, const wchar_t* src) {
    return wide_to_cp(PLAT_CP_UTF8, dst, cap, src);
}

int wide_to_acp_exact(char* dst, size_t cap, const wchar_t* src) {
    if (cap == 0) return -1;
    dst[0] = 0;
    if (!src[0]) return 0;
    if (plat_to_ansi_exact(src, dst, (int)cap) == 0) return 0;
    dst[0] = 0;
    return -1;
}

size_t acp_to_wide(wchar_t* dst, size_t cap, const char* src) {
    if (cap == 0) return 0;
    dst[0] = 0;
    if (!src || !src[0]) return 0;
    wchar_t tmp[4096];
    size_t take = strlen(src);
    if (take > 4095) take = 4095;
    int n = plat_to_utf16(PLAT_CP_ANSI, src, (int)take, tmp, 4095);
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
    int r = plat_vwfmt(dst, cap - 1, fmt, ap);
    va_end(ap);
    dst[cap - 1] = 0;
    size_t n = r < 0 ? cap - 1 : (size_t)r;
    if (n > cap - 1) n = cap - 1;
    dst[n] = 0;
    if (r < 0 && n > 0 && dst[n - 1] >= 0xD800 && dst[n - 1] <= 0xDBFF) dst[--n] = 0;
    return n;
}
