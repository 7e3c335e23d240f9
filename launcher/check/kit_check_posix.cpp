// kit_check natively: the arguments, UTF-8 bytes, go to the checker in
// UTF-16 as Windows would hand them over.
#include "kit_check.h"
#include "plat.h"

#include <string.h>

enum { MAX_ARGS = 64, ARG_UNITS = 1100 };

int main(int argc, char** argv) {
    static wchar_t units[MAX_ARGS][ARG_UNITS];
    static wchar_t* wide[MAX_ARGS + 1];
    // More arguments than any right command line has make a wrong one all the same.
    int n = argc < MAX_ARGS ? argc : MAX_ARGS;
    for (int i = 0; i < n; i++) {
        int len = plat_to_utf16(PLAT_CP_UTF8, argv[i], (int)strlen(argv[i]), units[i], ARG_UNITS - 1);
        units[i][len > 0 ? len : 0] = 0;
        wide[i] = units[i];
    }
    wide[n] = NULL;
    return kit_check_command(n, wide);
}
