// The test XInput DLL's script player and rumble recorder. See README.md for
// the file formats; everything here runs on the caller's thread.
// What it reproduces of the system's XInput: users 0 to 3 only, 1167
// (ERROR_DEVICE_NOT_CONNECTED) for a slot without a pad, a packet number that
// changes with the state, and, in its slow build, the cost of asking an empty
// slot on Windows.
#include "xinput_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Step {
  long long at_us;  // script time at which this state takes over
  int order;        // line order, so that equal times keep the file's order
  DWORD user;
  int connected;
  XINPUT_GAMEPAD pad;
};

// A bench script changes the state about every 10 ms for a few minutes.
const int max_steps = 65536;
Step S[max_steps];
int ns;
int next_step;  // first step not yet in force

struct User {
  int connected;
  DWORD packet;
  XINPUT_GAMEPAD pad;
};
User U[4];

int loaded;
long long base_us;  // wall-clock microseconds of script time 0
char script_path[MAX_PATH + 4];
char record_path[MAX_PATH + 4];
char calls_path[MAX_PATH + 4];
// When set, the file that says which slots have a pad, read at every call so
// that a test plugs and unplugs pads while the program runs.
char plugged_path[MAX_PATH + 4];
// XInputGetState calls per user index, in a file mapping so that a test reads
// them while the program runs and after it was killed.
volatile LONG *calls;

typedef void(WINAPI *precise_time_fn)(FILETIME *);

// Wall-clock time in microseconds since 1970, the clock the test's Python side
// reads with time.time(); the precise variant where the system has it.
long long wall_us() {
  static precise_time_fn precise;
  static int looked;
  if (!looked) {
    looked = 1;
    HMODULE k = GetModuleHandleA("kernel32.dll");
    if (k) precise = (precise_time_fn)(void *)GetProcAddress(k, "GetSystemTimePreciseAsFileTime");
  }
  FILETIME ft;
  if (precise)
    precise(&ft);
  else
    GetSystemTimeAsFileTime(&ft);
  unsigned long long t = ((unsigned long long)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  return (long long)(t / 10) - 11644473600000000LL;
}

// An environment path as given, or with "Z:" put in front of a Unix absolute
// path so that a test can pass the paths it knows; empty when unset.
void env_path(const char *name, char *out, size_t cap) {
  out[0] = 0;
  char v[MAX_PATH];
  DWORD n = GetEnvironmentVariableA(name, v, sizeof v);
  if (n == 0 || n >= sizeof v) return;
  snprintf(out, cap, "%s%s", v[0] == '/' ? "Z:" : "", v);
}

// A file beside this DLL.
void beside_dll(const char *file, char *out, size_t cap) {
  out[0] = 0;
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     (LPCSTR)(void *)&beside_dll, &self);
  char dll[MAX_PATH];
  DWORD n = GetModuleFileNameA(self, dll, sizeof dll);
  if (n == 0 || n >= sizeof dll) return;
  char *slash = strrchr(dll, '\\');
  if (!slash) return;
  slash[1] = 0;
  snprintf(out, cap, "%s%s", dll, file);
}

// Maps the four counters of the calls file, creating it zeroed; without it
// calls are not counted.
void map_calls() {
  HANDLE f = CreateFileA(calls_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, 4 * sizeof(LONG), nullptr);
  CloseHandle(f);
  if (!m) return;
  calls = (volatile LONG *)MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 4 * sizeof(LONG));
  CloseHandle(m);
}

long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// One script line into S; comments, blank and malformed lines are skipped.
void parse_line(char *line, int order) {
  char *hash = strchr(line, '#');
  if (hash) *hash = 0;
  char *p = line, *e;
  double ms = strtod(p, &e);
  if (e == p || ns >= max_steps) return;
  p = e;
  long user = strtol(p, &e, 10);
  if (e == p || user < 0 || user > 3) return;
  p = e;
  Step st = {};
  st.at_us = (long long)(ms * 1000.0);
  st.order = order;
  st.user = (DWORD)user;
  while (*p == ' ' || *p == '\t') p++;
  if (strncmp(p, "disconnected", 12) == 0) {
    S[ns++] = st;
    return;
  }
  long v[7];
  for (int i = 0; i < 7; i++) {
    v[i] = strtol(p, &e, i == 0 ? 0 : 10);  // buttons may be written in hex
    if (e == p) return;
    p = e;
  }
  st.connected = 1;
  st.pad.wButtons = (WORD)clamp(v[0], 0, 65535);
  st.pad.bLeftTrigger = (BYTE)clamp(v[1], 0, 255);
  st.pad.bRightTrigger = (BYTE)clamp(v[2], 0, 255);
  st.pad.sThumbLX = (SHORT)clamp(v[3], -32768, 32767);
  st.pad.sThumbLY = (SHORT)clamp(v[4], -32768, 32767);
  st.pad.sThumbRX = (SHORT)clamp(v[5], -32768, 32767);
  st.pad.sThumbRY = (SHORT)clamp(v[6], -32768, 32767);
  S[ns++] = st;
}

void load() {
  loaded = 1;
  char epoch[64];
  DWORD n = GetEnvironmentVariableA("KIT_XINPUT_EPOCH_MS", epoch, sizeof epoch);
  if (n > 0 && n < sizeof epoch) base_us = (long long)(strtod(epoch, nullptr) * 1000.0);
  env_path("KIT_XINPUT_SCRIPT", script_path, sizeof script_path);
  if (!script_path[0]) beside_dll("xinput_script.txt", script_path, sizeof script_path);
  env_path("KIT_XINPUT_RECORD", record_path, sizeof record_path);
  if (!record_path[0]) beside_dll("xinput_record.txt", record_path, sizeof record_path);
  env_path("KIT_XINPUT_CALLS", calls_path, sizeof calls_path);
  if (!calls_path[0]) beside_dll("xinput_calls.bin", calls_path, sizeof calls_path);
  map_calls();
  env_path("KIT_XINPUT_PLUGGED", plugged_path, sizeof plugged_path);
  FILE *f = fopen(script_path, "rb");
  if (!f) return;
  char line[512];
  int order = 0;
  while (fgets(line, sizeof line, f)) parse_line(line, order++);
  fclose(f);
  std::sort(S, S + ns, [](const Step &a, const Step &b) {
    return a.at_us != b.at_us ? a.at_us < b.at_us : a.order < b.order;
  });
}

long long script_us() { return wall_us() - base_us; }

// Puts every step whose time has come into force.
void advance() {
  if (!loaded) load();
  long long now = script_us();
  while (next_step < ns && S[next_step].at_us <= now) {
    const Step &st = S[next_step++];
    User &u = U[st.user];
    u.connected = st.connected;
    u.pad = st.pad;
    u.packet++;
  }
}

// Whether user has a pad: the plugged file's say when there is one (the digits
// 0 to 3 it holds; a missing file plugs none), else the script's.
int is_connected(DWORD user) {
  if (!plugged_path[0]) return U[user].connected;
  FILE *f = fopen(plugged_path, "rb");
  if (!f) return 0;
  char text[64] = {0};
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  return strchr(text, (char)('0' + user)) != nullptr;
}

}  // namespace

DWORD xi_get(DWORD user, XINPUT_STATE *state) {
  if (user > 3 || !state) return XI_BAD_ARGUMENTS;
  advance();
  if (calls) InterlockedIncrement(&calls[user]);
  if (!is_connected(user)) {
    // The slow build: on Windows asking a slot without a controller is slow
    // (the system looks for a device each time); a millisecond here.
    if (XI_EMPTY_SLOT_MS) Sleep(XI_EMPTY_SLOT_MS);
    return XI_NOT_CONNECTED;
  }
  state->dwPacketNumber = U[user].packet;
  state->Gamepad = U[user].pad;
  return 0;
}

DWORD xi_set(DWORD user, const XINPUT_VIBRATION *vibration) {
  if (user > 3 || !vibration) return XI_BAD_ARGUMENTS;
  advance();
  DWORD r = is_connected(user) ? 0 : XI_NOT_CONNECTED;
  long long now = script_us();
  // Opened and closed per call so that every line is on disk at once, also
  // when the process is killed right after.
  FILE *f = fopen(record_path, "ab");
  if (f) {
    fprintf(f, "%.3f %lu %u %u %lu\n", (double)now / 1000.0, (unsigned long)user,
            (unsigned)vibration->wLeftMotorSpeed, (unsigned)vibration->wRightMotorSpeed, (unsigned long)r);
    fclose(f);
  }
  return r;
}

// extern "C": the runtime's start-up code calls DllMain by its C name, and a
// mangled one would be replaced silently by the library's empty default.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) base_us = wall_us();
  return TRUE;
}
