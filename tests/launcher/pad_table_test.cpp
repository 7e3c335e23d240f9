// The [pad] map parser and the captions of pad fields' capture buttons.
#include "config_test_util.h"

#include <string.h>
#include <string>

using namespace cfgtest;

namespace {

// The table as "name code mask" entries joined by ";".
std::string table() {
    std::string s;
    // Large enough for the separator, a name of 23 UTF-16 units, at most 69 bytes in UTF-8, and
    // two numbers.
    char line[256];
    for (int k = 0; k < np_; k++) {
        snprintf(line, sizeof line, "%s%s %d %u", k ? ";" : "", narrow(P[k].name).c_str(), P[k].code,
                 P[k].mask);
        s += line;
    }
    return s;
}

void map(const std::string& value) {
    // pad_map cuts the text apart in place, so it gets a writable copy and the caller's string
    // stays whole for the failure message.
    char buf[1024];
    copy_bytes(buf, sizeof buf, value.c_str());
    pad_map(buf);
}

// Masks follow C prefixes: 010 is 8, 0x10 is 16, and -1 wraps to 4294967295. Text after the mask's
// digits is ignored, but a space between the code and its colon drops the entry, as do a missing
// part or a code that is no number. An empty name is accepted.
TEST(PadMap, Entries) {
    std::string e30;
    for (int i = 0; i < 30; i++) e30 += "\xC3\xA9";
    // Each euro sign takes three bytes, so the 63-byte limit leaves 21 of them, before the limit
    // of 23 units is reached. In the emoji row 22 letters leave room for one unit, and the
    // surrogate pair needing two is dropped whole.
    std::string euro30;
    for (int i = 0; i < 30; i++) euro30 += "\xE2\x82\xAC";
    struct Case { std::string value; std::string expect; } cases[] = {
        {"A:1:0x1000,B:2:0x2000", "A 1 4096;B 2 8192"},
        {"a:1:010,b:2:0x10,c:3:10,d:4:0X1f", "a 1 8;b 2 16;c 3 10;d 4 31"},
        {"  Left \t: 5:  0x10 ,\tRight\t:\t6:\t7\t", "Left 5 16;Right 6 7"},
        {"m:-3:+0x20,n:+4:-1", "m -3 32;n 4 4294967295"},
        {"LT:10:0x10000,RT:11:0x20000", "LT 10 65536;RT 11 131072"},
        {":7:7", " 7 7"},
        {"t:8:0x10junk,u:9:9:10", "t 8 16;u 9 9"},
        {",,A:1:1,,,B:2:2,", "A 1 1;B 2 2"},
        {"nocolon,x:abc:1,y:1,z:1:,w:1:q,v:1 :2,A:B:1:2,ok:1:2", "ok 1 2"},
        {"", ""},
        {",,,", ""},
        // Names keep their first 23 UTF-16 units, and of a long name only its
        // first 63 bytes count.
        {std::string(30, 'n') + ":1:1", std::string(23, 'n') + " 1 1"},
        {e30 + ":1:1", e30.substr(0, 46) + " 1 1"},
        {euro30 + ":1:1", euro30.substr(0, 63) + " 1 1"},
        {std::string(22, 'a') + "\xF0\x9F\x98\x80:1:1", std::string(22, 'a') + " 1 1"},
    };
    for (const Case& c : cases) {
        map(c.value);
        EXPECT_EQ(table(), c.expect) << c.value;
    }
}

TEST(PadMap, StopsAtThirtyTwoValidEntries) {
    std::string value;
    // A bad entry follows each good one; if rejected entries used up slots, the table would end at
    // b16.
    for (int i = 1; i <= 33; i++) value += "b" + std::to_string(i) + ":" + std::to_string(i) + ":1,bad" + std::to_string(i) + ",";
    map(value);
    ASSERT_EQ(np_, 32);
    EXPECT_STREQ(P[31].name, L"b32");
    EXPECT_EQ(P[31].code, 32);
}

TEST(PadMap, EachCallReplacesTheTable) {
    map("A:1:1,B:2:2,C:3:3");
    map("D:4:4");
    EXPECT_EQ(table(), "D 4 4");
    // A text without a valid entry still clears the earlier table.
    map("no entry");
    EXPECT_EQ(np_, 0);
}

class PadCaption : public ::testing::Test {
protected:
    void SetUp() override {
        reset_config();
        // "Zero" has the code that means no button, "Again" repeats the code of "A" so that the
        // first match must win, and the last name has the full 23 characters.
        map("A:1:1,Zero:0:2,Again:1:4,Neg:-5:8," + std::string(23, 'L') + ":99:16");
        nf = 2;
        F[0].type = F[1].type = FT_PAD;
    }
    void TearDown() override { reset_config(); }
    std::wstring caption(int i) {
        wchar_t buf[80];
        pad_caption(i, buf, 80);
        return buf;
    }
};

TEST_F(PadCaption, ByCodeAndLanguage) {
    // The lowest int is written as a subtraction because 2147483648 does not fit an int literal.
    struct Case { int code; int lang; int capturing; const wchar_t* expect; } cases[] = {
        {0, 0, 0, L"(none)"},
        {0, 1, 0, L"(aucun)"},
        {1, 0, 0, L"A  (1)"},
        {1, 1, 0, L"A  (1)"},
        {-5, 0, 0, L"Neg  (-5)"},
        {99, 0, 0, L"LLLLLLLLLLLLLLLLLLLLLLL  (99)"},
        {7, 0, 0, L"#7"},
        {7, 1, 0, L"n\u00b0 7"},
        {-2147483647 - 1, 0, 0, L"#-2147483648"},
        {1, 0, 1, L"Press a button..."},
        {0, 1, 1, L"Appuyez sur un bouton..."},
    };
    for (const Case& c : cases) {
        g_lang = c.lang;
        F[1].code = c.code;
        // cap holds the index of the field being captured. When the row is not capturing it points
        // at field 0, which must not change the caption of field 1.
        cap = c.capturing ? 1 : 0;
        EXPECT_EQ(caption(1), c.expect) << c.code << " " << c.lang << " " << c.capturing;
    }
}

TEST_F(PadCaption, EmptyTableShowsEveryCodeAsANumber) {
    map("");
    F[0].code = 1;
    EXPECT_EQ(caption(0), L"#1");
    F[0].code = 0;
    EXPECT_EQ(caption(0), L"(none)");
}

TEST_F(PadCaption, SmallBufferStaysTerminated) {
    F[0].code = 99;
    wchar_t buf[5];
    // Room for five units means four letters and the terminator.
    pad_caption(0, buf, 5);
    EXPECT_STREQ(buf, L"LLLL");
}

TEST_F(PadCaption, PadTextSetsTheButtonCaption) {
    F[0].hCtl = make_control(L"BUTTON", L"old", 0);
    ASSERT_NE(F[0].hCtl, (HWND)NULL);
    F[0].code = 1;
    pad_text(0);
    EXPECT_EQ(window_text(F[0].hCtl), L"A  (1)");
    // Field 0 is now the one being captured, so the same call shows the prompt instead of the
    // button's name.
    cap = 0;
    pad_text(0);
    EXPECT_EQ(window_text(F[0].hCtl), L"Press a button...");
    DestroyWindow(F[0].hCtl);
    // A field without a button yet is left alone.
    F[1].hCtl = NULL;
    // Nothing is compared here; the check is that the call returns with no window to write to.
    pad_text(1);
}

}  // namespace
