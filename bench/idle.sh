#!/bin/sh
# Runs zebidle on a virtual display with a stand-alone tray (Xvfb and
# trayer), so that Zeb and the minimal Qt tray beside it dock as they would
# on a desktop: the wake-ups and CPU of every thread at rest, the time from
# a toss to NewMailCommand, what a stream of 30 messages 200 ms apart costs
# (counts and NewMailCommands) and Zeb's CPU under a storm of events of
# files no area reads. Prints each goal beside its figure; fails nothing.
# Usage: bench/idle.sh BUILD-FOLDER [zebidle options...]
set -u
build=${1:?usage: idle.sh BUILD-FOLDER [zebidle options...]}
shift
for tool in Xvfb trayer xdpyinfo; do
  command -v "$tool" >/dev/null 2>&1 || { echo "idle.sh: $tool is not installed"; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zebidle-x.XXXXXX")
xvfb_pid=""
trayer_pid=""
stop() {
  [ -z "$trayer_pid" ] || kill "$trayer_pid" 2>/dev/null
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 1' INT TERM

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
tries=100
while [ ! -s "$work/display" ] && [ "$tries" -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY
xdpyinfo >/dev/null 2>&1 || { echo "idle.sh: the display does not answer"; exit 2; }
trayer --edge top --align right --widthtype request --height 32 2>"$work/trayer.err" &
trayer_pid=$!
sleep 1
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR=$work/runtime "$build/bench/zebidle" "$build/app/zeb" --mintray "$build/bench/zebmintray" "$@"
