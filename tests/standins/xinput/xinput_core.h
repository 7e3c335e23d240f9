#pragma once
// The scripted gamepad behind the test XInput DLL: states per user index over
// time, read from a script file, and a record of every rumble request.
#include "xinput_layout.h"

// What a call for a slot without a pad costs, in milliseconds: 0, or 1 in the
// slow build.
#ifndef XI_EMPTY_SLOT_MS
#define XI_EMPTY_SLOT_MS 0
#endif

// Result for a user index that has no pad at this moment.
enum { XI_NOT_CONNECTED = 1167, XI_BAD_ARGUMENTS = 160 };

// Fills *state for user at the current script time; 0 or one of the codes above.
DWORD xi_get(DWORD user, XINPUT_STATE *state);
// Appends one line for this call to the record file; 0 when user has a pad now.
DWORD xi_set(DWORD user, const XINPUT_VIBRATION *vibration);
