#pragma once
// kalyth_pad, the gamepad relay: streams one XInput pad's state to the game
// over TCP on 127.0.0.1 as 16-byte "APAD" packets and applies the 8-byte
// "RUMB" rumble packets the game sends back.
//
// The logic here touches the system only through a RelayIo table, so that the
// library search, the connect schedule, the pass and the send rules can be
// driven by tests; relay_win.cpp holds the real table, kalyth_pad.cpp main.
#include "xinput_layout.h"

enum {
    PAD_DEFAULT_PORT = 47011,
    PAD_CONNECT_ATTEMPTS = 600,
    PAD_CONNECT_PAUSE_MS = 1000,
    // An attempt that starts late (the one before it overran its second) still
    // gets this long to connect.
    PAD_CONNECT_MIN_MS = 100,
    PAD_PASS_SLEEP_MS = 4,
    PAD_SEND_MAX_WAITS = 2000,
    PAD_WOULDBLOCK = 10035,  // WSAEWOULDBLOCK
    PAD_STATE_BYTES = 16,
    PAD_RUMBLE_BYTES = 8,
    // Slots other than the relayed pad's are looked at this often: on Windows
    // asking an empty slot is slow, and a pass must not wait on it.
    PAD_SCAN_PERIOD_MS = 1000,
    // What one pass receives at most, so that a game sending faster than the
    // relay reads still gets its state every pass: 64 rumble requests applied,
    // 4 KiB read, in reads of at most 64 packets' worth.
    PAD_RX_PASS_RUMBLE = 64,
    PAD_RX_CHUNK_BYTES = PAD_RX_PASS_RUMBLE * PAD_RUMBLE_BYTES,
    PAD_RX_PASS_BYTES = 8 * PAD_RX_CHUNK_BYTES,
    // Console input mode bits: QuickEdit is changed only together with the
    // extended-flags bit.
    PAD_QUICK_EDIT_MODE = 0x0040,
    PAD_EXTENDED_FLAGS = 0x0080,
    // SetProcessInformation's ProcessPowerThrottling class and the state it
    // takes, as Windows defines them (older MinGW headers lack them): a
    // ControlMask bit with its StateMask bit clear means "never throttle that".
    PAD_PROCESS_POWER_THROTTLING = 4,
    PAD_POWER_THROTTLING_VERSION = 1,
    PAD_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION = 0x4,
};

// PROCESS_POWER_THROTTLING_STATE.
struct PadPowerThrottling {
    ULONG Version;
    ULONG ControlMask;
    ULONG StateMask;
};

typedef BOOL(WINAPI* pad_set_process_information_fn)(HANDLE process, int info_class, void* info, DWORD size);

// The magics travel as one little-endian 32-bit word: the letters in order.
const unsigned PAD_MAGIC_STATE = 0x44415041u;   // "APAD"
const unsigned PAD_MAGIC_RUMBLE = 0x424D5552u;  // "RUMB"

// One end of a TCP connection: its IPv4 address and port, in host order.
struct PadEnd {
    unsigned addr;
    unsigned port;
};

struct RelayIo {
    // LoadLibraryA and GetProcAddress.
    void* (*load_library)(const char* name);
    void* (*find_proc)(void* library, const char* name);
    // WSAStartup 2.2.
    void (*net_start)();
    // One connection attempt to 127.0.0.1 at the low 16 bits of port, given up
    // after budget_ms; 0 when connected (no delay, non-blocking), else nothing
    // is left open.
    int (*connect_once)(int port, unsigned budget_ms);
    // getsockname and getpeername of the connection: 0 when both were read.
    int (*net_ends)(PadEnd* local, PadEnd* remote);
    // Closes the connection with a reset rather than the closing handshake, so
    // that nothing of it stays behind holding its ports.
    void (*net_drop)();
    // recv and send on the connection: a byte count, 0 when the peer closed,
    // negative on an error whose code net_error gives.
    int (*net_recv)(char* buf, int len);
    int (*net_send)(const char* buf, int len);
    int (*net_error)();
    void (*net_close)();
    void (*sleep_ms)(unsigned ms);
    // A millisecond clock that only goes forward; it may wrap.
    unsigned (*clock_ms)();
    // Writes text to standard output and flushes it.
    void (*print)(const char* text);
    // GetConsoleMode of standard input: 0 with the mode when it is a console.
    int (*console_mode)(unsigned* mode);
    void (*set_console_mode)(unsigned mode);
    // Has on_end run, on the system's thread, when Ctrl+C, Ctrl+Break, closing
    // the console, logging off or shutting down ends the program.
    void (*on_console_end)(void (*on_end)());
};

struct XInputApi {
    xinput_get_state_fn get_state;  // required
    xinput_set_state_fn set_state;  // may be null: rumble is then dropped
};

// Run-time state of one connection.
struct RelayState {
    DWORD pad_index;  // user index of the pad relayed in the last pass
    int pad_present;  // whether a pad answered in this pass
    unsigned char rx[PAD_RUMBLE_BYTES];
    int rx_held;          // bytes of rx held, 0..7 between passes
    XINPUT_STATE state;   // zero when no pad answered
    int scanned;          // whether the slots have been looked at yet
    unsigned scanned_at;  // clock_ms of that look
};

// The first argument read as atoi reads it (leading white space, a sign,
// digits up to the first other character; values beyond int saturate), or
// PAD_DEFAULT_PORT when there is none.
int pad_port(int argc, char** argv);

// Finds XInputGetState in the first of the three library names that has it;
// XInputSetState from the same library. 0 when found, -1 when none has it.
int pad_load_xinput(const RelayIo* io, XInputApi* api);

// Up to PAD_CONNECT_ATTEMPTS attempts on the clock: attempt k starts
// k * PAD_CONNECT_PAUSE_MS after the first, however long one takes, and is
// given up when the next is due. A connection whose two ends are the same
// (the relay's own port met itself) is dropped and counts as failed. 0 when
// connected, -1 when every attempt failed (the last followed by the rest of
// its second).
int pad_connect(const RelayIo* io, int port);

// One pass: find the pad (its slot every pass, the others once a second or
// when it is unplugged), apply the rumble that has arrived (a bounded share of
// it), send the state. 0 to go on, -1 when the connection has ended.
int pad_pass(const RelayIo* io, const XInputApi* api, RelayState* st);

// Passes PAD_PASS_SLEEP_MS apart until the connection ends, then stops the
// motors of the last relayed pad, closes and says so.
void pad_relay(const RelayIo* io, const XInputApi* api);

// Sends one state packet under the rules that keep the stream whole: a packet
// that finds the buffer full is dropped, a started one is finished with 1 ms
// waits. 0 when sent or dropped, -1 when the connection has ended.
int pad_send_packet(const RelayIo* io, const unsigned char* packet);

// Turns QuickEdit off when standard input is a console, keeping every other
// mode bit; restore puts the old mode back (once, whoever calls it first),
// which pad_main has done at any end.
void pad_console_quiet(const RelayIo* io);
void pad_console_restore();

// What an end by the console runs (see on_console_end): the console mode comes
// back and the motors of every pad given a rumble request stop; from then on
// no request is applied, and one being applied is let finish first.
void pad_console_end();

// Asks Windows 11 to keep the 1 ms timer while the relay's console is hidden
// (behind a fullscreen game, minimised): it may otherwise let the request
// lapse for a process without a visible window and stretch every 4 ms pass to
// about 16 ms. SetProcessInformation is looked up in kernel32 at run time;
// without it (before Windows 8, older Wine) nothing is asked.
void pad_keep_timer_resolution(const RelayIo* io);

// The whole program; its exit code.
int pad_main(int argc, char** argv, const RelayIo* io);

// The table of real calls: LoadLibraryA, Windows Sockets, Sleep, stdout.
const RelayIo* pad_win_io();
