#!/usr/bin/env bash
# Configures and builds the three builds: win64 (launcher), win32 (relay), native (extractor).
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")/.." && pwd)
KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
jobs=${KIT_JOBS:-$(nproc)}  # KIT_JOBS: parallel compile jobs (default: every core)

configure() { # name, extra cmake args...
  local name=$1; shift
  if [ ! -f "$KIT_BUILD/$name/build.ninja" ]; then
    cmake -S "$KIT_ROOT" -B "$KIT_BUILD/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  fi
}

# The static libraries that the win64 build links, from Debian's sources (cached).
bash "$KIT_ROOT/scripts/mingw_libs.sh"

configure win64  -DCMAKE_TOOLCHAIN_FILE="$KIT_ROOT/cmake/mingw64.cmake"
configure win32  -DCMAKE_TOOLCHAIN_FILE="$KIT_ROOT/cmake/mingw32.cmake"
configure native -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
for name in win64 win32 native; do
  echo "build: $name"
  cmake --build "$KIT_BUILD/$name" -j "$jobs"
done
