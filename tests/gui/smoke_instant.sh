#!/bin/sh
# New mail at once, whatever the interval: the real program in a real
# (virtual) tray with CheckingInterval 3600 watches a Squish and a JAM area
# that the real tosser hpt writes. After each toss NewMailCommand must run
# with the new total within a few seconds (the periodic scan is an hour
# away); the time each took is printed, not judged. A reader's last-read
# mark is followed as well.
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
# Waits up to 10 s for NewMailCommand's run number $1 and checks its total
# is $2; prints how long after $3 (the end of the toss) it ran.
expect_run() {
  wait_for 100 sh -c "[ \$(wc -l <'$work/newmail.log' 2>/dev/null || echo 0) -ge $1 ]" ||
    fail "NewMailCommand did not run within 10 s (run $1, total $2)"
  set -- $(sed -n "${1}p" "$work/newmail.log") "$2" "$3"
  [ "$1" = "$3" ] || fail "NewMailCommand ran with ZEB_TOTAL=$1, expected $3"
  [ -z "$4" ] || echo "total $1: NewMailCommand ran $(awk "BEGIN { printf \"%.2f\", $2 - $4 }") s after the toss ended"
}

# The first scan: both messages are new.
expect_run 1 2 ""
zeb_running || fail "Zeb ended"

toss FIDO.GENERAL
tossed=$(date +%s.%N)
expect_run 2 3 "$tossed"

toss LOCAL.CHAT
tossed=$(date +%s.%N)
expect_run 3 4 "$tossed"

toss FIDO.GENERAL LOCAL.CHAT LOCAL.CHAT
tossed=$(date +%s.%N)
expect_run 4 7 "$tossed"
shot instant-tray

# A reader marks the three Squish messages read (its last-read file alone),
# so the total falls to 4 and NewMailCommand stays quiet; one more message
# there makes it 5 (not 8).
printf '\3\0\0\0' >"$work/echo/general.sql"
sleep 1.5
[ "$(runs)" -eq 4 ] || fail "NewMailCommand ran although the total fell"
toss FIDO.GENERAL
tossed=$(date +%s.%N)
expect_run 5 5 "$tossed"

grep -q "inotify\|network or FUSE" "$work/zeb.err" && fail "Zeb fell back to the periodic scan"
zeb_running || fail "Zeb ended"
echo "PASS"
