#!/bin/sh
# Refreshes copies of the catalogs from the sources as they stand now (so a
# text added to or removed from the code shows, with the file and line it
# is on) and checks them: every text translated in every catalog, with all
# its plural forms. Usage: check_translations.sh LUPDATE TSCHECK SOURCE_DIR
# WORK_DIR TS_FILE...
set -eu
lupdate=$1 tscheck=$2 src=$3 work=$4
shift 4
rm -rf "$work"
mkdir -p "$work"
copies=""
for ts in "$@"; do
  cp "$ts" "$work/"
  copies="$copies $work/$(basename "$ts")"
done
# shellcheck disable=SC2086
"$lupdate" -silent -locations absolute -extensions cpp,h -tr-function-alias translate+=TranslateText \
  "$src/app/ui" "$src/app/core" -ts $copies
# shellcheck disable=SC2086
exec "$tscheck" $copies
