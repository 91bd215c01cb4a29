#!/bin/sh
# Readers of the same bases never exclude each other, and a tosser still
# gets through: three zebscan loops (two side by side as the README invites,
# and one standing in for the tray, which checks areas the same way) count
# a Squish, a JAM and a *.MSG area at once and must never see an error;
# then, when the husky tosser is there, hpt tosses into the Squish and JAM
# areas while the loops go on, every toss must complete and the final
# counts must be right.
#
# usage: concurrency.sh ZEBSCAN ZEBDEMO [HUSKY_DIR]
# ZEB_SCANS (default 60) is the number of scans per loop; ZEB_SCAN_SECONDS,
# when set, runs every loop for that many seconds instead. ZEB_TOSSES
# (default 5) is the number of hpt runs, each tossing one message into each
# of the two areas. ZEB_TRAY names a zeb program to run beside the loops
# (offscreen, checking every 10 seconds). ZEB_KEEP keeps the work folder.
set -eu
zebscan=$1
zebdemo=$2
husky=${3:-}
scans=${ZEB_SCANS:-60}
seconds=${ZEB_SCAN_SECONDS:-}
tosses=${ZEB_TOSSES:-5}
tray=${ZEB_TRAY:-}

work=$(mktemp -d)
pids=""
loops=""
cleanup() {
  for p in $pids $loops; do kill "$p" 2>/dev/null || true; done
  if [ -n "${ZEB_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT INT TERM

"$zebdemo" "$work/areas" >/dev/null
cd "$work/areas"
# zebdemo's counts: FIDO.GENERAL (Squish) 4, LOCAL.CHAT (JAM) 2, NETMAIL 3.
if [ -n "$tray" ]; then
  sed -i 's/^CheckingInterval .*/CheckingInterval 10/' zeb.ctl
  mkdir -m 700 "$work/runtime"
  XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen "$tray" >"$work/zeb.log" 2>&1 &
  pids="$pids $!"
fi

# One loop: scans until told to stop (or its count or time is used up) and
# writes one line per scan: the totals of every area, or the error lines.
scan_loop() {  # name
  out="$work/$1.log"
  : >"$out"
  end=""
  [ -n "$seconds" ] && end=$(( $(date +%s) + seconds ))
  n=0
  while :; do
    [ -e "$work/stop" ] && break
    if [ -n "$end" ]; then
      [ "$(date +%s)" -ge "$end" ] && break
    elif [ "$n" -ge "$scans" ]; then
      break
    fi
    "$zebscan" >"$work/$1.scan" 2>&1 || echo "zebscan exit $?" >>"$work/$1.scan"
    grep -v '^Total' "$work/$1.scan" | tr '\n' ' ' >>"$out"
    echo >>"$out"
    n=$((n + 1))
  done
}

start_loops() {
  for name in scan1 scan2 tray; do
    scan_loop "$name" &
    loops="$loops $!"
  done
}

wait_loops() {
  for p in $loops; do wait "$p" || true; done
  loops=""
}

errors() {  # the scans that saw anything but a count
  cat "$work"/scan1.log "$work"/scan2.log "$work"/tray.log | grep -c -E 'error|exception|exit' || true
}

# --- readers only ---------------------------------------------------------
start_loops
wait_loops
total=$(cat "$work"/scan1.log "$work"/scan2.log "$work"/tray.log | wc -l)
bad=$(errors)
echo "readers only: $total scans, $bad with an error"
if [ "$bad" -ne 0 ]; then
  grep -h -E 'error|exception|exit' "$work"/*.log | sort | uniq -c | head
  exit 1
fi
grep -q 'LOCAL.CHAT: 2 new' "$work/scan1.log" || { echo "unexpected counts:"; head -3 "$work/scan1.log"; exit 1; }

# --- readers and a tosser ---------------------------------------------------
if [ -z "$husky" ] || [ ! -x "$husky/bin/hpt" ] || [ ! -x "$husky/bin/txt2pkt" ]; then
  echo "hpt not found; the tossing part is skipped"
  exit 0
fi
. "$(dirname "$0")/hpt_config.sh"
d="$work/fido"
hpt_config "$d" "EchoArea FIDO.GENERAL $work/areas/squish/general -b Squish 2:5020/200" \
  "EchoArea LOCAL.CHAT $work/areas/jam/chat -b Jam 2:5020/200"
echo "Tossed while the readers count." >"$d/body.txt"

: >"$work/hpt.log"
scans=1000000  # the loops now run until the tosser is done
start_loops
failed=0
i=1
[ -n "$seconds" ] && end=$(( $(date +%s) + seconds ))
while [ "$i" -le "$tosses" ] || { [ -n "$seconds" ] && [ "$(date +%s)" -lt "$end" ]; }; do
  for area in FIDO.GENERAL LOCAL.CHAT; do
    "$husky/bin/txt2pkt" -q -c "$d/fido.cfg" -xf 2:5020/200 -xt 2:5020/100 -af 2:5020/200 -at 2:5020/100 \
      -nf Uplink -nt All -e "$area" -s "$area toss $i" -d "$d/in" "$d/body.txt" >/dev/null 2>&1 ||
      failed=$((failed + 1))
  done
  "$husky/bin/hpt" -q -c "$d/fido.cfg" toss >>"$work/hpt.log" 2>&1 || failed=$((failed + 1))
  i=$((i + 1))
done
touch "$work/stop"
wait_loops
during=$(errors)
total=$(cat "$work"/scan1.log "$work"/scan2.log "$work"/tray.log | wc -l)
tosses=$((i - 1))
echo "with the tosser: $tosses tosses, $failed failed; $total scans, $during saw a base locked by the tosser"
left=$(ls "$d/in" | wc -l)
[ "$failed" -eq 0 ] || { cat "$work/hpt.log"; exit 1; }
[ "$left" -eq 0 ] || { echo "packets left in the inbound: $left"; ls "$d/in"; exit 1; }
if [ -e "$d/bases/bad.sqd" ] && [ "$(od -An -tu4 -j4 -N4 "$d/bases/bad.sqd" | tr -d ' ')" != 0 ]; then
  echo "the tosser put messages into BAD"; exit 1
fi
"$zebscan" >"$work/final" 2>&1
cat "$work/final"
grep -qx "FIDO.GENERAL: $((4 + tosses)) new" "$work/final"
grep -qx "LOCAL.CHAT: $((2 + tosses)) new" "$work/final"
grep -qx "NETMAIL: 3 new" "$work/final"
