// kit_check [--lang CODE] [launcher.ini]: checks a launcher.ini for what the
// launcher would do differently from what its author most likely meant.
// Prints "FILE:LINE: message" per finding, then one summary line.
// Exit code: 0 nothing found, 1 findings, 2 the file cannot be read, 64 a
// wrong command line.
#include "kit_check.h"
#include "kit_launcher.h"

#include <stdio.h>
#include <wchar.h>

enum { EXIT_USAGE = 64, ARG_CAP = 1100 };

static const char USAGE[] =
    "usage: kit_check [--lang CODE] [launcher.ini]\n"
    "  Reads launcher.ini (default: the one in the current folder) as the launcher does and\n"
    "  prints one line per finding, \"FILE:LINE: message\", then a summary line.\n"
    "  --lang CODE  check as the launcher would run with lang=CODE; without it the texts\n"
    "               as written and every [lang.*] section are checked.\n"
    "  Exit code: 0 nothing found, 1 findings, 2 the file cannot be read, 64 a wrong\n"
    "  command line.\n";

int kit_check_command(int argc, wchar_t** argv) {
    const wchar_t* path = NULL;
    char lang[16];
    int have_lang = 0;
    for (int i = 1; i < argc; i++) {
        if (!wcscmp(argv[i], L"--lang") && i + 1 < argc) {
            // Language codes are ASCII; anything longer than the setting holds is cut as it would be.
            wide_to_utf8(lang, sizeof lang, argv[++i]);
            have_lang = 1;
        } else if (!wcscmp(argv[i], L"-h") || !wcscmp(argv[i], L"--help")) {
            fputs(USAGE, stdout);
            return 0;
        } else if (argv[i][0] == L'-' || path) {
            fputs(USAGE, stdout);
            return EXIT_USAGE;
        } else {
            path = argv[i];
        }
    }
    if (!path) path = L"launcher.ini";
    char shown[ARG_CAP];
    wide_to_utf8(shown, sizeof shown, path);

    // The same findings wherever the checker runs: the game's settings file
    // is taken to be read in Windows-1252, the ANSI code page of Western
    // European Windows, whatever this system's own is.
    plat_set_ansi_page(PLAT_CP_1252);
    int console = plat_console_begin();

    char summary[SUMMARY_CAP];
    int rc = check_file(path, have_lang ? lang : NULL, summary, sizeof summary);
    for (int k = 0; k < nk; k++) printf("%s:%d: %s\n", shown, K[k].line, K[k].msg);
    printf("%s: %s\n", shown, summary);
    fflush(stdout);
    plat_console_end(console);
    return rc;
}
