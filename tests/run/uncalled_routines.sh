#!/usr/bin/env bash
# Every routine defined in src/ is named somewhere (called, or its address taken), but for the
# ones scripts/uncalled-routines.py keeps with a reason. First the check is shown a small tree,
# then it reads ours.
set -euo pipefail
check="$(dirname "$0")/../../scripts/uncalled-routines.py"
root=${1:?source folder}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/lib" "$fixture/tests/lib"
cat >"$fixture/src/lib/a.h" <<'CPP'
#pragma once
class Window : public QWidget {
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] static bool unusedMember(int n);
    void SetStatusPanel(const QString& section, const QString& value);
};
int used(int n);
int unused(int n);
CPP
cat >"$fixture/src/lib/a.cpp" <<'CPP'
#include "lib/a.h"
namespace {
int helper(int n) { return n + 1; }
[[nodiscard]] bool leftOver(const QString& text,
                            int n)
{
    return text.size() > n;
}
}  // namespace
int used(int n)
{
    // unused(n) in a comment is no call, nor is "unused(" in a string
    return helper(n);
}
int unused(int n) { return n; }
void Window::paintEvent(QPaintEvent* event) { draw(event); }
bool Window::unusedMember(int n) { return n > 0; }
void Window::SetStatusPanel(const QString& section, const QString& value) { show(section, value); }
CPP
echo 'TEST(Lib, Used) { EXPECT_EQ(used(1), 2); }' >"$fixture/tests/lib/a_test.cpp"
set +e
found=$(python3 "$check" "$fixture")
status=$?
set -e
for e in "src/lib/a.cpp:4 leftOver is defined and never called" "src/lib/a.cpp:15 unused is defined and never called" \
         "Window::unusedMember is defined and never called" "subSetProgress is kept as never called but no longer defined"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || grep -qE "\b(used|helper|paintEvent|SetStatusPanel) " <<<"$found"; then
  echo "the check passed the tree, or blamed a routine that is called, overrides or is kept:"; echo "$found"; exit 1
fi

python3 "$check" "$root"
