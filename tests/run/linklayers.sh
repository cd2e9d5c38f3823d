#!/usr/bin/env bash
# What the include check can't see: a routine declared in a lower library but defined in a higher
# one. No library may need a symbol that only a library above it defines.
set -euo pipefail
build=${1:?build folder}
order="platform datalayer store register mail submission intake mailintake tasks pages shell"
defined() { nm -C --defined-only "$build/libtavro_$1.a" 2>/dev/null | awk 'NF >= 3 && $2 ~ /^[TWDBRV]$/ {$1 = ""; $2 = ""; sub(/^ +/, ""); print}' | sort -u; }
undefined() { nm -C --undefined-only "$build/libtavro_$1.a" 2>/dev/null | awk '{$1 = ""; sub(/^ +/, ""); print}' | sort -u; }
bad=0
libs=($order)
for ((i = 0; i < ${#libs[@]}; i++)); do
  lower=${libs[i]}
  [ -f "$build/libtavro_$lower.a" ] || continue
  needs=$(mktemp); undefined "$lower" > "$needs"
  for ((j = i + 1; j < ${#libs[@]}; j++)); do
    upper=${libs[j]}
    [ -f "$build/libtavro_$upper.a" ] || continue
    found=$(comm -12 "$needs" <(defined "$upper") || true)
    if [ -n "$found" ]; then
      echo "$lower needs what only $upper defines:"; echo "$found" | sed 's/^/  /'; bad=1
    fi
  done
  rm -f "$needs"
done
[ "$bad" = 0 ] && echo "linklayers: no library needs one above it"
exit $bad
