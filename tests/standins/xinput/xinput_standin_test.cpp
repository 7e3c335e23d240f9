// The test XInput DLL itself: script timing, user indices, record lines, and
// the builds without one entry point. Each case writes a script beside a copy
// of the DLL in a folder of its own and loads that copy, under a name that
// Wine has no builtin library for, so no DLL override is needed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "xinput_layout.h"

namespace {

// The build's stand-in folder, as a Wine path (Z: is the Unix root).
std::string dll_dir() { return std::string("Z:") + XI_BUILD_DIR + "/"; }

struct Loaded {
  HMODULE h = nullptr;
  xinput_get_state_fn get = nullptr;
  xinput_set_state_fn set = nullptr;
  std::string dir;
};

std::string read_all(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// Copies the named build of the DLL into a fresh folder with this script and loads it.
Loaded load_copy(const char *dll, const char *tag, const std::string &script) {
  Loaded l;
  char tmp[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  l.dir = std::string(tmp) + "xi_standin_" + tag + "_" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(l.dir.c_str(), nullptr);
  CopyFileA((dll_dir() + dll).c_str(), (l.dir + "xi_under_test.dll").c_str(), FALSE);
  FILE *f = fopen((l.dir + "xinput_script.txt").c_str(), "wb");
  if (f) {
    fputs(script.c_str(), f);
    fclose(f);
  }
  DeleteFileA((l.dir + "xinput_record.txt").c_str());
  l.h = LoadLibraryA((l.dir + "xi_under_test.dll").c_str());
  if (l.h) {
    l.get = (xinput_get_state_fn)(void *)GetProcAddress(l.h, "XInputGetState");
    l.set = (xinput_set_state_fn)(void *)GetProcAddress(l.h, "XInputSetState");
  }
  return l;
}

void unload(Loaded &l) {
  if (l.h) FreeLibrary(l.h);
  DeleteFileA((l.dir + "xi_under_test.dll").c_str());
  DeleteFileA((l.dir + "xinput_script.txt").c_str());
  DeleteFileA((l.dir + "xinput_record.txt").c_str());
  DeleteFileA((l.dir + "xinput_calls.bin").c_str());
  RemoveDirectoryA(l.dir.c_str());
}

// The four counters of the calls file.
std::vector<unsigned> calls_of(const Loaded &l) {
  std::string raw = read_all(l.dir + "xinput_calls.bin");
  std::vector<unsigned> out;
  for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
    unsigned v;
    memcpy(&v, raw.data() + i, 4);
    out.push_back(v);
  }
  return out;
}

TEST(XInputStandin, PlaysTheScriptPerUserOverTime) {
  Loaded l = load_copy("xinput_standin.dll", "play",
                       "# time user buttons lt rt lx ly rx ry\n"
                       "0 1 0x1000 10 20 -300 400 -32768 32767\n"
                       "300 1 0x0001 0 255 1 2 3 4\n"
                       "300 2 0 0 0 0 0 0 0\n"
                       "600 1 disconnected\n"
                       "not a line\n");
  ASSERT_TRUE(l.get && l.set);
  XINPUT_STATE s = {};
  EXPECT_EQ(1167u, l.get(0, &s));  // never mentioned: no pad
  ASSERT_EQ(0u, l.get(1, &s));
  EXPECT_EQ(0x1000, s.Gamepad.wButtons);
  EXPECT_EQ(10, s.Gamepad.bLeftTrigger);
  EXPECT_EQ(20, s.Gamepad.bRightTrigger);
  EXPECT_EQ(-300, s.Gamepad.sThumbLX);
  EXPECT_EQ(400, s.Gamepad.sThumbLY);
  EXPECT_EQ(-32768, s.Gamepad.sThumbRX);
  EXPECT_EQ(32767, s.Gamepad.sThumbRY);
  EXPECT_EQ(1167u, l.get(2, &s));  // not yet
  EXPECT_EQ(160u, l.get(4, &s));
  Sleep(400);
  ASSERT_EQ(0u, l.get(1, &s));
  EXPECT_EQ(0x0001, s.Gamepad.wButtons);
  EXPECT_EQ(255, s.Gamepad.bRightTrigger);
  EXPECT_EQ(4, s.Gamepad.sThumbRY);
  EXPECT_EQ(0u, l.get(2, &s));
  Sleep(300);
  EXPECT_EQ(1167u, l.get(1, &s));
  EXPECT_EQ(0u, l.get(2, &s));
  unload(l);
}

TEST(XInputStandin, RecordsEverySetStateCall) {
  Loaded l = load_copy("xinput_standin.dll", "record", "0 2 0 0 0 0 0 0 0\n");
  ASSERT_TRUE(l.set);
  XINPUT_VIBRATION v = {1000, 65535};
  EXPECT_EQ(0u, l.set(2, &v));
  v = {0, 0};
  EXPECT_EQ(1167u, l.set(0, &v));  // recorded too, with the code returned
  std::string rec = read_all(l.dir + "xinput_record.txt");
  double t1 = -1, t2 = -1;
  unsigned u1, a1, b1, r1, u2, a2, b2, r2;
  ASSERT_EQ(10, sscanf(rec.c_str(), "%lf %u %u %u %u\n%lf %u %u %u %u", &t1, &u1, &a1, &b1, &r1, &t2, &u2, &a2,
                       &b2, &r2))
      << rec;
  EXPECT_GE(t1, 0);
  EXPECT_LE(t1, t2);
  EXPECT_EQ(2u, u1);
  EXPECT_EQ(1000u, a1);
  EXPECT_EQ(65535u, b1);
  EXPECT_EQ(0u, r1);
  EXPECT_EQ(0u, u2);
  EXPECT_EQ(0u, a2);
  EXPECT_EQ(0u, b2);
  EXPECT_EQ(1167u, r2);
  unload(l);
}

TEST(XInputStandin, CountsTheCallsPerSlotAndTheSlowBuildMakesEmptyOnesCost) {
  struct Case {
    const char *dll;
    double min_ms, max_ms;  // what 50 calls on an empty slot take
  } cases[] = {{"xinput_standin.dll", 0, 20}, {"xinput_standin_slow.dll", 50, 500}};
  for (const Case &c : cases) {
    // A folder per build: the file stays mapped while this process runs.
    Loaded l = load_copy(c.dll, c.min_ms > 0 ? "calls_slow" : "calls", "0 1 0 0 0 0 0 0 0\n");
    ASSERT_TRUE(l.get) << c.dll;
    XINPUT_STATE s = {};
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    // The quickest of a few rounds: on a loaded machine one round may lose
    // the processor for longer than the whole bound, all of them hardly.
    const int rounds = 5;
    double ms = 1e9;
    for (int r = 0; r < rounds; r++) {
      QueryPerformanceCounter(&t0);
      for (int i = 0; i < 50; i++) l.get(0, &s);
      QueryPerformanceCounter(&t1);
      double round_ms = 1000.0 * (double)(t1.QuadPart - t0.QuadPart) / (double)f.QuadPart;
      if (round_ms < ms) ms = round_ms;
    }
    for (int i = 0; i < 3; i++) EXPECT_EQ(0u, l.get(1, &s));
    l.get(3, &s);
    l.get(7, &s);  // a bad index counts nowhere
    EXPECT_GE(ms, c.min_ms) << c.dll;
    EXPECT_LE(ms, c.max_ms) << c.dll;
    std::vector<unsigned> expected{50 * rounds, 3, 0, 1};
    EXPECT_EQ(calls_of(l), expected) << c.dll;
    unload(l);
  }
}

TEST(XInputStandin, BuildsWithoutOneEntryPoint) {
  Loaded a = load_copy("xinput_standin_noset.dll", "noset", "");
  EXPECT_TRUE(a.get != nullptr);
  EXPECT_TRUE(a.set == nullptr);
  unload(a);
  Loaded b = load_copy("xinput_standin_noget.dll", "noget", "");
  EXPECT_TRUE(b.get == nullptr);
  EXPECT_TRUE(b.set != nullptr);
  unload(b);
}

TEST(XInputStandin, ThePluggedFileSaysWhichSlotsHaveAPadAtEveryCall) {
  char tmp[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  std::string plugged = std::string(tmp) + "xi_plugged_" + std::to_string(GetCurrentProcessId()) + ".txt";
  DeleteFileA(plugged.c_str());
  SetEnvironmentVariableA("KIT_XINPUT_PLUGGED", plugged.c_str());
  // Slot 1 is scripted with A held; slot 3 is never named.
  Loaded l = load_copy("xinput_standin.dll", "plugged", "0 1 0x1000 0 0 0 0 0 0\n0 2 disconnected\n");
  ASSERT_TRUE(l.get && l.set);
  auto plug = [&](const char* slots) {
    FILE* f = fopen(plugged.c_str(), "wb");
    ASSERT_TRUE(f != nullptr);
    fputs(slots, f);
    fclose(f);
  };
  auto results = [&]() {
    std::vector<unsigned> r;
    for (DWORD u = 0; u < 4; u++) {
      XINPUT_STATE s = {};
      r.push_back(l.get(u, &s));
    }
    return r;
  };
  const unsigned N = 1167;
  // The variable is read at the first call.
  EXPECT_EQ(results(), (std::vector<unsigned>{N, N, N, N})) << "no file: no pad";
  SetEnvironmentVariableA("KIT_XINPUT_PLUGGED", nullptr);
  plug("1 3\n");
  EXPECT_EQ(results(), (std::vector<unsigned>{N, 0, N, 0}));
  XINPUT_STATE s = {};
  ASSERT_EQ(0u, l.get(1, &s));
  EXPECT_EQ(0x1000, s.Gamepad.wButtons) << "a plugged slot plays its script";
  ASSERT_EQ(0u, l.get(3, &s));
  EXPECT_EQ(0, s.Gamepad.wButtons) << "a slot the script never names is idle";
  XINPUT_VIBRATION v = {1, 2};
  EXPECT_EQ(0u, l.set(3, &v));
  plug("2");
  EXPECT_EQ(results(), (std::vector<unsigned>{N, N, 0, N})) << "the file overrides the script's disconnect";
  EXPECT_EQ(N, l.set(3, &v));
  DeleteFileA(plugged.c_str());
  EXPECT_EQ(results(), (std::vector<unsigned>{N, N, N, N}));
  unload(l);
}

}  // namespace
