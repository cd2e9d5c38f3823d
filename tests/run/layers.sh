#!/usr/bin/env bash
# Each library includes only its own headers and those of the libraries below it, so the
# libraries link in one direction and never in a cycle.
set -euo pipefail
shopt -s nullglob
src=${1:?source folder}/src
order="platform datalayer store register mail submission intake mailintake tasks pages shell"
# Libraries side by side although one is listed first: the one on the left never includes the
# one on the right (the register reaches the status writer through the platform).
apart="register:store"
files=()
for lib in $order; do
  [ -d "$src/$lib" ] && files+=("$src/$lib"/*.h "$src/$lib"/*.cpp)
done
# One pass over every file: a file's library is its folder; an include's library is the first
# part of its path.
awk -v order="$order" -v apart="$apart" '
  BEGIN {
    n = split(order, libs, " "); for (i = 1; i <= n; i++) rank[libs[i]] = i
    m = split(apart, pairs, " "); for (i = 1; i <= m; i++) banned[pairs[i]] = 1
  }
  FNR == 1 { k = split(FILENAME, parts, "/"); lib = parts[k - 1] }
  /^#include "[a-z]*\// {
    target = $0; sub(/^#include "/, "", target); sub(/\/.*/, "", target)
    if (!(target in rank) || rank[target] > rank[lib]) {
      print FILENAME " includes " target ", which lies above " lib; bad = 1
    } else if ((lib ":" target) in banned) {
      print FILENAME " includes " target ", which " lib " must not link"; bad = 1
    }
  }
  END { if (!bad) print "layers: every include points down"; exit bad }
' "${files[@]}"
