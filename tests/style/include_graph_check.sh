#!/bin/sh
# The include graph of the tree has no circle and the abstract base names
# no format; and the script that says so does see both: a two-unit circle
# in app/core of a scratch tree fails it, and so does twGex including a
# format (a circle of the library) alone.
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
if out=$(python3 "$script" "$scratch"); then
  echo "twGex including a format passed:"; echo "$out"; exit 1
fi
echo "$out" | grep -qx 'circle in msgbase: twGex - twGexsq' || { echo "the library's circle was not named:"; echo "$out"; exit 1; }
rm "$scratch/msgbase/twGexsq.h"
python3 "$script" "$scratch" > /dev/null || { echo "a tree without circles failed the check"; exit 1; }
echo "the check sees a circle and a format named by twGex"
