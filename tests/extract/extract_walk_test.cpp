// The directory walk: records, identifiers, limits, hostile directories and
// the file table.
#include <gtest/gtest.h>

#include <algorithm>

#include "extract_test_util.h"

namespace {

using Files = std::map<std::string, std::string>;

std::string data(uint32_t size) { return dg::pattern(8192, 7).substr(0, size); }

// A record with its length byte and identifier length set by hand.
std::string raw_rec(uint8_t len, uint8_t id_len, const std::string& id) {
    std::string r(64, '\0');
    r[0] = (char)len;
    r[2] = (char)DATA_SECTOR;
    r[10] = 3;
    r[32] = (char)id_len;
    r.replace(33, id.size(), id);
    r.resize(len);
    return r;
}

// Identifiers: the directory's own and its parent's records are passed over,
// the version suffix and one trailing dot go, a zero byte ends the name, and
// subdirectories prefix their files' paths.
TEST(ExtractWalk, IdentifiersBecomeNames) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        Files want;
    };
    const Case cases[] = {
        {"one byte other than 0 and 1", {"A"}, {{"A", data(3)}}},
        {"version suffix", {"README.TXT;1"}, {{"README.TXT", data(3)}}},
        {"trailing dot", {"NOEXT.;1", "DOT."}, {{"NOEXT", data(3)}, {"DOT", data(3)}}},
        {"no version", {"PLAIN.BIN"}, {{"PLAIN.BIN", data(3)}}},
        {"cut at the first ';'", {"V;1;2"}, {{"V", data(3)}}},
        {"a zero byte ends the name", {std::string("SHORT\0LONG;1", 12)}, {{"SHORT", data(3)}}},
        {"dots inside are kept", {"A..B;1", ".HIDDEN;1", "A B;1"},
         {{"A..B", data(3)}, {".HIDDEN", data(3)}, {"A B", data(3)}}},
        {"UTF-8 bytes are kept", {"\xc3\x9cnic\xc3\xb6" "de.TXT;1", "\xe6\x97\xa5\xe6\x9c\xac;1"},
         {{"\xc3\x9cnic\xc3\xb6" "de.TXT", data(3)}, {"\xe6\x97\xa5\xe6\x9c\xac", data(3)}}},
        {"names that only begin like a device", {"CONSOLE.TXT;1", "COM10;1", "LPTX;1", "NULL.BIN;1", "XCON;1"},
         {{"CONSOLE.TXT", data(3)}, {"COM10", data(3)}, {"LPTX", data(3)}, {"NULL.BIN", data(3)}, {"XCON", data(3)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> recs;
        for (const std::string& id : c.ids) recs.push_back(file_rec(id));
        TempDir t;
        Outcome r = extract(write_disc(t / "d.iso", root_disc(recs)), t / "out");
        EXPECT_EQ(r.rc, 0) << r.msg;
        EXPECT_EQ(r.count, (int)c.ids.size());
        EXPECT_EQ(tree(t / "out"), c.want);
    }
}

// Record positions: a zero length byte moves to the next sector (skipping the
// rest of this one), and a record that would end past the directory's size
// ends the directory without error.
TEST(ExtractWalk, RecordPositions) {
    std::string self = dg::dir_record(18, 4096, 2, std::string(1, '\0'));
    std::string parent = dg::dir_record(18, 4096, 2, std::string(1, '\1'));
    std::string a = file_rec("A;1"), b = file_rec("B;1"), junk = file_rec("JUNK;1");

    struct Case {
        const char* name;
        std::string dir;
        uint32_t size;
        Files want;
    };
    std::string after_zero = self + parent + a + std::string(1, '\0') + junk;
    after_zero.resize(2048, '\0');
    std::string zero_sector(2048, '\0');
    std::string two = self + parent + a + b + junk;
    const Case cases[] = {
        {"zero byte mid-sector", after_zero + b, 4096, {{"A", data(3)}, {"B", data(3)}}},
        {"zero byte at a boundary skips the sector", zero_sector + b, 4096, {{"B", data(3)}}},
        {"record past the size ends the walk", two, (uint32_t)(self.size() + parent.size() + a.size() + b.size() - 1),
         {{"A", data(3)}}},
        {"record ending exactly at the size", two, (uint32_t)(self.size() + parent.size() + a.size() + b.size()),
         {{"A", data(3)}, {"B", data(3)}}},
        {"size 0 is an empty directory", two, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dg::Disc d;
        dg::put(d, 18, c.dir);
        dg::put(d, DATA_SECTOR, dg::pattern(8192, 7));
        dg::put_pvd(d, 18, c.size);
        TempDir t;
        Outcome r = extract(write_disc(t / "d.iso", d), t / "out");
        EXPECT_EQ(r.rc, 0) << r.msg;
        EXPECT_EQ(tree(t / "out"), c.want);
    }
}

// Malformed directories and names that would reach outside the destination
// fail the whole walk with result 4 before anything is written.
TEST(ExtractWalk, HostileDirectoriesAreRefusedBeforeAnyWrite) {
    struct Case {
        const char* name;
        std::vector<std::string> recs;
    };
    std::string sub_dotdot = dg::dir_record(DATA_SECTOR + 8, 2048, 2, "..");
    const Case cases[] = {
        {"record shorter than its fixed part", {file_rec("A;1"), raw_rec(30, 1, "B")}},
        {"identifier past the record", {raw_rec(40, 20, "LONGNAME")}},
        {"identifier ..", {file_rec("..")}},
        {"identifier ... (.. once the dot goes)", {file_rec("...;1")}},
        {"identifier . (empty once the dot goes)", {file_rec(".")}},
        {"empty name", {file_rec(";1")}},
        {"dots and blanks", {file_rec(". .;1")}},
        {"slash", {file_rec("A/B;1")}},
        {"backslash", {file_rec("A\\B;1")}},
        {"colon", {file_rec("C:X;1")}},
        {"zero byte leaving ..", {file_rec(std::string("..\0X;1", 6))}},
        {"directory named ..", {file_rec("OK;1"), sub_dotdot}},
        {"directory ... holding a file (.. once the dot goes)",
         {file_rec("OK;1"), dg::dir_record(DATA_SECTOR + 8, 2048, 2, "...")}},
        {"directory named . after files", {file_rec("OK;1"), dg::dir_record(DATA_SECTOR + 8, 0, 2, ".")}},
        // Windows opens a device for these names in any folder, with or
        // without an extension and blanks before it, in any letter case.
        {"device CON", {file_rec("OK;1"), file_rec("CON;1")}},
        {"device nul.txt", {file_rec("nul.txt;1")}},
        {"device Aux with blanks before the extension", {file_rec("Aux  .DAT;1")}},
        {"device PRN. (the dot goes)", {file_rec("PRN.;1")}},
        {"device COM1", {file_rec("COM1.BIN;1")}},
        {"device com9", {file_rec("com9;1")}},
        {"device LPT1", {file_rec("LPT1;1")}},
        {"device lpt9.a.b", {file_rec("lpt9.a.b;1")}},
        {"device COM with a superscript 1", {file_rec("COM\xc2\xb9;1")}},
        {"device LPT with a superscript 3", {file_rec("LPT\xc2\xb3.TXT;1")}},
        {"device CONIN$", {file_rec("CONIN$;1")}},
        {"device conout$.log", {file_rec("conout$.log;1")}},
        {"directory named AUX", {file_rec("OK;1"), dg::dir_record(DATA_SECTOR + 8, 2048, 2, "AUX")}},
        // A directory extent named by a second record: the first walk of it
        // has taken its files already.
        {"directory extent named twice",
         {dg::dir_record(DATA_SECTOR + 8, 2048, 2, "ONE"), dg::dir_record(DATA_SECTOR + 8, 2048, 2, "TWO")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dg::Disc d = root_disc(c.recs);
        dg::put(d, DATA_SECTOR + 8, dg::pack_records({file_rec("EVIL;1")}));
        TempDir t;
        Outcome r = extract(write_disc(t / "d.iso", d), t / "dest/out");
        EXPECT_EQ(r.rc, 4);
        EXPECT_EQ(r.msg, "Unreadable ISO directory");
        EXPECT_EQ(r.count, -7);
        EXPECT_TRUE(r.calls.empty());
        EXPECT_EQ(entries(t.path), std::vector<std::string>{"d.iso"}) << "nothing is written";
    }
}

// An entry's path keeps its first 599 bytes: here a file 220 bytes long
// below two directories of 200 loses its last 23 bytes.
TEST(ExtractWalk, PathsAreCutAt599Bytes) {
    std::string a(200, 'A'), b(200, 'B'), c(220, 'C');  // a record holds at most 222
    std::vector<dg::Node> nodes(1);
    nodes[0].path = a + "/" + b + "/" + c;
    nodes[0].data = "cut";
    TempDir t;
    Outcome r = extract(write_disc(t / "d.iso", dg::build(nodes, dg::TreeOptions{false})), t / "out");
    EXPECT_EQ(r.rc, 0) << r.msg;
    std::string cut = nodes[0].path.substr(0, 599);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].path, cut);
    // Read back through the extractor's own file layer: the runtime's directory
    // listing on Windows stops at its short path limit.
    EXPECT_EQ(slurp(t / ("out/" + cut)), "cut");
}

// Directories 12 levels below the root are walked; one more level fails the
// whole call, also when that directory is empty.
TEST(ExtractWalk, DepthLimit) {
    std::string twelve;
    for (int i = 1; i <= 12; i++) twelve += "D" + std::to_string(i) + "/";
    std::vector<dg::Node> ok(2);
    ok[0].path = "TOP.TXT";
    ok[0].data = "top";
    ok[1].path = twelve + "DEEP.TXT";
    ok[1].data = "deep";
    TempDir t;
    Outcome r = extract(write_disc(t / "ok.iso", dg::build(ok)), t / "ok");
    EXPECT_EQ(r.rc, 0) << r.msg;
    EXPECT_EQ(slurp(t / ("ok/" + twelve + "DEEP.TXT")), "deep");

    std::vector<dg::Node> deep(2);
    deep[0] = ok[0];
    deep[1].path = twelve + "D13";
    deep[1].is_dir = true;
    r = extract(write_disc(t / "deep.iso", dg::build(deep)), t / "deep");
    EXPECT_EQ(r.rc, 4);
    EXPECT_FALSE(fs::exists(fs::u8path(t / "deep")));
}

// A directory of exactly 64 MiB is read; one byte more is refused before
// anything is read. The image is sparse, so the big directory costs no disk.
TEST(ExtractWalk, DirectorySizeLimit) {
    const uint32_t big_at = 100, limit = 67108864;
    for (uint32_t size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        dg::Disc d = root_disc({dg::dir_record(big_at, size, 2, "BIG"), file_rec("A;1")});
        dg::put(d, big_at, dg::pack_records({file_rec("INSIDE;1")}));
        TempDir t;
        std::string img = write_disc(t / "d.iso", d);
        fs::resize_file(fs::u8path(img), (uint64_t)(big_at + 32769) * 2048);
        Outcome r = extract(img, t / "out");
        if (size == limit) {
            EXPECT_EQ(r.rc, 0) << r.msg;
            EXPECT_EQ(tree(t / "out"), (Files{{"BIG/INSIDE", data(3)}, {"A", data(3)}}));
        } else {
            EXPECT_EQ(r.rc, 4);
        }
    }
}

// A directory sector that reads as Form 2 keeps only its first 2048 bytes in
// its slot of the directory buffer: a record in the rest is never seen.
TEST(ExtractWalk, Form2DirectorySectorStaysInItsSlot) {
    std::string sector0 = dg::pack_records({dg::dir_record(18, 4096, 2, std::string(1, '\0')), file_rec("A;1")});
    std::string form2 = sector0 + file_rec("TAIL;1");
    form2.resize(2324, '\0');
    dg::Disc d;
    d.sectors.resize(18, std::string(2048, '\0'));
    d.sectors.push_back(form2);
    d.sectors.push_back(dg::pack_records({file_rec("B;1")}));
    dg::put(d, DATA_SECTOR, dg::pattern(8192, 7));
    dg::put_pvd(d, 18, 4096);
    TempDir t;
    Outcome r = extract(write_disc(t / "d.bin", d, dg::MODE2), t / "out");
    EXPECT_EQ(r.rc, 0) << r.msg;
    EXPECT_EQ(tree(t / "out"), (Files{{"A", data(3)}, {"B", data(3)}}));
}

// Directories that point back at themselves end in result 4 without walking
// the exponential tree they describe.
TEST(ExtractWalk, SelfReferencingDirectoriesFail) {
    std::vector<std::string> recs;
    for (int i = 0; i < 8; i++) recs.push_back(dg::dir_record(18, 2048, 2, "LOOP" + std::to_string(i)));
    recs.push_back(file_rec("F;1"));
    TempDir t;
    Outcome r = extract(write_disc(t / "loop.iso", root_disc(recs)), t / "out");
    EXPECT_EQ(r.rc, 4);
    EXPECT_FALSE(fs::exists(fs::u8path(t / "out")));
}

// A directory whose extent lies past the end of the image cannot be read.
TEST(ExtractWalk, UnreadableDirectorySector) {
    TempDir t;
    Outcome r = extract(write_disc(t / "d.iso", root_disc({dg::dir_record(5000, 2048, 2, "GONE"), file_rec("A;1")})),
                    t / "out");
    EXPECT_EQ(r.rc, 4);
    EXPECT_EQ(r.msg, "Unreadable ISO directory");
}

// A directory named by many records would be walked, and its files entered,
// once for each: a small image would take the memory of a huge disc. A second
// record naming a walked directory extent fails the walk, wherever it stands
// in the tree.
TEST(ExtractWalk, EachDirectoryExtentIsWalkedOnce) {
    const uint32_t sub = DATA_SECTOR + 8, leaf = DATA_SECTOR + 9;
    struct Case {
        const char* name;
        std::vector<std::string> root;
        std::vector<std::string> sub;
        int rc;
    };
    std::string to_sub = dg::dir_record(sub, 2048, 2, "SUB"), to_leaf = dg::dir_record(leaf, 2048, 2, "LEAF");
    const Case cases[] = {
        {"one record each", {to_sub, to_leaf}, {file_rec("A;1")}, 0},
        {"the root named again below", {to_sub}, {dg::dir_record(18, 2048, 2, "BACK")}, 4},
        {"a directory named from two levels", {to_sub, to_leaf}, {dg::dir_record(leaf, 2048, 2, "AGAIN")}, 4},
        {"many records naming one directory", std::vector<std::string>(50, to_leaf), {}, 4},
        {"empty directories share nothing to walk",
         {dg::dir_record(sub, 0, 2, "E1"), dg::dir_record(sub, 0, 2, "E2"), to_leaf}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dg::Disc d = root_disc(c.root);
        dg::put(d, sub, dg::pack_records(c.sub));
        dg::put(d, leaf, dg::pack_records({file_rec("IN;1")}));
        TempDir t;
        Outcome r = extract(write_disc(t / "d.iso", d), t / "out");
        EXPECT_EQ(r.rc, c.rc) << r.msg;
        if (c.rc != 0) {
            EXPECT_EQ(entries(t.path), std::vector<std::string>{"d.iso"}) << "nothing is written";
        }
    }
}

// The file table grows to 256 entries, then doubles; it is released at the end
// of the call; an allocation that fails, whichever it is (the map of walked
// directories, a directory buffer, the table, the name pool, the directory
// list), fails the walk cleanly (the leak checker watches for the rest).
std::vector<size_t> g_sizes;
size_t g_fail_at = SIZE_MAX;  // index of the allocation made to fail
void* spy_realloc(void* old, size_t size) {
    g_sizes.push_back(size);
    if (g_sizes.size() - 1 == g_fail_at) return nullptr;
    return realloc(old, size);
}

TEST(ExtractTable, GrowsByDoublingAndIsReleased) {
    std::vector<std::string> recs;
    for (int i = 0; i < 600; i++) recs.push_back(file_rec("F" + std::to_string(1000 + i) + ";1", 1));
    recs.push_back(dg::dir_record(DATA_SECTOR + 8, 2048, 2, "SUB"));
    dg::Disc d = root_disc(recs);
    dg::put(d, DATA_SECTOR + 8, dg::pack_records({file_rec("IN;1")}));
    const size_t entry = sizeof(IsoFileEntry);
    TempDir t;
    std::string img = write_disc(t / "many.iso", d);

    auto table_state_is_empty = [] {
        int32_t used, allocated;
        int storage;
        kx_table_state(&used, &allocated, &storage);
        EXPECT_EQ(allocated, 0);
        EXPECT_EQ(storage, 0);
    };
    g_sizes.clear();
    g_fail_at = SIZE_MAX;
    kx_realloc_fn = spy_realloc;
    Outcome r = extract(img, t / "out", false);
    kx_realloc_fn = realloc;
    ASSERT_EQ(r.rc, 0) << r.msg;
    EXPECT_EQ(r.count, 601);
    table_state_is_empty();
    std::vector<size_t> all = g_sizes;
    auto first = [&](size_t size) { return std::find(all.begin(), all.end(), size) - all.begin(); };
    EXPECT_LT(first(256 * entry), first(512 * entry));
    EXPECT_LT(first(512 * entry), first(1024 * entry));
    EXPECT_LT(first(1024 * entry), (ptrdiff_t)all.size());
    EXPECT_EQ(std::count(all.begin(), all.end(), 2048 * entry), 0);

    for (size_t k = 0; k < all.size(); k++) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(all.size()) + " fails: " +
                     std::to_string(all[k]) + " bytes");
        g_sizes.clear();
        g_fail_at = k;
        kx_realloc_fn = spy_realloc;
        Outcome f = extract(img, t / ("out" + std::to_string(k)), false);
        kx_realloc_fn = realloc;
        EXPECT_EQ(f.rc, 4);
        EXPECT_EQ(f.msg, "Unreadable ISO directory");
        table_state_is_empty();
    }
    g_fail_at = SIZE_MAX;
}

// What the walk keeps for a disc of 100,000 files in 100 folders: an entry
// and a name each, not a slot of the longest path. The copy is stopped at the
// first file (a folder stands in its place), when the table is whole.
size_t g_table_bytes;
void note_table_bytes(void*, uint64_t, uint64_t, const char*) {
    if (kx_table_bytes() > g_table_bytes) g_table_bytes = kx_table_bytes();
}

TEST(ExtractTable, MemoryOfAHundredThousandFiles) {
    const int folders = 100, per_folder = 1000;
    std::vector<std::string> root;
    dg::Disc d;
    uint32_t at = DATA_SECTOR + 8;
    for (int f = 0; f < folders; f++) {
        std::vector<std::string> recs;
        for (int i = 0; i < per_folder; i++) recs.push_back(file_rec("FILE" + std::to_string(10000 + i) + ".DAT;1", 1));
        std::string packed = dg::pack_records(recs);
        root.push_back(dg::dir_record(at, (uint32_t)packed.size(), 2, "FOLDER" + std::to_string(100 + f)));
        dg::put(d, at, packed);
        at += (uint32_t)(packed.size() / 2048);
    }
    dg::Disc r0 = root_disc(root);
    for (size_t s = 0; s < r0.sectors.size() && s < DATA_SECTOR + 8; s++) dg::put(d, (uint32_t)s, r0.sectors[s]);
    TempDir t;
    std::string img = write_disc(t / "many.iso", d);
    // The first file is passed over (a callback while the table is whole),
    // then a folder in the second file's place ends the copy.
    fs::create_directories(fs::u8path(t / "out/FOLDER100/FILE10001.DAT"));
    dg::write_file(t / "out/FOLDER100/FILE10000.DAT", "x");

    g_table_bytes = 0;
    char msg[300];
    int count = 0;
    int rc = kx_extract_image(img.c_str(), (t / "out").c_str(), note_table_bytes, nullptr, msg, (int)sizeof msg, &count);
    EXPECT_EQ(rc, 5) << msg;
    EXPECT_EQ(count, folders * per_folder);
    // A slot of 600 bytes an entry took 80 MB here.
    printf("file table of %d files: %zu bytes, %.1f bytes a file\n", folders * per_folder, g_table_bytes,
           (double)g_table_bytes / (folders * per_folder));
    EXPECT_GT(g_table_bytes, (size_t)(folders * per_folder) * sizeof(IsoFileEntry));
    EXPECT_LT(g_table_bytes, (size_t)5 << 20);
}

}  // namespace
