// The relay's logic over a fake system: the library search, the port, the
// connect schedule, the pass (pad choice, rumble, packet), the send rules and
// the ending. The fake records every call in one log so that a test can check
// the order of things as well as the bytes on the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit_version.h"
#include "relay.h"

namespace {

// ---- The fake system -------------------------------------------------------

const char *const lib_names[3] = {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"};

struct FakeLib {
  bool loads, has_get, has_set;
};

// What a send call does when its turn comes; beyond the script it takes all.
enum SendKind { TAKE_ALL, TAKE_N, BLOCK, ZERO, FAIL };
struct SendStep {
  SendKind kind;
  int n;
};

enum { WSAECONNRESET_ = 10054, NOT_CONNECTED = 1167 };

FakeLib g_libs[3];
int g_refusals;               // connection attempts that fail before one succeeds
std::vector<std::string> g_log;
std::string g_out;            // standard output
std::string g_wire;           // bytes the game has received
std::string g_inbound;        // bytes waiting for the relay to receive
int g_inbound_end;            // once g_inbound is empty: 0 would block, 1 closed, 2 error
int g_recv_max;               // what one recv gives at most
std::vector<SendStep> g_sends;
size_t g_send_at;
bool g_present[4];
XINPUT_GAMEPAD g_pad[4];
int g_get_calls[4];           // XInputGetState calls per user index
bool g_connected;
int g_passes;                 // passes begun: the first at the connection, one more after each 4 ms sleep
int g_max_passes;             // the game closes once this many passes have begun
void (*g_between)(int pass);  // runs in the 4 ms sleep after the given pass
unsigned g_clock;             // the fake clock: sleeps and connects move it on
unsigned g_connect_ms;        // what a refused connect costs, within its time limit
std::vector<unsigned> g_connect_at;  // the clock at each connection attempt
// What the ends of each connection made turn out to be, in turn; beyond the
// script each is the game's.
enum EndsKind { ENDS_GAME, ENDS_SELF, ENDS_UNREADABLE, ENDS_SAME_PORT_OTHER_ADDRESS };
std::vector<EndsKind> g_ends;
size_t g_ends_at;
EndsKind g_ends_now;          // of the connection now open
bool g_console;               // standard input is a console
unsigned g_console_mode;      // its mode
std::vector<unsigned> g_modes_set;
void (*g_console_end)();      // what Ctrl+C or closing the console would run
// kernel32 and its SetProcessInformation, which records each call.
struct InfoCall {
  HANDLE process;
  int info_class;
  PadPowerThrottling state;
  DWORD size;
  size_t connects_before;  // connection attempts made before it
};
bool g_kernel_loads;
bool g_has_set_info;
BOOL g_set_info_result;
std::vector<InfoCall> g_info_calls;
int g_kernel;                 // its handle is this variable's address
// A rumble request that the library takes this long to apply, with the
// console's end coming from another thread meanwhile, as Ctrl+C may.
bool g_slow_rumble;
std::thread g_end_thread;
std::thread::id g_main_thread = std::this_thread::get_id();

void fake_reset() {
  for (FakeLib &l : g_libs) l = FakeLib{true, true, true};
  g_refusals = 0;
  g_log.clear();
  g_out.clear();
  g_wire.clear();
  g_inbound.clear();
  g_inbound_end = 0;
  g_recv_max = 1 << 20;
  g_sends.clear();
  g_send_at = 0;
  for (int i = 0; i < 4; i++) {
    g_present[i] = false;
    memset(&g_pad[i], 0, sizeof g_pad[i]);
  }
  for (int &n : g_get_calls) n = 0;
  g_connected = false;
  g_passes = 0;
  g_max_passes = 5;
  g_between = nullptr;
  g_clock = 0xFFFFF000u;  // wraps during a test: the relay must not mind
  g_connect_ms = 0;
  g_connect_at.clear();
  g_ends.clear();
  g_ends_at = 0;
  g_ends_now = ENDS_GAME;
  g_console = false;
  g_console_mode = 0;
  g_modes_set.clear();
  g_console_end = nullptr;
  g_kernel_loads = true;
  g_has_set_info = true;
  g_set_info_result = TRUE;
  g_info_calls.clear();
  g_slow_rumble = false;
}

// Also called from a second thread by the one test that plays the system's
// console thread.
std::mutex g_log_lock;
void log(const std::string &s) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  g_log.push_back(s);
}

DWORD get_state(int lib, DWORD user, XINPUT_STATE *state) {
  if (user < 4) g_get_calls[user]++;
  log("get " + std::to_string(lib) + " " + std::to_string(user));
  // A real library leaves the state alone when no pad answers; scribble on it
  // so that a relay relying on that would show.
  if (!g_present[user]) {
    memset(state, 0x5A, sizeof *state);
    return NOT_CONNECTED;
  }
  state->dwPacketNumber = 0xDEADBEEF;
  state->Gamepad = g_pad[user];
  return 0;
}

DWORD set_state(int lib, DWORD user, XINPUT_VIBRATION *v) {
  if (g_slow_rumble && v->wLeftMotorSpeed != 0 && !g_end_thread.joinable()) {
    g_end_thread = std::thread([] { g_console_end(); });
    // The request takes effect at the end of the call: a stop that does not
    // wait for it would be overtaken.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const char *from = std::this_thread::get_id() == g_main_thread ? "" : " from the console";
  log("set " + std::to_string(lib) + " " + std::to_string(user) + " " + std::to_string(v->wLeftMotorSpeed) +
      " " + std::to_string(v->wRightMotorSpeed) + from);
  return g_present[user] ? 0 : NOT_CONNECTED;
}

DWORD WINAPI get0(DWORD u, XINPUT_STATE *s) { return get_state(0, u, s); }
DWORD WINAPI get1(DWORD u, XINPUT_STATE *s) { return get_state(1, u, s); }
DWORD WINAPI get2(DWORD u, XINPUT_STATE *s) { return get_state(2, u, s); }
DWORD WINAPI set0(DWORD u, XINPUT_VIBRATION *v) { return set_state(0, u, v); }
DWORD WINAPI set1(DWORD u, XINPUT_VIBRATION *v) { return set_state(1, u, v); }
DWORD WINAPI set2(DWORD u, XINPUT_VIBRATION *v) { return set_state(2, u, v); }
const xinput_get_state_fn gets[3] = {get0, get1, get2};
const xinput_set_state_fn sets[3] = {set0, set1, set2};

BOOL WINAPI set_info(HANDLE process, int info_class, void *info, DWORD size) {
  InfoCall c;
  c.process = process;
  c.info_class = info_class;
  memset(&c.state, 0, sizeof c.state);
  if (info) memcpy(&c.state, info, size < sizeof c.state ? size : sizeof c.state);
  c.size = size;
  c.connects_before = g_connect_at.size();
  g_info_calls.push_back(c);
  return g_set_info_result;
}

void *io_load_library(const char *name) {
  log(std::string("load ") + name);
  if (strcmp(name, "kernel32.dll") == 0) return g_kernel_loads ? &g_kernel : nullptr;
  for (int i = 0; i < 3; i++)
    if (strcmp(name, lib_names[i]) == 0 && g_libs[i].loads) return &g_libs[i];
  return nullptr;
}

void *io_find_proc(void *library, const char *name) {
  if (library == &g_kernel) {
    log(std::string("proc kernel32 ") + name);
    return strcmp(name, "SetProcessInformation") == 0 && g_has_set_info ? (void *)set_info : nullptr;
  }
  int i = (int)((FakeLib *)library - g_libs);
  log("proc " + std::to_string(i) + " " + name);
  if (strcmp(name, "XInputGetState") == 0 && g_libs[i].has_get) return (void *)gets[i];
  if (strcmp(name, "XInputSetState") == 0 && g_libs[i].has_set) return (void *)sets[i];
  return nullptr;
}

void io_net_start() { log("net_start"); }

// Plays a refusal that takes g_connect_ms, as on Windows, but that the real
// layer gives up at its time limit.
int g_connect_port;

int io_connect_once(int port, unsigned budget_ms) {
  log("connect " + std::to_string(port));
  g_connect_port = port;
  g_connect_at.push_back(g_clock);
  if (g_refusals > 0) {
    g_refusals--;
    g_clock += g_connect_ms < budget_ms ? g_connect_ms : budget_ms;
    return -1;
  }
  g_ends_now = g_ends_at < g_ends.size() ? g_ends[g_ends_at++] : ENDS_GAME;
  g_connected = true;
  g_passes = 1;
  return 0;
}

const unsigned LOOPBACK = 0x7F000001u;

// A connection to itself has the game's port at both ends; the game's has a
// port the system picked at the relay's.
int io_net_ends(PadEnd *local, PadEnd *remote) {
  log("ends");
  unsigned port = (unsigned)g_connect_port & 0xFFFF;
  *remote = PadEnd{LOOPBACK, port};
  switch (g_ends_now) {
    case ENDS_GAME: *local = PadEnd{LOOPBACK, 50123}; return 0;
    case ENDS_SELF: *local = *remote; return 0;
    case ENDS_UNREADABLE: return -1;
    case ENDS_SAME_PORT_OTHER_ADDRESS: *local = PadEnd{LOOPBACK + 1, port}; return 0;
  }
  return -1;
}

void io_net_drop() {
  log("drop");
  g_connected = false;
}

int g_last_error;

int io_net_recv(char *buf, int len) {
  if (g_passes > g_max_passes && g_inbound.empty()) return 0;
  if (g_inbound.empty()) {
    if (g_inbound_end == 1) return 0;
    g_last_error = g_inbound_end == 2 ? (int)WSAECONNRESET_ : (int)PAD_WOULDBLOCK;
    return -1;
  }
  int n = len < (int)g_inbound.size() ? len : (int)g_inbound.size();
  if (n > g_recv_max) n = g_recv_max;
  memcpy(buf, g_inbound.data(), n);
  g_inbound.erase(0, n);
  log("recv " + std::to_string(n));
  return n;
}

int io_net_send(const char *buf, int len) {
  SendStep step = g_send_at < g_sends.size() ? g_sends[g_send_at++] : SendStep{TAKE_ALL, 0};
  int n = 0;
  switch (step.kind) {
    case TAKE_ALL: n = len; break;
    case TAKE_N: n = step.n < len ? step.n : len; break;
    case BLOCK: g_last_error = PAD_WOULDBLOCK; log("send blocked"); return -1;
    case ZERO: log("send 0"); return 0;
    case FAIL: g_last_error = WSAECONNRESET_; log("send failed"); return -1;
  }
  g_wire.append(buf, n);
  log("send " + std::to_string(n));
  return n;
}

int io_net_error() { return g_last_error; }
void io_net_close() { log("close"); }

void io_sleep_ms(unsigned ms) {
  if (std::this_thread::get_id() != g_main_thread) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  log("sleep " + std::to_string(ms));
  g_clock += ms;
  if (ms == PAD_PASS_SLEEP_MS && g_connected) {
    if (g_between) g_between(g_passes);
    g_passes++;
  }
}

unsigned io_clock_ms() { return g_clock; }

void io_print(const char *text) {
  log(std::string("print ") + text);
  g_out += text;
}

int io_console_mode(unsigned *mode) {
  if (!g_console) return -1;
  *mode = g_console_mode;
  return 0;
}

void io_set_console_mode(unsigned mode) {
  log("console mode " + std::to_string(mode));
  g_modes_set.push_back(mode);
  g_console_mode = mode;
}

void io_on_console_end(void (*restore)()) { g_console_end = restore; }

const RelayIo fake_io = {io_load_library, io_find_proc,  io_net_start,    io_connect_once, io_net_ends,
                         io_net_drop,     io_net_recv,   io_net_send,     io_net_error,    io_net_close,
                         io_sleep_ms,     io_clock_ms,   io_print,        io_console_mode, io_set_console_mode,
                         io_on_console_end};

// ---- Helpers ---------------------------------------------------------------

int run(std::vector<const char *> args = {}) {
  std::vector<char *> argv;
  argv.push_back((char *)"kalyth_pad");
  for (const char *a : args) argv.push_back((char *)a);
  argv.push_back(nullptr);
  return pad_main((int)argv.size() - 1, argv.data(), &fake_io);
}

std::string banner(int port) {
  return std::string("kalyth_pad ") + KIT_VERSION + ": gamepad relay -> localhost:" + std::to_string(port) + "\n";
}

std::string rumb(unsigned left, unsigned right, const char *magic = "RUMB") {
  std::string s(magic, 4);
  s += (char)(left & 0xFF);
  s += (char)(left >> 8);
  s += (char)(right & 0xFF);
  s += (char)(right >> 8);
  return s;
}

std::string state_packet(const XINPUT_GAMEPAD &g) {
  std::string s("APAD", 4);
  s.append((const char *)&g, sizeof g);
  return s;
}

std::vector<std::string> starting(const char *prefix) {
  std::vector<std::string> out;
  for (const std::string &e : g_log)
    if (e.compare(0, strlen(prefix), prefix) == 0) out.push_back(e);
  return out;
}

// The log entries of the relaying only (from the first pass on).
std::vector<std::string> pass_events() {
  std::vector<std::string> out;
  bool on = false;
  for (const std::string &e : g_log) {
    if (e == "print kalyth_pad: connected to the game\n") on = true;
    else if (on && e.compare(0, 4, "get ") != 0 && e.compare(0, 5, "recv ") != 0)
      out.push_back(e);
  }
  return out;
}

// The wire cut into 16-byte packets; fails the test unless it cuts evenly.
std::vector<std::string> packets() {
  EXPECT_EQ(g_wire.size() % 16, 0u) << "the stream holds a partial packet";
  std::vector<std::string> out;
  for (size_t i = 0; i + 16 <= g_wire.size(); i += 16) out.push_back(g_wire.substr(i, 16));
  return out;
}

XINPUT_GAMEPAD pad(WORD buttons, SHORT lx) {
  XINPUT_GAMEPAD g;
  memset(&g, 0, sizeof g);
  g.wButtons = buttons;
  g.sThumbLX = lx;
  return g;
}

class Relay : public ::testing::Test {
 protected:
  void SetUp() override { fake_reset(); }
};

// ---- The command line ------------------------------------------------------

TEST_F(Relay, PortIsReadInTheMannerOfAtoi) {
  struct Case {
    std::vector<const char *> args;
    int port;
  } cases[] = {
      {{}, 47011},
      {{"47012"}, 47012},
      {{"5000", "6000"}, 5000},  // further arguments are ignored
      {{"  \t+123x"}, 123},
      {{"\n\v\f\r 42"}, 42},
      {{"4 2"}, 4},
      {{"-5"}, -5},
      {{"abc"}, 0},
      {{""}, 0},
      {{"+-1"}, 0},
      {{"- 1"}, 0},
      {{"70000"}, 70000},
      {{"0047011"}, 47011},
      {{"99999999999999999999"}, INT_MAX},  // saturates rather than wraps
      {{"-99999999999999999999"}, INT_MIN},
  };
  for (const Case &c : cases) {
    std::vector<char *> argv{(char *)"kalyth_pad"};
    for (const char *a : c.args) argv.push_back((char *)a);
    argv.push_back(nullptr);
    EXPECT_EQ(pad_port((int)argv.size() - 1, argv.data()), c.port) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

TEST_F(Relay, BannerShowsThePortAsReadAndConnectGetsIt) {
  // The connection's own call takes the low 16 bits; the banner shows the
  // number unchanged.
  EXPECT_EQ(run({"70000"}), 0);
  EXPECT_EQ(g_out.substr(0, banner(70000).size()), banner(70000));
  EXPECT_EQ(starting("connect"), std::vector<std::string>{"connect 70000"});
}

// ---- The XInput library ----------------------------------------------------

TEST_F(Relay, LibrarySearchOrderAndFallbacks) {
  struct Case {
    const char *what;
    FakeLib libs[3];
    int get_lib;  // library whose XInputGetState is used, -1 none
    int set_lib;  // library whose XInputSetState is used, -1 none
    int loads;    // LoadLibraryA calls made
  } cases[] = {
      {"all three present", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 0, 0, 1},
      {"first missing", {{0, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 1, 1, 2},
      {"only the last", {{0, 1, 1}, {0, 1, 1}, {1, 1, 1}}, 2, 2, 3},
      {"first lacks get: passed over", {{1, 0, 1}, {1, 1, 1}, {1, 1, 1}}, 1, 1, 2},
      {"first lacks set: kept, no rumble", {{1, 1, 0}, {1, 1, 1}, {1, 1, 1}}, 0, -1, 1},
      {"none loads", {{0, 1, 1}, {0, 1, 1}, {0, 1, 1}}, -1, -1, 3},
      {"none has get", {{1, 0, 1}, {1, 0, 1}, {1, 0, 1}}, -1, -1, 3},
  };
  for (const Case &c : cases) {
    fake_reset();
    for (int i = 0; i < 3; i++) g_libs[i] = c.libs[i];
    XInputApi api;
    int r = pad_load_xinput(&fake_io, &api);
    EXPECT_EQ(r, c.get_lib < 0 ? -1 : 0) << c.what;
    EXPECT_EQ((void *)api.get_state, c.get_lib < 0 ? nullptr : (void *)gets[c.get_lib]) << c.what;
    EXPECT_EQ((void *)api.set_state, c.set_lib < 0 ? nullptr : (void *)sets[c.set_lib]) << c.what;
    std::vector<std::string> loads = starting("load");
    ASSERT_EQ((int)loads.size(), c.loads) << c.what;
    for (int i = 0; i < c.loads; i++) EXPECT_EQ(loads[i], std::string("load ") + lib_names[i]) << c.what;
  }
}

TEST_F(Relay, NoXInputSaysSoAndEndsWithOneBeforeAnyNetworking) {
  for (FakeLib &l : g_libs) l.has_get = false;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(g_out, "kalyth_pad: XInput not found\n");
  EXPECT_TRUE(starting("net_start").empty());
  EXPECT_TRUE(starting("connect").empty());
}

// ---- Connecting ------------------------------------------------------------

TEST_F(Relay, GameNeverListeningMeans600AttemptsASecondApartThenExitZero) {
  g_refusals = 1000000;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(g_out, banner(47011));
  std::vector<std::string> expected{"net_start", "print " + banner(47011)};
  for (int i = 0; i < 600; i++) {
    expected.push_back("connect 47011");
    expected.push_back("sleep 1000");
  }
  std::vector<std::string> seen;
  for (const std::string &e : g_log)
    if (e.compare(0, 5, "load ") != 0 && e.compare(0, 5, "proc ") != 0) seen.push_back(e);
  EXPECT_EQ(seen, expected);
}

TEST_F(Relay, ConnectingOnALaterAttemptStartsRelayingAtOnce) {
  struct Case {
    int refusals;
  } cases[] = {{0}, {1}, {599}};
  for (const Case &c : cases) {
    fake_reset();
    g_refusals = c.refusals;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ((int)starting("connect").size(), c.refusals + 1);
    EXPECT_EQ((int)starting("sleep 1000").size(), c.refusals);
    EXPECT_EQ(g_out, banner(47011) + "kalyth_pad: connected to the game\nkalyth_pad: game closed\n");
  }
}

TEST_F(Relay, AttemptsStayOnTheClockWhateverARefusalCosts) {
  // A refused loopback connect costs nothing under Wine and about 2 s on
  // Windows (its SYN retries) unless the real layer's time limit cuts it.
  struct Case {
    unsigned refusal_ms;
  } cases[] = {{0}, {300}, {999}, {2000}};
  for (const Case &c : cases) {
    fake_reset();
    g_refusals = 1000000;
    g_connect_ms = c.refusal_ms;
    unsigned first = 0;
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(g_connect_at.size(), 600u) << c.refusal_ms;
    first = g_connect_at[0];
    for (unsigned k = 0; k < 600; k++)
      ASSERT_EQ(g_connect_at[k] - first, k * 1000) << c.refusal_ms << " ms, attempt " << k;
    // The last attempt's second is waited out too: ten minutes in all.
    EXPECT_EQ(g_clock - first, 600000u) << c.refusal_ms;
    EXPECT_EQ(g_out, banner(47011)) << c.refusal_ms;
  }
}

TEST_F(Relay, ALateAttemptStillGetsItsShortTimeLimit) {
  // An attempt that cannot be cut (the layer overran) pushes the next one to
  // start at once, with the least time limit, and the schedule catches up.
  static std::vector<unsigned> budgets;
  budgets.clear();
  RelayIo io = fake_io;
  io.connect_once = [](int port, unsigned budget) {
    budgets.push_back(budget);
    g_clock += budgets.size() == 1 ? 2500 : 0;  // the first attempt overruns
    return budgets.size() == 5 ? io_connect_once(port, budget) : -1;
  };
  g_present[0] = true;
  g_max_passes = 1;
  char arg0[] = "kalyth_pad";
  char *argv[] = {arg0, nullptr};
  EXPECT_EQ(pad_main(1, argv, &io), 0);
  std::vector<unsigned> expected{1000, 100, 500, 1000, 1000};
  EXPECT_EQ(budgets, expected);
}

TEST_F(Relay, AConnectionToItselfIsDroppedAndCountsAsARefusedAttempt) {
  // A port in the ephemeral range where nothing listens yet: the system may
  // pick that very port for the relay's end, and the connect meets itself.
  struct Case {
    const char *what;
    std::vector<EndsKind> ends;  // of each connection made, in turn
    int refusals;                // attempts refused outright, before the first connection
    int dropped;                 // connections dropped before the game's
  } cases[] = {
      {"itself once, then the game", {ENDS_SELF}, 0, 1},
      {"itself three times", {ENDS_SELF, ENDS_SELF, ENDS_SELF}, 0, 3},
      {"refused, itself, refused, then the game", {ENDS_SELF}, 1, 1},
      {"ends that cannot be read", {ENDS_UNREADABLE}, 0, 1},
      {"the same port from another address is the game", {ENDS_SAME_PORT_OTHER_ADDRESS}, 0, 0},
  };
  for (const Case &c : cases) {
    fake_reset();
    g_ends = c.ends;
    g_refusals = c.refusals;
    g_present[0] = true;
    g_max_passes = 2;
    EXPECT_EQ(run({"40000"}), 0) << c.what;
    EXPECT_EQ(g_out, banner(40000) + "kalyth_pad: connected to the game\nkalyth_pad: game closed\n") << c.what;
    int attempts = c.refusals + c.dropped + 1;
    ASSERT_EQ((int)g_connect_at.size(), attempts) << c.what;
    // Every attempt on the clock, the dropped ones as the refused.
    for (int k = 0; k < attempts; k++) EXPECT_EQ(g_connect_at[k] - g_connect_at[0], k * 1000u) << c.what;
    // Each connection made is looked at before anything is said or sent; a
    // dropped one gets nothing and is not closed again at the end.
    std::vector<std::string> seen;
    for (const std::string &e : g_log)
      if (e == "ends" || e == "drop" || e == "close" || e == "sleep 1000" || e.compare(0, 5, "send ") == 0 ||
          e.compare(0, 6, "print ") == 0)
        seen.push_back(e);
    std::vector<std::string> expected{"print " + banner(40000)};
    for (int i = 0; i < c.refusals; i++) expected.push_back("sleep 1000");
    for (int i = 0; i < c.dropped; i++) {
      expected.push_back("ends");
      expected.push_back("drop");
      expected.push_back("sleep 1000");
    }
    std::vector<std::string> relaying{"ends", "print kalyth_pad: connected to the game\n", "send 16", "send 16",
                                      "close", "print kalyth_pad: game closed\n"};
    expected.insert(expected.end(), relaying.begin(), relaying.end());
    EXPECT_EQ(seen, expected) << c.what;
  }
}

TEST_F(Relay, ConnectionsOnlyEverToItselfAreRefusedForAllTenMinutes) {
  g_ends.assign(600, ENDS_SELF);
  EXPECT_EQ(run({"40000"}), 0);
  EXPECT_EQ(g_out, banner(40000));
  EXPECT_EQ(starting("drop").size(), 600u);
  EXPECT_TRUE(starting("send").empty());
  EXPECT_TRUE(starting("close").empty());
  ASSERT_EQ(g_connect_at.size(), 600u);
  EXPECT_EQ(g_clock - g_connect_at[0], 600000u);
}

// ---- The pass --------------------------------------------------------------

TEST_F(Relay, NoPadMeansZeroPacketsEveryPassAndRumbleIgnored) {
  g_inbound = rumb(100, 200) + rumb(300, 400);
  g_max_passes = 4;
  EXPECT_EQ(run(), 0);
  std::vector<std::string> p = packets();
  ASSERT_EQ(p.size(), 4u);
  for (const std::string &s : p) EXPECT_EQ(s, std::string("APAD") + std::string(12, '\0'));
  // Only the motors' stop at the end, on index 0 as no pad ever answered.
  EXPECT_EQ(starting("set"), std::vector<std::string>{"set 0 0 0 0"});
  EXPECT_TRUE(g_inbound.empty()) << "the rumble was not read";
}

TEST_F(Relay, PacketCarriesTheGamepadByteForByte) {
  g_present[0] = true;
  g_pad[0].wButtons = 0x1234;
  g_pad[0].bLeftTrigger = 0x56;
  g_pad[0].bRightTrigger = 0xFF;
  g_pad[0].sThumbLX = -2;
  g_pad[0].sThumbLY = 0x0102;
  g_pad[0].sThumbRX = -32768;
  g_pad[0].sThumbRY = 32767;
  g_max_passes = 1;
  run();
  const unsigned char expected[16] = {'A',  'P',  'A',  'D',  0x34, 0x12, 0x56, 0xFF,
                                      0xFE, 0xFF, 0x02, 0x01, 0x00, 0x80, 0xFF, 0x7F};
  EXPECT_EQ(g_wire, std::string((const char *)expected, 16));
}

void unplug_one_after_pass_2(int pass) {
  if (pass == 2) g_present[1] = false;
  if (pass == 4) g_present[3] = false;
}

TEST_F(Relay, FirstPadThatAnswersIsRelayedAndGetsTheRumble) {
  g_present[1] = g_present[3] = true;
  g_pad[1] = pad(0x1000, 1);
  g_pad[3] = pad(0x2000, 3);
  g_between = [](int pass) {
    unplug_one_after_pass_2(pass);
    g_inbound += rumb(pass, 0);
  };
  g_max_passes = 6;
  run();
  std::vector<std::string> p = packets();
  ASSERT_EQ(p.size(), 6u);
  XINPUT_GAMEPAD none = pad(0, 0);
  std::vector<std::string> expected{state_packet(g_pad[1]), state_packet(g_pad[1]), state_packet(g_pad[3]),
                                    state_packet(g_pad[3]), state_packet(none), state_packet(none)};
  EXPECT_EQ(p, expected);
  // Each pass's rumble went to that pass's pad; without a pad it was dropped;
  // the stop went to the last pad relayed, index 3.
  std::vector<std::string> expected_sets{"set 0 1 1 0", "set 0 3 2 0", "set 0 3 3 0", "set 0 3 0 0"};
  EXPECT_EQ(starting("set"), expected_sets);
}

TEST_F(Relay, RumbleAppliedInOrderBeforeThePassSendsItsState) {
  struct Case {
    const char *what;
    std::vector<std::string> arrivals;  // what arrives before passes 1, 2, ...
    std::vector<std::string> expected;  // pass events from the first pass on
  } cases[] = {
      {"one whole packet",
       {rumb(1, 2)},
       {"set 0 0 1 2", "send 16", "sleep 4"}},
      {"split over three passes",
       {"RU", "MB\x05", std::string("\x00\x06\x00", 3)},
       {"send 16", "sleep 4", "send 16", "sleep 4", "set 0 0 5 6", "send 16", "sleep 4"}},
      {"byte by byte over eight passes",
       {"R", "U", "M", "B", std::string(1, '\x07'), std::string(1, '\0'), std::string(1, '\x08'),
        std::string(1, '\0')},
       {"send 16", "sleep 4", "send 16", "sleep 4", "send 16", "sleep 4", "send 16", "sleep 4", "send 16", "sleep 4",
        "send 16", "sleep 4", "send 16", "sleep 4", "set 0 0 7 8", "send 16", "sleep 4"}},
      {"several at once, in order",
       {rumb(1, 1) + rumb(2, 2) + rumb(65535, 0)},
       {"set 0 0 1 1", "set 0 0 2 2", "set 0 0 65535 0", "send 16", "sleep 4"}},
      {"bad magic dropped whole, the next block read",
       {rumb(9, 9, "RUMX") + rumb(3, 4)},
       {"set 0 0 3 4", "send 16", "sleep 4"}},
      {"no search for the magic inside a block",
       {std::string("xxRUMB\x01\x00", 8) + std::string("\x02\x00", 2) + rumb(5, 5).substr(0, 6)},
       {"send 16", "sleep 4"}},
  };
  for (const Case &c : cases) {
    fake_reset();
    g_present[0] = true;
    static const std::vector<std::string> *arrivals;
    arrivals = &c.arrivals;
    g_inbound = c.arrivals[0];
    g_between = [](int pass) {
      if (pass < (int)arrivals->size()) g_inbound += (*arrivals)[pass];
    };
    g_max_passes = (int)c.arrivals.size();
    run();
    std::vector<std::string> ev = pass_events();
    // The tail is the ending: the stop, the close, the message.
    ASSERT_GE(ev.size(), 3u) << c.what;
    std::vector<std::string> tail(ev.end() - 3, ev.end());
    ev.resize(ev.size() - 3);
    EXPECT_EQ(ev, c.expected) << c.what;
    std::vector<std::string> expected_tail{"set 0 0 0 0", "close", "print kalyth_pad: game closed\n"};
    EXPECT_EQ(tail, expected_tail) << c.what;
  }
}

TEST_F(Relay, WithoutSetStateRumbleIsReadAndDroppedAndMotorsNotStopped) {
  g_libs[0].has_set = false;
  g_present[0] = true;
  g_inbound = rumb(1, 2) + rumb(3, 4);
  g_max_passes = 2;
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(starting("set").empty());
  EXPECT_TRUE(g_inbound.empty());
  EXPECT_EQ(packets().size(), 2u);
  EXPECT_EQ(g_out, banner(47011) + "kalyth_pad: connected to the game\nkalyth_pad: game closed\n");
}

// The calls of XInputGetState per user index over passes of 4 ms on the fake
// clock, with the pads given.
TEST_F(Relay, EmptySlotsAreAskedAboutOnceASecondTheRelayedOneEveryPass) {
  struct Case {
    const char *what;
    bool present[4];
    int calls[4];  // over 1001 passes, the one that meets the close included: 4 s, five looks
  } cases[] = {
      {"no pad", {0, 0, 0, 0}, {5, 5, 5, 5}},
      {"a pad at 0", {1, 0, 0, 0}, {1001, 0, 0, 0}},
      {"a pad at 2", {0, 0, 1, 0}, {5, 5, 1001, 0}},
      {"pads at 1 and 3", {0, 1, 0, 1}, {5, 1001, 0, 0}},
  };
  for (const Case &c : cases) {
    fake_reset();
    for (int i = 0; i < 4; i++) g_present[i] = c.present[i];
    g_max_passes = 1000;
    run();
    EXPECT_EQ(packets().size(), 1000u) << c.what;
    for (int i = 0; i < 4; i++) EXPECT_EQ(g_get_calls[i], c.calls[i]) << c.what << ", slot " << i;
  }
}

TEST_F(Relay, APadPluggedLowerTakesOverWithinASecondAnUnpluggedOneAtOnce) {
  g_present[2] = true;
  g_pad[0] = pad(0x0001, 0);
  g_pad[2] = pad(0x0002, 0);
  g_pad[3] = pad(0x0003, 0);
  g_present[3] = true;
  g_between = [](int pass) {
    if (pass == 10) g_present[0] = true;    // plugged in at 40 ms
    if (pass == 400) g_present[0] = false;  // unplugged at 1.6 s
    if (pass == 401) g_present[2] = false;
  };
  g_max_passes = 420;
  run();
  std::vector<std::string> p = packets();
  ASSERT_EQ(p.size(), 420u);
  // The look after pass 10 is due a second after the first look: pass 251.
  for (int i = 0; i < 250; i++) ASSERT_EQ(p[i], state_packet(g_pad[2])) << "pass " << i + 1;
  for (int i = 250; i < 400; i++) ASSERT_EQ(p[i], state_packet(g_pad[0])) << "pass " << i + 1;
  EXPECT_EQ(p[400], state_packet(g_pad[2])) << "pass 401: the pad at 0 has gone";
  EXPECT_EQ(p[401], state_packet(g_pad[3])) << "pass 402: the pad at 2 has gone";
}

// ---- A game that sends too much --------------------------------------------

std::string rumble_flood(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += rumb(i, 1000 - i);
  return s;
}

TEST_F(Relay, AFloodIsReadAShareAPassAndEveryPassSendsItsState) {
  struct Case {
    const char *what;
    std::string flood;
    int recv_max;  // what one recv gives at most
    int passes;    // passes until the close behind the flood is seen
    int applied;   // rumble requests applied
  } cases[] = {
      {"garbage", std::string(40960, 'x'), 1 << 20, 11, 0},
      {"rumble", rumble_flood(1000), 1 << 20, 16, 1000},
      // Blocks cut across reads and passes are put together whole.
      {"rumble in odd pieces", rumble_flood(1000), 500, 16, 1000},
  };
  for (const Case &c : cases) {
    fake_reset();
    g_present[0] = true;
    g_inbound = c.flood;
    g_inbound_end = 1;
    g_recv_max = c.recv_max;
    g_max_passes = 100000;
    run();
    EXPECT_EQ(g_passes, c.passes) << c.what;
    EXPECT_EQ((int)packets().size(), c.passes - 1) << c.what << ": a state packet in every pass but the last";
    std::vector<std::string> sets = starting("set");
    ASSERT_EQ((int)sets.size(), c.applied + 1) << c.what;  // and the stop
    for (int i = 0; i < c.applied; i++)
      ASSERT_EQ(sets[i], "set 0 0 " + std::to_string(i) + " " + std::to_string(1000 - i)) << c.what;
  }
}

// The receive calls and the rumble requests of the first pass.
int g_first_recvs, g_first_sets;

void count_first_pass(int pass) {
  if (pass != 1) return;
  g_first_recvs = (int)starting("recv").size();
  g_first_sets = (int)starting("set").size();
}

TEST_F(Relay, APassReadsAtMostItsShareAndApplies64RequestsAtMost) {
  std::string mixed;  // 40 rumble packets at the end of every 512 bytes
  for (int chunk = 0; chunk < 20; chunk++) mixed += std::string(512 - 8 * 40, 'x') + rumble_flood(40);
  struct Case {
    const char *what;
    std::string flood;
    std::vector<std::string> recvs;  // of the first pass
    int sets;
  } cases[] = {
      {"garbage: 4 KiB in reads of 64 packets' worth", std::string(100000, 'x'), std::vector<std::string>(8, "recv 512"),
       0},
      {"rumble: 64 requests in the first read", rumble_flood(1000), {"recv 512"}, 64},
      // After 40 requests a read asks for the 24 blocks' worth that are left.
      {"mixed: no read could bring a 65th", mixed, {"recv 512", "recv 192", "recv 192"}, 64},
  };
  for (const Case &c : cases) {
    fake_reset();
    g_present[0] = true;
    g_inbound = c.flood;
    g_between = count_first_pass;
    g_max_passes = 1;
    run();
    std::vector<std::string> recvs = starting("recv");
    recvs.resize(g_first_recvs);
    EXPECT_EQ(recvs, c.recvs) << c.what;
    EXPECT_EQ(g_first_sets, c.sets) << c.what;
  }
}

// ---- Sending ---------------------------------------------------------------

TEST_F(Relay, SendRules) {
  struct Case {
    const char *what;
    std::vector<SendStep> sends;
    int passes_run;    // passes begun, the one that meets the end included
    size_t wire;       // bytes the game received
    int waits;         // 1 ms sleeps
    bool ended_early;  // the send rules ended the connection
  } cases[] = {
      {"full buffer: packet dropped, next pass sends", {{BLOCK, 0}}, 4, 32, 0, false},
      {"started packet finished after waits", {{TAKE_N, 5}, {BLOCK, 0}, {BLOCK, 0}, {TAKE_N, 3}, {BLOCK, 0}},
       4, 48, 3, false},
      {"send returns 0", {{TAKE_ALL, 0}, {ZERO, 0}}, 2, 16, 0, true},
      {"send fails", {{FAIL, 0}}, 1, 0, 0, true},
      {"send fails after a part", {{TAKE_N, 4}, {BLOCK, 0}, {FAIL, 0}}, 1, 4, 1, true},
  };
  for (const Case &c : cases) {
    fake_reset();
    g_sends = c.sends;
    g_max_passes = 3;
    EXPECT_EQ(run(), 0) << c.what;
    EXPECT_EQ(g_passes, c.passes_run) << c.what;
    EXPECT_EQ(g_wire.size(), c.wire) << c.what;
    EXPECT_EQ((int)starting("sleep 1").size() - (int)starting("sleep 1000").size(), c.waits) << c.what;
    if (!c.ended_early) {
      for (const std::string &p : packets()) EXPECT_EQ(p.substr(0, 4), "APAD") << c.what;
    }
    EXPECT_EQ(g_out.substr(g_out.size() - 24), "kalyth_pad: game closed\n") << c.what;
  }
}

TEST_F(Relay, APacketMayWait2000TimesAndNoMore) {
  struct Case {
    int waits_first, waits_second;  // blocked sends before and after a second part
    bool ends;
  } cases[] = {{2000, 0, false}, {2001, 0, true}, {1000, 1000, false}, {1000, 1001, true}};
  for (const Case &c : cases) {
    fake_reset();
    g_sends.push_back({TAKE_N, 5});
    for (int i = 0; i < c.waits_first; i++) g_sends.push_back({BLOCK, 0});
    g_sends.push_back({TAKE_N, 5});  // progress does not reset the count
    for (int i = 0; i < c.waits_second; i++) g_sends.push_back({BLOCK, 0});
    g_max_passes = 2;
    EXPECT_EQ(run(), 0);
    int total = c.waits_first + c.waits_second;
    EXPECT_EQ(g_passes, c.ends ? 1 : 3) << total;
    EXPECT_EQ(g_wire.size(), c.ends ? (c.waits_second ? 10u : 5u) : 32u) << total;
    EXPECT_EQ((int)starting("sleep 1").size() - (int)starting("sleep 1000").size(), c.ends ? 2000 : total) << total;
  }
}

// ---- Receiving and the ending ----------------------------------------------

TEST_F(Relay, EveryEndOfTheConnectionStopsTheLastPadClosesAndSaysSo) {
  struct Case {
    const char *what;
    int end;               // 1 closed by the game, 2 a receive error
    std::string pending;   // bytes that arrive before the end
    std::vector<std::string> sets;
  } cases[] = {
      {"game closes", 1, "", {"set 0 2 0 0"}},
      {"receive error", 2, "", {"set 0 2 0 0"}},
      {"closed mid-packet: the part is not applied", 1, "RUMB\x01", {"set 0 2 0 0"}},
      {"a whole packet before the close is applied", 1, rumb(7, 8), {"set 0 2 7 8", "set 0 2 0 0"}},
  };
  for (const Case &c : cases) {
    fake_reset();
    g_present[2] = true;
    g_max_passes = 1000;
    static int end;
    static std::string pending;
    end = c.end;
    pending = c.pending;
    g_between = [](int pass) {
      if (pass == 3) {
        g_inbound = pending;
        g_inbound_end = end;
      }
    };
    EXPECT_EQ(run(), 0) << c.what;
    EXPECT_EQ(g_passes, 4) << c.what;
    EXPECT_EQ(starting("set"), c.sets) << c.what;
    std::vector<std::string> ev = pass_events();
    std::vector<std::string> tail(ev.end() - 3, ev.end());
    std::vector<std::string> expected_tail{"set 0 2 0 0", "close", "print kalyth_pad: game closed\n"};
    EXPECT_EQ(tail, expected_tail) << c.what;
    EXPECT_EQ(packets().size(), 3u) << c.what;  // the ending pass sends nothing
  }
}

// ---- The console -----------------------------------------------------------

TEST_F(Relay, QuickEditIsOffWhileTheRelayRunsAndTheOldModeComesBack) {
  struct Case {
    const char *what;
    bool console;
    unsigned mode;          // the console's input mode at start
    bool xinput;            // whether the run gets as far as relaying
    std::vector<unsigned> set;
  } cases[] = {
      {"not a console", false, 0, true, {}},
      {"Windows' default mode", true, 0x1F7, true, {0x1B7, 0x1F7}},
      {"QuickEdit already off", true, 0x1B7, true, {0x1B7, 0x1B7}},
      {"a mode without the extended flags", true, 0x007, true, {0x087, 0x087}},
      {"the end for want of XInput", true, 0x1F7, false, {0x1B7, 0x1F7}},
  };
  for (const Case &c : cases) {
    fake_reset();
    g_console = c.console;
    g_console_mode = c.mode;
    if (!c.xinput)
      for (FakeLib &l : g_libs) l.has_get = false;
    run();
    EXPECT_EQ(g_modes_set, c.set) << c.what;
    // Also without a console mode to restore: the motors stop at such an end.
    EXPECT_NE(g_console_end, nullptr) << c.what;
    if (c.console) {
      // Before anything is printed: a click may come at once.
      std::vector<std::string> head(g_log.begin(), g_log.begin() + 1);
      EXPECT_EQ(head[0].compare(0, 13, "console mode "), 0) << c.what << ": " << head[0];
    }
  }
}

TEST_F(Relay, CtrlCOrClosingTheConsolePutsTheModeBackOnce) {
  g_console = true;
  g_console_mode = 0x1F7;
  g_present[0] = true;
  g_max_passes = 5;
  g_between = [](int pass) {
    if (pass == 2) g_console_end();  // as the handler thread would, mid-run
  };
  run();
  std::vector<unsigned> expected{0x1B7, 0x1F7};
  EXPECT_EQ(g_modes_set, expected);
}

TEST_F(Relay, WholeRunSaysEachStepOnce) {
  g_refusals = 2;
  g_present[0] = true;
  EXPECT_EQ(run({"47100"}), 0);
  EXPECT_EQ(g_out, banner(47100) + "kalyth_pad: connected to the game\nkalyth_pad: game closed\n");
  // XInput is found before Windows Sockets start and the banner is printed.
  std::vector<std::string> head(g_log.begin(), g_log.begin() + 5);
  std::vector<std::string> expected{"load xinput1_4.dll", "proc 0 XInputGetState", "proc 0 XInputSetState",
                                    "net_start", "print " + banner(47100)};
  EXPECT_EQ(head, expected);
}

// ---- Ends that come from the console ---------------------------------------

// Ctrl+C, closing the console or logging off end the program from the
// system's thread while the game may be rumbling: every pad given a request
// stops at once, and nothing the game sends after it is applied.
TEST_F(Relay, AConsoleEndStopsEveryPadGivenRumbleAndNothingAfterIt) {
  struct Case {
    const char *what;
    bool set;                       // whether the library has XInputSetState
    bool moves;                     // whether pad 1 goes and pad 3 takes over after pass 2
    std::vector<std::string> sets;  // the set calls when the end has run
  } cases[] = {
      {"the relayed pad rumbles", true, false, {"set 0 1 100 200", "set 0 1 0 0"}},
      {"the pad changed: both stop", true, true,
       {"set 0 1 100 200", "set 0 3 300 400", "set 0 1 0 0", "set 0 3 0 0"}},
      {"no XInputSetState: nothing to call", false, false, {}},
  };
  for (const Case &c : cases) {
    fake_reset();
    g_libs[0].has_set = c.set;
    g_present[1] = true;
    g_max_passes = 8;
    static bool moves;
    static std::vector<std::string> at_end;
    moves = c.moves;
    at_end.clear();
    g_between = [](int pass) {
      if (pass == 1) g_inbound = rumb(100, 200);
      if (pass == 2 && moves) {
        g_present[1] = false;
        g_present[3] = true;
        g_inbound = rumb(300, 400);
      }
      if (pass == 4) {
        g_console_end();
        at_end = starting("set");
        g_inbound = rumb(500, 600);  // what the game sends before the end takes the relay
      }
    };
    EXPECT_EQ(run(), 0) << c.what;
    EXPECT_EQ(at_end, c.sets) << c.what;
    EXPECT_EQ(starting("set"), c.sets) << c.what << ": applied after the stop";
  }
}

TEST_F(Relay, AConsoleEndBeforeAnyRumbleStopsNothingAndLetsNoRequestThrough) {
  g_present[0] = true;
  g_max_passes = 6;
  g_between = [](int pass) {
    if (pass == 1) g_console_end();
    if (pass == 2) g_inbound = rumb(100, 200);
  };
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(starting("set").empty());
}

TEST_F(Relay, AConsoleEndWaitsForTheRequestBeingAppliedThenStopsIt) {
  g_present[2] = true;
  g_max_passes = 6;
  g_slow_rumble = true;
  g_between = [](int pass) {
    if (pass == 1) g_inbound = rumb(100, 200);
  };
  EXPECT_EQ(run(), 0);
  ASSERT_TRUE(g_end_thread.joinable());
  g_end_thread.join();
  // The relay's own stop at its end does not come: the program is ending.
  std::vector<std::string> expected{"set 0 2 100 200", "set 0 2 0 0 from the console"};
  EXPECT_EQ(starting("set"), expected);
}

// ---- The timer -------------------------------------------------------------

TEST_F(Relay, TheTimerIsKeptThroughSetProcessInformationWhereTheSystemHasIt) {
  struct Case {
    const char *what;
    bool kernel_loads, has_set_info;
    BOOL result;
    int calls;
  } cases[] = {
      {"Windows 11", true, true, TRUE, 1},
      {"a system that refuses the class", true, true, FALSE, 1},
      {"no SetProcessInformation (Windows 7, older Wine)", true, false, TRUE, 0},
      {"kernel32 not found by that name", false, false, TRUE, 0},
  };
  for (const Case &c : cases) {
    fake_reset();
    g_kernel_loads = c.kernel_loads;
    g_has_set_info = c.has_set_info;
    g_set_info_result = c.result;
    g_present[0] = true;
    EXPECT_EQ(run(), 0) << c.what;
    EXPECT_EQ(g_out, banner(47011) + "kalyth_pad: connected to the game\nkalyth_pad: game closed\n")
      << c.what;
    EXPECT_EQ(packets().size(), 5u) << c.what;
    ASSERT_EQ((int)g_info_calls.size(), c.calls) << c.what;
    if (!c.calls) continue;
    const InfoCall &call = g_info_calls[0];
    EXPECT_EQ(call.process, GetCurrentProcess()) << c.what;
    EXPECT_EQ(call.info_class, 4) << c.what;  // ProcessPowerThrottling
    EXPECT_EQ(call.size, 12u) << c.what;      // sizeof PROCESS_POWER_THROTTLING_STATE
    EXPECT_EQ(call.state.Version, 1u) << c.what;
    EXPECT_EQ(call.state.ControlMask, 0x4u) << c.what;  // IGNORE_TIMER_RESOLUTION
    EXPECT_EQ(call.state.StateMask, 0u) << c.what;      // clear: never ignore it
    // Asked before the first connection attempt, whose pauses need the timer too.
    EXPECT_EQ(call.connects_before, 0u) << c.what;
  }
}

}  // namespace
