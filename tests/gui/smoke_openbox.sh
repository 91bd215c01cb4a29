#!/bin/sh
# Smoke test of the real program on a desktop with a window manager
# (openbox) and a stand-alone tray that reserves its room: a left click
# opens the popup box, titled "Zeb", inside the work area, below the tray
# along the top edge and above it along the bottom edge, never over it;
# the dialogs carry their own titles as
# the window manager draws them; a minimised options dialog, or one left on
# another desktop, comes back through "&Options..." and the tray leaves the
# busy state once it closes;
# "Exit" ends Zeb with status 0 while the area editor is open (minimised,
# even); a second Zeb in the same folder says so and ends with 1 while the
# first runs on; without a display Zeb ends with 1 and says why.
# Usage: smoke_openbox.sh ZEB_PROGRAM SCREENSHOT_FOLDER
# Exits 77 (skipped) when Xvfb, openbox, trayer or the X tools are missing.
set -u
. "$(dirname "$0")/smoke_common.sh"

zeb=${1:?usage: smoke_openbox.sh ZEB_PROGRAM SCREENSHOT_FOLDER}
shots=${2:?usage: smoke_openbox.sh ZEB_PROGRAM SCREENSHOT_FOLDER}

need_tools Xvfb openbox trayer xdotool xwininfo xdpyinfo xprop import

work=$(mktemp -d "${TMPDIR:-/tmp}/zeb-openbox.XXXXXX")
mkdir -p "$shots"
failure_shot=openbox-failure
work_to_remove=$work
stop_at_exit second_pid zeb_pid trayer_pid openbox_pid xvfb_pid

# Both Zebs, the window manager and the display have their say in a
# failure report.
show_logs() {
  for f in zeb.err second.err openbox.err xvfb.err; do
    [ -f "$work/$f" ] && sed "s/^/$f: /" "$work/$f"
  done
}

# "X Y W H WID" of Zeb's tray icon, in place of the common one: the window
# manager's frames reparent every top-level window here, so the icon is the
# small window of its class docked in the tray along the top or the bottom
# edge (the dialogs and the menu are larger).
tray_icon() {
  for w in $(xdotool search --onlyvisible --class zeb 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" -le 40 ] && [ "$HEIGHT" -le 40 ] && { [ "$Y" -lt 40 ] || [ "$Y" -ge 728 ]; }; then
      echo "$X $Y $WIDTH $HEIGHT $w"
      return 0
    fi
  done
  return 1
}

# Whether the tray icon has docked along the bottom edge.
icon_at_bottom() {
  set -- $(tray_icon) 0 0
  [ "$2" -ge 728 ]
}
# A fingerprint of the tray icon's pixels: the icon of each state differs.
icon_print() { import -window root -crop "${icon_w}x${icon_h}+${icon_x}+${icon_y}" rgb:- 2>/dev/null | md5sum; }
icon_is() { [ "$(icon_print)" = "$1" ]; }
icon_is_not() { [ "$(icon_print)" != "$1" ]; }

# The window of Zeb's class whose title is exactly $1 (mapped or not).
zeb_window() {
  for w in $(xdotool search --name "^$1\$" 2>/dev/null); do
    if xprop -id "$w" WM_CLASS 2>/dev/null | grep -qi '"zeb"'; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
unmapped() { ! mapped "$1"; }
net_wm_name() { xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = //p'; }
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
# The window $1 carries the title $2 as _NET_WM_NAME, which the window
# manager draws; $3 names the window in the messages.
check_title() {
  title=$(net_wm_name "$1")
  [ "$title" = "\"$2\"" ] || fail "_NET_WM_NAME of the $3 is $title"
  echo "$3: _NET_WM_NAME $title"
}

# A left click on the tray icon opens the popup box inside the work area
# "$3" that the tray along the edge $2 leaves (never over the tray or the
# icon), titled "Zeb"; the screenshot is $1. Esc closes it again.
popup_in_work_area() {
  name=$1 edge=$2 want_area=$3
  wait_for 50 sh -c "xprop -root _NET_WORKAREA | grep -q '= $(echo "$want_area" | sed 's/ /, /g')'" ||
    fail "with the tray at the $edge the work area is not $want_area: $(xprop -root _NET_WORKAREA)"
  read_work_area
  icon="$icon_x $icon_y $icon_w $icon_h"
  click_for_popup
  set -- $(zeb_window_of_size 220 150)
  popup_place "$cx" "$cy"
  [ "$1" = "$want_x" ] && [ "$2" = "$want_y" ] ||
    fail "popup box at $1,$2 with the tray at the $edge, expected $want_x,$want_y"
  box_x=$1 box_y=$2 box=$5
  set -- $area
  [ "$box_y" -ge "$2" ] && [ $((box_y + 150)) -le $(($2 + $4)) ] ||
    fail "the popup box at $box_x,$box_y covers the tray at the $edge"
  echo "popup box, tray at the $edge: 220x150 at $box_x,$box_y in the work area $area (icon at $icon_x,$icon_y)"
  check_title "$box" Zeb "popup box"
  sleep 1.5  # a line has scrolled into view
  shot "$name"
  xdotool key Escape
  wait_for 30 no_zeb_window_of_size 220 150 || fail "Esc did not close the popup box"
}

# --- the desktop: Xvfb, openbox, a tray ------------------------------------
start_xvfb
HOME=$work openbox --config-file /etc/xdg/openbox/rc.xml >"$work/openbox.err" 2>&1 &
openbox_pid=$!
wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"
start_trayer top --SetPartialStrut true
sleep 1

# --- Zeb in a folder with one empty *.MSG area (nothing new: still icon) ----
mkdir -p "$work/netmail"
printf 'CheckingInterval 600\r\nPopupBoxWidth 220\r\nPopupBoxHeight 150\r\n\r\nArea DEMO.NETMAIL\r\nPath %s/netmail\r\nType MSG\r\n\r\n' \
  "$work" >"$work/zeb.ctl"
(cd "$work" && exec env QT_QPA_PLATFORM=xcb "$zeb" 2>"$work/zeb.err") &
zeb_pid=$!
find_tray_icon
sleep 1.5  # the first scan has ended: the normal icon
normal=$(icon_print)
shot openbox-tray

# --- left click: the popup box below a tray at the top, above one at the
# bottom (the tray's room is off the work area) ------------------------------
popup_in_work_area openbox-popup-top-tray top "0 32 1024 736"
kill "$trayer_pid" && wait "$trayer_pid" 2>/dev/null
start_trayer bottom --SetPartialStrut true
wait_for 150 icon_at_bottom || fail "the tray icon did not dock at the bottom"
find_tray_icon
sleep 1.5  # drawn in its new place
normal=$(icon_print)
popup_in_work_area openbox-popup-bottom-tray bottom "0 0 1024 736"

# --- the options dialog: its title as drawn, minimised, brought back ------
open_menu
xdotool key o
wait_for 50 zeb_window Options || fail "the options dialog did not open"
options=$(zeb_window Options)
wait_for 50 mapped "$options" || fail "the options dialog is not shown"
check_title "$options" Options "options dialog"
xprop -id "$options" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "the options dialog asks for a task bar entry"
wait_for 50 icon_is_not "$normal" || fail "the tray did not show the busy state"
busy=$(icon_print)
sleep 0.5  # drawn
shot openbox-options
xdotool windowminimize "$options"
wait_for 50 unmapped "$options" || fail "the options dialog did not minimise"
sleep 0.5  # the window manager's animation
shot openbox-options-minimised
zeb_running || fail "Zeb ended when the dialog was minimised"
open_menu
xdotool key o
wait_for 50 mapped "$options" || fail "\"&Options...\" did not bring the minimised dialog back"
wait_for 50 active_is "$options" || fail "the dialog came back without the keyboard"
echo "options dialog: back from minimised, active"
sleep 0.5  # drawn
shot openbox-options-back
icon_is "$busy" || fail "the tray left the busy state while the dialog is open"
# On another desktop, and behind another window.
if xdotool set_desktop_for_window "$options" 1 2>/dev/null && wait_for 50 unmapped "$options"; then
  open_menu
  xdotool key o
  wait_for 50 mapped "$options" || fail "\"&Options...\" did not bring the dialog back from another desktop"
  wait_for 50 active_is "$options" || fail "the dialog came back from another desktop without the keyboard"
  echo "options dialog: back from another desktop, active"
  sleep 0.5  # drawn
  shot openbox-options-from-other-desktop
fi
xdotool key Escape
wait_for 50 unmapped "$options" || fail "Esc did not close the options dialog"
wait_for 100 icon_is "$normal" || fail "the tray stayed busy after the dialog closed"
echo "tray: busy state ended after the dialog closed"
shot openbox-after-options

# --- a second Zeb in the same folder ---------------------------------------
(cd "$work" && exec env QT_QPA_PLATFORM=xcb "$zeb" 2>"$work/second.err") &
second_pid=$!
wait_for 100 grep -q "Zeb is already running in $work." "$work/second.err" ||
  fail "the second Zeb did not say that one runs already"
wait_for 50 sh -c 'xdotool search --onlyvisible --name "^Zeb\$"' || fail "no box from the second Zeb"
sleep 0.5  # drawn
shot openbox-already-running
box=$(xdotool search --onlyvisible --name '^Zeb$' | head -n1)
xdotool windowactivate --sync "$box" 2>/dev/null
xdotool key Return
await_end second_pid "the second Zeb did not end"
[ "$status" -eq 1 ] || fail "the second Zeb ended with status $status"
zeb_running || fail "the first Zeb ended with the second"
tray_icon >/dev/null || fail "the first Zeb's tray icon went away"
echo "second Zeb: said so and ended with 1; the first runs on"

# --- Exit while the area editor is open (and minimised) --------------------
open_menu
xdotool key o
wait_for 50 zeb_window Options || fail "the options dialog did not open again"
options=$(zeb_window Options)
wait_for 50 mapped "$options" || fail "the options dialog is not shown again"
wait_for 50 active_is "$options" || xdotool windowactivate --sync "$options"
xdotool key alt+a
wait_for 50 zeb_window Area || fail "the area editor did not open"
editor=$(zeb_window Area)
wait_for 50 mapped "$editor" || fail "the area editor is not shown"
check_title "$editor" Area "area editor"
# Ok with nothing filled in: the error box, titled "Error".
wait_for 50 active_is "$editor" || xdotool windowactivate --sync "$editor"
xdotool key Return
wait_for 50 zeb_window Error || fail "no error box for an empty echotag"
error=$(zeb_window Error)
wait_for 50 mapped "$error" || fail "the error box is not shown"
check_title "$error" Error "error box"
sleep 0.5  # drawn
shot openbox-error-box
xdotool key Return
wait_for 50 unmapped "$error" || fail "the error box did not close"
shot openbox-area-editor
xdotool windowminimize "$editor"
wait_for 50 unmapped "$editor" || fail "the area editor did not minimise"
sleep 0.5
shot openbox-area-editor-minimised
open_menu
shot openbox-menu-over-editor
xdotool key x
await_end zeb_pid "Zeb did not end after Exit with the area editor open"
[ "$status" -eq 0 ] || fail "Zeb ended with status $status"
grep -q "$(printf 'Area DEMO.NETMAIL\r')" "$work/zeb.ctl" || fail "zeb.ctl was not written on the way out"
echo "Exit with the area editor open: status 0, zeb.ctl saved"

# --- no display --------------------------------------------------------------
out=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$zeb" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "without a display Zeb ended with status $status"
[ "$out" = "zeb: cannot open a display (DISPLAY or WAYLAND_DISPLAY is not set or not reachable)" ] ||
  fail "without a display Zeb said: $out"
echo "no display: status 1, \"$out\""
echo "screenshots in: $shots"
echo "PASS"
