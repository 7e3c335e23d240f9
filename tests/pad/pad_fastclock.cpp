// kalyth_pad with a fast clock, for tests: the real Win32 calls, but its clock
// runs a thousand times faster and its long waits a thousand times shorter, so
// that the whole schedule of connection attempts (one a second) runs in about
// a second; every attempt is counted on standard error ("attempt N").
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>

#include "relay.h"

namespace {

RelayIo g_io;
int g_attempts;

unsigned fast_clock() { return timeGetTime() * 1000u; }

// The pass's 4 ms pause and the 1 ms send waits stay as they are.
void fast_sleep(unsigned ms) {
  if (ms <= PAD_PASS_SLEEP_MS) {
    pad_win_io()->sleep_ms(ms);
    return;
  }
  pad_win_io()->sleep_ms(ms / 1000 ? ms / 1000 : 1);
}

int counted_connect(int port, unsigned budget_ms) {
  fprintf(stderr, "attempt %d\n", ++g_attempts);
  fflush(stderr);
  // The time limit stays in real milliseconds: a refusal is at once under
  // Wine, and a game that listens must not be given up on too soon.
  return pad_win_io()->connect_once(port, budget_ms);
}

}  // namespace

int main(int argc, char **argv) {
  timeBeginPeriod(1);
  g_io = *pad_win_io();
  g_io.sleep_ms = fast_sleep;
  g_io.clock_ms = fast_clock;
  g_io.connect_once = counted_connect;
  int code = pad_main(argc, argv, &g_io);
  timeEndPeriod(1);
  return code;
}
