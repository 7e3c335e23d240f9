#!/usr/bin/env bash
# Runs every test of the three builds with CTest, on the prefix and display of
# the shell that sourced scripts/wine_env.sh and ran kit_wine_up; prints the
# tests that failed and exits 1 when any did.
#   KIT_TEST_JOBS  tests run at once (default: every core, at most 8)
#   KIT_TEST_LOG   also write CTest's output there (appended)
set -uo pipefail
KIT_ROOT=${KIT_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
cores=$(nproc)
jobs=${KIT_TEST_JOBS:-$(( cores < 8 ? cores : 8 ))}
log=${KIT_TEST_LOG:-/dev/null}

# The last lines each failed test printed, from CTest's log of the run: a
# reader of a long log that was cut in its middle still sees why.
failed_outputs() {
  local dir=$1 name
  while IFS=: read -r _ name; do
    echo "--- $name (last 40 lines of its output)"
    awk -v t="Testing: $name" '$0 ~ t"$" {on=1; n=0; next} on && /^<end of output>$/ {on=0} on {b[n++]=$0}
      END {s = n > 40 ? n - 40 : 0; for (i = s; i < n; i++) print b[i]}' "$dir/Testing/Temporary/LastTest.log"
  done <"$dir/Testing/Temporary/LastTestsFailed.log"
}

failed=()
digest=()
for b in native win64 win32; do
  echo "=== tests: $b"
  dir=$KIT_BUILD/$b
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  ( cd "$dir" && ctest --output-on-failure --no-tests=error --timeout 900 -j "$jobs" ) 2>&1 | tee -a "$log"
  rc=${PIPESTATUS[0]}
  if [ "$rc" -ne 0 ]; then
    # CTest lists each failed test as "number:name"; a run that failed before
    # any test (a broken build folder) leaves no list: name the build.
    list=$dir/Testing/Temporary/LastTestsFailed.log
    if [ -s "$list" ]; then
      while IFS=: read -r _ name; do failed+=("$b/$name"); done <"$list"
      digest+=("$dir")
    else
      failed+=("$b (ctest exited $rc)")
    fi
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  for dir in "${digest[@]}"; do failed_outputs "$dir"; done
  echo "failed (${#failed[@]}):"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
