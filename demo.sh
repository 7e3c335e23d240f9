#!/usr/bin/env bash
# Builds everything and opens the launcher on the example kit. Without a display
# it runs on a private Xvfb, leaves screenshots in $KIT_BUILD (build/demo.png)
# and ends itself; with one the window stays open until closed (scripts/demo_run.sh).
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")" && pwd)
export KIT_ROOT KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
cd "$KIT_ROOT"
bash scripts/deps.sh
bash scripts/build.sh
exec bash scripts/demo_run.sh
