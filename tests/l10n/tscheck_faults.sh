#!/bin/sh
# The catalog checker reports each fault of faults_ru.ts, by its text and
# place, and nothing about the entries that are right. Usage:
# tscheck_faults.sh TSCHECK DATA_DIR
set -u
tscheck=$1 data=$2
out=$("$tscheck" "$data/faults_ru.ts")
status=$?
echo "$out"
failed=0
[ "$status" -eq 1 ] || { echo "FAIL: status $status, not 1"; failed=1; }
expect() {
  printf '%s\n' "$out" | grep -qF -- "$1" || { echo "FAIL: no line with: $1"; failed=1; }
}
reject() {
  if printf '%s\n' "$out" | grep -qF -- "$1"; then echo "FAIL: a line with: $1"; failed=1; fi
}
expect 'TMenu: "Untranslated" (menu.cpp:13): not translated yet (unfinished)'
expect 'TMenu: "Gone": no longer in the sources'
expect 'TMenu: "Blank": an empty translation'
expect 'TMenu: "In %1: %2": "В %1" does not keep the placeholders of the source'
expect 'TMenu: "&Close" (menu.cpp:11): the accelerator &о of "&Отмена" is taken by "&Открыть"'
expect 'TCounts: "%n new": has 2 plural forms, ru_RU needs 3'
expect 'TCounts: "%n areas": "областей" does not keep the placeholders of the source'
expect '7 problem(s) in the catalogs'
# A literal "&&", the same caption in another context and a complete
# plural entry are right.
reject '"Save && quit"'
reject 'TCounts: "&Open"'
reject '"%n messages"'
# A catalog that cannot be read is an error of its own.
"$tscheck" "$data/no-such.ts" >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: a missing catalog does not give status 2"; failed=1; }
exit $failed
