// kit_extract IMAGE DEST: the disc image extractor from the command line.
// kit_extract ARCHIVE DEST: the archive unpacked into DEST, then the disc
// image at its top extracted into DEST/files.
// Exit code: the extractor's result (0 success, 1 to 6 as kit_extract.h lists
// them, its message on standard output), 64 for a usage error, or 65 when the
// archive cannot be unpacked (its message on standard output).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kit_archive.h"
#include "kit_extract.h"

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

static int run(int argc, char** argv, int terminal) {
    if (argc != 3) {
        printf(
            "usage: kit_extract IMAGE DEST\n"
            "  Copies every file of the ISO9660 disc in IMAGE (.iso, raw .bin, or .cue)\n"
            "  into the directory DEST. An archive (.zip .7z .rar .tar .tar.gz .tgz\n"
            "  .tar.bz2 .tbz2 .tbz .tar.xz .txz) is unpacked into DEST, and the first\n"
            "  .cue (else .iso) at its top is extracted into DEST/files.\n"
            "  Exit code 0 on success, 1 to 6 on failure, 64 for a usage error,\n"
            "  65 when the archive cannot be unpacked.\n");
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
    static char buf[3][4400];
    static wchar_t full[FULL_PATH_CAP];
    char* args[3] = {buf[0], buf[1], buf[2]};
    if (argc > 3) argc = 4;  // still a usage error, without converting the rest
    for (int i = 0; i < argc && i < 3; i++) {
        const wchar_t* arg = argv[i];
        if (i > 0 && argc == 3) {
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
