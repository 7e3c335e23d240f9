// kit_check against the launcher: for each finding, a small launcher.ini, the
// line and kind kit_check reports, and the effect that the launcher's own
// tables show when it reads the same file.
#include "config_test_util.h"
#include "ini_notes.h"
#include "kit_check.h"
#include "check_tables.h"
#include "kit_import.h"

#include <shellapi.h>
#include <string.h>
#include <string>
#include <vector>

using namespace cfgtest;

namespace {

// A count of zero or less gives the empty string. The count is of copies, not bytes: 100 copies of
// the two-byte C3 A9 make 200 bytes but 100 wide characters, which is what the label case relies
// on when it expects 95 of them to be kept.
std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

// Puts head once and then item n times, with item used as a printf format whose numbers run from 0
// to n - 1. So 97 fields are f0 to f96, and the last one a table of 96 can hold is f95. A
// formatted item must fit in 119 bytes, or snprintf cuts it.
std::string numbered(const char* head, const char* item, int n) {
    std::string r = head;
    for (int i = 0; i < n; i++) {
        char line[120];
        // The index is passed three times to serve formats with one, two or three %d; printf
        // ignores arguments its format does not use. For i = 2, "b%d:%d:1%d," gives "b2:2:12," and
        // "title=v%d\n" gives "title=v2\n".
        snprintf(line, sizeof line, item, i, i, i);
        r += line;
    }
    return r;
}

// The launcher's own start-up reading: the file, the language it picks, its overrides.
void launcher_reads(const std::wstring& path) {
    // The tables are globals, so they are reset first; otherwise entries of an earlier reading
    // could pass for this file's. The overrides come last because they depend on the language
    // picked just before, and the effects in the case table look at the labels and values that
    // result.
    reset_config();
    load_config_file(path.c_str());
    pick_language();
    apply_overrides();
}

// Looks only at the findings of the latest check, K[0] to K[nk - 1], and needs the line and the
// kind to match in the same entry. The wording of the message plays no part.
bool has_finding(int line, int kind) {
    for (int k = 0; k < nk; k++)
        if (K[k].line == line && K[k].kind == kind) return true;
    return false;
}

// One line per finding, in the order kit_check stored them. It is streamed into the assertions so
// that a failed one shows what was really reported.
std::string all_findings() {
    std::string s;
    for (int k = 0; k < nk; k++)
        s += std::to_string(K[k].line) + " " + check_kind_name(K[k].kind) + ": " + K[k].msg + "\n";
    return s;
}

// Effects that need the launcher's controls or files.
int choice_selection() {
    // The selection is read from a real drop-down list that show_value fills through F[0].hCtl, so
    // the handle must be set before the call. It is cleared once the window is destroyed, so that
    // the table keeps no dead handle. The index counts from 0: with entries a=1,b=2 and default 2x
    // the case expects 2, a third line after the two declared ones.
    HWND h = make_control(L"COMBOBOX", L"", CBS_DROPDOWNLIST);
    F[0].hCtl = h;
    show_value(0, F[0].def);
    int sel = (int)SendMessageW(h, CB_GETCURSEL, 0, 0);
    DestroyWindow(h);
    F[0].hCtl = NULL;
    return sel;
}

// Works as choice_selection does, with a check box: show_value gets the declared default as text
// and the tick is read back from the control. The case with default "true" expects no tick.
bool box_ticked() {
    HWND h = make_control(L"BUTTON", L"", BS_AUTOCHECKBOX);
    F[0].hCtl = h;
    show_value(0, F[0].def);
    bool ticked = SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
    DestroyWindow(h);
    F[0].hCtl = NULL;
    return ticked;
}

std::wstring pad_shown() {
    // No control exists here, so the code is taken straight from the default. atoi gives 0 for
    // text without leading digits, so default "A" becomes code 0, for which the case expects
    // "(none)"; default "11" with no such button is expected as "#11".
    F[0].code = atoi(F[0].def);
    wchar_t buf[80];
    pad_caption(0, buf, 80);
    return buf;
}

// What save writes for field 0, an edit box holding its default.
std::string saved_default(const TempDir& tmp) {
    // Runs a whole save into the test's folder and reads the value back from the game's ini, so
    // the result is what a game would find, after any limiting to the range. With range 0-100 and
    // default 250 the case expects "100"; with 10-100 and "abc" it expects "10".
    use_dir(tmp);
    compute_derived();
    wchar_t text[VALUE_CAP];
    // The default is held as bytes in the ANSI code page, while the edit box takes wide text, so
    // it is converted before the control is made.
    acp_to_wide(text, VALUE_CAP, F[0].def);
    HWND h = make_control(L"EDIT", text, 0);
    F[0].hCtl = h;
    save();
    DestroyWindow(h);
    F[0].hCtl = NULL;
    char v[VALUE_CAP];
    // The fallback is the empty string, so a key that save did not write comes back as "" and
    // fails the comparison with an expected number.
    GetPrivateProfileStringA(F[0].sec, F[0].key, "", v, sizeof v, ini_game);
    return v;
}

// Counts the arguments a started program would see, by letting Windows split the finished command
// line. For cmd=tool {src} "{dst}" and the source C:\my disc.iso the pieces are tool, C:\my,
// disc.iso and C:\out: 4 where 3 were meant, because the blank in the unquoted path splits it.
int command_arguments(const wchar_t* src) {
    wchar_t cmd[700], line[2000];
    utf8_to_wide(cmd, 700, X_cmd);
    project_command(line, 2000, cmd, src, L"C:\\out");
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line, &argc);
    // CommandLineToArgvW returns the pointers and their strings in one block, so a single
    // LocalFree releases them all.
    LocalFree(argv);
    return argc;
}

// Tells by experiment whether the ANSI code page is UTF-8: only then do the two bytes C3 A9 turn
// into the single character U+00E9. In code page 1252, for example, they become two characters.
bool acp_is_utf8() {
    wchar_t w[8];
    acp_to_wide(w, 8, "\xC3\xA9");
    return wcscmp(w, L"\u00e9") == 0;
}

// The folder of the running test, for effects that need files. The effects are plain function
// pointers and cannot capture the fixture, so SetUp leaves its address here. The fixture owns the
// folder; the pointer is good only while that test runs.
TempDir* g_tmp;

// One faulty launcher.ini with what both sides should make of it: kit_check must report kind on
// line, counted from 1, and effect must then hold for the launcher's tables. A new case should
// contain one kind of fault, because the test rejects findings of another kind.
struct Case {
    const char* name;
    std::string text;
    int line;
    int kind;
    // A function pointer, so the lambdas in the table must capture nothing; they reach the tables,
    // and the folder through g_tmp, as globals.
    bool (*effect)();  // on the launcher's tables after it read the file
};

// Builds the table anew at each call, which lets three tests use it without sharing state. Only
// the first of them runs the effects; the others use just the texts and names.
std::vector<Case> cases() {
    const std::string tabs12 = numbered("", "[tab.t%d]\nf%d=s/k%d|bool|L\n", 12);  // lines 1-24
    return {
        {"tail of a long comment is a setting", "[launcher]\n; " + std::string(797, 'c') + "exe=evil.exe\n",
         2, CK_LONG_LINE, [] { return !strcmp(LS.exe, "evil.exe"); }},
        {"NUL byte", std::string("[launcher]\ntitle=A\0B\n", 21), 2, CK_NUL_BYTE,
         [] { return !strcmp(LS.game_title, "A"); }},
        {"mark at the start of a later line", "[launcher]\n\xEF\xBB\xBFtitle=T\n", 2, CK_BOM,
         [] { return !strcmp(LS.game_title, "T"); }},
        {"mark inside a line", "[launcher]\ntitle=\xEF\xBB\xBFT\n", 2, CK_BOM,
         [] { return !strcmp(LS.game_title, "\xEF\xBB\xBFT"); }},
        {"EF BB that is no mark", "[launcher]\n\xEF\xBB\x80title=T\n", 2, CK_BOM,
         [] { return !strcmp(LS.game_title, "T"); }},
        {"invalid UTF-8", "[launcher]\ntitle=Caf\xE9\n", 2, CK_UTF8,
         [] {
             // A lone E9 starts a UTF-8 sequence that never completes. The case expects the
             // launcher's conversion to put U+FFFD, the replacement character, in its place.
             wchar_t w[160];
             utf8_to_wide(w, 160, LS.game_title);
             return wcschr(w, 0xFFFD) != NULL;
         }},
        {"line without =", "[launcher]\ntitle\n", 2, CK_SKIPPED, [] { return LS.game_title[0] == 0; }},
        {"header without ]", "[launcher]\n[extract\nexe=a.exe\n", 2, CK_SKIPPED,
         [] { return !strcmp(LS.exe, "a.exe") && X_on == 0; }},
        {"key above the first section", "title=T\n[launcher]\n", 1, CK_SKIPPED,
         [] { return LS.game_title[0] == 0; }},
        {"13th tab", tabs12 + "[tab.m]\ng=s/m|bool|L\n", 25, CK_TABLE_FULL,
         [] { return nt == 12 && nf == 12; }},
        {"97th field", numbered("[tab.t]\n", "f%d=s/k|bool|L\n", 97), 98, CK_TABLE_FULL,
         [] { return nf == 96 && !strcmp(F[95].id, "f95"); }},
        {"401st override", numbered("[lang.fr]\n", "title=v%d\n", 401), 402, CK_TABLE_FULL,
         [] { return nov == 400; }},
        {"33rd button", "[pad]\nmap=" + numbered("", "b%d:%d:1%d,", 33) + "\n", 2, CK_TABLE_FULL,
         [] { return np_ == 32; }},
        {"title cut", "[launcher]\ntitle=" + std::string(200, 't') + "\n", 2, CK_CUT,
         [] { return strlen(LS.game_title) == 159; }},
        {"label cut", "[tab.t]\nf=s/k|bool|" + repeat("\xC3\xA9", 100) + "\n", 2, CK_CUT,
         [] { return wcslen(F[0].label) == 95; }},
        {"translated title cut", "[launcher]\nlang=fr\n[lang.fr]\ntitle=" + std::string(200, 't') + "\n", 4,
         CK_CUT, [] { return strlen(LS.game_title) == 159; }},
        {"section in capitals", "[Launcher]\ntitle=T\n", 1, CK_UNKNOWN_SECTION,
         [] { return LS.game_title[0] == 0; }},
        {"misspelt key", "[launcher]\ntitel=T\n", 2, CK_UNKNOWN_KEY, [] { return LS.game_title[0] == 0; }},
        {"unknown [extract] key", "[extract]\nmodus=extract\n", 2, CK_UNKNOWN_KEY,
         [] { return X_on == 1 && !mode_is_extract(); }},
        {"repeated key", "[launcher]\ntitle=A\ntitle=B\n", 3, CK_REPEATED_KEY,
         [] { return !strcmp(LS.game_title, "B"); }},
        {"seed without /", "[launcher]\nseed=Video/a.ini\nseed=b.ini\n", 3, CK_BAD_VALUE,
         [] { return !strcmp(LS.seed_file, "a.ini"); }},
        {"declaration of two parts", "[tab.t]\nf=s/k|bool\n", 2, CK_DECLARATION, [] { return nf == 0; }},
        {"declaration without /", "[tab.t]\nf=sk|bool|L\n", 2, CK_DECLARATION, [] { return nf == 0; }},
        {"empty declaration", "[tab.t]\nf=\n", 2, CK_DECLARATION, [] { return nf == 0; }},
        {"type Int", "[tab.t]\nfps=Video/fps|Int|Frames\n", 2, CK_FIELD_TYPE,
         [] { return nf == 1 && F[0].type == FT_TEXT; }},
        {"range that does not parse", "[tab.t]\nw=s/k|int|W|abc\n", 2, CK_INT_RANGE,
         [] { return F[0].lo == 0 && F[0].hi == 100; }},
        {"range of one number", "[tab.t]\nw=s/k|int|W|5\n", 2, CK_INT_RANGE,
         [] { return F[0].lo == 5 && F[0].hi == 100; }},
        {"text after the range", "[tab.t]\nw=s/k|int|W|30-240 fps\n", 2, CK_INT_RANGE,
         [] { return F[0].lo == 30 && F[0].hi == 240; }},
        {"empty range", "[tab.t]\nw=s/k|int|W|50-10|30\n", 2, CK_INT_RANGE,
         [] { return saved_default(*g_tmp) == "10"; }},
        {"choice without entries", "[tab.t]\nc=s/k|choice|C|,,\n", 2, CK_CHOICE,
         [] {
             // No value at index 0 means that the list has no entry at all: commas alone make
             // none. A blank between commas does count, as the later case with "Off=0, , FXAA=1"
             // shows.
             char v[16];
             return choice_value(F[0].opts, 0, v, sizeof v) == 0;
         }},
        // Shown as it is after the two entries, and kept by Save.
        {"choice default that is no entry", "[tab.t]\nres=s/res|choice|Res|a=1,b=2|2x\n", 2, CK_DEFAULT,
         [] { return choice_selection() == 2; }},
        {"choice default lost in a translation",
         "[launcher]\nlang=fr\n[tab.t]\nres=s/res|choice|Res|a=1,b=3|3\n[lang.fr]\nt.res.opts=A=1,B=2\n", 6,
         CK_CHOICE, [] { return choice_selection() == 2; }},
        {"translated choice with an entry fewer",
         "[launcher]\nlang=fr\n[tab.t]\naa=s/"
         "aa|choice|AA|Off=0,2x=2,4x=4|4\n[lang.fr]\nt.aa.opts=Non=0,2x=2\n",
         6, CK_CHOICE, [] { return choice_selection() == 2; }},
        {"translated choice with a value changed",
         "[launcher]\nlang=fr\n[tab.t]\naa=s/"
         "aa|choice|AA|Off=0,FXAA=1|0\n[lang.fr]\nt.aa.opts=Non=0,FXAA=2\n",
         6, CK_CHOICE, [] { return !strcmp(F[0].opts, "Non=0,FXAA=2"); }},
        {"choice with an empty entry", "[tab.t]\naa=s/aa|choice|AA|Off=0, , FXAA=1|0\n", 2, CK_CHOICE,
         [] {
             // The buffer starts as "x" so that an empty string afterwards proves that
             // choice_value wrote it. The blank between the commas is thus entry 1, with an empty
             // value.
             char v[8] = "x";
             return choice_value(F[0].opts, 1, v, sizeof v) == 1 && v[0] == 0;
         }},
        {"choice with a repeated value", "[tab.t]\naa=s/aa|choice|AA|Off=0,None=0,FXAA=1|0\n", 2, CK_CHOICE,
         [] { return choice_selection() == 1; }},
        {"pad default in no button", "[pad]\nmap=A:1:0x1000\n[tab.t]\np=s/p|pad|P||11\n", 4, CK_DEFAULT,
         [] { return pad_shown() == L"#11"; }},
        {"pad default that is no number", "[pad]\nmap=A:1:0x1000\n[tab.t]\np=s/p|pad|P||A\n", 4, CK_DEFAULT,
         [] { return pad_shown() == L"(none)"; }},
        {"pad default lost with a translated map",
         "[launcher]\nlang=fr\n[pad]\nmap=A:1:1,B:2:2\n[tab.t]\np=s/p|pad|P||2\n[lang.fr]\npad.map=A:1:1\n",
         6, CK_DEFAULT, [] { return pad_shown() == L"n\u00b0 2"; }},  // the French "#%d"
        {"int default that is no number", "[tab.t]\nw=s/w|int|W|10-100|abc\n", 2, CK_DEFAULT,
         [] { return saved_default(*g_tmp) == "10"; }},
        {"bool default that is no number", "[tab.t]\nb=s/b|bool|B||true\n", 2, CK_DEFAULT,
         [] { return !box_ticked(); }},
        {"resolution default that is no size", "[tab.t]\nr=s/r|resolution|R||1280 x 720\n", 2, CK_DEFAULT,
         [] {
             // Zero from parse_resolution means the text was refused; the case expects that for
             // "1280 x 720", where blanks surround the separator "x".
             int32_t w, h;
             return !parse_resolution(F[0].def, "x", &w, &h);
         }},
        {"resolution default in * for two keys", "[tab.t]\nr=s/w+h|resolution|R||1280*720\n", 2, CK_DEFAULT,
         [] { return !strcmp(F[0].key2, "h"); }},
        {"resolution separator with a digit", "[tab.t]\nr=s/r|resolution|R|0|1280x720\n", 2, CK_DECLARATION,
         [] { return !strcmp(resolution_sep(&F[0]), "x"); }},
        {"resolution separator of two keys", "[tab.t]\nr=s/w+h|resolution|R|*|1280x720\n", 2, CK_DECLARATION,
         [] { return !strcmp(F[0].key, "w"); }},
        {"int default out of range", "[tab.t]\nw=s/w|int|W|0-100|250\n", 2, CK_DEFAULT,
         [] { return saved_default(*g_tmp) == "100"; }},
        {"one entry, two types", "[tab.t]\na=s/k|int|A\nb=s/k|text|B\n", 3, CK_SAME_KEY,
         [] { return nf == 2 && F[0].type != F[1].type && !strcmp(F[0].key, F[1].key); }},
        {"a resolution's height key written by a number",
         "[tab.t]\nr=s/w+h|resolution|R||1280x720\nh=s/h|int|H|0-5000|720\n", 3, CK_SAME_KEY,
         [] { return nf == 2 && !strcmp(F[0].key2, F[1].key); }},
        {"a resolution in one key where another keeps its width",
         "[tab.t]\nr=s/w+h|resolution|R||1280x720\nq=s/w|resolution|Q||1280x720\n", 3, CK_SAME_KEY,
         [] { return nf == 2 && !strcmp(F[0].key, F[1].key) && !F[1].key2[0]; }},
        {"width and height keys swapped",
         "[tab.t]\nr=s/w+h|resolution|R||1280x720\nq=s/h+w|resolution|Q||1280x720\n", 3, CK_SAME_KEY,
         [] { return nf == 2 && !strcmp(F[0].key, F[1].key2); }},
        {"duplicate field id", "[launcher]\nlang=fr\n[tab.t]\na=s/k|bool|A\na=s/j|bool|B\n[lang.fr]\nt.a=X\n",
         5, CK_DUPLICATE_ID, [] { return !wcscmp(F[0].label, L"X") && !wcscmp(F[1].label, L"X"); }},
        {"duplicate tab",
         "[launcher]\nlang=fr\n[tab.a]\nf=s/k|bool|F\n[tab.a]\ng=s/j|bool|G\n[lang.fr]\na=Cap\n", 5,
         CK_DUPLICATE_TAB,
         [] { return nt == 2 && !wcscmp(T[0].label, L"Cap") && !wcscmp(T[1].label, L"a"); }},
        {"override of no field", "[launcher]\nlang=fr\n[tab.t]\nf=s/k|bool|F\n[lang.fr]\nt.g=X\n", 6,
         CK_OVERRIDE, [] { return !wcscmp(F[0].label, L"F"); }},
        {"description of a field that declares none",
         "[launcher]\nlang=fr\n[tab.t]\nf=s/k|bool|F\n[lang.fr]\nt.f.desc=X\n", 6, CK_OVERRIDE,
         [] { return F[0].desc[0] == 0; }},
        {"description of no field", "[launcher]\nlang=fr\n[tab.t]\nf=s/k|bool|F|||D\n[lang.fr]\nt.g.desc=X\n",
         6, CK_OVERRIDE, [] { return !wcscmp(F[0].desc, L"D"); }},
        {"description cut", "[tab.t]\nf=s/k|bool|F|||" + std::string(DESC_CAP + 20, 'd') + "\n", 2, CK_CUT,
         [] { return wcslen(F[0].desc) == DESC_CAP - 1; }},
        {"translated description cut",
         "[launcher]\nlang=fr\n[tab.t]\nf=s/k|bool|F|||D\n[lang.fr]\nt.f.desc=" +
             std::string(DESC_CAP + 20, 'd') + "\n",
         6, CK_CUT, [] { return wcslen(F[0].desc) == DESC_CAP - 1; }},
        {"override of no tab", "[launcher]\nlang=fr\n[tab.t]\nf=s/k|bool|F\n[lang.fr]\nvideo=X\n", 6,
         CK_OVERRIDE, [] { return !wcscmp(T[0].label, L"t"); }},
        {"button without :", "[pad]\nmap=A:1:1,junk,B:2:2\n", 2, CK_PAD_MAP, [] { return np_ == 2; }},
        {"button without numbers", "[pad]\nmap=A:x:1\n", 2, CK_PAD_MAP, [] { return np_ == 0; }},
        {"comma missing between buttons", "[pad]\nmap=A:1:0x1000 B:2:0x2000\n", 2, CK_PAD_MAP,
         [] { return np_ == 1; }},
        {"button code repeated", "[pad]\nmap=A:1:0x1000,B:1:0x2000\n[tab.t]\np=s/p|pad|P||1\n", 2, CK_PAD_MAP,
         [] { return pad_shown() == L"A  (1)"; }},
        {"button mask repeated", "[pad]\nmap=A:1:0x1000,B:2:0x1000\n", 2, CK_PAD_MAP,
         [] { return np_ == 2 && P[0].mask == P[1].mask; }},
        {"button of no gamepad input", "[pad]\nmap=A:1:0x40000\n", 2, CK_PAD_MAP,
         [] { return np_ == 1 && (P[0].mask & 0x3FFFF) == 0; }},
        {"[extract] of comments only", "[extract]\n; mode=extract\n", 1, CK_EXTRACT,
         [] { return X_on == 0; }},
        {"unknown mode", "[extract]\nmode=extarct\n", 2, CK_EXTRACT, [] { return !mode_is_extract(); }},
        {"accept token too long", "[extract]\naccept=iso," + std::string(40, 'x') + "\n", 2, CK_EXTRACT,
         [] {
             // The file's extension is the very token in the accept list, 40 letters long. A token
             // kept whole would match it, so any answer but ACCEPT_OK shows that the long token is
             // not usable.
             std::wstring path = L"C:\\disc." + std::wstring(40, L'x');
             return accept_check(path.c_str(), X_accept) != ACCEPT_OK;
         }},
        {"set without /", "[extract]\nset=nodash\n", 2, CK_EXTRACT,
         [] {
             // A nonzero result is split_entry's failure: "nodash" has no / to separate a section
             // from a key.
             char sec[100], key[100];
             return split_entry(X_set, sec, sizeof sec, key, sizeof key) != 0;
         }},
        {"dir with a level ending in a blank", "[extract]\nmode=extract\ndir=games \\imported\n", 3,
         CK_EXTRACT,
         [] {
             // extract_dir_usable returns 0 for a dir it refuses and hands back the level at
             // fault, here "games " with its blank. Windows drops a trailing blank from a name, so
             // a folder of exactly that name would not come out as written.
             wchar_t level[64];
             return extract_dir_usable(level, 64) == 0 && !wcscmp(level, L"games ");
         }},
        {"dir with a device level", "[extract]\nmode=extract\ndir=aux\n", 3, CK_EXTRACT,
         [] {
             // AUX is a device name reserved by Windows, so it cannot serve as an ordinary folder.
             wchar_t level[64];
             return extract_dir_usable(level, 64) == 0;
         }},
        {"cmd with {src} unquoted", "[extract]\ncmd=tool {src} \"{dst}\"\n", 2, CK_EXTRACT,
         [] { return command_arguments(L"C:\\my disc.iso") == 4; }},
    };
}

// Gives each test its own temporary folder with one launcher.ini in it. The results of a check are
// not returned as an object: the findings are in the globals K and nk and the summary is in the
// member below, so a test must read or copy them before it checks the next text.
class Check : public ::testing::Test {
  protected:
    TempDir tmp;
    std::wstring path;
    char summary[SUMMARY_CAP];
    void SetUp() override {
        // The tables outlive a single test, as globals of the process, so each test starts by
        // resetting them.
        reset_config();
        g_tmp = &tmp;
        path = tmp.file(L"launcher.ini");
    }
    // Writes the text over the previous launcher.ini and checks it, with a null lang standing for
    // every language. The file stays in place afterwards, so launcher_reads(path) can read the
    // same bytes.
    int check(const std::string& text, const char* lang = NULL) {
        write_file(path, text);
        return check_file(path.c_str(), lang, summary, sizeof summary);
    }
};

// Goes through the table in three steps per case: the finding must be there, no finding of another
// kind may be, and the launcher must then really show the effect. The last step keeps kit_check
// honest: a finding without a consequence in the launcher fails.
TEST_F(Check, EachFindingHasItsLineKindAndEffect) {
    for (const Case& c : cases()) {
        EXPECT_EQ(check(c.text), CHECK_FINDINGS) << c.name;
        EXPECT_TRUE(has_finding(c.line, c.kind))
            << c.name << ": expected " << check_kind_name(c.kind) << " on line " << c.line << ", got\n"
            << all_findings();
        // Nothing else: each file holds one fault.
        for (int k = 0; k < nk; k++) EXPECT_EQ(K[k].kind, c.kind) << c.name << "\n" << all_findings();
        // Reads the file that check has just written. The effect below must not run before this,
        // since it looks only at the tables that this reading fills.
        launcher_reads(path);
        EXPECT_TRUE(c.effect()) << c.name;
    }
}

// The DAT named by [extract] dat is read from beside launcher.ini, as the
// launcher reads it from its own folder; what the import's check could not
// use is reported on the dat line, with the DAT's own file and line.
TEST_F(Check, WhatTheDatCannotUseIsListedWithItsFileAndLine) {
    const std::string sha = std::string(40, 'a'), head = "<?xml version=\"1.0\"?>\n<datafile>\n";
    const std::string good =
        "<game name=\"Kalyth (Europe)\">\n<rom name=\"Kalyth (Europe).bin\" size=\"2352\" "
        "crc=\"0a0b0c0d\" sha1=\"" +
        sha + "\"/>\n</game>\n";
    struct {
        const char* name;
        const char* ini;
        const char* dat;                // null: no file
        std::vector<std::string> says;  // one finding each, in order
    } cases[] = {
        {"a usable DAT", "[extract]\ndat=discs.dat\n", nullptr, {}},
        {"no file", "[extract]\ndat=discs.dat\n", nullptr, {"dat \"discs.dat\" cannot be opened ("}},
        {"outside the folder",
         "[extract]\ndat=..\\discs.dat\n",
         nullptr,
         {"dat \"..\\\\discs.dat\" does not name a file inside the launcher's folder"}},
        {"not a DAT",
         "[extract]\ndat=discs.dat\n",
         "<html>\n<body/>\n</html>\n",
         {"dat \"discs.dat\": discs.dat:1: not a DAT: its first element is <html>, not <datafile>"}},
        {"a game without tracks",
         "[extract]\ncheck=strict\ndat=discs.dat\n",
         "",
         {"dat \"discs.dat\": discs.dat:6: game \"Empty\" lists no track (no"}},
        {"a hash of the wrong length",
         "[extract]\ndat=discs.dat\n",
         "",
         {"dat \"discs.dat\": discs.dat:7: game \"Short\": the sha1 of a track is not 40 hex digits"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one folder. Without the deletion the "no file" case would find the DAT
        // that the case before it wrote.
        DeleteFileW(tmp.file(L"discs.dat").c_str());
        // Null and "" both start as an empty text, which means that no file is written unless one
        // of the comparisons below fills it in.
        std::string dat = c.dat ? c.dat : "";
        // The longer DATs are assembled here from head and good and chosen by the case's name.
        // Renaming a case in the table without changing its comparison would leave the text empty
        // and the file absent.
        if (!strcmp(c.name, "a usable DAT")) dat = head + good + "</datafile>\n";
        if (!strcmp(c.name, "a game without tracks"))
            dat = head + good +
                  "<game name=\"Empty\">\n<description>nothing</description>\n</game>\n</datafile>\n";
        if (!strcmp(c.name, "a hash of the wrong length"))
            dat = head + good +
                  "<game name=\"Short\">\n<rom name=\"Short.bin\" size=\"2352\" crc=\"0a0b0c0d\" "
                  "sha1=\"abc\"/>\n</game>\n</datafile>\n";
        if (!dat.empty()) write_file(tmp.file(L"discs.dat"), dat);
        EXPECT_EQ(check(c.ini), c.says.empty() ? CHECK_CLEAN : CHECK_FINDINGS) << all_findings();
        // An assertion that stops the test, because the loop below pairs K[k] with says[k] and
        // needs both to have the same length.
        ASSERT_EQ((size_t)nk, c.says.size()) << all_findings();
        int dat_line = !strncmp(c.ini, "[extract]\ncheck", 15) ? 3 : 2;
        for (size_t k = 0; k < c.says.size(); k++) {
            EXPECT_EQ(K[k].kind, CK_DAT);
            EXPECT_EQ(K[k].line, dat_line);
            // Only the beginning is compared, as long as the expected text. What follows may vary,
            // such as the reason given after "cannot be opened (".
            EXPECT_EQ(std::string(K[k].msg).substr(0, c.says[k].size()), c.says[k]) << K[k].msg;
        }
    }
}

TEST_F(Check, ACheckThatIsNeitherWarnNorStrictIsFound) {
    // The capital S shows that the value is matched without regard to case.
    EXPECT_EQ(check("[extract]\ncheck=Strict\n"), CHECK_CLEAN) << all_findings();
    EXPECT_EQ(check("[extract]\ncheck=warn\n"), CHECK_CLEAN) << all_findings();
    EXPECT_EQ(check("[extract]\ncheck=strikt\n"), CHECK_FINDINGS);
    EXPECT_TRUE(has_finding(2, CK_EXTRACT)) << all_findings();
    // The misspelt value is still in the file, and the launcher takes it as not strict: a typing
    // error here silently gives the milder check, which is why it deserves a finding.
    launcher_reads(path);
    EXPECT_FALSE(check_is_strict());
}

TEST_F(Check, AnsiValuesAreFound) {
    // With a UTF-8 code page the bytes mean the same to the game as to the launcher, so there
    // would be nothing to find.
    if (acp_is_utf8()) GTEST_SKIP() << "the ANSI code page is UTF-8 here";
    // Three places from which a value reaches the game's file: a text default, a choice value and
    // a translated choice value. The second literal is split after \xA7 because a hex escape takes
    // as many hex digits as follow, and the "a" of "ais" is one.
    struct {
        const char* text;
        int line;
    } ansi[] = {
        {"[tab.t]\nn=Game/name|text|Name||Caf\xC3\xA9\n", 2},
        {"[tab.t]\nv=Game/v|choice|Voice|French=fran\xC3\xA7"
         "ais,English=en|en\n",
         2},
        {"[tab.t]\nv=Game/v|choice|Voice|French=fr,English=en|en\n[lang.fr]\nt.v.opts=A=\xC3\xA0,B=en\n", 4},
    };
    for (const auto& a : ansi) {
        EXPECT_EQ(check(a.text), CHECK_FINDINGS) << a.text;
        // Only the presence of the ANSI finding is required. Other kinds may accompany it: the
        // translated list, for instance, also changes a value from fr to another.
        EXPECT_TRUE(has_finding(a.line, CK_ANSI)) << a.text << all_findings();
    }
    // The launcher hands the bytes on: what the game's file reads is not the text written.
    check(ansi[0].text);
    // The first text had to be checked again before this, because the loop left the third one in
    // launcher.ini.
    launcher_reads(path);
    wchar_t as_game[64];
    // Reads the default as a game using the ANSI code page would. In 1252 the two bytes of the
    // accented letter become two characters, so the name has five instead of four.
    acp_to_wide(as_game, 64, F[0].def);
    EXPECT_STRNE(as_game, L"Caf\u00e9");
}

TEST_F(Check, LinesAreCountedAcrossLongLinesAndLineEndings) {
    // A line of three buffers' worth, then a misspelt key: each finding on its own line.
    std::string text = "[launcher]\n; " + std::string(2000, 'c') + "\r\ntitel=x\r\n\r\nexee=y\n";
    EXPECT_EQ(check(text), CHECK_FINDINGS);
    EXPECT_TRUE(has_finding(2, CK_LONG_LINE)) << all_findings();
    EXPECT_TRUE(has_finding(3, CK_UNKNOWN_KEY)) << all_findings();
    EXPECT_TRUE(has_finding(5, CK_UNKNOWN_KEY)) << all_findings();
    // A line of exactly 799 bytes and its line ending has no tail to tell.
    text = "[launcher]\nargs=" + std::string(799 - 5, 'a') + "\r\ntitel=x\n";
    check(text);
    EXPECT_FALSE(has_finding(2, CK_LONG_LINE)) << all_findings();
    EXPECT_TRUE(has_finding(3, CK_UNKNOWN_KEY)) << all_findings();
}

TEST_F(Check, InvalidUtf8GivesItsByteOffset) {
    EXPECT_EQ(check("[launcher]\ntitle=ok \xC3\xA9 \xE2\x82 x\n"), CHECK_FINDINGS);
    ASSERT_EQ(nk, 1) << all_findings();
    EXPECT_EQ(K[0].kind, CK_UTF8);
    // The offset counts from 0 at the start of the file, not of the line: the header with its
    // newline takes bytes 0 to 10, "title=" 11 to 16, "ok " 17 to 19, the valid C3 A9 20 and 21
    // and the blank 22. The incomplete E2 82 therefore begins at 23.
    EXPECT_NE(strstr(K[0].msg, "byte offset 23"), nullptr) << K[0].msg;
    // Overlong forms, surrogates and a character cut by the end of the file.
    const char* bad[] = {"[launcher]\ntitle=\xC0\xAF\n", "[launcher]\ntitle=\xED\xA0\x80\n",
                         "[launcher]\ntitle=\xF4\x90\x80\x80\n", "[launcher]\ntitle=\xE2\x82"};
    for (const char* b : bad) {
        check(b);
        EXPECT_TRUE(has_finding(2, CK_UTF8)) << b;
    }
}

TEST_F(Check, CleanEmptyAndMissingFiles) {
    // The accented letter is in a translated tab label, which is shown and not written to the
    // game's file, so unlike a value it brings no ANSI finding.
    EXPECT_EQ(check("[launcher]\ntitle=T\n[tab.video]\nfs=Video/fs|bool|Full screen||1\n"
                    "[lang.fr]\nvideo=Vid\xC3\xA9o\n"),
              CHECK_CLEAN)
        << all_findings();
    // A blank after the map's last comma is no button anybody meant.
    EXPECT_EQ(check("[pad]\nmap=A:1:0x1000, B:2:0x2000, \n"), CHECK_CLEAN) << all_findings();
    // Two fields of one type in the same keys write the same text.
    EXPECT_EQ(check("[tab.a]\nr=s/w+h|resolution|R||1280x720\n[tab.b]\nq=s/w+h|resolution|Q||1280x720\n"),
              CHECK_CLEAN)
        << all_findings();
    // An empty file is a valid one with nothing in it. A file that cannot be opened is told apart
    // by the return value alone, since it leaves no finding either.
    EXPECT_EQ(check(""), CHECK_CLEAN);
    EXPECT_NE(strstr(summary, "0 tabs, 0 fields"), nullptr) << summary;
    std::wstring missing = tmp.file(L"absent.ini");
    EXPECT_EQ(check_file(missing.c_str(), NULL, summary, sizeof summary), CHECK_UNREADABLE);
    EXPECT_EQ(nk, 0);
}

TEST_F(Check, BinaryJunkIsReportedNotFatal) {
    std::string junk;
    // A fixed start value makes the junk the same in each run, so a failure can be repeated. The
    // multiplication wraps, which is defined for unsigned, and bits 16 to 23 are taken because the
    // lowest bits of such a generator repeat after a short cycle.
    unsigned x = 12345;
    for (int i = 0; i < 20000; i++) {
        x = x * 1103515245u + 12345u;
        junk += (char)(x >> 16);
    }
    int r = check(junk);
    EXPECT_EQ(r, CHECK_FINDINGS);
    EXPECT_GT(nk, 0);
    for (int k = 0; k < nk; k++) EXPECT_GE(K[k].line, 1);
    EXPECT_TRUE(has_finding(1, CK_UTF8) || has_finding(1, CK_NUL_BYTE)) << all_findings();
}

// KIT_EXAMPLE_DIR has to be a string literal, as it is joined with its neighbours into one wide
// path at compile time. A missing or empty file fails the calling test, which then goes on with
// the empty text.
std::string example_text() {
    std::string s = read_file(L"" KIT_EXAMPLE_DIR L"\\launcher.ini");
    EXPECT_FALSE(s.empty());
    return s;
}

// Expects bare LF endings. A text that already has CR LF would come out with two CRs before each
// LF.
std::string crlf(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '\n') r += '\r';
        r += c;
    }
    return r;
}

TEST_F(Check, ExampleKitChecksClean) {
    // The example is checked where it lies and not as a copy, because kit_check also reads files
    // from beside launcher.ini, such as a DAT.
    std::wstring example = L"" KIT_EXAMPLE_DIR L"\\launcher.ini";
    // The cast gives the list a single element type; with a bare NULL the type could not be
    // deduced. Null stands for every language at once.
    for (const char* lang : {(const char*)NULL, "fr", "en", "de"}) {
        EXPECT_EQ(check_file(example.c_str(), lang, summary, sizeof summary), CHECK_CLEAN)
            << (lang ? lang : "every language") << "\n"
            << all_findings();
    }
    // The summary is that of the last language in the loop. The counts are those of the example
    // itself, so adding a tab or field there means changing them here.
    EXPECT_NE(strstr(summary, "4 tabs, 19 fields"), nullptr) << summary;
    EXPECT_NE(strstr(summary, "[extract] on, mode extract"), nullptr) << summary;
}

TEST_F(Check, LineEndingsAndMarkReadTheSame) {
    std::string text = example_text();
    check(text);
    // Copied because the checks in the loop write over summary. Comparing it as well as the result
    // shows that the same tabs and fields were read, not merely that nothing was found.
    std::string plain = summary;
    struct {
        const char* name;
        std::string text;
    } forms[] = {
        {"CR LF", crlf(text)},
        {"mark at the start", "\xEF\xBB\xBF" + text},
        {"both", "\xEF\xBB\xBF" + crlf(text)},
    };
    for (const auto& f : forms) {
        EXPECT_EQ(check(f.text), CHECK_CLEAN) << f.name << "\n" << all_findings();
        EXPECT_EQ(std::string(summary), plain) << f.name;
    }
}

TEST_F(Check, LanguageOptionChecksOneLanguage) {
    std::string text =
        "[tab.t]\nres=s/res|choice|Res|a=1,b=3|3\n[lang.fr]\nt.res.opts=A=1,B=2\n"
        "[lang.de]\nt.res=Aufl\xC3\xB6sung\n";
    EXPECT_EQ(check(text, "en"), CHECK_CLEAN) << all_findings();
    EXPECT_EQ(check(text, "de"), CHECK_CLEAN) << all_findings();
    EXPECT_EQ(check(text, "FR"), CHECK_FINDINGS);
    EXPECT_TRUE(has_finding(4, CK_CHOICE)) << all_findings();
    EXPECT_EQ(check(text), CHECK_FINDINGS);
    EXPECT_TRUE(has_finding(4, CK_CHOICE)) << all_findings();
    // This summary comes from the check without a language; it names the languages in the order in
    // which their sections stand in the file.
    EXPECT_NE(strstr(summary, "2 languages (fr, de)"), nullptr) << summary;
}

// The message of the first finding of kind, or "".
std::string message_of(int kind) {
    for (int k = 0; k < nk; k++)
        if (K[k].kind == kind) return K[k].msg;
    return "";
}

// The names that a message lists between "(known: " or "(" and the next ")"
// or ";", split at ", ".
std::vector<std::string> listed(const std::string& msg, const std::string& opening) {
    std::vector<std::string> names;
    size_t at = msg.find(opening);
    if (at == std::string::npos) return names;
    at += opening.size();
    size_t end = msg.find_first_of(");", at);
    std::string list = msg.substr(at, end - at);
    // For "a, b" the first pass takes "a" and moves from to 3; the second finds no comma, uses the
    // length 4 as the end, takes "b" and moves from to 6, which ends the loop. The step of 2 skips
    // the comma and its blank.
    for (size_t from = 0; from <= list.size();) {
        size_t comma = list.find(", ", from);
        if (comma == std::string::npos) comma = list.size();
        names.push_back(list.substr(from, comma - from));
        from = comma + 2;
    }
    return names;
}

TEST_F(Check, TableFullMessagesNameTheFirstEntryBeyondTheTable) {
    // The texts are built from the table sizes, one entry too many each, but the expected messages
    // spell the numbers out. Changing a MAX_ constant therefore fails here until the wording is
    // changed too.
    struct {
        std::string text;
        const char* said;
    } cases[] = {
        {numbered("", "[tab.t%d]\nf%d=s/k%d|bool|L\n", MAX_TABS + 1), "a 13th tab; the launcher shows 12 "},
        {numbered("[tab.t]\n", "f%d=s/k|bool|L\n", MAX_FIELDS + 1), "a 97th field; the launcher keeps 96 "},
        {numbered("[lang.fr]\n", "title=v%d\n", MAX_OVERRIDES + 1),
         "a 401st [lang.*] line; the launcher keeps 400 "},
        {"[pad]\nmap=" + numbered("", "b%d:%d:1%d,", MAX_PAD + 1) + "\n",
         "more than 32 buttons: the launcher keeps 32 "},
    };
    for (const auto& c : cases) {
        check(c.text);
        EXPECT_NE(message_of(CK_TABLE_FULL).find(c.said), std::string::npos) << c.said << "\n"
                                                                             << all_findings();
    }
}

// What a message offers as known is what the reader takes: none of it is
// unknown when it is written.
TEST_F(Check, KnownNamesInMessagesAreTakenByTheReader) {
    const char* sections[] = {"launcher", "extract", "pad"};
    for (const char* sec : sections) {
        check(std::string("[") + sec + "]\nbogus=1\n");
        // The names are copied out before the loop below, whose own checks replace the findings
        // they came from.
        std::vector<std::string> keys = listed(message_of(CK_UNKNOWN_KEY), "(known: ");
        EXPECT_FALSE(keys.empty()) << sec << "\n" << all_findings();
        for (const std::string& key : keys) {
            // The value has the form of a button so that it suits the map key. For other keys it
            // may be a poor value, but only a finding of an unknown key counts here.
            check(std::string("[") + sec + "]\n" + key + "=A:1:1\n");
            EXPECT_FALSE(has_finding(2, CK_UNKNOWN_KEY)) << sec << " " << key << "\n" << all_findings();
        }
    }
    check("[bogus]\n");
    std::vector<std::string> names = listed(message_of(CK_UNKNOWN_SECTION), "(known: ");
    EXPECT_GE(names.size(), 5u) << all_findings();
    for (const std::string& name : names) {
        // A name with a placeholder in angle brackets is cut at the < and given an "x", so that
        // something like tab.<id> is tried as tab.x. Other names are used as they are.
        std::string section =
            name.substr(0, name.find('<')) + (name.find('<') != std::string::npos ? "x" : "");
        check("[" + section + "]\n");
        EXPECT_FALSE(has_finding(1, CK_UNKNOWN_SECTION)) << section << "\n" << all_findings();
    }
    check("[tab.t]\nf=s/k|bogus|L\n");
    std::vector<std::string> types = listed(message_of(CK_FIELD_TYPE), "is not a field type (");
    // The message must offer exactly as many names as there are types, so a type added to the
    // reader but not to the message fails here.
    EXPECT_EQ(types.size(), (size_t)FT_COUNT) << all_findings();
    for (const std::string& type : types) {
        check("[tab.t]\nf=s/k|" + type + "|L\n");
        EXPECT_FALSE(has_finding(2, CK_FIELD_TYPE)) << type << "\n" << all_findings();
    }
}

// Does nothing on purpose: being set is enough to take the reader down the path that reports its
// notes.
void listener(const IniNote*) {}

TEST_F(Check, ListeningChangesNothingTheLauncherReads) {
    std::vector<std::string> texts;
    texts.push_back(example_text());
    for (const Case& c : cases()) texts.push_back(c.text);
    // Static because each holds complete copies of the launcher's tables, which is a lot to put on
    // the stack.
    static Tables quiet, heard;
    for (const std::string& text : texts) {
        write_file(path, text);
        reset_config();
        load_config_file(path.c_str());
        snapshot(&quiet);
        // Both readings must start from the same reset state. The comparison is of raw bytes, so
        // even remains of an older text behind a NUL would count as a difference.
        reset_config();
        ini_note = listener;
        load_config_file(path.c_str());
        // The listener is a global, so it is taken away at once; otherwise it would also hear the
        // next text's quiet reading.
        ini_note = NULL;
        snapshot(&heard);
        EXPECT_EQ(memcmp(&quiet, &heard, sizeof quiet), 0) << text.substr(0, 80);
    }
}

}  // namespace

namespace {

TEST_F(Check, SeedFileWithAMarkIsFound) {
    std::string text = "[launcher]\nseed=Main/seed.ini\n";
    // The literal is split after the mark because the "f" of "first" is a hex digit and would be
    // taken into the \xBF escape.
    write_file(tmp.file(L"seed.ini"),
               "\xEF\xBB\xBF"
               "first=1\r\n");
    EXPECT_EQ(check(text), CHECK_FINDINGS);
    EXPECT_TRUE(has_finding(2, CK_BOM)) << all_findings();
    EXPECT_NE(message_of(CK_BOM).find("seed.ini"), std::string::npos) << all_findings();
    write_file(tmp.file(L"seed.ini"), "first=1\r\n");
    EXPECT_EQ(check(text), CHECK_CLEAN) << all_findings();
    remove_tree(tmp.file(L"seed.ini"));
    DeleteFileW(tmp.file(L"seed.ini").c_str());
    // With seed.ini deleted the same launcher.ini is still clean: a seed file that does not exist
    // is not a finding.
    EXPECT_EQ(check(text), CHECK_CLEAN) << all_findings();
}

}  // namespace

// The table of cases as files, for the comparison of the native checker with
// this one (native_compare_test.py): with KIT_CHECK_CASES naming a folder,
// each case's launcher.ini goes there as caseNNN.ini, and cases.txt lists
// each file and its case's name, one per line.
TEST(CheckCases, WrittenForTheNativeChecker) {
    const wchar_t* folder = _wgetenv(L"KIT_CHECK_CASES");
    // An unset or empty variable skips the test, so an ordinary run writes no case files.
    if (!folder || !folder[0]) GTEST_SKIP() << "KIT_CHECK_CASES names no folder";
    std::string list;
    // No fixture is needed, as only names and texts are used. The effects are not run, and so
    // g_tmp need not be set.
    std::vector<Case> all = cases();
    for (size_t k = 0; k < all.size(); k++) {
        char name[32];
        // The number is the case's place in the table, so inserting a case renumbers those after
        // it; cases.txt is what ties a file to its name.
        snprintf(name, sizeof name, "case%03u.ini", (unsigned)k);
        wchar_t wname[32];
        utf8_to_wide(wname, 32, name);
        write_file(std::wstring(folder) + L"\\" + wname, all[k].text);
        list += std::string(name) + "\t" + all[k].name + "\n";
    }
    write_file(std::wstring(folder) + L"\\cases.txt", list);
    // Guards against a comparison that passes because hardly any cases were written.
    EXPECT_GT(all.size(), 50u);
}
