// A copy stopped from outside (kx_stop): the file being written goes, the
// completed ones stay exact and a later call finishes the disc; and the
// failure in parts (kx_last_failure) that a caller words in its own language.
#include <gtest/gtest.h>
#include <string.h>

#include "extract_test_util.h"
#include "kx_file.h"

namespace {

using Files = std::map<std::string, std::string>;

enum { kFiles = 6, kSectors = 300, kRunBytes = 128 * 2048 };

std::string file_name(int i) { return "F" + std::to_string(i) + ".BIN"; }

// Six files of 300 sectors, three reads of the copy each, every one of its own bytes.
std::vector<dg::Node> six_files() {
    std::vector<dg::Node> nodes;
    for (int i = 1; i <= kFiles; i++)
        nodes.push_back({file_name(i), dg::pattern(kSectors * 2048, (uint32_t)i)});
    return nodes;
}

// The bytes of F3's second read: the write that starts with them is where
// the stop is asked, and its third read is where the copy sees it.
std::string g_trigger;
size_t stop_at_second_run_of_f3(FILE* f, const void* buf, size_t n) {
    if (n >= 64 && memcmp(buf, g_trigger.data(), 64) == 0) kx_stop(1);
    return fwrite(buf, 1, n, f);
}
size_t plain_fwrite(FILE* f, const void* buf, size_t n) { return fwrite(buf, 1, n, f); }

TEST(ExtractStop, TheFileBeingWrittenGoesAndTheNextCallFinishes) {
    struct Case {
        int workers;
        bool first_two_kept;  // one worker copies in order: F1 and F2 are done when F3 is stopped
    } cases[] = {{1, true}, {4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workers);
        TempDir t;
        std::vector<dg::Node> nodes = six_files();
        std::string image = write_disc(t / "d.iso", dg::build(nodes));
        g_trigger = nodes[2].data.substr(kRunBytes, 64);
        kx_pool_workers = c.workers;
        kx_write_fn = stop_at_second_run_of_f3;
        Outcome r = extract(image, t / "out");
        kx_write_fn = plain_fwrite;
        kx_pool_workers = 0;
        kx_stop(0);
        EXPECT_EQ(r.rc, KX_CANCELLED);
        EXPECT_EQ(r.msg, "Extraction cancelled");
        KxFailure f;
        kx_last_failure(&f);
        EXPECT_EQ(f.kind, KXM_CANCELLED);
        EXPECT_FALSE(fs::exists(fs::u8path(t / "out/F3.BIN"))) << "the file being written is removed";
        Files kept = tree(t / "out");
        for (auto& [path, bytes] : kept) {
            int i = path[1] - '0';
            EXPECT_EQ(bytes, shown(nodes[i - 1].data)) << path << " is kept only whole";
        }
        if (c.first_two_kept) {
            EXPECT_EQ(kept.size(), 2u);
        }

        Outcome again = extract(image, t / "out");
        EXPECT_EQ(again.rc, 0) << again.msg;
        Files all;
        for (auto& n : nodes) all[n.path] = shown(n.data);
        EXPECT_EQ(tree(t / "out"), all);
    }
}

// A stop that stands when the call begins: the disc is read, nothing is made.
TEST(ExtractStop, AStandingStopWritesNothing) {
    TempDir t;
    std::string image = write_disc(t / "d.iso", dg::build(six_files()));
    kx_stop(1);
    Outcome r = extract(image, t / "out");
    kx_stop(0);
    EXPECT_EQ(r.rc, KX_CANCELLED);
    EXPECT_FALSE(fs::exists(fs::u8path(t / "out")));
    EXPECT_EQ(r.calls, std::vector<Call>{});
}

// Each failure comes in parts that say what its English message says.
TEST(ExtractStop, FailuresInPartsMatchTheirMessage) {
    TempDir t;
    std::vector<dg::Node> nodes = six_files();
    std::string whole = dg::image_bytes(dg::build(nodes), dg::PLAIN);
    // Cut inside F2: its third read comes short.
    dg::write_file(t / "cut.iso", whole.substr(0, whole.size() - 4 * kSectors * 2048 - 5000));
    dg::write_file(t / "noise.iso", dg::pattern(40 * 2048, 9));
    struct Case {
        std::string image;
        int rc;
        int kind;
        std::string text;  // what the failure names
    } cases[] = {
        {t / "none.iso", KX_CANNOT_OPEN, KXM_CANNOT_OPEN, t / "none.iso"},
        {t / "noise.iso", KX_NOT_ISO, KXM_NOT_ISO, ""},
        {t / "cut.iso", KX_READ_ERROR, KXM_READ_ERROR, "F2.BIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        kx_pool_workers = 1;
        Outcome r = extract(c.image, t / "out");
        kx_pool_workers = 0;
        KxFailure f;
        kx_last_failure(&f);
        EXPECT_EQ(r.rc, c.rc) << r.msg;
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(std::string(f.text), c.text);
        if (c.kind == KXM_READ_ERROR) {
            EXPECT_EQ(r.msg, "Image read error: sector " + std::to_string(f.a) + " (F2.BIN)");
        }
    }
    Outcome ok = extract(write_disc(t / "d.iso", dg::build(nodes)), t / "fine");
    KxFailure f;
    kx_last_failure(&f);
    EXPECT_EQ(ok.rc, 0);
    EXPECT_EQ(f.kind, KXM_NONE) << "a success leaves no failure behind";
}

}  // namespace
