// The gamepad capture state machine, driven with scripted pads on a hidden
// window that stands in for the main window (status line, capture buttons).
#include "kit_launcher.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <string>
#include <vector>

namespace {

const DWORD NOT_CONNECTED = 1167;  // ERROR_DEVICE_NOT_CONNECTED

// One scripted controller. fake_xgs returns result as its own return value and copies the other
// members into the state whatever result is, so a test can give a disconnected pad pressed
// buttons.
struct FakePad {
    DWORD result;
    WORD buttons;
    BYTE lt, rt;
};
FakePad pads[4];
// Calls of fake_xgs per user index. Tests use the counts to show that a click reads no pad and
// that a tick does not stop at the first pad with input.
int polls[4];

// Stands in for XInputGetState behind pXGS. An index above 3 is refused before pads and polls are
// touched, as both have four entries.
DWORD WINAPI fake_xgs(DWORD user, void* state) {
    if (user >= 4) return ERROR_BAD_ARGUMENTS;
    polls[user]++;
    XInputGamepadState* s = static_cast<XInputGamepadState*>(state);
    // A disconnected pad still scribbles into the state: only the result
    // tells whether anything in it counts.
    s->packet = 1;
    s->buttons = pads[user].buttons;
    s->left_trigger = pads[user].lt;
    s->right_trigger = pads[user].rt;
    return pads[user].result;
}

// Connects all four pads with nothing pressed, which is the input that arms a capture. This
// differs from unplug_all, where the pads have no input either but the status line must explain
// the wait.
void all_idle() {
    for (FakePad& p : pads) p = {ERROR_SUCCESS, 0, 0, 0};
}

// Replaces the pad's whole state: it becomes connected, and buttons or triggers held before and
// not passed again are released. The other pads keep what they had.
void hold(int user, WORD buttons, BYTE lt = 0, BYTE rt = 0) {
    pads[user] = {ERROR_SUCCESS, buttons, lt, rt};
}

std::wstring text_of(HWND h) {
    wchar_t buf[256];
    GetWindowTextW(h, buf, 256);
    return buf;
}

// Fills slot k but leaves np_ alone; the caller has to set np_ to the number of entries that
// count.
void add_button(int k, const wchar_t* name, int32_t code, uint32_t mask) {
    copy_wide(P[k].name, 24, name);
    P[k].code = code;
    P[k].mask = mask;
}

// The gamepad table of most tests, in an order that differs from the bits'.
enum { C_LT = 10, C_BACK_START = 11, C_B = 12, C_A = 13, C_RT = 14 };
// The order decides ties. With A and B held the input is 0x3000; B at index 2 is met before A at
// index 3, although A has the lower bit. The triggers use 0x10000 and 0x20000, above the 16 bits
// of the buttons word, so they cannot collide with a button.
void standard_table() {
    add_button(0, L"LT", C_LT, 0x10000);
    add_button(1, L"Back/Start", C_BACK_START, 0x0030);
    add_button(2, L"B", C_B, 0x2000);
    add_button(3, L"A", C_A, 0x1000);
    add_button(4, L"RT", C_RT, 0x20000);
    np_ = 5;
}

const WORD BTN_START = 0x0010, BTN_BACK = 0x0020, BTN_A = 0x1000, BTN_B = 0x2000, BTN_X = 0x4000;

// Gives each test two pad fields, 0 "Jump" holding B and 1 "Fire" holding A, with all pads
// connected and idle. Tests call pad_poll themselves as the timer tick, because the window
// procedure is plain DefWindowProcW.
class Capture : public ::testing::Test {
protected:
    HWND edit = NULL;

    void SetUp() override {
        reset_config();
        g_lang = 0;
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(NULL);
        wc.lpszClassName = L"CaptureTestMain";
        // The class outlives the test, so from the second test on this call fails and the class
        // registered first is used. The result is therefore not checked; the assertion on hMain
        // catches a real failure.
        RegisterClassW(&wc);
        hMain = CreateWindowW(L"CaptureTestMain", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                              NULL, NULL, wc.hInstance, NULL);
        ASSERT_NE(hMain, nullptr);
        hStatus = CreateWindowW(L"STATIC", L"", WS_CHILD, 0, 0, 300, 20, hMain, NULL,
                                wc.hInstance, NULL);
        // The table has to exist before the fields are added: add_pad_field calls pad_text, and
        // the caption "B  (12)" needs the entry's name.
        standard_table();
        nf = 0;
        add_pad_field(L"Jump", C_B);
        add_pad_field(L"Fire", C_A);
        edit = CreateWindowW(L"EDIT", L"C:\\games", WS_CHILD, 0, 60, 200, 20, hMain, NULL,
                             wc.hInstance, NULL);
        all_idle();
        for (int& n : polls) n = 0;
        // With pXGS already set, pad_start has no DLL to look for. XInputLoading clears it again
        // to test the search.
        pXGS = fake_xgs;
    }

    void TearDown() override {
        // Stopping comes first, while the main window that owns the timer and the button whose
        // caption is restored still exist. DestroyWindow then takes the child controls with it.
        pad_stop();
        if (hMain) DestroyWindow(hMain);
        hMain = hStatus = NULL;
        pXGS = nullptr;
        // XInputLoading replaces these two hooks and has no TearDown of its own, so the real
        // functions are put back here for every test of the fixture.
        pad_load_library = LoadLibraryW;
        pad_get_proc = GetProcAddress;
        g_lang = 0;
    }

    // Appends a field at index nf. The control's id and the pad_text call both use the old nf, so
    // the increment comes last.
    void add_pad_field(const wchar_t* label, int32_t code) {
        FieldDef& f = F[nf];
        f.type = FT_PAD;
        copy_wide(f.label, 96, label);
        f.code = code;
        f.hCtl = CreateWindowW(L"BUTTON", L"", WS_CHILD, 0, 30 + 10 * nf, 200, 20, hMain,
                               (HMENU)(INT_PTR)(ID_PADCAP_BASE + nf), GetModuleHandleW(NULL), NULL);
        pad_text(nf);
        nf++;
    }

    // Starts a capture of field i and gives it the idle tick that arms it.
    void start_armed(int i) {
        pad_start(i);
        ASSERT_EQ(cap, i);
        // Drops whatever an earlier case still held; otherwise the tick below would not arm. A
        // failed ASSERT in this helper returns from the helper alone, and the calling test runs
        // on.
        all_idle();
        pad_poll();
        ASSERT_EQ(cap_armed, 1);
    }

    std::wstring status() { return text_of(hStatus); }
    std::wstring caption(int i) { return text_of(F[i].hCtl); }
    // KillTimer succeeds only on a timer that exists.
    bool timer_was_running() { return KillTimer(hMain, CAPTURE_TIMER_ID) != 0; }
};

// XInputGetState fills its structure through a void pointer, so a wrong offset would go unnoticed
// by the compiler. The packet number takes bytes 0 to 3, the buttons 4 and 5, the triggers 6 and
// 7, and four 16-bit stick axes 8 to 15, the last one at 14.
TEST(CaptureLayout, StateMatchesTheDllLayout) {
    EXPECT_EQ(sizeof(XInputGamepadState), 16u);
    EXPECT_EQ(offsetof(XInputGamepadState, buttons), 4u);
    EXPECT_EQ(offsetof(XInputGamepadState, left_trigger), 6u);
    EXPECT_EQ(offsetof(XInputGamepadState, right_trigger), 7u);
    EXPECT_EQ(offsetof(XInputGamepadState, thumb_ry), 14u);
}

TEST_F(Capture, StartPromptsAndStopRestoresCaptionButNotStatus) {
    EXPECT_EQ(caption(0), L"B  (12)");
    pad_start(0);
    EXPECT_EQ(cap, 0);
    EXPECT_EQ(cap_armed, 0);
    EXPECT_EQ(caption(0), L"Press a button...");
    EXPECT_EQ(status(), L"Press the gamepad button. Esc: cancel, Del: no button.");
    EXPECT_EQ(polls[0], 0) << "the pads are read on the timer, not at the click";

    pad_stop();
    EXPECT_EQ(cap, -1);
    EXPECT_EQ(F[0].code, C_B);
    EXPECT_EQ(caption(0), L"B  (12)");
    EXPECT_EQ(status(), L"Press the gamepad button. Esc: cancel, Del: no button.");
    // The check kills the timer if it finds one, so it can answer true just once for a running
    // timer.
    EXPECT_FALSE(timer_was_running());
}

TEST_F(Capture, TimerTicksOnlyWhileCaptureRuns) {
    EXPECT_FALSE(timer_was_running());
    pad_start(0);
    // The window timer drives the capture: run a loop as the window does
    // until it has taken the button (bounded, not a timing check).
    hold(2, BTN_A);
    int ticks = 0;
    DWORD deadline = GetTickCount() + 5000;
    MSG m;
    while (cap >= 0 && GetTickCount() < deadline) {
        // Takes timer messages of the main window and leaves others queued. When there is none,
        // the short sleep keeps the loop from spinning until the deadline.
        if (!PeekMessageW(&m, hMain, WM_TIMER, WM_TIMER, PM_REMOVE)) {
            Sleep(5);
            continue;
        }
        if (m.wParam != CAPTURE_TIMER_ID) continue;
        ticks++;
        // The script by ticks: on 1 pad 2 holds A, so the capture stays unarmed; on 2 every pad is
        // idle and it arms; on 3 pad 1 presses A, which is taken. That is why ticks must end at
        // exactly 3.
        if (ticks == 2) all_idle();
        if (ticks == 3) hold(1, BTN_A);
        pad_poll();
    }
    EXPECT_EQ(cap, -1);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(F[0].code, C_A);
    EXPECT_FALSE(timer_was_running());
}

TEST_F(Capture, HeldInputIsTakenOnlyAfterEveryPadWasIdle) {
    hold(2, BTN_A);
    pad_start(0);
    pad_poll();
    EXPECT_EQ(cap_armed, 0);
    // Released on one pad while another is held: still not idle.
    all_idle();
    hold(0, BTN_B);
    pad_poll();
    EXPECT_EQ(cap_armed, 0);
    // No button at all here, only a fully pulled right trigger, which must count as held input
    // too.
    hold(0, 0, 0, 255);
    pad_poll();
    EXPECT_EQ(cap_armed, 0);
    EXPECT_EQ(cap, 0);
    EXPECT_EQ(F[0].code, C_B);

    all_idle();
    pad_poll();
    EXPECT_EQ(cap_armed, 1);
    EXPECT_EQ(cap, 0);
    EXPECT_EQ(status(), L"Press the gamepad button. Esc: cancel, Del: no button.");
    // A further idle tick after arming must neither end the capture nor disarm it.
    pad_poll();
    EXPECT_EQ(cap, 0);

    hold(3, BTN_A);
    pad_poll();
    EXPECT_EQ(cap, -1);
    EXPECT_EQ(F[0].code, C_A);
    EXPECT_EQ(status(), L"Jump: A");
    EXPECT_EQ(caption(0), L"A  (13)");
    EXPECT_FALSE(timer_was_running());
    // Both counts are 6 by now. Pad 0 held input on two of those ticks while pad 3 was idle, so a
    // loop that stopped at the first active pad would leave polls[3] behind.
    EXPECT_EQ(polls[0], polls[3]) << "every tick reads all four pads";
}

TEST_F(Capture, DisconnectedPadsAddNothing) {
    // Every input is set on pads that report no connection. The first tick must still arm, as if
    // they were idle.
    for (FakePad& p : pads) p = {NOT_CONNECTED, 0xFFFF, 255, 255};
    pad_start(0);
    pad_poll();
    EXPECT_EQ(cap_armed, 1);
    pad_poll();
    EXPECT_EQ(cap, 0);
    // The other three still carry 0xFFFF and full triggers. If they counted, LT, the first table
    // entry, would match and the code would be 10 instead of 13.
    pads[1] = {ERROR_SUCCESS, BTN_A, 0, 0};
    pad_poll();
    EXPECT_EQ(F[0].code, C_A);
}

// One press and its expected outcome. The arrays are indexed by pad, and an empty initializer
// means zero on all four. Code 0 can mean "no match" because no entry of the standard table has
// that code.
struct MatchCase {
    const char* what;
    WORD buttons[4];
    BYTE lt[4], rt[4];
    int32_t code;   // expected code, or 0 when the capture must go on
    const wchar_t* status;
};

// The four pads are expected to act as one: their bits are joined, and the first entry sharing at
// least one bit wins. A on pad 1 with B on pad 2 gives 0x3000 and so B; Back alone, 0x0020, shares
// a bit with the mask 0x0030. A trigger counts from 101 upwards.
TEST_F(Capture, PressMatchesFirstTableEntrySharingABit) {
    const wchar_t* prompt = L"Press the gamepad button. Esc: cancel, Del: no button.";
    const wchar_t* unknown = L"This button is not in the [pad] table of launcher.ini.";
    const MatchCase cases[] = {
        {"A on pad 0", {BTN_A, 0, 0, 0}, {}, {}, C_A, L"Jump: A"},
        {"A on pad 3", {0, 0, 0, BTN_A}, {}, {}, C_A, L"Jump: A"},
        {"A and B on one pad: table order", {BTN_A | BTN_B, 0, 0, 0}, {}, {}, C_B, L"Jump: B"},
        {"A and B on two pads: union", {0, BTN_A, BTN_B, 0}, {}, {}, C_B, L"Jump: B"},
        {"one bit of a two-bit mask", {BTN_BACK, 0, 0, 0}, {}, {}, C_BACK_START, L"Jump: Back/Start"},
        {"the other bit", {0, 0, BTN_START, 0}, {}, {}, C_BACK_START, L"Jump: Back/Start"},
        {"left trigger at 100", {}, {100, 0, 0, 0}, {}, 0, prompt},
        {"left trigger at 101", {}, {101, 0, 0, 0}, {}, C_LT, L"Jump: LT"},
        {"right trigger at 100", {}, {}, {0, 0, 100, 0}, 0, prompt},
        {"right trigger at 101", {}, {}, {0, 0, 101, 0}, C_RT, L"Jump: RT"},
        {"right trigger at 100 beside A", {BTN_A, 0, 0, 0}, {}, {0, 100, 0, 0}, C_A, L"Jump: A"},
        {"trigger before B in the table", {0, BTN_B, 0, 0}, {0, 0, 0, 255}, {}, C_LT, L"Jump: LT"},
        {"X is in no entry", {BTN_X, 0, 0, 0}, {}, {}, 0, unknown},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        // 99 is no code of the table, so finding it afterwards proves that an unmatched press did
        // not write to the field.
        F[0].code = 99;
        start_armed(0);
        for (int u = 0; u < 4; u++) hold(u, c.buttons[u], c.lt[u], c.rt[u]);
        pad_poll();
        EXPECT_EQ(status(), c.status);
        if (c.code) {
            EXPECT_EQ(cap, -1);
            EXPECT_EQ(F[0].code, c.code);
        } else {
            EXPECT_EQ(cap, 0);
            EXPECT_EQ(cap_armed, 1);
            EXPECT_EQ(F[0].code, 99);
        }
        // Cases without a match leave their capture running; this ends it before the next one.
        // After a match there is nothing left to stop.
        pad_stop();
    }
}

TEST_F(Capture, UnmatchedInputIsReportedOnEveryTickAndCaptureGoesOn) {
    start_armed(1);
    hold(0, BTN_X);
    pad_poll();
    const wchar_t* unknown = L"This button is not in the [pad] table of launcher.ini.";
    EXPECT_EQ(status(), unknown);
    // Overwriting the line shows that the next tick writes the text again. The message about no
    // connected pad behaves differently and is set once.
    SetWindowTextW(hStatus, L"something else");
    pad_poll();
    EXPECT_EQ(status(), unknown);
    EXPECT_EQ(cap, 1);
    EXPECT_EQ(caption(1), L"Press a button...");

    // A matching input held together with the unknown one still ends it.
    hold(0, BTN_X | BTN_B);
    pad_poll();
    EXPECT_EQ(cap, -1);
    EXPECT_EQ(F[1].code, C_B);
    EXPECT_EQ(status(), L"Fire: B");
}

TEST_F(Capture, EmptyTableNeverEndsCaptureByPad) {
    // With no entries, even all buttons and both triggers match nothing. The pads cannot end such
    // a capture; Esc, Backspace and Delete still can.
    np_ = 0;
    start_armed(0);
    hold(0, 0xFFFF, 255, 255);
    pad_poll();
    pad_poll();
    EXPECT_EQ(cap, 0);
    EXPECT_EQ(F[0].code, C_B);
    EXPECT_EQ(status(), L"This button is not in the [pad] table of launcher.ini.");
}

// The field stores a code, not a table index. Circle is matched and named in the status, but the
// caption is looked up from code 5 and finds Cross first. Code 0 means no button, so the caption
// is "(none)" even though the entry with that code is called Nothing.
TEST_F(Capture, StatusNamesTheMatchedEntryAndCaptionTheFirstWithItsCode) {
    np_ = 0;
    add_button(0, L"Cross", 5, BTN_A);
    add_button(1, L"Circle", 5, BTN_B);
    add_button(2, L"Nothing", 0, BTN_X);
    np_ = 3;
    start_armed(0);
    hold(0, BTN_B);
    pad_poll();
    EXPECT_EQ(F[0].code, 5);
    EXPECT_EQ(status(), L"Jump: Circle");
    EXPECT_EQ(caption(0), L"Cross  (5)");

    start_armed(1);
    hold(0, BTN_X);
    pad_poll();
    EXPECT_EQ(F[1].code, 0);
    EXPECT_EQ(status(), L"Fire: Nothing");
    EXPECT_EQ(caption(1), L"(none)");
}

TEST_F(Capture, TextsFollowTheLanguage) {
    g_lang = 1;
    start_armed(0);
    EXPECT_EQ(caption(0), L"Appuyez sur un bouton...");
    hold(0, BTN_X);
    pad_poll();
    EXPECT_EQ(status(), L"Ce bouton n'est pas dans la table [pad] de launcher.ini.");
    // A follows X with no idle tick between them: an unmatched press leaves the capture armed.
    hold(0, BTN_A);
    pad_poll();
    EXPECT_EQ(status(), L"Jump : A");
}

// One message given to pad_key during a capture. handled is the expected return value, and it also
// decides whether the capture must be over afterwards.
struct KeyCase {
    UINT message;
    WPARAM vk;
    int handled;
    int32_t code;          // the field's code afterwards
    const wchar_t* status; // afterwards; null: untouched
    const wchar_t* caption;
};

TEST_F(Capture, KeysDuringCapture) {
    const KeyCase cases[] = {
        {WM_KEYDOWN, VK_ESCAPE, 1, C_B, L"Input cancelled.", L"B  (12)"},
        {WM_KEYDOWN, VK_BACK, 1, 0, L"No button.", L"(none)"},
        {WM_KEYDOWN, VK_DELETE, 1, 0, L"No button.", L"(none)"},
        {WM_KEYDOWN, VK_RETURN, 0, C_B, nullptr, L"Press a button..."},
        {WM_KEYDOWN, 'A', 0, C_B, nullptr, L"Press a button..."},
        {WM_SYSKEYDOWN, VK_ESCAPE, 0, C_B, nullptr, L"Press a button..."},
        {WM_KEYUP, VK_DELETE, 0, C_B, nullptr, L"Press a button..."},
        {WM_CHAR, VK_BACK, 0, C_B, nullptr, L"Press a button..."},
        {WM_CHAR, VK_ESCAPE, 0, C_B, nullptr, L"Press a button..."},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "message " << c.message << " key " << c.vk);
        // Earlier cases clear the code to 0, so each one starts again from B.
        F[0].code = C_B;
        pad_start(0);
        // Replaces the prompt with a marker, so a key that is not handled can be seen to leave the
        // status line alone.
        SetWindowTextW(hStatus, L"before");
        // Addressed to the focused edit box, not to the main window.
        MSG m = {edit, c.message, c.vk, 0x10001, 0, {0, 0}};
        EXPECT_EQ(pad_key(&m), c.handled);
        EXPECT_EQ(F[0].code, c.code);
        EXPECT_EQ(status(), c.status ? c.status : L"before");
        EXPECT_EQ(caption(0), c.caption);
        EXPECT_EQ(cap, c.handled ? -1 : 0);
        // The check would itself kill a running timer, so it is made only where the key has ended
        // the capture.
        if (c.handled) {
            EXPECT_FALSE(timer_was_running());
        }
        pad_stop();
    }
}

// Returning 0 leaves the key to the normal message handling, so Backspace and Delete keep editing
// text in a focused edit box.
TEST_F(Capture, KeysWithoutCaptureAreLeftToTheWindow) {
    const WPARAM keys[] = {VK_ESCAPE, VK_BACK, VK_DELETE};
    SetWindowTextW(hStatus, L"before");
    for (WPARAM vk : keys) {
        MSG m = {edit, WM_KEYDOWN, vk, 0x10001, 0, {0, 0}};
        EXPECT_EQ(pad_key(&m), 0) << vk;
    }
    // Also right after a capture has ended.
    pad_start(0);
    MSG esc = {hMain, WM_KEYDOWN, VK_ESCAPE, 0x10001, 0, {0, 0}};
    EXPECT_EQ(pad_key(&esc), 1);
    // Esc has just ended the capture, so this Del belongs to no field. If it were still taken,
    // Jump would lose its code 12.
    MSG del = {hMain, WM_KEYDOWN, VK_DELETE, 0x10001, 0, {0, 0}};
    EXPECT_EQ(pad_key(&del), 0);
    EXPECT_EQ(F[0].code, C_B);
    EXPECT_EQ(F[1].code, C_A);
}

TEST_F(Capture, SecondClickOnSameButtonWaitsAgainForIdlePads) {
    start_armed(0);
    // A goes down while the first capture is armed, but no tick runs before the second click. The
    // restart must drop the armed state, or the next tick would take A.
    hold(1, BTN_A);
    pad_start(0);
    EXPECT_EQ(cap, 0);
    EXPECT_EQ(cap_armed, 0);
    EXPECT_EQ(caption(0), L"Press a button...");
    pad_poll();
    EXPECT_EQ(cap, 0) << "held across the restart, so not taken";
    all_idle();
    pad_poll();
    hold(1, BTN_A);
    pad_poll();
    EXPECT_EQ(F[0].code, C_A);
    EXPECT_EQ(cap, -1);
}

// A click on another field ends the running capture without a result: field 0 gets its caption
// back and keeps its code. The new capture has to be armed afresh, and its press changes only
// field 1, from 13 to 12.
TEST_F(Capture, ClickOnOtherButtonMovesTheCapture) {
    start_armed(0);
    pad_start(1);
    EXPECT_EQ(cap, 1);
    EXPECT_EQ(cap_armed, 0);
    EXPECT_EQ(caption(0), L"B  (12)");
    EXPECT_EQ(caption(1), L"Press a button...");
    all_idle();
    pad_poll();
    hold(0, BTN_B);
    pad_poll();
    EXPECT_EQ(F[0].code, C_B);
    EXPECT_EQ(F[1].code, C_B);
    EXPECT_EQ(caption(1), L"B  (12)");
}

// ------------------------------------------------------------ XInput loading

std::vector<std::wstring> loads_tried;
std::vector<HMODULE> procs_asked;
unsigned dll_loads;     // bit k: XINPUT_DLL k loads
unsigned dll_exports;   // bit k: it has XInputGetState
const wchar_t* const DLLS[] = {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"};

// Made-up module handles 0x10000, 0x20000 and 0x30000: distinct and not null, and merely compared
// by the fakes. They must not reach the real GetProcAddress.
HMODULE module_of(int k) { return reinterpret_cast<HMODULE>(static_cast<INT_PTR>(0x10000 * (k + 1))); }

// Records the name before deciding, so failed attempts count as well. A name outside DLLS, or
// spelled in another case, is treated as missing.
HMODULE WINAPI fake_load(const wchar_t* name) {
    loads_tried.push_back(name);
    for (int k = 0; k < 3; k++)
        if (loads_tried.back() == DLLS[k]) return (dll_loads >> k) & 1 ? module_of(k) : NULL;
    return NULL;
}

// Hands out fake_xgs for the exact entry name and a module whose export bit is set. A capture
// started through the loader therefore reads the same scripted pads.
FARPROC WINAPI fake_proc(HMODULE module, const char* name) {
    procs_asked.push_back(module);
    if (std::string(name) != "XInputGetState") return NULL;
    for (int k = 0; k < 3; k++)
        if (module == module_of(k) && ((dll_exports >> k) & 1))
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&fake_xgs));
    return NULL;
}

class XInputLoading : public Capture {
protected:
    void SetUp() override {
        Capture::SetUp();
        // Has to follow the base SetUp, which installs fake_xgs. dll_loads and dll_exports are not
        // reset here, so a test sets what it needs before its first click.
        pXGS = nullptr;
        pad_load_library = fake_load;
        pad_get_proc = fake_proc;
        loads_tried.clear();
        procs_asked.clear();
    }
};

// loads and exports are bit sets over DLLS: loads 6 has bits 1 and 2, so xinput1_4.dll is missing
// and the other two load.
struct LoadCase {
    const char* what;
    unsigned loads, exports;
    int tried;          // how many names were tried, in order
    int asked;          // the DLL asked for XInputGetState, -1 none
    bool ok;
};

// The search ends at the first DLL that loads, even if it lacks XInputGetState. With loads 3 and
// exports 2, xinput1_4.dll loads without the entry; the click fails after one name, and
// xinput1_3.dll is not tried.
TEST_F(XInputLoading, FirstDllThatLoadsIsTheOneUsed) {
    const LoadCase cases[] = {
        {"1_4 present", 7, 7, 1, 0, true},
        {"only 1_3 and 9_1_0", 6, 7, 2, 1, true},
        {"only 9_1_0", 4, 4, 3, 2, true},
        {"1_4 without the entry, 1_3 with it", 3, 2, 1, 0, false},
        {"none loads", 0, 7, 3, -1, false},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A pointer kept from the previous case would make pad_start skip the search.
        pXGS = nullptr;
        loads_tried.clear();
        procs_asked.clear();
        dll_loads = c.loads;
        dll_exports = c.exports;
        SetWindowTextW(hStatus, L"");
        pad_start(1);
        ASSERT_EQ(loads_tried.size(), static_cast<size_t>(c.tried));
        for (int k = 0; k < c.tried; k++) EXPECT_EQ(loads_tried[k], DLLS[k]);
        if (c.asked < 0) {
            EXPECT_TRUE(procs_asked.empty());
        } else {
            ASSERT_EQ(procs_asked.size(), 1u);
            EXPECT_EQ(procs_asked[0], module_of(c.asked));
        }
        if (c.ok) {
            EXPECT_EQ(pXGS, &fake_xgs);
            EXPECT_EQ(cap, 1);
            EXPECT_EQ(caption(1), L"Press a button...");
        } else {
            EXPECT_EQ(pXGS, nullptr);
            EXPECT_EQ(cap, -1);
            EXPECT_EQ(status(), L"XInput not found: gamepad input unavailable.");
            EXPECT_EQ(caption(1), L"A  (13)");
            EXPECT_FALSE(timer_was_running());
        }
        pad_stop();
    }
}

TEST_F(XInputLoading, MissingIsTriedAgainOnEveryClickAndLoadedOnlyOnce) {
    dll_loads = 0;
    g_lang = 1;
    for (int click = 1; click <= 2; click++) {
        SetWindowTextW(hStatus, L"");
        pad_start(0);
        // Each failed click goes through all three names again, giving 3 and then 6 attempts; a
        // failure is not remembered.
        EXPECT_EQ(loads_tried.size(), 3u * click);
        EXPECT_EQ(status(), L"XInput introuvable : saisie \u00e0 la manette impossible.");
        EXPECT_EQ(cap, -1);
        MSG del = {hMain, WM_KEYDOWN, VK_DELETE, 0, 0, {0, 0}};
        EXPECT_EQ(pad_key(&del), 0);
        EXPECT_EQ(F[0].code, C_B);
    }

    dll_loads = dll_exports = 1;
    pad_start(0);
    EXPECT_EQ(cap, 0);
    pad_start(1);
    pad_start(0);
    // Six attempts from the two failed clicks plus one, as xinput1_4.dll now loads at once. The
    // two later clicks add none.
    EXPECT_EQ(loads_tried.size(), 7u) << "a loaded XInput is kept";
}

TEST_F(XInputLoading, FailedClickEndsTheRunningCapture) {
    dll_loads = dll_exports = 1;
    pad_start(0);
    ASSERT_EQ(cap, 0);
    // XInput gone between two clicks (only a test can do that): the old
    // capture must not outlive the failure.
    pXGS = nullptr;
    dll_loads = 0;
    // Field 0's capture must be stopped even though the new one cannot start. Otherwise its timer
    // would go on ticking with pXGS null.
    pad_start(1);
    EXPECT_EQ(cap, -1);
    EXPECT_EQ(caption(0), L"B  (12)");
    EXPECT_EQ(caption(1), L"A  (13)");
    EXPECT_EQ(status(), L"XInput not found: gamepad input unavailable.");
    EXPECT_FALSE(timer_was_running());
}

}  // namespace

namespace {

const wchar_t* const NO_PAD_EN = L"No gamepad is connected: plug one in, or press Esc to cancel.";
const wchar_t* const PROMPT_EN = L"Press the gamepad button. Esc: cancel, Del: no button.";

// Leaves no input behind in the pads, so these tests depend on the connection result alone.
void unplug_all() {
    for (FakePad& p : pads) p = {NOT_CONNECTED, 0, 0, 0};
}

// The status line while pads come and go during one capture, tick by tick:
// the reason of the wait while none is connected, the prompt again when one
// is, and the pad plugged in meanwhile gives the button.
TEST_F(Capture, SaysWhyItWaitsWhileNoPadIsConnected) {
    unplug_all();
    pad_start(0);
    EXPECT_EQ(status(), PROMPT_EN) << "the pads are first read on the timer";
    pad_poll();
    EXPECT_EQ(status(), NO_PAD_EN);
    EXPECT_EQ(cap, 0);
    // The text is set once, not at every tick: a cleared line stays cleared.
    SetWindowTextW(hStatus, L"-");
    pad_poll();
    EXPECT_EQ(status(), L"-");
    // An idle pad is enough to bring the prompt back; nothing has to be pressed.
    pads[3] = {ERROR_SUCCESS, 0, 0, 0};
    pad_poll();
    EXPECT_EQ(status(), PROMPT_EN);
    unplug_all();
    pad_poll();
    EXPECT_EQ(status(), NO_PAD_EN);
    pads[2] = {ERROR_SUCCESS, 0, 0, 0};
    pad_poll();
    EXPECT_EQ(status(), PROMPT_EN);
    EXPECT_EQ(cap, 0);
    hold(2, BTN_B);
    pad_poll();
    EXPECT_EQ(cap, -1);
    // The field held B from the start, so this line alone does not show that the press was taken;
    // the ended capture and the status text do.
    EXPECT_EQ(F[0].code, C_B);
    EXPECT_EQ(status(), L"Jump: B");
}

TEST_F(Capture, NoPadTextIsFrenchAndEscStillCancels) {
    g_lang = 1;
    unplug_all();
    pad_start(1);
    pad_poll();
    EXPECT_EQ(
        status(),
        L"Aucune manette n'est branch\u00e9e : branchez-en une, ou appuyez sur \u00c9chap pour annuler.");
    // The message names no window, so pad_key has to decide from the message and the key alone.
    MSG esc = {};
    esc.message = WM_KEYDOWN;
    esc.wParam = VK_ESCAPE;
    EXPECT_EQ(pad_key(&esc), 1);
    EXPECT_EQ(cap, -1);
    EXPECT_EQ(F[1].code, C_A);
}

// A new capture starts from the prompt, whatever the last one ended on.
TEST_F(Capture, EachCaptureStartsFromThePrompt) {
    unplug_all();
    pad_start(0);
    pad_poll();
    ASSERT_EQ(status(), NO_PAD_EN);
    // Stopping leaves the no-gamepad text in place, so the prompt checked next must come from
    // pad_start. The note that the text was already shown must also be dropped, or the following
    // tick would stay silent.
    pad_stop();
    pad_start(1);
    EXPECT_EQ(status(), PROMPT_EN);
    pad_poll();
    EXPECT_EQ(status(), NO_PAD_EN) << "still none: said again for this capture";
}

}  // namespace
