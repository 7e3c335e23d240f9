// The language in effect and the rewriting of launcher.ini's texts for it.
#include "config_test_util.h"

#include <string.h>
#include <string>
#include <wctype.h>

using namespace cfgtest;

namespace {

// The stub is called through a plain function pointer and cannot reach fixture members, so the
// interface language it reports lives here. start() sets it on each call, which keeps a value from
// one case out of the next.
LANGID fake_ui = 0x0409;
LANGID WINAPI fake_ui_language(void) { return fake_ui; }

// Each test starts from a reset configuration and a temporary directory, with the interface
// language faked, so results do not depend on the machine's Windows language.
class Lang : public ::testing::Test {
  protected:
    TempDir tmp;
    LANGID(WINAPI* saved_ui)(void) = nullptr;
    void SetUp() override {
        reset_config();
        use_dir(tmp);
        // The real function is kept for TearDown, and for the one test that puts it back to ask
        // Windows itself.
        saved_ui = ui_language;
        ui_language = fake_ui_language;
    }
    void TearDown() override { ui_language = saved_ui; }
    // Reads the text as launcher.ini, then settles the language as start-up does.
    void start(const std::string& text, LANGID ui = 0x0409) {
        write_file(tmp.file(L"launcher.ini"), text);
        load_config_file(tmp.file(L"launcher.ini").c_str());
        fake_ui = ui;
        // The order matters: the overrides are chosen by the language code, and the lang line may
        // stand after the [lang.*] sections, so the code is settled only once the whole file is
        // read.
        pick_language();
        apply_overrides();
    }
};

// Without a setting, or with an empty or "auto" one in either case, the code is the interface
// locale up to its hyphen: 0x0C0C is fr-CA and gives "fr". A written setting is lowercased and
// kept whole, cut to 15 characters. Only the exact code "fr" selects message column 1, so "fr-fr"
// gets column 0.
TEST_F(Lang, CodeAndMessageColumnFromSettingOrInterface) {
    struct Case {
        const char* setting;  // nullptr: no lang line at all
        LANGID ui;
        const char* code;
        int lang;
    } cases[] = {
        {nullptr, 0x040C, "fr", 1},                                // fr-FR
        {"auto", 0x0C0C, "fr", 1},                                 // fr-CA
        {"AUTO", 0x0C0C, "fr", 1},     {"Auto", 0x0407, "de", 0},  // de-DE
        {"", 0x0404, "zh", 0},                                     // zh-TW
        {"auto", 0x0409, "en", 0},     {"auto", 0x7FFF, "en", 0},  // no locale name: English
        {"FR", 0x0409, "fr", 1},       {"fr-FR", 0x040C, "fr-fr", 0},
        {"fr-CA", 0x040C, "fr-ca", 0}, {"fr ", 0x0409, "fr", 1},  // the value is trimmed when read
        {"DE", 0x040C, "de", 0},       {"abcdefghijklmnopqrst", 0x040C, "abcdefghijklmno", 0},
    };
    for (const Case& c : cases) {
        // One fixture serves all rows, so the state is cleared here; otherwise the row without a
        // lang line could see the language of an earlier one.
        reset_config();
        use_dir(tmp);
        std::string text = "[launcher]\n";
        // A null setting leaves the line out, while an empty one writes "lang=" with no value;
        // both must fall back to the interface.
        if (c.setting) text += std::string("lang=") + c.setting + "\n";
        start(text, c.ui);
        EXPECT_STREQ(g_code, c.code) << (c.setting ? c.setting : "(none)") << " ui " << c.ui;
        EXPECT_EQ(g_lang, c.lang) << (c.setting ? c.setting : "(none)") << " ui " << c.ui;
        EXPECT_EQ(tx(TXT_SAVE), TXT[TXT_SAVE][c.lang]);
    }
}

TEST_F(Lang, DefaultAsksWindowsForTheInterfaceLanguage) {
    ui_language = saved_ui;
    wchar_t name[85] = {0};
    ASSERT_NE(LCIDToLocaleName(GetUserDefaultUILanguage(), name, 85, 0), 0);
    std::string expect;
    // Builds the expected code independently of pick_language: en-US becomes "en".
    for (const wchar_t* p = name; *p && *p != L'-'; p++) expect += (char)towlower(*p);
    pick_language();
    EXPECT_EQ(std::string(g_code), expect);
    EXPECT_EQ(g_lang, expect == "fr" ? 1 : 0);
}

// The tab ids "a", "ab" and the unused "abc" share prefixes, so a match on part of a key would
// show. Tab a, field x and the key ab.y each appear twice, and French is split over two sections
// written in different case.
const char OVERRIDE_INI[] =
    "[launcher]\n"
    "title=Plain title\n"
    "[pad]\n"
    "map=A:1:0x1000,B:2:0x2000,X:3:0x4000\n"
    "[tab.a]\n"
    "header=Head a\n"
    "f=s/f|choice|Field f|Low=0,High=1\n"
    "g=s/g|int|Field g|10-20\n"
    "[tab.ab]\n"
    "x=s/x|bool|Field x\n"
    "x=s/x2|bool|Field x again\n"
    "y=s/y|bool|Field y\n"
    "[tab.a]\n"
    "f=s/f3|bool|Second a's f\n"
    "[lang.FR]\n"
    "title=Titre \xC3\xA9tendu\n"
    "a=Onglet A\n"
    "a.header=T\xC3\xAAte A\n"
    "a.f=Champ f\n"
    "a.f.opts=Bas=0,Haut=1\n"
    "a.g.opts=50-60\n"
    "ab=Onglet AB\n"
    "ab.x=Champ x\n"
    "abc=nothing takes this\n"
    "a.nothing=nor this\n"
    "ab.y=First y\n"
    "ab.y=Second y\n"
    "pad.map=Croix:3:0x4000\n"
    "[lang.de]\n"
    "title=Deutsch\n"
    "a=Reiter A\n"
    "pad.map=\n"
    "[lang.fr]\n"
    "unknown.word=ignored\n";

TEST_F(Lang, OverridesOfTheLanguageInEffect) {
    // The language comes from a second [launcher] section at the very end, after the overrides it
    // selects.
    start(OVERRIDE_INI + std::string("[launcher]\nlang=fr\n"));
    EXPECT_STREQ(LS.game_title, "Titre \xC3\xA9tendu");
    // The wide title is derived from LS.game_title, so it is computed after the override has
    // replaced the UTF-8 text.
    compute_derived();
    EXPECT_STREQ(game_title_w, L"Titre \u00e9tendu");

    // The second [tab.a] adds a third tab instead of reopening the first.
    ASSERT_EQ(nt, 3);
    EXPECT_STREQ(T[0].label, L"Onglet A");
    EXPECT_STREQ(T[0].header, L"T\u00eate A");
    EXPECT_STREQ(T[1].label, L"Onglet AB");
    EXPECT_STREQ(T[1].header, L"");
    // A tab id that repeats an earlier one never takes an override.
    EXPECT_STREQ(T[2].label, L"a");

    ASSERT_EQ(nf, 6);
    EXPECT_STREQ(F[0].label, L"Champ f");
    EXPECT_STREQ(F[0].opts, "Bas=0,Haut=1");
    EXPECT_STREQ(F[1].label, L"Field g");
    EXPECT_STREQ(F[1].opts, "50-60");
    EXPECT_EQ(F[1].lo, 10);  // the range was read when the field was declared
    EXPECT_EQ(F[1].hi, 20);
    // Unlike repeated tabs, both fields declared as x in one tab take the override.
    EXPECT_STREQ(F[2].label, L"Champ x");
    EXPECT_STREQ(F[3].label, L"Champ x");
    // Of two overrides for the same key, the later one in the file wins.
    EXPECT_STREQ(F[4].label, L"Second y");
    EXPECT_STREQ(F[5].label, L"Second a's f");

    // A pad.map override replaces the whole table: the three declared buttons give way to one,
    // with nothing merged.
    ASSERT_EQ(np_, 1);
    EXPECT_STREQ(P[0].name, L"Croix");
    EXPECT_EQ(P[0].code, 3);
    EXPECT_EQ(P[0].mask, 0x4000u);
    // Entries of every language are counted, used or not: 13 from [lang.FR], 3 from [lang.de] and
    // 1 from the second French section.
    EXPECT_EQ(nov, 17);  // the overrides stay in the table in file order
}

TEST_F(Lang, OtherLanguagesChangeNothing) {
    start(OVERRIDE_INI + std::string("[launcher]\nlang=it\n"));
    EXPECT_STREQ(LS.game_title, "Plain title");
    EXPECT_STREQ(T[0].label, L"a");
    EXPECT_STREQ(T[0].header, L"Head a");
    EXPECT_STREQ(F[0].label, L"Field f");
    EXPECT_STREQ(F[0].opts, "Low=0,High=1");
    EXPECT_EQ(np_, 3);
}

TEST_F(Lang, CodeMatchesWithoutCaseAndWhole) {
    // [lang.fr] comes last here, so if "fr-fr" matched it too, "French" would overwrite
    // "Regional".
    start("[tab.t]\n[lang.fr-FR]\nt=Regional\n[lang.fr]\nt=French\n[launcher]\nlang=fr-fr\n");
    EXPECT_STREQ(T[0].label, L"Regional");
    reset_config();
    use_dir(tmp);
    start("[tab.t]\n[lang.fr-FR]\nt=Regional\n[lang.FR]\nt=French\n", 0x040C);
    EXPECT_STREQ(T[0].label, L"French");
}

// An override with an empty value still counts as one: "pad.map=" clears the three declared
// buttons instead of leaving them.
TEST_F(Lang, EmptyPadMapOverrideEmptiesTheTable) {
    start(OVERRIDE_INI + std::string("[launcher]\nlang=de\n"));
    EXPECT_STREQ(LS.game_title, "Deutsch");
    EXPECT_STREQ(T[0].label, L"Reiter A");
    EXPECT_EQ(np_, 0);
}

TEST_F(Lang, OverriddenTextsAreCutToTheirBuffers) {
    std::string e200;
    for (int i = 0; i < 200; i++) e200 += "\xC3\xA9";
    std::string a160(160, 'a');
    start(
        "[tab.t]\nf=s/k|choice|L\n[lang.fr]\n"
        "title=" +
        a160 +
        "\n"
        "t=" +
        e200 +
        "\n"
        "t.header=" +
        e200 +
        "\n"
        "t.f=" +
        e200 +
        "\n"
        "t.f.opts=" +
        std::string(254, 'o') + "\xC3\xA9\xC3\xA9" +
        "\n"
        "[launcher]\nlang=fr\n");
    // The title is limited in bytes, so 160 letters lose one to the terminator. The labels and the
    // header below are limited in UTF-16 units after conversion: 47 accented letters stay,
    // although they take 94 bytes in the file.
    EXPECT_EQ(std::string(LS.game_title), std::string(159, 'a'));
    EXPECT_EQ(std::wstring(T[0].label), std::wstring(47, L'\u00e9'));
    EXPECT_EQ(std::wstring(T[0].header), std::wstring(159, L'\u00e9'));
    EXPECT_EQ(std::wstring(F[0].label), std::wstring(95, L'\u00e9'));
    // 255 bytes would end inside the second character: it goes whole.
    EXPECT_EQ(std::string(F[0].opts), std::string(254, 'o'));
}

// A description is translated where the field declares one; a translation
// for a field without one gives it none.
TEST_F(Lang, DescriptionsAreTranslatedWhereTheFieldHasOne) {
    // The description is the sixth part of a field line, so f and h leave parts before it empty.
    // The French literal is split after \xA9 because the c that follows would otherwise be read as
    // another hex digit of the escape.
    const std::string ini =
        "[tab.t]\n"
        "f=s/f|bool|F||0|Fills the screen.\n"
        "g=s/g|bool|G\n"
        "h=s/h|int|H|0-9||Kept as declared.\n"
        "[lang.fr]\n"
        "t.f.desc=Remplit l'\xC3\xA9"
        "cran.\n"
        "t.g.desc=Nothing to translate\n"
        "t.nothing.desc=nor this\n";
    struct Case {
        const char* lang;
        const wchar_t* f;
        const wchar_t* h;
    } cases[] = {{"fr", L"Remplit l'\u00e9cran.", L"Kept as declared."},
                 {"en", L"Fills the screen.", L"Kept as declared."}};
    for (const Case& c : cases) {
        reset_config();
        use_dir(tmp);
        start(ini + "[launcher]\nlang=" + c.lang + "\n");
        ASSERT_EQ(nf, 3) << c.lang;
        EXPECT_STREQ(F[0].desc, c.f) << c.lang;
        EXPECT_STREQ(F[1].desc, L"") << c.lang;
        EXPECT_STREQ(F[2].desc, c.h) << c.lang;
        // The label is not what .desc translates.
        EXPECT_STREQ(F[0].label, L"F") << c.lang;
    }
    reset_config();
    use_dir(tmp);
    // The declared "D" is there only so that the field has a description to translate; the
    // translation is then cut to DESC_CAP - 1 characters.
    start("[tab.t]\nf=s/f|bool|F|||D\n[lang.fr]\nt.f.desc=" + std::string(DESC_CAP + 50, 'd') +
          "\n[launcher]\nlang=fr\n");
    EXPECT_EQ(std::wstring(F[0].desc), std::wstring(DESC_CAP - 1, L'd'));
}

TEST_F(Lang, PadMapOverrideIsReadFromACopy) {
    start("[pad]\nmap=A:1:1\n[lang.fr]\npad.map=B:2:2, C:3:3\n[launcher]\nlang=fr\n");
    // The space after the comma in the value is not part of the second name.
    ASSERT_EQ(np_, 2);
    EXPECT_STREQ(P[1].name, L"C");
    // pad_map cut its copy apart; the override itself is whole for a later reader.
    EXPECT_STREQ(OV[0].value, "B:2:2, C:3:3");
}

}  // namespace
