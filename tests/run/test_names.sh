#!/usr/bin/env bash
# Test names must not depend on the build: no printed parameter bytes (addresses of the case
# tables), so a failure can be found again by its name.
set -euo pipefail
bin=${1:?build folder}
names=$(ctest --test-dir "$bin" -N)
if grep -E 'GetParam\(\)|[0-9]+-byte object' <<<"$names"; then
  echo "test names hold printed parameter values"
  exit 1
fi
echo "test names: stable"
