#!/usr/bin/env bash
# The sources of a target are compiled together (unity build): no file-local name of one may meet
# another's, and no `using namespace` or macro may reach the files after it. First the check is
# shown each hazard in a small tree of its own, then it reads ours.
set -euo pipefail
check="$(dirname "$0")/../../scripts/unity-names.py"
src=${1:?source folder}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/lib" "$fixture/tests/lib"
cat >"$fixture/src/lib/api.h" <<'CPP'
namespace tavro {
void report(const char* text);
}
CPP
cat >"$fixture/src/lib/a.cpp" <<'CPP'
namespace tavro {
namespace {
int widen(int n) { return n; }
struct Row { int n; };
}  // namespace
}  // namespace tavro
static const char* label(bool b) { return b ? "y" : "n"; }
CPP
cat >"$fixture/src/lib/b.cpp" <<'CPP'
#define LEFT_BEHIND 1
using namespace tavro;
namespace tavro {
namespace {
long widen(long n) { return n; }   // joins a.cpp's overload in one unit
struct Row { long n; };
void report(int code) {}            // joins the header's report
}  // namespace
}  // namespace tavro
static const char* label(int i) { return i ? "1" : "0"; }
void inBody() { using namespace tavro; }   // block scope: harmless
CPP
cat >"$fixture/src/lib/c.cpp" <<'CPP'
using namespace std::literals;
#define DONE_HERE 1
#undef DONE_HERE
namespace tavro { namespace { int own(int n) { return n; } } }
CPP
set +e
found=$(python3 "$check" "$fixture")
status=$?
set -e
expected=("'widen' defined in more than one source" "'Row' defined in more than one source"
          "'label' defined in more than one source" "'report' shares its name with a function a header declares in tavro"
          "b.cpp:2: 'using namespace tavro'" "macro 'LEFT_BEHIND'")
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || grep -qE "own|DONE_HERE|std::literals|inBody" <<<"$found" \
    || [ "$(grep -c "using namespace" <<<"$found")" -ne 1 ]; then
  echo "the check passed a hazard or blamed what is harmless:"; echo "$found"; exit 1
fi

python3 "$check" "$src"
