#!/bin/sh
# Every manual page renders without a warning from man or groff, at a usual
# terminal width, and has the sections a reader looks for.
# Usage: man_pages.sh PAGE...
set -u
. "$(dirname "$0")/common.sh"
need man
[ $# -gt 0 ] || fail "usage: man_pages.sh PAGE..."
make_scratch
for page in "$@"; do
  [ -f "$page" ] || fail "$page is missing (was the build run?)"
  LC_ALL=C.UTF-8 MANWIDTH=80 \
    man --warnings -E UTF-8 -l "$page" >"$scratch/out" 2>"$scratch/err"
  rc=$?
  [ $rc -eq 0 ] || fail "man exits $rc on $page: $(cat "$scratch/err")"
  [ ! -s "$scratch/err" ] || fail "warnings while rendering $page:
$(cat "$scratch/err")"
  for section in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^$section\$" "$scratch/out" || fail "$page has no $section section"
  done
  ! grep -q '@[A-Z_]*@' "$scratch/out" || fail "$page has an unreplaced @...@ placeholder"
  echo "$page ok"
done
