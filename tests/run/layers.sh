#!/usr/bin/env bash
# Each library includes only its own headers and those of the libraries below it, so the
# libraries link in one direction and never in a cycle; which may use which is read from
# CMakeLists.txt's tavro_subsystem calls (scripts/layering.py). The build keeps it: a library's include
# path holds only its own root and those of the libraries it links (cmake/IncludeRoots.cmake), and
# scripts/layers.py reads what each object was really compiled from.
# First a small project built with the same include roots is shown an upward include in each
# spelling that compiles elsewhere, then the check reads our build.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
root=${1:?source folder}
build=${2:?build folder}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/cmake" "$fixture/src/low/detail" "$fixture/src/high" "$fixture/src/stray/new"
cp "$here/cmake/IncludeRoots.cmake" "$fixture/cmake/"
cat >"$fixture/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(LayersFixture LANGUAGES CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
include(cmake/IncludeRoots.cmake)
# The layering as the checks read it: tavro_subsystem(NAME DEPS …), bottom up.
function(tavro_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(tavro_${name} STATIC src/${name}/${name}.cpp)
  target_link_libraries(tavro_${name} PUBLIC ${ARG_DEPS})
  tavro_include_root(tavro_${name} PUBLIC src/${name})
endfunction()
tavro_subsystem(low)
tavro_subsystem(peer DEPS tavro_low)
tavro_subsystem(side DEPS tavro_low)
tavro_subsystem(high DEPS tavro_low)
# Side links a library above it and one beside it, which its DEPS do not name: its include path
# holds both roots.
target_link_libraries(tavro_side PUBLIC tavro_high tavro_peer)
# One target for each spelling of an upward include in the low library.
foreach(plant plain spaced macro nested parent dotdot)
  add_library(plant_${plant} STATIC src/low/${plant}.cpp)
  target_link_libraries(plant_${plant} PRIVATE tavro_low)
endforeach()
if(NOT SKIP_STRAY)
  tavro_require_built(FOLDERS src DIRECTORIES .)
endif()
tavro_refuse_links(src)
CMAKE
mkdir -p "$fixture/src/side" "$fixture/src/peer"
printf '#include "low/low.h"\nint peerValue() { return low(); }\n' >"$fixture/src/peer/peer.cpp"
printf '#pragma once\ninline int low() { return 1; }\n' >"$fixture/src/low/low.h"
printf '#include "low/low.h"\n#include "low.h"\nint lowValue() { return low(); }\n' >"$fixture/src/low/low.cpp"
printf '#pragma once\n#include "low/low.h"\ninline int high() { return low() + 1; }\n' >"$fixture/src/high/api.h"
printf '#pragma once\nint unread();\n' >"$fixture/src/high/unread.h"
printf '#pragma once\ninline int lowOnly() { return 2; }\n' >"$fixture/src/low/lowonly.h"
printf '#include "high/api.h"\n#include "low/lowonly.h"\nint highValue() { return high() + lowOnly(); }\n' \
  >"$fixture/src/high/high.cpp"
printf '#include "high/api.h"\nint sideValue() { return high(); }\n' >"$fixture/src/side/side.cpp"
printf '#include "high/api.h"\nint a() { return high(); }\n' >"$fixture/src/low/plain.cpp"
printf '#  include   "high/api.h"\nint b() { return high(); }\n' >"$fixture/src/low/spaced.cpp"
printf '#define UPPER "high/api.h"\n#include UPPER\nint c() { return high(); }\n' >"$fixture/src/low/macro.cpp"
printf '#pragma once\n#include "high/api.h"\n' >"$fixture/src/low/detail/peer.h"
printf '#include "detail/peer.h"\nint d() { return high(); }\n' >"$fixture/src/low/nested.cpp"
printf '#include "../high/api.h"\nint e() { return high(); }\n' >"$fixture/src/low/parent.cpp"
printf '#include "low/../high/api.h"\nint f() { return high(); }\n' >"$fixture/src/low/dotdot.cpp"
printf 'int stray() { return 0; }\n' >"$fixture/src/stray/new/stray.cpp"

fail() { echo "$1"; exit 1; }
# A source no target builds fails the configure, named.
if made=$(cmake -S "$fixture" -B "$fixture/build" -G Ninja 2>&1); then
  fail "the configure passed a source no target builds: $made"
fi
grep -qF "src/stray/new/stray.cpp" <<<"$made" || fail "the configure did not name the unbuilt source: $made"
cmake -S "$fixture" -B "$fixture/build" -G Ninja -DSKIP_STRAY=ON >/dev/null
cmake --build "$fixture/build" --target tavro_high tavro_side tavro_peer >/dev/null ||
  fail "the fixture's sound libraries did not build"
# A link in a library's folder, to the folder above it or to one of its headers, made after the
# configure: the next build configures again and fails, naming each.
ln -s ../high "$fixture/src/low/up"
ln -s ../../high/api.h "$fixture/src/low/detail/api.h"
if made=$(cmake --build "$fixture/build" --target tavro_low 2>&1); then
  fail "the build passed a symbolic link in a library's folder: $made"
fi
grep -qF "src/low/up -> ../high" <<<"$made" && grep -qF "src/low/detail/api.h -> ../../high/api.h" <<<"$made" ||
  fail "the build did not name the links: $made"
rm "$fixture/src/low/up" "$fixture/src/low/detail/api.h"
cmake --build "$fixture/build" --target tavro_low >/dev/null 2>&1 || fail "the build failed once the links were gone"
# A path of its own compiles: beside the source, or through the root's link and then "..".
cmake --build "$fixture/build" --target plant_parent plant_dotdot >/dev/null ||
  fail "the includes by a path of their own did not compile"
for plant in plain spaced macro nested; do
  if out=$(cmake --build "$fixture/build" --target "plant_$plant" 2>&1); then
    fail "an upward include ($plant) compiled: $out"
  fi
  grep -q "high/api.h" <<<"$out" || fail "the upward include ($plant) failed for another reason: $out"
done
set +e
found=$(python3 "$here/scripts/layers.py" "$fixture" "$fixture/build")
status=$?
set -e
for e in "plant_parent: src/low/parent.cpp includes src/high/api.h, which plant_parent does not see (src/high)" \
         "plant_dotdot: src/low/dotdot.cpp includes include-roots/src-low/high/api.h, a path that names no file" \
         "tavro_side sees src/high, which lies above side" "tavro_side sees src/peer, which side must not use" \
         "src/high/unread.h is compiled by no target" "src/low/lowonly.h is compiled by no source of tavro_low"; do
  grep -qF -- "$e" <<<"$found" || fail "the check missed: $e
$found"
done
if [ "$status" -eq 0 ] || grep -qE "^tavro_(low|high|peer)[: ]" <<<"$found"; then
  fail "the check passed the fixture, or blamed a sound library: $found"
fi

python3 "$here/scripts/layers.py" "$root" "$build"
