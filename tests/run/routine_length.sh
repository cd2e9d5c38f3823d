#!/usr/bin/env bash
# No routine's body is over 80 lines between its braces, but for the declarative tables the check
# lists. First the check is shown a small tree with long and short routines of each shape, then it
# reads ours.
set -euo pipefail
check="$(dirname "$0")/../../scripts/result-rules.py"
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/lib" "$fixture/tools"
lines() { for ((i = 0; i < $1; i++)); do echo "    step($i);"; done; }
{
  echo "namespace tavro::lib {"
  echo "int atLimit(int n)"; echo "{"; lines 80; echo "}"
  echo "int overLimit(int n)"; echo "{"; lines 81; echo "}"
  echo "Box::Box(int a) : m_a{a}, m_b(a)"; echo "{"; lines 81; echo "}"
  echo "class Box {"; echo "    void inlineLong() const {"; lines 85; echo "    }"; echo "};"
  echo "const QList<Row> kRows = {"; lines 90; echo "};"
  echo "void withLambda()"; echo "{"; echo "    auto each = [](int i) {"; lines 80; echo "    };"; echo "}"
  echo "}  // namespace tavro::lib"
} >"$fixture/src/lib/a.cpp"
set +e
found=$(python3 "$check" "$fixture" length)
status=$?
set -e
expected=("src/lib/a.cpp:85: overLimit has 81 lines" "src/lib/a.cpp:169: Box::Box has 81 lines"
          "inlineLong has 85 lines" "withLambda has 82 lines")
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || [ "$(grep -c "lines between its braces" <<<"$found")" -ne ${#expected[@]} ]; then
  echo "the check passed a long routine or blamed a short one or a table:"; echo "$found"; exit 1
fi

python3 "$check" "${1:?source folder}" length
