#!/usr/bin/env bash
# Builds everything and opens the launcher on the example kit. Without a display
# it runs on a private Xvfb, leaves a screenshot in build/demo/ and ends itself.
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")" && pwd)
export KIT_ROOT KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
cd "$KIT_ROOT"
bash scripts/deps.sh
bash scripts/build.sh
exec bash scripts/demo_run.sh
