#!/usr/bin/env bash
# Every routine that answers bool is [[nodiscard]]. First the check is shown a small tree with a
# routine of each shape that breaks the rule and of each that keeps it, then it reads ours.
set -euo pipefail
check="$(dirname "$0")/../../scripts/result-rules.py"
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/lib" "$fixture/tools"
cat >"$fixture/src/lib/a.h" <<'CPP'
#pragma once
namespace tavro::lib {
bool plainDeclared(int n);
[[nodiscard]] bool kept(int n);
[[nodiscard]] static inline bool keptStatic(const QString& s);
class Box {
    Q_OBJECT
public:
    virtual bool virtualOne() const = 0;
    [[nodiscard]] bool member() const { return m_flag; }
    auto trailing() -> bool;
    bool operator==(const Box&) const = default;
    explicit operator bool() const { return m_flag; }
private:
    bool m_flag = false;
    bool m_other{true};
};
template <typename T> bool templated(const T& value);
}  // namespace tavro::lib
CPP
cat >"$fixture/src/lib/a.cpp" <<'CPP'
#include "a.h"
namespace tavro::lib {
namespace {
bool fileLocal(int n) { bool local(n > 0); return local; }
[[nodiscard]] bool fileLocalKept() { return true; }
}  // namespace
bool kept(int n) { return n > 0; }
bool Box::virtualOne() const { return true; }
const bool kFlag = true;
[[nodiscard]] bool withDefault(const std::function<bool(int)>& check = {}, int n = int{1})
{
    return !check || check(n);
}
bool afterDefault(int n) { return n > 0; }
[[nodiscard]] bool withLambda(std::function<void()> step = [] { int n = 0; (void)n; }) { return step != nullptr; }
bool afterLambda();
}  // namespace tavro::lib
CPP
cat >"$fixture/tools/t.cpp" <<'CPP'
static bool toolStep(const char* path) { return path != nullptr; }
int main() { return toolStep("x") ? 0 : 1; }
CPP
set +e
found=$(python3 "$check" "$fixture" nodiscard)
status=$?
set -e
expected=("src/lib/a.h:3: bool plainDeclared" "src/lib/a.h:9: bool virtualOne" "src/lib/a.h:11: bool trailing"
          "src/lib/a.h:18: bool templated" "src/lib/a.cpp:4: bool fileLocal" "tools/t.cpp:1: bool toolStep"
          "src/lib/a.cpp:14: bool afterDefault" "src/lib/a.cpp:16: bool afterLambda")
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || [ "$(grep -c "is not \[\[nodiscard\]\]" <<<"$found")" -ne ${#expected[@]} ]; then
  echo "the check passed a breach or blamed a routine that keeps the rule:"; echo "$found"; exit 1
fi

python3 "$check" "${1:?source folder}" nodiscard
