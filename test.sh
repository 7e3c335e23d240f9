#!/usr/bin/env bash
# Builds everything and runs every test: the Windows builds under Wine on a
# private Xvfb display, the native extractor build with its sanitizers.
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")" && pwd)
export KIT_ROOT KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
cd "$KIT_ROOT"

bash scripts/deps.sh
bash scripts/build.sh

source scripts/wine_env.sh
kit_wine_up

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
failed=0
for b in native win64 win32; do
  echo "=== tests: $b"
  ( cd "$KIT_BUILD/$b" && ctest --output-on-failure --no-tests=error --timeout 900 -j "$jobs" ) || failed=1
done
if [ "$failed" -ne 0 ]; then
  echo "test.sh: some tests failed"
  exit 1
fi
echo "test.sh: all tests passed"
