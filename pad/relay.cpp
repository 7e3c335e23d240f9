// The relay's logic: library search, connect schedule, the pass, the send
// rules and the ending, all through the RelayIo table.
#include "relay.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kit_version.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

unsigned word_at(const unsigned char* p) {
    unsigned w;
    memcpy(&w, p, sizeof w);  // the x86 byte order is the wire's
    return w;
}

// The motors are also stopped from the thread that Windows starts for Ctrl+C,
// closing the console or logging off, while the relay's thread may be applying
// a request. Once that stop has begun no request is applied any more, and one
// being applied is waited for, so that the stop is the last word.
struct Motors {
    std::atomic<int> ended;
    std::atomic<int> busy;
    std::atomic<unsigned> moved;  // a bit per user index given a request
    std::atomic<int> known;       // whether io and api below are filled in
    const RelayIo* io;
    XInputApi api;  // a copy: the stop may come after the relay's own has gone
};
Motors g_motors;
// A request is a short call; the stop gives up waiting for one after this long.
const int motors_wait_ms = 500;

// Applies one request unless the stop has begun; whether it was applied.
int set_motors(const XInputApi* api, DWORD user, XINPUT_VIBRATION* v) {
    g_motors.busy.store(1);
    int applied = 0;
    if (!g_motors.ended.load()) {
        api->set_state(user, v);
        if (user < 4) g_motors.moved.fetch_or(1u << user);
        applied = 1;
    }
    g_motors.busy.store(0);
    return applied;
}

// Takes n received bytes into 8-byte blocks and applies each complete rumble
// block in order; the number of rumble requests applied.
int take_blocks(const XInputApi* api, RelayState* st, const unsigned char* bytes, int n) {
    int applied = 0;
    for (int i = 0; i < n; i++) {
        st->rx[st->rx_held++] = bytes[i];
        if (st->rx_held < PAD_RUMBLE_BYTES) continue;
        // Blocks are counted from the start of the stream: one with another
        // magic is dropped whole rather than searched for the next magic.
        if (word_at(st->rx) == PAD_MAGIC_RUMBLE && api->set_state && st->pad_present) {
            XINPUT_VIBRATION v;
            memcpy(&v, st->rx + 4, sizeof v);
            applied += set_motors(api, st->pad_index, &v);
        }
        st->rx_held = 0;
    }
    return applied;
}

// Receives the rumble that has arrived, up to this pass's share, and applies
// each complete block in order; what is left waits in the socket for the next
// pass, a part of a block in rx. 0 to go on, -1 when the connection has ended.
int receive_rumble(const RelayIo* io, const XInputApi* api, RelayState* st) {
    int taken = 0, applied = 0;
    while (taken < PAD_RX_PASS_BYTES && applied < PAD_RX_PASS_RUMBLE) {
        unsigned char chunk[PAD_RX_CHUNK_BYTES];
        // A read of k blocks' worth completes at most k blocks, so no pass
        // applies more than its share of rumble requests.
        int want = (PAD_RX_PASS_RUMBLE - applied) * PAD_RUMBLE_BYTES;
        if (want > PAD_RX_PASS_BYTES - taken) want = PAD_RX_PASS_BYTES - taken;
        int n = io->net_recv((char*)chunk, want);
        if (n == 0) return -1;
        if (n < 0) return io->net_error() == PAD_WOULDBLOCK ? 0 : -1;
        // recv never gives more than asked; the bound keeps a faulty one from
        // reading past the chunk.
        if (n > want) n = want;
        taken += n;
        applied += take_blocks(api, st, chunk, n);
    }
    return 0;
}

// Whether the slots other than the relayed pad's are due for a look.
int scan_due(const RelayIo* io, const RelayState* st) {
    return !st->scanned || io->clock_ms() - st->scanned_at >= (unsigned)PAD_SCAN_PERIOD_MS;
}

// Asks slots 0 to end - 1 in turn; the first that answers becomes the pad.
int ask_slots(const RelayIo* io, const XInputApi* api, RelayState* st, DWORD end) {
    st->scanned = 1;
    st->scanned_at = io->clock_ms();
    for (DWORD user = 0; user < end; user++) {
        XINPUT_STATE s;
        memset(&s, 0, sizeof s);
        if (api->get_state(user, &s) == 0) {
            st->state = s;
            st->pad_present = 1;
            st->pad_index = user;
            return 1;
        }
    }
    return 0;
}

// The pad of this pass: the relayed slot every pass; the lower slots, where a
// newly plugged pad would take over, once a period; every slot at once when
// the relayed pad has gone, so that another takes over in the same pass.
void find_pad(const RelayIo* io, const XInputApi* api, RelayState* st) {
    int had = st->pad_present;
    st->pad_present = 0;
    memset(&st->state, 0, sizeof st->state);
    if (had) {
        XINPUT_STATE s;
        memset(&s, 0, sizeof s);
        if (api->get_state(st->pad_index, &s) == 0) {
            st->state = s;
            st->pad_present = 1;
            if (scan_due(io, st)) ask_slots(io, api, st, st->pad_index);
            return;
        }
    } else if (!scan_due(io, st)) {
        return;
    }
    ask_slots(io, api, st, 4);
}

// The milliseconds from now until the clock reads at; 0 once it is past.
unsigned ms_until(const RelayIo* io, unsigned at) {
    unsigned left = at - io->clock_ms();
    return (int)left > 0 ? left : 0;
}

// Whether the connection just made reached something other than the relay
// itself. A connect to a port of the range the system takes local ports from,
// with nothing listening there yet, can meet itself: the system picks that
// very port for the relay's end, the SYN comes back to it, and the socket
// opens to itself. The relay would say it is connected and stream into itself
// for good, so such a connection, like one whose ends cannot be read, is no
// game.
int reached_another(const RelayIo* io) {
    PadEnd local, remote;
    if (io->net_ends(&local, &remote) != 0) return 0;
    return local.addr != remote.addr || local.port != remote.port;
}

const RelayIo* g_console_io;
unsigned g_console_old;
volatile int g_console_saved;

}  // namespace

int pad_port(int argc, char** argv) {
    if (argc < 2 || !argv[1]) return PAD_DEFAULT_PORT;
    const char* p = argv[1];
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

int pad_load_xinput(const RelayIo* io, XInputApi* api) {
    static const char* const names[] = {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"};
    api->get_state = nullptr;
    api->set_state = nullptr;
    for (const char* name : names) {
        void* lib = io->load_library(name);
        if (!lib) continue;
        // Libraries are never freed: one passed over costs nothing worth saving.
        void* get = io->find_proc(lib, "XInputGetState");
        if (!get) continue;
        api->get_state = (xinput_get_state_fn)get;
        api->set_state = (xinput_set_state_fn)io->find_proc(lib, "XInputSetState");
        return 0;
    }
    return -1;
}

int pad_connect(const RelayIo* io, int port) {
    // On the clock rather than a pause after each attempt: a refused connect
    // can itself take seconds on Windows, which would stretch the ten minutes.
    unsigned first = io->clock_ms();
    for (int attempt = 0; attempt < PAD_CONNECT_ATTEMPTS; attempt++) {
        unsigned next = first + (unsigned)(attempt + 1) * PAD_CONNECT_PAUSE_MS;
        unsigned budget = ms_until(io, next);
        if (budget < (unsigned)PAD_CONNECT_MIN_MS) budget = PAD_CONNECT_MIN_MS;
        if (io->connect_once(port, budget) == 0) {
            if (reached_another(io)) return 0;
            // Dropped and counted as a refused attempt: once the game listens on
            // its port, the system can no longer give that port to the relay's end.
            io->net_drop();
        }
        unsigned left = ms_until(io, next);
        if (left) io->sleep_ms(left);
    }
    return -1;
}

int pad_send_packet(const RelayIo* io, const unsigned char* packet) {
    int sent = 0, waits = 0;
    while (sent < PAD_STATE_BYTES) {
        int n = io->net_send((const char*)packet + sent, PAD_STATE_BYTES - sent);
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

int pad_pass(const RelayIo* io, const XInputApi* api, RelayState* st) {
    find_pad(io, api, st);
    if (receive_rumble(io, api, st) != 0) return -1;

    unsigned char packet[PAD_STATE_BYTES];
    memcpy(packet, &PAD_MAGIC_STATE, 4);
    memcpy(packet + 4, &st->state.Gamepad, sizeof st->state.Gamepad);
    return pad_send_packet(io, packet);
}

void pad_relay(const RelayIo* io, const XInputApi* api) {
    RelayState st;
    memset(&st, 0, sizeof st);
    g_motors.io = io;
    g_motors.api = *api;
    g_motors.known.store(1);
    while (pad_pass(io, api, &st) == 0) io->sleep_ms(PAD_PASS_SLEEP_MS);
    if (api->set_state) {
        XINPUT_VIBRATION stop = {0, 0};
        set_motors(api, st.pad_index, &stop);
    }
    io->net_close();
    io->print("kalyth_pad: game closed\n");
}

namespace {

// Stops every pad given a request, once, and lets no request through after.
void stop_motors_for_good() {
    if (g_motors.ended.exchange(1) || !g_motors.known.load() || !g_motors.api.set_state) return;
    for (int waited = 0; g_motors.busy.load() && waited < motors_wait_ms; waited++) g_motors.io->sleep_ms(1);
    unsigned moved = g_motors.moved.load();
    for (DWORD user = 0; user < 4; user++) {
        if (!(moved & (1u << user))) continue;
        XINPUT_VIBRATION stop = {0, 0};
        g_motors.api.set_state(user, &stop);
    }
}

}  // namespace

void pad_console_end() {
    pad_console_restore();
    stop_motors_for_good();
}

void pad_console_restore() {
    // Also called from the thread Windows starts for Ctrl+C: putting the same
    // mode back twice is harmless, so a flag is enough.
    if (!g_console_saved) return;
    g_console_saved = 0;
    // Only with the extended-flags bit are the QuickEdit and insert bits taken
    // as given: a mode read without it gets it, or QuickEdit would stay off.
    g_console_io->set_console_mode(g_console_old | PAD_EXTENDED_FLAGS);
}

void pad_console_quiet(const RelayIo* io) {
    unsigned mode;
    if (io->console_mode(&mode) != 0) return;
    g_console_io = io;
    g_console_old = mode;
    g_console_saved = 1;
    // A click in a console with QuickEdit starts a selection that holds the
    // program's next write to it until a key is pressed: the relay would stop
    // at its next message with the game waiting for state.
    io->set_console_mode((mode | PAD_EXTENDED_FLAGS) & ~(unsigned)PAD_QUICK_EDIT_MODE);
}

void pad_keep_timer_resolution(const RelayIo* io) {
    void* kernel = io->load_library("kernel32.dll");
    if (!kernel) return;
    pad_set_process_information_fn set_info =
        (pad_set_process_information_fn)io->find_proc(kernel, "SetProcessInformation");
    if (!set_info) return;
    PadPowerThrottling state = {PAD_POWER_THROTTLING_VERSION, PAD_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION,
                                0};
    // A system that knows the function but not this class or bit refuses the
    // call; such a system never lets the timer lapse either.
    set_info(GetCurrentProcess(), PAD_PROCESS_POWER_THROTTLING, &state, sizeof state);
}

namespace {

int run_relay(int argc, char** argv, const RelayIo* io) {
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
    pad_keep_timer_resolution(io);
    if (pad_connect(io, port) != 0) return 0;
    io->print("kalyth_pad: connected to the game\n");
    pad_relay(io, &api);
    return 0;
}

}  // namespace

int pad_main(int argc, char** argv, const RelayIo* io) {
    // Also when standard input is not the console: closing the console the
    // relay runs in, or logging off, must still stop the motors.
    g_motors.ended.store(0);
    g_motors.known.store(0);
    g_motors.moved.store(0);
    io->on_console_end(pad_console_end);
    pad_console_quiet(io);
    int code = run_relay(argc, argv, io);
    pad_console_restore();
    return code;
}
