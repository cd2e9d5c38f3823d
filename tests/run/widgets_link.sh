#!/usr/bin/env bash
# Only shell and pages link Qt Widgets: a scheduled run drives the libraries below them without a
# window. Fails when a library below them names Qt Widgets in its CMake line, or when its built
# archive needs a symbol that Qt Widgets defines.
set -euo pipefail
source=${1:?source folder}
build=${2:?build folder}
widgets=${3:?the Qt Widgets library}
drawing="pages shell"
bad=0
# The CMake lines: tavro_subsystem(<name> DEPS …), each on one line.
while read -r name deps; do
  case " $drawing " in *" $name "*) continue ;; esac
  if grep -q 'Qt6::Widgets' <<<"$deps"; then
    echo "CMakeLists.txt: tavro_$name links Qt Widgets"; bad=1
  fi
done < <(sed -nE 's/^tavro_subsystem\(([a-z]+)\s+(.*)$/\1 \2/p' "$source/CMakeLists.txt")
provided=$(mktemp)
trap 'rm -f "$provided"' EXIT
nm -D --defined-only "$widgets" | awk 'NF >= 3 {sub(/@.*/, "", $3); print $3}' | sort -u > "$provided"
checked=0
for archive in "$build"/libtavro_*.a; do
  name=${archive##*/libtavro_}; name=${name%.a}
  case " $drawing " in *" $name "*) continue ;; esac
  checked=$((checked + 1))
  found=$(nm --undefined-only "$archive" 2>/dev/null | awk '{print $NF}' | sort -u | comm -12 - "$provided" | c++filt | head -5)
  if [ -n "$found" ]; then
    echo "libtavro_$name.a needs Qt Widgets:"; echo "$found" | sed 's/^/  /'; bad=1
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "no library archives in $build"; exit 1
fi
[ "$bad" = 0 ] && echo "widgets_link: only ${drawing// / and } link Qt Widgets ($checked libraries below them checked)"
exit $bad
