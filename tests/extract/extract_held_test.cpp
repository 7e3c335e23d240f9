// Files that a scanner holds for a moment after they were written: the
// Windows layer's deletes (kx_remove, and the name of a hard link that a new
// file replaces) try again while the delete fails with a sharing violation
// or access denied, and give up at once on any other failure.
#include <gtest/gtest.h>

#include "extract_test_util.h"
#include "kx_file.h"

#ifdef _WIN32
#include <windows.h>

namespace {

int g_refusals;
DWORD g_error;
int g_asked;

// The scanner: the first deletes fail as Windows fails them, the later ones reach the system.
int held_delete(const wchar_t* path) {
    g_asked++;
    if (g_refusals > 0) {
        g_refusals--;
        SetLastError(g_error);
        return 0;
    }
    return DeleteFileW(path) ? 1 : 0;
}

struct Case {
    const char* what;
    int refusals;
    DWORD error;
    bool gone;
    int asked;  // deletes asked for
} const kCases[] = {
    {"held for three tries", 3, ERROR_SHARING_VIOLATION, true, 4},
    {"access denied while it waits to go", 2, ERROR_ACCESS_DENIED, true, 3},
    {"held past every try", 100, ERROR_SHARING_VIOLATION, false, 8},
    {"a failure that waiting does not mend", 100, ERROR_WRITE_PROTECT, false, 1},
};

TEST(ExtractHeld, AHardLinkHeldForAMomentIsStillReplacedByAFileOfItsOwn) {
    KxDeleteFn real = kx_delete_fn;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        kx_mkdir((t / "d").c_str());
        ASSERT_TRUE(dg::write_file(t / "d/A.BIN", "first"));
        int why = 0;
        size_t link_len = 0;
        ASSERT_EQ(kx_dest_link((t / "d").c_str(), "A.BIN", "B.BIN", &why, &link_len), 0);
        g_refusals = c.refusals;
        g_error = c.error;
        g_asked = 0;
        kx_delete_fn = held_delete;
        FILE* f = kx_dest_create((t / "d").c_str(), "B.BIN", &why, &link_len);
        kx_delete_fn = real;
        EXPECT_EQ(g_asked, c.asked);
        EXPECT_EQ(f != nullptr, c.gone);
        if (f) {
            kx_write(f, "second", 6);
            kx_close(f);
        }
        EXPECT_EQ(slurp(t / "d/A.BIN"), "first") << "the other name keeps its bytes";
        EXPECT_EQ(slurp(t / "d/B.BIN"), c.gone ? "second" : "first");
    }
}

TEST(ExtractHeld, RemoveTriesAgainWhileTheFileIsHeld) {
    KxDeleteFn real = kx_delete_fn;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        ASSERT_TRUE(dg::write_file(t / "f.bin", "x"));
        g_refusals = c.refusals;
        g_error = c.error;
        g_asked = 0;
        kx_delete_fn = held_delete;
        int rc = kx_remove((t / "f.bin").c_str());
        kx_delete_fn = real;
        EXPECT_EQ(rc, c.gone ? 0 : -1);
        EXPECT_EQ(g_asked, c.asked);
        EXPECT_EQ(kx_exists((t / "f.bin").c_str()), c.gone ? 0 : 1);
    }
}

}  // namespace
#endif
