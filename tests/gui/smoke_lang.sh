#!/bin/sh
# The real program in the desktop's language: for ru_RU.UTF-8, de_DE.UTF-8
# and C.UTF-8, Zeb starts in a tray (trayer) with dunst on a private bus;
# the notification of its first scan comes in that language (summary and
# body checked on the bus), and the hint (the icon's tooltip), the popup
# box, the menu, the options dialog and the area editor are shot. The menu
# is worked with the arrow keys, which mean the same in every language.
# Usage: smoke_lang.sh ZEB_PROGRAM SCREENSHOT_FOLDER
# Exits 77 (skipped) when dunst, Xvfb, trayer, the X tools or one of the
# locales are missing.
set -u
. "$(dirname "$0")/smoke_common.sh"

zeb=${1:?usage: smoke_lang.sh ZEB_PROGRAM SCREENSHOT_FOLDER}
shots=${2:?usage: smoke_lang.sh ZEB_PROGRAM SCREENSHOT_FOLDER}

if [ -z "${ZEB_BUS_WORK:-}" ]; then
  need_tools dunst dunstctl gdbus dbus-run-session Xvfb trayer xdotool xwininfo xdpyinfo
  for l in ru_RU.utf8 de_DE.utf8; do
    locale -a 2>/dev/null | grep -qx "$l" || { echo "SKIP: the locale $l is not generated (scripts/install-deps test)"; exit 77; }
  done
  rerun_on_private_bus zeb-lang "$@"
fi

work=$ZEB_BUS_WORK
mkdir -p "$shots"
failure_shot=lang-failure
stop_at_exit zeb_pid trayer_pid dunst_pid xvfb_pid
show_logs() {
  [ -f "$work/zeb.err" ] && sed 's/^/zeb: /' "$work/zeb.err"
  [ -f "$work/dunst.out" ] && sed 's/^/dunst: /' "$work/dunst.out"
}

start_xvfb
cat >"$work/dunstrc" <<'EOF2'
[global]
    origin = top-right
    offset = 10x40
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
EOF2
dunst -config "$work/dunstrc" >"$work/dunst.out" 2>&1 &
dunst_pid=$!
wait_for 100 on_bus "'org.freedesktop.Notifications'" || fail "dunst did not take org.freedesktop.Notifications"
start_trayer top
sleep 1

one_displayed() { [ "$(dunstctl count displayed 2>/dev/null)" = 1 ]; }
history() {
  gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.dunstproject.cmd0.NotificationListHistory
}
mkdir -p "$work/xdg" && chmod 700 "$work/xdg"
make_netmail "$work/z/netmail"
printf 'CheckingInterval 60\nPopupBoxWidth 220\nPopupBoxHeight 150\n\nArea DEMO.NETMAIL\nPath %s/z/netmail/\nType MSG\n' \
  "$work" >"$work/z/zeb.ctl"

# language, summary and body of the first scan's notification
while read -r lang summary body; do
  name=${lang%%_*}
  name=${name%%.*}
  dunstctl history-clear 2>/dev/null
  (cd "$work/z" && exec env -u LANGUAGE -u LC_MESSAGES LC_ALL="$lang" LANG="$lang" QT_QPA_PLATFORM=xcb \
    XDG_RUNTIME_DIR="$work/xdg" "$zeb" 2>"$work/zeb.err") &
  zeb_pid=$!
  find_tray_icon
  wait_for 100 one_displayed || fail "$lang: no notification after the first scan"
  sleep 0.5
  shot "lang-$name-notification"
  dunstctl close-all
  seen=$(history)
  want_summary=$(printf '%s' "$summary" | tr '_' ' ')
  want_body=$(printf '%s' "$body" | tr '_' ' ')
  echo "$seen" | grep -qF "'summary': <'$want_summary'>" || fail "$lang: wrong summary: $seen"
  echo "$seen" | grep -qF "'body': <'$want_body'>" || fail "$lang: wrong body: $seen"
  echo "$lang: notification \"$want_summary\" / \"$want_body\""

  # The hint: the tooltip of the icon under the pointer.
  xdotool mousemove "$cx" "$cy"
  sleep 0.3
  xdotool mousemove "$((cx + 1))" "$cy"
  sleep 2
  shot "lang-$name-hint" 500x120+524+0
  # The tooltip away first: it would count as a window of the popup box or
  # the menu.
  xdotool mousemove 400 400
  sleep 1
  click_for_popup
  sleep 1
  set -- $(zeb_window_of_size 220 150)
  shot "lang-$name-popup" "${3}x${4}+${1}+${2}"
  xdotool key Escape
  wait_for 30 no_zeb_window_of_size 220 150 || fail "$lang: Esc did not close the popup box"
  xdotool mousemove 400 400
  sleep 0.5

  open_menu
  shot "lang-$name-menu" 400x200+624+0
  # Down, Down: the second item, Options (no reader is set).
  xdotool key Down Down Return
  wait_for 50 zeb_window_of_size 431 245 || fail "$lang: the options dialog did not open"
  sleep 0.5
  set -- $(zeb_window_of_size 431 245)
  shot "lang-$name-options" "${3}x${4}+${1}+${2}"
  xdotool windowfocus --sync "$5" 2>/dev/null
  # Tab from the area list to Add..., and Return: the area editor.
  xdotool key Tab Return
  wait_for 50 zeb_window_of_size 350 170 || fail "$lang: the area editor did not open"
  sleep 0.5
  set -- $(zeb_window_of_size 350 170)
  shot "lang-$name-area-editor" "${3}x${4}+${1}+${2}"
  xdotool key Escape
  wait_for 30 no_zeb_window_of_size 350 170 || fail "$lang: Esc did not close the area editor"
  xdotool key Escape
  wait_for 30 no_zeb_window_of_size 431 245 || fail "$lang: Esc did not close the options dialog"

  # Up from the top of the menu: the last item, Exit.
  open_menu
  xdotool key Up Return
  await_end zeb_pid "$lang: Zeb did not end after Exit"
  [ "$status" -eq 0 ] || fail "$lang: Zeb ended with status $status"
done <<'EOT'
ru_RU.UTF-8 2_новых_сообщения DEMO.NETMAIL:_2_новых
de_DE.UTF-8 2_neue_Nachrichten DEMO.NETMAIL:_2_neu
C.UTF-8 2_new_message(s) DEMO.NETMAIL:_2_new
EOT
echo "screenshots in: $shots"
echo "PASS"
