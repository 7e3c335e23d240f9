#!/usr/bin/env bash
# Runs the import bench on a private Wine prefix and Xvfb; prints its figures.
# Expects a finished win64 build under $KIT_BUILD (scripts/build.sh). Builds
# the bench's small helpers (the message probe, the callback cost run) with
# MinGW, generates the disc when it is not there yet, and removes every work
# file at the end.
#   KIT_BENCH_MIB     size of the generated disc's data in MiB (default 1024)
#   KIT_BENCH_FILES   number of files on it (default 5000)
#   KIT_BENCH_ROUNDS  timed imports of each side (default 3)
#   KIT_BENCH_ARCHIVE_ROUNDS  timed imports of each archive (default 3)
#   KIT_BENCH_ARCHIVES=0      leave out the zip and 7z imports
#   KIT_BENCH_KEEP=1  keep the generated disc (and its archives) for the next run
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
export KIT_ROOT KIT_BUILD
here=$KIT_ROOT/bench/import
win64=$KIT_BUILD/win64
work=$KIT_BUILD/bench/import
export KIT_LAUNCHER_EXE=$win64/launcher/launcher.exe
export KIT_DRIVE_EXE=$win64/tests/driver/kitdrive.exe
export KIT_EXTRACT_EXE=$win64/launcher/kit_extract.exe
export KIT_NATIVE_EXTRACT=$KIT_BUILD/native/launcher/kit_extract
export KIT_XDND_EXE=$KIT_BUILD/native/tests/xdnd/kit_xdnd
export KIT_PROBE_EXE=$work/import_probe.exe
export KIT_CALLBACK_COST_EXE=$work/callback_cost.exe
export KIT_BENCH_WORK=$work
export KIT_BENCH_DISC=$work/bench_disc.iso
export PYTHONDONTWRITEBYTECODE=1
for f in "$KIT_LAUNCHER_EXE" "$KIT_DRIVE_EXE" "$KIT_EXTRACT_EXE" "$KIT_NATIVE_EXTRACT" "$KIT_XDND_EXE"; do
  [ -f "$f" ] || { echo "bench: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done
mkdir -p "$work"
cleanup() {
  rm -rf "$work/kit" "$work/peer-out" "$work/cost-out" "$work/probe.txt"
  if [ "${KIT_BENCH_KEEP:-0}" != 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
cxx=x86_64-w64-mingw32-g++-posix
$cxx -O2 -Wall -static -shared -o "$work/probe_hook.dll" "$here/probe_hook.cpp"
$cxx -O2 -Wall -static -municode -o "$work/import_probe.exe" "$here/import_probe.cpp"
$cxx -O2 -Wall -static -municode -I"$KIT_ROOT/launcher" -o "$work/callback_cost.exe" \
  "$here/callback_cost.cpp" "$win64/launcher/libkit_extract.a"
if [ ! -f "$KIT_BENCH_DISC" ]; then
  python3 "$here/gen_disc.py" "$KIT_BENCH_DISC" "${KIT_BENCH_MIB:-1024}" "${KIT_BENCH_FILES:-5000}"
fi
source "$KIT_ROOT/scripts/wine_env.sh"
kit_wine_up
# kit_wine_up's own trap ends Wine and Xvfb; the work files go as well.
trap 'kit_wine_down; cleanup' EXIT
python3 "$here/bench_import.py"
