#!/bin/sh
# The virtual display every smoke test starts (start_xvfb) takes a client
# that connects just as the last other one leaves. An X server that resets
# when its last client goes drops every client still in its connection
# set-up then, and the window manager a test starts right after its probe
# of the display was now and then refused on a busy machine.
# Usage: smoke_display.sh
# Exits 77 (skipped) when Xvfb, xdpyinfo or python3 are missing.
set -u
. "$(dirname "$0")/smoke_common.sh"

need_tools Xvfb xdpyinfo python3

work=$(mktemp -d "${TMPDIR:-/tmp}/zeb-display.XXXXXX")
failure_shot=display-failure
shots=$work
work_to_remove=$work
stop_at_exit xvfb_pid

start_xvfb
python3 "$(dirname "$0")/x_setup_race.py" || fail "a client that connected as the last one left was dropped"
echo "PASS"
