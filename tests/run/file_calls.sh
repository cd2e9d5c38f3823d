#!/usr/bin/env bash
# The file system is reached, and programs started, only where scripts/file-calls.py lists it: every
# call an object compiled from src/ makes out of the project is read from the build (its symbols and
# relocations, whatever the source spelt) and must be one its lists allow there. First a small
# project is built and shown a call in each spelling the check must charge to its source (plain, by
# a macro, inside a template's copy, from a lower header's inline routine compiled above, one
# listed for another source, a listed call no longer made), then the check reads our build.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
root=${1:?source folder}
build=${2:?build folder}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/low" "$fixture/src/high"
cat >"$fixture/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(FileCallsFixture LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
add_compile_options(-ffunction-sections)
include_directories(src)
function(tavro_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources src/${name}/*.cpp)
  add_library(tavro_${name} STATIC ${sources})
  target_link_libraries(tavro_${name} PUBLIC ${ARG_DEPS})
endfunction()
tavro_subsystem(low)
tavro_subsystem(high DEPS tavro_low)
CMAKE
cat >"$fixture/src/low/low.h" <<'CPP'
#pragma once
#include <unistd.h>
int lowWrite(const char* name);
inline int dropName(const char* name) { return ::unlink(name); }
CPP
cat >"$fixture/src/low/low.cpp" <<'CPP'
#include "low/low.h"
#include <cstdio>
#include <fcntl.h>
int lowWrite(const char* name) { return ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0600); }
CPP
cat >"$fixture/src/high/high.cpp" <<'CPP'
#include "low/low.h"
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#define JOIN ::link
bool copied(const std::filesystem::path& a, const std::filesystem::path& b) { return std::filesystem::copy_file(a, b); }
int joined(const char* a, const char* b) { return JOIN(a, b); }
bool streamed(const char* name) { return std::make_unique<std::ofstream>(name)->good(); }
int renamed(const char* a, const char* b) { return std::rename(a, b); }
int dropped(const char* name) { return dropName(name); }
CPP
cat >"$fixture/src/high/ok.cpp" <<'CPP'
#include "low/low.h"
int written() { return lowWrite("x"); }
CPP
cat >"$fixture/lists.py" <<'PY'
ANYWHERE = {"__gxx_personality_v0", "_Unwind_Resume", "operator_new", "operator_delete", "std::basic_ios"}
FILES = {"low/low.cpp": ("open rename", "the fixture's writer"), "low/low.h": ("unlink", "the fixture's remover")}
PY
cmake -S "$fixture" -B "$fixture/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$fixture/build" >/dev/null
set +e
found=$(python3 "$here/scripts/file-calls.py" "$fixture" "$fixture/build" --lists "$fixture/lists.py")
status=$?
set -e
expected=("src/high/high.cpp:7: calls std::filesystem::copy_file(" "src/high/high.cpp:8: calls link out of the project"
          "src/high/high.cpp:9: calls std::basic_ofstream<char, std::char_traits<char> >::basic_ofstream("
          "src/high/high.cpp:10: calls rename, which reaches the file system or starts a program; only src/low/low.cpp"
          "src/low/low.cpp is allowed rename (scripts/file-calls.py FILES) but no longer calls it")
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || grep -qE "^src/(high/ok\.cpp|low/low\.(h|cpp)):" <<<"$found" || grep -q "unlink" <<<"$found"; then
  echo "the check passed the project, or blamed an allowed call or a call of the project's own:"; echo "$found"
  exit 1
fi

python3 "$here/scripts/file-calls.py" "$root" "$build"
