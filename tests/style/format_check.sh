#!/bin/sh
# Fails on any C or C++ source of the tree that clang-format, with the
# committed .clang-format, would change; names each such file. Skips (77)
# where clang-format is not installed.
set -eu
src=$1
command -v clang-format >/dev/null 2>&1 || { echo "clang-format not installed"; exit 77; }
cd "$src"
if [ -d .git ] && command -v git >/dev/null 2>&1; then
  files=$(git ls-files '*.cpp' '*.h' '*.c')
else
  files=$(find msgbase app tools bench fuzz tests packaging -name '*.cpp' -o -name '*.h' -o -name '*.c')
fi
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files >/dev/null 2>&1 && { echo "every source is formatted"; exit 0; }
bad=""
for f in $files; do
  [ -f "$f" ] || continue
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    bad="$bad $f"
  fi
done
if [ -n "$bad" ]; then
  echo "Not formatted with the committed .clang-format (run clang-format -i on them):"
  for f in $bad; do echo "  $f"; done
fi
exit 1
