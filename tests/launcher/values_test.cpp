// Field values in the game's settings file: where each comes from, how a
// control shows it, and what save writes back.
#include "config_test_util.h"

#include <string.h>
#include <string>

using namespace cfgtest;

namespace {

// Tests how a field's value is loaded, shown in a real Windows control and saved, using files in a
// temporary folder. Most tests take the same path: setup writes launcher.ini and the game's file
// and loads the configuration, build makes and fills the controls, the test edits them through
// window messages, and save writes what is then read back from disk. The configuration lives in
// globals such as F, nf, g_lang and settings_write, so SetUp and TearDown both reset it and a test
// that swaps one puts it back. The AcpExact, ChoiceValue and ProfileText tests call text helpers
// directly and need no fixture.
class Values : public ::testing::Test {
  protected:
    TempDir tmp;
    void SetUp() override {
        reset_config();
        use_dir(tmp);
    }
    void TearDown() override {
        // The loop depends on nf and on the handles held in F, so it has to come before
        // reset_config.
        for (int i = 0; i < nf; i++)
            if (F[i].hCtl) DestroyWindow(F[i].hCtl);
        reset_config();
    }
    // Reads launcher.ini (its [tab.t] holds the fields) and the game's file.
    void setup(const std::string& ini, const std::string& game = "") {
        write_file(tmp.file(L"launcher.ini"), ini);
        load_config_file(tmp.file(L"launcher.ini").c_str());
        compute_derived();
        // With no game text no file is written at all, which is how a test starts from a game that
        // has never saved its settings. An empty file would be a different case.
        if (!game.empty()) write_file(tmp.file(L"game.ini"), game);
    }
    // Asks load_value, so the answer may come from the game's file, the seed or the declared
    // default. No controls are needed.
    std::string value(int i) {
        char v[VALUE_CAP];
        load_value(i, v, sizeof v);
        return v;
    }
    // The controls of every field, made and filled as the window does.
    void build() { ASSERT_EQ(make_field_controls(), -1); }
    // Reads the saved file with the Windows function rather than the launcher's own loader, so a
    // fault shared by load and save cannot hide. MISSING_MARK as the fallback keeps an absent key
    // apart from one stored empty, which would both read as "" otherwise.
    std::string game_value(const char* sec, const char* key) {
        char v[VALUE_CAP];
        GetPrivateProfileStringA(sec, key, MISSING_MARK, v, sizeof v, ini_game);
        return v;
    }
};

// Each line is a case of its own for the seed reader. A name must start its line and be followed
// directly by "=", so ";hidden", " hidden" and "spaced =" match nothing. Section headers are
// ignored: "dup" gives "first" although [Main] holds "second". Blanks after the "=" stay while
// trailing ones and a " ;" comment go, so "lead" gives two blanks and "x y".
const char SEED_FILE[] =
    ";hidden=commented\n"
    " hidden=indented\n"
    "[Anywhere]\n"
    "seeded=from seed\n"
    "spaced =no\n"
    "nothing=\n"
    "cut=abc ; a comment\n"
    "lead=  x y \t \n"
    "dup=first\n"
    "crlf=yes\r\n"
    "seededx=longer key\n"
    "[Main]\n"
    "dup=second\n"
    "present=seed loses\n";

TEST_F(Values, GameFileThenSeedThenDefault) {
    std::string ini = "[launcher]\nseed=Main/seed.ini\n[tab.t]\n";
    // The keys go in the order of the expect table, followed by the three fields added below. "se"
    // is only the beginning of "seeded" and must not match it; "seededx" in the seed tests the
    // same rule the other way round.
    const char* keys[] = {"empty", "present", "seeded", "spaced", "nothing", "cut",
                          "lead",  "dup",     "crlf",   "absent", "hidden",  "se"};
    for (const char* k : keys) ini += std::string("f=Main/") + k + "|text|L||D\n";
    // The seed serves the section Main alone and compares that name by letter case. So
    // Other/seeded and main/seeded both fall to the default D, even though the seed file has the
    // key.
    ini += "f=Other/present|text|L||D\nf=Other/seeded|text|L||D\nf=main/seeded|text|L||D\n";
    setup(ini, "[Main]\nempty=\npresent=game\n[Other]\npresent=other\n");
    // Written after the configuration is loaded, and still found: the seed is read when a value is
    // asked for, not at load time.
    write_file(tmp.file(L"seed.ini"), SEED_FILE);
    // The first entry is the case to guard: a key stored empty in the game's file counts as a
    // value, so "" wins over the default D. "nothing" shows the same for an empty value in the
    // seed.
    const char* expect[] = {"",    "game", "from seed", "D", "",      "abc", "  x y", "first",
                            "yes", "D",    "D",         "D", "other", "D",   "D"};
    ASSERT_EQ(nf, (int)(sizeof expect / sizeof expect[0]));
    for (int i = 0; i < nf; i++) EXPECT_EQ(value(i), expect[i]) << F[i].sec << "/" << F[i].key;
}

TEST_F(Values, SeedIsUsedOnlyWhenItIsThere) {
    struct Case {
        const char* seed;
        const char* expect;
    } cases[] = {
        {"seed=Main/seed.ini", "from seed"},
        {"seed=Main/absent.ini", "D"},
        {"seed=/seed.ini", "D"},
        {"", "D"},
        {"seed=Main /seed.ini", "D"},
    };
    for (const Case& c : cases) {
        reset_config();
        use_dir(tmp);
        setup(std::string("[launcher]\n") + c.seed + "\n[tab.t]\nf=Main/seeded|text|L||D\n");
        // The file is there in every case, so each D in the table comes from the seed setting
        // alone: a file name that does not exist, no section before the slash, no setting, or a
        // blank between the section and the slash.
        write_file(tmp.file(L"seed.ini"), SEED_FILE);
        EXPECT_EQ(value(0), c.expect) << c.seed;
    }
}

TEST_F(Values, LongValuesAreCutToTheirBuffer) {
    std::string seed = "long=" + std::string(600, 'x') + "\nlong=second\n";
    setup("[launcher]\nseed=Main/seed.ini\n[tab.t]\nf=Main/long|text|L\ng=Main/game|text|L\n",
          "[Main]\ngame=" + std::string(600, 'g') + "\n");
    write_file(tmp.file(L"seed.ini"), seed);
    // The seed line fills its 512-byte buffer: the value is what fits of it.
    EXPECT_EQ(value(0), std::string(VALUE_CAP - 1 - 5, 'x'));
    // The game's value has the whole buffer for itself, 511 characters and the terminator. The
    // seed's value shares its buffer with "long=", which takes 5, and so ends at 506.
    EXPECT_EQ(value(1), std::string(VALUE_CAP - 1, 'g'));
    char small[4];
    load_value(1, small, sizeof small);
    EXPECT_STREQ(small, "ggg");
    // Being cut does not count as a failure: the key is found, 1 is returned, and a 4-byte buffer
    // gets three characters and the terminator.
    EXPECT_EQ(seed_value("long", small, sizeof small), 1);
    EXPECT_STREQ(small, "xxx");
}

TEST_F(Values, ShownByType) {
    setup(
        "[tab.t]\n"
        "a=s/b0|bool|L\nb=s/b1|bool|L\nc=s/b2|bool|L\nd=s/b3|bool|L\n"
        "e=s/c0|choice|L|Low=0, Mid = 1 ,High=1,,Bare\n"
        "f=s/c1|choice|L|Low=0, Mid = 1 ,High=1,,Bare\n"
        "g=s/c2|choice|L|Low=0, Mid = 1 ,High=1,,Bare\n"
        "h=s/c3|choice|L\n"
        "i=s/p|pad|L\n"
        "j=s/n|int|L|0-100\n",
        "[s]\nb0=true\nb1=2\nb2= 3\nb3=0\nc0=1\nc1=nothing\nc2=Bare\np=7\nn=250\n");
    build();
    // A box is checked when its text reads as a number other than zero. "true" is no number and
    // leaves it unchecked, while "2" and " 3" check it.
    LRESULT checks[] = {BST_UNCHECKED, BST_CHECKED, BST_CHECKED, BST_UNCHECKED};
    for (int i = 0; i < 4; i++) EXPECT_EQ(SendMessageW(F[i].hCtl, BM_GETCHECK, 0, 0), checks[i]) << i;

    // "Low=0, Mid = 1 ,High=1,,Bare" makes four entries: the empty one between the two commas is
    // skipped, blanks around labels and values are dropped, and Bare without "=" is both label and
    // value.
    ASSERT_EQ(SendMessageW(F[4].hCtl, CB_GETCOUNT, 0, 0), 4);
    const wchar_t* labels[] = {L"Low", L"Mid", L"High", L"Bare"};
    for (int k = 0; k < 4; k++) {
        wchar_t label[64];
        SendMessageW(F[4].hCtl, CB_GETLBTEXT, k, (LPARAM)label);
        EXPECT_STREQ(label, labels[k]);
    }
    EXPECT_EQ(SendMessageW(F[4].hCtl, CB_GETCURSEL, 0, 0), 2);  // the last entry of value 1
    // A value that no entry holds is shown as it is, after the entries.
    ASSERT_EQ(SendMessageW(F[5].hCtl, CB_GETCOUNT, 0, 0), 5);
    EXPECT_EQ(SendMessageW(F[5].hCtl, CB_GETCURSEL, 0, 0), 4);
    wchar_t kept[64];
    SendMessageW(F[5].hCtl, CB_GETLBTEXT, 4, (LPARAM)kept);
    EXPECT_STREQ(kept, L"nothing");
    EXPECT_EQ(SendMessageW(F[6].hCtl, CB_GETCURSEL, 0, 0), 3);
    // No declared entries and nothing stored: an empty value is not added as an entry, so the list
    // stays empty and has no selection.
    EXPECT_EQ(SendMessageW(F[7].hCtl, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageW(F[7].hCtl, CB_GETCURSEL, 0, 0), CB_ERR);

    // A pad field keeps its number in F[i].code and the control shows only a name for it, so both
    // are checked.
    EXPECT_EQ(F[8].code, 7);
    EXPECT_EQ(window_text(F[8].hCtl), L"#7");
    EXPECT_EQ(window_text(F[9].hCtl), L"250");  // out of range until saved
}

TEST_F(Values, ChoiceLabelsAreCutToNinetyNineCharacters) {
    std::string e120;
    // Each character is two bytes in UTF-8, so the label is 240 bytes long. The 99 characters
    // expected are 198 of those bytes, which shows that the limit counts characters and that none
    // is split. The 256-unit buffer below is large enough not to cut anything itself.
    for (int i = 0; i < 120; i++) e120 += "\xC3\xA9";
    setup("[tab.t]\nf=s/c|choice|L|" + e120 + "=v\n", "[s]\nc=v\n");
    build();
    wchar_t label[256];
    SendMessageW(F[0].hCtl, CB_GETLBTEXT, 0, (LPARAM)label);
    EXPECT_EQ(std::wstring(label), std::wstring(99, L'\u00e9'));
}

TEST_F(Values, SaveWritesEveryFieldByType) {
    char acp_path[64];
    // The game's file holds text in the ANSI code page, so the path is converted once here and the
    // same bytes serve as both the stored and the expected value.
    wide_to_acp(acp_path, sizeof acp_path, L"C:\\Jeux\\\u00e9t\u00e9");
    setup(
        "[tab.t]\n"
        "a=s/b0|bool|L\nb=s/b1|bool|L\nc=s/b2|bool|L\n"
        "d=s/c0|choice|L|Low=0, Mid = 1 ,High=1,,Bare\n"
        "e=s/c1|choice|L|Low=0, Mid = 1 ,High=1,,Bare\n"
        "f=s/c2|choice|L|Low=0, Mid = 1 ,High=1,,Bare\n"
        "g=s/c3|choice|L\n"
        "h=s/p0|pad|L\ni=s/p1|pad|L\n"
        "j=s/n0|int|L|0-100\nk=s/n1|int|L|5-10\nl=s/n2|int|L|20-10\nm=s/n3|int|L|-10--1\n"
        "n=s/path|path|L\no=s/text|text|L||default\n"
        "p=s/same|text|L\nq=s/same|text|L\n"
        "[tab.u]\nr=other/b|bool|L||1\n",
        std::string("[s]\nb0=true\nb1=2\nc0=1\nc1=nothing\nc2=Bare\np1=12\n"
                    "n0=250\nn1=abc\nn2=15\nn3=-7\npath=") +
            acp_path + "\ntext=\nsame=x\n");
    build();
    SendMessageW(F[2].hCtl, BM_SETCHECK, BST_CHECKED, 0);
    // Fields 15 and 16 share the key s/same. Fields are saved in order, so the later one decides
    // and "higher" is what stays in the file.
    SetWindowTextW(F[15].hCtl, L"lower");
    SetWindowTextW(F[16].hCtl, L"higher");
    ASSERT_EQ(save(), 0);

    // Values go out in the form the launcher writes, not as they were stored: "true" had left its
    // box unchecked and becomes 0, and "abc" reads as 0 and is raised to the lower bound 5. The
    // range "-10--1" runs from -10 to -1 and keeps -7. An empty text stays empty rather than
    // turning into its default, and "nothing", which no entry holds, is written back unchanged.
    struct Expect {
        const char* sec;
        const char* key;
        const char* value;
    } expect[] = {
        {"s", "b0", "0"},       {"s", "b1", "1"},        {"s", "b2", "1"},  {"s", "c0", "1"},
        {"s", "c1", "nothing"}, {"s", "c2", "Bare"},     {"s", "c3", ""},   {"s", "p0", "0"},
        {"s", "p1", "12"},      {"s", "n0", "100"},      {"s", "n1", "5"},  {"s", "n2", "10"},
        {"s", "n3", "-7"},      {"s", "path", acp_path}, {"s", "text", ""}, {"s", "same", "higher"},
        {"other", "b", "1"},
    };
    for (const Expect& e : expect) EXPECT_EQ(game_value(e.sec, e.key), e.value) << e.sec << "/" << e.key;
    // The clamped number goes back into its edit box.
    EXPECT_EQ(window_text(F[9].hCtl), L"100");
    EXPECT_EQ(window_text(F[10].hCtl), L"5");
    EXPECT_EQ(window_text(F[12].hCtl), L"-7");

    std::string first = read_file(tmp.file(L"game.ini"));
    // A second save without edits must leave the same bytes: no key added twice, no number moved
    // again.
    ASSERT_EQ(save(), 0);
    EXPECT_EQ(read_file(tmp.file(L"game.ini")), first);
}

TEST_F(Values, LowerBoundAboveUpperAlwaysSavesTheUpper) {
    setup("[tab.t]\nf=s/n|int|L|20-10\n", "[s]\nn=5\n");
    build();
    // With the range 20-10 the upper bound has the last word: 5 is below 20 and 15 lies between
    // the two, yet both end at 10, as does 25. The emptied box keeps the number it held, by then
    // already 10, and "x" reads as 0 and ends there too.
    const wchar_t* inputs[] = {L"5", L"15", L"25", L"", L"x"};
    for (const wchar_t* in : inputs) {
        SetWindowTextW(F[0].hCtl, in);
        ASSERT_EQ(save(), 0);
        EXPECT_EQ(game_value("s", "n"), "10");
    }
}

TEST_F(Values, FirstSaveCreatesTheFileAndKeepsEmptyValues) {
    // No game text is given, so there is no game.ini and save has to create it.
    setup("[tab.t]\nf=s/text|text|L||default\ng=s/c|choice|L\n");
    build();
    EXPECT_EQ(window_text(F[0].hCtl), L"default");
    SetWindowTextW(F[0].hCtl, L"");
    ASSERT_EQ(save(), 0);
    // Both keys are present with empty values, so the default does not come back.
    EXPECT_EQ(value(0), "");
    EXPECT_EQ(value(1), "");
}

TEST_F(Values, ChoiceWithoutSelectionSavesEmpty) {
    setup("[tab.t]\nf=s/c|choice|L|a=1,b=2\n", "[s]\nc=2\n");
    build();
    // An index of -1 clears the selection. Save must then write an empty value and not the 2 that
    // was selected before.
    SendMessageW(F[0].hCtl, CB_SETCURSEL, (WPARAM)-1, 0);
    ASSERT_EQ(save(), 0);
    EXPECT_EQ(game_value("s", "c"), "");
}

TEST(ChoiceValue, EntryByIndex) {
    // The index counts entries as the list shows them. Entries with nothing between their commas
    // are skipped, but one holding only a blank counts, so "a, ,b" has an empty entry at index 1.
    // The first "=" ends the label, so " a = b = c " gives "b = c". The returned flag tells an
    // entry with an empty value, as in "a=", from an index that has no entry.
    struct Case {
        const char* opts;
        int s;
        int found;
        const char* value;
    } cases[] = {
        {"Low=0,High=1", 1, 1, "1"},
        {" a = b = c ,d", 0, 1, "b = c"},
        {" a = b = c ,d", 1, 1, "d"},
        {",,x,,", 0, 1, "x"},
        {",,x,,", 1, 0, ""},
        {"a, ,b", 1, 1, ""},
        {"a=", 0, 1, ""},
        {"", 0, 0, ""},
        {"a", -1, 0, ""},
    };
    for (const Case& c : cases) {
        // The buffer starts with other text to show that it is emptied when no entry is found, not
        // left as it was.
        char out[64] = "junk";
        EXPECT_EQ(choice_value(c.opts, c.s, out, sizeof out), c.found) << c.opts << " " << c.s;
        EXPECT_STREQ(out, c.value) << c.opts << " " << c.s;
    }
    std::string many;
    for (int i = 0; i < 128; i++) many += i ? ",x" : "x";
    char out[8];
    // The last of 128 entries is still reached, so a long list must not be cut short of that.
    EXPECT_EQ(choice_value(many.c_str(), 127, out, sizeof out), 1);
}

// A write that does not reach the file is reported, and the file keeps its bytes.
TEST_F(Values, FailedWriteIsReported) {
    const char game[] = "[s]\nn=50\n";
    setup("[tab.t]\nf=s/n|int|L\ng=s/b|bool|L\n", game);
    build();
    SetWindowTextW(F[0].hCtl, L"7");

    // Another program holds the file open without sharing it.
    HANDLE lock = CreateFileW(tmp.file(L"game.ini").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    EXPECT_EQ(save(), -1);
    // The handle shares nothing, not even reading, so it has to be closed before the file can be
    // read back for the comparison.
    CloseHandle(lock);
    EXPECT_EQ(read_file(tmp.file(L"game.ini")), game);

    // Once it can be written again, save succeeds.
    EXPECT_EQ(save(), 0);
    EXPECT_EQ(game_value("s", "n"), "7");
}

// WritePrivateProfileStringW as Windows answers where Controlled folder access
// protects the folder (or the file is read-only), or for another reason.
DWORD g_write_error;
// Stands in for WritePrivateProfileStringW through settings_write. It touches no file and leaves
// the chosen code for GetLastError, from which the reason in the message follows.
BOOL WINAPI refused_write(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR) {
    SetLastError(g_write_error);
    return FALSE;
}

TEST_F(Values, AWriteTheSystemRefusesSaysWhyInBothLanguages) {
    const char game[] = "[s]\nn=50\n";
    setup("[tab.t]\nf=s/n|int|L\n", game);
    build();
    SetWindowTextW(F[0].hCtl, L"7");
    struct {
        DWORD error;
        int lang;
        const wchar_t* reason;  // after the text that was shown before
    } cases[] = {
        {ERROR_ACCESS_DENIED, 0,
         L" Access denied: the folder is protected (Windows Security, Controlled folder access) or "
         L"read-only."},
        {ERROR_ACCESS_DENIED, 1,
         L" Acc\u00e8s refus\u00e9 : le dossier est prot\u00e9g\u00e9 (S\u00e9curit\u00e9 Windows, "
         L"Dispositif "
         L"d'acc\u00e8s contr\u00f4l\u00e9 aux dossiers) ou en lecture seule."},
        // Another program has the file open: no guess, and none left over
        // from the refusal before.
        {ERROR_SHARING_VIOLATION, 0, L""},
        {ERROR_SHARING_VIOLATION, 1, L""},
    };
    for (auto& c : cases) {
        g_write_error = c.error;
        g_lang = c.lang;
        settings_write = refused_write;
        EXPECT_EQ(save(), -1);
        // settings_write is a global, so the real function goes back as soon as save returns,
        // before anything else can write through the refusing one.
        settings_write = WritePrivateProfileStringW;
        wchar_t shown[400], before[400];
        not_saved_text(shown, 400);
        // The first part of the expected message is built from the message table and the path of
        // the settings file, so only the reason after it is spelled out in the cases.
        wfmt(before, 400, TXT[TXT_SETTINGS_NOT_SAVED][c.lang], gameini_w);
        EXPECT_EQ(std::wstring(shown), std::wstring(before) + c.reason) << c.error << " " << c.lang;
        EXPECT_EQ(read_file(tmp.file(L"game.ini")), game);
    }
    // Back to the first language, since g_lang is shared with the tests that follow.
    g_lang = 0;
    EXPECT_EQ(save(), 0);  // the real write again
}

TEST_F(Values, SettingsFileInAMissingFolderIsReported) {
    setup("[launcher]\ngame_ini=missing\\game.ini\n[tab.t]\nf=s/n|int|L||3\n");
    build();
    EXPECT_EQ(save(), -1);
    // A failed save must not create the folder as a side effect.
    EXPECT_EQ(GetFileAttributesW(tmp.file(L"missing").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Values, ReadOnlySettingsFileIsReported) {
    const char game[] = "[s]\nn=50\n";
    setup("[tab.t]\nf=s/n|int|L\n", game);
    build();
    SetWindowTextW(F[0].hCtl, L"7");
    std::wstring path = tmp.file(L"game.ini");
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
    // Some accounts can write in spite of the attribute, and then the refusal cannot be produced.
    // Opening the file for writing finds that out without changing a byte.
    HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "this account writes through the read-only attribute";
    }
    EXPECT_EQ(save(), -1);
    // Windows does not delete a file that is read-only, so the attribute is cleared on this way
    // out as well as on the skip above.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_file(path), game);
}

TEST_F(Values, NoFieldsIsNothingToFail) {
    setup("[launcher]\ngame_ini=missing\\game.ini\n");
    // The folder does not exist, so a write would fail as in the test above. With no fields
    // nothing is written and save succeeds.
    EXPECT_EQ(save(), 0);
}

// A launcher folder whose name the ANSI code page cannot spell: the values
// load and save all the same, and the file holds exactly the bytes that the
// byte form of the profile functions writes from a folder it can spell, also
// when save creates the file (in the code page, not in UTF-16).
TEST_F(Values, FolderOutsideTheCodePageKeepsTheFileBytesOfTheByteForm) {
    const wchar_t* odd = L"\u0141ukasz \u4e2d";
    BOOL lossy = FALSE;
    char probe[16];
    // lossy becomes TRUE when a character of the name has no byte in the code page. It starts as
    // FALSE, so a call that fails leads to the skip as well.
    WideCharToMultiByte(CP_ACP, 0, odd, -1, probe, sizeof probe, NULL, &lossy);
    if (!lossy) GTEST_SKIP() << "the ANSI code page spells every character";
    const char ini[] =
        "[tab.t]\nt=s/t|text|L||D\nn=s/n|int|L|0,100|3\nb=s/b|bool|L\n"
        "c=s/c|choice|L|Un=1,Deux=\xc3\xa9\nnew=other/new|text|L||fresh\n";
    // The texts the fields hold after the edits below, in field order.
    const char* texts[][3] = {{"s", "t", "caf\xe9 \x80 L"},
                              {"s", "n", "100"},
                              {"s", "b", "1"},
                              {"s", "c", "\xc3\xa9"},
                              {"other", "new", "fresh"}};
    // The existing file also has a comment line and a key that no field names, with high bytes in
    // its value. They must come through the save untouched.
    struct Case {
        const char* what;
        std::string game;
    } cases[] = {
        {"an existing file",
         "; the game's own\r\n[s]\r\nt=caf\xe9 \x80\r\nn=250\r\nb=0\r\nkeep=\x81\x8d\xff\r\n"},
        {"no file yet", ""},
    };
    for (const Case& c : cases) {
        reset_config();
        // Both cases run in one temporary folder, so the digit at the end keeps the second case
        // away from the files of the first.
        std::wstring sub = tmp.file(odd) + (c.game.empty() ? L"2" : L"1");
        std::wstring plain = tmp.file(c.game.empty() ? L"plain2" : L"plain1");
        ASSERT_TRUE(CreateDirectoryW(sub.c_str(), NULL));
        ASSERT_TRUE(CreateDirectoryW(plain.c_str(), NULL));
        write_file(sub + L"\\launcher.ini", ini);
        if (!c.game.empty()) {
            write_file(sub + L"\\game.ini", c.game);
            write_file(plain + L"\\game.ini", c.game);
        }
        // The launcher's folder is set by hand to the odd one; setup is of no use here because it
        // writes into the temporary folder itself.
        copy_wide(dir, sizeof dir / sizeof dir[0], sub.c_str());
        load_config_file((sub + L"\\launcher.ini").c_str());
        compute_derived();
        build();
        if (!c.game.empty()) {
            EXPECT_EQ(value(0), "caf\xe9 \x80") << c.what;
            EXPECT_EQ(value(1), "250") << c.what;
        } else {
            EXPECT_EQ(value(0), "D") << c.what;
        }
        EXPECT_EQ(value(4), "fresh") << c.what;
        SetWindowTextW(F[0].hCtl, L"caf\u00e9 \u20ac L");
        SetWindowTextW(F[1].hCtl, L"250");
        SendMessageW(F[2].hCtl, BM_SETCHECK, BST_CHECKED, 0);
        SendMessageW(F[3].hCtl, CB_SETCURSEL, 1, 0);
        EXPECT_EQ(save(), 0) << c.what;
        char plain_a[MAX_PATH];
        ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, (plain + L"\\game.ini").c_str(), -1, plain_a, MAX_PATH, NULL,
                                      NULL),
                  0);
        // The entries are written in field order, the order save uses. New keys and sections then
        // land in the same places, and the two files can be compared byte for byte.
        for (auto& t : texts) ASSERT_TRUE(WritePrivateProfileStringA(t[0], t[1], t[2], plain_a));
        std::string saved = read_file(sub + L"\\game.ini");
        EXPECT_EQ(saved, read_file(plain + L"\\game.ini")) << c.what;
        EXPECT_NE(saved.find("t=caf\xe9 \x80 L\r\n"), std::string::npos) << c.what << ": " << saved;
        // The handles are cleared as well as destroyed: TearDown destroys whatever handle is not
        // NULL and would otherwise meet those of windows already gone.
        for (int i = 0; i < nf; i++) DestroyWindow(F[i].hCtl), F[i].hCtl = NULL;
    }
}

}  // namespace

namespace {

// A destination recorded after an import can be far longer than a field's
// value; cut, it would name another folder.
TEST_F(Values, RecordedPathIsWrittenWhole) {
    setup("[tab.t]\nf=Paths/data|text|L\n");
    // 1007 characters, about twice what a field's value can hold, so a pass through a buffer of
    // VALUE_CAP would show in the file.
    std::string path = "C:\\Kit\\" + std::string(1000, 'd');
    ASSERT_EQ(game_ini_put("Paths", "data", path.c_str()), 0);
    EXPECT_EQ(read_file(tmp.file(L"game.ini")), "[Paths]\r\ndata=" + path + "\r\n");
    // A text too long for the writer is refused as a whole. The file keeps the earlier path
    // instead of receiving the first part of this one.
    EXPECT_EQ(game_ini_put("Paths", "data", std::string(1100, 'x').c_str()), -1);
    EXPECT_EQ(read_file(tmp.file(L"game.ini")), "[Paths]\r\ndata=" + path + "\r\n");
}

}  // namespace

namespace {

// The text covers more than the result code: it also names the fields that the latest save refused
// or brought into range. Call it after the save it is meant to describe and before the next one.
std::wstring status_of(int result) {
    wchar_t msg[1200];
    save_text(result, msg, sizeof msg / sizeof msg[0]);
    return msg;
}

// A field whose text the ANSI code page cannot spell is not written at all
// (no look-alike reaches the file), the others are, and the status names it.
TEST_F(Values, TextsTheCodePageCannotSpellAreRefusedByName) {
    BOOL lossy = FALSE;
    char probe[16];
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"\u0141", -1, probe, sizeof probe, NULL, &lossy);
    if (!lossy) GTEST_SKIP() << "the ANSI code page spells every character";
    const char game[] = "[s]\r\npath=C:\\Games\r\ntext=old\r\nlong=short\r\nplain=1\r\n";
    setup(
        "[tab.t]\np=s/path|path|Game folder\nt=s/text|text|Player name\nl=s/long|text|Notes\n"
        "q=s/plain|text|Plain\nn=s/n|int|Count|0-9\n",
        game);
    build();
    // One save meets all five edits. The first three are refused and keep their old bytes, while
    // the two after them must still be written. The long text has VALUE_CAP characters, exactly
    // one more than fit beside the terminator.
    struct Case {
        int field;
        std::wstring typed;
        const char* in_file;
        const wchar_t* named;
    } cases[] = {
        {0, L"C:\\Users\\\u0141ukasz\\Games", "C:\\Games", L"Game folder was NOT saved"},
        {1, L"\u4e2d", "old", L"Player name was NOT saved"},
        {2, std::wstring(VALUE_CAP, L'x'), "short", L"Notes was NOT saved: it is longer than 511"},
        {3, L"caf\u00e9", "caf\xe9", NULL},
        {4, L"7", "7", NULL},
    };
    for (const Case& c : cases) SetWindowTextW(F[c.field].hCtl, c.typed.c_str());
    EXPECT_EQ(save(), SAVE_FIELD_REFUSED);
    for (const Case& c : cases) EXPECT_EQ(game_value("s", F[c.field].key), c.in_file) << c.field;
    std::wstring status = status_of(SAVE_FIELD_REFUSED);
    for (const Case& c : cases)
        if (c.named) EXPECT_NE(status.find(c.named), std::wstring::npos) << narrow(status.c_str());
    EXPECT_NE(status.find(L"The other settings were saved."), std::wstring::npos);
    EXPECT_EQ(status.find(L"Settings saved."), std::wstring::npos);
    // The refused fields still show what was typed, for the player to change.
    EXPECT_EQ(window_text(F[0].hCtl), cases[0].typed);

    SetWindowTextW(F[0].hCtl, L"C:\\Users\\Lukasz\\Games");
    SetWindowTextW(F[1].hCtl, L"new");
    SetWindowTextW(F[2].hCtl, L"long enough");
    // The refusals of the save before must be forgotten: the status is again the plain sentence,
    // with no field named.
    EXPECT_EQ(save(), SAVE_OK);
    EXPECT_EQ(status_of(SAVE_OK), L"Settings saved.");
    EXPECT_EQ(game_value("s", "path"), "C:\\Users\\Lukasz\\Games");
}

TEST(AcpExact, WholeTextOrNothing) {
    BOOL lossy = FALSE;
    char probe[16];
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"\u0141", -1, probe, sizeof probe, NULL, &lossy);
    if (!lossy) GTEST_SKIP() << "the ANSI code page spells every character";
    // The capacity includes the terminator: "abc" just fits in 4 bytes and "abcd" does not. Any
    // failure leaves an empty text, never a part of it, which the "junk" in the buffer below makes
    // visible.
    struct Case {
        const wchar_t* text;
        size_t cap;
        int result;
        const char* out;
    } cases[] = {
        {L"", 4, 0, ""},
        {L"abc", 4, 0, "abc"},
        {L"abcd", 4, -1, ""},  // would be cut
        {L"\u00e9t\u00e9", 8, 0, "\xe9t\xe9"},
        {L"\u0141ukasz", 16, -1, ""},  // no byte, and its look-alike L is not taken
        {L"a\xD800"
         L"b",
         16, -1, ""},  // half a character
    };
    for (const Case& c : cases) {
        char out[16] = "junk";
        EXPECT_EQ(wide_to_acp_exact(out, c.cap, c.text), c.result) << c.cap;
        EXPECT_STREQ(out, c.out) << c.cap;
    }
}

// A translated list with an entry fewer or a value changed: the stored value
// that it lacks is shown under its declared label, and kept until the player
// picks another entry.
TEST_F(Values, TranslatedChoiceListKeepsAStoredValueItLacks) {
    setup(
        "[launcher]\nlang=fr\n[tab.t]\n"
        "a=s/aa|choice|Antialiasing|Off=0,2x=2,4x=4\n"
        "b=s/bb|choice|Shadows|Low=1,High=2\n"
        "c=s/cc|choice|Quality|Low=1,High=2\n"
        "[lang.fr]\nt.a.opts=Non=0,2x=2\nt.b.opts=Bas=1,Haut=3\n",
        "[s]\naa=4\nbb=2\ncc=9\n");
    // The language is picked first because the overrides belong to it, and both steps come before
    // build because the lists are filled from the translated entries.
    pick_language();
    apply_overrides();
    build();
    // The French list of field a offers 0 and 2, so the stored 4 becomes a third entry under its
    // base label 4x. In field b the value 2 was replaced by 3, so the stored 2 is added as High.
    // Field c has no translation and neither of its entries is 9.
    struct Case {
        int field;
        int count;
        int sel;
        const wchar_t* shown;
    } cases[] = {
        {0, 3, 2, L"4x"},  // the base label of 4
        {1, 3, 2, L"High"},
        {2, 3, 2, L"9"},  // no list holds it: the value itself
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SendMessageW(F[c.field].hCtl, CB_GETCOUNT, 0, 0), c.count) << c.field;
        ASSERT_EQ(SendMessageW(F[c.field].hCtl, CB_GETCURSEL, 0, 0), c.sel) << c.field;
        wchar_t label[64];
        SendMessageW(F[c.field].hCtl, CB_GETLBTEXT, c.sel, (LPARAM)label);
        EXPECT_STREQ(label, c.shown);
    }
    std::string before = read_file(tmp.file(L"game.ini"));
    ASSERT_EQ(save(), SAVE_OK);
    EXPECT_EQ(read_file(tmp.file(L"game.ini")), before);
    // Index 1 now means the translated entries, so the values saved are theirs: 2 for the first
    // field and 3, not the base list's 2, for the second.
    SendMessageW(F[0].hCtl, CB_SETCURSEL, 1, 0);
    SendMessageW(F[1].hCtl, CB_SETCURSEL, 1, 0);
    ASSERT_EQ(save(), SAVE_OK);
    EXPECT_EQ(game_value("s", "aa"), "2");
    EXPECT_EQ(game_value("s", "bb"), "3");
    EXPECT_EQ(game_value("s", "cc"), "9");
}

// Number boxes take a minus where the range allows it; an emptied box keeps
// the number it held, and a number brought into range is told by name.
TEST_F(Values, NumberBoxesKeepEmptiedValuesAndTellWhatWasClamped) {
    setup("[tab.t]\nn=s/n|int|Offset|-20-20\n", "[s]\nn=7\n");
    build();
    // The cases build on each other, since the number a save leaves is what an emptied box falls
    // back to: after -5 is saved, "" and "-" both give -5 again, and after 20 "" gives 20. The
    // number with eleven digits is too large for an int and must end at the upper bound, not wrap
    // round. "4x" is told as a change although 4 is in range, because what was typed is not what
    // was saved.
    struct Case {
        const wchar_t* typed;
        const char* saved;
        const wchar_t* shown;
        const wchar_t* note;
    } cases[] = {
        {L"-5", "-5", L"-5", NULL},
        {L"", "-5", L"-5", NULL},  // the number the box held before the edit
        {L"-", "-5", L"-5", NULL},
        {L" 12 ", "12", L"12", NULL},
        {L"-30", "-20", L"-20", L"Offset was set to -20 (from -20 to 20)."},
        {L"99999999999", "20", L"20", L"Offset was set to 20 (from -20 to 20)."},
        {L"", "20", L"20", NULL},
        {L"4x", "4", L"4", L"Offset was set to 4 (from -20 to 20)."},
    };
    for (const Case& c : cases) {
        SetWindowTextW(F[0].hCtl, c.typed);
        ASSERT_EQ(save(), SAVE_OK) << narrow(c.typed);
        EXPECT_EQ(game_value("s", "n"), c.saved) << narrow(c.typed);
        EXPECT_EQ(window_text(F[0].hCtl), c.shown) << narrow(c.typed);
        // A case without a note expects the bare sentence, so a note from the save before must not
        // linger.
        std::wstring expect = L"Settings saved.";
        if (c.note) expect += std::wstring(L" ") + c.note;
        EXPECT_EQ(status_of(SAVE_OK), expect) << narrow(c.typed);
    }
    set_language("fr");
    SetWindowTextW(F[0].hCtl, L"-21");
    ASSERT_EQ(save(), SAVE_OK);
    EXPECT_EQ(status_of(SAVE_OK),
              L"R\u00e9glages enregistr\u00e9s. Offset a \u00e9t\u00e9 r\u00e9gl\u00e9 sur -20 (de -20 "
              L"\u00e0 20).");
}

}  // namespace

namespace {

// The game's settings file read as Windows' profile functions read a file
// without the mark: first section and first key, names without letter case,
// blanks around both parts and enclosing quotes dropped.
TEST(ProfileText, ReadsPastTheMark) {
    const std::string text =
        "\xEF\xBB\xBF[Video]\r\nWidth = 1280\r\nname=caf\xe9\r\nq=\"quoted \"\r\nhalf=\"open\r\nempty=\r\n"
        "Width=second\r\n\r\n[audio]\nvolume=7\n[Video]\nlate=1\n[x]\nlast=no ending";
    // Only the first [Video] section counts, so "late" in the second is not found, and the first
    // Width wins over "second". A pair of quotes is dropped but the blank inside it stays, while a
    // single quote is part of the value. An empty value is found; an absent key is not. The mark
    // belongs to no section name, as the last case shows.
    struct Case {
        const char* sec;
        const char* key;
        int found;
        const char* value;
    } cases[] = {
        {"Video", "Width", 1, "1280"},
        {"video", "WIDTH", 1, "1280"},
        {"Video", "name", 1, "caf\xe9"},
        {"Video", "q", 1, "quoted "},
        {"Video", "half", 1, "\"open"},
        {"Video", "empty", 1, ""},
        {"Audio", "volume", 1, "7"},
        {"Video", "late", 0, ""},
        {"Video", "volume", 0, ""},
        {"x", "last", 1, "no ending"},
        {"\xEF\xBB\xBF[Video]", "Width", 0, ""},
    };
    for (const Case& c : cases) {
        char out[64] = "junk";
        EXPECT_EQ(profile_text_get(text.data(), text.size(), c.sec, c.key, out, sizeof out), c.found)
            << c.sec << "/" << c.key;
        EXPECT_STREQ(out, c.value) << c.sec << "/" << c.key;
    }
    char small[4];
    // A value too long for the buffer is still reported as found, cut to "128".
    EXPECT_EQ(profile_text_get(text.data(), text.size(), "Video", "Width", small, sizeof small), 1);
    EXPECT_STREQ(small, "128");
}

// A write changes one line, or adds one to its section, or adds the section
// at the end: every other byte stays, the mark first.
TEST(ProfileText, WritesOneEntryAndKeepsEveryOtherByte) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::string text =
        mark + "; the game's own\r\n[Video]\r\nWidth = 1280\r\nname=a\r\n\r\n[audio]\nvolume=7\n";
    // A changed line keeps the file's spelling of the key, Width, but loses the blanks around "=".
    // A new key goes after the last entry of its section, before the blank line that follows it. A
    // changed line keeps its own ending, "\n" under [audio], whereas an added line gets "\r\n". An
    // empty value leaves "volume=" in place and does not remove the key.
    struct Case {
        const char* sec;
        const char* key;
        const char* value;
        std::string expect;
    } cases[] = {
        {"video", "width", "1920",
         mark + "; the game's own\r\n[Video]\r\nWidth=1920\r\nname=a\r\n\r\n[audio]\nvolume=7\n"},
        {"Video", "aa", "4",
         mark + "; the game's own\r\n[Video]\r\nWidth = 1280\r\nname=a\r\naa=4\r\n\r\n[audio]\nvolume=7\n"},
        {"audio", "volume", "",
         mark + "; the game's own\r\n[Video]\r\nWidth = 1280\r\nname=a\r\n\r\n[audio]\nvolume=\n"},
        {"audio", "mute", "1", text + "mute=1\r\n"},
        {"Input", "pad", "\xe9", text + "[Input]\r\npad=\xe9\r\n"},
    };
    for (const Case& c : cases) {
        char out[256];
        long n = profile_text_put(text.data(), text.size(), c.sec, c.key, c.value, out, sizeof out);
        ASSERT_GE(n, 0) << c.key;
        // The text is taken by the returned length, not up to a terminator.
        EXPECT_EQ(std::string(out, (size_t)n), c.expect) << c.key;
    }
    // A last line without its ending gets one before what follows it.
    const std::string open = mark + "[a]\r\nx=1";
    char out[64];
    long n = profile_text_put(open.data(), open.size(), "a", "y", "2", out, sizeof out);
    EXPECT_EQ(std::string(out, (size_t)n), mark + "[a]\r\nx=1\r\ny=2\r\n");
    n = profile_text_put(open.data(), open.size(), "b", "y", "2", out, sizeof out);
    EXPECT_EQ(std::string(out, (size_t)n), mark + "[a]\r\nx=1\r\n[b]\r\ny=2\r\n");
    // The result would need 23 bytes: the 11 there are, 2 for the ending that the last line lacks,
    // 5 for the header and 5 for the entry. A buffer of 15 must give -1 rather than a cut file.
    EXPECT_EQ(profile_text_put(open.data(), open.size(), "b", "y", "2", out, open.size() + 4), -1);
}

// Through the launcher's own reading and writing: the first section's values
// are read, Save changes them where they stand and the mark stays.
TEST_F(Values, SettingsFileWithAMarkKeepsItsFirstSectionAndTheMark) {
    const std::string mark = "\xEF\xBB\xBF";
    setup(
        "[tab.t]\nn=Video/Width|int|Width|0-4000|640\nm=Video/name|text|Name\nq=Video/"
        "aa|choice|AA|Off=0,4x=4|0\n"
        "u=Other/k|text|K||z\n",
        mark + "[Video]\r\nWidth=1280\r\nname=caf\xe9\r\n[keep]\r\nx=\x81\xff\r\n");
    // The declared default is 640, so reading 1280 proves that the mark did not hide the first
    // section.
    EXPECT_EQ(value(0), "1280");
    EXPECT_EQ(value(1), "caf\xe9");
    EXPECT_EQ(value(2), "0");
    build();
    SetWindowTextW(F[0].hCtl, L"1920");
    SendMessageW(F[2].hCtl, CB_SETCURSEL, 1, 0);
    ASSERT_EQ(save(), SAVE_OK);
    // One save does all three kinds of change: Width is replaced where it stands, aa is added at
    // the end of [Video], and [Other] is added at the end of the file. The section that no field
    // names keeps its bytes.
    EXPECT_EQ(
        read_file(tmp.file(L"game.ini")),
        mark + "[Video]\r\nWidth=1920\r\nname=caf\xe9\r\naa=4\r\n[keep]\r\nx=\x81\xff\r\n[Other]\r\nk=z\r\n");
    // No game.ini.new may stay beside the settings file, neither after a good save nor after the
    // two refused ones below.
    EXPECT_EQ(GetFileAttributesW(tmp.file(L"game.ini.new").c_str()), INVALID_FILE_ATTRIBUTES);
    // A file that another program holds open unshared keeps its bytes.
    std::string before = read_file(tmp.file(L"game.ini"));
    HANDLE lock = CreateFileW(tmp.file(L"game.ini").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    SetWindowTextW(F[0].hCtl, L"800");
    EXPECT_EQ(save(), SAVE_NOT_WRITTEN);
    CloseHandle(lock);
    EXPECT_EQ(read_file(tmp.file(L"game.ini")), before);
    EXPECT_EQ(GetFileAttributesW(tmp.file(L"game.ini.new").c_str()), INVALID_FILE_ATTRIBUTES);
    // A read-only file is not replaced either.
    SetFileAttributesW(tmp.file(L"game.ini").c_str(), FILE_ATTRIBUTE_READONLY);
    // The box still holds 800 from the refused save, so there is a real change to write and the
    // unchanged bytes mean something.
    EXPECT_EQ(save(), SAVE_NOT_WRITTEN);
    SetFileAttributesW(tmp.file(L"game.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_file(tmp.file(L"game.ini")), before);
    EXPECT_EQ(GetFileAttributesW(tmp.file(L"game.ini.new").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Values, SeedFileWithAMarkGivesItsFirstKey) {
    setup("[launcher]\nseed=Main/seed.ini\n[tab.t]\nf=Main/first|text|L||D\n");
    write_file(tmp.file(L"seed.ini"),
               "\xEF\xBB\xBF"
               "first=from seed\r\nsecond=2\r\n");
    // The mark stands directly before the first key. Taken as part of the name, it would keep
    // "first" from matching and the default D would come back.
    EXPECT_EQ(value(0), "from seed");
}

}  // namespace
