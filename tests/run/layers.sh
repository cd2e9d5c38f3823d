#!/usr/bin/env bash
# Each library includes only its own headers and those of the libraries below it, so the
# libraries link in one direction and never in a cycle.
set -euo pipefail
src=${1:?source folder}/src
order=(platform datalayer store register mail intake tasks pages shell)
status=0
for ((i = 0; i < ${#order[@]}; i++)); do
  lib=${order[i]}
  [ -d "$src/$lib" ] || continue
  allowed="${order[*]:0:i+1}"
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -n 's/.*#include "\([a-z]*\)\/.*/\1/p' <<<"${line#*:}")
    case " $allowed " in *" $target "*) ;; *)
      echo "$file includes $target, which lies above $lib"; status=1 ;;
    esac
  done < <(grep -H '^#include "[a-z]*/' "$src/$lib"/*.h "$src/$lib"/*.cpp 2>/dev/null || true)
done
[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
