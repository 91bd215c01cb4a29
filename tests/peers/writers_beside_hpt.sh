#!/bin/sh
# A measured run, not a test: hpt tosses into a Squish area again and again
# while a library writer (zebpost) posts into the same area, for
# ZEB_SECONDS (default 60) seconds. Afterwards every tossed and every
# posted message must be there exactly once, readable by smapi with unique
# ids in ascending order, with nothing in BAD and no failed toss. Then it
# measures how long a reader (zebscan, checking a Squish and a JAM area)
# holds each of its locks per check, under strace, and prints the medians.
#
# usage: writers_beside_hpt.sh BUILD_DIR [HUSKY_DIR]
# ZEB_PAUSE_MS (default 20) is zebpost's pause after each Open/Close;
# ZEB_PACKETS (default 20) the packets hpt finds in its inbound per toss;
# ZEB_CHECKS (default 100) the number of zebscan runs measured; ZEB_KEEP
# keeps the work folder.
set -eu
build=$1
husky=${2:-${ZEB_HUSKY:-}}
if [ -z "$husky" ]; then
  for d in "$(dirname "$0")/../../../shared/peers/husky" /work/shared/peers/husky; do
    [ -x "$d/bin/hpt" ] && husky=$d && break
  done
fi
seconds=${ZEB_SECONDS:-60}
pause=${ZEB_PAUSE_MS:-20}
checks=${ZEB_CHECKS:-100}
zebscan=$build/tools/zebscan
zebdemo=$build/tools/zebdemo
zebpost=$build/tests/zebpost
driver=$build/tests/smapi_driver
for p in "$zebscan" "$zebdemo" "$zebpost" "$driver" "$husky/bin/hpt" "$husky/bin/txt2pkt"; do
  [ -x "$p" ] || { echo "missing: $p"; exit 77; }
done
command -v strace >/dev/null || { echo "missing: strace"; exit 77; }

work=$(mktemp -d)
tosser=""
cleanup() {
  [ -n "$tosser" ] && kill "$tosser" 2>/dev/null || true
  if [ -n "${ZEB_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT INT TERM

. "$(dirname "$0")/hpt_config.sh"
"$zebdemo" "$work/areas" >/dev/null
area=$work/areas/squish/general
d=$work/fido
hpt_config "$d" "EchoArea FIDO.GENERAL $area -b Squish 2:5020/200"
before=$("$driver" dump squish "$area" | sed -n 's/^num=\([0-9]*\).*/\1/p')

# The tosser: ZEB_PACKETS (default 20) packets of one message each per
# toss, until told to stop.
packets=${ZEB_PACKETS:-20}
toss_loop() {
  i=0
  failed=0
  while [ ! -e "$work/stop" ]; do
    # txt2pkt makes at most one packet a second (it names them by the
    # time), so the packets of one toss are made side by side, each in a
    # folder of its own, and then given names of their own.
    k=0
    while [ "$k" -lt "$packets" ]; do
      k=$((k + 1))
      mkdir -p "$d/gen/$k"
      echo "Tossed beside a writer, $((i + k))." >"$d/gen/$k.txt"
      "$husky/bin/txt2pkt" -q -c "$d/fido.cfg" -xf 2:5020/200 -xt 2:5020/100 -af 2:5020/200 -at 2:5020/100 \
        -nf Uplink -nt All -e FIDO.GENERAL -s "Toss $((i + k))" -d "$d/gen/$k" "$d/gen/$k.txt" >/dev/null 2>&1 &
    done
    wait
    k=0
    while [ "$k" -lt "$packets" ]; do
      k=$((k + 1))
      i=$((i + 1))
      set -- "$d/gen/$k"/*.pkt
      if [ -f "$1" ]; then mv "$1" "$d/in/$(printf '%08x' "$i").pkt"; else failed=$((failed + 1)); fi
    done
    "$husky/bin/hpt" -q -c "$d/fido.cfg" toss >>"$work/hpt.log" 2>&1 || failed=$((failed + 1))
  done
  echo "$i $failed" >"$work/tosses"
}
: >"$work/hpt.log"
toss_loop &
tosser=$!
started=$(date +%s)
"$zebpost" squish "$area" Post 0 "$seconds" "$pause" >"$work/posted" 2>"$work/post.err" || true
touch "$work/stop"
wait "$tosser"
tosser=""
ended=$(date +%s)
read -r tosses failed <"$work/tosses"
posted=$(wc -l <"$work/posted")
postfail=$(grep -c 'not written' "$work/post.err" || true)
echo "$((ended - started)) s: hpt tossed $tosses messages ($failed failed), zebpost posted $posted ($postfail failed)"

status=0
"$driver" dump squish "$area" >"$work/dump" || { echo "smapi could not read every message"; status=1; }
num=$(sed -n 's/^num=\([0-9]*\).*/\1/p' "$work/dump")
grep '^subj=' "$work/dump" | sed 's/^subj=//' | sort >"$work/subjects"
expected=$((before + tosses + posted))
echo "smapi: $num messages (expected $expected)"
[ "$num" -eq "$expected" ] || status=1
# Unique ids in ascending order, every message readable.
awk '/^msg / { split($3, u, "="); if (u[2] + 0 <= last) bad++; last = u[2] + 0 }
     /openfail|readfail/ { bad++ }
     END { if (bad) { print bad " messages out of order or unreadable"; exit 1 } }' "$work/dump" || status=1
# Every tossed and every posted message exactly once.
{ seq 1 "$tosses" | sed 's/^/Toss /'; cat "$work/posted"; } | sort >"$work/wanted"
missing=$(comm -23 "$work/wanted" "$work/subjects" | wc -l)
twice=$(uniq -d "$work/subjects" | wc -l)
echo "missing: $missing, more than once: $twice"
[ "$missing" -eq 0 ] && [ "$twice" -eq 0 ] || status=1
[ "$failed" -eq 0 ] || { echo "failed tosses:"; tail -20 "$work/hpt.log"; status=1; }
left=$(find "$d/in" -type f | wc -l)
[ "$left" -eq 0 ] || { echo "packets left in the inbound: $left"; status=1; }
[ "$postfail" -eq 0 ] || { head -5 "$work/post.err"; status=1; }
if [ -e "$d/bases/bad.sqd" ] && [ "$(od -An -tu4 -j4 -N4 "$d/bases/bad.sqd" | tr -d ' ')" != 0 ]; then
  echo "the tosser put messages into BAD"
  status=1
else
  echo "BAD: empty"
fi
"$zebscan" --config "$work/areas/zeb.ctl" | grep FIDO.GENERAL

# --- how long a reader holds its locks ------------------------------------------
# Per lock: from the fcntl that takes it to the fcntl that drops it or the
# close of its descriptor, by the file's extension; one zebscan run checks
# the Squish, the JAM and the *.MSG area of the demo set once.
n=0
: >"$work/holds"
while [ "$n" -lt "$checks" ]; do
  strace -tt -e trace=openat,fcntl,close -o "$work/trace" "$zebscan" --config "$work/areas/zeb.ctl" >/dev/null
  awk '
    function secs(t,  a) { split(t, a, ":"); return a[1] * 3600 + a[2] * 60 + a[3] }
    /openat\(/ { if (match($0, /"[^"]*"/)) { p = substr($0, RSTART + 1, RLENGTH - 2); fd = $NF; path[fd] = p } }
    /F_OFD_SETLK/ && /F_RDLCK|F_WRLCK/ && / = 0$/ { split($2, f, "("); fd = f[2] + 0; held[fd] = secs($1) }
    (/F_OFD_SETLK/ && /F_UNLCK/ && /l_len=0/) || /^[0-9:.]+ close\(/ {
      split($2, f, "("); fd = f[2] + 0
      if (fd in held) { p = path[fd]; sub(/.*\./, "", p); printf "%s %.0f\n", p, (secs($1) - held[fd]) * 1e6; delete held[fd] }
    }' "$work/trace" >>"$work/holds"
  n=$((n + 1))
done
echo "lock hold per check ($checks checks under strace; microseconds: median, 90th percentile, most):"
for ext in sqd sqi sql jhr jdx jdt jlr; do
  grep "^$ext " "$work/holds" | awk '{print $2}' | sort -n >"$work/h.$ext" || true
  c=$(wc -l <"$work/h.$ext")
  [ "$c" -gt 0 ] || continue
  med=$(sed -n "$(((c + 1) / 2))p" "$work/h.$ext")
  p90=$(sed -n "$(((c * 9 + 9) / 10))p" "$work/h.$ext")
  most=$(tail -1 "$work/h.$ext")
  echo "  .$ext: $med / $p90 / $most"
done
exit $status
