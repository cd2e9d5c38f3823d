#!/usr/bin/env bash
# The file system is reached, and programs started, only where scripts/file-calls.py lists it: every
# call an object compiled from src/ makes out of the project is read from the build (its symbols and
# relocations, whatever the source spelt) and must be one its lists allow there. First a small
# project is built and shown a call in each spelling the check must charge to its source (plain, by
# a macro, inside a template's copy, from a lower header's inline routine compiled above, one
# listed for another source, a listed call no longer made); each rule of VMime failing (a call of
# VMime outside the reader's library that VMIME_CALLS does not list for its source, a parse among
# them; one listed for another routine of ours only, as a raw Subject handed to the header field
# factory by a platform helper that mailintake calls, also by a routine of that plain name in
# another namespace; the overload that parses a date where only the one that builds it is listed; a
# listed call no longer made; VMime's headers read by a library that may not use it) while the
# reader's library parses freely; and each call naming a method by its text through Qt's
# meta-object system (invokeMethod, SIGNAL()/SLOT(), QTimer::singleShot's text form, a QMetaMethod
# looked up and invoked), while the same calls by pointer pass; and objects whose line tables name
# another checkout's sources said to be so. Then the check reads our build.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
root=${1:?source folder}
build=${2:?build folder}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/low" "$fixture/src/high" "$fixture/src/platform" "$fixture/src/mailreader" \
  "$fixture/src/mailintake"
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
find_package(Qt6 REQUIRED COMPONENTS Core)
tavro_subsystem(low)
tavro_subsystem(high DEPS tavro_low)
tavro_subsystem(platform)
tavro_subsystem(mailreader)
tavro_subsystem(mailintake DEPS tavro_platform)
target_link_libraries(tavro_high PRIVATE Qt6::Core)
CMAKE
cat >"$fixture/src/high/named.cpp" <<'CPP'
#include <QMetaMethod>
#include <QObject>
#include <QTimer>
bool poked(QObject* lower) { return QMetaObject::invokeMethod(lower, "refresh"); }
bool joined(QObject* lower, QObject* self) { return bool(QObject::connect(lower, SIGNAL(done()), self, SLOT(redo()))); }
void later(QObject* window) { QTimer::singleShot(0, window, "1reject()"); }
bool found(QObject* w) { return w->metaObject()->method(w->metaObject()->indexOfMethod("reject()")).invoke(w); }
void byPointer(QObject* lower, QObject* self)
{
    QTimer::singleShot(0, self, [] {});
    QObject::connect(lower, &QObject::destroyed, self, &QObject::deleteLater);
}
CPP
cat >"$fixture/src/platform/mime.h" <<'CPP'
#pragma once
#include <string>
bool subjectOf(const std::string& raw);
bool builtSubject();
bool datedBy(const std::string& raw);
namespace plant {
bool constructMessage(const std::string& raw);
}
CPP
cat >"$fixture/src/platform/mime.cpp" <<'CPP'
#include "platform/mime.h"
#include <vmime/vmime.hpp>
namespace {
bool constructMessage() { return bool(vmime::headerFieldFactory::getInstance()->create("Subject", "Ours")); }
}
bool builtSubject() { return constructMessage() && vmime::datetime(2024, 1, 2, 3, 4, 5, 0).getYear() == 2024; }
bool subjectOf(const std::string& raw) { return bool(vmime::headerFieldFactory::getInstance()->create("Subject", raw)); }
bool parsed(const std::string& raw)
{
    vmime::message m;
    m.parse(raw);
    return true;
}
bool datedBy(const std::string& raw) { return vmime::datetime(raw).getYear() > 0; }
namespace plant {
bool constructMessage(const std::string& raw)
{
    return bool(vmime::headerFieldFactory::getInstance()->create("Subject", raw));
}
}  // namespace plant
CPP
cat >"$fixture/src/platform/other.cpp" <<'CPP'
#include <vmime/vmime.hpp>
bool addressed() { return !vmime::emailAddress("ann@example.org").isEmpty(); }
CPP
cat >"$fixture/src/mailreader/reader.cpp" <<'CPP'
#include <vmime/vmime.hpp>
bool read(const std::string& raw)
{
    vmime::message m;
    m.parse(raw);
    return true;
}
CPP
cat >"$fixture/src/mailintake/unread.cpp" <<'CPP'
#include "platform/mime.h"
bool setAside(const std::string& subject) { return subjectOf(subject) && builtSubject(); }
bool dated(const std::string& date) { return datedBy(date); }
bool named(const std::string& subject) { return plant::constructMessage(subject); }
CPP
cat >"$fixture/src/mailintake/direct.cpp" <<'CPP'
#include <vmime/vmime.hpp>
bool direct() { return vmime::mailbox(vmime::emailAddress("ann@example.org")).isEmpty(); }
CPP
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
ANYWHERE = {"__gxx_personality_v0", "_Unwind_Resume", "operator_new", "operator_delete", "std::basic_ios", "QObject",
            "QTimer", "QMetaObject", "QMetaMethod"}
FILES = {"low/low.cpp": ("open rename", "the fixture's writer"), "low/low.h": ("unlink", "the fixture's remover")}
VMIME_CALLS = [("platform/mime.cpp", """
                   vmime::headerFieldFactory::getInstance()
                   vmime::headerFieldFactory::create(std::string const&, std::string const&)@(anonymous namespace)::constructMessage
                   vmime::datetime::datetime(int, int, int, int, int, int, int)
                   vmime::datetime::~datetime()
                   vmime::datetime::getYear() const
               """, "the fixture's builder"),
               ("platform/mime.cpp", "vmime::charset::charset()", "the fixture's call no longer made")]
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
          "src/low/low.cpp is allowed rename (scripts/file-calls.py FILES) but no longer calls it"
          "src/platform/mime.cpp:7: calls vmime::headerFieldFactory::create(std::string const&, std::string const&) (a call of VMime) in subjectOf, which scripts/file-calls.py VMIME_CALLS does not allow there (only vmime::headerFieldFactory::create(std::string const&, std::string const&)@(anonymous namespace)::constructMessage)"
          "src/platform/mime.cpp:18: calls vmime::headerFieldFactory::create(std::string const&, std::string const&) (a call of VMime) in plant::constructMessage, which"
          "src/platform/mime.cpp:14: calls vmime::datetime::datetime(std::string const&) (a call of VMime) in datedBy, which"
          "src/platform/mime.cpp:11: calls vmime::component::parse(" "(a MIME parse) in parsed, which"
          "src/platform/other.cpp:2: calls vmime::emailAddress::emailAddress(" "(a call of VMime) in addressed, which"
          "src/platform/mime.cpp is allowed vmime::charset::charset() (scripts/file-calls.py VMIME_CALLS) but no longer calls it"
          "src/mailintake/direct.cpp:2: calls vmime::mailbox::mailbox(" "reads VMime's header"
          "src/high/named.cpp:4: calls QMetaObject::invokeMethod(QObject*, char const*" "src/high/named.cpp:5: calls QObject::connect(QObject const*, char const*"
          "src/high/named.cpp:5: calls qFlagLocation(char const*), a call naming a method by its text"
          "src/high/named.cpp:6: calls QTimer::singleShot(int, QObject const*, char const*), a call naming a method"
          "src/high/named.cpp:7: calls QMetaObject::indexOfMethod(char const*) const" "src/high/named.cpp:7: calls QMetaMethod::invoke(")
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || grep -qE "^src/(high/ok\.cpp|low/low\.(h|cpp)):" <<<"$found" || grep -q "unlink" <<<"$found" \
  || grep -qE "^src/(mailreader/.*|platform/mime\.cpp:[46]:.*)VMIME_CALLS|^src/mailintake/unread\.cpp|^src/high/named\.cpp:(9|1[01]):.*naming a method" <<<"$found" \
  || grep -q "ANYWHERE.*qFlagLocation\|qFlagLocation.*ANYWHERE" <<<"$found"; then
  echo "the check passed the project, or blamed an allowed call or a call of the project's own:"; echo "$found"
  exit 1
fi
# Objects whose line tables name another checkout's sources (a compiler cache's) are said to be so.
mkdir "$fixture/copy" && cp -r "$fixture/src" "$fixture/CMakeLists.txt" "$fixture/copy/"
if found=$(python3 "$here/scripts/file-calls.py" "$fixture/copy" "$fixture/build" --lists "$fixture/lists.py" 2>&1) \
  || ! grep -q "line tables name $fixture/src/.* outside $fixture/copy: objects a compiler cache" <<<"$found"; then
  echo "the check read another checkout's objects as this one's:"; echo "$found"; exit 1
fi

python3 "$here/scripts/file-calls.py" "$root" "$build"
