#!/bin/sh
# lintian finds no error in the Debian package (warnings are shown, not
# failed on).
# Usage: deb_lintian.sh CPACK BUILD_DIR COMPLETE
set -u
. "$(dirname "$0")/common.sh"
cpack=${1:?}; build=${2:?}; complete=${3:?}
need lintian
need dpkg-deb
[ "$complete" = ON ] ||
  skip "this configuration does not build all of zeb, zebscan, zebdemo and the icon"
make_scratch
build_deb "$cpack" "$build"
# lintian keeps files of its own in the temporary folder: the scratch one.
TMPDIR="$scratch" lintian --fail-on error --display-level '>=warning' "$deb" >"$scratch/lintian" 2>&1
rc=$?
cat "$scratch/lintian"
[ $rc -eq 0 ] || fail "lintian reports errors (exit $rc)"
echo "lintian: no errors"
