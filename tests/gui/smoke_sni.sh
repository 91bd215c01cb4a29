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
. "$(dirname "$0")/smoke_common.sh"

zeb=${1:?usage: smoke_sni.sh ZEB_PROGRAM SCREENSHOT_FOLDER}
case $zeb in /*) ;; *) zeb=$(pwd)/$zeb ;; esac
shots=${2:?usage: smoke_sni.sh ZEB_PROGRAM SCREENSHOT_FOLDER}

if [ "${ZEB_SNI_INSIDE:-}" != 1 ]; then
  need_tools xfce4-panel dbus-run-session gdbus Xvfb xdotool xwininfo xdpyinfo xprop md5sum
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
failure_shot=sni-failure
stop_at_exit zeb_pid panel_pid wm_pid xvfb_pid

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

visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }

# --- the desktop: a display and the panel with its status tray -------------
start_xvfb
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
make_netmail "$work/z/netmail"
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
  reparented "$w" && fail "an XEmbed icon docked as well"
done
item_property Title | grep -q "Zeb" || fail "item title: $(item_property Title)"

# The hint is the item's tooltip; with new mail the icon blinks.
wait_for 100 tooltip_says "Total 2 new message(s). Click for details." ||
  fail "tooltip: $(item_property ToolTip | cut -c1-200)"
echo "tooltip: Total 2 new message(s). Click for details."
# Below the hint the tooltip lists the areas with news.
tooltip_says "DEMO.NETMAIL: 2 new" || fail "no area line in the tooltip: $(item_property ToolTip | cut -c1-300)"
echo "tooltip, second line: DEMO.NETMAIL: 2 new"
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
shot sni-tray-closeup 120x40+$(($1 - 40))+$(($2 > 5 ? $2 - 5 : 0))

# --- left click: the popup box next to the pointer ---------------------------
click_for_popup
set -- $(zeb_window_of_size 220 150)
# Inside the work area: below the panel where the window manager takes the
# panel's room off it. The item tells no icon place, so only the work area
# keeps the box off the panel.
read_work_area
echo "work area: ${area:-the whole screen}"
popup_place "$cx" "$cy"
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
wait_for 100 off_bus StatusNotifierWatcher ||
  fail "the watcher stayed after the panel quit"
zeb_running || fail "Zeb ended with the panel"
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
sleep 0.3
menu_up() { [ "$(xdotool search --onlyvisible --name '' 2>/dev/null | wc -l)" -gt "$before" ]; }
xdotool click 3
if ! wait_for 50 menu_up; then
  # A click lost on a loaded machine is given once more.
  xdotool click 3
  wait_for 50 menu_up || fail "no menu after a right click"
fi
no_zeb_window_of_size 220 150 || fail "a right click opened the popup box"
sleep 0.5
shot sni-menu

# --- "E&xit": the program ends with status 0 --------------------------------
xdotool key x
await_end zeb_pid "Zeb did not end after Exit"
[ "$status" -eq 0 ] || fail "Zeb ended with status $status"
[ -f "$work/z/reader.mark" ] && fail "Exit started the reader"
echo "Zeb ended with status 0"
echo "screenshots in: $shots"
echo "PASS"
