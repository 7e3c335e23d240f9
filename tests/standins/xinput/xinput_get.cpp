// The XInputGetState export of the test XInput DLL.
#include "xinput_core.h"

extern "C" __declspec(dllexport) DWORD WINAPI XInputGetState(DWORD user, XINPUT_STATE *state) {
  return xi_get(user, state);
}
