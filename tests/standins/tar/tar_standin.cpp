// tar.exe for tests under Wine: takes exactly the launcher's command line
//   tar.exe -xf "<archive>" -C "<directory>"
// and unpacks with Debian's bsdtar, which reads zip, 7z, tar and rar. Any
// other command line is refused with code 2, so that a launcher building a
// wrong one fails its test instead of passing by luck.
#include "unixshim.h"

#include <stdio.h>
#include <wchar.h>

enum { UPATH = 4096 };

int wmain(int argc, wchar_t** argv) {
    if (argc != 5 || wcscmp(argv[1], L"-xf") != 0 || wcscmp(argv[3], L"-C") != 0) {
        fprintf(stderr, "usage: tar.exe -xf <archive> -C <directory>\n");
        return 2;
    }
    static char archive[UPATH], target[UPATH];
    if (unix_path(argv[2], archive, UPATH) != 0 || unix_path(argv[4], target, UPATH) != 0) {
        fprintf(stderr, "tar.exe: cannot convert the paths (not under Wine?)\n");
        return 2;
    }
    const char* cmd[] = {"bsdtar", "-xf", archive, "-C", target};
    return unix_run(cmd, 5);
}
