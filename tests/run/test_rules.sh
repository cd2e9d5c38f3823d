#!/usr/bin/env bash
# Two rules of the tests: a test file that makes a throwaway database runs its cases on both
# backends (TAVRO_INSTANTIATE_BACKENDS), but for the throwaway databases' own tests; a case that
# starts a real office (test::requireOffice) has "RealOffice" in its name, so CTest gives it the
# office's resource lock and its longer limit.
set -euo pipefail
tests=${1:?source folder}/tests
bad=0
for file in "$tests"/*/*_test.cpp; do
  name=${file#"$tests"/}
  [ "$name" = platform/testdb_test.cpp ] && continue  # the throwaway databases themselves, on each backend by hand
  if grep -qE '\bBackendTest\b|\bTestDb\b' "$file" && ! grep -qE '^\s*TAVRO_INSTANTIATE_BACKENDS\(' "$file"; then
    echo "tests/$name makes a database but does not run its cases on both backends (TAVRO_INSTANTIATE_BACKENDS)"; bad=1
  fi
done
found=$(awk '
  match($0, /^TEST(_F|_P)?\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\)/) {
    header = $0; sub(/^TEST(_F|_P)?\(/, "", header); sub(/\).*/, "", header); gsub(/ /, "", header)
    current = header; where = FILENAME ":" FNR
  }
  /requireOffice\(/ && current != "" && current !~ /RealOffice/ { print where " " current; current = "" }
' "$tests"/*/*_test.cpp)
if [ -n "$found" ]; then
  echo "cases that start a real office without \"RealOffice\" in their name:"; echo "$found" | sed 's/^/  /'; bad=1
fi
[ "$bad" = 0 ] && echo "test_rules: database tests run on both backends; real-office cases say so in their names"
exit $bad
