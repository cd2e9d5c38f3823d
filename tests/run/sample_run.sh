#!/usr/bin/env bash
# The main job end to end: a sample installation is laid out, the server runs a scheduled check on
# it and ends by itself with status 0, leaving the day's log file with its header line.
set -euo pipefail
bin=${1:?build folder}
root=$(mktemp -d /tmp/tavro-sample-run.XXXXXX)
trap 'rm -rf "$root"' EXIT

"$bin/tavro-make-sample" "$root/inst" >/dev/null
"$bin/tavro-make-sample" "$root/inst" >/dev/null   # a second time keeps what is there
set -a; . "$root/inst/tavro.env"; set +a
export TAVRO_APP_DIR="$bin" XDG_DATA_HOME="$root/xdg-data" XDG_CONFIG_HOME="$root/xdg-config"

timeout 60 "$bin/tavro-server" '[START=CHECKALL]' '[END=AUTO]'

log=$(ls "$root"/inst/central/TAVROLOG*.TXT)
head -n 1 "$log" | grep -q '^Tavro Server Log File [0-9][0-9]/[0-9][0-9]/[0-9]\{4\} [0-9:]\{8\}'
grep -q 'mode BC' "$log"
echo "sample run: 1 passed, 0 failed"
