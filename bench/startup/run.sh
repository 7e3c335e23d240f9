#!/usr/bin/env bash
# Runs the start-up bench on a private Wine prefix and Xvfb; prints its figures.
# Expects a finished win64 build under $KIT_BUILD (scripts/build.sh).
#   KIT_BENCH_STARTS  starts of each program that count (default 15)
#   KIT_BENCH_SAVES   Saves timed (default 20)
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
export KIT_ROOT KIT_BUILD
win64=$KIT_BUILD/win64
export KIT_LAUNCHER_EXE=$win64/launcher/launcher.exe
export KIT_DRIVE_EXE=$win64/tests/driver/kitdrive.exe
export KIT_BARE_EXE=$win64/bench/bare_window.exe
export KIT_BARE_ROWS_EXE=$win64/bench/bare_rows.exe
export KIT_BENCH_KIT=$KIT_BUILD/bench/startup-kit
for f in "$KIT_LAUNCHER_EXE" "$KIT_DRIVE_EXE" "$KIT_BARE_EXE" "$KIT_BARE_ROWS_EXE"; do
  [ -f "$f" ] || { echo "bench: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done
rm -rf "$KIT_BENCH_KIT"
source "$KIT_ROOT/scripts/wine_env.sh"
kit_wine_up
python3 "$KIT_ROOT/bench/startup/bench_startup.py"
