// The accessible names of the fields' controls and of the tabs, and the
// objects that give them to a screen reader, read through oleacc in process.
#include "access.h"

#include <commctrl.h>
#include <oleacc.h>
#include <string.h>
#include <string>
#include <vector>

#include "config_test_util.h"

using namespace cfgtest;

namespace {

class AccessNames : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_config();
        char table[] = "A:1:0x1000,Zero:0:2,Again:1:4,B:2:0x2000";
        pad_map(table);
        const struct {
            int type;
            const wchar_t* label;
        } fields[] = {
            {FT_BOOL, L"Full screen"},
            {FT_CHOICE, L"Resolution"},
            {FT_INT, L"Frame rate limit"},
            {FT_PATH, L"Save folder"},
            {FT_TEXT, L"Player name"},
            {FT_PAD, L"Jump"},
            {FT_PAD, L"Sauter \u00e0 pieds joints"},
        };
        nf = (int)(sizeof fields / sizeof fields[0]);
        for (int i = 0; i < nf; i++) {
            F[i].type = fields[i].type;
            copy_wide(F[i].label, sizeof F[i].label / sizeof F[i].label[0], fields[i].label);
        }
        nt = 2;
        copy_wide(T[0].label, 48, L"Video");
        copy_wide(T[1].label, 48, L"Contr\u00f4les");
    }
    void TearDown() override { reset_config(); }
    static std::wstring name(int i, int part) {
        wchar_t buf[400];
        size_t n = access_field_name(i, part, buf, 400);
        EXPECT_EQ(n, wcslen(buf));
        return buf;
    }
};

TEST_F(AccessNames, EachFieldKindIsNamedByItsLabel) {
    struct Case {
        int field, part, lang, code, capturing;
        const wchar_t* expect;
    } cases[] = {
        {0, ACCESS_VALUE, 0, 0, 0, L"Full screen"},
        {1, ACCESS_VALUE, 0, 0, 0, L"Resolution"},
        {2, ACCESS_VALUE, 1, 0, 0, L"Frame rate limit"},
        {3, ACCESS_VALUE, 0, 0, 0, L"Save folder"},
        {4, ACCESS_VALUE, 0, 0, 0, L"Player name"},
        {3, ACCESS_BROWSE, 0, 0, 0, L"Browse for Save folder"},
        {3, ACCESS_BROWSE, 1, 0, 0, L"Parcourir : Save folder"},
        // A pad button: its label and the button it holds, by the table's
        // name and without the code that its caption shows.
        {5, ACCESS_VALUE, 0, 1, 0, L"Jump: A"},
        {5, ACCESS_VALUE, 0, 2, 0, L"Jump: B"},
        {6, ACCESS_VALUE, 1, 1, 0, L"Sauter \u00e0 pieds joints : A"},
        {5, ACCESS_VALUE, 0, 0, 0, L"Jump: (none)"},
        {5, ACCESS_VALUE, 1, 0, 0, L"Jump : (aucun)"},
        {5, ACCESS_VALUE, 0, 7, 0, L"Jump: #7"},
        {5, ACCESS_VALUE, 1, 7, 0, L"Jump : n\u00b0 7"},
        {5, ACCESS_VALUE, 0, 2, 1, L"Jump: Press a button..."},
        {5, ACCESS_VALUE, 1, 2, 1, L"Jump : Appuyez sur un bouton..."},
    };
    for (const Case& c : cases) {
        g_lang = c.lang;
        F[c.field].code = c.code;
        cap = c.capturing ? c.field : -1;
        EXPECT_EQ(name(c.field, c.part), c.expect) << c.field << " " << c.part << " " << c.lang;
    }
}

TEST_F(AccessNames, NoFieldOrTabGivesAnEmptyName) {
    for (int i : {-1, nf, (int)MAX_FIELDS}) {
        EXPECT_EQ(name(i, ACCESS_VALUE), L"") << i;
        wchar_t buf[8] = L"x";
        EXPECT_EQ(access_tab_name(i, buf, 8), 0u) << i;
        EXPECT_STREQ(buf, L"") << i;
    }
    wchar_t untouched = L'x';
    EXPECT_EQ(access_field_name(0, ACCESS_VALUE, &untouched, 0), 0u);
    EXPECT_EQ(untouched, L'x');
}

TEST_F(AccessNames, TabsAreNamedByTheirCaptions) {
    wchar_t buf[48];
    EXPECT_EQ(access_tab_name(0, buf, 48), 5u);
    EXPECT_STREQ(buf, L"Video");
    access_tab_name(1, buf, 48);
    EXPECT_STREQ(buf, L"Contr\u00f4les");
}

// The longest label with a long button name still ends terminated in a small buffer.
TEST_F(AccessNames, ALongNameIsCutAndTerminated) {
    for (int k = 0; k < 95; k++) F[5].label[k] = L'L';
    F[5].label[95] = 0;
    F[5].code = 1;
    wchar_t buf[400];
    access_field_name(5, ACCESS_VALUE, buf, 400);
    EXPECT_EQ(std::wstring(buf), std::wstring(95, L'L') + L": A");
    wchar_t small[10];
    EXPECT_EQ(access_field_name(5, ACCESS_VALUE, small, 10), 9u);
    EXPECT_EQ(std::wstring(small), std::wstring(9, L'L'));
    EXPECT_EQ(access_field_name(3, ACCESS_BROWSE, small, 10), 9u);
    EXPECT_STREQ(small, L"Browse fo");
}

// The objects as a screen reader gets them: oleacc sends WM_GETOBJECT to
// the control and takes the object that the control answers with.
class AccessObjects : public AccessNames {
  protected:
    void SetUp() override {
        AccessNames::SetUp();
        CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_TAB_CLASSES};
        InitCommonControlsEx(&icc);
    }
    void TearDown() override {
        for (HWND h : made) DestroyWindow(h);
        AccessNames::TearDown();
        CoUninitialize();
    }
    HWND control(const wchar_t* cls, const wchar_t* text, DWORD style) {
        HWND h = make_control(cls, text, style);
        made.push_back(h);
        return h;
    }
    static IAccessible* object_of(HWND h) {
        IAccessible* acc = NULL;
        HRESULT hr = AccessibleObjectFromWindow(h, (DWORD)OBJID_CLIENT, __uuidof(IAccessible), (void**)&acc);
        EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        return SUCCEEDED(hr) ? acc : NULL;
    }
    static VARIANT child(LONG id) {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_I4;
        V_I4(&v) = id;
        return v;
    }
    static std::wstring name_of(IAccessible* acc, LONG id, HRESULT* result = NULL) {
        BSTR b = NULL;
        HRESULT hr = acc->get_accName(child(id), &b);
        if (result) *result = hr;
        std::wstring s = SUCCEEDED(hr) && b ? b : L"";
        SysFreeString(b);
        return s;
    }
    std::vector<HWND> made;
};

TEST_F(AccessObjects, ControlsAnswerWithTheirFieldsNames) {
    // A check box whose text the window cut, a drop-down showing an entry, a pad button.
    HWND check = control(L"BUTTON", L"Full scr\u2026", BS_AUTOCHECKBOX);
    HWND combo = control(L"COMBOBOX", L"", CBS_DROPDOWNLIST);
    SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)L"1600 x 900");
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    HWND pad = control(L"BUTTON", L"A  (1)", 0);
    HWND browse = control(L"BUTTON", L"...", 0);
    F[5].code = 1;
    ASSERT_EQ(access_field(check, 0, ACCESS_VALUE), 0);
    ASSERT_EQ(access_field(combo, 1, ACCESS_VALUE), 0);
    ASSERT_EQ(access_field(pad, 5, ACCESS_VALUE), 0);
    ASSERT_EQ(access_field(browse, 3, ACCESS_BROWSE), 0);
    const struct {
        HWND h;
        const wchar_t* expect;
    } cases[] = {{check, L"Full screen"},
                 {combo, L"Resolution"},
                 {pad, L"Jump: A"},
                 {browse, L"Browse for Save folder"}};
    for (const auto& c : cases) {
        IAccessible* acc = object_of(c.h);
        ASSERT_NE(acc, nullptr);
        EXPECT_EQ(name_of(acc, CHILDID_SELF), c.expect);
        acc->Release();
    }
    // The name is read when asked: it follows the button the field holds.
    IAccessible* acc = object_of(pad);
    ASSERT_NE(acc, nullptr);
    F[5].code = 2;
    EXPECT_EQ(name_of(acc, CHILDID_SELF), L"Jump: B");
    // The rest is the system's: the drop-down's value is its entry.
    acc->Release();
    acc = object_of(combo);
    ASSERT_NE(acc, nullptr);
    BSTR value = NULL;
    if (SUCCEEDED(acc->get_accValue(child(CHILDID_SELF), &value)) && value) {
        EXPECT_STREQ(value, L"1600 x 900");
    }
    SysFreeString(value);
    IOleWindow* window = NULL;
    ASSERT_TRUE(SUCCEEDED(acc->QueryInterface(IID_IOleWindow, (void**)&window)));
    HWND got = NULL;
    window->GetWindow(&got);
    EXPECT_EQ(got, combo);
    window->Release();
    acc->Release();
}

TEST_F(AccessObjects, TheTabControlHasItsTabsAsNamedChildren) {
    HWND tabs = control(WC_TABCONTROLW, L"", 0);
    for (int k = 0; k < nt; k++) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = T[k].label;
        SendMessageW(tabs, TCM_INSERTITEMW, (WPARAM)k, (LPARAM)&item);
    }
    ASSERT_EQ(access_tabs(tabs), 0);
    IAccessible* acc = object_of(tabs);
    ASSERT_NE(acc, nullptr);
    LONG count = 0;
    EXPECT_EQ(acc->get_accChildCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    VARIANT kids[4];
    LONG got = 0;
    ASSERT_TRUE(SUCCEEDED(AccessibleChildren(acc, 0, 2, kids, &got)));
    ASSERT_EQ(got, 2);
    const wchar_t* expect[] = {L"Video", L"Contr\u00f4les"};
    for (int k = 0; k < 2; k++) {
        ASSERT_EQ(V_VT(&kids[k]), VT_I4);
        EXPECT_EQ(V_I4(&kids[k]), k + 1);
        EXPECT_EQ(name_of(acc, k + 1), expect[k]);
        VARIANT role;
        VariantInit(&role);
        EXPECT_EQ(acc->get_accRole(child(k + 1), &role), S_OK);
        EXPECT_EQ(V_I4(&role), ROLE_SYSTEM_PAGETAB);
    }
    // A child the tab control does not have is refused, not passed on.
    HRESULT hr = S_OK;
    name_of(acc, 3, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    // The default action switches to the tab.
    EXPECT_EQ(acc->accDoDefaultAction(child(2)), S_OK);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1);
    VARIANT sel;
    VariantInit(&sel);
    EXPECT_EQ(acc->get_accSelection(&sel), S_OK);
    EXPECT_EQ(V_I4(&sel), 2);
    acc->Release();
}

}  // namespace

namespace {

DWORD fake_now;
DWORD WINAPI fake_clock(void) { return fake_now; }

int status_events;
void CALLBACK count_status_event(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD,
                                 DWORD) {
    if (event == EVENT_OBJECT_NAMECHANGE && hwnd == hStatus && object == OBJID_CLIENT &&
        child == CHILDID_SELF)
        status_events++;
}

// The name changes that set_status raised, as an out-of-context hook of this
// process receives them: queued to this thread until it takes its messages.
int events_told(void) {
    MSG m;
    while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    int n = status_events;
    status_events = 0;
    return n;
}

TEST(AccessStatus, OnlyNewsIsTold) {
    HWND old_status = hStatus;
    DWORD(WINAPI * saved_clock)(void) = status_clock;
    hStatus = make_control(L"STATIC", L"Version 1.", 0);
    ASSERT_NE(hStatus, (HWND)NULL);
    status_clock = fake_clock;
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, NULL,
                                         count_status_event, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, (HWINEVENTHOOK)NULL);
    events_told();
    std::wstring long_text(3000, L'x');
    struct Step {
        const wchar_t* text;
        DWORD now;  // status_clock, in ms
        int told;
    } steps[] = {
        {L"Press the gamepad button.", 0, 1},
        // The capture's text on every poll while an unknown button is held.
        {L"Not in the table.", 30, 1},
        {L"Not in the table.", 60, 0},
        {L"Not in the table.", 1050, 0},
        {L"Not in the table.", 2040, 0},
        // Save twice: the same text a second after the last setting is news again.
        {L"Settings saved.", 2070, 1},
        {L"Settings saved.", 3069, 0},
        {L"Settings saved.", 4069, 1},
        // The clock wraps after 49 days.
        {L"Settings saved.", 0xFFFFFF00u, 1},
        {L"Settings saved.", 0x100u, 0},
        {L"Settings saved.", 0x500u, 1},
        // Too long to compare: always told.
        {long_text.c_str(), 0x510u, 1},
        {long_text.c_str(), 0x520u, 1},
        {L"", 0x530u, 1},
        {L"", 0x540u, 0},
    };
    int k = 0;
    for (const Step& s : steps) {
        fake_now = s.now;
        set_status(s.text);
        EXPECT_EQ(window_text(hStatus).substr(0, 20), std::wstring(s.text).substr(0, 20)) << k;
        EXPECT_EQ(events_told(), s.told) << "step " << k;
        k++;
    }
    UnhookWinEvent(hook);
    DestroyWindow(hStatus);
    hStatus = old_status;
    status_clock = saved_clock;
}

}  // namespace
