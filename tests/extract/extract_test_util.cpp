#include "extract_test_util.h"

#include "kx_file.h"

#include <stdio.h>

#include <atomic>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

static std::atomic<int> temp_counter{0};

TempDir::TempDir() {
    fs::path base = fs::temp_directory_path();
    unsigned long long stamp = (unsigned long long)fs::file_time_type::clock::now().time_since_epoch().count();
    for (int attempt = 0;; attempt++) {
        char name[96];
        snprintf(name, sizeof name, "kx_test_%llx_%d_%d", stamp, (int)temp_counter++, attempt);
        fs::path p = base / name;
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path = p.generic_string();
            return;
        }
    }
}

#ifdef _WIN32
// Some tests make paths longer than the runtime's directory walk can handle;
// the system's own calls with the long path prefix remove them.
static void remove_tree(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = dir + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(child);
            else DeleteFileW(child.c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}
#endif

TempDir::~TempDir() {
#ifdef _WIN32
    remove_tree(L"\\\\?\\" + fs::u8path(path).make_preferred().wstring());
#else
    std::error_code ec;
    fs::remove_all(fs::u8path(path), ec);
#endif
}

static void record(void* user, uint64_t done, uint64_t total, const char* path) {
    ((Outcome*)user)->calls.push_back(Call{done, total, path});
}

Outcome extract(const std::string& image, const std::string& dest, bool with_progress, int msg_size) {
    Outcome r;
    // Larger than the size handed over, so that a write past it shows.
    std::string buf((size_t)(msg_size > 300 ? msg_size : 300) + 16, 'x');
    r.rc = kx_extract_image(image.c_str(), dest.c_str(), with_progress ? record : nullptr, &r, &buf[0],
                            msg_size, &r.count);
    size_t end = buf.find('\0');
    r.msg = end == std::string::npos ? buf : buf.substr(0, end);
    return r;
}

std::string slurp(const std::string& path) {
    std::string bytes;
    FILE* f = kx_open(path.c_str(), "rb");
    if (!f) return "<unreadable>";
    char buf[65536];
    size_t n;
    while ((n = kx_read(f, buf, sizeof buf)) > 0) bytes.append(buf, n);
    kx_close(f);
    return bytes;
}

std::string shown(const std::string& bytes) {
    if (bytes.size() <= 64) return bytes;
    uint32_t h = 2166136261u;
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    char buf[64];
    snprintf(buf, sizeof buf, "<%zu bytes, fnv %08x>", bytes.size(), (unsigned)h);
    return buf;
}

std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    fs::path base = fs::u8path(root);
    if (!fs::exists(base, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(base, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string rel = fs::relative(it->path(), base).generic_u8string();
        out[rel] = shown(slurp(fs::path(it->path()).generic_u8string()));
    }
    return out;
}

std::vector<std::string> entries(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::path base = fs::u8path(root);
    if (!fs::exists(base, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(base, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(fs::relative(it->path(), base).generic_u8string());
    return out;
}

std::string write_disc(const std::string& path, const dg::Disc& d, dg::Layout layout) {
    dg::write_file(path, dg::image_bytes(d, layout));
    return path;
}

std::vector<dg::Node> sample_nodes() {
    std::vector<dg::Node> n(4);
    n[0].path = "README.TXT";
    n[0].data = "hello\n";
    n[1].path = "DATA/MAP.BIN";
    n[1].data = dg::pattern(4097, 1);
    n[2].path = "DATA/SUB/BIG.DAT";
    n[2].data = dg::pattern(64 * 2048 + 1, 2);
    n[3].path = "EMPTY.BIN";
    return n;
}

std::map<std::string, std::string> sample_tree() {
    std::map<std::string, std::string> t;
    for (const dg::Node& n : sample_nodes()) t[n.path] = shown(n.data);
    return t;
}

dg::Disc root_disc(const std::vector<std::string>& records, uint32_t root_size) {
    std::vector<std::string> recs;
    recs.push_back(dg::dir_record(18, 2048, 2, std::string(1, '\0')));
    recs.push_back(dg::dir_record(18, 2048, 2, std::string(1, '\1')));
    recs.insert(recs.end(), records.begin(), records.end());
    std::string packed = dg::pack_records(recs);
    dg::Disc d;
    dg::put(d, 18, packed);
    dg::put(d, DATA_SECTOR, dg::pattern(8192, 7));
    dg::put_pvd(d, 18, root_size ? root_size : (uint32_t)packed.size());
    return d;
}

std::string file_rec(const std::string& id, uint32_t size) { return dg::dir_record(DATA_SECTOR, size, 0, id); }
