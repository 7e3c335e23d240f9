// See disc_gen.h. The bytes follow the ISO9660 and CD-ROM sector formats only
// as far as the extractor reads them; what it never looks at is left zero.
#include "disc_gen.h"

#include <stdio.h>
#include <string.h>

#include <map>

namespace dg {

static void le32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
}
static void be32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * (3 - i)));
}

std::string dir_record(uint32_t extent, uint32_t size, uint8_t flags, const std::string& id) {
    size_t len = 33 + id.size();
    if (len % 2) len++;
    std::string r(len, '\0');
    r[0] = (char)len;
    le32(r, 2, extent);
    be32(r, 6, extent);
    le32(r, 10, size);
    be32(r, 14, size);
    r[25] = (char)flags;
    r[28] = 1;  // volume sequence number
    r[32] = (char)id.size();
    memcpy(&r[33], id.data(), id.size());
    return r;
}

std::string pack_records(const std::vector<std::string>& records) {
    std::string out;
    size_t in_sector = 0;
    for (const std::string& r : records) {
        if (in_sector + r.size() > 2048) {
            out.append(2048 - in_sector, '\0');
            in_sector = 0;
        }
        out += r;
        in_sector += r.size();
    }
    if (out.empty() || out.size() % 2048) out.append(2048 - out.size() % 2048, '\0');
    return out;
}

void put(Disc& d, uint32_t sector, const std::string& bytes) {
    size_t n = (bytes.size() + 2047) / 2048;
    if (d.sectors.size() < sector + n) d.sectors.resize(sector + n, std::string(2048, '\0'));
    for (size_t i = 0; i < n; i++) {
        std::string& s = d.sectors[sector + i];
        if (s.size() != 2048) s.assign(2048, '\0');
        size_t take = bytes.size() - i * 2048 < 2048 ? bytes.size() - i * 2048 : 2048;
        memcpy(&s[0], bytes.data() + i * 2048, take);
        if (take < 2048) memset(&s[take], 0, 2048 - take);
    }
}

void put_pvd(Disc& d, uint32_t root_extent, uint32_t root_size, uint8_t type) {
    std::string pvd(2048, '\0');
    pvd[0] = (char)type;
    memcpy(&pvd[1], "CD001", 5);
    pvd[6] = 1;
    memcpy(&pvd[40], "KIT_TEST_DISC", 13);
    std::string root = dir_record(root_extent, root_size, 0x02, std::string(1, '\0'));
    memcpy(&pvd[156], root.data(), 34);
    le32(pvd, 128, 0);
    pvd[128] = 0;
    pvd[129] = 8;  // logical block size 2048, both-endian
    pvd[130] = 8;
    pvd[131] = 0;
    put(d, 16, pvd);
    std::string term(2048, '\0');
    term[0] = (char)255;
    memcpy(&term[1], "CD001", 5);
    term[6] = 1;
    put(d, 17, term);
}

struct DirNode {
    std::vector<std::pair<std::string, int>> kids;  // name, index into nodes (-1 - dir index for dirs)
    uint32_t extent = 0, size = 0;
};

Disc build(const std::vector<Node>& nodes, const TreeOptions& opt) {
    // Directories by path; 0 is the root.
    std::vector<DirNode> dirs(1);
    std::map<std::string, int> dir_index;
    dir_index[""] = 0;
    auto dir_of = [&](const std::string& path) {
        // Makes every directory on the way, returns the innermost's index.
        int cur = 0;
        size_t from = 0;
        while (true) {
            size_t slash = path.find('/', from);
            if (slash == std::string::npos) break;
            std::string sub = path.substr(0, slash);
            auto it = dir_index.find(sub);
            if (it == dir_index.end()) {
                int idx = (int)dirs.size();
                dirs.emplace_back();
                dir_index[sub] = idx;
                dirs[cur].kids.push_back({path.substr(from, slash - from), -1 - idx});
                cur = idx;
            } else {
                cur = it->second;
            }
            from = slash + 1;
        }
        return std::make_pair(cur, path.substr(from));
    };
    for (size_t i = 0; i < nodes.size(); i++) {
        auto where = dir_of(nodes[i].path);
        if (nodes[i].is_dir) {
            std::string full = nodes[i].path;
            if (!dir_index.count(full)) {
                int idx = (int)dirs.size();
                dirs.emplace_back();
                dir_index[full] = idx;
                dirs[where.first].kids.push_back({where.second, -1 - idx});
            }
        } else {
            dirs[where.first].kids.push_back({where.second, (int)i});
        }
    }
    // Directory sizes: records of "." and "..", then the kids'.
    auto records_size = [&](const DirNode& dn) {
        std::vector<std::string> recs;
        recs.push_back(dir_record(0, 0, 2, std::string(1, '\0')));
        recs.push_back(dir_record(0, 0, 2, std::string(1, '\1')));
        for (auto& k : dn.kids) {
            std::string id = k.first;
            if (k.second >= 0 && opt.version_suffix) id += ";1";
            recs.push_back(dir_record(0, 0, 0, id));
        }
        return (uint32_t)pack_records(recs).size();
    };
    uint32_t next = 18;
    for (DirNode& dn : dirs) {
        dn.size = records_size(dn);
        dn.extent = next;
        next += dn.size / 2048;
    }
    std::vector<uint32_t> file_extent(nodes.size(), 0);
    Disc d;
    for (size_t i = 0; i < nodes.size(); i++) {
        if (nodes[i].is_dir) continue;
        file_extent[i] = next;
        const std::string& data = nodes[i].data;
        if (nodes[i].form2) {
            size_t n = (data.size() + 2323) / 2324;
            for (size_t k = 0; k < n; k++) {
                std::string s = data.substr(k * 2324, 2324);
                s.resize(2324, '\0');
                if (d.sectors.size() < next + k + 1) d.sectors.resize(next + k + 1, std::string(2048, '\0'));
                d.sectors[next + k] = s;
            }
            // The directory size of a Form 2 file counts 2048 bytes a sector.
            next += (uint32_t)n;
        } else {
            put(d, next, data);
            next += (uint32_t)((data.size() + 2047) / 2048);
        }
    }
    for (size_t di = 0; di < dirs.size(); di++) {
        DirNode& dn = dirs[di];
        std::vector<std::string> recs;
        recs.push_back(dir_record(dn.extent, dn.size, 2, std::string(1, '\0')));
        recs.push_back(dir_record(dn.extent, dn.size, 2, std::string(1, '\1')));
        for (auto& k : dn.kids) {
            if (k.second < 0) {
                const DirNode& sub = dirs[-1 - k.second];
                recs.push_back(dir_record(sub.extent, sub.size, 2, k.first));
            } else {
                const Node& nd = nodes[k.second];
                uint32_t size = (uint32_t)nd.data.size();
                if (nd.form2) size = (uint32_t)((nd.data.size() + 2323) / 2324 * 2048);
                std::string id = k.first;
                if (opt.version_suffix) id += ";1";
                recs.push_back(dir_record(file_extent[k.second], size, 0, id));
            }
        }
        put(d, dn.extent, pack_records(recs));
    }
    put_pvd(d, dirs[0].extent, dirs[0].size);
    if (d.sectors.size() < next) d.sectors.resize(next, std::string(2048, '\0'));
    return d;
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) * 16 + v % 10); }

std::string raw_sector(const std::string& data, uint32_t lba, Layout layout) {
    bool form2 = data.size() == 2324;
    std::string s;
    std::string head;
    if (layout == MODE1 || layout == MODE2) {
        head.assign(16, '\0');
        head[0] = 0;
        for (int i = 1; i < 11; i++) head[i] = (char)0xFF;
        uint32_t a = lba + 150;
        head[12] = (char)bcd(a / 4500);
        head[13] = (char)bcd(a / 75 % 60);
        head[14] = (char)bcd(a % 75);
        head[15] = layout == MODE1 ? 1 : 2;
    }
    if (layout == MODE1) {
        s = head + data.substr(0, 2048);
        s.resize(2352, '\0');
        return s;
    }
    std::string sub(8, '\0');
    if (form2) {
        sub[2] = 0x20;
        sub[6] = 0x20;
    } else {
        sub[2] = 0x08;
        sub[6] = 0x08;
    }
    s = head + sub + data;
    s.resize(layout == MODE2 ? 2352 : 2336, '\0');
    return s;
}

std::string image_bytes(const Disc& d, Layout layout) {
    std::string out;
    if (layout == PLAIN) {
        out.reserve(d.sectors.size() * 2048);
        for (const std::string& s : d.sectors) out += s.substr(0, 2048);
        return out;
    }
    for (size_t i = 0; i < d.sectors.size(); i++) out += raw_sector(d.sectors[i], (uint32_t)i, layout);
    return out;
}

bool write_file(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

bool read_file(const std::string& path, std::string* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
    fclose(f);
    return true;
}

std::string pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = (char)(x >> 24);
    }
    return s;
}

}  // namespace dg
