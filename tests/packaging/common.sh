# Shared helpers of the packaging tests (POSIX sh). A test exits 0 when it
# passes, 1 when it fails and 77 (registered as CTest's skip code) when a
# tool it needs is not installed.

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed"; }

# A private scratch folder, removed when the test ends, so tests can run in
# parallel with each other and with anything else.
make_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/zebpkg.XXXXXX") || fail "mktemp"
  trap 'rm -rf "$scratch"' EXIT
  trap 'exit 1' HUP INT TERM
}

# Width and height of a PNG file, from its IHDR chunk.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", $3 * 256 + $4, $7 * 256 + $8 }'
}

# The value of KEY in the [Desktop Entry] group of a desktop file.
desktop_value() {
  awk -v key="$2" '
    /^\[/ { group = $0; next }
    group == "[Desktop Entry]" && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }
  ' "$1"
}

# Builds the Debian package from BUILD_DIR into $scratch/deb and sets $deb.
# The package's staging tree goes to the scratch folder as well, so the
# build folder is only read.
build_deb() {
  "$1" -G DEB --config "$2/CPackConfig.cmake" -B "$scratch/deb" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack -G DEB failed:
$(cat "$scratch/cpack.log")"
  set -- "$scratch"/deb/zeb_*.deb
  [ -f "$1" ] || fail "cpack made no zeb_*.deb:
$(cat "$scratch/cpack.log")"
  deb=$1
}
