// callback_cost IMAGE DEST with|without: one run of the extractor, timed
// inside the process, with a progress callback that does nothing or without
// one (as kit_extract.exe runs when its output is no terminal). Prints the
// seconds. Run in turns, both show what the reports themselves cost the
// extractor, apart from anything the launcher does with them.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include "kit_extract.h"

static void ignore(void*, uint64_t, uint64_t, const char*) {}

static double seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return (double)(b.QuadPart - a.QuadPart) / (double)f.QuadPart;
}

// UTF-8 with '/' separators, as the extractor takes its paths.
static void extractor_path(const wchar_t* w, char* out, int cap) {
    if (!WideCharToMultiByte(CP_UTF8, 0, w, -1, out, cap, NULL, NULL)) out[0] = 0;
    for (char* p = out; *p; p++)
        if (*p == '\\') *p = '/';
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        printf("usage: callback_cost IMAGE DEST with|without\n");
        return 64;
    }
    static char image[2000], dest[2000];
    extractor_path(argv[1], image, sizeof image);
    extractor_path(argv[2], dest, sizeof dest);
    int with = wcscmp(argv[3], L"with") == 0;
    char msg[300];
    int count = 0;
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    int r = kx_extract_image(image, dest, with ? ignore : NULL, NULL, msg, sizeof msg, &count);
    QueryPerformanceCounter(&b);
    if (r != 0) {
        printf("error %d %s\n", r, msg);
        return 1;
    }
    printf("%.3f\n", seconds(a, b));
    return 0;
}
