// The archive reader on archives made in the test by the library's own
// writer (or, for a zip that lies about its size, by a few lines here): a
// disk that fills up while an entry is written, an entry that produces more
// than it declares, an entry that cannot be written, the progress it
// reports, and the table of names it refuses; and the check of a gzip
// stream's trailers on members written by the library.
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
#include "kx_gzcheck.h"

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
    EXPECT_EQ(entries(t / "out"), (std::vector<std::string>{"small.txt"}))
        << "nothing after the full disk, and the part written goes";
}

// A write the system refuses, as Windows refuses one into a folder that
// Controlled folder access protects, or that fails for another reason.
int g_write_errno;
size_t refused_write(FILE*, const void*, size_t) {
    errno = g_write_errno;
    return 0;
}

TEST(Archive, AWriteTheSystemRefusesIsToldApartFromOtherFailures) {
    struct Case {
        const char* what;
        int err;
        int rc;
    } cases[] = {
        {"access denied", EACCES, KXA_ACCESS_DENIED},
        {"not permitted", EPERM, KXA_ACCESS_DENIED},
        {"an input/output error", EIO, KXA_CANNOT_WRITE},
        {"a full disk", ENOSPC, KXA_DISK_FULL},
    };
    for (const Case& c : cases) {
        TempDir t;
        write_tgz(t / "a.tgz", {{"DATA/MAP.BIN", "bytes"}});
        g_write_errno = c.err;
        kx_write_fn = refused_write;
        Unpacked u = unpack(t / "a.tgz", t / "out");
        kx_write_fn = real_fwrite;
        EXPECT_EQ(u.rc, c.rc) << c.what;
        EXPECT_EQ(u.detail, t / "out/DATA/MAP.BIN") << c.what;
        EXPECT_FALSE(kx_exists((t / "out/DATA/MAP.BIN").c_str())) << c.what << ": the part written goes";
    }
    EXPECT_STREQ(kx_archive_message(KXA_ACCESS_DENIED), "Cannot write (access denied): %s");
}

// A stored zip of one entry whose headers declare `declared` bytes but
// whose data is `data`: the reader takes as many bytes as the headers say
// are stored, and the uncompressed size is a lie.
std::string lying_zip(const std::string& name, const std::string& data, uint32_t declared) {
    auto le = [](std::string& out, uint32_t v, int bytes) {
        for (int k = 0; k < bytes; k++) out.push_back((char)(v >> (8 * k)));
    };
    std::string zip, central;
    // Local header: signature, version 10, flags 0, method 0 (stored), time,
    // date, CRC, compressed size, uncompressed size, name length, extra length.
    le(zip, 0x04034b50, 4);
    le(zip, 10, 2), le(zip, 0, 2), le(zip, 0, 2), le(zip, 0, 2), le(zip, 0x21, 2);
    le(zip, 0, 4), le(zip, (uint32_t)data.size(), 4), le(zip, declared, 4);
    le(zip, (uint32_t)name.size(), 2), le(zip, 0, 2);
    zip += name + data;
    // Central header: the same fields, then comment length, disk, attributes
    // and the local header's offset (0).
    le(central, 0x02014b50, 4);
    le(central, 10, 2), le(central, 10, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2);
    le(central, 0x21, 2), le(central, 0, 4), le(central, (uint32_t)data.size(), 4), le(central, declared, 4);
    le(central, (uint32_t)name.size(), 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2);
    le(central, 0, 2), le(central, 0, 4), le(central, 0, 4);
    central += name;
    uint32_t at = (uint32_t)zip.size();
    zip += central;
    // End of the central directory: one entry, its size and offset.
    le(zip, 0x06054b50, 4);
    le(zip, 0, 2), le(zip, 0, 2), le(zip, 1, 2), le(zip, 1, 2);
    le(zip, (uint32_t)central.size(), 4), le(zip, at, 4), le(zip, 0, 2);
    return zip;
}

size_t g_written;
size_t counts(FILE* f, const void* buf, size_t n) {
    g_written += n;
    return fwrite(buf, 1, n, f);
}

TEST(Archive, AnEntryWritesNoMoreThanItDeclares) {
    TempDir t;
    std::string zip = lying_zip("LIAR.BIN", std::string(3u << 20, 'z'), 1000);
    FILE* f = kx_open((t / "liar.zip").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(zip.data(), 1, zip.size(), f);
    kx_close(f);
    g_written = 0;
    kx_write_fn = counts;
    Unpacked u = unpack(t / "liar.zip", t / "out");
    kx_write_fn = real_fwrite;
    EXPECT_EQ(u.rc, KXA_DAMAGED);
    EXPECT_EQ(u.detail, "LIAR.BIN: more data than the 1000 bytes it declares");
    EXPECT_LE(g_written, 1000u) << "not a byte past its size reaches the disk";
    EXPECT_TRUE(entries(t / "out").empty());
}

// kx_stop asked while an entry is written: that entry goes, the one before
// stays whole, none after is begun; a later call unpacks the whole archive.
int g_writes;
size_t stops_at_second_write(FILE* f, const void* buf, size_t n) {
    if (++g_writes == 2) kx_stop(1);
    return fwrite(buf, 1, n, f);
}

TEST(Archive, AStopRemovesTheEntryBeingWrittenOnly) {
    TempDir t;
    // The first entry reaches the disk in one write, the second in blocks of a megabyte.
    std::string first = dg::pattern(300000, 1), second = dg::pattern(3u << 20, 2);
    write_tgz(t / "a.tgz", {{"first.bin", first}, {"second.bin", second}, {"third.bin", "z"}});
    g_writes = 0;
    kx_write_fn = stops_at_second_write;
    Unpacked u = unpack(t / "a.tgz", t / "out");
    kx_write_fn = real_fwrite;
    kx_stop(0);
    EXPECT_EQ(u.rc, KXA_CANCELLED);
    EXPECT_EQ(u.detail, t / "out/second.bin");
    using Files = std::map<std::string, std::string>;
    EXPECT_EQ(tree(t / "out"), (Files{{"first.bin", shown(first)}}));
    Unpacked again = unpack(t / "a.tgz", t / "out");
    EXPECT_EQ(again.rc, KXA_OK) << again.detail;
    EXPECT_EQ(tree(t / "out"),
              (Files{{"first.bin", shown(first)}, {"second.bin", shown(second)}, {"third.bin", "z"}}));
}

// The detail comes in parts too: the reader's own words by kind and figures,
// names and paths as text, so that a caller can word it in its own language.
TEST(Archive, TheDetailComesInParts) {
    TempDir t;
    std::string zip = lying_zip("LIAR.BIN", std::string(3000, 'z'), 1000);
    FILE* f = kx_open((t / "liar.zip").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(zip.data(), 1, zip.size(), f);
    kx_close(f);
    write_tgz(t / "in_the_way.tgz", {{"DATA", "a file"}, {"DATA/MAP.BIN", "under it"}});
    struct Case {
        std::string archive;
        int rc, words, has_entry;
        uint64_t a;
        std::string entry, text;
    } cases[] = {
        {t / "liar.zip", KXA_DAMAGED, KXW_TOO_LONG, 1, 1000, "LIAR.BIN", ""},
        {t / "none.zip", KXA_CANNOT_OPEN, KXW_OPEN, 0, ENOENT, "", t / "none.zip"},
        {t / "in_the_way.tgz", KXA_CANNOT_WRITE, KXW_AS_IS, 0, 0, "", t / "out/DATA/MAP.BIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        Unpacked u = unpack(c.archive, t / "out");
        KxArchiveFailure p;
        kx_archive_last_failure(&p);
        EXPECT_EQ(u.rc, c.rc) << u.detail;
        EXPECT_EQ(p.words, c.words);
        EXPECT_EQ(p.has_entry, c.has_entry);
        EXPECT_EQ(p.a, c.a);
        EXPECT_EQ(std::string(p.entry), c.entry);
        EXPECT_EQ(std::string(p.text), c.text);
    }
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

// A gzip member of data, written by the library.
std::string gzip_member(const std::string& data) {
    struct archive* a = archive_write_new();
    archive_write_set_format_raw(a);
    archive_write_add_filter_gzip(a);
    archive_write_set_bytes_in_last_block(a, 1);
    std::vector<char> buf(data.size() + 4096);
    size_t used = 0;
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "data");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_size(e, (la_int64_t)data.size());
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

std::string noise(size_t n, uint32_t seed) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s.push_back((char)(seed >> 24));
    }
    return s;
}

// Runs the check as the reader does: the compressed bytes are seen before
// the output they make, and a member's header counts as used up only once
// the member before it is all out. The output of each member comes in small
// pieces, so that members end inside a piece and the next one begins there.
struct Member2 {
    std::string packed, data;
};
int gz_check(const std::vector<Member2>& members, const std::string& after = "") {
    std::string file, output;
    for (const Member2& m : members) file += m.packed;
    file += after;
    static KxGzCheck g;
    kx_gz_begin(&g);
    kx_gz_input(&g, 0, file.data(), file.size() / 2);
    kx_gz_input(&g, file.size() / 2, file.data() + file.size() / 2, file.size() - file.size() / 2);
    std::string pending;
    uint64_t next = 0;
    for (const Member2& m : members) {
        pending += m.data;
        next += m.packed.size();
        // All but the last few bytes, while this member's header is the last one used.
        while (pending.size() > 7) {
            kx_gz_output(&g, pending.data(), 7, next - m.packed.size() + 10);
            pending.erase(0, 7);
        }
    }
    kx_gz_output(&g, pending.data(), pending.size(), file.size());
    kx_gz_output(&g, "", 0, file.size());
    return kx_gz_finish(&g, (const unsigned char*)file.data(), file.size());
}

TEST(GzipCheck, EveryMemberMustMatchItsTrailer) {
    auto m = [](const std::string& data) { return Member2{gzip_member(data), data}; };
    auto flipped = [](Member2 x, long at) {
        x.packed[(size_t)((long)x.packed.size() + at)] ^= 1;
        return x;
    };
    Member2 a = m("hello, first member\n"), b = m(noise(70000, 7)), c = m("third");
    // Data that holds whole gzip members stored as they are (a tar of .gz
    // files), one after eight zero bytes, as a tar's padding puts them.
    Member2 inner = m(noise(5000, 3) + gzip_member(noise(3000, 4)) + std::string(8, '\0') +
                      gzip_member(noise(2000, 5)) + noise(100, 6));
    ASSERT_NE(inner.packed.find(gzip_member(noise(3000, 4)).substr(0, 10)), std::string::npos)
        << "the member stores the ones inside it as they are";
    // Members of zeros: a later trailer fits the start of a longer member too.
    Member2 z9 = m(std::string(9000, '\0')), z3 = m(std::string(3000, '\0'));
    std::vector<Member2> tiny;
    for (uint32_t k = 0; k < 500; k++) tiny.push_back(m(noise(1 + k % 50, k)));
    Member2 b_changed = b, b_short = b;
    b_changed.data[100] ^= 1;
    b_short.data.resize(5000);
    struct Case {
        const char* what;
        std::vector<Member2> members;
        std::string after;
        int ok;
    } cases[] = {
        {"one member", {a}, "", 1},
        {"three members", {a, b, c}, "", 1},
        {"members stored inside a member's data", {inner, a}, "", 1},
        {"members of zeros", {z9, z3, z3, z9}, "", 1},
        {"500 small members", tiny, "", 1},
        {"zeros after the last member", {a, b}, std::string(300, '\0'), 1},
        {"a wrong CRC in the last trailer", {flipped(a, -8)}, "", 0},
        {"a wrong length in the last trailer", {flipped(a, -1)}, "", 0},
        {"a wrong CRC in a middle trailer", {a, flipped(b, -5), c}, "", 0},
        {"output that differs from what was packed", {a, b_changed}, "", 0},
        {"output cut short", {a, b_short}, "", 0},
        {"bytes after the last member", {a}, "trailing", 0},
    };
    for (const Case& k : cases) EXPECT_EQ(gz_check(k.members, k.after) == 0, k.ok != 0) << k.what;
}

TEST(GzipCheck, TheCrcIsTheOneOfGzipAndZip) {
    EXPECT_EQ(kx_crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(kx_crc32(kx_crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
    EXPECT_EQ(kx_crc32(0, "", 0), 0u);
}

}  // namespace
