#!/bin/sh
# New mail at once, whatever the interval: the real program in a real
# (virtual) tray with CheckingInterval 3600 watches a Squish and a JAM area
# that the real tosser hpt writes. After each toss NewMailCommand must run
# with the new total within a few seconds (the periodic scan is an hour
# away); the time each took is printed, not judged. A reader's last-read
# mark is followed as well, and a tosser that never pauses is told of
# about once a second.
# Usage: smoke_instant.sh ZEB_PROGRAM SOURCE_FOLDER SCREENSHOT_FOLDER
# hpt is looked for at $ZEB_HUSKY, beside the source folder
# (../shared/peers/husky) and in /work/shared/peers/husky. Exits 77
# (skipped) when it, Xvfb, trayer or the X tools are missing.
set -u
. "$(dirname "$0")/smoke_common.sh"

zeb=${1:?usage: smoke_instant.sh ZEB_PROGRAM SOURCE_FOLDER SCREENSHOT_FOLDER}
source=${2:?usage: smoke_instant.sh ZEB_PROGRAM SOURCE_FOLDER SCREENSHOT_FOLDER}
shots=${3:?usage: smoke_instant.sh ZEB_PROGRAM SOURCE_FOLDER SCREENSHOT_FOLDER}

need_tools Xvfb trayer xdotool xwininfo xdpyinfo
husky=""
for dir in "${ZEB_HUSKY:-}" "$source/../shared/peers/husky" /work/shared/peers/husky; do
  if [ -n "$dir" ] && [ -x "$dir/bin/hpt" ] && [ -x "$dir/bin/txt2pkt" ]; then
    husky=$dir
    break
  fi
done
[ -n "$husky" ] || { echo "SKIP: hpt is not there"; exit 77; }
echo "hpt: $husky/bin/hpt"

work=$(mktemp -d "${TMPDIR:-/tmp}/zeb-instant.XXXXXX")
mkdir -p "$shots"
failure_shot=instant-failure
work_to_remove=$work
stop_at_exit zeb_pid trayer_pid xvfb_pid
show_logs() {
  [ -f "$work/zeb.err" ] && sed 's/^/zeb: /' "$work/zeb.err"
  [ -f "$work/newmail.log" ] && sed 's/^/NewMailCommand: /' "$work/newmail.log"
  [ -f "$work/hpt.log" ] && tail -n 20 "$work/hpt.log" | sed 's/^/hpt: /'
}

. "$(dirname "$0")/../peers/hpt_config.sh"
# --- the tosser and its areas ----------------------------------------------
d=$work/fido
mkdir -p "$work/echo"
hpt_config "$d" "EchoArea FIDO.GENERAL $work/echo/general -b Squish 2:5020/200" \
  "EchoArea LOCAL.CHAT $work/echo/chat -b Jam 2:5020/200"
echo "Tossed while Zeb watches." >"$d/body.txt"
n=0
# Tosses one message into each area named.
toss() {
  for area in "$@"; do
    n=$((n + 1))
    "$husky/bin/txt2pkt" -q -c "$d/fido.cfg" -xf 2:5020/200 -xt 2:5020/100 -af 2:5020/200 -at 2:5020/100 \
      -nf Uplink -nt All -e "$area" -s "$area message $n" -d "$d/in" "$d/body.txt" >/dev/null 2>&1 ||
      fail "txt2pkt failed for $area"
  done
  "$husky/bin/hpt" -q -c "$d/fido.cfg" toss >>"$work/hpt.log" 2>&1 || fail "hpt toss failed"
  [ -z "$(ls "$d/in")" ] || fail "hpt left packets in the inbound"
}
# One message in each area before Zeb starts, so that both bases exist.
toss FIDO.GENERAL LOCAL.CHAT
[ -f "$work/echo/general.sqd" ] && [ -f "$work/echo/chat.jhr" ] || fail "hpt made no bases"

# --- Zeb in a tray, an hour between its periodic scans ---------------------
cat >"$work/zeb.ctl" <<CTL
CheckingInterval 3600
PopupBoxWidth 220
PopupBoxHeight 150
NewMailCommand sh -c 'echo "\$ZEB_TOTAL \$(date +%s.%N)" >>newmail.log'

Area FIDO.GENERAL
Path $work/echo/general.sqd
Type Squish

Area LOCAL.CHAT
Path $work/echo/chat.jhr
Type Jam
CTL
start_xvfb
start_trayer top
sleep 1
(cd "$work" && exec env QT_QPA_PLATFORM=xcb "$zeb" 2>"$work/zeb.err") &
zeb_pid=$!
find_tray_icon

runs() { [ -f "$work/newmail.log" ] && wc -l <"$work/newmail.log" || echo 0; }
last_total() { [ -f "$work/newmail.log" ] && tail -n 1 "$work/newmail.log" | cut -d' ' -f1; }
# Waits up to 10 s for a NewMailCommand with the total $1 (a toss into two
# areas may be told in two runs, a second apart) and prints how long after
# $2 (the end of the toss) the first run with that total came.
expect_total() {
  wait_for 100 sh -c "[ \"\$(tail -n 1 '$work/newmail.log' 2>/dev/null | cut -d' ' -f1)\" = $1 ]" ||
    fail "no NewMailCommand with ZEB_TOTAL=$1 within 10 s (the last had $(last_total))"
  set -- $(grep -m 1 "^$1 " "$work/newmail.log") "$2"
  [ -z "$3" ] || echo "total $1: NewMailCommand ran $(awk "BEGIN { printf \"%.2f\", $2 - $3 }") s after the toss ended"
}

# The first scan: both messages are new.
expect_total 2 ""
zeb_running || fail "Zeb ended"

toss FIDO.GENERAL
tossed=$(date +%s.%N)
expect_total 3 "$tossed"

toss LOCAL.CHAT
tossed=$(date +%s.%N)
expect_total 4 "$tossed"

toss FIDO.GENERAL LOCAL.CHAT LOCAL.CHAT
tossed=$(date +%s.%N)
expect_total 7 "$tossed"
shot instant-tray

# A reader marks the three Squish messages read (its last-read file alone),
# so the total falls to 4 and NewMailCommand stays quiet; one more message
# there makes it 5 (not 8).
before=$(runs)
printf '\3\0\0\0' >"$work/echo/general.sql"
sleep 1.5
[ "$(runs)" -eq "$before" ] || fail "NewMailCommand ran although the total fell"
toss FIDO.GENERAL
tossed=$(date +%s.%N)
expect_total 5 "$tossed"
[ "$(runs)" -eq $((before + 1)) ] || fail "NewMailCommand ran $(($(runs) - before)) times for one message"

# A writer that never pauses (zebpost, through the library as a tosser
# writes): a message every 100 ms for 10 s. Zeb tells of the news about
# once a second while the writes go on, not only after them: at least 8
# runs of NewMailCommand within the 10 s, and not more than one a second.
if [ -n "${ZEB_POST:-}" ] && [ -x "$ZEB_POST" ]; then
  before=$(runs)
  "$ZEB_POST" squish "$work/echo/general" STREAM 0 10 100 >"$work/posted.txt" 2>>"$work/hpt.log" ||
    fail "zebpost failed"
  during=$(($(runs) - before))
  posted=$(wc -l <"$work/posted.txt")
  echo "$posted messages in 10 s: NewMailCommand ran $during times meanwhile"
  [ "$during" -ge 8 ] || fail "NewMailCommand ran only $during times while the writer wrote for 10 s"
  [ "$during" -le 11 ] || fail "NewMailCommand ran $during times in 10 s (more than once a second)"
  # The last run, a moment after the last write, has every message.
  sleep 1.5
  set -- $(tail -n 1 "$work/newmail.log")
  [ "$1" = $((5 + posted)) ] || fail "the last NewMailCommand ran with ZEB_TOTAL=$1, expected $((5 + posted))"
else
  echo "zebpost is not there (ZEB_POST): the stream is not tried"
fi

grep -q "inotify\|network or FUSE" "$work/zeb.err" && fail "Zeb fell back to the periodic scan"
zeb_running || fail "Zeb ended"
echo "PASS"
