#!/bin/sh
# The system-call budgets of a whole-process scan: writes 200 identical
# areas of each kind (and a mixed set of all 600) with zebleast, then for
# each set counts the system calls of one whole zebscan and of one zebleast
# run with strace -c -f, and times both, alternating, warm cache. Prints one
# table row per set: calls per area (all, then by kind), wall-time medians,
# the ratio. Wall time on a shared machine is noisy; the call counts are not.
#
#   bench/budgets.sh BUILD-FOLDER [RUNS] [AREAS]
set -eu
build=${1:?usage: budgets.sh BUILD-FOLDER [RUNS] [AREAS]}
runs=${2:-9}
areas=${3:-200}
scan="$build/tools/zebscan"
least="$build/bench/zebleast"
work=$(mktemp -d "${TMPDIR:-/tmp}/zebbudgets-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

now_ns() { date +%s%N; }

# The middle value of the numbers on standard input.
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Calls by name of one run under strace -c -f, into the file named first.
calls() {
  out=$1
  shift
  strace -c -f -o "$work/strace.txt" "$@" >/dev/null 2>&1
  awk '/^-+/ {n++; next} n == 1 && NF >= 5 {print $NF, $4}' "$work/strace.txt" >"$out"
}

# Calls per area, all and by name: the run over the set less a run over an
# empty area list (loader, locale, reading zeb.ctl), so start-up is not
# counted per area.
per_area() {  # set-run, empty-run, areas
  awk -v n="$3" 'FNR == NR {base[$1] = $2; next}
    {d = $2 - base[$1]; if (d > 0) {all += d; kinds = kinds sep sprintf("%.1f %s", d / n, $1); sep = ", "}}
    END {printf "%.1f|%s", all / n, kinds}' "$2" "$1"
}

printf 'CheckingInterval 60\r\n' >"$work/empty.ctl"
calls "$work/scan0" "$scan" --config "$work/empty.ctl"
calls "$work/least0" "$least" --config "$work/empty.ctl"

echo "| set | areas | zebscan calls/area | by kind (zebscan) | least-I/O calls/area | by kind (least) | zebscan ms | least ms | ratio (time) |"
echo "|---|---:|---:|---|---:|---|---:|---:|---:|"
for set in squish jam msg mixed; do
  dir="$work/$set"
  "$least" --make "$dir" "$set" "$areas" 2>/dev/null
  n=$areas
  [ "$set" = mixed ] && n=$((areas * 3))
  calls "$work/scanN" "$scan" --config "$dir/zeb.ctl"
  calls "$work/leastN" "$least" --config "$dir/zeb.ctl"
  s=$(per_area "$work/scanN" "$work/scan0" "$n")
  l=$(per_area "$work/leastN" "$work/least0" "$n")
  "$scan" --config "$dir/zeb.ctl" >/dev/null
  "$least" --config "$dir/zeb.ctl" >/dev/null
  # Timed in turn, so that the machine's drift falls on both alike.
  : >"$work/t.scan"
  : >"$work/t.least"
  i=0
  while [ $i -lt "$runs" ]; do
    t0=$(now_ns); "$scan" --config "$dir/zeb.ctl" >/dev/null; t1=$(now_ns)
    echo $(((t1 - t0) / 1000)) >>"$work/t.scan"
    t0=$(now_ns); "$least" --config "$dir/zeb.ctl" >/dev/null; t1=$(now_ns)
    echo $(((t1 - t0) / 1000)) >>"$work/t.least"
    i=$((i + 1))
  done
  ts=$(median <"$work/t.scan")
  tl=$(median <"$work/t.least")
  awk -v set="$set" -v n="$n" -v s="$s" -v l="$l" -v ts="$ts" -v tl="$tl" 'BEGIN {
      split(s, a, "|"); split(l, b, "|")
      printf "| %s | %d | %s | %s | %s | %s | %.1f | %.1f | %.2f |\n", set, n, a[1], a[2], b[1], b[2],
             ts / 1000, tl / 1000, (tl > 0 ? ts / tl : 0) }'
  rm -rf "$dir"
done
echo
echo "Calls per area: one whole-process run over the set under strace -c -f, less a run over an"
echo "empty area list (start-up); times: medians of $runs alternating runs, warm cache."
