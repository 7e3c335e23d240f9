// kalyth_pad: relays an XInput gamepad to the game over TCP on 127.0.0.1.
//   kalyth_pad [port]
#include <windows.h>
#include <mmsystem.h>

#include "relay.h"

int main(int argc, char** argv) {
    // The default timer tick (about 15.6 ms) would stretch every 4 ms pass and
    // every 1 ms send wait to a whole tick; ask for 1 ms while the relay runs.
    timeBeginPeriod(1);
    int code = pad_main(argc, argv, pad_win_io());
    timeEndPeriod(1);
    return code;
}
