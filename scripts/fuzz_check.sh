#!/usr/bin/env bash
# A long run of the fuzzer of launcher.ini's reading and of kit_check, under
# Wine (the reading code is Win32 code).
#   scripts/fuzz_check.sh [RUNS] [SEED]
# RUNS defaults to 200000 inputs, SEED to the time. Builds the win64 tree
# under $KIT_BUILD (default <repo>/build) when needed. The input of a crash
# or a hang stays in $KIT_BUILD/win64/tests/check/fuzz-long/current.ini.
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export KIT_ROOT KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
runs=${1:-200000}
seed=${2:-$(date +%s)}
win64=$KIT_BUILD/win64
if [ ! -f "$win64/build.ninja" ]; then
  cmake -S "$KIT_ROOT" -B "$win64" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$KIT_ROOT/cmake/mingw64.cmake" >/dev/null
fi
cmake --build "$win64" --target check_fuzz
source "$KIT_ROOT/scripts/wine_env.sh"
kit_wine_up
echo "fuzz_check: $runs inputs from seed $seed"
wine "$win64/tests/check/check_fuzz.exe" --runs "$runs" --seed "$seed" \
  --work "Z:$win64/tests/check/fuzz-long" "Z:$KIT_ROOT/example/launcher.ini" </dev/null
