#!/bin/sh
# cmake --install into an empty prefix lays out exactly the expected files,
# the programs are executable, every PNG icon has the size its folder names,
# and the desktop entry's Exec and Icon name installed files.
# Usage: install_layout.sh CMAKE BUILD_DIR EXPECTED_LIST COMPLETE
set -u
. "$(dirname "$0")/common.sh"
cmake=${1:?}; build=${2:?}; expected=${3:?}; complete=${4:?}
[ "$complete" = ON ] ||
  skip "this configuration does not build all of zeb, zebscan, zebdemo, zebimport and the icon"
make_scratch
prefix="$scratch/prefix"

"$cmake" --install "$build" --prefix "$prefix" >"$scratch/log" 2>&1 ||
  fail "cmake --install failed:
$(cat "$scratch/log")"

(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) >"$scratch/got"
LC_ALL=C sort "$expected" >"$scratch/want"
if ! diff -u "$scratch/want" "$scratch/got" >"$scratch/diff"; then
  fail "installed files differ from the expected list (- missing, + unexpected):
$(cat "$scratch/diff")"
fi

for program in zeb zebscan zebdemo zebimport; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done

for png in "$prefix"/share/icons/hicolor/*/apps/*.png; do
  folder=$(basename "$(dirname "$(dirname "$png")")")
  size=$(png_size "$png")
  [ "$size" = "$folder" ] || fail "$png is $size, its folder says $folder"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/zeb.svg" || fail "zeb.svg is no SVG"

entry="$prefix/share/applications/zeb.desktop"
exec_name=$(desktop_value "$entry" Exec)
icon_name=$(desktop_value "$entry" Icon)
[ -x "$prefix/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
[ -f "$prefix/share/icons/hicolor/48x48/apps/$icon_name.png" ] &&
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon_name.svg" ] ||
  fail "Icon=$icon_name is not an installed icon"

echo "installed tree:"
(cd "$prefix" && find . -type f | LC_ALL=C sort | xargs ls -l | awk '{ print "  " $1, $5, $NF }')
