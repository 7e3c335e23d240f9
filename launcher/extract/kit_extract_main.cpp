// kit_extract IMAGE DEST: the disc image extractor from the command line.
// kit_extract ARCHIVE DEST: the archive unpacked into DEST, then the disc
// image at its top extracted into DEST/files.
// Exit code: the extractor's result (0 success, 1 to 6 as kit_extract.h lists
// them, its message on standard output), 64 for a usage error, or 65 when the
// archive cannot be unpacked (its message on standard output).
// kit_extract --hash IMAGE: one line a track: number, type, size, CRC-32 and
// SHA-1 as a dump database counts them. Exit 0, or the image's failure (1, 2,
// 3, 6 as for an extraction, 13 when it cannot be checked, 15 when the
// system's SHA-1 failed).
// kit_extract --dat FILE IMAGE: the image matched against the DAT of known
// dumps FILE: 10 a known dump, 11 it differs from one, 12 not one of the DAT's
// discs, 13 it cannot be checked, 14 the DAT cannot be used (or the image's
// failure as for --hash). What the DAT holds that cannot be used is printed
// first, a line each: "FILE:LINE: what".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kit_archive.h"
#include "kit_extract.h"
#include "kx_dat.h"
#include "kx_file.h"
#include "kx_track_hash.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

enum {
    EXIT_USAGE = 64,
    EXIT_ARCHIVE = 65,
    PROGRESS_PATH = 60,
    DETAIL_CAP = 1200,
    IMAGE_CAP = 2200,
    FULL_PATH_CAP = 2200  // UTF-16 units; the extractor takes at most 1099 bytes anyway
};
// The outcomes of --dat; an image that cannot be hashed keeps its own result.
enum {
    EXIT_KNOWN = 10,
    EXIT_DIFFERS = 11,
    EXIT_NOT_KNOWN = 12,
    EXIT_UNCHECKABLE = 13,
    EXIT_DAT_UNUSABLE = 14
};
static_assert((int)EXIT_UNCHECKABLE == (int)KX_HASH_UNCHECKABLE,
              "an image that cannot be checked exits as the hash says");

static int last_pct = -1;

// The bytes of at most max bytes of a UTF-8 text that end at a character
// boundary, and the characters they hold: a character cut in half shows as
// garbage on the terminal.
static int utf8_cut(const char* s, int max, int* chars) {
    int len = 0;
    while (len < max && s[len]) len++;
    if (s[len])
        while (len > 0 && ((unsigned char)s[len] & 0xC0) == 0x80) len--;
    *chars = 0;
    for (int k = 0; k < len; k++)
        if (((unsigned char)s[k] & 0xC0) != 0x80) (*chars)++;
    return len;
}

// Draws "NN% path" over itself, the path cut to 60 bytes and padded to 60
// characters; made only when standard output is a terminal.
static void show_progress(void*, uint64_t done, uint64_t total, const char* path) {
    int pct = total ? (int)(done * 100 / total) : 100;
    if (pct == last_pct && path[0]) return;
    last_pct = pct;
    int chars = 0;
    int len = utf8_cut(path, PROGRESS_PATH, &chars);
    printf("\r%3d%% %.*s%*s", pct, len, path, PROGRESS_PATH - chars, "");
    fflush(stdout);
}

// Unpacks the archive into dest; on success image holds the disc image found
// at its top ("" when none). 0, or EXIT_ARCHIVE with the message printed.
static int unpack(const char* archive, const char* dest, int terminal, char* image) {
    static char detail[DETAIL_CAP];
    int rc = kx_unpack_archive(archive, dest, terminal ? show_progress : NULL, NULL, detail,
                               (int)sizeof detail, image, IMAGE_CAP);
    if (terminal && last_pct >= 0) printf("\n");
    if (rc == KXA_OK) return 0;
    printf(kx_archive_message(rc), detail);
    printf("\n");
    fflush(stdout);
    return EXIT_ARCHIVE;
}

// The disc's tracks, hashed; each call reads the image once.
static KxDisc disc;
static KxDatImage sums;

static int hash_disc(const char* image) {
    char msg[400] = {0};
    int rc = kx_hash_image(image, &disc, msg, (int)sizeof msg);
    if (rc != KX_HASH_OK) printf("%s\n", msg);
    return rc;
}

static int hash_command(const char* image) {
    int rc = hash_disc(image);
    for (int k = 0; rc == KX_HASH_OK && k < disc.ntracks; k++) {
        const KxDiscTrack* t = &disc.tracks[k];
        printf("%02d %s %llu %08x ", t->number, kx_track_type_name(t->type), (unsigned long long)t->sum.size,
               (unsigned)t->sum.crc);
        for (int b = 0; b < KX_SHA1_BYTES; b++) printf("%02x", t->sum.sha1[b]);
        printf("\n");
    }
    fflush(stdout);
    return rc;
}

static void print_finding(void*, const char* file, uint32_t line, const char* what) {
    printf("%s:%u: %s\n", file, (unsigned)line, what);
}

static int print_verdict(const KxDatAnswer* a) {
    switch (a->verdict) {
    case KX_DAT_MATCH: printf("This image is a known dump: %s\n", a->game); return EXIT_KNOWN;
    case KX_DAT_DIFFERS:
        printf("This image of %s differs from the known dump (track %d): it may be damaged or modified\n",
               a->game, a->track);
        return EXIT_DIFFERS;
    case KX_DAT_UNKNOWN:
        printf("This is not one of the discs this game supports%s\n", a->nlisted ? ". It supports:" : "");
        for (int k = 0; k < a->nlisted; k++) printf("  %s\n", a->listed[k]);
        if (a->games > a->nlisted) printf("  and %d more\n", a->games - a->nlisted);
        return EXIT_NOT_KNOWN;
    default: printf("The DAT cannot be used: %s\n", a->why); return EXIT_DAT_UNUSABLE;
    }
}

static int dat_command(const char* dat, const char* image) {
    // A DAT that is not there is told before the image is read for nothing.
    FILE* f = kx_open(dat, "rb");
    if (!f) {
        printf("%s:0: cannot be opened\nThe DAT cannot be used: the DAT cannot be opened: %s\n", dat, dat);
        fflush(stdout);
        return EXIT_DAT_UNUSABLE;
    }
    kx_close(f);
    int rc = hash_disc(image);
    if (rc != KX_HASH_OK) {
        fflush(stdout);
        return rc;
    }
    kx_dat_image_of(&disc, &sums);
    static KxDatAnswer answer;
    kx_dat_match(dat, &sums, &answer, print_finding, NULL);
    rc = print_verdict(&answer);
    fflush(stdout);
    return rc;
}

static int run(int argc, char** argv, int terminal) {
    if (argc == 3 && strcmp(argv[1], "--hash") == 0) return hash_command(argv[2]);
    if (argc == 4 && strcmp(argv[1], "--dat") == 0) return dat_command(argv[2], argv[3]);
    if (argc != 3 || strcmp(argv[1], "--hash") == 0 || strcmp(argv[1], "--dat") == 0) {
        printf(
            "usage: kit_extract IMAGE DEST\n"
            "       kit_extract --hash IMAGE\n"
            "       kit_extract --dat FILE IMAGE\n"
            "  Copies every file of the ISO9660 disc in IMAGE (.iso, raw .bin, or .cue)\n"
            "  into the directory DEST. An archive (.zip .7z .rar .tar .tar.gz .tgz\n"
            "  .tar.bz2 .tbz2 .tbz .tar.xz .txz) is unpacked into DEST, and the first\n"
            "  .cue (else .iso) at its top is extracted into DEST/files.\n"
            "  Exit code 0 on success, 1 to 6 on failure, 64 for a usage error,\n"
            "  65 when the archive cannot be unpacked.\n"
            "  --hash prints each track's number, type, size, CRC-32 and SHA-1 as a\n"
            "  dump database counts them, of a .cue, an image or a .chd (13: the image\n"
            "  cannot be checked).\n"
            "  --dat tells whether IMAGE is one of the known dumps in the DAT FILE:\n"
            "  10 a known dump, 11 it differs from one, 12 not one of its discs,\n"
            "  13 the image cannot be checked, 14 the DAT cannot be used.\n");
        return EXIT_USAGE;
    }
    const char* image = argv[1];
    const char* dest = argv[2];
    // A disc that came out of an archive reads nothing outside the archive's destination.
    const char* root = NULL;
    static char found[IMAGE_CAP], files[IMAGE_CAP + 8];
    if (kx_is_archive_name(argv[1])) {
        int rc = unpack(argv[1], argv[2], terminal, found);
        if (rc != 0) return rc;
        if (!found[0]) {
            printf("unpacked; no disc image at the top of the archive\n");
            fflush(stdout);
            return 0;
        }
        snprintf(files, sizeof files, "%s/files", argv[2]);
        image = found;
        dest = files;
        root = argv[2];
        last_pct = -1;
    }
    char msg[300] = {0};
    int count = 0;
    ExtractProgressFn progress = terminal ? show_progress : NULL;
    int rc = root ? kx_extract_unpacked(image, root, dest, progress, NULL, msg, (int)sizeof msg, &count)
                  : kx_extract_image(image, dest, progress, NULL, msg, (int)sizeof msg, &count);
    if (terminal && rc == 0) printf("\n");
    if (rc != 0) {
        if (terminal && last_pct >= 0) printf("\n");
        printf("%s\n", msg);
    } else {
        printf("%d files\n", count);
    }
    fflush(stdout);
    return rc;
}

#ifdef _WIN32
// The console's output code page before this program set UTF-8, put back at
// every end: the console belongs to the shell that started the program.
static UINT console_cp;

static void restore_console_cp(void) {
    if (console_cp) SetConsoleOutputCP(console_cp);
}

// Ctrl+C, Ctrl+Break or closing the console end the program without running
// its exit handlers; the code page is put back first, and the system's own
// handling (ending the process) follows.
static BOOL WINAPI on_console_break(DWORD) {
    restore_console_cp();
    return FALSE;
}

// The image and the destination as full paths, settled once here as Windows
// settles them (the working folder, "." and ".." levels): the file layer
// gives only a full path the long form (\\?\) that Windows takes past
// MAX_PATH. 0, or -1 when the full path does not fit out (cap units).
static int full_path(const wchar_t* arg, wchar_t* out, DWORD cap) {
    DWORD n = GetFullPathNameW(arg, cap, out, NULL);
    return n == 0 || n >= cap ? -1 : 0;
}

// Arguments arrive in UTF-16; the extractor takes UTF-8 with '/' separators.
int wmain(int argc, wchar_t** argv) {
    static char buf[4][4400];
    static wchar_t full[FULL_PATH_CAP];
    char* args[4] = {buf[0], buf[1], buf[2], buf[3]};
    if (argc > 4) argc = 5;  // still a usage error, without converting the rest
    for (int i = 0; i < argc && i < 4; i++) {
        const wchar_t* arg = argv[i];
        // Every path (all but the program and an option) is settled once.
        if (i > 0 && wcsncmp(argv[i], L"--", 2) != 0) {
            if (full_path(argv[i], full, FULL_PATH_CAP) != 0) {
                printf("kit_extract: argument %d is too long\n", i);
                return EXIT_USAGE;
            }
            arg = full;
        }
        if (!WideCharToMultiByte(CP_UTF8, 0, arg, -1, buf[i], (int)sizeof buf[i], NULL, NULL)) {
            printf("kit_extract: argument %d is too long\n", i);
            return EXIT_USAGE;
        }
        for (char* s = buf[i]; *s; s++)
            if (*s == '\\') *s = '/';
    }
    DWORD mode;
    int terminal = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    // Messages and paths are UTF-8; a console shows them right only in that code page.
    if (terminal) {
        console_cp = GetConsoleOutputCP();
        atexit(restore_console_cp);
        SetConsoleCtrlHandler(on_console_break, TRUE);
        SetConsoleOutputCP(CP_UTF8);
    }
    int rc = run(argc, args, terminal);
    restore_console_cp();
    return rc;
}
#else
int main(int argc, char** argv) { return run(argc, argv, isatty(1)); }
#endif
