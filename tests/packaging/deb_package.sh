#!/bin/sh
# cpack -G DEB gives a package with exactly the installed files under /usr,
# owned by root with the usual modes, and control fields whose Depends name
# the C and C++ runtimes and the Qt 6 runtime libraries with versions that
# the system's package manager can satisfy.
# Usage: deb_package.sh CPACK BUILD_DIR EXPECTED_LIST COMPLETE VERSION
set -u
. "$(dirname "$0")/common.sh"
cpack=${1:?}; build=${2:?}; expected=${3:?}; complete=${4:?}; version=${5:?}
need dpkg-deb
[ "$complete" = ON ] ||
  skip "this configuration does not build all of zeb, zebscan, zebdemo, zebimport and the icon"
make_scratch
build_deb "$cpack" "$build"

# Files: the expected install list under /usr.
dpkg-deb -c "$deb" >"$scratch/contents" || fail "dpkg-deb -c failed"
awk '$6 !~ /\/$/ { sub(/^\.\/usr\//, "", $6); print $6 }' "$scratch/contents" | LC_ALL=C sort >"$scratch/got"
LC_ALL=C sort "$expected" >"$scratch/want"
diff -u "$scratch/want" "$scratch/got" >"$scratch/diff" ||
  fail "package files differ from the expected list (- missing, + unexpected):
$(cat "$scratch/diff")"
awk '$6 != "./" && $6 !~ /^\.\/usr\// { print }' "$scratch/contents" | grep . &&
  fail "the package holds something outside /usr"
awk '$2 != "root/root" { print }' "$scratch/contents" | grep . && fail "entries not owned by root"
awk '$6 ~ /^\.\/usr\/bin\/./ && $1 != "-rwxr-xr-x" { print }
     $6 !~ /^\.\/usr\/bin\// && $6 !~ /\/$/ && $1 != "-rw-r--r--" { print }' "$scratch/contents" |
  grep . && fail "files with unexpected modes"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zeb ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), expected $version"
if command -v dpkg >/dev/null 2>&1; then
  [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
fi
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

depends=$(field Depends)
[ -n "$depends" ] || fail "no Depends field"
# One "name (op version)" per line, alternatives split as well.
printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ *$//' | grep . >"$scratch/deps"
for name in libc6 libstdc++6 libqt6core6 libqt6dbus6 libqt6gui6 libqt6widgets6; do
  line=$(grep "^$name " "$scratch/deps") || fail "Depends lacks $name: $depends"
  case "$line" in *"(>= "*")") ;; *) fail "Depends names $name without a lowest version: $line" ;; esac
done
# Whatever else the binaries pull in must be a plain runtime library
# (libxcb1: Zeb asks the X window manager for one thing itself; Qt needs it
# anyway; libwayland-client0: the popup box's own connection on Wayland).
while read -r name rest; do
  case "$name" in
    libc6|libstdc++6|libqt6core6|libqt6dbus6|libqt6gui6|libqt6widgets6|libgcc-s1|libxcb1|libwayland-client0) ;;
    *) fail "unexpected dependency $name $rest (Depends: $depends)" ;;
  esac
done <"$scratch/deps"
case "$(grep '^libqt6widgets6 ' "$scratch/deps")" in
  *"(>= 6."*) ;; *) fail "libqt6widgets6 must be Qt 6: $depends" ;;
esac

# Each dependency is satisfied by the installed or installable version here.
if command -v apt-cache >/dev/null 2>&1 && command -v dpkg >/dev/null 2>&1; then
  while read -r name op ver; do
    [ -n "${op:-}" ] || continue
    op=${op#(}; ver=${ver%)}
    have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null)
    [ -n "$have" ] || have=$(apt-cache policy "$name" 2>/dev/null | awk '/Candidate:/ { print $2 }')
    [ -n "$have" ] && [ "$have" != "(none)" ] || fail "no version of $name is available"
    dpkg --compare-versions "$have" "$op" "$ver" ||
      fail "$name $have does not satisfy ($op $ver)"
  done <"$scratch/deps"
fi

# apt resolves the package file as "apt install ./zeb_*.deb" would (a
# simulation: nothing is installed).
if command -v apt-get >/dev/null 2>&1; then
  apt-get install -s "$deb" >"$scratch/apt" 2>&1 ||
    fail "apt-get cannot install the package:
$(cat "$scratch/apt")"
  grep -q '^Inst zeb ' "$scratch/apt" || fail "apt-get would not install zeb:
$(cat "$scratch/apt")"
fi

echo "package $(basename "$deb"):"
dpkg-deb -f "$deb" | sed 's/^/  /'
