#!/bin/sh
# A writer at work is no error and no news: the real program in a real
# (virtual) tray and `zebscan --follow` watch a JAM area that hpt tossed two
# messages into; then a writer holds the base's lock (byte 0 of the .jhr)
# for 2 s while a reader rewrites its marks every 500 ms, so that both
# count again and again under the held lock. Neither may say "error" or
# another total, and NewMailCommand may run only for the first scan.
# Usage: smoke_busy.sh ZEB_PROGRAM ZEBSCAN LOCKHOLD SOURCE_FOLDER
# Exits 77 (skipped) where hpt, Xvfb, trayer or the X tools are missing.
set -u
. "$(dirname "$0")/smoke_common.sh"

zeb=${1:?usage: smoke_busy.sh ZEB_PROGRAM ZEBSCAN LOCKHOLD SOURCE_FOLDER}
zebscan=${2:?usage: smoke_busy.sh ZEB_PROGRAM ZEBSCAN LOCKHOLD SOURCE_FOLDER}
lockhold=${3:?usage: smoke_busy.sh ZEB_PROGRAM ZEBSCAN LOCKHOLD SOURCE_FOLDER}
source=${4:?usage: smoke_busy.sh ZEB_PROGRAM ZEBSCAN LOCKHOLD SOURCE_FOLDER}

need_tools Xvfb trayer xdotool xwininfo xdpyinfo
husky=""
for dir in "${ZEB_HUSKY:-}" "$source/../shared/peers/husky" /work/shared/peers/husky; do
  if [ -n "$dir" ] && [ -x "$dir/bin/hpt" ] && [ -x "$dir/bin/txt2pkt" ]; then
    husky=$dir
    break
  fi
done
[ -n "$husky" ] || { echo "SKIP: hpt is not there"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zeb-busy.XXXXXX")
shots=${ZEB_SHOTS:-$work}
failure_shot=busy-failure
work_to_remove=$work
follow_pid=""
stop_at_exit zeb_pid trayer_pid xvfb_pid follow_pid
show_logs() {
  [ -f "$work/zeb.err" ] && sed 's/^/zeb: /' "$work/zeb.err"
  [ -f "$work/newmail.log" ] && sed 's/^/NewMailCommand: /' "$work/newmail.log"
  [ -f "$work/follow.out" ] && sed 's/^/zebscan --follow: /' "$work/follow.out"
}

. "$(dirname "$0")/../peers/hpt_config.sh"
d=$work/fido
mkdir -p "$work/echo"
hpt_config "$d" "EchoArea LOCAL.CHAT $work/echo/chat -b Jam 2:5020/200"
echo "Tossed while Zeb watches." >"$d/body.txt"
for n in 1 2; do
  "$husky/bin/txt2pkt" -q -c "$d/fido.cfg" -xf 2:5020/200 -xt 2:5020/100 -af 2:5020/200 -at 2:5020/100 \
    -nf Uplink -nt All -e LOCAL.CHAT -s "Message $n" -d "$d/in" "$d/body.txt" >/dev/null 2>&1 || fail "txt2pkt failed"
done
"$husky/bin/hpt" -q -c "$d/fido.cfg" toss >/dev/null 2>&1 || fail "hpt toss failed"
[ -f "$work/echo/chat.jhr" ] || fail "hpt made no base"
# A reader's last-read file with the mark of user 0 at 0.
printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' >"$work/echo/chat.jlr"

cat >"$work/zeb.ctl" <<CTL
CheckingInterval 3600
PopupBoxWidth 220
PopupBoxHeight 150
NewMailCommand sh -c 'echo "\$ZEB_TOTAL \$ZEB_NEW" >>newmail.log'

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
(cd "$work" && exec "$zebscan" --follow >"$work/follow.out" 2>&1) &
follow_pid=$!
wait_for 100 sh -c "[ -s '$work/newmail.log' ]" || fail "NewMailCommand did not run for the first scan"
wait_for 100 grep -q "^Total 2 new" "$work/follow.out" || fail "zebscan --follow did not count the area"

# The writer holds the lock; the reader rewrites its marks meanwhile.
"$lockhold" "$work/echo/chat.jhr" 2000 >"$work/lock.out" &
lock_pid=$!
wait_for 50 grep -q held "$work/lock.out" || fail "the lock could not be taken"
# Each rewrite settles (300 ms) and is counted while the lock is still held.
i=0
while [ "$i" -lt 3 ]; do
  i=$((i + 1))
  dd if=/dev/zero of="$work/echo/chat.jlr" bs=16 count=1 conv=notrunc 2>/dev/null
  sleep 0.5
done
wait "$lock_pid"
sleep 1.5
zeb_running || fail "Zeb ended"

runs=$(wc -l <"$work/newmail.log")
[ "$runs" -eq 1 ] || fail "NewMailCommand ran $runs times; only the first scan had news"
! grep -q "error\|busy" "$work/follow.out" || fail "zebscan --follow reported the area as not counted"
[ "$(grep -c '^Total' "$work/follow.out")" -eq 1 ] || fail "zebscan --follow reported another total"
echo "3 rewrites of the marks under a held lock: NewMailCommand ran once, zebscan --follow reported one total"
exit 0
