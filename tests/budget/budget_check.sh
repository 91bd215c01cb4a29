#!/bin/sh
# The system calls one area check may cost, held as a test. For each format
# it writes a few identical areas with zebleast (Squish and JAM 20,000
# messages, 7,655 and 5,000 of them new; *.MSG 250 files, 50 new), counts
# every system call of one whole zebscan over them under strace -c -f, less
# a run over an empty area list (start-up), and fails when the calls per
# check exceed the budget. Counts are exact, so nothing here depends on the
# machine's speed. The budgets are the calls measured, and one more: a
# change that costs a call per check more than they shows. Skips (77)
# without strace or where tracing is refused.
#
#   budget_check.sh ZEBSCAN ZEBLEAST [AREAS]
set -eu
scan=${1:?usage: budget_check.sh ZEBSCAN ZEBLEAST [AREAS]}
least=${2:?usage: budget_check.sh ZEBSCAN ZEBLEAST [AREAS]}
areas=${3:-4}
command -v strace >/dev/null 2>&1 || { echo "strace not installed"; exit 77; }
strace -f -o /dev/null true >/dev/null 2>&1 || { echo "strace may not trace here"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zebbudget-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# All calls of one zebscan run over a configuration; the calls by name go
# to the file named second.
calls() {
  strace -c -f -o "$work/strace.txt" "$scan" --config "$1" >/dev/null 2>&1
  awk '/^-+/ {n++; next} n == 1 && NF >= 5 {print $NF, $4}' "$work/strace.txt" >"$2"
  awk '$NF == "total" {print $4}' "$work/strace.txt"
}

printf 'CheckingInterval 60\r\n' >"$work/empty.ctl"
empty=$(calls "$work/empty.ctl" "$work/names0")
status=0
for kind in squish:11 jam:22 msg:10; do
  set=${kind%%:*}
  budget=${kind#*:}
  "$least" --make "$work/$set" "$set" "$areas" 2>/dev/null
  all=$(calls "$work/$set/zeb.ctl" "$work/names")
  spent=$((all - empty))
  # Whole calls per check, rounded up, so that one call too many shows.
  per=$(((spent + areas - 1) / areas))
  byname=$(awk -v n="$areas" 'FNR == NR {base[$1] = $2; next}
    {d = $2 - base[$1]; if (d > 0) {s = s sep sprintf("%.1f %s", d / n, $1); sep = ", "}} END {print s}' \
    "$work/names0" "$work/names")
  if [ "$spent" -le $((budget * areas)) ]; then
    echo "$set: $per calls per check (budget $budget): $byname"
  else
    echo "$set: $per calls per check, over the budget of $budget: $byname"
    status=1
  fi
  rm -rf "${work:?}/$set"
done
exit $status
