#!/bin/sh
# The popup box on Wayland, in headless compositors run as an ordinary user
# on a private session bus. Under sway with waybar (its tray is the
# StatusNotifierItem host), once with the bar at the top and once at the
# bottom, Zeb's item is activated over D-Bus as the bar would: the box is a
# layer surface in the PopupCorner (TopRight, then BottomRight), beside the
# bar and not over it (found in grim's screenshot), no window of Zeb shows
# up in sway's tree, Escape closes the box and a second activation closes it
# as well; with a virtual pointer (zebvpointer, where built) a click on the
# box closes it, and so does a click on a window beside it (Qt on wayland;
# at the top also on xcb through XWayland). Under
# weston, which has no layer shell, the box is the old window
# (through XWayland, where the X tools see it; weston offers grim nothing to
# shoot) and Zeb says once why; with a Wayland display Zeb cannot reach it
# opens the window too and says why.
# Usage: smoke_wayland.sh ZEB_PROGRAM SCREENSHOT_FOLDER
# Exits 77 (skipped) when sway, waybar, grim, wtype, weston, ImageMagick,
# the bus tools or a non-root user to run them as are missing.
set -u
. "$(dirname "$0")/smoke_common.sh"

zeb=${1:?usage: smoke_wayland.sh ZEB_PROGRAM SCREENSHOT_FOLDER}
case $zeb in /*) ;; *) zeb=$(pwd)/$zeb ;; esac
shots=${2:?usage: smoke_wayland.sh ZEB_PROGRAM SCREENSHOT_FOLDER [VIRTUAL_POINTER]}
# zebvpointer, where built: clicks on the box and on a window beside it.
vpointer=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

# The screen and the box, as the configurations below set them.
screen_w=1280
screen_h=800
box_w=220
box_h=150
margin=4

if [ "${ZEB_WAYLAND_INSIDE:-}" != 1 ]; then
  need_tools sway swaymsg waybar grim wtype weston Xwayland xdotool xwininfo convert gdbus dbus-run-session
  [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || {
    echo "SKIP: python3-dbus and python3-gi are not installed"
    exit 77
  }
  mkdir -p "$shots"
  work=$(mktemp -d "${TMPDIR:-/tmp}/zeb-wayland.XXXXXX")
  chmod 755 "$work"
  # sway refuses to run as root: as root, the session runs as a user of
  # its own (made once, without a home or a login).
  if [ "$(id -u)" -eq 0 ]; then
    user=${ZEB_WAYLAND_USER:-zebwayland}
    if ! id "$user" >/dev/null 2>&1; then
      command -v useradd >/dev/null 2>&1 || { echo "SKIP: no useradd to make a user for sway"; rm -rf "$work"; exit 77; }
      useradd --system --no-create-home --shell /usr/sbin/nologin "$user" || { rm -rf "$work"; exit 77; }
    fi
    as_user="runuser -u $user --"
  else
    as_user=""
  fi
  # The program as the user can run it, wherever the build folder is.
  cp "$zeb" "$work/zeb"
  if [ -n "$vpointer" ] && command -v weston-flower >/dev/null 2>&1; then
    cp "$vpointer" "$work/zebvpointer"
  fi
  cp "$here/smoke_common.sh" "$here/smoke_wayland.sh" "$here/sni_watcher.py" "$work/"
  mkdir "$work/shots"
  [ -z "$as_user" ] || chown -R "$user" "$work"
  status=0
  for run in top bottom weston; do
    echo "--- $run"
    $as_user env ZEB_WAYLAND_INSIDE=1 ZEB_WAYLAND_WORK="$work/$run" ZEB_WAYLAND_RUN=$run HOME="$work" \
      dbus-run-session -- sh "$work/smoke_wayland.sh" "$work/zeb" "$work/shots" \
      $( [ -x "$work/zebvpointer" ] && echo "$work/zebvpointer") || status=1
    [ $status -eq 0 ] || break
  done
  cp "$work"/shots/*.png "$shots/" 2>/dev/null
  rm -rf "$work"
  exit $status
fi

# --- inside: one compositor session as the user ------------------------------
work=$ZEB_WAYLAND_WORK
run=$ZEB_WAYLAND_RUN
mkdir -p "$work/xdg" "$work/z"
chmod 700 "$work/xdg"
export XDG_RUNTIME_DIR="$work/xdg"
export XDG_CONFIG_HOME="$work/config"
failure_shot=wayland-$run-failure
stop_at_exit zeb_pid watcher_pid compositor_pid

show_logs() {
  for f in "$work"/*.err; do
    [ -f "$f" ] && grep -iv drm "$f" | grep -v '^ *$' | sed "s|^|$(basename "$f" .err): |" | head -n 30
  done
}
shot() {
  grim "$shots/$1.png" 2>/dev/null && echo "screenshot: $shots/$1.png"
}

# Clicks the item as a panel does, with a place relative to the icon.
activate() {
  gdbus call --session --dest "$item_bus" --object-path "$item_path" \
    --method org.kde.StatusNotifierItem.Activate 5 5 >/dev/null || fail "Activate failed"
}
wayland_up() { ls "$XDG_RUNTIME_DIR"/wayland-* >/dev/null 2>&1; }

# Zeb with one area of two new messages; $1 is the platform.
start_zeb() {
  make_netmail "$work/z/netmail"
  printf 'CheckingInterval 3600\nNotify No\n%sArea DEMO.NETMAIL\nPath netmail\nType MSG\n' "$corner_line" \
    >"$work/z/zeb.ctl"
  (cd "$work/z" && exec env QT_QPA_PLATFORM="$1" "$zeb" 2>"$work/zeb.err") &
  zeb_pid=$!
  wait_for 150 have_item || fail "no StatusNotifierItem registered"
  item=$(items | tail -n1)
  item_bus=${item%%/*}
  item_path=/${item#*/}
  echo "item: $item_bus $item_path"
}

if [ "$run" = weston ]; then
  # --- weston: no layer shell, so the box is the window it always was -------
  weston --backend=headless-backend.so --width=$screen_w --height=$screen_h --xwayland \
    --socket=wayland-1 >"$work/weston.err" 2>&1 &
  compositor_pid=$!
  wait_for 150 wayland_up || fail "weston did not start"
  export WAYLAND_DISPLAY=wayland-1
  # weston names the display of its XWayland (started with the first client).
  wait_for 150 grep -q "listening on display" "$work/weston.err" || fail "no XWayland display"
  DISPLAY=$(sed -n 's/.*listening on display \(:[0-9]*\).*/\1/p' "$work/weston.err" | head -n1)
  export DISPLAY
  /usr/bin/python3 "$work/../sni_watcher.py" 2>"$work/watcher.err" &
  watcher_pid=$!
  wait_for 100 watcher_up || fail "the watcher did not start"
  corner_line=""
  # Zeb on xcb through XWayland: the X tools see its windows.
  start_zeb xcb
  activate
  wait_for 100 zeb_window_of_size $box_w $box_h || fail "no popup window under weston"
  echo "popup window under weston: $(zeb_window_of_size $box_w $box_h)"
  grep -q "no layer shell" "$work/zeb.err" || fail "Zeb did not say why the box is a window"
  [ "$(grep -c 'popup box opens as a window' "$work/zeb.err")" = 1 ] || fail "the reason was not said once"
  echo "zeb said: $(grep 'no layer shell' "$work/zeb.err")"
  # Closed and opened again, it is said no second time.
  set -- $(zeb_window_of_size $box_w $box_h)
  xdotool key --window "$5" Escape
  wait_for 100 no_zeb_window_of_size $box_w $box_h || fail "Escape did not close the window"
  activate
  sleep 1
  [ "$(grep -c 'popup box opens as a window' "$work/zeb.err")" = 1 ] || fail "the reason was said again"
  kill "$zeb_pid" && wait "$zeb_pid" 2>/dev/null
  zeb_pid=""
  echo "weston: the popup box is a window, the reason said once"
  exit 0
fi

# --- sway with waybar at the top or the bottom ---------------------------------
bar_h=30
mkdir -p "$XDG_CONFIG_HOME/waybar"
printf '{ "position": "%s", "height": %s, "modules-right": ["tray"], "tray": { "spacing": 4 } }\n' "$run" $bar_h \
  >"$XDG_CONFIG_HOME/waybar/config"
cat >"$work/sway.conf" <<EOF
output HEADLESS-1 resolution ${screen_w}x${screen_h}
output * bg #3a6ea5 solid_color
bar {
  swaybar_command waybar
}
exec sh -c 'echo \$DISPLAY >$work/xdisplay'
EOF
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$work/sway.conf" >"$work/sway.err" 2>&1 &
compositor_pid=$!
wait_for 150 wayland_up || fail "sway did not start"
WAYLAND_DISPLAY=$(basename "$(ls -d "$XDG_RUNTIME_DIR"/wayland-* | grep -v lock | head -n1)")
export WAYLAND_DISPLAY
SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.* | head -n1)
export SWAYSOCK
wait_for 150 watcher_up || fail "waybar took no org.kde.StatusNotifierWatcher"

if [ "$run" = top ]; then
  corner=TopRight
  want_x=$((screen_w - margin - box_w))
  want_y=$((bar_h + margin))
else
  corner=BottomRight
  want_x=$((screen_w - margin - box_w))
  want_y=$((screen_h - bar_h - margin - box_h))
fi
corner_line="PopupCorner $corner
"
start_zeb wayland
sleep 1

# The box's inside is the only black in the right part of the screen (a
# window the test opens stays left of it): "W H X Y" of it.
right=$((screen_w - 400))
black_box() {
  grim "$work/now.png" 2>/dev/null || return 1
  convert "$work/now.png" -crop 400x$screen_h+$right+0 +repage -fill white +opaque black -format '%@' info: \
    2>/dev/null | sed -n 's/^\([0-9]*\)x\([0-9]*\)+\([0-9]*\)+\([0-9]*\)$/\1 \2 \3 \4/p' |
    { read -r bw bh bx by; [ -n "${by:-}" ] && echo "$bw $bh $((bx + right)) $by"; }
}
box_shown() { set -- $(black_box); [ $# -eq 4 ] && [ "$1" -gt 0 ]; }
box_gone() { ! box_shown; }
zeb_in_tree() { swaymsg -t get_tree | grep -q '"app_id": "zeb"'; }

box_gone || fail "something black on the screen before the box opens"
activate
wait_for 100 box_shown || fail "no popup box after Activate"
sleep 0.5
set -- $(black_box)
# The frame is one pixel wide; inside it the box is black.
echo "popup box: black inside ${1}x$2 at $3,$4; expected the box at $want_x,$want_y"
[ "$1" = $((box_w - 2)) ] && [ "$2" = $((box_h - 2)) ] || fail "box of ${1}x$2 inside"
[ "$3" = $((want_x + 1)) ] && [ "$4" = $((want_y + 1)) ] || fail "box at $(($3 - 1)),$(($4 - 1))"
zeb_in_tree && fail "the box is a window in sway's tree"
shot wayland-$run-$corner
# It stays open and scrolls on.
sleep 1.5
box_shown || fail "the box closed by itself"
grep -q "layer shell" "$work/zeb.err" && fail "Zeb complained: $(cat "$work/zeb.err")"

# The virtual keyboard comes to the seat first; Zeb gets it, then the key.
wtype -s 400 -k Escape
wait_for 50 box_gone || fail "Escape did not close the box"
echo "Escape closed the box"
shot wayland-$run-closed

activate
wait_for 100 box_shown || fail "no popup box after a second Activate"
activate
wait_for 50 box_gone || fail "a second click on the item did not close the box"
echo "a click on the item closed the open box"

# With a pointer: a click on the box closes it, and so does a click on a
# window beside it, which takes the keyboard (a virtual one, held by wtype
# while it waits).
if [ -n "$vpointer" ]; then
  activate
  wait_for 100 box_shown || fail "no popup box for the click"
  "$vpointer" $screen_w $screen_h $((want_x + box_w / 2)) $((want_y + box_h / 2)) click || fail "no virtual pointer"
  wait_for 50 box_gone || fail "a click on the box did not close it"
  echo "a click on the box closed it"
  weston-flower >"$work/flower.err" 2>&1 &
  shm_pid=$!
  wait_for 100 sh -c "swaymsg -t get_tree | grep -q '\"shell\": \"xdg_shell\"'" || fail "no window to click on"
  swaymsg '[shell="xdg_shell"] floating enable, resize set 300 300, move position 100 300' >/dev/null
  wtype -s 5000 -k Shift_L &
  wtype_pid=$!
  sleep 0.5
  activate
  wait_for 100 box_shown || fail "no popup box beside the window"
  # Past the time a box that never got the keyboard waits before it closes.
  sleep 1.5
  box_shown || fail "the box closed before the click beside it"
  "$vpointer" $screen_w $screen_h 250 450 click || fail "no virtual pointer"
  wait_for 50 box_gone || fail "a click on the window beside the box did not close it"
  echo "a click on a window beside the box closed it"
  shot wayland-$run-clicked-beside
  kill "$shm_pid" "$wtype_pid" 2>/dev/null
  wait "$shm_pid" "$wtype_pid" 2>/dev/null
fi
zeb_running || fail "Zeb ended"
kill "$zeb_pid" && wait "$zeb_pid" 2>/dev/null
zeb_pid=""

# The same through XWayland: Qt on xcb, the box still a layer surface.
[ "$run" = top ] || exit 0
wait_for 100 grep -q : "$work/xdisplay" || fail "sway started no XWayland"
DISPLAY=$(cat "$work/xdisplay")
export DISPLAY
start_zeb xcb
sleep 1
activate
wait_for 100 box_shown || fail "no popup box after Activate, Qt on xcb"
sleep 0.5
set -- $(black_box)
echo "popup box, Qt on xcb: black inside ${1}x$2 at $3,$4"
[ "$3" = $((want_x + 1)) ] && [ "$4" = $((want_y + 1)) ] || fail "box at $(($3 - 1)),$(($4 - 1)), Qt on xcb"
swaymsg -t get_tree | grep -qi '"class": "zeb"' && fail "the box is an XWayland window"
shot wayland-$run-xcb
wtype -s 400 -k Escape
wait_for 50 box_gone || fail "Escape did not close the box, Qt on xcb"
kill "$zeb_pid" && wait "$zeb_pid" 2>/dev/null
zeb_pid=""

# A Wayland display Zeb cannot reach: the window, and the reason said.
WAYLAND_DISPLAY=wayland-none
start_zeb xcb
sleep 1
activate
wait_for 100 sh -c "swaymsg -t get_tree | grep -qi '\"class\": \"zeb\"'" || fail "no window with no Wayland connection"
grep -q "cannot connect to the Wayland compositor" "$work/zeb.err" || fail "Zeb did not say why: $(cat "$work/zeb.err")"
echo "zeb said: $(grep 'cannot connect' "$work/zeb.err")"
kill "$zeb_pid" && wait "$zeb_pid" 2>/dev/null
zeb_pid=""
exit 0
