#!/bin/sh
# zebscan --follow --format waybar as a waybar module, as its README gives
# it, under a headless sway: the module's one process runs under waybar,
# its bar is drawn (a screenshot to look at), and when waybar ends, by a
# restart or by SIGKILL, no zebscan stays behind.
# Usage: smoke_waybar.sh ZEBSCAN ZEBDEMO SCREENSHOT-FOLDER
# sway refuses to run as root: as root the session runs as the user zebwl,
# made when missing. Exits 77 (skipped) when sway, waybar or grim are
# missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/smoke_common.sh"
need_tools sway swaymsg waybar grim dbus-run-session
zebscan=$1
zebdemo=$2
shots=$3
mkdir -p "$shots"
failure_shot=waybar-failure

runas=""
if [ "$(id -u)" -eq 0 ]; then
  need_tools runuser useradd
  id zebwl >/dev/null 2>&1 || useradd -m -s /bin/sh zebwl || { echo "SKIP: cannot make a user for sway"; exit 77; }
  runas="runuser -u zebwl --"
fi
work=$(mktemp -d /tmp/zeb-waybar.XXXXXX)
chmod 755 "$work"
work_to_remove=$work
trap '[ -n "${keep:-}" ] || rm -rf "$work"' EXIT
[ -z "$runas" ] || chown zebwl "$work"

cat >"$work/session.sh" <<SESSION
#!/bin/sh
# Runs inside the session bus, as the user sway runs as.
set -u
. "$here/smoke_common.sh"
work=$work
shots=$work
failure_shot=waybar-failure
show_logs() { for f in sway waybar; do [ -f "\$work/\$f.log" ] && tail -n 20 "\$work/\$f.log" | sed "s/^/\$f: /"; done; }
export XDG_RUNTIME_DIR=\$work/run
mkdir -m 700 -p "\$XDG_RUNTIME_DIR" "\$work/config/waybar"
export XDG_CONFIG_HOME=\$work/config HOME=\$work
cd "\$work" && "$zebdemo" demo >/dev/null || fail "zebdemo failed"
cat >"\$work/config/waybar/config" <<CONF
{
  "position": "top", "height": 30,
  "modules-right": ["custom/fidomail"],
  "custom/fidomail": {
    "exec": "$zebscan --follow --format waybar --config \$work/demo/zeb.ctl",
    "return-type": "json",
    "format": "mail: {}"
  }
}
CONF
printf '%s\n' 'window#waybar { background: #202020; color: #ffffff; font-size: 16px; }' \
  '#custom-fidomail.new { background: #2060c0; padding: 0 8px; }' >"\$work/config/waybar/style.css"
cat >"\$work/sway.conf" <<CONF
output HEADLESS-1 resolution 800x600
xwayland disable
bar {
  swaybar_command waybar
}
CONF
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "\$work/sway.conf" >"\$work/sway.log" 2>&1 &
sway_pid=\$!
trap 'kill \$sway_pid 2>/dev/null; wait \$sway_pid 2>/dev/null' EXIT
wait_for 100 sh -c "ls \$XDG_RUNTIME_DIR | grep -q '^wayland-[0-9]*\$'" || fail "sway did not start"
export WAYLAND_DISPLAY=\$(ls "\$XDG_RUNTIME_DIR" | grep '^wayland-[0-9]*\$' | head -n 1)
export SWAYSOCK=\$(ls "\$XDG_RUNTIME_DIR"/sway-ipc.* | head -n 1)

# The module is one process, a child of waybar.
followers() { pgrep -f -- "--follow --format waybar --config \$work/demo/zeb.ctl"; }
# The bar of this sway (other sessions may run waybars of their own).
bars() {
  for p in \$(pgrep -x -u "\$(id -u)" waybar); do
    grep -qz "^XDG_RUNTIME_DIR=\$XDG_RUNTIME_DIR\$" /proc/\$p/environ 2>/dev/null && echo \$p
  done
}
started() { [ -n "\$(bars)" ] && [ -n "\$(followers)" ]; }
wait_for 150 started || fail "waybar did not start zebscan"
bar=\$(bars | head -n 1)
follower=\$(followers | head -n 1)
[ "\$(ps -o ppid= -p "\$follower" | tr -d " ")" = "\$bar" ] || fail "zebscan is not waybar's own child"
sleep 1
grim "\$work/waybar-top.png" || fail "grim failed"
echo "screenshot: \$work/waybar-top.png"

# A restart of the bar (SIGTERM), then a bar killed outright (SIGKILL):
# each time the follower ends with it.
kill -TERM "\$bar"
wait_for 50 sh -c "! kill -0 \$follower 2>/dev/null" || fail "zebscan outlived waybar's SIGTERM"
swaymsg -q 'bar mode dock' >/dev/null 2>&1
swaymsg -q reload || true
wait_for 150 started || fail "waybar did not come back"
bar=\$(bars | head -n 1)
follower=\$(followers | head -n 1)
kill -KILL "\$bar"
wait_for 50 sh -c "! kill -0 \$follower 2>/dev/null" || fail "zebscan outlived a killed waybar"
left=\$(followers | wc -l)
[ "\$left" -eq 0 ] || fail "\$left zebscan processes left behind"
echo "PASS: the module ran as waybar's child and ended with each bar"
SESSION
chmod 755 "$work/session.sh"
$runas dbus-run-session -- sh "$work/session.sh"
status=$?
[ ! -f "$work/waybar-top.png" ] || cp "$work/waybar-top.png" "$shots/"
[ ! -f "$work/waybar-failure.png" ] || cp "$work/waybar-failure.png" "$shots/"
exit $status
