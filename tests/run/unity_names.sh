#!/usr/bin/env bash
# The sources of a target are compiled together (unity build): no file-local name of one may meet
# another's, and no `using namespace` may reach the files after it.
set -euo pipefail
exec python3 "$(dirname "$0")/../../scripts/unity-names.py" "${1:?source folder}"
