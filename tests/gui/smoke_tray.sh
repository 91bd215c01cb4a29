#!/bin/sh
# Smoke test of the real program on a real (virtual) desktop: Zeb starts in
# a folder with a small zeb.ctl before any tray exists, docks its icon once
# a stand-alone tray appears, opens the popup box next to the pointer on a
# left click, shows its menu on a right click, opens the options dialog and
# the area editor, and ends with status 0 through "Exit".
# Usage: smoke_tray.sh ZEB_PROGRAM SCREENSHOT_FOLDER
# Exits 77 (skipped) when Xvfb, trayer or the X tools are missing.
set -u

zeb=${1:?usage: smoke_tray.sh ZEB_PROGRAM SCREENSHOT_FOLDER}
shots=${2:?usage: smoke_tray.sh ZEB_PROGRAM SCREENSHOT_FOLDER}

for tool in Xvfb trayer xdotool xwininfo xdpyinfo; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
have_import=no
command -v import >/dev/null 2>&1 && have_import=yes

work=$(mktemp -d "${TMPDIR:-/tmp}/zeb-smoke.XXXXXX")
mkdir -p "$shots"
xvfb_pid=""
trayer_pid=""
zeb_pid=""

stop() {
  # Only what this script started, by its process id.
  for pid in $zeb_pid $trayer_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  [ -f "$work/zeb.err" ] && sed 's/^/zeb: /' "$work/zeb.err"
  shot failure
  exit 1
}

# Waits up to $1 tenths of a second for the command in the rest to succeed.
wait_for() {
  tries=$1
  shift
  while [ "$tries" -gt 0 ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

shot() {
  [ "$have_import" = yes ] || return 0
  import -window root "$shots/$1.png" 2>/dev/null && echo "screenshot: $shots/$1.png"
}

# "X Y W H WID" of Zeb's tray icon: the one window of its class that the
# tray has reparented (every other top-level window's parent is the root).
tray_icon() {
  root=$(xwininfo -root | awk '/Window id:/{print $4}')
  for w in $(xdotool search --onlyvisible --class zeb 2>/dev/null); do
    parent=$(xwininfo -children -id "$w" | awk '/Parent window id:/{print $4}')
    if [ "$(printf '%d' "$parent")" != "$(printf '%d' "$root")" ]; then
      eval "$(xdotool getwindowgeometry --shell "$w")"
      echo "$X $Y $WIDTH $HEIGHT $w"
      return 0
    fi
  done
  return 1
}

# "X Y W H WID" of a visible top-level window of Zeb of the given size.
zeb_window_of_size() {
  for w in $(xdotool search --onlyvisible --class zeb 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" = "$1" ] && [ "$HEIGHT" = "$2" ]; then
      echo "$X $Y $WIDTH $HEIGHT $w"
      return 0
    fi
  done
  return 1
}

no_zeb_window_of_size() { ! zeb_window_of_size "$1" "$2"; }
zeb_windows() { xdotool search --onlyvisible --class zeb 2>/dev/null | wc -l; }

# Right click on the tray icon; waits until the menu (one more visible window
# of Zeb) is up, so that keys reach it.
open_menu() {
  before=$(zeb_windows)
  xdotool mousemove "$cx" "$cy"
  xdotool click 3
  wait_for 50 sh -c "[ \$(xdotool search --onlyvisible --class zeb 2>/dev/null | wc -l) -gt $before ]" ||
    fail "no menu after a right click"
  sleep 0.3
}
zeb_running() { kill -0 "$zeb_pid" 2>/dev/null; }

# --- the desktop ---------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
wait_for 100 grep -q . "$work/display" || fail "Xvfb did not start"
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY
wait_for 100 xdpyinfo || fail "display $DISPLAY does not answer"
echo "display: $DISPLAY"

# --- a small set of areas ------------------------------------------------
# A *.MSG area with two messages and no lastread (so both are new) and an
# area whose base does not exist (an error line).
mkdir -p "$work/netmail"
for n in 1 2; do
  head -c 190 /dev/zero >"$work/netmail/$n.msg"
  printf 'Hello %s\r' "$n" >>"$work/netmail/$n.msg"
done
printf 'CheckingInterval 60\nPopupBoxWidth 220\nPopupBoxHeight 150\n\nArea DEMO.NETMAIL\nPath %s/netmail/\nType MSG\n\nArea MISSING.AREA\nPath %s/nothing/here.sqd\nType Squish\n' \
  "$work" "$work" >"$work/zeb.ctl"

# --- Zeb first, then the tray ----------------------------------------------
(cd "$work" && exec env QT_QPA_PLATFORM=xcb "$zeb" 2>"$work/zeb.err") &
zeb_pid=$!
wait_for 100 grep -q "no system tray" "$work/zeb.err" || fail "no word about the missing tray"
zeb_running || fail "Zeb ended without a tray"

trayer --edge top --align right --widthtype request --height 32 --SetDockType true 2>"$work/trayer.err" &
trayer_pid=$!
wait_for 150 tray_icon || fail "the tray icon did not appear"
set -- $(tray_icon)
icon_x=$1 icon_y=$2 icon_w=$3 icon_h=$4
echo "tray icon: ${icon_w}x${icon_h} at $icon_x,$icon_y"
[ "$(grep -c "no system tray" "$work/zeb.err")" -eq 1 ] || fail "the missing tray was reported more than once"
sleep 1
shot tray
if [ "$have_import" = yes ]; then
  import -window root -crop 200x40+824+0 "$shots/tray-closeup.png" 2>/dev/null &&
    echo "screenshot: $shots/tray-closeup.png"
fi

# --- left click: the popup box next to the pointer -------------------------
cx=$((icon_x + icon_w / 2))
cy=$((icon_y + icon_h / 2))
xdotool mousemove "$cx" "$cy"
sleep 0.3
xdotool click 1
wait_for 50 zeb_window_of_size 220 150 || fail "no popup box after a left click"
set -- $(zeb_window_of_size 220 150)
# The box opens at the pointer (4 pixels up), kept on the 1024 x 768 screen.
want_x=$cx
[ $((want_x + 220)) -gt 1024 ] && want_x=$((1024 - 220))
want_y=$((cy - 4))
[ $((want_y + 150)) -gt 768 ] && want_y=$((768 - 150))
[ "$want_y" -lt 0 ] && want_y=0
[ "$want_x" -lt 0 ] && want_x=0
[ "$1" = "$want_x" ] && [ "$2" = "$want_y" ] || fail "popup box at $1,$2, expected $want_x,$want_y"
echo "popup box: 220x150 at $1,$2"
sleep 1.5
shot popup
xdotool key Escape
wait_for 30 no_zeb_window_of_size 220 150 || fail "Esc did not close the popup box"

# --- right click: the menu, and no popup box --------------------------------
open_menu
no_zeb_window_of_size 220 150 || fail "a right click opened the popup box"
shot menu

# "&Options...": the options dialog, then its "&Add..." area editor.
xdotool key o
wait_for 50 xdotool search --onlyvisible --name '^Options' || fail "the options dialog did not open"
sleep 0.5
shot options
xdotool key alt+a
wait_for 50 xdotool search --onlyvisible --name '^Area' || fail "the area editor did not open"
sleep 0.5
shot area-editor
xdotool key Escape
wait_for 30 sh -c '! xdotool search --onlyvisible --name "^Area"' || fail "Esc did not close the area editor"
xdotool key Escape
wait_for 30 sh -c '! xdotool search --onlyvisible --name "^Options"' || fail "Esc did not close the options dialog"
# Closing the dialog rewrote zeb.ctl in Zeb's own form (CR LF line ends).
wait_for 30 grep -q "$(printf 'Area DEMO.NETMAIL\r')" "$work/zeb.ctl" || fail "zeb.ctl was not rewritten"

# --- right click, "E&xit": the program ends with status 0 ------------------
open_menu
xdotool key x
wait_for 100 sh -c "! kill -0 $zeb_pid" || fail "Zeb did not end after Exit"
wait "$zeb_pid"
status=$?
zeb_pid=""
[ "$status" -eq 0 ] || fail "Zeb ended with status $status"
echo "Zeb ended with status 0"

# --- first run: no zeb.ctl --------------------------------------------------
# A box says where the areas go, then the options dialog opens by itself;
# the tray stays live meanwhile, and "Exit" chosen then still ends Zeb with
# status 0, saving zeb.ctl.
mkdir "$work/first"
(cd "$work/first" && exec env QT_QPA_PLATFORM=xcb "$zeb" 2>"$work/zeb.err") &
zeb_pid=$!
wait_for 100 xdotool search --onlyvisible --name '^Zeb$' || fail "the first run did not explain itself"
sleep 0.5
shot first-run-box
box=$(xdotool search --onlyvisible --name '^Zeb$' | head -n1)
# Without a window manager nobody gives the box the keyboard.
xdotool windowfocus --sync "$box" 2>/dev/null
xdotool key Return
wait_for 100 xdotool search --onlyvisible --name '^Options' || fail "the first run did not open the options dialog"
wait_for 100 tray_icon || fail "no tray icon during the first run"
set -- $(tray_icon)
cx=$(($1 + $3 / 2))
cy=$(($2 + $4 / 2))
shot first-run
open_menu
xdotool key x
wait_for 100 sh -c "! kill -0 $zeb_pid" || fail "Zeb did not end after Exit during the first run"
wait "$zeb_pid"
status=$?
zeb_pid=""
[ "$status" -eq 0 ] || fail "Zeb ended with status $status after the first run"
[ -f "$work/first/zeb.ctl" ] || fail "the first run left no zeb.ctl"
echo "first run: options dialog at start-up, Exit from it ended Zeb with status 0"
echo "screenshots in: $shots"
echo "PASS"
