#!/usr/bin/env bash
# Two rules of the tests: a test file that makes a throwaway database runs its cases on both
# backends (TAVRO_INSTANTIATE_BACKENDS), but for the throwaway databases' own tests; a case that
# starts a real office (test::requireOffice) has "RealOffice" in its name, so CTest gives it the
# office's resource lock and its longer limit.
set -euo pipefail
root=${1:?source folder}

# Prints each breach among the test files of TESTS (every *_test.cpp, subfolders too).
check() {
  local tests=$1 bad=0 files
  mapfile -t files < <(cd "$tests" && find . -name '*_test.cpp' -type f | sed 's|^\./||' | sort)
  for name in "${files[@]}"; do
    [ "$name" = platform/testdb_test.cpp ] && continue  # the throwaway databases themselves, on each backend by hand
    if grep -qE '\bBackendTest\b|\bTestDb\b' "$tests/$name" && ! grep -qE '^\s*TAVRO_INSTANTIATE_BACKENDS\s*\(' "$tests/$name"; then
      echo "tests/$name makes a database but does not run its cases on both backends (TAVRO_INSTANTIATE_BACKENDS)"; bad=1
    fi
  done
  # A case's name stands in its TEST…( line, which may go on over the next lines.
  found=$(cd "$tests" && awk '
    FNR == 1 { current = ""; pending = "" }
    pending != "" { pending = pending $0 }
    /^[ \t]*TEST(_F|_P)?[ \t]*\(/ { pending = $0; where = FILENAME ":" FNR }
    pending != "" && match(pending, /TEST(_F|_P)?[ \t]*\([ \t]*[A-Za-z0-9_]+[ \t]*,[ \t]*[A-Za-z0-9_]+[ \t]*\)/) {
      header = substr(pending, RSTART, RLENGTH); sub(/^TEST(_F|_P)?[ \t]*\(/, "", header); sub(/\).*/, "", header)
      gsub(/[ \t]/, "", header); current = header; at = where; pending = ""
    }
    /requireOffice[ \t]*\(/ && current != "" && current !~ /RealOffice/ { print at " " current; current = "" }
  ' "${files[@]}")
  if [ -n "$found" ]; then
    echo "cases that start a real office without \"RealOffice\" in their name:"; echo "$found" | sed 's/^/  tests\//'; bad=1
  fi
  return $bad
}

# First a small tree with a breach of each rule, in a subfolder too, and cases that keep them.
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/tests/lib/deeper"
cat >"$fixture/tests/lib/one_test.cpp" <<'CPP'
class RowsTest : public test::BackendTest {};
TEST_P(RowsTest, KeepsRows) { TestDb db; }
TEST(Office, FillsTheWorkbook)
{
    test::requireOffice();
}
TEST(Office,
     FillsTheWorkbookRealOffice)
{
    test::requireOffice();
}
TEST(
    Office, SavesTheBook) { test::requireOffice(); }
CPP
cat >"$fixture/tests/lib/two_test.cpp" <<'CPP'
class KeptTest : public test::BackendTest {};
TEST_P(KeptTest, KeepsRows) { TestDb db; }
TAVRO_INSTANTIATE_BACKENDS(KeptTest);
CPP
cat >"$fixture/tests/lib/deeper/three_test.cpp" <<'CPP'
TEST_P(DeepTest, Reads) { TestDb db; }
CPP
set +e
found=$(check "$fixture/tests")
status=$?
set -e
for e in "tests/lib/one_test.cpp makes a database" "tests/lib/deeper/three_test.cpp makes a database" \
         "tests/lib/one_test.cpp:3 Office,FillsTheWorkbook" "tests/lib/one_test.cpp:12 Office,SavesTheBook"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || grep -qE "two_test|RealOffice$" <<<"$found"; then
  echo "the check passed the tree or blamed a file or case that keeps the rules:"; echo "$found"; exit 1
fi

check "$root/tests" && echo "test_rules: database tests run on both backends; real-office cases say so in their names"
