#!/bin/sh
# New-mail notifications against a real notification server: Debian's dunst
# on a private session bus (one that starts no services by itself) and a
# virtual X display. Runs the notification tests of zebnotify_test with dunst
# there; then the real program: its first scan with new mail puts up one
# notification, a click on the bubble opens the popup box next to the tray
# icon (trayer, where installed); mail to the user gets its own "to you"
# notification with From/Subject lines, "Mark all as seen" stops the blink
# (told by the icon's pixels) until a new message arrives, and the badge of
# IconCount is shot at 22 and 32 pixels; mail to the user in CP866 and
# Latin-1 shows its sender and subject as written; and without any
# notification service Zeb says so once and runs on.
# Usage: smoke_notify.sh ZEBNOTIFY_TEST ZEB_PROGRAM SCREENSHOT_FOLDER
# Exits 77 (skipped) when dunst, Xvfb, dbus-run-session or the X tools are
# missing.
set -u
. "$(dirname "$0")/smoke_common.sh"

qtest=${1:?usage: smoke_notify.sh ZEBNOTIFY_TEST ZEB_PROGRAM SCREENSHOT_FOLDER}
zeb=${2:?usage: smoke_notify.sh ZEBNOTIFY_TEST ZEB_PROGRAM SCREENSHOT_FOLDER}
shots=${3:?usage: smoke_notify.sh ZEBNOTIFY_TEST ZEB_PROGRAM SCREENSHOT_FOLDER}

if [ -z "${ZEB_BUS_WORK:-}" ]; then
  need_tools dunst dunstctl gdbus dbus-run-session dbus-daemon Xvfb xdotool xdpyinfo
  rerun_on_private_bus zeb-notify "$@"
fi

work=$ZEB_BUS_WORK
mkdir -p "$shots"
failure_shot=notify-failure
stop_at_exit zeb_pid trayer_pid dunst_pid xvfb_pid

displayed() { dunstctl count displayed 2>/dev/null; }
one_displayed() { [ "$(displayed)" = 1 ]; }
# What dunst keeps of the closed notifications, as GVariant text.
history() {
  gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.dunstproject.cmd0.NotificationListHistory
}

# --- the desktop and the notification server --------------------------------
start_xvfb

# Notifications stay until closed; a left click on one runs its default
# action, as on most desktops.
cat >"$work/dunstrc" <<'EOF'
[global]
    markup = full
    mouse_left_click = do_action, close_current
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
EOF
dunst -config "$work/dunstrc" >"$work/dunst.out" 2>&1 &
dunst_pid=$!
wait_for 100 on_bus "'org.freedesktop.Notifications'" || fail "dunst did not take org.freedesktop.Notifications"

# --- the notification tests of the user interface ---------------------------
mkdir -p "$work/xdg" && chmod 700 "$work/xdg"
env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/xdg" ZEB_TEST_DUNST=1 QTEST_FUNCTION_TIMEOUT=60000 \
  "$qtest" >"$work/qtest.out" 2>&1
qstatus=$?
grep -E '^(PASS|FAIL|SKIP|Totals)' "$work/qtest.out"
[ "$qstatus" -eq 0 ] || { cat "$work/qtest.out"; fail "zebnotify_test failed against dunst"; }
grep -q '^SKIP.*dunst' "$work/qtest.out" && fail "the dunst tests were skipped"
dunstctl close-all

# --- the real program: the first scan with new mail -------------------------
# A *.MSG area with two messages and no lastread: both are new.
make_netmail "$work/z/netmail"
printf 'CheckingInterval 60\nPopupBoxWidth 220\nPopupBoxHeight 150\n\nArea DEMO.NETMAIL\nPath %s/z/netmail/\nType MSG\n' \
  "$work" >"$work/z/zeb.ctl"
(cd "$work/z" && exec env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/xdg" "$zeb" 2>"$work/zeb.err") &
zeb_pid=$!
wait_for 100 one_displayed || fail "no notification after the first scan"
dunstctl close-all
seen=$(history)
echo "$seen" | grep -q "'summary': <'2 new message(s)'>" || fail "wrong summary: $seen"
echo "$seen" | grep -q "'body': <'DEMO.NETMAIL: 2 new'>" || fail "wrong body: $seen"
echo "$seen" | grep -q "'appname': <'Zeb'>" || fail "wrong application name: $seen"
echo "the first scan sent one notification: 2 new message(s) / DEMO.NETMAIL: 2 new"
kill "$zeb_pid" && wait "$zeb_pid" 2>/dev/null
zeb_pid=""

# Again with a tray along the bottom edge, and this time click the bubble:
# the popup box opens next to the tray icon, not at the pointer.
trayer_pid=""
if command -v trayer >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1; then
  start_trayer bottom
  sleep 1
fi
(cd "$work/z" && exec env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/xdg" "$zeb" 2>"$work/zeb.err") &
zeb_pid=$!
wait_for 100 one_displayed || fail "no notification after the first scan"
want=""
if [ -n "$trayer_pid" ]; then
  wait_for 100 tray_icon || fail "the tray icon did not appear"
  set -- $(tray_icon)
  icon="$1 $2 $3 $4"
  popup_place $(($1 + $3 / 2)) $(($2 + $4 / 2))
  want="$want_x $want_y"
fi
bubble=""
wait_for 50 sh -c 'xdotool search --onlyvisible --class Dunst >/dev/null' &&
  bubble=$(xdotool search --onlyvisible --class Dunst | head -n1)
[ -n "$bubble" ] || fail "dunst shows no bubble"
sleep 0.5
shot notification
eval "$(xdotool getwindowgeometry --shell "$bubble")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
sleep 0.2
xdotool click 1
wait_for 50 zeb_window_of_size 220 150 || fail "no popup box after a click on the notification"
at=$(zeb_window_of_size 220 150 | cut -d' ' -f1,2)
[ -z "$want" ] || [ "$at" = "$want" ] || fail "popup box at $at, expected next to the tray icon at $want"
echo "a click on the notification opened the popup box at $at"
sleep 1
shot notification-popup
kill "$zeb_pid" && wait "$zeb_pid" 2>/dev/null
zeb_pid=""
if [ -n "$trayer_pid" ]; then
  kill "$trayer_pid" && wait "$trayer_pid" 2>/dev/null
  trayer_pid=""
fi

# --- mail to the user, "Mark all as seen" and the count on the icon ---------
# A *.MSG area with one echomail message and one to the user; UserName and
# IconCount set. The tray (trayer) lets the test look at the icon's pixels.
if [ -n "$(command -v trayer)" ] && [ -n "$(command -v xwininfo)" ] && [ "$have_import" = yes ]; then
  # A message file: header fields From, To and Subject, then one text line.
  make_msg() {
    head -c 190 /dev/zero >"$1"
    printf '%s' "$2" | dd of="$1" bs=1 seek=0 conv=notrunc 2>/dev/null
    printf '%s' "$3" | dd of="$1" bs=1 seek=36 conv=notrunc 2>/dev/null
    printf '%s' "$4" | dd of="$1" bs=1 seek=72 conv=notrunc 2>/dev/null
    printf 'Hello\r' >>"$1"
  }
  # How many different pictures the tray icon shows in 2 s (nine looks a
  # quarter of a second apart): 1 while still, 2 while it blinks.
  icon_pictures() {
    for i in 1 2 3 4 5 6 7 8 9; do
      import -window "$icon_wid" rgb:- 2>/dev/null | md5sum
      sleep 0.25
    done | sort -u | wc -l
  }
  blinking() { [ "$(icon_pictures)" -gt 1 ]; }
  still() { [ "$(icon_pictures)" -eq 1 ]; }
  # The tray icon at its size, and a copy eight times larger to look at.
  icon_shot() {
    import -window "$icon_wid" "$shots/$1.png" 2>/dev/null && convert "$shots/$1.png" -filter point -resize 800% "$shots/$1-x8.png" &&
      echo "screenshot: $shots/$1.png ($shots/$1-x8.png)"
  }
  tray_at() {
    trayer --edge bottom --align right --widthtype request --height "$1" --SetDockType true 2>"$work/trayer.err" &
    trayer_pid=$!
    sleep 1
  }
  # $1: Qt's scale factor; a tray gives an XEmbed icon 22 pixels across,
  # so a factor of 32/22 shows the icon as a 32-pixel panel would.
  start_zeb() {
    (cd "$work/p" && exec env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$1" XDG_RUNTIME_DIR="$work/xdg" "$zeb" 2>"$work/zeb.err") &
    zeb_pid=$!
    find_tray_icon
    icon_wid=$(tray_icon | cut -d' ' -f5)
  }
  stop_zeb() {
    kill "$zeb_pid" && wait "$zeb_pid" 2>/dev/null
    zeb_pid=""
    kill "$trayer_pid" && wait "$trayer_pid" 2>/dev/null
    trayer_pid=""
  }
  mkdir -p "$work/p/area"
  make_msg "$work/p/area/1.msg" "Bob Smith" "All" "Echo one"
  make_msg "$work/p/area/2.msg" "Ann Other" "Joe Point" "Your point address"
  printf 'CheckingInterval 3600\nPopupBoxWidth 220\nPopupBoxHeight 150\nUserName joe point\nIconCount Yes\n\nArea PERSONAL\nPath area\nType MSG\n' \
    >"$work/p/zeb.ctl"
  dunstctl close-all
  tray_at 22
  start_zeb 1
  wait_for 100 one_displayed || fail "no notification for the mail to the user"
  sleep 0.5
  shot personal-notification
  dunstctl close-all
  seen=$(history)
  # One message to the user and one echomail message: one notification
  # tells both.
  echo "$seen" | grep -q "'summary': <'1 new message to you, 2 new in all'>" || fail "wrong summary for mail to the user: $seen"
  echo "$seen" | tr '\n' '|' | grep -qF "'body': <'From Ann Other: Your point address|PERSONAL: 2 new'>" || fail "wrong body for mail to the user: $seen"
  echo "the mail to the user came as: 1 new message to you, 2 new in all / From Ann Other: Your point address / PERSONAL: 2 new"
  blinking || fail "the icon does not blink with new mail"
  icon_shot badge-22

  # Mark all as seen: the icon stands still.
  open_menu
  xdotool key s
  sleep 0.5
  still || fail "the icon still blinks after Mark all as seen"
  echo "after Mark all as seen the icon stands still"
  # A new message, and a scan (a click opens the popup box and asks for
  # one): the icon blinks again and the news are told.
  make_msg "$work/p/area/3.msg" "Carl Jung" "All" "Echo two"
  click_for_popup
  wait_for 100 one_displayed || fail "no notification for the message after Mark all as seen"
  sleep 3
  shot personal-popup
  dunstctl close-all
  seen=$(history)
  echo "$seen" | grep -q "'summary': <'3 new message(s)'>" || fail "wrong summary after Mark all as seen: $seen"
  xdotool key Escape
  blinking || fail "the icon does not blink after a new message"
  echo "a new message after Mark all as seen makes the icon blink again"
  stop_zeb

  # The badge as a 32-pixel panel shows it.
  tray_at 34
  start_zeb 1.4546
  wait_for 50 blinking || fail "the icon does not blink in the 32 px tray"
  icon_shot badge-32
  stop_zeb
  dunstctl close-all
else
  echo "the tray part of mail to the user was not run: trayer, xwininfo or import is missing"
fi

# --- mail to the user in its own charset ------------------------------------
# Two messages to the user: one in CP866 and one in Latin-1, each with its
# CHRS kludge. The lines show them as they were written, in UTF-8.
# A message file: header fields From, To and Subject, then a kludge line
# and one text line.
make_kludged_msg() {
  head -c 190 /dev/zero >"$1"
  printf "$2" | dd of="$1" bs=1 seek=0 conv=notrunc 2>/dev/null
  printf 'Joe Point' | dd of="$1" bs=1 seek=36 conv=notrunc 2>/dev/null
  printf "$3" | dd of="$1" bs=1 seek=72 conv=notrunc 2>/dev/null
  printf '\001CHRS: %s\rHello\r' "$4" >>"$1"
}
mkdir -p "$work/c/area"
make_kludged_msg "$work/c/area/1.msg" '\210\242\240\255 \217\245\342\340\256\242' \
  '\217\340\250\242\245\342, \214\256\341\252\242\240!' 'CP866 2'
make_kludged_msg "$work/c/area/2.msg" 'J\366rg M\374ller' 'Gr\374\337e aus K\366ln' 'LATIN-1 2'
printf 'CheckingInterval 3600\nUserName Joe Point\n\nArea CHARSETS\nPath area\nType MSG\n' >"$work/c/zeb.ctl"
dunstctl close-all
(cd "$work/c" && exec env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/xdg" "$zeb" 2>"$work/zeb.err") &
zeb_pid=$!
wait_for 100 one_displayed || fail "no notification for the mail in CP866 and Latin-1"
sleep 0.5
shot charset-notification
dunstctl close-all
seen=$(history)
echo "$seen" | grep -qF "'summary': <'2 new messages to you'>" || fail "wrong summary for the mail in two charsets: $seen"
# GVariant text: the line break between the two lines is written "\n".
body="'body': <'From Иван Петров: Привет, Москва!\\nFrom Jörg Müller: Grüße aus Köln'>"
case "$seen" in *"$body"*) ;; *) fail "wrong body for the mail in two charsets: $seen" ;; esac
echo "the mail in CP866 and Latin-1 came as: From Иван Петров: Привет, Москва! / From Jörg Müller: Grüße aus Köln"
kill "$zeb_pid" && wait "$zeb_pid" 2>/dev/null
zeb_pid=""

# --- no notification service at all ----------------------------------------
kill "$dunst_pid" && wait "$dunst_pid" 2>/dev/null
dunst_pid=""
wait_for 50 off_bus org.freedesktop.Notifications ||
  fail "the notification service stayed on the bus"
(cd "$work/z" && exec env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/xdg" "$zeb" 2>"$work/zeb.err") &
zeb_pid=$!
wait_for 100 grep -q "no desktop notification service" "$work/zeb.err" || fail "no word about the missing service"
sleep 1
kill -0 "$zeb_pid" 2>/dev/null || fail "Zeb ended without a notification service"
[ "$(grep -c "no desktop notification service" "$work/zeb.err")" -eq 1 ] || fail "the missing service was told more than once"
echo "without a notification service Zeb told it once and runs on"
echo "screenshots in: $shots"
echo "PASS"
