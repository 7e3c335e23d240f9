// pool_run IMAGE DEST WORKERS: the extractor as kit_extract runs it, with the
// pool's size given (0 for one worker a processor). Prints the result, and
// the bytes that the file table held while the files were written, so that
// the bench can tell the table from the rest of the peak memory.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kit_extract.h"

#ifdef _WIN32
#include <windows.h>
#endif

static size_t table_bytes;

// Called on the calling thread while the files are written: the table is whole.
static void note_table(void*, uint64_t, uint64_t, const char*) {
    if (!table_bytes) table_bytes = kx_table_bytes();
}

static int run(const char* image, const char* dest, const char* workers) {
    kx_pool_workers = atoi(workers);
    char msg[300] = {0};
    int count = 0;
    int rc = kx_extract_image(image, dest, note_table, NULL, msg, (int)sizeof msg, &count);
    if (rc != 0) printf("%s\n", msg);
    else printf("%d files, table %zu bytes\n", count, table_bytes);
    return rc;
}

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    static char buf[3][4400];
    if (argc != 4) return 64;
    for (int i = 0; i < 3; i++) {
        if (!WideCharToMultiByte(CP_UTF8, 0, argv[i + 1], -1, buf[i], (int)sizeof buf[i], NULL, NULL)) return 64;
        for (char* s = buf[i]; *s; s++)
            if (*s == '\\') *s = '/';
    }
    return run(buf[0], buf[1], buf[2]);
}
#else
int main(int argc, char** argv) { return argc == 4 ? run(argv[1], argv[2], argv[3]) : 64; }
#endif
