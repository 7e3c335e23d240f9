// Unsaved changes: which fields show something other than what they showed
// when the window opened or at the last Save, the title's mark, the values
// that Defaults puts back, and the question's dialog template.
#include "config_test_util.h"

#include <string.h>
#include <string>
#include <vector>

using namespace cfgtest;

namespace {

class Unsaved : public ::testing::Test {
  protected:
    TempDir tmp;
    void SetUp() override {
        reset_config();
        use_dir(tmp);
    }
    void TearDown() override {
        for (int i = 0; i < nf; i++)
            if (F[i].hCtl) DestroyWindow(F[i].hCtl);
        reset_config();
    }
    // launcher.ini, the game's file, the controls as the window makes and
    // fills them, and what they show taken as the values to compare with.
    void setup(const std::string& ini, const std::string& game) {
        write_file(tmp.file(L"launcher.ini"), ini);
        load_config_file(tmp.file(L"launcher.ini").c_str());
        compute_derived();
        write_file(tmp.file(L"game.ini"), game);
        ASSERT_EQ(make_field_controls(), -1);
        unsaved_take_all();
    }
    std::vector<int> changed() {
        std::vector<int> out;
        for (int i = 0; i < nf; i++)
            if (field_changed(i)) out.push_back(i);
        return out;
    }
};

const char FIELDS[] =
    "[tab.t]\n"
    "a=s/b|bool|L\n"
    "b=s/c|choice|L|Low=0,High=1\n"
    "c=s/n|int|L|0-99\n"
    "d=s/path|path|L\n"
    "e=s/text|text|L\n"
    "f=s/pad|pad|L\n";
const char GAME[] = "[s]\nb=1\nc=1\nn=99\npath=C:\\games\ntext=hello\npad=3\n";

}  // namespace

TEST_F(Unsaved, EachKindOfEditIsAChangeUntilItGoesBack) {
    setup(FIELDS, GAME);
    EXPECT_EQ(unsaved_count(), 0);
    struct Case {
        const char* what;
        int field;
        void (*edit)(HWND);
        void (*back)(HWND);
    } cases[] = {
        {"unchecked", 0, [](HWND h) { SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0); },
         [](HWND h) { SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0); }},
        {"other entry", 1, [](HWND h) { SendMessageW(h, CB_SETCURSEL, 0, 0); },
         [](HWND h) { SendMessageW(h, CB_SETCURSEL, 1, 0); }},
        {"other number", 2, [](HWND h) { SetWindowTextW(h, L"42"); },
         [](HWND h) { SetWindowTextW(h, L"99"); }},
        {"other folder", 3, [](HWND h) { SetWindowTextW(h, L"C:\\games2"); },
         [](HWND h) { SetWindowTextW(h, L"C:\\games"); }},
        // Letter case is a change: the game may read the text as it is.
        {"other case", 4, [](HWND h) { SetWindowTextW(h, L"Hello"); },
         [](HWND h) { SetWindowTextW(h, L"hello"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.edit(F[c.field].hCtl);
        EXPECT_EQ(changed(), std::vector<int>{c.field});
        c.back(F[c.field].hCtl);
        EXPECT_EQ(unsaved_count(), 0);
    }
    F[5].code = 4;
    EXPECT_EQ(changed(), std::vector<int>{5});
    F[5].code = 3;
    EXPECT_EQ(unsaved_count(), 0);
}

TEST_F(Unsaved, NumbersCompareAsSaveWouldWriteThem) {
    setup(FIELDS, GAME);
    struct Case {
        const wchar_t* typed;
        int is_change;
    } cases[] = {
        {L"99", 0},  {L" 99 ", 0}, {L"099", 0}, {L"", 0}, {L"-", 0},  // empty keeps the number
        {L"150", 0},                                                  // brought back to 99
        {L"98", 1},  {L"-5", 1},   {L"abc", 1},
    };
    for (const Case& c : cases) {
        SetWindowTextW(F[2].hCtl, c.typed);
        EXPECT_EQ(field_changed(2), c.is_change) << narrow(c.typed);
    }
}

TEST(NumberInRange, KeptForAnEmptyBoxElseClamped) {
    struct Case {
        const char *typed, *kept;
        int lo, hi;
        const char* out;
        int differs;
    } cases[] = {
        {"5", "1", 0, 9, "5", 0},  {" 7 ", "1", 0, 9, "7", 0}, {"", "3", 0, 9, "3", 0},
        {"-", "3", 0, 9, "3", 0},  {"12", "1", 0, 9, "9", 1},  {"-4", "1", 0, 9, "0", 1},
        {"x", "1", 2, 9, "2", 1},  {"07", "1", 0, 9, "7", 1},  {"-3", "1", -10, -1, "-3", 0},
        {"", "", 20, 10, "10", 1},
    };
    for (const Case& c : cases) {
        char out[16];
        EXPECT_EQ(number_in_range(c.typed, c.kept, c.lo, c.hi, out, sizeof out), c.differs) << c.typed;
        EXPECT_STREQ(out, c.out) << c.typed;
    }
}

TEST_F(Unsaved, SaveTakesWhatItWroteAndARefusedFieldStaysAChange) {
    setup(FIELDS, GAME);
    wchar_t outside[] = L"C:\\\u0141\u00f3d\u017a";  // Polish letters that cp1252 lacks
    char probe[64];
    if (wide_to_acp_exact(probe, sizeof probe, outside) == 0)
        GTEST_SKIP() << "the ANSI code page spells every character";
    SetWindowTextW(F[2].hCtl, L"150");
    SetWindowTextW(F[3].hCtl, outside);
    SetWindowTextW(F[4].hCtl, L"bye");
    EXPECT_EQ(changed(), (std::vector<int>{3, 4}));
    ASSERT_EQ(save(), SAVE_FIELD_REFUSED);
    unsaved_take_saved();
    EXPECT_EQ(changed(), std::vector<int>{3});
    // Once it holds what the file can take and Save writes it, it is no change.
    SetWindowTextW(F[3].hCtl, L"C:\\Lodz");
    ASSERT_EQ(save(), SAVE_OK);
    unsaved_take_saved();
    EXPECT_EQ(unsaved_count(), 0);
}

TEST_F(Unsaved, AFailedWriteStaysAChange) {
    setup(FIELDS, GAME);
    SetWindowTextW(F[4].hCtl, L"bye");
    settings_write = [](LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR) -> BOOL {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    int result = save();
    settings_write = WritePrivateProfileStringW;
    ASSERT_EQ(result, SAVE_NOT_WRITTEN);
    unsaved_take_saved();
    EXPECT_EQ(changed(), std::vector<int>{4});
}

TEST_F(Unsaved, DefaultsAreTheSeedThenTheDeclaredDefaultAndWriteNothing) {
    std::string ini =
        "[launcher]\nseed=s/seed.ini\n"
        "[tab.one]\n"
        "a=s/b|bool|L||0\n"
        "b=s/c|choice|L|Low=0,High=1|0\n"
        "c=s/n|int|L|0-99|10\n"
        "d=s/text|text|L||declared\n"
        "e=other/text|text|L||not seeded\n"
        "f=s/pad|pad|L||0\n"
        "[tab.two]\n"
        "g=s/two|text|L||two default\n";
    write_file(tmp.file(L"seed.ini"), "n=20\ntext=from seed\nb=1\n");
    setup(ini, "[s]\nb=0\nc=odd\nn=5\ntext=game\npad=7\ntwo=game two\n[other]\ntext=game other\n");
    // The stored choice that no entry holds is shown after the entries.
    ASSERT_EQ(SendMessageW(F[1].hCtl, CB_GETCOUNT, 0, 0), 3);
    std::string before = read_file(tmp.file(L"game.ini"));

    fields_to_defaults(0);
    EXPECT_EQ(SendMessageW(F[0].hCtl, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(F[1].hCtl, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(F[1].hCtl, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(window_text(F[2].hCtl), L"20");
    EXPECT_EQ(window_text(F[3].hCtl), L"from seed");
    EXPECT_EQ(window_text(F[4].hCtl), L"not seeded");
    EXPECT_EQ(F[5].code, 0);
    EXPECT_EQ(window_text(F[6].hCtl), L"game two");  // another tab
    EXPECT_EQ(changed(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(read_file(tmp.file(L"game.ini")), before);

    fields_to_defaults(-1);
    EXPECT_EQ(window_text(F[6].hCtl), L"two default");
    EXPECT_EQ(unsaved_count(), 7);
    EXPECT_EQ(read_file(tmp.file(L"game.ini")), before);
    // A box unchecked by default is unchecked again, not left as it was.
    SendMessageW(F[0].hCtl, BM_SETCHECK, BST_UNCHECKED, 0);
    write_file(tmp.file(L"seed.ini"), "b=0\n");
    fields_to_defaults(0);
    EXPECT_EQ(SendMessageW(F[0].hCtl, BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST(MarkedTitle, StarBeforeTheTitleOnlyWhenChanged) {
    wchar_t out[32];
    marked_title(L"Game - Launcher", 1, out, 32);
    EXPECT_STREQ(out, L"*Game - Launcher");
    marked_title(L"Game - Launcher", 0, out, 32);
    EXPECT_STREQ(out, L"Game - Launcher");
    marked_title(L"A title longer than its buffer", 1, out, 8);
    EXPECT_STREQ(out, L"*A titl");
}

TEST(AskSaveTemplate, ThreeButtonsInTheWindowsLanguageAndNothingPastItsBuffer) {
    copy_wide(title, sizeof title / sizeof title[0], L"Game - Launcher");
    for (const char* code : {"en", "fr"}) {
        set_language(code);
        alignas(4) unsigned char buf[2048];
        size_t n = ask_save_template(buf, sizeof buf);
        ASSERT_GT(n, sizeof(DLGTEMPLATE));
        const DLGTEMPLATE* head = (const DLGTEMPLATE*)buf;
        EXPECT_EQ(head->cdit, 4);
        // Every text of the dialog is in the template, in the language in effect.
        std::wstring all((const wchar_t*)buf, n / sizeof(wchar_t));
        for (int id : {TXT_UNSAVED_QUESTION, TXT_SAVE, TXT_DONT_SAVE, TXT_CANCEL})
            EXPECT_NE(all.find(tx(id)), std::wstring::npos) << code << " " << id;
        // A buffer one byte short gives nothing rather than a cut template.
        EXPECT_EQ(ask_save_template(buf, n - 1), 0u);
    }
    set_language("en");
}
