#!/bin/sh
# Runs the libFuzzer targets of a -DZEB_FUZZ=ON build in parallel and
# merges what they learned back into the small committed corpora.
#   fuzz/run-fuzzers.sh <build folder> <seconds per target> [workers per target] [targets...]
# Work corpora and crash files stay in $TMPDIR/zebfuzz (kept between runs).
set -eu
src=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
secs=$2
workers=3
if [ $# -ge 3 ]; then
  workers=$3
  shift 3
else
  shift $#
fi
targets=${*:-squish jam msg config text}
work=${TMPDIR:-/tmp}/zebfuzz
mkdir -p "$work/crashes"

for t in $targets; do
  # A dictionary the build writes (zeb.ctl's, from the keyword table)
  # before the hand-written one.
  dict="$src/dict/$t.dict"
  [ -f "$build/fuzz-dict/$t.dict" ] && dict="$build/fuzz-dict/$t.dict"
  mkdir -p "$work/$t"
  cp -n "$src/corpus/$t"/* "$work/$t/" 2>/dev/null || true
  "$build/fuzz/fuzz_$t" "$work/$t" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 -max_len=8192 \
    -use_value_profile=1 -dict="$dict" -artifact_prefix="$work/crashes/$t-" \
    -print_final_stats=1 >"$work/$t.log" 2>&1 &
done
wait

for t in $targets; do
  tail -n 1 "$work/$t.log"
  rm -rf "$work/$t.min" && mkdir -p "$work/$t.min"
  # Edges alone (no hit counts, no compared values) keep the corpus small.
  "$build/fuzz/fuzz_$t" -merge=1 -use_counters=0 -use_value_profile=0 -max_len=8192 "$work/$t.min" "$src/corpus/$t" \
    "$work/$t" >/dev/null 2>&1
  if [ -n "$(ls "$work/$t.min")" ]; then
    rm -f "$src/corpus/$t"/*
    cp "$work/$t.min"/* "$src/corpus/$t/"
  fi
  echo "$t: $(ls "$src/corpus/$t" | wc -l) corpus files"
done
ls "$work/crashes"
