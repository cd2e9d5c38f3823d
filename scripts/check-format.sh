#!/usr/bin/env bash
# Checks that C++ files are formatted as the repository's .clang-format says, without changing
# them: clang-format --dry-run --Werror. Arguments name the files; with none, every tracked .h and
# .cpp under src, tests and tools. Exits non-zero and lists the differences when a file differs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is not installed" >&2
  exit 2
fi

files=()
if [ "$#" -gt 0 ]; then
  files=("$@")
else
  while IFS= read -r -d '' file; do
    files+=("$file")
  done < <(cd "$here" && git ls-files -z --full-name -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' \
             'tools/*.h' 'tools/*.cpp' | sed -z "s|^|$here/|")
fi
[ "${#files[@]}" -eq 0 ] && exit 0

# --style=file takes the .clang-format nearest each file: the repository's own.
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 64 clang-format --style=file --dry-run --Werror; then
  echo "check-format: the files above differ from .clang-format (clang-format -i fixes them)" >&2
  exit 1
fi
