#!/usr/bin/env bash
# What the include check can't see: a routine declared in a lower library but defined in a higher
# one, called by the lower library's own code or by a template or inline routine of its header
# that only a library above it compiles (scripts/link-layers.py). First a small project built with
# debug information is shown each kind, then the check reads our build.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?build folder}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/low" "$fixture/src/side" "$fixture/src/high"
cat >"$fixture/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(LinkLayersFixture LANGUAGES CXX)
include_directories(src)
# The layering as the check reads it: tavro_subsystem(NAME DEPS …), bottom up.
function(tavro_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources src/${name}/*.cpp)
  add_library(tavro_${name} STATIC ${sources})
  target_link_libraries(tavro_${name} PUBLIC ${ARG_DEPS})
endfunction()
tavro_subsystem(low)
tavro_subsystem(side)
tavro_subsystem(high DEPS tavro_side tavro_low)
# Side uses low, which its DEPS do not name.
target_link_libraries(tavro_side PUBLIC tavro_low)
CMAKE
cat >"$fixture/src/low/low.h" <<'CPP'
#pragma once
namespace tavro {
int calledLow();
int fromTemplate();
int fromInline();
int lowOwn();
template <class T> int viaTemplate(T t) { return fromTemplate() + static_cast<int>(t); }
inline int viaInline() { return fromInline(); }
template <class T> int throughArgument(T t) { return t.value() + lowOwn(); }
}  // namespace tavro
CPP
cat >"$fixture/src/low/low.cpp" <<'CPP'
#include "low/low.h"
namespace tavro {
int lowOwn() { return 1; }
int lowValue() { return calledLow(); }
}  // namespace tavro
CPP
# Side stands beside low although it is declared above it: it must not use low.
cat >"$fixture/src/side/side.cpp" <<'CPP'
namespace tavro {
int lowOwn();
int sideValue() { return lowOwn(); }
}  // namespace tavro
CPP
cat >"$fixture/src/high/high.cpp" <<'CPP'
#include "low/low.h"
namespace tavro {
struct Mine {
    int value();
};
int Mine::value() { return 3; }
int calledLow() { return 2; }
int fromInline() { return 4; }
int highValue() { return viaTemplate(1) + viaInline() + throughArgument(Mine{}); }
}  // namespace tavro
CPP
# Defined where the declaration is not seen: only the template's caller tells where it was declared.
cat >"$fixture/src/high/def.cpp" <<'CPP'
namespace tavro {
int fromTemplate() { return 5; }
}  // namespace tavro
CPP
cmake -S "$fixture" -B "$fixture/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$fixture/build" >/dev/null
set +e
found=$(python3 "$here/scripts/link-layers.py" "$fixture" "$fixture/build")
status=$?
set -e
for e in "low needs what only high defines: tavro::calledLow()" "side needs what only low defines: tavro::lowOwn()" \
         "int tavro::viaTemplate<int>(int) of src/low/low.h (low), compiled in high, calls tavro::fromTemplate()" \
         "tavro::viaInline() of src/low/low.h (low), compiled in high, calls tavro::fromInline(), defined only by high"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || grep -qE "Mine|highValue|sideValue" <<<"$found"; then
  echo "the check passed the project, or blamed a routine its template reached through its argument:"
  echo "$found"; exit 1
fi

python3 "$here/scripts/link-layers.py" "$here" "$build"
