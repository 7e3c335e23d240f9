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
