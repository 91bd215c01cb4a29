#!/bin/sh
# Runs clang-tidy with the committed .clang-tidy over every C++ source of
# msgbase/, app/, tools/, bench/ and fuzz/, as the build compiled them (its
# compile_commands.json), as many files at a time as there are processors
# (or JOBS); fails on any finding and names it. A source the build did not
# compile fails too, so nothing goes unchecked. Skips (77) where clang-tidy
# is not installed.
#
#   tidy_check.sh SOURCE-FOLDER BUILD-FOLDER [JOBS]
set -eu
src=$1
build=$2
jobs=${3:-$(nproc 2>/dev/null || echo 2)}
command -v clang-tidy >/dev/null 2>&1 || { echo "clang-tidy not installed"; exit 77; }
db="$build/compile_commands.json"
[ -f "$db" ] || { echo "no $db"; exit 1; }
cd "$src"
if [ -d .git ] && command -v git >/dev/null 2>&1; then
  files=$(git ls-files 'msgbase/*.cpp' 'app/*.cpp' 'tools/*.cpp' 'bench/*.cpp' 'fuzz/*.cpp')
else
  files=$(find msgbase app tools bench fuzz -name '*.cpp' | sort)
fi
missing=""
for f in $files; do
  grep -q "\"file\": \"$src/$f\"" "$db" || missing="$missing $f"
done
if [ -n "$missing" ]; then
  echo "Not compiled by $build, so not checked:$missing"
  exit 1
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/zebtidy-XXXXXX")
trap 'rm -rf "$out"' EXIT INT TERM
# One output file per source, so that parallel runs do not interleave.
# shellcheck disable=SC2086
printf '%s\n' $files | xargs -P "$jobs" -I{} sh -c \
  'clang-tidy -p "$1" --quiet "$2" >"$3/$(echo "$2" | tr / _).txt" 2>&1 || true' sh "$build" {} "$out"
if grep -h -E '(warning|error):' "$out"/*.txt >"$out/findings" 2>/dev/null; then
  echo "clang-tidy findings:"
  cat "$out/findings"
  exit 1
fi
echo "clang-tidy: no findings in $(printf '%s\n' $files | wc -l) sources"
