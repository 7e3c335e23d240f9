#pragma once
// XInput's published structure layouts and the two entry points the relay
// loads at run time. Declared here so that nothing of the XInput SDK is needed
// to build: the library is always found by name when the program runs.
#include <windows.h>

struct XINPUT_GAMEPAD {
    WORD wButtons;
    BYTE bLeftTrigger;
    BYTE bRightTrigger;
    SHORT sThumbLX;
    SHORT sThumbLY;
    SHORT sThumbRX;
    SHORT sThumbRY;
};

struct XINPUT_STATE {
    DWORD dwPacketNumber;
    XINPUT_GAMEPAD Gamepad;
};

struct XINPUT_VIBRATION {
    WORD wLeftMotorSpeed;
    WORD wRightMotorSpeed;
};

// The wire carries these structures byte for byte, so their sizes are fixed.
static_assert(sizeof(XINPUT_GAMEPAD) == 12, "XINPUT_GAMEPAD is 12 bytes");
static_assert(sizeof(XINPUT_STATE) == 16, "XINPUT_STATE is 16 bytes");
static_assert(sizeof(XINPUT_VIBRATION) == 4, "XINPUT_VIBRATION is 4 bytes");

typedef DWORD(WINAPI* xinput_get_state_fn)(DWORD user, XINPUT_STATE* state);
typedef DWORD(WINAPI* xinput_set_state_fn)(DWORD user, XINPUT_VIBRATION* vibration);
