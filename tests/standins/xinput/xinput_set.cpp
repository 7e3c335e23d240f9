// The XInputSetState export of the test XInput DLL.
#include "xinput_core.h"

extern "C" __declspec(dllexport) DWORD WINAPI XInputSetState(DWORD user, XINPUT_VIBRATION *vibration) {
  return xi_set(user, vibration);
}
