#!/bin/sh
# Smoke test of the real program in a StatusNotifierItem host: Debian's
# xfce4-panel (its status tray) on a private session bus and a virtual X
# display. Zeb's item registers with the watcher (not an XEmbed icon), shows
# the hint as its tooltip and blinks while there is new mail; a left click
# opens the popup box next to the pointer, a right click opens the menu, and
# "Exit" ends Zeb with status 0.
# Usage: smoke_sni.sh ZEB_PROGRAM SCREENSHOT_FOLDER
# Exits 77 (skipped) when xfce4-panel, Xvfb, dbus-run-session or the X tools
# are missing.
set -u

zeb=${1:?usage: smoke_sni.sh ZEB_PROGRAM SCREENSHOT_FOLDER}
case $zeb in /*) ;; *) zeb=$(pwd)/$zeb ;; esac
shots=${2:?usage: smoke_sni.sh ZEB_PROGRAM SCREENSHOT_FOLDER}

if [ "${ZEB_SNI_INSIDE:-}" != 1 ]; then
  for tool in xfce4-panel dbus-run-session gdbus Xvfb xdotool xwininfo xdpyinfo md5sum; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed"
      exit 77
    fi
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/zeb-sni.XXXXXX")
  # The panel keeps its settings under HOME; a fresh one gets the default
  # panels, with the status tray.
  ZEB_SNI_INSIDE=1 ZEB_SNI_WORK=$work HOME=$work/home XDG_CONFIG_HOME=$work/home/.config \
    XDG_CACHE_HOME=$work/home/.cache XDG_DATA_HOME=$work/home/.local/share \
    dbus-run-session -- sh "$0" "$@"
  status=$?
  rm -rf "$work"
  exit $status
fi

work=$ZEB_SNI_WORK
mkdir -p "$shots" "$HOME" "$work/xdg"
chmod 700 "$work/xdg"
export XDG_RUNTIME_DIR="$work/xdg"
have_import=no
command -v import >/dev/null 2>&1 && have_import=yes
xvfb_pid=""
panel_pid=""
zeb_pid=""

stop() {
  # Only what this script started, by its process id.
  for pid in $zeb_pid $panel_pid ${wm_pid:-} $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
}
trap stop EXIT
trap 'exit 1' INT TERM

shot() {
  [ "$have_import" = yes ] || return 0
  import -window root "$shots/$1.png" 2>/dev/null && echo "screenshot: $shots/$1.png"
}

fail() {
  echo "FAIL: $*"
  [ -f "$work/zeb.err" ] && sed 's/^/zeb: /' "$work/zeb.err"
  shot sni-failure
  exit 1
}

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

bus_names() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames 2>/dev/null
}
watcher_up() { bus_names | grep -q "'org.kde.StatusNotifierWatcher'"; }
# The items the watcher knows, one per line (":1.23/StatusNotifierItem" or
# "org.kde.StatusNotifierItem-PID-N/StatusNotifierItem").
items() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems \
    2>/dev/null | tr -d "(<[]>,)'" | tr ' ' '\n' | grep '/' 
}
have_item() { [ -n "$(items)" ]; }
item_property() {  # name
  gdbus call --session --dest "$item_bus" --object-path "$item_path" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1" 2>/dev/null
}
tooltip_says() { item_property ToolTip | grep -qF "$1"; }

# "X Y W H" of the panel's status tray: the socket of the external plugin
# process that runs the systray module.
status_tray() {
  for w in $(xdotool search --onlyvisible --class wrapper-2.0 2>/dev/null); do
    pid=$(xdotool getwindowpid "$w" 2>/dev/null) || continue
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q systray || continue
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" -gt 8 ] || continue
    echo "$X $Y $WIDTH $HEIGHT"
    return 0
  done
  return 1
}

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
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }

# --- the desktop: a display and the panel with its status tray -------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
wait_for 100 grep -q . "$work/display" || fail "Xvfb did not start"
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY
wait_for 100 xdpyinfo || fail "display $DISPLAY does not answer"
echo "display: $DISPLAY"
# A window manager where there is one, as on a real desktop: it decides
# whether a window started from a D-Bus call may take the focus.
wm_pid=""
if command -v openbox >/dev/null 2>&1; then
  openbox --sm-disable >"$work/wm.out" 2>&1 &
  wm_pid=$!
fi
xfce4-panel --disable-wm-check >"$work/panel.out" 2>&1 &
panel_pid=$!
wait_for 300 watcher_up || fail "xfce4-panel took no org.kde.StatusNotifierWatcher"

# --- Zeb, with one area of two new messages and a reader ---------------------
mkdir -p "$work/z/netmail"
for n in 1 2; do
  head -c 190 /dev/zero >"$work/z/netmail/$n.msg"
  printf 'Hello %s\r' "$n" >>"$work/z/netmail/$n.msg"
done
printf 'CheckingInterval 60\nNotify No\nReaderCommand sh -c "echo read > reader.mark"\n\nArea DEMO.NETMAIL\nPath %s/z/netmail/\nType MSG\n' \
  "$work" >"$work/z/zeb.ctl"
(cd "$work/z" && exec env QT_QPA_PLATFORM=xcb "$zeb" 2>"$work/zeb.err") &
zeb_pid=$!
wait_for 100 have_item || fail "no StatusNotifierItem registered"
item=$(items | head -n1)
item_bus=${item%%/*}
item_path=/${item#*/}
echo "item: $item_bus $item_path"
grep -q "no system tray" "$work/zeb.err" && fail "Zeb found no tray"
# The item, not an XEmbed icon docked in the same panel.
for w in $(xdotool search --class zeb 2>/dev/null); do
  parent=$(xwininfo -children -id "$w" | awk '/Parent window id:/{print $4}')
  root=$(xwininfo -root | awk '/Window id:/{print $4}')
  [ "$(printf '%d' "$parent")" = "$(printf '%d' "$root")" ] || fail "an XEmbed icon docked as well"
done
item_property Title | grep -q "Zeb" || fail "item title: $(item_property Title)"

# The hint is the item's tooltip; with new mail the icon blinks.
wait_for 100 tooltip_says "Total 2 new message(s). Click for details." ||
  fail "tooltip: $(item_property ToolTip | cut -c1-200)"
echo "tooltip: Total 2 new message(s). Click for details."
pixmaps=""
for i in 1 2 3 4 5 6 7 8; do
  pixmaps="$pixmaps $(item_property IconPixmap | md5sum | cut -c1-8)"
  sleep 0.25
done
[ "$(echo "$pixmaps" | tr ' ' '\n' | grep . | sort -u | wc -l)" -ge 2 ] || fail "the icon does not blink: $pixmaps"
echo "icon pixmaps over 2 s: $pixmaps"

wait_for 100 status_tray || fail "no status tray in the panel"
set -- $(status_tray)
cx=$(($1 + $3 / 2))
cy=$(($2 + $4 / 2))
echo "status tray: $3x$4 at $1,$2"
sleep 0.5
shot sni-tray
if [ "$have_import" = yes ]; then
  import -window root -crop 120x40+$(($1 - 40))+$(($2 > 5 ? $2 - 5 : 0)) "$shots/sni-tray-closeup.png" 2>/dev/null &&
    echo "screenshot: $shots/sni-tray-closeup.png"
fi

# --- left click: the popup box next to the pointer ---------------------------
xdotool mousemove "$cx" "$cy"
sleep 0.3
xdotool click 1
wait_for 50 zeb_window_of_size 220 150 || fail "no popup box after a left click"
set -- $(zeb_window_of_size 220 150)
want_x=$cx
[ $((want_x + 220)) -gt 1024 ] && want_x=$((1024 - 220))
want_y=$((cy - 4))
[ $((want_y + 150)) -gt 768 ] && want_y=$((768 - 150))
[ "$want_y" -lt 0 ] && want_y=0
[ "$1" = "$want_x" ] && [ "$2" = "$want_y" ] || fail "popup box at $1,$2, expected $want_x,$want_y"
echo "popup box: 220x150 at $1,$2"
# A tray program's windows stay out of the panel's task list.
xprop -id "$5" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "the popup box asks for a task bar entry"
sleep 1.5
# Still open: it took the focus, so it does not close by itself.
zeb_window_of_size 220 150 >/dev/null || fail "the popup box closed by itself"
shot sni-popup
xdotool key Escape
wait_for 30 no_zeb_window_of_size 220 150 || fail "Esc did not close the popup box"

# --- the panel restarts: the item registers again ---------------------------
xfce4-panel --quit >/dev/null 2>&1
wait "$panel_pid" 2>/dev/null
panel_pid=""
wait_for 100 sh -c '! gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames | grep -q StatusNotifierWatcher' ||
  fail "the watcher stayed after the panel quit"
kill -0 "$zeb_pid" 2>/dev/null || fail "Zeb ended with the panel"
xfce4-panel --disable-wm-check >>"$work/panel.out" 2>&1 &
panel_pid=$!
wait_for 300 watcher_up || fail "the restarted panel took no org.kde.StatusNotifierWatcher"
wait_for 100 have_item || fail "the item did not register with the restarted panel"
wait_for 100 status_tray || fail "no status tray in the restarted panel"
set -- $(status_tray)
cx=$(($1 + $3 / 2))
cy=$(($2 + $4 / 2))
echo "the item registered again after the panel restarted"

# --- right click: the menu ---------------------------------------------------
before=$(visible_windows)
xdotool mousemove "$cx" "$cy"
xdotool click 3
wait_for 50 sh -c "[ \$(xdotool search --onlyvisible --name '' 2>/dev/null | wc -l) -gt $before ]" ||
  fail "no menu after a right click"
no_zeb_window_of_size 220 150 || fail "a right click opened the popup box"
sleep 0.5
shot sni-menu

# --- "E&xit": the program ends with status 0 --------------------------------
xdotool key x
wait_for 100 sh -c "! kill -0 $zeb_pid" || fail "Zeb did not end after Exit"
wait "$zeb_pid"
status=$?
zeb_pid=""
[ "$status" -eq 0 ] || fail "Zeb ended with status $status"
[ -f "$work/z/reader.mark" ] && fail "Exit started the reader"
echo "Zeb ended with status 0"
echo "screenshots in: $shots"
echo "PASS"
