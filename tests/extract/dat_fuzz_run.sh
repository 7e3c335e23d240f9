#!/usr/bin/env bash
# Runs the DAT reader's fuzzer for a while from a few DATs and a cue sheet written here.
#   dat_fuzz_run.sh FUZZER WORKDIR SECONDS [libFuzzer options...]
# WORKDIR keeps the corpus that the run grows and any crashing input.
set -euo pipefail
fuzzer=$1 work=$2 seconds=$3
shift 3
mkdir -p "$work/seeds" "$work/corpus" "$work/tmp"
rom() { # name size crc sha1
  printf '\t\t<rom name="%s" size="%s" crc="%s" md5="0123456789abcdef0123456789abcdef" sha1="%s"/>\n' "$@"
}
{
  printf '<?xml version="1.0"?>\n<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "x.dtd">\n'
  printf '<datafile>\n\t<header>\n\t\t<name>Seed &amp; more</name>\n\t</header>\n'
  printf '\t<game name="Two &#233; &#x41;">\n\t\t<category>Games</category>\n'
  rom "Two.cue" 90 00000000 0000000000000000000000000000000000000000
  rom "Two (Track 1).bin" 2352 11111111 0123456789abcdef0123456789abcdef01234567
  rom "Two (Track 2).bin" 4704 22222222 abababababababababababababababababababab
  printf '\t</game>\n\t<machine name="One">\n'
  rom "One.bin" 2352 11111112 0123456789abcdef0123456789abcdef01234567
  printf '\t</machine>\n</datafile>\n'
} > "$work/seeds/known_dumps.dat"
printf '<!DOCTYPE d [<!ENTITY a "&b;"><!ENTITY b "&a;"> <!-- ]> --> ]><datafile><!-- c --><![CDATA[<game>]]>'\
'<game name="&a;"><rom name="x.bin" size="2352" crc="11111111"/></game><game name=\x27q\x27 x=y/></datafile>' \
  > "$work/seeds/odd.dat"
printf '\xef\xbb\xbf<datafile><game name="g"><game name="h"/><rom name="a.BIN" size="99999999999999999999999"'\
' crc="zz"/></game>' > "$work/seeds/broken.dat"
printf 'REM x\nFILE "a (Track 1).bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n'\
'    INDEX 00 01:02:03\n    INDEX 01 01:04:03\nFILE b.bin BINARY\n  TRACK 03 MODE2/2352\n    INDEX 01 00:00:00\n' \
  > "$work/seeds/disc.cue"
cd "$work"
KX_FUZZ_WORK="$work/tmp" ASAN_OPTIONS=detect_leaks=1 "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 "$@" corpus seeds
