// chdman.exe for tests under Wine: takes exactly the launcher's command line
//   chdman.exe extractcd -f -i "<image.chd>" -o "<disc.cue>" -ob "<disc.bin>"
// and converts with Debian's chdman. Any other command line is refused with
// code 2.
// What it reproduces of the real chdman.exe is what the launcher relies on: this
// one command line, exit code 0 only when both files were written, and a cue
// sheet that names the raw image in a quoted FILE entry; it reads no more
// formats than Debian's chdman does.
#include "unixshim.h"

#include <stdio.h>
#include <wchar.h>

enum { UPATH = 4096 };

static int is_launcher_command(int argc, wchar_t** argv) {
    return argc == 9 && !wcscmp(argv[1], L"extractcd") && !wcscmp(argv[2], L"-f") &&
           !wcscmp(argv[3], L"-i") && !wcscmp(argv[5], L"-o") && !wcscmp(argv[7], L"-ob");
}

int wmain(int argc, wchar_t** argv) {
    if (!is_launcher_command(argc, argv)) {
        fprintf(stderr, "usage: chdman.exe extractcd -f -i <chd> -o <cue> -ob <bin>\n");
        return 2;
    }
    static char chd[UPATH], cue[UPATH], bin[UPATH];
    if (unix_path(argv[4], chd, UPATH) != 0 || unix_path(argv[6], cue, UPATH) != 0 ||
        unix_path(argv[8], bin, UPATH) != 0) {
        fprintf(stderr, "chdman.exe: cannot convert the paths (not under Wine?)\n");
        return 2;
    }
    const char* cmd[] = {"chdman", "extractcd", "-f", "-i", chd, "-o", cue, "-ob", bin};
    return unix_run(cmd, 9);
}
