// libFuzzer over the native build of the launcher's reading of launcher.ini
// and of kit_check, with AddressSanitizer and UBSan: the platform layer's
// conversions and formatter take every byte the file can hold. Each input is
// written to a file of this process's own folder and
//   - read as the launcher does, with and without a listener: the tables must
//     be the same byte for byte, every count within its table;
//   - checked by kit_check: never "unreadable", every finding on a line of
//     the file, every message and the summary terminated.
// (check_fuzz, under Wine, fuzzes the Windows build alike.)
#include "check_tables.h"
#include "ini_notes.h"
#include "kit_check.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static wchar_t path[1100];

static char folder[64];

static void heard_nothing(const IniNote*) {}

static void remove_folder(void) {
    char name[96];
    snprintf(name, sizeof name, "%s/current.ini", folder);
    unlink(name);
    rmdir(folder);
}

// The input's file, in a folder of this process made at the first input.
static int write_input(const uint8_t* data, size_t size) {
    if (!path[0]) {
        snprintf(folder, sizeof folder, "/tmp/kit_check_fuzz_XXXXXX");
        if (!mkdtemp(folder)) return -1;
        atexit(remove_folder);
        char name[96];
        snprintf(name, sizeof name, "%s/current.ini", folder);
        utf8_to_wide(path, sizeof path / sizeof path[0], name);
    }
    char name[3 * 1100];
    wide_to_utf8(name, sizeof name, path);
    FILE* f = fopen(name, "wb");
    if (!f) return -1;
    size_t n = fwrite(data, 1, size, f);
    return fclose(f) == 0 && n == size ? 0 : -1;
}

static int lines_of(const uint8_t* data, size_t size) {
    int n = 1;
    for (size_t k = 0; k < size; k++) n += data[k] == '\n';
    return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024 || write_input(data, size) != 0) return 0;
    static Tables quiet, listened;
    reset_config();
    load_config_file(path);
    snapshot(&quiet);
    if (nt > MAX_TABS || nf > MAX_FIELDS || nov > MAX_OVERRIDES || np_ > MAX_PAD) abort();
    pick_language();
    apply_overrides();
    reset_config();
    ini_note = heard_nothing;
    load_config_file(path);
    ini_note = NULL;
    snapshot(&listened);
    if (memcmp(&quiet, &listened, sizeof quiet) != 0) abort();

    char summary[SUMMARY_CAP];
    int r = check_file(path, size % 4 == 0 ? "fr" : NULL, summary, sizeof summary);
    if (r != CHECK_CLEAN && r != CHECK_FINDINGS) abort();
    int lines = lines_of(data, size);
    for (int k = 0; k < nk; k++)
        if (K[k].line < 1 || K[k].line > lines || !memchr(K[k].msg, 0, sizeof K[k].msg)) abort();
    if (!memchr(summary, 0, sizeof summary)) abort();
    return 0;
}
