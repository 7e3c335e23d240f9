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
cd "$work"
KX_FUZZ_WORK="$work/tmp" ASAN_OPTIONS=detect_leaks=1 "$fuzzer" \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=131072 \
  -print_final_stats=1 "$@" corpus seeds
