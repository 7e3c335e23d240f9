// kalyth_pad with a fast connect clock, for tests: the real Win32 calls, but
// the 1 s pause between connection attempts lasts 1 ms, and every attempt is
// counted on standard error ("attempt N"), so that the whole schedule of
// attempts runs in about a second.
#include <windows.h>

#include <cstdio>

#include "relay.h"

namespace {

RelayIo g_io;
int g_attempts;

void fast_sleep(unsigned ms) { pad_win_io()->sleep_ms(ms == PAD_CONNECT_PAUSE_MS ? 1 : ms); }

int counted_connect(int port) {
  fprintf(stderr, "attempt %d\n", ++g_attempts);
  fflush(stderr);
  return pad_win_io()->connect_once(port);
}

}  // namespace

int main(int argc, char **argv) {
  g_io = *pad_win_io();
  g_io.sleep_ms = fast_sleep;
  g_io.connect_once = counted_connect;
  return pad_main(argc, argv, &g_io);
}
