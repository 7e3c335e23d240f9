// libFuzzer target: the whole input is a disc image, extracted into a fresh
// destination. Crashes, leaks and sanitizer reports end the run; so does any
// file or directory that appears outside the destination.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "kit_extract.h"
#include "kx_file.h"

namespace fs = std::filesystem;

static std::string g_work;  // holds disc.img and out/, nothing else
static std::atomic<size_t> g_written;  // the pool's workers write at once

// A disc can name the same sectors from many entries; past a few MiB an input
// writes nothing more, so that one input cannot fill the disk or stall the run.
static size_t capped_write(FILE* f, const void* buf, size_t n) {
    if (g_written > (8u << 20)) return n;
    g_written += n;
    return fwrite(buf, 1, n, f);
}

static void ignore_progress(void*, uint64_t done, uint64_t total, const char* path) {
    if (done > total || !path) abort();
}

// Names in a directory other than those allowed.
static int strangers(const std::string& dir, const char* a, const char* b) {
    DIR* d = opendir(dir.c_str());
    if (!d) return 1;
    int n = 0;
    while (struct dirent* e = readdir(d)) {
        const char* s = e->d_name;
        if (!strcmp(s, ".") || !strcmp(s, "..") || !strcmp(s, a) || (b && !strcmp(s, b))) continue;
        fprintf(stderr, "extract_fuzz: %s/%s was written outside the destination\n", dir.c_str(), s);
        n++;
    }
    closedir(d);
    return n;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = getenv("KX_FUZZ_WORK");
    std::string tmpl = std::string(base ? base : "/tmp") + "/kx_fuzz_XXXXXX";
    if (!mkdtemp(&tmpl[0])) abort();
    g_work = tmpl;
    kx_write_fn = capped_write;
    atexit([] {
        std::error_code ec;
        fs::remove_all(g_work, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string img = g_work + "/disc.img";
    FILE* f = fopen(img.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);

    std::string out = g_work + "/out";
    std::string dest = out + "/dest";
    g_written = 0;
    char msg[300];
    int count = -1;
    int rc = kx_extract_image(img.c_str(), dest.c_str(), ignore_progress, nullptr, msg, (int)sizeof msg, &count);
    if (rc < 0 || rc > 6) abort();
    if (rc != 0 && memchr(msg, 0, sizeof msg) == nullptr) abort();
    if (strangers(g_work, "disc.img", "out") || (fs::exists(out) && strangers(out, "dest", nullptr))) abort();

    std::error_code ec;
    fs::remove_all(out, ec);
    return 0;
}
