#!/usr/bin/env bash
# Runs the extractor's fuzzer for a while from the generated seed corpus.
#   fuzz_run.sh FUZZER DISC_TOOL WORKDIR SECONDS [libFuzzer options...]
# WORKDIR keeps the corpus that the run grows (reused by later runs) and any
# crashing input (crash-*, leak-*, timeout-*).
set -euo pipefail
fuzzer=$1 tool=$2 work=$3 seconds=$4
shift 4
mkdir -p "$work/seeds" "$work/corpus" "$work/tmp"
"$tool" seeds "$work/seeds"
# CHD seeds: the plain seed padded to the 4 seconds chdman wants of a track,
# as chdman's default codecs and a few single ones (small enough for -max_len).
if command -v chdman >/dev/null 2>&1; then
  cp "$work/seeds/plain.iso" "$work/tmp/chd_seed.iso"
  truncate -s $((300 * 2048)) "$work/tmp/chd_seed.iso"
  for codecs in cdlz,cdzl,cdfl zlib huff flac cdzl; do
    chdman createcd -f -c "$codecs" -i "$work/tmp/chd_seed.iso" -o "$work/seeds/chd_${codecs//,/_}.chd" \
      >/dev/null 2>&1 || true
  done
  rm -f "$work/tmp/chd_seed.iso"
fi
cd "$work"
KX_FUZZ_WORK="$work/tmp" ASAN_OPTIONS=detect_leaks=1 "$fuzzer" \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=131072 \
  -print_final_stats=1 "$@" corpus seeds
