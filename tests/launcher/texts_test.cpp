// The message table and the bounded text helpers.
#include "kit_launcher.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

TEST(Texts, TableHasBothColumnsForEveryId) {
    for (int id = 0; id < TXT_COUNT; id++) {
        ASSERT_NE(TXT[id][0], nullptr) << id;
        ASSERT_NE(TXT[id][1], nullptr) << id;
    }
    EXPECT_STREQ(TXT[TXT_PRESS_A_BUTTON][0], L"Press a button...");
    EXPECT_STREQ(TXT[TXT_NO_BUTTON][1], L"Aucun bouton.");
}

TEST(Texts, FormatTakesWideForPercentSAndBytesForCapitalS) {
    wchar_t buf[64];
    wfmt(buf, 64, TXT[TXT_WINDOW_TITLE][0], L"Game", "1.2.3");
    EXPECT_STREQ(buf, L"Game - Launcher - version 1.2.3");
}

TEST(Texts, FormatCutsAndTerminates) {
    wchar_t buf[6];
    size_t n = wfmt(buf, 6, L"%s", L"abcdefgh");
    EXPECT_EQ(n, 5u);
    EXPECT_STREQ(buf, L"abcde");
}

TEST(Texts, Utf8CutKeepsWholeCharacters) {
    wchar_t buf[3];
    // U+1F600 needs a surrogate pair: it does not fit after "a" in 2 units.
    utf8_to_wide(buf, 3, "a\xF0\x9F\x98\x80");
    EXPECT_STREQ(buf, L"a");
    wchar_t e[4];
    utf8_to_wide(e, 4, "\xC3\xA9t\xC3\xA9!");
    EXPECT_STREQ(e, L"\u00e9t\u00e9");
}

TEST(Texts, Utf8WithoutCharactersStillFillsTheBuffer) {
    // Stray continuation bytes are no characters to keep whole: each shows as
    // a replacement mark, and the text is not dropped.
    std::string stray(200, '\x80');
    wchar_t buf[8];
    utf8_to_wide(buf, 8, stray.c_str());
    EXPECT_EQ(wcslen(buf), 7u);
    EXPECT_EQ(buf[0], 0xFFFD);
}

// The conversions of a format text in order: the callers pass the same
// arguments whatever the language, so both columns must take them alike.
static std::string conversions(const wchar_t* s) {
    std::string out;
    for (; *s; s++) {
        if (*s != L'%') continue;
        s++;
        if (!*s) break;
        out += (char)*s;
    }
    return out;
}

TEST(Texts, BothColumnsTakeTheSameArguments) {
    for (int id = 0; id < TXT_COUNT; id++)
        EXPECT_EQ(conversions(TXT[id][0]), conversions(TXT[id][1])) << id;
    EXPECT_EQ(conversions(TXT[TXT_VERSION_LINE][1]), "Sss");
    EXPECT_EQ(conversions(TXT[TXT_UNSUPPORTED_FORMAT][1]), "S");
}

TEST(Texts, OnlyOrdinaryBlanks) {
    // French typography would put narrow or non-breaking spaces before ":"
    // and "?"; the launcher's texts use the ordinary blank everywhere.
    for (int id = 0; id < TXT_COUNT; id++)
        for (int lang = 0; lang < 2; lang++)
            for (const wchar_t* p = TXT[id][lang]; *p; p++)
                EXPECT_TRUE(*p != 0x00A0 && *p != 0x202F && *p != 0x2009 && *p != L'\t') << id << " " << lang;
}

TEST(Texts, LookupFollowsTheLanguageIndex) {
    int saved = g_lang;
    g_lang = 1;
    EXPECT_STREQ(tx(TXT_SETTINGS_SAVED), L"R\u00e9glages enregistr\u00e9s.");
    EXPECT_STREQ(tx(TXT_SETTINGS_NOT_SAVED), TXT[TXT_SETTINGS_NOT_SAVED][1]);
    g_lang = 0;
    EXPECT_STREQ(tx(TXT_SETTINGS_SAVED), L"Settings saved.");
    EXPECT_STREQ(tx(TXT_COUNT), L"");
    EXPECT_STREQ(tx(-1), L"");
    g_lang = saved;
}
