// Reading launcher.ini into the tables, and the values derived from them.
#include "config_test_util.h"

#include <string.h>
#include <string>

using namespace cfgtest;

namespace {

// Runs the launcher.ini reader on small files written to a temporary directory and checks the
// global tables and settings it fills. Those globals outlive a test, so the fixture resets them
// before each one. Most tests pass ini text to load() and then look at single globals, or use
// describe() to compare a whole configuration as one text. Values built from the settings, such as
// full paths, appear only after compute_derived(), which tests call once loading is done. The
// tests at the end that use plain TEST cover helper functions and do without the fixture.
class Config : public ::testing::Test {
  protected:
    TempDir tmp;
    void SetUp() override {
        // The reset comes first because reset_config() also empties dir, so in the other order the
        // directory chosen by use_dir() would be lost.
        reset_config();
        use_dir(tmp);
    }
    // Does not reset anything: a second load() in the same test writes over what the first one
    // left. Tests that need a clean start call reset_config() themselves.
    void load(const std::string& text) {
        write_file(tmp.file(L"launcher.ini"), text);
        load_config_file(tmp.file(L"launcher.ini").c_str());
    }
};

// Everything load_config fills, as one text, to compare whole configurations.
std::string describe() {
    std::string s;
    char line[2048];
    for (int t = 0; t < nt; t++) {
        // The strings returned by narrow() are temporaries that live until the end of this
        // statement, which is long enough for snprintf to read their c_str().
        snprintf(line, sizeof line, "tab %s|%s|%s\n", T[t].id, narrow(T[t].label).c_str(),
                 narrow(T[t].header).c_str());
        s += line;
    }
    for (int i = 0; i < nf; i++) {
        const FieldDef& f = F[i];
        snprintf(line, sizeof line, "field %d %d %d-%d %s/%s|%s|%s|%s|%s\n", f.tab, f.type, f.lo, f.hi, f.sec,
                 f.key, f.opts, f.def, f.id, narrow(f.label).c_str());
        s += line;
    }
    for (int k = 0; k < nov; k++) {
        snprintf(line, sizeof line, "ov %s|%s|%s\n", OV[k].code, OV[k].key, OV[k].value);
        s += line;
    }
    for (int k = 0; k < np_; k++) {
        snprintf(line, sizeof line, "pad %s %d %u\n", narrow(P[k].name).c_str(), P[k].code, P[k].mask);
        s += line;
    }
    snprintf(line, sizeof line, "launcher %s|%s|%s|%s|%s|%s|%s\n", LS.game_title, LS.game_ini, LS.exe,
             LS.args, LS.lang, LS.seed_section, LS.seed_file);
    s += line;
    snprintf(line, sizeof line, "extract %d %s|%s|%s|%s|%s|%s|%s|%s\n", X_on, X_dir, X_accept, X_verify,
             X_set, X_cmd, X_mode, X_dat, X_check);
    s += line;
    return s;
}

// One sample with a line for each kind of section. Some literals are split after \xA9 because a
// hex escape takes every hex digit that follows, and the "d" of "dition" would be read as part of
// it.
const char* const FULL_INI[] = {
    "[launcher]",
    "title=Kalyth \xC3\xA9"
    "dition",
    "game_ini=settings.ini",
    "exe=game.exe",
    "args=-windowed -x=1",
    "lang=fr",
    "seed=Main/seed.ini",
    "[extract]",
    "dir=images",
    "mode=extract",
    "dat=dats\\discs.dat",
    "check=strict",
    "[pad]",
    "map=A:1:0x1000,B:2:0x2000",
    "[tab.video]",
    "header=Video settings",
    "w=Video/Width|int|Width|30-240|60",
    "fs=Video/Full|bool|Full screen",
    "[lang.fr]",
    "video=Vid\xC3\xA9o",
};

// Puts bom_first once at the very start and bom_each before every line, and ends each line with
// eol, so one sample gives all the encodings under test.
std::string join(const char* eol, const char* bom_first, const char* bom_each) {
    std::string s = bom_first;
    for (const char* line : FULL_INI) s += std::string(bom_each) + line + eol;
    return s;
}

TEST_F(Config, MissingFileKeepsEveryDefault) {
    // Nothing has been written to the temporary directory, so this goes through the path where
    // launcher.ini cannot be opened.
    load_config();
    EXPECT_EQ(nt, 0);
    EXPECT_EQ(nf, 0);
    EXPECT_EQ(nov, 0);
    EXPECT_EQ(np_, 0);
    EXPECT_EQ(X_on, 0);
    EXPECT_STREQ(X_dir, "data");
    EXPECT_STREQ(X_accept, "cue,bin,iso,img,chd,zip,7z");
    EXPECT_STREQ(X_mode, "use");
    EXPECT_STREQ(X_dat, "");
    EXPECT_STREQ(X_check, "warn");
    EXPECT_STREQ(LS.lang, "auto");
    EXPECT_STREQ(LS.game_title, "");
}

TEST_F(Config, ResetPutsEverythingBack) {
    std::string fresh = describe();
    load(join("\n", "", ""));
    // g_code, g_lang and cap are not part of describe(), so they are changed by hand here and
    // checked one by one after the reset.
    copy_bytes(g_code, sizeof g_code, "fr");
    g_lang = 1;
    cap = 3;
    compute_derived();
    // Guards the test itself: if the load had changed nothing, the equality after the reset would
    // prove nothing.
    ASSERT_NE(describe(), fresh);

    reset_config();
    EXPECT_EQ(describe(), fresh);
    EXPECT_STREQ(g_code, "en");
    EXPECT_EQ(g_lang, 0);
    EXPECT_EQ(cap, -1);
    EXPECT_STREQ(dir, L"");
    EXPECT_STREQ(ini_game, "");
    EXPECT_STREQ(exe_name, L"");
    EXPECT_STREQ(game_title_w, L"");
    // describe() stops at the counts, which are zero again by now, so the first row of each table
    // is read directly to show that its contents were cleared too.
    EXPECT_STREQ(T[0].id, "");
    EXPECT_STREQ(F[0].sec, "");
    EXPECT_STREQ(OV[0].key, "");
}

TEST_F(Config, FullFileFillsEveryTable) {
    load(join("\n", "", ""));
    // Pad masks are given in hex and printed in decimal, so 0x1000 becomes 4096. The seed splits
    // into Main and seed.ini, and the accept list keeps its default because the sample has no
    // accept line.
    EXPECT_EQ(describe(),
              "tab video|video|Video settings\n"
              "field 0 2 30-240 Video/Width|30-240|60|w|Width\n"
              "field 0 0 0-0 Video/Full|||fs|Full screen\n"
              "ov fr|video|Vid\xC3\xA9o\n"
              "pad A 1 4096\n"
              "pad B 2 8192\n"
              "launcher Kalyth \xC3\xA9"
              "dition|settings.ini|game.exe|-windowed -x=1|fr|Main|seed.ini\n"
              "extract 1 images|cue,bin,iso,img,chd,zip,7z||||extract|dats\\discs.dat|strict\n");
}

TEST_F(Config, LineEndingsAndByteOrderMarksReadTheSame) {
    load(join("\n", "", ""));
    std::string plain = describe();
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"CR LF", join("\r\n", "", "")},
        {"mark on the first line", join("\n", "\xEF\xBB\xBF", "")},
        {"mark on every line", join("\r\n", "", "\xEF\xBB\xBF")},
        {"no final line ending", join("\n", "", "").substr(0, join("\n", "", "").size() - 1)},
    };
    for (const Case& c : cases) {
        reset_config();
        use_dir(tmp);
        load(c.text);
        EXPECT_EQ(describe(), plain) << c.name;
    }
}

// A "#" or ";" starts a comment only as the first character after blanks; inside a value it is
// plain text. The line splits at the first "=", so a later one stays in the value, and a line
// without "=" is ignored.
TEST_F(Config, CommentsAndValueText) {
    load(
        "[launcher]\n"
        "   # title=hash\n"
        "\t; title=semicolon\n"
        "#title=x\n"
        "args = -a ; -b = c  \t\n"
        "exe\t=\t\n"
        "title\n");
    EXPECT_STREQ(LS.game_title, "");
    EXPECT_STREQ(LS.args, "-a ; -b = c");
    EXPECT_STREQ(LS.exe, "");
}

// Section names match exactly: "[ launcher ]" and "[Launcher]" are other sections, and text after
// the closing bracket is ignored. "[extract" has no closing bracket, so it changes nothing and the
// args line still belongs to launcher. None of the four title lines falls under [launcher], hence
// the empty title.
TEST_F(Config, SectionHeaders) {
    load(
        "title=above any section\n"
        "[ launcher ]\n"
        "title=spaced\n"
        "[Launcher]\n"
        "title=capital\n"
        "[launcher] anything after the bracket\n"
        "exe=a.exe\n"
        "[extract\n"
        "args=still launcher\n"
        "[]\n"
        "title=empty section\n");
    EXPECT_STREQ(LS.game_title, "");
    EXPECT_STREQ(LS.exe, "a.exe");
    EXPECT_STREQ(LS.args, "still launcher");
    EXPECT_EQ(X_on, 0);
}

TEST_F(Config, ExtractSectionTurnsImportOnOnlyWithAKeyLine) {
    load("[extract]\n; only a comment\n[launcher]\n");
    EXPECT_EQ(X_on, 0);
    reset_config();
    // Any key line in the section is enough, even one with an unknown key; the other settings then
    // keep their defaults.
    load("[extract]\nunknown=1\n");
    EXPECT_EQ(X_on, 1);
    EXPECT_STREQ(X_dir, "data");
    reset_config();
    load(
        "[extract]\ndir=a\naccept=iso\nverify=x,y\nset=Game/Disc\ncmd=ex {src} {dst}\nmode=extract\ndir=b\n"
        "dat=d.dat\ncheck=Strict\n");
    // "dir" is given twice and the last one wins, while "Strict" keeps its capital because the
    // value is stored as written.
    EXPECT_EQ(describe().substr(describe().find("extract ")),
              "extract 1 b|iso|x,y|Game/Disc|ex {src} {dst}|extract|d.dat|Strict\n");
}

TEST_F(Config, LauncherKeys) {
    load(
        "[launcher]\n"
        "title=First\n"
        "title=Second\n"
        "seed= Main / base.ini \n"
        "seed=bare.ini\n"
        "lang=fr-CA\n"
        "other=ignored\n");
    // The last title wins. The seed value is trimmed as a whole and then split at its first "/",
    // with the blanks around the slash kept. "seed=bare.ini" has no slash and leaves the earlier
    // pair in place.
    EXPECT_STREQ(LS.game_title, "Second");
    EXPECT_STREQ(LS.seed_section, "Main ");
    EXPECT_STREQ(LS.seed_file, " base.ini");
    EXPECT_STREQ(LS.lang, "fr-CA");
    reset_config();
    load("[launcher]\nseed=Sec/dir/file.ini\n");
    // Only the first slash separates section from file, so the file part may itself contain
    // directories.
    EXPECT_STREQ(LS.seed_section, "Sec");
    EXPECT_STREQ(LS.seed_file, "dir/file.ini");
}

// A declaration needs a "/" in its first part and at least three parts, though the label may be
// empty. Types print as bool 0, choice 1, int 2, path 3, text 4 and pad 5, and an unknown, empty
// or capitalised type becomes text. An int without a usable range gets 0-100, and a lone "5" gives
// 5-100. In "-5--1" the first minus is a sign, so the range runs from -5 to -1. Unlike the seed,
// section and key are trimmed around the first slash.
TEST_F(Config, FieldDeclarations) {
    struct Case {
        const char* line;
        const char* expect;  // describe()'s field line, or "" when the line is ignored
    } cases[] = {
        {"w=Video/Width|int|Width|30-240|60", "field 0 2 30-240 Video/Width|30-240|60|w|Width"},
        {"w=Video/Width|int|Width|5", "field 0 2 5-100 Video/Width|5||w|Width"},
        {"w=Video/Width|int|Width", "field 0 2 0-100 Video/Width|||w|Width"},
        {"w=Video/Width|int|Width|many|7", "field 0 2 0-100 Video/Width|many|7|w|Width"},
        {"w=Video/Width|int|Width|-5--1", "field 0 2 -5--1 Video/Width|-5--1||w|Width"},
        {"w=Video/Width|Int|Width", "field 0 4 0-0 Video/Width|||w|Width"},
        {"w=Video/Width|boool|Width", "field 0 4 0-0 Video/Width|||w|Width"},
        {"w=Video/Width||Width", "field 0 4 0-0 Video/Width|||w|Width"},
        {"w=a/b| bool |", "field 0 0 0-0 a/b|||w|"},
        {"w=a/b|choice|L|x=1,y=2|2", "field 0 1 0-0 a/b|x=1,y=2|2|w|L"},
        {"w=a/b|path|L", "field 0 3 0-0 a/b|||w|L"},
        {"w=a/b|pad|L|||", "field 0 5 0-0 a/b|||w|L"},
        {"w= S p / k/x |text| A label |o| d |sixth|seventh", "field 0 4 0-0 S p/k/x|o|d|w|A label"},
        {"abcdefghijklmnopqrs=a/b|bool|L", "field 0 0 0-0 a/b|||abcdefghijklmno|L"},
        {"w=Video/Width|int", ""},
        {"w=VideoWidth|int|Width", ""},
        {"w=", ""},
        {"w=||", ""},
    };
    for (const Case& c : cases) {
        reset_config();
        use_dir(tmp);
        load(std::string("[tab.t]\n") + c.line + "\n");
        std::string got = describe();
        size_t at = got.find("field ");
        // Cuts out the first field line without its line ending, or gives an empty text when the
        // declaration was ignored.
        std::string field = at == std::string::npos ? "" : got.substr(at, got.find('\n', at) - at);
        EXPECT_EQ(field, c.expect) << c.line;
        // Only the first field line is compared above, so this catches a declaration that adds
        // more than one row.
        EXPECT_LE(nf, 1) << c.line;
    }
}

// The description is all that follows the fifth "|": a "|" in it is its own,
// as today's declarations with more parts always kept the default whole.
TEST_F(Config, FieldDescriptionIsTheRestAfterTheFifthBar) {
    struct Case {
        const char* line;
        const wchar_t* desc;
        const char* def;
    } cases[] = {
        {"w=a/b|text|L|o|d|What it does", L"What it does", "d"},
        {"w=a/b|text|L|o|d|  spaced | with bars |x  ", L"spaced | with bars |x", "d"},
        {"w= S p / k/x |text| A label |o| d |sixth|seventh", L"sixth|seventh", "d"},
        {"w=a/b|int|L|1-5||Steps", L"Steps", ""},
        {"w=a/b|bool|L||1|\xC3\x89"
         "cran entier",
         L"\u00c9cran entier", "1"},
        {"w=a/b|text|L|o|d", L"", "d"},
        {"w=a/b|text|L|o|d|", L"", "d"},
        {"w=a/b|text|L|o|d| ", L"", "d"},
        {"w=a/b|text|L", L"", ""},
    };
    for (const Case& c : cases) {
        reset_config();
        use_dir(tmp);
        load(std::string("[tab.t]\n") + c.line + "\n");
        ASSERT_EQ(nf, 1) << c.line;
        EXPECT_STREQ(F[0].desc, c.desc) << c.line;
        EXPECT_STREQ(F[0].def, c.def) << c.line;
    }
    // A description longer than its buffer keeps whole characters only.
    reset_config();
    use_dir(tmp);
    std::string e(DESC_CAP, 'x');
    // The first description is one character too long for its buffer. The second leaves room for a
    // single unit in front of a character that takes two in UTF-16.
    load("[tab.t]\nf=s/k|bool|L|||" + e + "\ng=s/k|bool|L|||" + std::string(DESC_CAP - 2, 'y') +
         "\xF0\x9F\x98\x80\n");
    ASSERT_EQ(nf, 2);
    EXPECT_EQ(std::wstring(F[0].desc), std::wstring(DESC_CAP - 1, L'x'));
    // The emoji needs two units and only one is left: it goes whole.
    EXPECT_EQ(std::wstring(F[1].desc), std::wstring(DESC_CAP - 2, L'y'));
}

// A repeated header replaces the earlier one, but a repeated field id does not: both "x" lines
// become rows of their own, in file order.
TEST_F(Config, TabHeadersAndRepeatedKeys) {
    load(
        "[tab.a]\n"
        "header=First\n"
        "x=s/k|bool|One\n"
        "header=Caf\xC3\xA9\n"
        "x=s/k|bool|Two\n"
        "[tab.b]\n"
        "y=s/k|bool|Three\n");
    ASSERT_EQ(nt, 2);
    EXPECT_STREQ(T[0].header, L"Caf\u00e9");
    EXPECT_STREQ(T[1].header, L"");
    ASSERT_EQ(nf, 3);
    EXPECT_STREQ(F[0].label, L"One");
    EXPECT_STREQ(F[1].label, L"Two");
    EXPECT_EQ(F[2].tab, 1);
}

// The lines of the tab that does not fit must be dropped, not added to the twelfth tab. That is
// why the last header must still be H11 and the field count 12. The [launcher] section that
// follows is read as usual.
TEST_F(Config, ThirteenthTabIsIgnoredWithItsLines) {
    std::string text;
    for (int t = 0; t < 13; t++) {
        text += "[tab.t" + std::to_string(t) + "]\nheader=H" + std::to_string(t) + "\n";
        text += "f=s/k" + std::to_string(t) + "|bool|L\n";
    }
    text += "late=s/late|bool|L\n[launcher]\ntitle=after\n";
    load(text);
    ASSERT_EQ(nt, 12);
    ASSERT_EQ(nf, 12);
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(F[i].tab, i);
        EXPECT_EQ(std::string(F[i].key), "k" + std::to_string(i));
    }
    EXPECT_STREQ(T[11].header, L"H11");
    EXPECT_STREQ(LS.game_title, "after");
}

TEST_F(Config, TablesStopAtTheirLimits) {
    std::string text = "[tab.t]\n";
    for (int i = 0; i < 100; i++) text += "f" + std::to_string(i) + "=s/k|bool|L\n";
    text += "[lang.fr]\n";
    for (int i = 0; i < 405; i++) text += "k" + std::to_string(i) + "=v\n";
    text += "[pad]\nmap=";
    // The whole map line is about 300 bytes, well within one read, so it is the table limit of 32
    // that stops it and not the line buffer. Codes start at 1, which makes the last kept one 32.
    for (int i = 1; i <= 35; i++) text += "b" + std::to_string(i) + ":" + std::to_string(i) + ":1,";
    text += "\n";
    load(text);
    EXPECT_EQ(nf, 96);
    EXPECT_STREQ(F[95].id, "f95");
    EXPECT_EQ(nov, 400);
    EXPECT_STREQ(OV[399].key, "k399");
    EXPECT_EQ(np_, 32);
    EXPECT_EQ(P[31].code, 32);
}

// Each map line starts the pad table afresh instead of adding to it, so three entries shrink to
// one. The unknown key between them has no effect.
TEST_F(Config, TwoPadMapLinesKeepTheSecond) {
    load("[pad]\nmap=A:1:1,B:2:2,C:3:3\nother=Z:9:9\nmap=D:4:4\n");
    ASSERT_EQ(np_, 1);
    EXPECT_STREQ(P[0].name, L"D");
}

TEST_F(Config, OverlongLineGoesOnAsAFollowingLine) {
    // 799 bytes fill the buffer; what follows is read as a line of its own.
    std::string title = "title=" + std::string(INI_LINE_CAP - 1 - 6, 'x');
    load("[launcher]\n" + title + "exe=tail.exe\n");
    EXPECT_EQ(strlen(LS.game_title), sizeof LS.game_title - 1);
    EXPECT_STREQ(LS.exe, "tail.exe");
}

TEST_F(Config, TailOfAnOverlongCommentIsALiveSetting) {
    // The comment fills the 799-byte buffer: what follows it on its line is read
    // as a line of its own, and the line after it is read as usual.
    load("[launcher]\n; " + std::string(INI_LINE_CAP - 1 - 2, 'c') + "exe=tail.exe\ntitle=next\n");
    EXPECT_STREQ(LS.exe, "tail.exe");
    EXPECT_STREQ(LS.game_title, "next");
}

TEST_F(Config, TextsAreCutToTheirBuffers) {
    std::string e100;
    for (int i = 0; i < 100; i++) e100 += "\xC3\xA9";
    std::string longid(70, 'i');
    // Each line stays below 799 bytes, the longest being the translation with 90 + 1 + 700 = 791,
    // so the cuts checked below come from the separate buffers and not from the line buffer.
    // Fields are stored in file order: f, h, g.
    load(
        "[launcher]\n"
        "args=" +
        std::string(600, 'a') +
        "\n"
        "lang=abcdefghijklmnopqrstuvwxyz\n"
        "seed=" +
        std::string(60, 's') + "/" + std::string(300, 'f') +
        "\n"
        "[extract]\nset=" +
        std::string(150, 'k') + "\ncmd=" + std::string(750, 'c') +
        "\n"
        "[tab." +
        longid +
        "]\n"
        "header=" +
        e100 + e100 +
        "\n"
        "f=" +
        std::string(60, 's') + "/" + std::string(60, 'k') + "|bool|" + e100 +
        "\n"
        "h=s/k|text|L|" +
        std::string(300, 'o') + "|" + std::string(80, 'd') +
        "\n"
        "g=s/k|bool|" +
        std::string(94, 'a') +
        "\xF0\x9F\x98\x80\n"
        "[lang." +
        std::string(20, 'c') + "]\n" + std::string(90, 'k') + "=" + std::string(700, 'v') + "\n");
    EXPECT_EQ(strlen(LS.args), 511u);
    EXPECT_STREQ(LS.lang, "abcdefghijklmno");
    EXPECT_EQ(strlen(LS.seed_section), 47u);
    EXPECT_EQ(strlen(LS.seed_file), 259u);
    EXPECT_EQ(strlen(X_set), 99u);
    EXPECT_EQ(strlen(X_cmd), 699u);
    ASSERT_EQ(nt, 1);
    // The section name keeps 63 bytes, so the id after "tab." keeps 47 of them.
    EXPECT_EQ(std::string(T[0].id), std::string(47, 'i'));
    EXPECT_EQ(wcslen(T[0].label), 47u);
    // Wide texts are limited in units and not in bytes: the header holds 200 letters of two bytes
    // each, and 159 of them are kept.
    EXPECT_EQ(std::wstring(T[0].header), std::wstring(159, L'\u00e9'));
    ASSERT_EQ(nf, 3);
    EXPECT_EQ(strlen(F[0].sec), 47u);
    EXPECT_EQ(strlen(F[0].key), 47u);
    EXPECT_EQ(std::wstring(F[0].label), std::wstring(95, L'\u00e9'));
    EXPECT_EQ(strlen(F[1].opts), 255u);
    EXPECT_EQ(strlen(F[1].def), 63u);
    // The emoji needs two units and only one is left: it goes whole.
    EXPECT_EQ(std::wstring(F[2].label), std::wstring(94, L'a'));
    ASSERT_EQ(nov, 1);
    EXPECT_EQ(strlen(OV[0].code), 15u);
    EXPECT_EQ(strlen(OV[0].key), 79u);
    EXPECT_EQ(strlen(OV[0].value), 599u);
}

TEST_F(Config, DeclarationLongerThanItsWorkingBufferIsCut) {
    // 599 bytes of the declaration count: the default part is cut short.
    std::string opts(560, 'o');
    load("[tab.t]\nf=s/k|int|L|" + opts + "|" + std::string(100, 'd') + "\n");
    ASSERT_EQ(nf, 1);
    EXPECT_EQ(strlen(F[0].opts), 255u);
    // The parts before the default take 10 + 560 bytes and one more "|", so 599 - 571 = 28 letters
    // of it remain. The options are found at their full 560 bytes and only cut to 255 when stored.
    EXPECT_EQ(strlen(F[0].def), 599u - strlen("s/k|int|L|") - 560 - 1);
}

// The tab id keeps the raw bytes, while the label made from it is converted. How broken bytes turn
// out is left open: the label must be non-empty and within its buffer, and the valid text between
// them must survive.
TEST_F(Config, InvalidUtf8StaysBoundedAndTerminated) {
    load(
        "[tab.\xFF\xFE]\n"
        "header=\xC3\n"
        "f=s/k|bool|\x80\x80 ok \xE2\x82\n");
    ASSERT_EQ(nt, 1);
    EXPECT_STREQ(T[0].id, "\xFF\xFE");
    EXPECT_GT(wcslen(T[0].label), 0u);
    EXPECT_LT(wcslen(T[0].label), 48u);
    ASSERT_EQ(nf, 1);
    EXPECT_NE(wcsstr(F[0].label, L" ok "), nullptr);
}

// The two ends differ: blanks, tabs, CR and LF are cut from the end, but only blanks and tabs from
// the start, so "\r\nx" stays whole. A vertical tab counts as text.
TEST(Trim, CutsBlanksAndLineEndings) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b \t\r\n", "a b"}, {"\t\tx", "x"},    {"", ""},           {" \t \r\n", ""},
        {"\r\nx", "\r\nx"},      {"x\n\r \n", "x"}, {"a\x0b", "a\x0b"},
    };
    for (const Case& c : cases) {
        char buf[32];
        copy_bytes(buf, sizeof buf, c.in);
        char* r = trim(buf);
        EXPECT_STREQ(r, c.out) << c.in;
        // The result points into the caller's buffer, at most at its terminator, so it is valid
        // only as long as that buffer is.
        EXPECT_TRUE(r >= buf && r <= buf + strlen(c.in)) << c.in;
    }
}

TEST(FindDir, IsTheExecutablesFolderWithoutBackslash) {
    reset_config();
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(NULL, exe, MAX_PATH);
    *wcsrchr(exe, L'\\') = 0;
    find_dir();
    EXPECT_STREQ(dir, exe);
    ASSERT_GT(wcslen(dir), 0u);
    // compute_derived() puts its own backslash between dir and the file name, so dir must not end
    // in one.
    EXPECT_NE(dir[wcslen(dir) - 1], L'\\');
}

TEST_F(Config, LoadConfigReadsLauncherIniInDir) {
    // Written directly instead of through load(), because load_config() takes no path and has to
    // find the file through the directory set in SetUp.
    write_file(tmp.file(L"launcher.ini"), "[launcher]\ntitle=Beside\n");
    load_config();
    EXPECT_STREQ(LS.game_title, "Beside");
}

// The capacity includes the terminator: "ab" and a two-byte letter need 5, and with 4 the letter
// is dropped whole. Stray continuation bytes belong to no character, so they are kept one by one
// for as long as they fit.
TEST(CopyUtf8, NeverSplitsACharacter) {
    struct Case {
        const char* src;
        size_t cap;
        const char* out;
    } cases[] = {
        {"ab\xC3\xA9", 4, "ab"},
        {"ab\xC3\xA9", 5, "ab\xC3\xA9"},
        {"a\xF0\x9F\x98\x80", 4, "a"},
        {"a\xF0\x9F\x98\x80", 5, "a"},
        {"a\xF0\x9F\x98\x80"
         "b",
         6, "a\xF0\x9F\x98\x80"},
        {"\x80\x80\x80\x80\x80", 3, "\x80\x80"},
        // A stray continuation byte after a whole character is no reason to drop it.
        {"ab\xC3\xA9\x80", 5, "ab\xC3\xA9"},
        {"a\xE2\x82\xAC\x80\x80", 6, "a\xE2\x82\xAC\x80"},
        {"abc", 1, ""},
    };
    for (const Case& c : cases) {
        char buf[16];
        copy_utf8(buf, c.cap, c.src);
        EXPECT_STREQ(buf, c.out) << c.src << " " << c.cap;
    }
}

TEST_F(Config, LoadConfigFileReadsAnExplicitPath) {
    write_file(tmp.file(L"other.ini"), "[launcher]\ntitle=Other\n");
    load_config_file(tmp.file(L"other.ini").c_str());
    EXPECT_STREQ(LS.game_title, "Other");
    // A file that cannot be opened leaves the settings as they were; they do not go back to the
    // defaults.
    load_config_file(tmp.file(L"absent.ini").c_str());
    EXPECT_STREQ(LS.game_title, "Other");
}

TEST_F(Config, DerivedValues) {
    copy_wide(dir, 260, L"C:\\kit");
    // With no file loaded, the fallbacks are used. The one for game_ini is also written back to
    // LS.game_ini, so code reading the setting sees the same name as the derived path.
    compute_derived();
    EXPECT_STREQ(LS.game_ini, "game.ini");
    EXPECT_STREQ(gameini_w, L"game.ini");
    EXPECT_STREQ(ini_game, "C:\\kit\\game.ini");
    EXPECT_STREQ(exe_name, L"tavrox_kalyth_qm7r.exe");
    EXPECT_STREQ(exe_args, L"");
    EXPECT_STREQ(game_title_w, L"Tavrin Kalyth");

    // An empty title counts as no title and gets the fallback, while the other keys replace the
    // values of the first half.
    load("[launcher]\ntitle=\ngame_ini=cfg\\r\xC3\xA9glages.ini\nexe=bin\\g.exe\nargs=-a \xC3\xA9\n");
    copy_wide(dir, 260, L"C:\\kit");
    compute_derived();
    EXPECT_STREQ(game_title_w, L"Tavrin Kalyth");
    EXPECT_STREQ(gameini_w, L"cfg\\r\u00e9glages.ini");
    char expect[520];
    // ini_game is in the system's ANSI code page, where the accented letter has different bytes
    // from one machine to another, so the expected text is converted at run time.
    wide_to_acp(expect, sizeof expect, L"C:\\kit\\cfg\\r\u00e9glages.ini");
    EXPECT_STREQ(ini_game, expect);
    EXPECT_STREQ(exe_name, L"bin\\g.exe");
    EXPECT_STREQ(exe_args, L"-a \u00e9");
}

TEST_F(Config, DerivedTitleIsCutAtACharacterBoundary) {
    std::string t(158, 't');
    // The last character takes four bytes in the file and two units in UTF-16. It must vanish
    // whole, without leaving half of it at the end of the title.
    load("[launcher]\ntitle=" + t + "\xF0\x9F\x98\x80\n");
    compute_derived();
    EXPECT_EQ(std::wstring(game_title_w), std::wstring(158, L't'));
}

TEST_F(Config, DerivedPathsStayBoundedWithALongDirectory) {
    std::wstring d(259, L'd');
    copy_wide(dir, 260, d.c_str());
    copy_bytes(LS.game_ini, sizeof LS.game_ini, std::string(259, 'g').c_str());
    compute_derived();
    // 259 letters of directory, one backslash and 259 letters of file name make 519, so the
    // longest inputs are joined without a cut and the backslash sits at index 259.
    EXPECT_EQ(strlen(ini_game), 519u);
    EXPECT_EQ(ini_game[259], '\\');
}

}  // namespace
