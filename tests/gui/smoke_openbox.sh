#!/bin/sh
# Smoke test of the real program on a desktop with a window manager
# (openbox) and a stand-alone tray: the dialogs carry their own titles as
# the window manager draws them; a minimised options dialog, or one left on
# another desktop, comes back through "&Options..." and the tray leaves the
# busy state once it closes;
# "Exit" ends Zeb with status 0 while the area editor is open (minimised,
# even); a second Zeb in the same folder says so and ends with 1 while the
# first runs on; without a display Zeb ends with 1 and says why.
# Usage: smoke_openbox.sh ZEB_PROGRAM SCREENSHOT_FOLDER
# Exits 77 (skipped) when Xvfb, openbox, trayer or the X tools are missing.
set -u

zeb=${1:?usage: smoke_openbox.sh ZEB_PROGRAM SCREENSHOT_FOLDER}
shots=${2:?usage: smoke_openbox.sh ZEB_PROGRAM SCREENSHOT_FOLDER}

for tool in Xvfb openbox trayer xdotool xwininfo xdpyinfo xprop import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zeb-openbox.XXXXXX")
mkdir -p "$shots"
xvfb_pid=""
openbox_pid=""
trayer_pid=""
zeb_pid=""
second_pid=""

stop() {
  # Only what this script started, by its process id.
  for pid in $second_pid $zeb_pid $trayer_pid $openbox_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 1' INT TERM

shot() {
  import -window root "$shots/$1.png" 2>/dev/null && echo "screenshot: $shots/$1.png"
}

fail() {
  echo "FAIL: $*"
  for f in zeb.err second.err; do
    [ -f "$work/$f" ] && sed "s/^/$f: /" "$work/$f"
  done
  shot openbox-failure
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

zeb_running() { kill -0 "$zeb_pid" 2>/dev/null; }

# "X Y W H WID" of Zeb's tray icon: the small window of its class docked in
# the tray along the top edge (the dialogs and the menu are larger, and the
# window manager's frames hold them).
tray_icon() {
  for w in $(xdotool search --onlyvisible --class zeb 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" -le 40 ] && [ "$HEIGHT" -le 40 ] && [ "$Y" -lt 40 ]; then
      echo "$X $Y $WIDTH $HEIGHT $w"
      return 0
    fi
  done
  return 1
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

open_menu() {
  before=$(xdotool search --onlyvisible --class zeb 2>/dev/null | wc -l)
  xdotool mousemove "$cx" "$cy"
  xdotool click 3
  wait_for 50 sh -c "[ \$(xdotool search --onlyvisible --class zeb 2>/dev/null | wc -l) -gt $before ]" ||
    fail "no menu after a right click"
  sleep 0.3
}

# --- the desktop: Xvfb, openbox, a tray ------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
wait_for 100 grep -q . "$work/display" || fail "Xvfb did not start"
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY
wait_for 100 xdpyinfo || fail "display $DISPLAY does not answer"
echo "display: $DISPLAY"
HOME=$work openbox --config-file /etc/xdg/openbox/rc.xml >"$work/openbox.err" 2>&1 &
openbox_pid=$!
wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"
trayer --edge top --align right --widthtype request --height 32 --SetDockType true 2>"$work/trayer.err" &
trayer_pid=$!
sleep 1

# --- Zeb in a folder with one empty *.MSG area (nothing new: still icon) ----
mkdir -p "$work/netmail"
printf 'CheckingInterval 600\r\nPopupBoxWidth 220\r\nPopupBoxHeight 150\r\n\r\nArea DEMO.NETMAIL\r\nPath %s/netmail\r\nType MSG\r\n\r\n' \
  "$work" >"$work/zeb.ctl"
(cd "$work" && exec env QT_QPA_PLATFORM=xcb "$zeb" 2>"$work/zeb.err") &
zeb_pid=$!
wait_for 150 tray_icon || fail "the tray icon did not appear"
set -- $(tray_icon)
icon_x=$1 icon_y=$2 icon_w=$3 icon_h=$4
cx=$((icon_x + icon_w / 2))
cy=$((icon_y + icon_h / 2))
echo "tray icon: ${icon_w}x${icon_h} at $icon_x,$icon_y"
sleep 1.5  # the first scan has ended: the normal icon
normal=$(icon_print)
shot openbox-tray

# --- the options dialog: its title as drawn, minimised, brought back ------
open_menu
xdotool key o
wait_for 50 zeb_window Options || fail "the options dialog did not open"
options=$(zeb_window Options)
wait_for 50 mapped "$options" || fail "the options dialog is not shown"
title=$(net_wm_name "$options")
[ "$title" = '"Options"' ] || fail "_NET_WM_NAME of the options dialog is $title"
echo "options dialog: _NET_WM_NAME $title"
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
wait_for 100 sh -c "! kill -0 $second_pid" || fail "the second Zeb did not end"
wait "$second_pid"
status=$?
second_pid=""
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
title=$(net_wm_name "$editor")
[ "$title" = '"Area"' ] || fail "_NET_WM_NAME of the area editor is $title"
echo "area editor: _NET_WM_NAME $title"
# Ok with nothing filled in: the error box, titled "Error".
wait_for 50 active_is "$editor" || xdotool windowactivate --sync "$editor"
xdotool key Return
wait_for 50 zeb_window Error || fail "no error box for an empty echotag"
error=$(zeb_window Error)
wait_for 50 mapped "$error" || fail "the error box is not shown"
title=$(net_wm_name "$error")
[ "$title" = '"Error"' ] || fail "_NET_WM_NAME of the error box is $title"
echo "error box: _NET_WM_NAME $title"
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
wait_for 100 sh -c "! kill -0 $zeb_pid" || fail "Zeb did not end after Exit with the area editor open"
wait "$zeb_pid"
status=$?
zeb_pid=""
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
