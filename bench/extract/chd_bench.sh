#!/usr/bin/env bash
# CHD bench: a generated CD of about 700 MB (a Mode 1 data track of files,
# raw sectors with EDC and ECC, then 3 minutes of audio), made into a CHD with
# chdman's default codecs (cdlz, cdzl, cdfl). One run times, each as the
# median of its rounds, with its peak resident memory:
#   ours      kit_extract DISC.chd DEST (native)
#   pair      chdman extractcd to a cue/bin, then kit_extract of that cue
#   extractcd chdman extractcd alone
#   wine      our Windows build of kit_extract on the CHD, under Wine, and
#             the same program started with no arguments (Wine's own start)
# and prints the ratios against the goals: ours at least 2x faster than the
# pair and no slower than extractcd alone, under 64 MiB resident, and the
# Windows build under Wine within 1.5x of native. Every case runs on the
# same 8 processors (taskset) when the machine has them.
#
#   KIT_BUILD=$PWD/build bench/extract/chd_bench.sh
# Needs the native and win64 builds under $KIT_BUILD; work files go to
# $KIT_BUILD/bench-chd and are removed at the end unless KX_CHD_BENCH_KEEP=1
# (then a later run reuses the CHD).
#   KX_CHD_BENCH_MIB (600 MiB of files)  KX_CHD_BENCH_REPEAT (3 rounds)
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
MIB=${KX_CHD_BENCH_MIB:-600}
REPEAT=${KX_CHD_BENCH_REPEAT:-3}
KEEP=${KX_CHD_BENCH_KEEP:-0}
here=$KIT_ROOT/bench/extract
ours=$KIT_BUILD/native/launcher/kit_extract
ours_win=$KIT_BUILD/win64/launcher/kit_extract.exe
writer=$KIT_BUILD/native/tests/extract/kx_chd_write
work=$KIT_BUILD/bench-chd
have() { command -v "$1" >/dev/null 2>&1; }

for f in "$ours" "$writer"; do
  [ -x "$f" ] || { echo "chd_bench: $f missing; build the native tree first" >&2; exit 1; }
done
for t in chdman genisoimage; do
  have "$t" || { echo "chd_bench: $t missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "chd_bench: /usr/bin/time missing (Debian package time)" >&2; exit 1; }

cleanup() {
  if [ "$KEEP" = 1 ]; then rm -rf "$work/out" "$work/pair"; else rm -rf "$work"; fi
}
trap cleanup EXIT
mkdir -p "$work"

if [ ! -f "$work/disc.chd" ]; then
  echo "== disc: $MIB MiB of files and 3 minutes of audio"
  rm -rf "$work/tree"
  python3 "$here/chd_disc.py" tree "$work/tree" "$MIB" >"$work/files.txt"
  genisoimage -quiet -o "$work/disc.iso" "$work/tree"
  rm -rf "$work/tree"
  "$writer" raw "$work/disc.iso" "$work/data.bin" mode1
  rm -f "$work/disc.iso"
  python3 "$here/chd_disc.py" audio "$work/audio.bin" 180
  frames=$(( $(stat -c %s "$work/data.bin") / 2352 ))
  msf() { printf '%02d:%02d:%02d' $(($1 / 4500)) $(($1 / 75 % 60)) $(($1 % 75)); }
  cat "$work/data.bin" "$work/audio.bin" >"$work/disc.bin"
  rm -f "$work/data.bin" "$work/audio.bin"
  printf 'FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 %s\n' \
    "$(msf "$frames")" >"$work/disc.cue"
  t0=$EPOCHREALTIME
  chdman createcd -i "$work/disc.cue" -o "$work/disc.chd" >"$work/create.log" 2>&1 ||
    { tail -5 "$work/create.log" >&2; exit 1; }
  echo "chdman createcd: $(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s"
  rm -f "$work/disc.bin"
fi
files=$(cat "$work/files.txt")
logical=$(chdman info -i "$work/disc.chd" | sed -n 's/^Logical size: *\([0-9,]*\) bytes/\1/p' | tr -d ,)
echo "CHD: $(( $(stat -c %s "$work/disc.chd") / 1048576 )) MiB for $((logical / 1048576)) MiB of frames, $files files"

cpus=""
if have taskset && [ "$(nproc)" -ge 8 ]; then cpus="taskset -c 0-7"; fi

wine_ok=""
if [ -f "$ours_win" ] && have wine; then
  # shellcheck source=/dev/null
  source "$KIT_ROOT/scripts/wine_env.sh"
  kit_wine_up >/dev/null && wine_ok=1
  # kit_wine_up puts its own exit trap in place of ours: do both.
  trap 'kit_wine_down; cleanup' EXIT
fi

c_ours() { $cpus "$ours" "$work/disc.chd" "$work/out"; }
c_pair() {
  $cpus chdman extractcd -i "$work/disc.chd" -o "$work/pair/disc.cue" -ob "$work/pair/disc.bin" &&
    $cpus "$ours" "$work/pair/disc.cue" "$work/out"
}
c_extractcd() { $cpus chdman extractcd -i "$work/disc.chd" -o "$work/pair/disc.cue" -ob "$work/pair/disc.bin"; }
c_wine() { $cpus wine "$ours_win" "Z:$work/disc.chd" "Z:$work/out"; }
# Its usage message and exit status 64: what starting a program under Wine costs.
c_wine_start() { $cpus wine "$ours_win" || [ $? -eq 64 ]; }
cases=(ours pair extractcd)
[ -n "$wine_ok" ] && cases+=(wine wine_start)
declare -A TIMES KB OK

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

# One run of a case into a fresh $work/out: wall seconds from the shell's
# clock, the peak resident set from /usr/bin/time (the largest of the case's
# processes) or, under Wine, from /proc while it runs. OK stays 1 while every
# run that extracts leaves every file of the disc.
run_case() {
  local c=$1 ok=1 poller=""
  rm -rf "$work/out" "$work/pair"
  mkdir -p "$work/out" "$work/pair"
  sync
  export -f "c_$c"
  export work ours ours_win cpus
  rm -f "$work/hwm.txt"
  if [ "$c" = wine ]; then
    poll_hwm "kit_extract.exe Z:$work" "$work/hwm.txt" &
    poller=$!
  fi
  local t0=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/time.txt" bash -c "c_$c" >"$work/run.log" 2>&1 || ok=0
  local t1=$EPOCHREALTIME
  [ -n "$poller" ] && { kill "$poller"; wait "$poller" 2>/dev/null || true; }
  local m
  m=$(tail -n 1 "$work/time.txt")
  [ -n "$poller" ] && m=$(cat "$work/hwm.txt" 2>/dev/null || echo 0)
  [[ "$m" =~ ^[0-9]+$ ]] || m=0
  TIMES[$c]="${TIMES[$c]:-} $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')"
  [ "$m" -gt "${KB[$c]:-0}" ] && KB[$c]=$m
  if [ "$c" != extractcd ] && [ "$c" != wine_start ] && [ "$(find "$work/out" -type f | wc -l)" -ne "$files" ]; then ok=0; fi
  [ "$ok" = 1 ] || { OK[$c]=0; tail -3 "$work/run.log" >&2; }
  : "${OK[$c]:=1}"
}

# The files of the CHD are those of the cue/bin chdman gives back, once.
rm -rf "$work/check" && mkdir -p "$work/check/a" "$work/check/b"
"$ours" "$work/disc.chd" "$work/check/a" >/dev/null 2>&1 || echo "chd_bench: ours failed on the CHD" >&2
chdman extractcd -i "$work/disc.chd" -o "$work/check/disc.cue" -ob "$work/check/disc.bin" >/dev/null 2>&1
"$ours" "$work/check/disc.cue" "$work/check/b" >/dev/null 2>&1
if diff -r -q "$work/check/a" "$work/check/b" >/dev/null; then same="the same files"; else same="DIFFERENT FILES"; fi
rm -rf "$work/check"
echo "ours on the CHD and on chdman's cue/bin: $same"

# Rounds run every case once, in turn, so that the machine's state falls on
# all of them alike.
for ((k = 0; k < REPEAT; k++)); do
  for c in "${cases[@]}"; do run_case "$c"; done
done

median() { printf '%s\n' $1 | sort -g | sed -n "$(( ($(printf '%s\n' $1 | wc -l) + 1) / 2 ))p"; }
declare -A S
for c in "${cases[@]}"; do S[$c]=$(median "${TIMES[$c]}"); done
row() { # label, case
  local note=""
  [ "${OK[$2]}" = 1 ] || note="(failed)"
  printf '%-44s %8.2f s %7.0f MiB/s %8s KiB peak %s\n' "$1" "${S[$2]}" \
    "$(awk -v b="$logical" -v s="${S[$2]}" 'BEGIN { print b / 1048576 / (s > 0 ? s : 0.01) }')" "${KB[$2]}" "$note"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 0.01) }'; }
goal() { # text, met (1/0)
  printf '  %-60s %s\n' "$1" "$([ "$2" = 1 ] && echo met || echo MISSED)"
}

echo
echo "== $((logical / 1048576)) MiB of CD frames, median of $REPEAT rounds${cpus:+, on processors 0-7}"
row "ours (kit_extract DISC.chd DEST)" ours
row "chdman extractcd, then ours on the cue/bin" pair
row "chdman extractcd alone" extractcd
[ -n "$wine_ok" ] && row "ours, Windows build under Wine" wine
[ -n "$wine_ok" ] && printf '%-44s %8.2f s\n' "the same started with no arguments" "${S[wine_start]}"
echo
r_pair=$(ratio "${S[pair]}" "${S[ours]}")
r_cd=$(ratio "${S[extractcd]}" "${S[ours]}")
goal "pair / ours = $r_pair (at least 2)" "$(awk -v r="$r_pair" 'BEGIN { print (r >= 2) }')"
goal "extractcd alone / ours = $r_cd (at least 1.0)" "$(awk -v r="$r_cd" 'BEGIN { print (r >= 1) }')"
goal "ours' peak resident $((${KB[ours]} / 1024)) MiB (under 64)" "$(( ${KB[ours]} < 65536 ))"
if [ -n "$wine_ok" ]; then
  r_wine=$(ratio "${S[wine]}" "${S[ours]}")
  goal "Wine / native = $r_wine (at most 1.5)" "$(awk -v r="$r_wine" 'BEGIN { print (r <= 1.5) }')"
  w=$(awk -v a="${S[wine]}" -v b="${S[wine_start]}" 'BEGIN { printf "%.4f", a - b }')
  echo "  (Wine / native with Wine's start taken off: $(ratio "$w" "${S[ours]}"))"
fi
