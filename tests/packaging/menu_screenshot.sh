#!/bin/sh
# Renders Zeb's menu appearance from the installed files, the way a desktop
# shows them: the icon named by the desktop entry's Icon= at 48 pixels with
# its Name= below (an application-grid tile) and the 24-pixel icon beside
# Name= and GenericName= (a menu row). Writes the picture to OUT_PNG.
# Usage: menu_screenshot.sh CMAKE BUILD_DIR OUT_PNG COMPLETE
set -u
. "$(dirname "$0")/common.sh"
cmake=${1:?}; build=${2:?}; out=${3:?}; complete=${4:?}
need convert
convert -version 2>/dev/null | grep -q ImageMagick || skip "convert is not ImageMagick"
[ "$complete" = ON ] ||
  skip "this configuration does not build all of zeb, zebscan, zebdemo, zebimport and the icon"
make_scratch
prefix="$scratch/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/log" 2>&1 ||
  fail "cmake --install failed: $(cat "$scratch/log")"

entry="$prefix/share/applications/zeb.desktop"
name=$(desktop_value "$entry" Name)
generic=$(desktop_value "$entry" GenericName)
icon=$(desktop_value "$entry" Icon)
icon48="$prefix/share/icons/hicolor/48x48/apps/$icon.png"
icon24="$prefix/share/icons/hicolor/24x24/apps/$icon.png"
[ -f "$icon48" ] && [ -f "$icon24" ] || fail "Icon=$icon has no 48 and 24 pixel PNG"

font=""
if command -v fc-match >/dev/null 2>&1; then
  file=$(fc-match -f '%{file}' sans 2>/dev/null)
  [ -f "$file" ] && font=$file
fi
set -- -fill '#2e3436'
[ -n "$font" ] && set -- "$@" -font "$font"

convert -size 112x96 xc:'#f6f5f4' \
  "$icon48" -gravity north -geometry +0+14 -composite \
  "$@" -pointsize 13 -gravity south -annotate +0+12 "$name" \
  "$scratch/tile.png" || fail "could not draw the tile"
convert -size 224x40 xc:white \
  "$icon24" -gravity west -geometry +10+0 -composite \
  "$@" -pointsize 13 -gravity west -annotate +44-7 "$name" \
  -fill '#77767b' -pointsize 11 -annotate +44+9 "$generic" \
  "$scratch/row.png" || fail "could not draw the menu row"
convert -size 368x112 xc:'#deddda' -gravity northwest \
  "$scratch/tile.png" -geometry +8+8 -composite \
  "$scratch/row.png" -geometry +136+36 -composite "$out" || fail "could not write $out"
[ -s "$out" ] && [ "$(od -An -c -j1 -N3 "$out" | tr -d " ")" = PNG ] || fail "$out is no PNG"
echo "menu picture: $out"
