// Resolution fields: the screen's modes as a played display reports them
// (repeats per refresh rate and depth, any order), the texts a resolution is
// stored as, and what the list shows and Save writes, kept values included.
#include "config_test_util.h"

#include <string.h>
#include <string>
#include <vector>

using namespace cfgtest;

namespace {

struct PlayedMode {
    DWORD w, h, hz, bits;
};
std::vector<PlayedMode> played;
PlayedMode played_current;
std::vector<std::wstring> devices_asked;

BOOL WINAPI play_display(LPCWSTR device, DWORD mode, DEVMODEW* dm) {
    devices_asked.push_back(device ? device : L"(null)");
    if (dm->dmSize != sizeof(DEVMODEW)) return FALSE;
    PlayedMode m;
    if (mode == ENUM_CURRENT_SETTINGS) {
        if (!played_current.w) return FALSE;
        m = played_current;
    } else {
        if (mode >= played.size()) return FALSE;
        m = played[mode];
    }
    dm->dmPelsWidth = m.w;
    dm->dmPelsHeight = m.h;
    dm->dmDisplayFrequency = m.hz;
    dm->dmBitsPerPel = m.bits;
    return TRUE;
}

std::vector<std::pair<int, int>> listed() {
    std::vector<std::pair<int, int>> v;
    for (int k = 0; k < nscreen_modes; k++) v.push_back({screen_modes[k].w, screen_modes[k].h});
    return v;
}

class Resolution : public ::testing::Test {
  protected:
    TempDir tmp;
    void SetUp() override {
        reset_config();
        use_dir(tmp);
        display_settings = play_display;
        devices_asked.clear();
        // A 1080p screen as a driver lists it: each size per refresh rate and
        // depth, not in order, and a broken entry of no size.
        played = {{1280, 720, 60, 32},  {1920, 1080, 60, 32}, {1920, 1080, 144, 32}, {800, 600, 60, 16},
                  {1280, 1024, 75, 32}, {0, 0, 60, 32},       {1920, 1080, 60, 16},  {1280, 720, 120, 32},
                  {1920, 1200, 60, 32}, {800, 600, 60, 32}};
        played_current = {1920, 1080, 144, 32};
        read_screen_modes(L"\\\\.\\DISPLAY2");
    }
    void TearDown() override {
        for (int i = 0; i < nf; i++)
            if (F[i].hCtl) DestroyWindow(F[i].hCtl);
        display_settings = EnumDisplaySettingsW;
        reset_config();
        nscreen_modes = 0;
    }
    void setup(const std::string& fields, const std::string& game = "") {
        write_file(tmp.file(L"launcher.ini"), "[tab.t]\n" + fields);
        load_config_file(tmp.file(L"launcher.ini").c_str());
        compute_derived();
        if (!game.empty()) write_file(tmp.file(L"game.ini"), game);
    }
    void build() {
        for (int i = 0; i < nf; i++) {
            char v[VALUE_CAP];
            load_value(i, v, sizeof v);
            F[i].hCtl = make_control(L"COMBOBOX", L"", CBS_DROPDOWNLIST);
            ASSERT_NE(F[i].hCtl, (HWND)NULL);
            show_value(i, v);
        }
    }
    std::vector<std::wstring> items(int i) {
        std::vector<std::wstring> v;
        int n = (int)SendMessageW(F[i].hCtl, CB_GETCOUNT, 0, 0);
        for (int k = 0; k < n; k++) {
            wchar_t buf[100];
            SendMessageW(F[i].hCtl, CB_GETLBTEXT, k, (LPARAM)buf);
            v.push_back(buf);
        }
        return v;
    }
    std::wstring shown(int i) {
        int s = (int)SendMessageW(F[i].hCtl, CB_GETCURSEL, 0, 0);
        if (s < 0) return L"(none)";
        return items(i)[s];
    }
    void pick(int i, int k) { SendMessageW(F[i].hCtl, CB_SETCURSEL, k, 0); }
    std::string game_file() { return read_file(tmp.file(L"game.ini")); }
    std::string get(const char* key) {
        char v[VALUE_CAP];
        GetPrivateProfileStringA("Video", key, MISSING_MARK, v, sizeof v, ini_game);
        return v;
    }
};

TEST_F(Resolution, ModesAreDistinctSizesWidestFirstThenTallest) {
    std::vector<std::pair<int, int>> expect = {
        {1920, 1200}, {1920, 1080}, {1280, 1024}, {1280, 720}, {800, 600}};
    EXPECT_EQ(listed(), expect);
    EXPECT_EQ(screen_current.w, 1920);
    EXPECT_EQ(screen_current.h, 1080);
    ASSERT_FALSE(devices_asked.empty());
    for (const std::wstring& d : devices_asked) EXPECT_EQ(d, L"\\\\.\\DISPLAY2");
    // Read again for another screen: nothing of the first stays.
    played = {{640, 480, 60, 32}};
    played_current = {0, 0, 0, 0};
    read_screen_modes(NULL);
    EXPECT_EQ(listed(), (std::vector<std::pair<int, int>>{{640, 480}}));
    EXPECT_EQ(screen_current.w, 0);
    played.clear();
    read_screen_modes(NULL);
    EXPECT_EQ(nscreen_modes, 0);
}

TEST_F(Resolution, AScreenOfMoreSizesThanTheTableKeepsTheWidest) {
    played.clear();
    for (DWORD w = 1; w <= MAX_SCREEN_MODES + 40; w++) played.push_back({w, 100, 60, 32});
    read_screen_modes(NULL);
    ASSERT_EQ(nscreen_modes, (int)MAX_SCREEN_MODES);
    EXPECT_EQ(screen_modes[0].w, MAX_SCREEN_MODES + 40);
    EXPECT_EQ(screen_modes[MAX_SCREEN_MODES - 1].w, 41);
}

TEST_F(Resolution, StoredTextsReadBackOnlyAsTheyAreWritten) {
    struct Case {
        const char *text, *sep;
        int ok, w, h;
    } cases[] = {
        {"1920x1080", "x", 1, 1920, 1080},
        {"1920*1080", "*", 1, 1920, 1080},
        {"800, 600", ", ", 1, 800, 600},
        {"1920X1080", "x", 0, 0, 0},
        {"1920 x 1080", "x", 0, 0, 0},
        {"01920x1080", "x", 0, 0, 0},
        {"1920x", "x", 0, 0, 0},
        {"x1080", "x", 0, 0, 0},
        {"1920x1080x", "x", 0, 0, 0},
        {"-1920x1080", "x", 0, 0, 0},
        {"123456x1", "x", 0, 0, 0},
        {"", "x", 0, 0, 0},
        {"0x0", "x", 0, 0, 0},
        {"1920\n1080", "\n", 1, 1920, 1080},
    };
    for (const Case& c : cases) {
        int32_t w = 0, h = 0;
        EXPECT_EQ(parse_resolution(c.text, c.sep, &w, &h), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(w * 100000 + h, c.w * 100000 + c.h) << c.text;
        }
    }
}

// What the list shows and Save writes, for one key in the default separator,
// one key in the field's own, and two keys; stored, defaulted and missing.
TEST_F(Resolution, ListShowsTheValueAndSaveWritesItInTheFieldsFormat) {
    setup(
        "a=Video/res|resolution|A\n"                        // stored, listed
        "b=Video/size|resolution|B|*|1280x720\n"            // default in x, stored with *
        "c=Video/w+h|resolution|C||800x600\n"               // two keys, default
        "d=Video/none|resolution|D\n"                       // nothing: the current mode
        "e=Video/ew + eh|resolution|E|ignored|1280*1024\n"  // two keys, one stored
        "f=Video/own|resolution|F|*|1280*1024\n",           // default in the field's separator
        "[Video]\nres=1280x1024\neh=600\n");
    ASSERT_EQ(nf, 6);
    EXPECT_STREQ(F[2].key, "w");
    EXPECT_STREQ(F[2].key2, "h");
    EXPECT_STREQ(F[4].key, "ew");
    EXPECT_STREQ(F[4].key2, "eh");
    build();
    const std::vector<std::wstring> modes = {L"1920 \u00d7 1200", L"1920 \u00d7 1080", L"1280 \u00d7 1024",
                                             L"1280 \u00d7 720", L"800 \u00d7 600"};
    for (int i = 0; i < nf; i++)
        if (i != 4) {
            EXPECT_EQ(items(i), modes) << i;
        }
    // e: a default in two keys is WIDTHxHEIGHT only, so the missing width
    // is the current mode's; with the stored height it names no mode: kept.
    const wchar_t* expect_shown[] = {L"1280 \u00d7 1024", L"1280 \u00d7 720", L"800 \u00d7 600",
                                     L"1920 \u00d7 1080", L"1920 \u00d7 600", L"1280 \u00d7 1024"};
    for (int i = 0; i < nf; i++) EXPECT_EQ(shown(i), expect_shown[i]) << i;
    std::vector<std::wstring> with_kept = modes;
    with_kept.push_back(L"1920 \u00d7 600");
    EXPECT_EQ(items(4), with_kept);
    ASSERT_EQ(save(), SAVE_OK);
    const char* saved[][2] = {{"res", "1280x1024"}, {"size", "1280*720"},  {"w", "800"},
                              {"h", "600"},         {"none", "1920x1080"}, {"ew", "1920"},
                              {"eh", "600"},        {"own", "1280*1024"}};
    for (auto& kv : saved) EXPECT_EQ(get(kv[0]), kv[1]) << kv[0];
    pick(0, 0);
    pick(2, 1);
    pick(4, 4);
    ASSERT_EQ(save(), SAVE_OK);
    const char* picked[][2] = {
        {"res", "1920x1200"}, {"w", "1920"}, {"h", "1080"}, {"ew", "800"}, {"eh", "600"}};
    for (auto& kv : picked) EXPECT_EQ(get(kv[0]), kv[1]) << kv[0];
}

// A stored value the screen does not list is shown after the modes and saved
// byte for byte until another is picked; a picked mode is written as the
// field writes one.
TEST_F(Resolution, AValueTheScreenLacksIsKeptAndSavedAsItIs) {
    struct Case {
        const char* decl;
        const char* game;
        const wchar_t* label;
        const char* saved;  // the [Video] lines after Save
    } cases[] = {
        {"r=Video/res|resolution|R", "res=3840x2160", L"3840 \u00d7 2160", "res=3840x2160"},
        {"r=Video/res|resolution|R", "res=1920 x 1080", L"1920 x 1080", "res=1920 x 1080"},
        {"r=Video/res|resolution|R", "res=", L"(none)", "res="},
        {"r=Video/res|resolution|R|*", "res=1920x1080", L"1920x1080", "res=1920x1080"},
        {"r=Video/w+h|resolution|R", "w=auto\r\nh=1080", L"auto \u00d7 1080", "w=auto\r\nh=1080"},
        {"r=Video/w+h|resolution|R", "w=2560\r\nh=1080", L"2560 \u00d7 1080", "w=2560\r\nh=1080"},
    };
    for (const Case& c : cases) {
        reset_config();
        use_dir(tmp);
        DeleteFileW(tmp.file(L"game.ini").c_str());
        setup(std::string(c.decl) + "\n", std::string("[Video]\r\n") + c.game + "\r\n");
        build();
        std::vector<std::wstring> shown_items = items(0);
        EXPECT_EQ(shown(0), c.label) << c.game;
        EXPECT_EQ(shown_items.size(), (size_t)nscreen_modes + (c.label[0] == L'(' ? 0 : 1)) << c.game;
        ASSERT_EQ(save(), SAVE_OK);
        EXPECT_EQ(game_file(), std::string("[Video]\r\n") + c.saved + "\r\n") << c.game;
        pick(0, 3);
        ASSERT_EQ(save(), SAVE_OK);
        std::string written = game_file();
        bool two = strchr(c.decl, '+') != NULL;
        EXPECT_EQ(written, two ? "[Video]\r\nw=1280\r\nh=720\r\n"
                               : (strstr(c.decl, "|*") ? "[Video]\r\nres=1280*720\r\n"
                                                       : "[Video]\r\nres=1280x720\r\n"))
            << c.game;
        DestroyWindow(F[0].hCtl);
        F[0].hCtl = NULL;
    }
}

// A screen that reports nothing: the stored value, or the default, is the
// one entry; without either, nothing is selected and nothing is made up.
TEST_F(Resolution, AScreenWithoutModesShowsOnlyWhatIsKnown) {
    played.clear();
    played_current = {0, 0, 0, 0};
    read_screen_modes(NULL);
    setup(
        "a=Video/a|resolution|A\nb=Video/b|resolution|B||1280x720\nc=Video/c|resolution|C\n"
        "d=Video/w+h|resolution|D\n",
        "[Video]\nc=1024x768\n");
    build();
    EXPECT_EQ(items(0).size(), 0u);
    EXPECT_EQ(shown(0), L"(none)");
    EXPECT_EQ(shown(1), L"1280 \u00d7 720");
    EXPECT_EQ(shown(2), L"1024 \u00d7 768");
    EXPECT_EQ(shown(3), L"(none)");
    ASSERT_EQ(save(), SAVE_OK);
    EXPECT_EQ(game_file(), "[Video]\r\nc=1024x768\r\na=\r\nb=1280x720\r\nw=\r\nh=\r\n");
}

TEST_F(Resolution, TheDefaultIsTheDeclaredOneElseTheCurrentMode) {
    struct Case {
        const char *decl, *value;
    } cases[] = {
        {"r=V/r|resolution|R||1600x900", "1600x900"},  {"r=V/r|resolution|R|*|1600x900", "1600*900"},
        {"r=V/r|resolution|R|*|1600*900", "1600*900"}, {"r=V/r|resolution|R||1600*900", "1920x1080"},
        {"r=V/r|resolution|R||wide", "1920x1080"},     {"r=V/w+h|resolution|R||1600x900", "1600\n900"},
        {"r=V/w+h|resolution|R", "1920\n1080"},        {"r=V/r|resolution|R|9|1600x900", "1600x900"},
    };
    for (const Case& c : cases) {
        reset_config();
        use_dir(tmp);
        setup(std::string(c.decl) + "\n");
        char v[VALUE_CAP];
        load_value(0, v, sizeof v);
        EXPECT_STREQ(v, c.value) << c.decl;
    }
}

}  // namespace
