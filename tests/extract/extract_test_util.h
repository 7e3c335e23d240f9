// Helpers of the extractor's tests: a fresh temporary directory per test, a
// recorder of progress callbacks, and a listing of an extracted tree.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "disc_gen.h"
#include "kit_extract.h"

namespace fs = std::filesystem;

struct Call {
    uint64_t done, total;
    std::string path;
    bool operator==(const Call& o) const { return done == o.done && total == o.total && path == o.path; }
};

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "(" << c.done << ", " << c.total << ", \"" << c.path << "\")";
}

struct Outcome {
    int rc = -100;
    std::string msg;
    int count = -7;  // stays -7 when the extractor does not write it
    std::vector<Call> calls;
};

// A directory of its own under the system's temporary directory, removed with
// everything in it at the end of the test. Paths use '/' on every platform.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

// Runs kx_extract_image with a recording callback and a 300-byte message buffer.
Outcome extract(const std::string& image, const std::string& dest, bool with_progress = true,
            int msg_size = 300);

// A whole file read through the extractor's own file layer (UTF-8 path on
// every platform); "<unreadable>" when it cannot be opened.
std::string slurp(const std::string& path);

// Contents as tests compare them: short ones as they are, longer ones as
// their length and a checksum, so that a failure prints a readable line.
std::string shown(const std::string& bytes);

// Every file below root: relative path with '/' to its contents, shown().
std::map<std::string, std::string> tree(const std::string& root);
// Every entry below root (files and directories), relative, with '/'.
std::vector<std::string> entries(const std::string& root);

// Writes a disc in a layout to path; returns path.
std::string write_disc(const std::string& path, const dg::Disc& d, dg::Layout layout = dg::PLAIN);

// The disc most tests use: README.TXT (6 bytes), DATA/MAP.BIN (4097 bytes, 3
// sectors), DATA/SUB/BIG.DAT (64 x 2048 + 1 bytes, 65 sectors), EMPTY.BIN (0).
std::vector<dg::Node> sample_nodes();
// What extracting it gives: path to contents, shown().
std::map<std::string, std::string> sample_tree();

// Sector where root_disc puts the data that its file records point at.
enum { DATA_SECTOR = 60 };
// A disc whose root directory (at sector 18) holds its own two records and
// then the records given, packed into sectors; root_size 0 takes the packed
// size. Sectors DATA_SECTOR to DATA_SECTOR + 3 hold pattern(8192, 7).
dg::Disc root_disc(const std::vector<std::string>& records, uint32_t root_size = 0);
// A file record of root_disc's data: size bytes from DATA_SECTOR on.
std::string file_rec(const std::string& id, uint32_t size = 3);
