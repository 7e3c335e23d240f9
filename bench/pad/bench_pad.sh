#!/usr/bin/env bash
# Runs the relay bench in a Wine prefix of its own build root:
#   KIT_BUILD=/path/to/build bash bench/pad/bench_pad.sh [seconds]
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export KIT_ROOT KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
source "$KIT_ROOT/scripts/wine_env.sh"
kit_wine_up
python3 "$KIT_ROOT/bench/pad/bench_pad.py" "$KIT_BUILD" "${1:-30}"
