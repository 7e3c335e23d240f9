// The intake's plain checks: the accept list, the image's base name and
// whether it makes a folder, and the mode.
#include "intake_rules.h"
#include "kit_launcher.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// One row for accept_check: a dropped path, an accept list and the code expected for the pair.
// Both texts are bare pointers, so a row built from a std::string or std::wstring needs that
// object to live as long as the table.
struct AcceptCase {
    const wchar_t* path;
    const char* accept;
    int expected;
};

TEST(Accept, ExtensionsAtCommasAndBlanksIgnoringCase) {
    const char* defaults = "cue,bin,iso,img,chd,zip,7z";
    // 38 characters is the longest token the list may hold, 39 is one too many. file38 spells its
    // extension in capitals against the small letters of with38, so the longest token is matched
    // without regard to case too. with39 puts the overlong token first: disc.iso still matches the
    // iso behind it, while disc.bin matches nothing and gets ACCEPT_TOKEN_TOO_LONG instead of
    // ACCEPT_NO_MATCH.
    std::string long38(38, 'x'), long39(39, 'x');
    std::string with38 = "iso," + long38, with39 = long39 + " iso";
    std::wstring file38 = L"C:\\g\\a." + std::wstring(38, L'X');
    const AcceptCase cases[] = {
        {L"C:\\g\\disc.ISO", defaults, ACCEPT_OK},
        {L"C:\\g\\disc.Cue", defaults, ACCEPT_OK},
        {L"C:\\g\\pack.7Z", defaults, ACCEPT_OK},
        {L"C:\\g\\pack.rar", defaults, ACCEPT_NO_MATCH},
        {L"C:\\g\\pack.tar", defaults, ACCEPT_NO_MATCH},
        {L"C:\\g\\noext", defaults, ACCEPT_NO_MATCH},
        {L"C:\\g\\disc.iso.txt", defaults, ACCEPT_NO_MATCH},
        {L"C:\\g\\discbin", defaults, ACCEPT_NO_MATCH},  // the dot belongs to the extension
        {L".iso", defaults, ACCEPT_NO_MATCH},            // no longer than the extension
        {L"a.iso", defaults, ACCEPT_OK},
        {L"C:\\g\\disc.cue", "iso, cue", ACCEPT_OK},
        {L"C:\\g\\disc.iso", "  iso ,,cue ", ACCEPT_OK},
        {L"C:\\g\\disc.bin", "iso, cue", ACCEPT_NO_MATCH},
        {file38.c_str(), with38.c_str(), ACCEPT_OK},
        {L"C:\\g\\disc.iso", with39.c_str(), ACCEPT_OK},  // a later token still counts
        {L"C:\\g\\disc.bin", with39.c_str(), ACCEPT_TOKEN_TOO_LONG},
    };
    for (const AcceptCase& c : cases) EXPECT_EQ(accept_check(c.path, c.accept), c.expected) << c.accept;
}

TEST(Intake, BaseNameTakesTheLastBackslashAndTheLastDot) {
    struct {
        const wchar_t* path;
        const wchar_t* base;
    } cases[] = {
        {L"C:\\Games\\Saga.Disc1.iso", L"Saga.Disc1"},
        {L"D:\\iso\\Disc.One.bin", L"Disc.One"},
        {L"C:\\dir.d\\noext", L"noext"},
        {L"plain.iso", L"plain"},
        {L"C:/fwd/slash.iso", L"C:/fwd/slash"},
        {L"C:\\g\\.hidden", L""},
    };
    // The result is 0 for .hidden as well, although its base is empty: an empty base is no failure
    // here, and folder_name_usable turns it down later. Only a backslash cuts the folder off, so
    // C:/fwd/slash keeps its slashes and is refused by that same check.
    for (auto& c : cases) {
        wchar_t out[BASE_MAX_CHARS + 1];
        EXPECT_EQ(image_base_name(c.path, out, BASE_MAX_CHARS + 1), 0);
        EXPECT_STREQ(out, c.base);
    }
}

// A device name is refused in any case and also in front of an extension, even with a blank before
// the dot (prn .a), but only as a whole word: console, nul_, COM0 and COM10 pass. Dots and blanks
// do harm at the end of a name, not at its start.
TEST(Intake, BaseNamesThatWindowsWouldNotKeepAsAFolderAreUnusable) {
    struct {
        const wchar_t* name;
        int usable;
    } cases[] = {
        {L"Disc.One", 1},
        {L"a", 1},
        {L".hidden.d", 1},
        {L" lead", 1},
        {L"a b", 1},
        {L"console", 1},
        {L"COM0", 1},
        {L"COM10", 1},
        {L"LPT", 1},
        {L"nul_", 1},
        {L"\u00e9t\u00e9", 1},
        {L"", 0},
        {L".", 0},
        {L"..", 0},
        {L"...", 0},
        {L" ", 0},
        {L". .", 0},
        {L"disc.", 0},
        {L"disc ", 0},
        {L"disc. ", 0},
        {L"C:/fwd/slash", 0},
        {L"a:b", 0},
        {L"a*", 0},
        {L"a?b", 0},
        {L"a|b", 0},
        {L"a\"b", 0},
        {L"<a>", 0},
        {L"a\tb", 0},
        {L"con", 0},
        {L"CON", 0},
        {L"Nul", 0},
        {L"aux.x", 0},
        {L"com1", 0},
        {L"LPT9", 0},
        {L"prn .a", 0},
        {L"conin$", 0},
        {L"CONOUT$", 0},
    };
    for (auto& c : cases) EXPECT_EQ(folder_name_usable(c.name), c.usable) << c.name;
}

// extract_dir_usable takes no path: it reads the global X_dir as UTF-8, level by level, and hands
// back the first level that fails. A level of two dots passes here, though folder_name_usable
// refuses it as the name of an image's folder.
TEST(Intake, ExtractDirNamesItsFirstLevelWindowsCannotKeep) {
    struct {
        const char* dir;
        int usable;
        const wchar_t* bad;
    } cases[] = {
        {"data", 1, L""},
        {"games\\imported", 1, L""},
        {"..\\\xc3\xa9t\xc3\xa9", 1, L""},
        {"games \\imported", 0, L"games "},
        {"\xc3\xa9t\xc3\xa9 \\x", 0, L"\u00e9t\u00e9 "},
        {"a\\nul\\b", 0, L"nul"},
        {"imported.", 0, L"imported."},
    };
    for (auto& c : cases) {
        copy_bytes(X_dir, sizeof X_dir, c.dir);
        // Filled with junk so that a refusal that forgets to name the level fails the comparison
        // below.
        wchar_t bad[64] = L"junk";
        EXPECT_EQ(extract_dir_usable(bad, 64), c.usable) << c.dir;
        if (!c.usable) EXPECT_STREQ(bad, c.bad) << c.dir;
    }
    // X_dir is a global and a plain TEST has no fixture to reset it, so the value is put back for
    // whatever runs next.
    copy_bytes(X_dir, sizeof X_dir, "data");
}

// The whole word has to match: extracting and extrac rule out a comparison of beginnings in either
// direction.
TEST(Intake, ModeExtractInAnyCaseElseUse) {
    struct {
        const char* mode;
        int extract;
    } cases[] = {
        {"extract", 1}, {"EXTRACT", 1}, {"Extract", 1}, {"extracting", 0},
        {"extrac", 0},  {"copy", 0},    {"", 0},        {"use", 0},
    };
    for (auto& c : cases) {
        copy_bytes(X_mode, sizeof X_mode, c.mode);
        EXPECT_EQ(mode_is_extract(), c.extract) << c.mode;
    }
}

// The DAT is read from inside the launcher's folder only: a path that climbs
// out of it, starts at a root or a drive, or names a folder is refused.
TEST(Intake, DatPathStaysInsideTheLauncherFolder) {
    // The path is judged by its levels, not by where it ends up: dats/../discs.dat would land
    // inside the folder and is still refused. A single dot may lead the path but not end it, and
    // C:discs.dat is refused for its drive although it has no root.
    struct {
        const char* path;
        int usable;
    } cases[] = {
        {"discs.dat", 1},
        {"dats\\discs.dat", 1},
        {"dats/eu/discs.dat", 1},
        {".\\discs.dat", 1},
        {"", 0},
        {"..\\discs.dat", 0},
        {"dats\\..\\..\\discs.dat", 0},
        {"dats/../discs.dat", 0},
        {"\\discs.dat", 0},
        {"/etc/discs.dat", 0},
        {"C:\\discs.dat", 0},
        {"C:discs.dat", 0},
        {"\\\\server\\share\\discs.dat", 0},
        {"dats\\", 0},
        {"dats\\.", 0},
        {".", 0},
        {"dats\\\\discs.dat", 0},
        {"discs.dat ", 0},
        {"nul.dat", 0},
        {"discs.dat:stream", 0},
        {"dats \\discs.dat", 0},
    };
    for (auto& c : cases) EXPECT_EQ(dat_path_usable(c.path), c.usable) << c.path;
}

TEST(Intake, CheckStrictInAnyCaseElseWarn) {
    struct {
        const char* check;
        int strict;
    } cases[] = {
        {"strict", 1}, {"STRICT", 1}, {"Strict", 1}, {"warn", 0}, {"stricter", 0}, {"", 0},
    };
    for (auto& c : cases) {
        copy_bytes(X_check, sizeof X_check, c.check);
        EXPECT_EQ(check_is_strict(), c.strict) << c.check;
    }
    // Put back because X_check is a global that outlives this test.
    copy_bytes(X_check, sizeof X_check, "warn");
}

}  // namespace
