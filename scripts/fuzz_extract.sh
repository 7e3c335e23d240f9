#!/usr/bin/env bash
# A longer run of the extractor's fuzzer than the one in the tests.
#   scripts/fuzz_extract.sh [SECONDS] [libFuzzer options...]
# Builds the native tree under $KIT_BUILD (default <repo>/build) when needed.
# The corpus grows in $KIT_BUILD/native/tests/extract/fuzz-long and is reused
# by later runs; crashing inputs land there too (crash-*, leak-*, timeout-*).
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")/.." && pwd)
KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
seconds=${1:-1800}
shift || true
native=$KIT_BUILD/native
if [ ! -f "$native/build.ninja" ]; then
  cmake -S "$KIT_ROOT" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
cmake --build "$native" --target extract_fuzz kx_disc_tool
exec bash "$KIT_ROOT/tests/extract/fuzz_run.sh" "$native/tests/extract/extract_fuzz" \
  "$native/tests/extract/kx_disc_tool" "$native/tests/extract/fuzz-long" "$seconds" "$@"
