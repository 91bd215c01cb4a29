#!/bin/sh
# The include graph of the tree has no circle in app/core; and the script
# that says so does see one: a two-unit circle in a scratch tree fails it,
# a circle only among the library's units does not.
set -eu
src=$1
script="$src/scripts/include-graph"
python3 "$script" "$src"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/app/core" "$scratch/msgbase"
printf '#pragma once\n#include "core/zebb.h"\n' > "$scratch/app/core/zeba.h"
printf '#pragma once\n' > "$scratch/app/core/zebb.h"
printf '#include "core/zebb.h"\n#include "core/zeba.h"\n' > "$scratch/app/core/zebb.cpp"
printf '#pragma once\n#include "twGexsq.h"\n' > "$scratch/msgbase/twGex.h"
printf '#pragma once\n#include "twGex.h"\n' > "$scratch/msgbase/twGexsq.h"
if out=$(python3 "$script" "$scratch"); then
  echo "a circle in app/core passed:"; echo "$out"; exit 1
fi
echo "$out" | grep -qx 'circle in app/core: core/zeba - core/zebb' || { echo "the circle was not named:"; echo "$out"; exit 1; }
echo "$out" | grep -qx 'twGex names a format: it includes twGexsq' || { echo "twGex's format not told:"; echo "$out"; exit 1; }
rm "$scratch/app/core/zebb.cpp"
python3 "$script" "$scratch" > /dev/null || { echo "a circle in msgbase alone failed the check"; exit 1; }
echo "the check sees a circle"
