// The one rule of names and image endings that the intake, the archive reader
// and the disc walk share.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "extract_test_util.h"
#include "kx_names.h"

TEST(Names, ImageEndingsInAnyLetterCase) {
    const struct {
        const char* path;
        int ending;  // index in KX_IMAGE_ENDINGS, -1 for none
    } cases[] = {
        {"Game.Cue", 0}, {"GAME.CUE", 0}, {"game.cUE", 0}, {"d/x.Iso", 1}, {"X.ISO", 1}, {"a.ChD", 2},
        {"x.chd", 2},    {".cue", -1},    {"cue", -1},     {"x.cue2", -1}, {"x.bin", -1}, {"x.iso.zip", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kx_image_ending(c.path), c.ending) << c.path;
        EXPECT_EQ(kx_is_cue(c.path), c.ending == 0) << c.path;
    }
}

TEST(Names, PlainNamesAsWindowsKeepsThem) {
    const struct {
        std::string name;
        bool plain;
    } cases[] = {
        {"DATA", true},         {"MAP.BIN", true},      {"a b", true},          {".hidden", true},
        {"\xc3\xa9t\xc3\xa9", true},  // été
        {"COM10", true},        {"CONSOLE", true},      {"LPT", true},          {"NULL.TXT", true},
        {"", false},            {".", false},           {"..", false},          {"...", false},
        {". .", false},         {"a.", false},          {"a ", false},          {"a/b", false},
        {"a\\b", false},        {"C:", false},          {"a:stream", false},    {"a<b", false},
        {"a>b", false},         {"a\"b", false},        {"a|b", false},         {"a?b", false},
        {"a*b", false},         {std::string("a\x01" "b"), false},               {"CON", false},
        {"con.txt", false},     {"Nul .dat", false},    {"AUX", false},         {"PRN.x.y", false},
        {"COM1", false},        {"lpt9.bin", false},    {"CONIN$", false},      {"conout$.log", false},
        {"COM\xc2\xb9", false}, {"LPT\xc2\xb3.txt", false}, {"COM\xc2\xb4", true},
    };
    for (const auto& c : cases) EXPECT_EQ(kx_is_plain_name(c.name.data(), c.name.size()) != 0, c.plain) << c.name;
}

// Folder paths of the settings, level by level: the first level that Windows
// would not keep as written is named by its place.
TEST(Names, FolderPathsLevelByLevel) {
    const struct {
        std::string path;
        bool usable;
        std::string bad;
    } cases[] = {
        {"data", true, ""},          {"games\\imported", true, ""}, {"games/imported", true, ""},
        {"..\\images", true, ""},    {".\\data\\", true, ""},     {"a//b", true, ""},
        {"", true, ""},              {"games \\imported", false, "games "},
        {"games\\imported ", false, "imported "}, {"a\\b.\\c", false, "b."},
        {"aux", false, "aux"},       {"x/Con.log/y", false, "Con.log"}, {"a\\...\\b", false, "..."},
        {"C:\\data", false, "C:"},   {"a\\b*c", false, "b*c"},       {" .", false, " ."},
    };
    for (const auto& c : cases) {
        size_t at = 99, n = 99;
        EXPECT_EQ(kx_is_folder_path(c.path.data(), c.path.size(), &at, &n) != 0, c.usable) << c.path;
        if (!c.usable) EXPECT_EQ(c.path.substr(at, n), c.bad) << c.path;
    }
}

// A disc name that Windows would hold as another name, or not at all, is the
// disc's fault: refused before anything is written, natively as on Windows.
TEST(Names, DiscNamesWindowsCannotHoldAreRefused) {
    const std::string names[] = {"A<B", "A|B", "A?B", "A*B", "A\"B", std::string("A\x01") + "B", "CON", "A "};
    for (const std::string& bad : names) {
        SCOPED_TRACE(bad);
        TempDir t;
        std::vector<dg::Node> nodes = sample_nodes();
        dg::Node n;
        n.path = bad;
        n.data = "x";
        nodes.push_back(n);
        std::string img = write_disc(t / "d.iso", dg::build(nodes));
        Outcome r = extract(img, t / "out");
        EXPECT_EQ(r.rc, 4) << r.msg;
        EXPECT_FALSE(fs::exists(fs::u8path(t / "out")));
    }
}

// A folder of the disc whose name ends in a dot or a blank is refused before
// anything is written, as the archive reader refuses such a level; a
// file recorded "NAME." (no extension) is still NAME.
TEST(Names, DiscFoldersEndingInADotOrBlankAreRefused) {
    const std::string paths[] = {"DIR./F.TXT", "DIR /F.TXT", "DIR../F.TXT", "A/DIR ./F.TXT"};
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        TempDir t;
        std::vector<dg::Node> nodes = sample_nodes();
        dg::Node n;
        n.path = p;
        n.data = "x";
        nodes.push_back(n);
        Outcome r = extract(write_disc(t / "d.iso", dg::build(nodes)), t / "out");
        EXPECT_EQ(r.rc, 4) << r.msg;
        EXPECT_EQ(r.msg, "Unreadable ISO directory");
        EXPECT_FALSE(fs::exists(fs::u8path(t / "out")));
    }
    TempDir t;
    std::vector<dg::Node> nodes = sample_nodes();
    dg::Node n;
    n.path = "DATA/NOEXT.";
    n.data = "plain";
    nodes.push_back(n);
    Outcome r = extract(write_disc(t / "d.iso", dg::build(nodes)), t / "out");
    ASSERT_EQ(r.rc, 0) << r.msg;
    EXPECT_TRUE(fs::exists(fs::u8path(t / "out/DATA/NOEXT")));
}
