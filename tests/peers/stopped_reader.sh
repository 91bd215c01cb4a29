#!/bin/sh
# A reader stopped inside any step of a Squish or a JAM count holds the
# tosser up for no time: for every step N of the count, the area check
# (countstop) stops itself right after step N, hpt tosses a packet into the
# area meanwhile, and that toss may take at most 100 ms longer than the
# slowest of the tosses beside no reader. Afterwards every tossed message
# is counted and none went to BAD. Skips (77) without hpt.
#
#   stopped_reader.sh COUNTSTOP HUSKY_DIR
set -eu
countstop=${1:?usage: stopped_reader.sh COUNTSTOP HUSKY_DIR}
husky=${2:-}
for p in "$countstop" "$husky/bin/hpt" "$husky/bin/txt2pkt"; do
  [ -x "$p" ] || { echo "missing: $p"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zebstopped-XXXXXX")
reader=""
cleanup() {
  if [ -n "$reader" ]; then
    kill -CONT "$reader" 2>/dev/null || true
    kill "$reader" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

. "$(dirname "$0")/hpt_config.sh"
d=$work/fido
hpt_config "$d" "EchoArea SQ.AREA $d/bases/sq -b Squish 2:5020/200" "EchoArea JAM.AREA $d/bases/jam -b Jam 2:5020/200"

# One packet per area; hpt checks no dupes here, so each toss takes a copy.
for name in SQ.AREA JAM.AREA; do
  mkdir -p "$work/gen/$name"
  echo "Tossed beside a stopped reader." >"$work/gen/$name.txt"
  "$husky/bin/txt2pkt" -q -c "$d/fido.cfg" -xf 2:5020/200 -xt 2:5020/100 -af 2:5020/200 -at 2:5020/100 \
    -nf Uplink -nt All -e "$name" -s "Stopped reader" -d "$work/gen/$name" "$work/gen/$name.txt" >/dev/null 2>&1
  set -- "$work/gen/$name"/*.pkt
  [ -f "$1" ] || { echo "txt2pkt made no packet for $name"; exit 1; }
  mv "$1" "$work/$name.pkt"
done

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Tosses a copy of AREA's packet; prints how long hpt took, in ms.
toss() {
  cp "$work/$1.pkt" "$d/in/$(od -An -N4 -tx4 /dev/urandom | tr -d ' ').pkt"
  t0=$(now_ms)
  "$husky/bin/hpt" -q -c "$d/fido.cfg" toss >>"$work/hpt.log" 2>&1 || { echo "hpt failed" >&2; exit 1; }
  echo $(($(now_ms) - t0))
}

status=0
for kind in squish:sq:SQ.AREA jam:jam:JAM.AREA; do
  type=${kind%%:*}
  rest=${kind#*:}
  path=$d/bases/${rest%%:*}
  name=${rest#*:}
  toss "$name" >/dev/null  # the tosser makes the base
  slowest=0
  for i in 1 2 3; do
    ms=$(toss "$name")
    [ "$ms" -gt "$slowest" ] && slowest=$ms
  done
  tossed=4
  steps=$("$countstop" 0 "$type" "$path" | sed -n 's/.* steps \([0-9]*\)$/\1/p')
  [ -n "$steps" ] && [ "$steps" -gt 0 ] || { echo "$type: no steps counted"; exit 1; }
  worst=0
  step=0
  while [ "$step" -lt "$steps" ]; do
    step=$((step + 1))
    "$countstop" "$step" "$type" "$path" >"$work/reader.out" &
    reader=$!
    # Until the reader has stopped itself (or, past its last step, ended).
    tries=0
    while [ -e "/proc/$reader" ] && [ "$(cut -d' ' -f3 "/proc/$reader/stat" 2>/dev/null)" != T ]; do
      tries=$((tries + 1))
      [ "$tries" -lt 500 ] || { echo "$type: the reader did not stop at step $step"; exit 1; }
      sleep 0.01
    done
    ms=$(toss "$name")
    tossed=$((tossed + 1))
    kill -CONT "$reader" 2>/dev/null || true
    wait "$reader" || { echo "$type: the reader stopped at step $step failed"; status=1; }
    reader=""
    [ "$ms" -gt "$worst" ] && worst=$ms
    if [ "$ms" -gt $((slowest + 100)) ]; then
      echo "$type: a reader stopped after step $step held the tosser up: ${ms} ms (beside no reader: ${slowest} ms)"
      status=1
    fi
  done
  count=$("$countstop" 0 "$type" "$path" | sed -n 's/^count \(-*[0-9]*\) .*/\1/p')
  if [ "$count" != "$tossed" ]; then
    echo "$type: $tossed messages tossed, $count counted"
    status=1
  fi
  echo "$type: $steps steps, a toss beside a stopped reader took at most ${worst} ms (beside none: ${slowest} ms)"
done
if [ -s "$d/bases/bad.sqi" ]; then
  echo "the tosser put messages into BAD"
  status=1
fi
exit $status
