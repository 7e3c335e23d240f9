// Copying the files: presence by length, progress, read and write failures,
// destination paths.
#include <errno.h>
#include <gtest/gtest.h>

#include "extract_test_util.h"
#include "kx_file.h"

namespace {

using Files = std::map<std::string, std::string>;

const uint64_t kSampleTotal = 6 + 4097 + 64 * 2048 + 1;
// Where the sample disc keeps things: its three directories at sectors 18 to
// 20, README.TXT at 21, MAP.BIN at 22 to 24, BIG.DAT from 25 on.
const uint32_t kFirstFileSector = 21, kBigFirst = 25;

// A disc whose root holds no file: the destination (with its parents) is
// still made, and the one callback is the closing one.
TEST(ExtractCopy, EmptyDisc) {
    std::vector<dg::Node> nodes(1);
    nodes[0].path = "EMPTYDIR";
    nodes[0].is_dir = true;
    TempDir t;
    Outcome r = extract(write_disc(t / "e.iso", dg::build(nodes)), t / "a/b/c");
    EXPECT_EQ(r.rc, 0) << r.msg;
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.calls, (std::vector<Call>{{0, 0, ""}}));
    EXPECT_TRUE(fs::is_directory(fs::u8path(t / "a/b/c")));
    EXPECT_EQ(entries(t / "a/b/c"), std::vector<std::string>{}) << "empty directories of the disc are not made";
}

// Files already present with their directory size are passed over (their
// bytes are not compared) with one callback each; any other length is
// written again from the start.
TEST(ExtractCopy, PresenceIsTestedByLengthOnly) {
    struct Case {
        const char* name;
        const char* path;
        std::string before;
        std::string after;
        std::vector<Call> calls;
    };
    const uint64_t T = kSampleTotal;
    const std::string map = sample_nodes()[1].data;
    const std::vector<Call> all_copied = {{6, T, "README.TXT"},
                                          {6 + 2048, T, "DATA/MAP.BIN"},
                                          {6 + 4097 + 2048, T, "DATA/SUB/BIG.DAT"},
                                          {T, T, "DATA/SUB/BIG.DAT"},
                                          {T, T, ""}};
    std::vector<Call> map_passed = all_copied;
    map_passed[1] = {6 + 4097, T, "DATA/MAP.BIN"};
    std::vector<Call> empty_passed = all_copied;
    empty_passed.insert(empty_passed.begin() + 4, Call{T, T, "EMPTY.BIN"});
    const Case cases[] = {
        {"same size, other bytes: kept", "DATA/MAP.BIN", std::string(4097, 'z'), std::string(4097, 'z'), map_passed},
        {"shorter: rewritten", "DATA/MAP.BIN", "short", map, all_copied},
        {"longer: rewritten", "DATA/MAP.BIN", std::string(9000, 'z'), map, all_copied},
        {"empty file present: passed over", "EMPTY.BIN", "", "", empty_passed},
        {"empty file absent: made, no callback", nullptr, "", "", all_copied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string img = write_disc(t / "d.iso", dg::build(sample_nodes()));
        if (c.path) {
            fs::create_directories(fs::u8path(t / "out/DATA"));
            dg::write_file(t / ("out/" + std::string(c.path)), c.before);
        }
        Outcome r = extract(img, t / "out");
        EXPECT_EQ(r.rc, 0) << r.msg;
        EXPECT_EQ(r.calls, c.calls);
        Files want = sample_tree();
        if (c.path) want[c.path] = shown(c.after);
        EXPECT_EQ(tree(t / "out"), want);
    }
}

// In a raw Mode 2 image a present file counts as copied when its length is
// what the copy writes, 2324 bytes for each Form 2 sector, not the
// directory's size: a call stopped at the directory's size leaves a short
// file, which the next call copies again. A length that would need another
// number of Form 2 sectors than the file has is a file to copy again too.
TEST(ExtractCopy, PresenceComparesTheLengthTheCopyWrites) {
    // ALL2: three Form 2 sectors (directory size 6144, written 6972 bytes);
    // MIXED: Form 2, Form 1, Form 1 (size 4106, written 2324 + 2 x 2048);
    // PLAIN: three Form 1 sectors (size 4106, written 4106).
    const uint32_t all2_at = 100, mixed_at = 103, plain_at = 106;
    dg::Disc d = root_disc({dg::dir_record(all2_at, 3 * 2048, 0, "ALL2;1"),
                            dg::dir_record(mixed_at, 4106, 0, "MIXED;1"),
                            dg::dir_record(plain_at, 4106, 0, "PLAIN;1")});
    const std::string f2 = dg::pattern(3 * 2324, 21), f1 = dg::pattern(3 * 2048, 22);
    d.sectors.resize(plain_at + 3, std::string(2048, '\0'));
    for (int k = 0; k < 3; k++) d.sectors[all2_at + k] = f2.substr(k * 2324, 2324);
    d.sectors[mixed_at] = f2.substr(0, 2324);
    d.sectors[mixed_at + 1] = f1.substr(0, 2048);
    d.sectors[mixed_at + 2] = f1.substr(2048, 2048);
    for (int k = 0; k < 3; k++) d.sectors[plain_at + k] = f1.substr(k * 2048, 2048);
    const Files whole = {{"ALL2", shown(f2)}, {"MIXED", shown(f2.substr(0, 2324) + f1.substr(0, 4096))},
                         {"PLAIN", shown(f1.substr(0, 4106))}};
    struct Case {
        const char* name;
        const char* path;
        size_t before;  // length of the file planted, of 'z' bytes
        bool kept;
    };
    const Case cases[] = {
        {"all Form 2, at the directory's size: a stopped call", "ALL2", 3 * 2048, false},
        {"all Form 2, at the written length", "ALL2", 3 * 2324, true},
        {"mixed, at the directory's size", "MIXED", 4106, false},
        {"mixed, at the written length", "MIXED", 2324 + 4096, true},
        {"mixed, at the length of two Form 2 sectors", "MIXED", 3 * 2048 + 2 * 276, false},
        {"Form 1 only, at its size", "PLAIN", 4106, true},
        {"Form 1 only, at the length of one Form 2 sector", "PLAIN", 3 * 2048 + 276, false},
    };
    TempDir t;
    std::string img = write_disc(t / "xa.bin", d, dg::MODE2);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = t / ("out" + std::to_string(n++));
        fs::create_directories(fs::u8path(out));
        const std::string planted(c.before, 'z');
        dg::write_file(out + "/" + c.path, planted);
        Outcome r = extract(img, out);
        EXPECT_EQ(r.rc, 0) << r.msg;
        Files want = whole;
        if (c.kept) want[c.path] = shown(planted);
        EXPECT_EQ(tree(out), want);
    }
}

// A second call over a complete destination reads no sector of any file: it
// still succeeds when the files' sectors are gone from the image.
TEST(ExtractCopy, RepeatReadsNoFileSector) {
    TempDir t;
    dg::Disc d = dg::build(sample_nodes());
    std::string img = write_disc(t / "d.bin", d, dg::MODE1);
    ASSERT_EQ(extract(img, t / "out").rc, 0);
    // Keep the descriptors and directories only.
    std::string bytes = dg::image_bytes(d, dg::MODE1);
    dg::write_file(img, bytes.substr(0, kFirstFileSector * 2352));
    Outcome r = extract(img, t / "out");
    EXPECT_EQ(r.rc, 0) << r.msg;
    const uint64_t T = kSampleTotal;
    EXPECT_EQ(r.calls, (std::vector<Call>{{6, T, "README.TXT"},
                                          {6 + 4097, T, "DATA/MAP.BIN"},
                                          {T, T, "DATA/SUB/BIG.DAT"},
                                          {T, T, "EMPTY.BIN"},
                                          {T, T, ""}}));
    EXPECT_EQ(tree(t / "out"), sample_tree());
}

// Two records with one identifier give two entries of one path: the second is
// written over the first unless the first's length equals its size.
TEST(ExtractCopy, DuplicateIdentifiers) {
    const std::string bytes = dg::pattern(8192, 7);
    struct Case {
        uint32_t first, second;
        std::string want;
    };
    const Case cases[] = {{3, 5, bytes.substr(0, 5)}, {4, 4, bytes.substr(0, 4)}};
    for (const Case& c : cases) {
        TempDir t;
        dg::Disc d = root_disc({file_rec("TWICE;1", c.first), file_rec("TWICE;1", c.second)});
        Outcome r = extract(write_disc(t / "d.iso", d), t / "out");
        EXPECT_EQ(r.rc, 0) << r.msg;
        EXPECT_EQ(r.count, 2);
        EXPECT_EQ(tree(t / "out"), (Files{{"TWICE", c.want}}));
        if (c.first == c.second) {
            EXPECT_EQ(r.calls[1], (Call{8, 8, "TWICE"})) << "passed over";
        }
    }
}

// A sector that cannot be read ends the call with result 6 naming the first
// unreadable logical sector and the entry; files before it are complete, the
// one being copied keeps what was written, and the closing callback is not made.
TEST(ExtractCopy, ReadErrorNamesTheSector) {
    struct Case {
        const char* name;
        dg::Layout layout;
        uint32_t sector_size;
        uint32_t whole;  // sectors of BIG.DAT left whole
    };
    const Case cases[] = {
        {"plain, within the first run", dg::PLAIN, 2048, 10},
        {"raw Mode 1, at a run's end", dg::MODE1, 2352, 64},
        {"2336, before the first sector", dg::M2336, 2336, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        dg::Disc d = dg::build(sample_nodes());
        std::string bytes = dg::image_bytes(d, c.layout);
        const uint32_t big_first = kBigFirst;
        size_t cut = (size_t)(big_first + c.whole) * c.sector_size + c.sector_size / 2;
        dg::write_file(t / "d.img", bytes.substr(0, cut));
        Outcome r = extract(t / "d.img", t / "out");
        EXPECT_EQ(r.rc, 6);
        EXPECT_EQ(r.msg, "Image read error: sector " + std::to_string(big_first + c.whole) + " (DATA/SUB/BIG.DAT)");
        EXPECT_EQ(r.count, 4);
        Files want = sample_tree();
        want.erase("EMPTY.BIN");
        want["DATA/SUB/BIG.DAT"] = shown(sample_nodes()[2].data.substr(0, c.whole * 2048));
        EXPECT_EQ(tree(t / "out"), want);
        ASSERT_FALSE(r.calls.empty());
        EXPECT_NE(r.calls.back().path, "");
    }
}

// A destination file that cannot be opened for writing ends the call with
// result 5 naming it; the files before it are complete.
TEST(ExtractCopy, UnwritableFile) {
    TempDir t;
    std::string img = write_disc(t / "d.iso", dg::build(sample_nodes()));
    fs::create_directories(fs::u8path(t / "out/DATA/MAP.BIN"));
    Outcome r = extract(img, t / "out");
    EXPECT_EQ(r.rc, 5);
    EXPECT_EQ(r.msg, "Cannot write: " + t.path + "/out/DATA/MAP.BIN");
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(r.calls, (std::vector<Call>{{6, kSampleTotal, "README.TXT"}}));
    EXPECT_EQ(tree(t / "out"), (Files{{"README.TXT", "hello\n"}}));
}

// A write that fails or falls short (a full disk) is result 5 naming the file,
// before any callback reports the bytes that did not reach the disk.
size_t g_write_budget;
size_t full_disk(FILE* f, const void* buf, size_t n) {
    size_t take = n < g_write_budget ? n : g_write_budget;
    g_write_budget -= take;
    return take ? fwrite(buf, 1, take, f) : 0;
}

TEST(ExtractCopy, FullDiskIsAWriteFailure) {
    struct Case {
        const char* name;
        dg::Layout layout;
        size_t budget;
        const char* file;
        size_t calls;
    };
    const Case cases[] = {
        {"first write of the first file", dg::PLAIN, 0, "README.TXT", 0},
        {"inside the second file", dg::PLAIN, 6 + 1000, "DATA/MAP.BIN", 1},
        {"after the big file's first sector, raw", dg::MODE1, 6 + 4097 + 3000, "DATA/SUB/BIG.DAT", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string img = write_disc(t / "d.img", dg::build(sample_nodes()), c.layout);
        g_write_budget = c.budget;
        kx_write_fn = full_disk;
        // The budget is spent in the order of the writes, which is the
        // files' order only with one worker.
        kx_pool_workers = 1;
        Outcome r = extract(img, t / "out");
        kx_pool_workers = 0;
        kx_write_fn = [](FILE* f, const void* buf, size_t n) { return fwrite(buf, 1, n, f); };
        EXPECT_EQ(r.rc, 5);
        EXPECT_EQ(r.msg, "Cannot write: " + t.path + "/out/" + c.file);
        EXPECT_EQ(r.count, 4);
        EXPECT_EQ(r.calls.size(), c.calls);
    }
}

// A write the system refuses (a folder that Windows' Controlled folder access
// protects, a read-only one) is result 5 with a message that says so, for a
// caller to give the likely cause; any other failed write keeps its message.
int g_write_errno;
size_t refused_write(FILE*, const void*, size_t) {
    errno = g_write_errno;
    return 0;
}

TEST(ExtractCopy, AWriteTheSystemRefusesIsSaidSo) {
    struct Case {
        int err;
        const char* start;
    } cases[] = {
        {EACCES, KX_MSG_ACCESS_DENIED},
        {EPERM, KX_MSG_ACCESS_DENIED},
        {EIO, "Cannot write: "},
        {0, "Cannot write: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        TempDir t;
        std::string img = write_disc(t / "d.iso", dg::build(sample_nodes()));
        g_write_errno = c.err;
        kx_write_fn = refused_write;
        Outcome r = extract(img, t / "out");
        kx_write_fn = [](FILE* f, const void* buf, size_t n) { return fwrite(buf, 1, n, f); };
        EXPECT_EQ(r.rc, 5);
        // The first file written is named, whichever worker wrote it.
        EXPECT_EQ(r.msg.rfind(std::string(c.start) + t.path + "/out/", 0), 0u) << r.msg;
    }
    EXPECT_STREQ(KX_MSG_ACCESS_DENIED, "Cannot write (access denied): ");
}

// Destination paths: one longer than 1099 bytes is refused with result 5
// before anything is made; a file whose full path would not fit the platform's
// path buffer is refused with result 5 naming it.
TEST(ExtractPaths, OverlongDestinations) {
    TempDir t;
    std::string img = write_disc(t / "d.iso", dg::build(sample_nodes()));
    std::string dest = t / std::string(1100, 'd');
    Outcome r = extract(img, dest);
    EXPECT_EQ(r.rc, 5);
    EXPECT_EQ(r.msg, ("Cannot write: " + dest).substr(0, 299));
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(entries(t.path), std::vector<std::string>{"d.iso"});

    // Just short enough itself; its files' paths are too long.
    std::string near = t.path;
    while (near.size() + 101 <= 1090) near += "/" + std::string(100, 'n');
    near += "/" + std::string(1095 - near.size() - 1, 'n');
    std::vector<dg::Node> nodes(1);
    nodes[0].path = "LONGNAME.TXT";
    nodes[0].data = "x";
    std::string img2 = write_disc(t / "l.iso", dg::build(nodes));
    r = extract(img2, near);
    EXPECT_EQ(r.rc, 5);
    EXPECT_EQ(r.msg, ("Cannot write: " + near + "/LONGNAME.TXT").substr(0, 299));
    EXPECT_EQ(r.count, 1);
}

#ifndef _WIN32
// mkdirs never makes a drive prefix such as C: alone; relative paths are
// made level by level. (On Windows C: is a real drive.)
TEST(ExtractPaths, DriveLikePrefixIsNeverMade) {
    TempDir t;
    std::string img = write_disc(t / "d.iso", dg::build(sample_nodes()));
    fs::path before = fs::current_path();
    fs::current_path(fs::u8path(t.path));
    Outcome drive = extract(img, "C:/games/x");
    Outcome rel = extract(img, "a/b");
    fs::current_path(before);
    EXPECT_EQ(drive.rc, 5);
    EXPECT_EQ(drive.msg, "Cannot write: C:/games/x/README.TXT");
    EXPECT_FALSE(fs::exists(fs::u8path(t / "C:")));
    EXPECT_EQ(rel.rc, 0) << rel.msg;
    EXPECT_EQ(tree(t / "a/b"), sample_tree());
}
#endif

#ifndef _WIN32
// The largest 32-bit size: 2097152 sectors, a callback every 64 of them, and
// bytes done reaching the size exactly. The image is sparse and the bytes are
// counted instead of written, so the test costs reading 4 GiB of holes.
uint64_t g_counted;
size_t count_only(FILE*, const void*, size_t n) {
    g_counted += n;
    return n;
}

TEST(ExtractCopy, LargestFileSize) {
    TempDir t;
    dg::Disc d = root_disc({file_rec("HUGE.BIN;1", 4294967295u)});
    std::string img = write_disc(t / "huge.iso", d);
    fs::resize_file(fs::u8path(img), (uint64_t)(DATA_SECTOR + 2097152) * 2048);
    g_counted = 0;
    kx_write_fn = count_only;
    Outcome r = extract(img, t / "out");
    kx_write_fn = [](FILE* f, const void* buf, size_t n) { return fwrite(buf, 1, n, f); };
    EXPECT_EQ(r.rc, 0) << r.msg;
    EXPECT_EQ(g_counted, 4294967295u);
    ASSERT_EQ(r.calls.size(), 2097152u / 64 + 1);
    EXPECT_EQ(r.calls[0], (Call{2048, 4294967295u, "HUGE.BIN"}));
    EXPECT_EQ(r.calls[r.calls.size() - 2], (Call{(2097088ull + 1) * 2048, 4294967295u, "HUGE.BIN"}));
    EXPECT_EQ(r.calls.back(), (Call{4294967295u, 4294967295u, ""}));
}
#endif

// Without a callback the call does the same work.
TEST(ExtractCopy, NoCallback) {
    TempDir t;
    Outcome r = extract(write_disc(t / "d.bin", dg::build(sample_nodes()), dg::MODE2), t / "out", false);
    EXPECT_EQ(r.rc, 0) << r.msg;
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(tree(t / "out"), sample_tree());
}

}  // namespace
