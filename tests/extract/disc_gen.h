// Builds ISO9660 disc images for the extractor's tests, its fuzzer's seed
// corpus and its bench: a tree of files laid out as a data disc, written in any
// of the four sector layouts the extractor reads, with low-level helpers to
// hand-craft the directory records that hostile-input tests need.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace dg {

// A disc as its user data: one string per logical sector, 2048 bytes, or 2324
// for a Mode 2 Form 2 sector (which only the raw Mode 2 layouts can carry).
struct Disc {
    std::vector<std::string> sectors;
};

enum Layout {
    PLAIN,   // 2048-byte sectors
    MODE1,   // 2352: sync, header, data, EDC/ECC area (zeros)
    MODE2,   // 2352: sync, header, sub-header, Form 1 or Form 2 data
    M2336,   // 2336: sub-header, data
};

// One node of a tree to lay out. A path with '/' puts it in directories,
// which are made as needed; is_dir makes an (empty) directory.
struct Node {
    std::string path;
    std::string data;
    bool is_dir = false;
    bool form2 = false;  // the file's sectors are Form 2 (2324 bytes each)
};

// Options of a laid-out tree.
struct TreeOptions {
    bool version_suffix = true;  // files get ";1" after their name
};

// A directory record: length byte, extent, size, flags, identifier; padded to
// an even length as discs do.
std::string dir_record(uint32_t extent, uint32_t size, uint8_t flags, const std::string& id);

// Packs records into 2048-byte sectors, none crossing a sector's end.
std::string pack_records(const std::vector<std::string>& records);

// Writes bytes from the start of sector on (spanning following sectors),
// growing the disc as needed. Sectors written keep 2048 bytes.
void put(Disc& d, uint32_t sector, const std::string& bytes);

// Writes the primary volume descriptor (type 1, "CD001", root record) at
// sector 16 and the set terminator at 17.
void put_pvd(Disc& d, uint32_t root_extent, uint32_t root_size, uint8_t type = 1);

// Lays the tree out: descriptors, directories from sector 18 in the order the
// nodes name them, then file data; records in the order given.
Disc build(const std::vector<Node>& nodes, const TreeOptions& opt = TreeOptions());

// The image bytes of the disc in a layout.
std::string image_bytes(const Disc& d, Layout layout);

// Writes bytes to a file (binary); false on failure.
bool write_file(const std::string& path, const std::string& bytes);
// Reads a whole file; false when it cannot be read.
bool read_file(const std::string& path, std::string* bytes);

// Deterministic filler: n bytes depending on seed.
std::string pattern(size_t n, uint32_t seed);

// Raw sector bytes (2352 or 2336) for one user-data sector.
std::string raw_sector(const std::string& data, uint32_t lba, Layout layout);

}  // namespace dg
