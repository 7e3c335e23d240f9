#!/usr/bin/env bash
# Builds everything, then runs the benchmarks one after the other (each on a
# Wine prefix and Xvfb of its own run) and prints their figures. Name some of
# startup, pad, extract, chd, import to run only those.
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export KIT_ROOT KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
cd "$KIT_ROOT"

bash scripts/deps.sh
bash scripts/build.sh >/dev/null

benches=("$@")
[ ${#benches[@]} -gt 0 ] || benches=(startup pad extract chd import)
failed=0
for b in "${benches[@]}"; do
  echo "=== bench: $b"
  case $b in
    startup) bash bench/startup/run.sh || failed=1 ;;
    pad)     bash bench/pad/bench_pad.sh || failed=1 ;;
    extract) bash bench/extract/extract_bench.sh || failed=1 ;;
    chd)     bash bench/extract/chd_bench.sh || failed=1 ;;
    import)  bash bench/import/run.sh || failed=1 ;;
    *) echo "bench.sh: no bench named $b" >&2; failed=1 ;;
  esac
done
exit $failed
