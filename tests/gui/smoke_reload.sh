#!/bin/sh
# An editor that writes zeb.ctl in place in steps, as nano does (truncate,
# then the text in three writes with pauses), races the tray's reload for
# a while (60 s, or $ZEB_RELOAD_SECONDS): the areas never vanish and come
# back as new mail, so NewMailCommand does not run while the editor writes.
# Usage: smoke_reload.sh ZEB_PROGRAM
set -u
. "$(dirname "$0")/smoke_common.sh"

zeb=${1:?usage: smoke_reload.sh ZEB_PROGRAM}
seconds=${ZEB_RELOAD_SECONDS:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/zeb-reload.XXXXXX")
failure_shot=""
shot() { :; }
work_to_remove=$work
stop_at_exit zeb_pid tosser_pid
show_logs() {
  [ -f "$work/zeb.err" ] && sed 's/^/zeb: /' "$work/zeb.err"
  [ -f "$work/newmail.log" ] && sed 's/^/NewMailCommand: /' "$work/newmail.log"
}

# Twenty *.MSG areas with two new messages each.
text="CheckingInterval 3600
NewMailCommand sh -c 'echo \$ZEB_TOTAL >>newmail.log'
Notify No
"
for n in $(seq 1 20); do
  make_netmail "$work/area$n"
  text="${text}
Area AREA.$n
Path $work/area$n/
Type MSG
"
done
printf '%s' "$text" >"$work/zeb.ctl"
cp "$work/zeb.ctl" "$work/zeb.ctl.text"
size=$(wc -c <"$work/zeb.ctl")
third=$((size / 3 + 1))

cd "$work" || exit 1
QT_QPA_PLATFORM=offscreen XDG_STATE_HOME="$work/state" "$zeb" >"$work/zeb.out" 2>"$work/zeb.err" &
zeb_pid=$!
# Whatever the first scan did about the mail already there is the base line.
sleep 3
zeb_running || fail "zeb did not start"
touch "$work/newmail.log"
before=$(wc -l <"$work/newmail.log")

# A tosser touches the areas' messages meanwhile, so that scans (and the
# reload before each) fall at any moment of the editor's writing.
end=$(($(date +%s) + seconds))
(
  while [ "$(date +%s)" -lt "$end" ]; do
    touch "$work/area$(shuf -i 1-20 -n 1)/1.msg"
    sleep "0.$(shuf -i 1-4 -n 1)"
  done
) &
tosser_pid=$!

# The editor: one open that truncates, three writes with pauses of 20 to
# 150 ms between them, then a rest of up to 0.6 s.
rounds=0
while [ "$(date +%s)" -lt "$end" ]; do
  {
    head -c "$third" "$work/zeb.ctl.text"
    sleep "0.0$(shuf -i 2-9 -n 1)"
    tail -c "+$((third + 1))" "$work/zeb.ctl.text" | head -c "$third"
    sleep "0.1$(shuf -i 0-5 -n 1)"
    tail -c "+$((2 * third + 1))" "$work/zeb.ctl.text"
  } >"$work/zeb.ctl" 2>/dev/null || true
  rounds=$((rounds + 1))
  sleep "0.$(shuf -i 0-6 -n 1)"
  zeb_running || fail "zeb ended"
done
wait "$tosser_pid"
tosser_pid=""
sleep 2
runs=$(($(wc -l <"$work/newmail.log") - before))
echo "editor rounds: $rounds, NewMailCommand runs while the editor wrote: $runs"
[ "$runs" -eq 0 ] || fail "NewMailCommand ran $runs times: areas vanished and came back as new mail"
echo "PASS"
