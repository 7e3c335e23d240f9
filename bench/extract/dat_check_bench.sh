#!/usr/bin/env bash
# Known-dump check bench (run by hand, never a test): what checking a disc
# against a DAT adds to its import. A generated disc of 1 GiB of files (an
# ISO made by genisoimage, and the same disc as a raw cue/bin) is extracted,
# then checked against a DAT naming it, as the launcher's job does after the
# expected files: kit_extract IMAGE DEST, then kit_extract --dat DAT IMAGE.
# Natively and with the Windows build under Wine, each the median of its
# rounds; the ratio (extract + check) / extract is the import's with the
# check against without it.
#   KX_DAT_BENCH_MIB (1024)  KX_DAT_BENCH_REPEAT (3)
# Needs the native and win64 builds under $KIT_BUILD (default <repo>/build);
# work files go to $KIT_BUILD/bench-dat and are removed at the end.
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
MIB=${KX_DAT_BENCH_MIB:-1024}
REPEAT=${KX_DAT_BENCH_REPEAT:-3}
tool=$KIT_BUILD/native/launcher/kit_extract
tool_win=$KIT_BUILD/win64/launcher/kit_extract.exe
disc_tool=$KIT_BUILD/native/tests/extract/kx_dat_disc_tool
for f in "$tool" "$tool_win" "$disc_tool"; do
  [ -e "$f" ] || { echo "dat_check_bench: $f missing; build first" >&2; exit 1; }
done
work=$KIT_BUILD/bench-dat
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work/tree"

files=$(( MIB / 64 ))
for i in $(seq "$files"); do head -c 64M /dev/urandom > "$work/tree/f$i.bin"; done
genisoimage -quiet -o "$work/disc.iso" "$work/tree"
rm -rf "$work/tree"
"$disc_tool" raw "$work/disc.iso" "$work/disc.bin"
printf 'FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' > "$work/disc.cue"

# The DAT names the disc by the hash of its raw track, as a dump database does.
read -r _ _ size crc sha1 < <("$tool" --hash "$work/disc.iso")
cat > "$work/discs.dat" <<DAT
<?xml version="1.0"?>
<datafile>
<game name="Bench Disc">
<rom name="Bench Disc.bin" size="$size" crc="$crc" sha1="$sha1"/>
</game>
</datafile>
DAT

median() { sort -g | sed -n "$(( (REPEAT + 1) / 2 ))p"; }
now() { date +%s.%N; }

# measure IMAGE DAT OUT PROGRAM...: prints "extract_seconds check_seconds" medians.
measure() {
  local image=$1 dat=$2 out=$3; shift 3
  local ex=() ck=()
  for _ in $(seq "$REPEAT"); do
    rm -rf "$work/out"
    local t0 t1 t2
    t0=$(now); "$@" "$image" "$out" >/dev/null; t1=$(now)
    "$@" --dat "$dat" "$image" >/dev/null || [ $? -eq 10 ]
    t2=$(now)
    ex+=("$(echo "$t1 - $t0" | bc -l)"); ck+=("$(echo "$t2 - $t1" | bc -l)")
  done
  echo "$(printf '%s\n' "${ex[@]}" | median) $(printf '%s\n' "${ck[@]}" | median)"
}

report() { # label extract check
  printf '  %-34s extract %6.2f s   check %6.2f s   with / without %5.2f\n' "$1" "$2" "$3" \
    "$(echo "($2 + $3) / $2" | bc -l)"
}

win() { # a Unix path as Wine's Z: drive names it
  echo "Z:${1//\//\\}"
}

cat "$work/disc.iso" "$work/disc.bin" >/dev/null
echo "dat_check_bench: a disc of $MIB MiB of files, median of $REPEAT rounds, files in the page cache"
read -r e c < <(measure "$work/disc.iso" "$work/discs.dat" "$work/out" "$tool"); report "native, 2048-byte ISO" "$e" "$c"
read -r e c < <(measure "$work/disc.cue" "$work/discs.dat" "$work/out" "$tool"); report "native, raw cue/bin" "$e" "$c"
if command -v wine >/dev/null; then
  # shellcheck source=/dev/null
  source "$KIT_ROOT/scripts/wine_env.sh"
  kit_wine_up >/dev/null && true  # inside a list: set -e leaves its inner steps alone
  # kit_wine_up puts its own exit trap in place of ours: do both.
  trap 'kit_wine_down; cleanup' EXIT
  wrun() { wine "$tool_win" "$@"; }
  read -r e c < <(measure "$(win "$work/disc.iso")" "$(win "$work/discs.dat")" "$(win "$work/out")" wrun)
  report "Windows build under Wine, ISO" "$e" "$c"
  read -r e c < <(measure "$(win "$work/disc.cue")" "$(win "$work/discs.dat")" "$(win "$work/out")" wrun)
  report "Windows build under Wine, cue/bin" "$e" "$c"
fi
