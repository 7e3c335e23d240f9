// libFuzzer target: the whole input is a disc image, extracted into a fresh
// destination, then again into a destination where things already stand
// under the names the disc wrote: links to a folder and a file outside, hard
// links of a file outside, FIFOs, files and folders, chosen by the bytes of
// the image's first sector (which the extractor never reads). Crashes, leaks
// and sanitizer reports end the run; so does any file or directory that
// appears outside the destination, or a change to the files outside.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "kit_extract.h"
#include "kx_track_hash.h"
#include "kx_file.h"

namespace fs = std::filesystem;

static std::string g_work;             // holds disc.img and out/, nothing else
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

static const char kVictim[] = "outside, keep";

// Every entry below root, parents before their children, relative with '/'.
static std::vector<std::string> listing(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        out.push_back(fs::relative(it->path(), root, ec).generic_string());
    return out;
}

// Plants one thing under rel in dest, of the kind that choice picks.
static void plant(const std::string& dest, const std::string& rel, unsigned choice,
                  const std::string& outside) {
    std::string at = dest + "/" + rel;
    std::error_code ec;
    switch (choice % 7) {
    case 1: fs::create_directory_symlink(outside, at, ec); break;
    case 2: fs::create_symlink(outside + "/victim", at, ec); break;
    case 3: fs::create_hard_link(outside + "/victim", at, ec); break;
    case 4: mkfifo(at.c_str(), 0666); break;
    case 5: {
        FILE* f = fopen(at.c_str(), "wb");
        if (f) {
            // 7 to 9 bytes, so that some match a small file's size
            static const char text[] = "planted..";
            fwrite(text, 1, 7 + choice % 3, f);
            fclose(f);
        }
        break;
    }
    case 6: fs::create_directory(at, ec); break;
    default: break;
    }
}

// 1 when the folder outside still holds exactly its victim, unchanged.
static int outside_intact(const std::string& outside) {
    std::vector<std::string> names = listing(outside);
    if (names.size() != 1 || names[0] != "victim") return 0;
    char buf[64] = {0};
    FILE* f = fopen((outside + "/victim").c_str(), "rb");
    if (!f) return 0;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    return n == sizeof kVictim - 1 && memcmp(buf, kVictim, n) == 0;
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
    int rc =
        kx_extract_image(img.c_str(), dest.c_str(), ignore_progress, nullptr, msg, (int)sizeof msg, &count);
    if (rc < 0 || rc > 6) abort();
    if (rc != 0 && memchr(msg, 0, sizeof msg) == nullptr) abort();
    if (strangers(g_work, "disc.img", "out") || (fs::exists(out) && strangers(out, "dest", nullptr))) abort();

    // Again, over the same names with other things already in their place.
    std::vector<std::string> names = listing(dest);
    std::error_code ec;
    fs::remove_all(out, ec);
    if (!names.empty()) {
        std::string outside = out + "/outside";
        fs::create_directories(outside);
        fs::create_directories(dest);
        FILE* v = fopen((outside + "/victim").c_str(), "wb");
        if (!v) abort();
        fwrite(kVictim, 1, sizeof kVictim - 1, v);
        fclose(v);
        for (size_t k = 0; k < names.size(); k++) {
            std::string parent = fs::path(dest + "/" + names[k]).parent_path().string();
            if (!fs::is_directory(fs::symlink_status(parent, ec))) continue;  // a parent was planted over
            plant(dest, names[k], size > k % 2048 ? data[k % 2048] : 0, outside);
        }
        g_written = 0;
        rc = kx_extract_image(img.c_str(), dest.c_str(), ignore_progress, nullptr, msg, (int)sizeof msg,
                              &count);
        if (rc < 0 || rc > 6) abort();
        if (!outside_intact(outside)) {
            fprintf(stderr, "extract_fuzz: the files outside the destination changed (result %d: %s)\n", rc,
                    msg);
            abort();
        }
        if (strangers(g_work, "disc.img", "out") || strangers(out, "dest", "outside")) abort();
    }

    fs::remove_all(out, ec);

    // The same bytes hashed as the import's check hashes them (a CHD through
    // the CHD reader's tracks): a known result, a terminated message.
    static KxDisc disc;
    char hash_msg[300];
    memset(hash_msg, 0x55, sizeof hash_msg);
    int hrc = kx_hash_image(img.c_str(), &disc, hash_msg, (int)sizeof hash_msg);
    if (hrc < 0 || hrc > KX_HASH_NO_SHA1) abort();
    if (hrc != KX_HASH_OK && memchr(hash_msg, 0, sizeof hash_msg) == nullptr) abort();
    return 0;
}
