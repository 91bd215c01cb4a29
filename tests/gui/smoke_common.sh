# Helpers the smoke tests of the real program share; each sources this file
# after "set -u". Expects, where used: $work (the test's scratch folder),
# $shots (the screenshot folder), $zeb_pid, $cx and $cy (the middle of the
# tray icon) and $failure_shot (the name of the screenshot taken on failure).

# The smoke tests read Zeb's English texts, whatever the desktop's language
# (smoke_lang.sh sets its own for each run).
LC_ALL=C.UTF-8
export LC_ALL
unset LANGUAGE

# Skips the test (77) unless every named tool is installed.
need_tools() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed"
      exit 77
    fi
  done
}

have_import=no
command -v import >/dev/null 2>&1 && have_import=yes

# A screenshot of the whole screen, or of the part given as W x H + X + Y,
# as $shots/$1.png where ImageMagick's import is there.
shot() {
  [ "$have_import" = yes ] || return 0
  if [ $# -gt 1 ]; then
    import -window root -crop "$2" "$shots/$1.png" 2>/dev/null && echo "screenshot: $shots/$1.png"
  else
    import -window root "$shots/$1.png" 2>/dev/null && echo "screenshot: $shots/$1.png"
  fi
}

# What the programs under test said, for the failure report; a test with
# more than Zeb's own log defines its own after sourcing this file.
show_logs() {
  [ -f "$work/zeb.err" ] && sed 's/^/zeb: /' "$work/zeb.err"
}

fail() {
  echo "FAIL: $*"
  show_logs
  shot "$failure_shot"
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

# On exit (and on INT or TERM) ends what the script started, by process id:
# the arguments name the variables that hold the ids, in the order to stop
# them (the programs first, the display last). Each starts out empty; a
# script empties one itself once it has waited for that process. Where
# $work_to_remove is set, that folder goes as well.
work_to_remove=""
stop_at_exit() {
  stop_vars=$*
  for name in $stop_vars; do
    eval "$name=''"
  done
  trap stop EXIT
  trap 'exit 1' INT TERM
}
stop() {
  for name in $stop_vars; do
    eval "pid=\${$name:-}"
    [ -z "$pid" ] || { kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; }
  done
  [ -z "$work_to_remove" ] || rm -rf "$work_to_remove"
}

# Waits up to 10 s for the process whose id the variable named $1 holds to
# end, failing with the message $2 otherwise; leaves its exit status in
# $status and empties the variable.
await_end() {
  eval "pid=\$$1"
  wait_for 100 sh -c "! kill -0 $pid" || fail "$2"
  wait "$pid"
  status=$?
  eval "$1=''"
}

zeb_running() { kill -0 "$zeb_pid" 2>/dev/null; }

# A virtual 1024 x 768 screen on the first free display, which Xvfb names
# itself; sets $xvfb_pid and exports DISPLAY.
# -noreset: an X server resets when its last client leaves and drops every
# client still in its connection set-up then, so the window manager started
# right after the xdpyinfo probe below could be refused ("cannot open
# display") now and then on a busy machine.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.err" &
  xvfb_pid=$!
  wait_for 100 grep -q . "$work/display" || fail "Xvfb did not start"
  DISPLAY=:$(head -n1 "$work/display")
  export DISPLAY
  wait_for 100 xdpyinfo || fail "display $DISPLAY does not answer"
  echo "display: $DISPLAY"
}

# A stand-alone tray along the screen edge $1 (top or bottom), at the right;
# further arguments go to trayer (--SetPartialStrut true: the tray reserves
# its room, which the window manager takes off the work area). Sets
# $trayer_pid.
start_trayer() {
  edge=$1
  shift
  trayer --edge "$edge" --align right --widthtype request --height 32 --SetDockType true "$@" 2>"$work/trayer.err" &
  trayer_pid=$!
}

# Whether the window $1 has been reparented away from the root window (as a
# tray does with the icons it docks).
reparented() {
  root=$(xwininfo -root | awk '/Window id:/{print $4}')
  parent=$(xwininfo -children -id "$1" | awk '/Parent window id:/{print $4}')
  [ "$(printf '%d' "$parent")" != "$(printf '%d' "$root")" ]
}

# "X Y W H WID" of Zeb's tray icon: the one window of its class that the
# tray has reparented (every other top-level window's parent is the root).
tray_icon() {
  for w in $(xdotool search --onlyvisible --class zeb 2>/dev/null); do
    if reparented "$w"; then
      eval "$(xdotool getwindowgeometry --shell "$w")"
      echo "$X $Y $WIDTH $HEIGHT $w"
      return 0
    fi
  done
  return 1
}

# Waits for the tray icon; sets $icon_x, $icon_y, $icon_w, $icon_h and its
# middle $cx, $cy.
find_tray_icon() {
  wait_for 150 tray_icon || fail "the tray icon did not appear"
  set -- $(tray_icon)
  icon_x=$1 icon_y=$2 icon_w=$3 icon_h=$4
  cx=$((icon_x + icon_w / 2))
  cy=$((icon_y + icon_h / 2))
  echo "tray icon: ${icon_w}x${icon_h} at $icon_x,$icon_y"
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
# On a loaded machine a click that follows the pointer's jump at once can
# be lost, so the pointer settles first and a click that opened nothing is
# given once more.
open_menu() {
  before=$(zeb_windows)
  xdotool mousemove "$cx" "$cy"
  sleep 0.3
  for try in 1 2; do
    xdotool click 3
    if wait_for 50 sh -c "[ \$(xdotool search --onlyvisible --class zeb 2>/dev/null | wc -l) -gt $before ]"; then
      sleep 0.3
      return 0
    fi
  done
  fail "no menu after a right click"
}

# Left click on the tray icon; waits for the 220 x 150 popup box.
click_for_popup() {
  xdotool mousemove "$cx" "$cy"
  sleep 0.3
  xdotool click 1
  wait_for 50 zeb_window_of_size 220 150 || fail "no popup box after a left click"
}

# The work area the window manager leaves free of panels, as "X Y W H"
# in $area (from the root window's _NET_WORKAREA; empty, meaning the whole
# screen, where no window manager sets it).
read_work_area() {
  area=$(xprop -root _NET_WORKAREA 2>/dev/null |
    sed -n 's/^_NET_WORKAREA(CARDINAL) = \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\).*/\1 \2 \3 \4/p')
}

# Where the 220 x 150 popup box opens for a click at $1,$2: 4 pixels above
# the point, kept inside the work area $area ("X Y W H"; the whole
# 1024 x 768 screen when empty) and, where $icon ("X Y W H" of the tray
# icon) is set and the box would cover it, moved off the icon to the side
# away from the screen edge the icon is nearest. Sets $want_x and $want_y.
popup_place() {
  want_x=$1
  want_y=$(($2 - 4))
  set -- ${area:-0 0 1024 768}
  ax=$1 ay=$2 aw=$3 ah=$4
  keep_inside
  [ -n "${icon:-}" ] || return 0
  set -- $icon
  ix=$1 iy=$2 iw=$3 ih=$4
  [ "$want_x" -lt $((ix + iw)) ] && [ "$ix" -lt $((want_x + 220)) ] &&
    [ "$want_y" -lt $((iy + ih)) ] && [ "$iy" -lt $((want_y + 150)) ] || return 0
  to_top=$((iy - ay)) to_bottom=$((ay + ah - iy - ih)) to_left=$((ix - ax)) to_right=$((ax + aw - ix - iw))
  nearest=$to_top
  for d in $to_bottom $to_left $to_right; do [ "$d" -lt "$nearest" ] && nearest=$d; done
  if [ "$nearest" -eq "$to_top" ]; then
    want_y=$((iy + ih))
  elif [ "$nearest" -eq "$to_bottom" ]; then
    want_y=$((iy - 150))
  elif [ "$nearest" -eq "$to_left" ]; then
    want_x=$((ix + iw))
  else
    want_x=$((ix - 220))
  fi
  keep_inside
}
keep_inside() {
  [ $((want_y + 150)) -gt $((ay + ah)) ] && want_y=$((ay + ah - 150))
  [ $((want_x + 220)) -gt $((ax + aw)) ] && want_x=$((ax + aw - 220))
  [ "$want_y" -lt "$ay" ] && want_y=$ay
  [ "$want_x" -lt "$ax" ] && want_x=$ax
  return 0
}

# The folder $1 with a *.MSG area of two messages and no lastread: both new.
make_netmail() {
  mkdir -p "$1"
  for n in 1 2; do
    head -c 190 /dev/zero >"$1/$n.msg"
    printf 'Hello %s\r' "$n" >>"$1/$n.msg"
  done
}

# Runs this script again with its arguments on a session bus of its own
# with no service folders: nothing (dunst included) is started on demand,
# so "no service" means none. The bus lives in a new scratch folder named
# after $1, which the run finds in $ZEB_BUS_WORK (a script tells its run on
# the bus by that) and which goes afterwards. Exits with the run's status.
rerun_on_private_bus() {
  bus_work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  shift
  cat >"$bus_work/bus.conf" <<EOB
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$bus_work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOB
  ZEB_BUS_WORK=$bus_work dbus-run-session --config-file="$bus_work/bus.conf" -- sh "$0" "$@"
  status=$?
  rm -rf "$bus_work"
  exit $status
}

# The names on the session bus, and whether one matches the pattern $1.
bus_names() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames 2>/dev/null
}
on_bus() { bus_names | grep -q "$1"; }
off_bus() { ! on_bus "$1"; }

# A StatusNotifierItem host's watcher on the session bus, the items it
# knows (one per line: ":1.23/StatusNotifierItem" or
# "org.kde.StatusNotifierItem-PID-N/StatusNotifierItem"), and whether it
# knows one.
watcher_up() { on_bus "'org.kde.StatusNotifierWatcher'"; }
items() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems \
    2>/dev/null | tr -d "(<[]>,)'" | tr ' ' '\n' | grep '/'
}
have_item() { [ -n "$(items)" ]; }
