#!/bin/sh
# Smoke test of the real program on a real (virtual) desktop: Zeb starts in
# a folder with a small zeb.ctl before any tray exists, docks its icon once
# a stand-alone tray appears, opens the popup box next to the pointer on a
# left click, shows its menu on a right click, opens the options dialog and
# the area editor, and ends with status 0 through "Exit"; with 300 areas of
# news the popup box is a list that End moves to its last line.
# Usage: smoke_tray.sh ZEB_PROGRAM SCREENSHOT_FOLDER
# Exits 77 (skipped) when Xvfb, trayer or the X tools are missing.
set -u
. "$(dirname "$0")/smoke_common.sh"

zeb=${1:?usage: smoke_tray.sh ZEB_PROGRAM SCREENSHOT_FOLDER}
shots=${2:?usage: smoke_tray.sh ZEB_PROGRAM SCREENSHOT_FOLDER}

need_tools Xvfb trayer xdotool xwininfo xdpyinfo

work=$(mktemp -d "${TMPDIR:-/tmp}/zeb-smoke.XXXXXX")
mkdir -p "$shots"
failure_shot=failure
work_to_remove=$work
stop_at_exit zeb_pid trayer_pid xvfb_pid

# --- the desktop ---------------------------------------------------------
start_xvfb

# --- a small set of areas ------------------------------------------------
# A *.MSG area with two messages and no lastread (so both are new) and an
# area whose base does not exist (an error line).
make_netmail "$work/netmail"
printf 'CheckingInterval 60\nPopupBoxWidth 220\nPopupBoxHeight 150\n\nArea DEMO.NETMAIL\nPath %s/netmail/\ntype msg\n\nArea MISSING.AREA\nPath %s/nothing/here.sqd\nType Squish\n' \
  "$work" "$work" >"$work/zeb.ctl"

# --- Zeb first, then the tray ----------------------------------------------
(cd "$work" && exec env QT_QPA_PLATFORM=xcb "$zeb" 2>"$work/zeb.err") &
zeb_pid=$!
wait_for 100 grep -q "no system tray" "$work/zeb.err" || fail "no word about the missing tray"
zeb_running || fail "Zeb ended without a tray"

start_trayer top
find_tray_icon
[ "$(grep -c "no system tray" "$work/zeb.err")" -eq 1 ] || fail "the missing tray was reported more than once"
sleep 1
shot tray
shot tray-closeup 200x40+824+0

# --- left click: the popup box next to the pointer -------------------------
click_for_popup
set -- $(zeb_window_of_size 220 150)
# The box opens at the pointer (4 pixels up), kept on the 1024 x 768 screen
# (without a window manager the work area is the whole screen) and off the
# tray icon, below it.
icon="$icon_x $icon_y $icon_w $icon_h"
popup_place "$cx" "$cy"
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
# Closing the dialog rewrote zeb.ctl in Zeb's own spelling, keeping its LF
# line ends.
wait_for 30 grep -qx "Type MSG" "$work/zeb.ctl" || fail "zeb.ctl was not rewritten"
grep -q "$(printf '\r')" "$work/zeb.ctl" && fail "zeb.ctl lost its LF line ends"

# --- right click, "E&xit": the program ends with status 0 ------------------
open_menu
xdotool key x
await_end zeb_pid "Zeb did not end after Exit"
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
await_end zeb_pid "Zeb did not end after Exit during the first run"
[ "$status" -eq 0 ] || fail "Zeb ended with status $status after the first run"
[ -f "$work/first/zeb.ctl" ] || fail "the first run left no zeb.ctl"
echo "first run: options dialog at start-up, Exit from it ended Zeb with status 0"

# --- 300 areas of news: the popup box is a list ----------------------------
# 300 *.MSG areas of one to nine messages each, and two that cannot be
# read. The box holds about ten lines: it lists them from the top, the
# largest counts first, and End shows the line of the areas not read.
mkdir "$work/many"
{
  printf 'CheckingInterval 3600\nPopupBoxWidth 220\nPopupBoxHeight 150\n'
  i=1
  while [ "$i" -le 300 ]; do
    mkdir "$work/many/a$i"
    n=$(((i * 37) % 9 + 1))
    j=1
    while [ "$j" -le "$n" ]; do
      head -c 190 /dev/zero >"$work/many/a$i/$j.msg"
      j=$((j + 1))
    done
    printf 'Area AREA%03d.ECHO\nPath a%d\nType MSG\n' "$i" "$i"
    i=$((i + 1))
  done
  printf 'Area BROKEN.ONE\nPath none1\nType MSG\nArea BROKEN.TWO\nPath none2\nType MSG\n'
} >"$work/many/zeb.ctl"
(cd "$work/many" && exec env QT_QPA_PLATFORM=xcb "$zeb" 2>"$work/zeb.err") &
zeb_pid=$!
find_tray_icon
sleep 2
click_for_popup
set -- $(zeb_window_of_size 220 150)
box_at="220x150+$1+$2"
shot popup-300-areas "$box_at"
xdotool key End
sleep 0.5
shot popup-300-areas-end "$box_at"
zeb_window_of_size 220 150 >/dev/null || fail "End closed the popup box"
xdotool key Escape
wait_for 30 no_zeb_window_of_size 220 150 || fail "Esc did not close the long list"
echo "300 areas: the popup box lists them, End and Esc work"
kill "$zeb_pid" && wait "$zeb_pid" 2>/dev/null
zeb_pid=""
echo "screenshots in: $shots"
echo "PASS"
