#!/usr/bin/env bash
# Track hash bench (run by hand, never a test): kit_extract --hash on one core
# (taskset -c 0) over a raw 2352-byte image and over the 2048-byte image of
# the same sectors, whose Mode 1 sectors are rebuilt (EDC and ECC) before
# they are hashed; both files are read once beforehand so that the figures
# are those of the hash, not of the disk. Then the same in memory
# (kx_dat_disc_tool bench): the hash alone, and the rebuild alone.
#   KX_HASH_MIB (1024): size of the raw image in MiB   KX_HASH_REPEAT (3, the median is shown)
# Needs the native build under $KIT_BUILD (default <repo>/build); work files
# go to $KIT_BUILD/bench-hash and are removed at the end.
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
MIB=${KX_HASH_MIB:-1024}
REPEAT=${KX_HASH_REPEAT:-3}
tool=$KIT_BUILD/native/launcher/kit_extract
disc_tool=$KIT_BUILD/native/tests/extract/kx_dat_disc_tool
for f in "$tool" "$disc_tool"; do
  [ -x "$f" ] || { echo "hash_bench: $f missing; build the native tree first" >&2; exit 1; }
done
work=$KIT_BUILD/bench-hash
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"

sectors=$(( MIB * 1048576 / 2352 ))
iso=$work/disc.iso raw=$work/disc.bin
head -c $(( sectors * 2048 )) /dev/urandom > "$iso"
# A primary volume descriptor at sector 16 makes it a 2048-byte image of a Mode 1 disc.
printf '\001CD001\001' | dd of="$iso" bs=1 seek=32768 conv=notrunc status=none
dd if=/dev/zero of="$iso" bs=1 seek=33792 count=8 conv=notrunc status=none
"$disc_tool" raw "$iso" "$raw"

median_seconds() { # command...: the median wall time of REPEAT runs
  local times=()
  for _ in $(seq "$REPEAT"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (REPEAT + 1) / 2 ))p"
}

cat "$raw" "$iso" >/dev/null
raw_bytes=$(( sectors * 2352 ))
t_raw=$(median_seconds taskset -c 0 "$tool" --hash "$raw")
t_iso=$(median_seconds taskset -c 0 "$tool" --hash "$iso")
echo "hash_bench: $sectors sectors ($MIB MiB raw), one core, files in the page cache"
printf '  --hash raw image:       %6.2f s  %6.0f MB/s\n' "$t_raw" "$(echo "$raw_bytes / $t_raw / 1000000" | bc -l)"
printf '  --hash 2048-byte image: %6.2f s  %6.0f MB/s of raw sectors hashed\n' "$t_iso" \
  "$(echo "$raw_bytes / $t_iso / 1000000" | bc -l)"
printf '  rebuilding EDC and ECC costs %.2f us a sector on top of the hash\n' \
  "$(echo "($t_iso - $t_raw) / $sectors * 1000000" | bc -l)"
echo "  in memory:"
taskset -c 0 "$disc_tool" bench 512 | sed 's/^/    /'
