// The archive reader on archives made in the test by the library's own
// writer: a disk that fills up while an entry is written (a bomb that
// produces more than it claims is stopped by the disk, not by a hang), an
// entry that cannot be written, the progress it reports, and the table of
// names it refuses.
#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extract_test_util.h"
#include "kit_archive.h"
#include "kx_file.h"

namespace {

struct Member {
    std::string name;
    std::string data;
};

// A tar.gz of the members, written by the library to path.
void write_tgz(const std::string& path, const std::vector<Member>& members) {
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    std::vector<char> buf(1 << 24);
    size_t used = 0;
    ASSERT_EQ(archive_write_open_memory(a, buf.data(), buf.size(), &used), ARCHIVE_OK);
    for (const Member& m : members) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, (la_int64_t)m.data.size());
        archive_write_header(a, e);
        archive_write_data(a, m.data.data(), m.data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    FILE* f = kx_open(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(buf.data(), 1, used, f);
    kx_close(f);
}

struct Unpacked {
    int rc;
    std::string detail, image;
    std::vector<Call> calls;
};

std::vector<Call>* g_calls;
void record(void*, uint64_t done, uint64_t total, const char* path) { g_calls->push_back({done, total, path}); }

Unpacked unpack(const std::string& archive, const std::string& dest) {
    Unpacked u;
    char detail[600], image[600];
    g_calls = &u.calls;
    u.rc = kx_unpack_archive(archive.c_str(), dest.c_str(), record, NULL, detail, sizeof detail, image,
                             sizeof image);
    u.detail = detail;
    u.image = image;
    return u;
}

size_t g_budget;
size_t fills_up(FILE* f, const void* buf, size_t n) {
    size_t take = n < g_budget ? n : g_budget;
    g_budget -= take;
    size_t put = fwrite(buf, 1, take, f);
    if (put < n) errno = ENOSPC;
    return put;
}
size_t real_fwrite(FILE* f, const void* buf, size_t n) { return fwrite(buf, 1, n, f); }

TEST(Archive, DiskThatFillsUpNamesTheFileAndStops) {
    TempDir t;
    // 64 MiB of zeros pack into a few dozen KiB.
    write_tgz(t / "bomb.tgz", {{"small.txt", "x"}, {"ZEROS.BIN", std::string(64u << 20, '\0')},
                               {"after.txt", "y"}});
    g_budget = 3u << 20;
    kx_write_fn = fills_up;
    Unpacked u = unpack(t / "bomb.tgz", t / "out");
    kx_write_fn = real_fwrite;
    EXPECT_EQ(u.rc, KXA_DISK_FULL);
    EXPECT_EQ(u.detail, t / "out/ZEROS.BIN");
    std::vector<std::string> left = entries(t / "out");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"ZEROS.BIN", "small.txt"})) << "nothing after the full disk";
}

TEST(Archive, EntryInTheWayOfADirectoryCannotBeWritten) {
    TempDir t;
    write_tgz(t / "a.tgz", {{"DATA", "a file"}, {"DATA/MAP.BIN", "under it"}});
    Unpacked u = unpack(t / "a.tgz", t / "out");
    EXPECT_EQ(u.rc, KXA_CANNOT_WRITE);
    EXPECT_EQ(u.detail, t / "out/DATA/MAP.BIN");
}

TEST(Archive, ProgressFollowsTheArchiveReadAndEndsAtItsSize) {
    TempDir t;
    std::string noise;
    uint32_t x = 1;
    for (int i = 0; i < (6 << 20); i++) {
        x = x * 1103515245u + 12345u;
        noise.push_back((char)(x >> 24));
    }
    write_tgz(t / "n.tgz", {{"disc.iso", noise}, {"Game.CUE", "c"}, {"sub/x.cue", "s"}});
    Unpacked u = unpack(t / "n.tgz", t / "out");
    ASSERT_EQ(u.rc, KXA_OK) << u.detail;
    // The top's cue sheet wins over the image, in any letter case; not one below.
    EXPECT_EQ(u.image, t / "out/Game.CUE");
    ASSERT_GE(u.calls.size(), 4u) << "the bar moves while a 6 MiB archive is read";
    uint64_t size = u.calls.back().total;
    EXPECT_EQ(u.calls.back().done, size);
    for (size_t i = 1; i < u.calls.size(); i++) {
        EXPECT_GE(u.calls[i].done, u.calls[i - 1].done);
        EXPECT_EQ(u.calls[i].total, size);
    }
}

TEST(Archive, NamesThatStayInsideAndNamesRefused) {
    struct Case {
        const char* name;
        const char* kept;   // null: refused
    } cases[] = {
        {"a/b.txt", "a/b.txt"}, {"./a//./b", "a/b"}, {"a\\b", "a/b"}, {".hidden", ".hidden"},
        {"CONSOLE", "CONSOLE"}, {"COM0", "COM0"}, {"LPT10", "LPT10"}, {"d\xc3\xa9j\xc3\xa0", "d\xc3\xa9j\xc3\xa0"},
        {"", nullptr}, {".", nullptr}, {"./", nullptr}, {"/etc/x", nullptr}, {"\\x", nullptr},
        {"\\\\srv\\s\\x", nullptr}, {"C:x", nullptr}, {"c:/x", nullptr}, {"a:b", nullptr}, {"..", nullptr},
        {"a/../b", nullptr}, {"a/...", nullptr}, {"a. /b", nullptr}, {"a /b", nullptr}, {"a.", nullptr},
        {"con", nullptr}, {"Aux.txt", nullptr}, {"nul .x", nullptr}, {"x/COM9.tar.gz", nullptr},
        {"lpt3", nullptr}, {"CONIN$", nullptr}, {"conout$.log", nullptr}, {"COM\xc2\xb9", nullptr},
        {"a<b", nullptr}, {"a>b", nullptr}, {"a\"b", nullptr}, {"a|b", nullptr}, {"a?b", nullptr},
        {"a*b", nullptr}, {"a\tb", nullptr}, {"a\x7f" "b", "a\x7f" "b"},
    };
    for (const Case& c : cases) {
        char out[64];
        int safe = kx_archive_name_is_safe(c.name, out, sizeof out);
        EXPECT_EQ(safe, c.kept ? 1 : 0) << "\"" << c.name << "\"";
        if (c.kept && safe) {
            EXPECT_STREQ(out, c.kept);
        }
    }
    // A name that would not fit the buffer is refused rather than cut.
    char small[4];
    EXPECT_EQ(kx_archive_name_is_safe("abcd", small, sizeof small), 0);
    EXPECT_EQ(kx_archive_name_is_safe("abc", small, sizeof small), 1);
}

TEST(Archive, EndingsThatMakeAnArchive) {
    struct Case {
        const char* path;
        int archive;
    } cases[] = {
        {"a.zip", 1}, {"A.ZIP", 1}, {"a.7z", 1}, {"a.rar", 1}, {"a.tar", 1}, {"a.tar.gz", 1},
        {"a.TGZ", 1}, {"a.tar.bz2", 1}, {"a.tbz2", 1}, {"a.tbz", 1}, {"a.tar.xz", 1}, {"a.txz", 1},
        {"a.gz", 0}, {"a.xz", 0}, {"a.iso", 0}, {".zip", 0}, {"zip", 0}, {"a.zip.iso", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(kx_is_archive_name(c.path), c.archive) << c.path;
}

}  // namespace
