// Capture of a gamepad button for a pad field: the button is clicked, the next
// input seen on any XInput pad is looked up in the gamepad table P, and the
// entry's code goes into the field. Esc cancels; Delete or Backspace clears.
//
// States: Idle (cap -1, no timer), Waiting for release (cap set, cap_armed 0)
// and Armed (cap_armed 1); the 30 ms timer of hMain runs only while cap is set.
#include "kit_launcher.h"

enum {
    CAPTURE_TICK_MS = 30,
    PAD_SLOTS = 4,            // XInput user indices 0 to 3
    TRIGGER_THRESHOLD = 100,  // a trigger counts only beyond this (of 255)
    MASK_LEFT_TRIGGER = 0x10000,
    MASK_RIGHT_TRIGGER = 0x20000,
    STATUS_CAP = 160
};

XInputGetStateFn pXGS;
int cap_armed;
// clang-format off
HMODULE (WINAPI* pad_load_library)(const wchar_t* name) = LoadLibraryW;
FARPROC (WINAPI* pad_get_proc)(HMODULE module, const char* name) = GetProcAddress;
// clang-format on

// The XInput versions in the order of preference; the first that loads is used.
static const wchar_t* const XINPUT_DLLS[] = {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"};

/* load_xinput: sets pXGS from the first XInput DLL that loads; 0 on success,
   -1 when none loads or the one that loaded lacks XInputGetState. Nothing is
   freed: a later click simply tries again. */
static int load_xinput(void) {
    HMODULE dll = NULL;
    for (size_t k = 0; k < sizeof XINPUT_DLLS / sizeof XINPUT_DLLS[0] && !dll; k++)
        dll = pad_load_library(XINPUT_DLLS[k]);
    if (!dll) return -1;
    // The DLL that loaded is the one used, even without the entry: such an
    // install is reported as missing rather than patched from another version.
    FARPROC proc = pad_get_proc(dll, "XInputGetState");
    if (!proc) return -1;
    pXGS = reinterpret_cast<XInputGetStateFn>(reinterpret_cast<void*>(proc));
    return 0;
}

/* pressed_inputs: the union of what all connected pads hold, as P's masks
   name it: wButtons, then the two triggers beyond the threshold; *connected
   tells whether any slot has a pad. */
static uint32_t pressed_inputs(int* connected) {
    uint32_t pressed = 0;
    *connected = 0;
    for (DWORD user = 0; user < PAD_SLOTS; user++) {
        XInputGamepadState s = {};
        // A pad that is not connected fills nothing we may trust.
        if (pXGS(user, &s) != ERROR_SUCCESS) continue;
        *connected = 1;
        pressed |= s.buttons;
        if (s.left_trigger > TRIGGER_THRESHOLD) pressed |= MASK_LEFT_TRIGGER;
        if (s.right_trigger > TRIGGER_THRESHOLD) pressed |= MASK_RIGHT_TRIGGER;
    }
    return pressed;
}

// Whether the last tick of the capture found no pad at all, so that the
// status line changes only when a pad comes or goes.
static int no_pad_shown;

/* follow_connection: says why the capture waits when no pad is connected, and
   goes back to the prompt when one appears. */
static void follow_connection(int connected) {
    if (connected == !no_pad_shown) return;
    no_pad_shown = !connected;
    set_status(tx(connected ? TXT_PRESS_PAD_BUTTON : TXT_NO_GAMEPAD));
}

/* find_button: the first entry of P sharing a bit with pressed, -1 when none;
   the table's order decides between several inputs held together. */
static int find_button(uint32_t pressed) {
    for (int k = 0; k < np_; k++)
        if (P[k].mask & pressed) return k;
    return -1;
}

/* take_button: stores entry k's code in the captured field and ends the capture. */
static void take_button(int k) {
    wchar_t msg[STATUS_CAP];
    F[cap].code = P[k].code;
    wfmt(msg, sizeof msg / sizeof msg[0], tx(TXT_LABEL_VALUE), F[cap].label, P[k].name);
    set_status(msg);
    pad_stop();
}

void pad_start(int i) {
    if (cap >= 0) pad_stop();
    if (!pXGS && load_xinput() != 0) {
        set_status(tx(TXT_XINPUT_MISSING));
        return;
    }
    cap = i;
    cap_armed = 0;
    no_pad_shown = 0;
    pad_text(i);
    SetTimer(hMain, CAPTURE_TIMER_ID, CAPTURE_TICK_MS, NULL);
    set_status(tx(TXT_PRESS_PAD_BUTTON));
}

void pad_poll(void) {
    // A tick queued before the capture ended has nothing to look at.
    if (cap < 0 || !pXGS) return;
    int connected = 0;
    uint32_t pressed = pressed_inputs(&connected);
    follow_connection(connected);
    if (!cap_armed) {
        // What was held when the capture began is never taken: every pad
        // must first be seen idle.
        if (pressed == 0) cap_armed = 1;
        return;
    }
    if (pressed == 0) return;
    int k = find_button(pressed);
    if (k >= 0)
        take_button(k);
    else
        set_status(tx(TXT_BUTTON_NOT_IN_TABLE));
}

void pad_stop(void) {
    int was = cap;
    cap = -1;
    KillTimer(hMain, CAPTURE_TIMER_ID);
    if (was >= 0) pad_text(was);
}

int pad_key(const MSG* m) {
    if (cap < 0 || m->message != WM_KEYDOWN) return 0;
    switch (m->wParam) {
    case VK_ESCAPE:
        set_status(tx(TXT_INPUT_CANCELLED));
        pad_stop();
        return 1;
    case VK_BACK:
    case VK_DELETE:
        F[cap].code = 0;
        set_status(tx(TXT_NO_BUTTON));
        pad_stop();
        return 1;
    default: return 0;
    }
}
