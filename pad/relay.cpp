// The relay's logic: library search, connect schedule, the pass, the send
// rules and the ending, all through the RelayIo table.
#include "relay.h"

#include <cstdio>
#include <cstring>

#include "kit_version.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

unsigned word_at(const unsigned char *p) {
  unsigned w;
  memcpy(&w, p, sizeof w);  // the x86 byte order is the wire's
  return w;
}

// Receives whatever rumble has arrived and applies each complete block in
// order. 0 when nothing more is waiting, -1 when the connection has ended.
int receive_rumble(const RelayIo *io, const XInputApi *api, RelayState *st) {
  for (;;) {
    int n = io->net_recv((char *)st->rx + st->rx_held, PAD_RUMBLE_BYTES - st->rx_held);
    if (n == 0) return -1;
    if (n < 0) return io->net_error() == PAD_WOULDBLOCK ? 0 : -1;
    // recv never gives more than asked; the bound keeps a faulty one from
    // pushing rx_held past the buffer.
    st->rx_held += n < PAD_RUMBLE_BYTES - st->rx_held ? n : PAD_RUMBLE_BYTES - st->rx_held;
    if (st->rx_held < PAD_RUMBLE_BYTES) continue;
    // Blocks are counted from the start of the stream: one with another
    // magic is dropped whole rather than searched for the next magic.
    if (word_at(st->rx) == PAD_MAGIC_RUMBLE && api->set_state && st->pad_present) {
      XINPUT_VIBRATION v;
      memcpy(&v, st->rx + 4, sizeof v);
      api->set_state(st->pad_index, &v);
    }
    st->rx_held = 0;
  }
}

}  // namespace

int pad_port(int argc, char **argv) {
  if (argc < 2 || !argv[1]) return PAD_DEFAULT_PORT;
  const char *p = argv[1];
  while (is_space(*p)) p++;
  int negative = 0;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulated as a magnitude with a ceiling so that a long digit string
  // saturates instead of overflowing.
  const long long ceiling = negative ? 2147483648LL : 2147483647LL;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    if (v > ceiling) v = ceiling;
  }
  return (int)(negative ? -v : v);
}

int pad_load_xinput(const RelayIo *io, XInputApi *api) {
  static const char *const names[] = {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"};
  api->get_state = nullptr;
  api->set_state = nullptr;
  for (const char *name : names) {
    void *lib = io->load_library(name);
    if (!lib) continue;
    // Libraries are never freed: one passed over costs nothing worth saving.
    void *get = io->find_proc(lib, "XInputGetState");
    if (!get) continue;
    api->get_state = (xinput_get_state_fn)get;
    api->set_state = (xinput_set_state_fn)io->find_proc(lib, "XInputSetState");
    return 0;
  }
  return -1;
}

int pad_connect(const RelayIo *io, int port) {
  for (int attempt = 0; attempt < PAD_CONNECT_ATTEMPTS; attempt++) {
    if (io->connect_once(port) == 0) return 0;
    io->sleep_ms(PAD_CONNECT_PAUSE_MS);
  }
  return -1;
}

int pad_send_packet(const RelayIo *io, const unsigned char *packet) {
  int sent = 0, waits = 0;
  while (sent < PAD_STATE_BYTES) {
    int n = io->net_send((const char *)packet + sent, PAD_STATE_BYTES - sent);
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n == 0 || io->net_error() != PAD_WOULDBLOCK) return -1;
    // A packet nothing of which has gone is skipped: the next pass sends a
    // fresher one. One that has started must be finished, or the game would
    // lose the 16-byte framing for good.
    if (sent == 0) return 0;
    if (++waits > PAD_SEND_MAX_WAITS) return -1;
    io->sleep_ms(1);
  }
  return 0;
}

int pad_pass(const RelayIo *io, const XInputApi *api, RelayState *st) {
  st->pad_present = 0;
  for (DWORD user = 0; user < 4 && !st->pad_present; user++) {
    memset(&st->state, 0, sizeof st->state);
    if (api->get_state(user, &st->state) == 0) {
      st->pad_present = 1;
      st->pad_index = user;
    }
  }
  if (!st->pad_present) memset(&st->state, 0, sizeof st->state);

  if (receive_rumble(io, api, st) != 0) return -1;

  unsigned char packet[PAD_STATE_BYTES];
  memcpy(packet, &PAD_MAGIC_STATE, 4);
  memcpy(packet + 4, &st->state.Gamepad, sizeof st->state.Gamepad);
  return pad_send_packet(io, packet);
}

void pad_relay(const RelayIo *io, const XInputApi *api) {
  RelayState st;
  memset(&st, 0, sizeof st);
  while (pad_pass(io, api, &st) == 0) io->sleep_ms(PAD_PASS_SLEEP_MS);
  if (api->set_state) {
    XINPUT_VIBRATION stop = {0, 0};
    api->set_state(st.pad_index, &stop);
  }
  io->net_close();
  io->print("kalyth_pad: game closed\n");
}

int pad_main(int argc, char **argv, const RelayIo *io) {
  int port = pad_port(argc, argv);
  XInputApi api;
  if (pad_load_xinput(io, &api) != 0) {
    io->print("kalyth_pad: XInput not found\n");
    return 1;
  }
  io->net_start();
  char banner[128];
  snprintf(banner, sizeof banner, "kalyth_pad %s: gamepad relay -> localhost:%d\n", KIT_VERSION, port);
  io->print(banner);
  if (pad_connect(io, port) != 0) return 0;
  io->print("kalyth_pad: connected to the game\n");
  pad_relay(io, &api);
  return 0;
}
