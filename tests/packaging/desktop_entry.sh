#!/bin/sh
# The desktop entry passes desktop-file-validate without a complaint, holds
# what the application menu needs, and stays valid when it is turned into an
# autostart entry the way the documentation says.
# Usage: desktop_entry.sh ZEB_DESKTOP
set -u
. "$(dirname "$0")/common.sh"
need desktop-file-validate
entry=${1:?usage: desktop_entry.sh ZEB_DESKTOP}
make_scratch

validate() {
  out=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate rejects $2:
$out"
  # Hints are advice; warnings and errors are not accepted.
  if printf '%s\n' "$out" | grep -v ': hint: ' | grep -q .; then
    fail "desktop-file-validate complains about $2:
$out"
  fi
}

validate "$entry" "the desktop entry"

check() {
  got=$(desktop_value "$entry" "$1")
  [ "$got" = "$2" ] || fail "$1 is \"$got\", expected \"$2\""
}
check Type Application
check Name Zeb
check Exec zeb
check Icon zeb
check Terminal false
categories=$(desktop_value "$entry" Categories)
for c in Network News; do
  case ";$categories" in *";$c;"*) ;; *) fail "Categories \"$categories\" lacks $c" ;; esac
done
[ -n "$(desktop_value "$entry" Comment)" ] || fail "no Comment"
# Zeb finds zeb.ctl through its working directory, which each user chooses.
[ -z "$(desktop_value "$entry" Path)" ] || fail "the installed entry must leave Path= to the user"

# The autostart recipe: copy the entry and append a Path= line.
mkdir -p "$scratch/autostart" "$scratch/my fido"
cp "$entry" "$scratch/autostart/zeb.desktop"
echo "Path=$scratch/my fido" >> "$scratch/autostart/zeb.desktop"
validate "$scratch/autostart/zeb.desktop" "the autostart entry"
[ "$(desktop_value "$scratch/autostart/zeb.desktop" Path)" = "$scratch/my fido" ] ||
  fail "the appended Path= line does not land in the [Desktop Entry] group"
echo "desktop entry ok"
