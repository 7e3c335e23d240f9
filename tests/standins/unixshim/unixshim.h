// Runs a Debian tool from a Windows program under Wine, for the stand-ins of
// the Windows tools that the launcher starts (chdman.exe).
//
// Wine gives a Windows process no handle and no exit code for a Linux
// program, so the tool runs from a small shell script that writes its exit
// status into a file, and the stand-in waits for that file.
#pragma once

#include <windows.h>

// The Linux path of a Windows path, in out (cap bytes); -1 outside Wine or
// when it does not fit.
int unix_path(const wchar_t* win, char* out, size_t cap);
// Runs argv[0] (a program on the Linux PATH) with argv[1..argc-1], copying its
// output to this program's standard output; its exit status, or -1 when it
// cannot be run.
int unix_run(const char* const* argv, int argc);
