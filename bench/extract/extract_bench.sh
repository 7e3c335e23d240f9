#!/usr/bin/env bash
# Extractor bench: one run extracts a generated disc of about 1 GiB with 5,000
# files in nested folders and prints throughput (MiB of file data a second)
# and peak memory of
#   ours natively with its pool of workers and with one worker, our Windows
#   build under Wine the same two ways, bsdtar and 7z on the 2048-byte image,
#   and a plain copy (cat; cp) of one file of the image's size;
# then ours on two processors only (taskset), with its pool and with one
# worker; then, for the same disc as raw 2352-byte Mode 1 sectors, ours and
# every peer that reads it. Ratios are to the plain copy measured in the same run. For
# scale it also shows the image's bytes copied with plain stdio straight into
# files and folders shaped like the disc's: what creating 5,000 files costs
# before any disc format is read. Ours runs as bench/extract/pool_run.cpp,
# the extractor library as kit_extract links it with the pool's size given.
#
#   KIT_BUILD=$PWD/build-extract bench/extract/extract_bench.sh   (another build root)
# Needs the native and win64 builds under $KIT_BUILD; work files go to
# $KIT_BUILD/bench-extract and are removed at the end.
#   KX_BENCH_FILES (5000)  KX_BENCH_BYTES (1073741824)  KX_BENCH_REPEAT (5 rounds, the median is shown)
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
FILES=${KX_BENCH_FILES:-5000}
BYTES=${KX_BENCH_BYTES:-1073741824}
REPEAT=${KX_BENCH_REPEAT:-5}
lib=$KIT_BUILD/native/launcher/libkit_extract.a
lib_win=$KIT_BUILD/win64/launcher/libkit_extract.a
tool=$KIT_BUILD/native/tests/extract/kx_disc_tool
work=$KIT_BUILD/bench-extract
ours=$work/pool_run
ours_win=$work/pool_run.exe

for f in "$lib" "$tool"; do
  [ -f "$f" ] || { echo "extract_bench: $f missing; build the native tree first" >&2; exit 1; }
done
have() { command -v "$1" >/dev/null 2>&1; }
have genisoimage || { echo "extract_bench: genisoimage missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "extract_bench: /usr/bin/time missing (Debian package time)" >&2; exit 1; }

cleanup() { rm -rf "$work"; }
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"
here=$KIT_ROOT/bench/extract
clang++ -O2 -I"$KIT_ROOT/launcher" -o "$ours" "$here/pool_run.cpp" "$lib" -lpthread
if [ -f "$lib_win" ] && have x86_64-w64-mingw32-g++-posix; then
  x86_64-w64-mingw32-g++-posix -O2 -static -municode -I"$KIT_ROOT/launcher" -o "$ours_win" \
    "$here/pool_run.cpp" "$lib_win"
fi

echo "== fixture: $FILES files, $BYTES bytes"
"$tool" tree "$work/src" "$FILES" "$BYTES"
genisoimage -quiet -o "$work/disc.iso" "$work/src"
rm -rf "$work/src"
"$tool" raw "$work/disc.iso" "$work/disc.bin" mode1
iso_bytes=$(stat -c %s "$work/disc.iso")
echo "image: $((iso_bytes / 1048576)) MiB (2048), $(($(stat -c %s "$work/disc.bin") / 1048576)) MiB (2352)"

wine_ok=""
if [ -f "$ours_win" ] && have wine; then
  # shellcheck source=/dev/null
  source "$KIT_ROOT/scripts/wine_env.sh"
  kit_wine_up >/dev/null && wine_ok=1
  # kit_wine_up puts its own exit trap in place of ours: do both.
  trap 'kit_wine_down; cleanup' EXIT
fi

# Each case is a function that extracts (or copies) into $work/out.
c_copy_cat() { cat "$work/disc.iso" >"$work/out/copy.bin"; }
c_copy_cp() { cp "$work/disc.iso" "$work/out/copy.bin"; }
c_spill() { "$tool" spill "$work/disc.iso" "$work/out" "$FILES" "$BYTES"; }
c_ours() { "$ours" "$work/disc.iso" "$work/out" 0; }
c_ours_one() { "$ours" "$work/disc.iso" "$work/out" 1; }
c_ours_wine() { wine "$ours_win" "Z:$work/disc.iso" "Z:$work/out" 0; }
c_ours_wine_one() { wine "$ours_win" "Z:$work/disc.iso" "Z:$work/out" 1; }
# A two-processor machine: the process may run on two processors only, so the
# pool takes two workers (the Wine build reads the same affinity).
have taskset && two_cpus="taskset -c 0,1"
c_ours_2cpu() { $two_cpus "$ours" "$work/disc.iso" "$work/out" 0; }
c_ours_2cpu_one() { $two_cpus "$ours" "$work/disc.iso" "$work/out" 1; }
c_ours_wine_2cpu() { $two_cpus wine "$ours_win" "Z:$work/disc.iso" "Z:$work/out" 0; }
c_ours_wine_2cpu_one() { $two_cpus wine "$ours_win" "Z:$work/disc.iso" "Z:$work/out" 1; }
c_bsdtar() { bsdtar -xf "$work/disc.iso" -C "$work/out"; }
c_7z() { 7z x -y -bd "-o$work/out" "$work/disc.iso"; }
c_ours_raw() { "$ours" "$work/disc.bin" "$work/out" 0; }
c_ours_one_raw() { "$ours" "$work/disc.bin" "$work/out" 1; }
c_ours_wine_raw() { wine "$ours_win" "Z:$work/disc.bin" "Z:$work/out" 0; }
c_ours_wine_one_raw() { wine "$ours_win" "Z:$work/disc.bin" "Z:$work/out" 1; }
c_bsdtar_raw() { bsdtar -xf "$work/disc.bin" -C "$work/out"; }
c_7z_raw() { 7z x -y -bd "-o$work/out" "$work/disc.bin"; }

cases=(copy_cat copy_cp spill ours ours_one)
[ -n "$wine_ok" ] && cases+=(ours_wine ours_wine_one)
if [ -n "${two_cpus:-}" ]; then
  cases+=(ours_2cpu ours_2cpu_one)
  [ -n "$wine_ok" ] && cases+=(ours_wine_2cpu ours_wine_2cpu_one)
fi
have bsdtar && cases+=(bsdtar bsdtar_raw)
have 7z && cases+=(7z 7z_raw)
cases+=(ours_raw ours_one_raw)
[ -n "$wine_ok" ] && cases+=(ours_wine_raw ours_wine_one_raw)
declare -A want_files=([copy_cat]=1 [copy_cp]=1)
declare -A TIMES KB OK TABLE

# poll_hwm PATTERN FILE: keeps in FILE the largest VmHWM (KiB) of the
# processes whose command line holds PATTERN, start.exe's aside.
poll_hwm() {
  local max=0 pid v
  while :; do
    for pid in $(ps -eo pid=,args= | awk -v p="$1" 'index($0, p) && !index($0, "start.exe") { print $1 }'); do
      v=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
      if [ -n "$v" ] && [ "$v" -gt "$max" ]; then
        max=$v
        echo "$max" >"$2"
      fi
    done
    sleep 0.02
  done
}

# One run of a case into a fresh $work/out, timed by /usr/bin/time (wall
# seconds, peak resident set); OK stays 1 while every run leaves the disc's
# files behind.
run_case() {
  local c=$1
  rm -rf "$work/out"
  mkdir -p "$work/out"
  sync
  local ok=1
  export -f "c_$c"
  export work ours ours_win tool FILES BYTES two_cpus
  # Wall time from the shell's clock (microseconds; /usr/bin/time rounds to
  # 10 ms), peak memory from /usr/bin/time.
  # Under Wine the program runs in a process that start.exe creates, outside
  # what /usr/bin/time waits for: its high-water mark is read from /proc
  # while it runs.
  local poller=""
  rm -f "$work/hwm.txt"
  if [[ $c == *wine* ]]; then
    poll_hwm "pool_run.exe Z:$work" "$work/hwm.txt" &
    poller=$!
  fi
  local t0=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/time.txt" bash -c "c_$c" >"$work/run.log" 2>&1 || ok=0
  local t1=$EPOCHREALTIME
  [ -n "$poller" ] && { kill "$poller"; wait "$poller" 2>/dev/null || true; }
  local s m
  s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  # The last line holds the figure; a failed command adds a line before it.
  m=$(tail -n 1 "$work/time.txt")
  [ -n "$poller" ] && m=$(cat "$work/hwm.txt" 2>/dev/null || echo 0)
  [[ "$m" =~ ^[0-9]+$ ]] || m=0
  TIMES[$c]="${TIMES[$c]:-} $s"
  [ "$m" -gt "${KB[$c]:-0}" ] && KB[$c]=$m
  local n t
  t=$(sed -n 's/.*table \([0-9]*\) bytes.*/\1/p' "$work/run.log" | tr -d '\r')
  [ -n "$t" ] && TABLE[$c]=$t
  n=$(find "$work/out" -type f | wc -l)
  [ "$n" -eq "${want_files[$c]:-$FILES}" ] || ok=0
  [ "$ok" = 1 ] || OK[$c]=0
  : "${OK[$c]:=1}"
}

# Rounds run every case once, in turn, so that the machine's state (page
# cache, memory being handed out for the first time, other work) falls on
# all of them alike; each case shows its median.
for ((k = 0; k < REPEAT; k++)); do
  for c in "${cases[@]}"; do run_case "$c"; done
done
rm -rf "$work/out"

# The pool's size as the extractor picks it: the processors it may use, at most 8.
nproc_used() { local n; n=$(nproc); [ "$n" -gt 8 ] && n=8; echo "$n"; }
median() { printf '%s\n' $1 | sort -g | sed -n "$(( ($(printf '%s\n' $1 | wc -l) + 1) / 2 ))p"; }
declare -A R
for c in "${cases[@]}"; do
  s=$(median "${TIMES[$c]}")
  R[$c]=$(awk -v b="$BYTES" -v s="$s" 'BEGIN { if (s <= 0) s = 0.01; printf "%.0f", b / 1048576 / s }')
done
ratio() { awk -v a="$1" -v b="${R[copy_cat]}" 'BEGIN { printf "%.2f", a / b }'; }
# Peak memory is the largest resident set of the command's processes (the
# bash -c wrapper is smaller than every tool here).
row() { # label, case
  local note=""
  [ "${OK[$2]}" = 1 ] || note="(failed: cannot read it, or files missing)"
  printf '%-42s %6s MiB/s %6s x copy %8s KiB peak  %s\n' "$1" "${R[$2]}" "$(ratio "${R[$2]}")" "${KB[$2]}" "$note"
}

# The file table's bytes as the extractor reports them while it writes.
table_kib=$(( (${TABLE[ours]:-0} + 1023) / 1024 ))

echo
echo "== 2048-byte image, $(awk -v b="$BYTES" 'BEGIN{printf "%.0f", b/1048576}') MiB of files; median of $REPEAT rounds"
row "plain copy (cat: read and write)" copy_cat
row "plain copy (cp: copy_file_range)" copy_cp
row "same bytes into the disc's files" spill
row "ours, native, pool of $(nproc_used) workers" ours
row "ours, native, one worker" ours_one
[ -n "$wine_ok" ] && row "ours, Windows build under Wine, pool" ours_wine
[ -n "$wine_ok" ] && row "ours, Windows build under Wine, 1 worker" ours_wine_one
have bsdtar && row "bsdtar" bsdtar
have 7z && row "7z" 7z
if [ -n "${two_cpus:-}" ]; then
  row "ours, native, 2 processors, pool" ours_2cpu
  row "ours, native, 2 processors, 1 worker" ours_2cpu_one
  [ -n "$wine_ok" ] && row "ours, Wine, 2 processors, pool" ours_wine_2cpu
  [ -n "$wine_ok" ] && row "ours, Wine, 2 processors, 1 worker" ours_wine_2cpu_one
fi
echo
echo "== raw 2352-byte Mode 1 image of the same disc"
row "ours, native, pool" ours_raw
row "ours, native, one worker" ours_one_raw
[ -n "$wine_ok" ] && row "ours, Windows build under Wine, pool" ours_wine_raw
[ -n "$wine_ok" ] && row "ours, Windows build under Wine, 1 worker" ours_wine_one_raw
for p in bsdtar 7z; do
  have $p || continue
  if [ "${OK[${p}_raw]}" = 1 ]; then row "$p" "${p}_raw"; else echo "$p: cannot read the raw image"; fi
done

echo
echo "== goals (ratios to the plain copy with cat; $(nproc) processors, shared with other work)"
ge() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }
verdict() { if "$@"; then echo "met"; else echo "NOT met"; fi; }
over() { awk -v a="${R[$1]}" -v b="${R[$2]}" 'BEGIN { printf "%.2f", a / b }'; }
echo "native pool >= 1.3x plain copy:   $(ratio "${R[ours]}")x  $(verdict ge "$(ratio "${R[ours]}")" 1.3)"
have 7z && echo "native pool >= 2x 7z:             $(over ours 7z)x  $(verdict ge "$(over ours 7z)" 2)"
have bsdtar && echo "native pool vs bsdtar:            $(over ours bsdtar)x"
echo "native pool vs one worker:        $(over ours ours_one)x  (no slower: $(verdict ge "$(over ours ours_one)" 1))"
if [ -n "${two_cpus:-}" ]; then
  echo "2 processors, pool vs one worker: $(over ours_2cpu ours_2cpu_one)x  (no slower: $(verdict ge "$(over ours_2cpu ours_2cpu_one)" 1))"
  [ -n "$wine_ok" ] && echo "same under Wine:                  $(over ours_wine_2cpu ours_wine_2cpu_one)x  (no slower: $(verdict ge "$(over ours_wine_2cpu ours_wine_2cpu_one)" 1))"
fi
echo "raw pool >= 1.0x plain copy:      $(ratio "${R[ours_raw]}")x  $(verdict ge "$(ratio "${R[ours_raw]}")" 1.0)"
if [ -n "$wine_ok" ]; then
  echo "Wine pool >= 1.5x its one worker: $(over ours_wine ours_wine_one)x  $(verdict ge "$(over ours_wine ours_wine_one)" 1.5)"
  echo "Wine raw pool vs its one worker:  $(over ours_wine_raw ours_wine_one_raw)x"
fi
peak=${KB[ours]}
[ "${KB[ours_raw]}" -gt "$peak" ] && peak=${KB[ours_raw]}
echo "native peak memory: $peak KiB with a $table_kib KiB file table: $((peak - table_kib)) KiB beyond it" \
  "$(verdict [ $((peak - table_kib)) -lt 16384 ])"
echo "native peak memory, one worker: ${KB[ours_one]} KiB"
if [ -n "$wine_ok" ]; then
  peak=${KB[ours_wine]}
  [ "${KB[ours_wine_raw]}" -gt "$peak" ] && peak=${KB[ours_wine_raw]}
  echo "Wine peak memory: $peak KiB, Wine's own libraries included: $((peak - table_kib)) KiB beyond the table;" \
    "one worker: ${KB[ours_wine_one]} KiB"
fi
