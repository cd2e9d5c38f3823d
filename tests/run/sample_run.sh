#!/usr/bin/env bash
# The main job end to end: a sample installation is laid out, the server runs a scheduled check on
# it and ends by itself with status 0, leaving the day's log file with its header line. A start-up
# that can't go on ends with status 1 and leaves the reason in the day's log file.
set -euo pipefail
bin=${1:?build folder}
# A folder whose name holds a blank and shell characters: the environment file must quote it.
root=$(mktemp -d "/tmp/tavro sample \$run;.XXXXXX")
trap 'rm -rf "$root"' EXIT

"$bin/tavro-make-sample" "$root/inst" >/dev/null
"$bin/tavro-make-sample" "$root/inst" >/dev/null   # a second time keeps what is there
set -a; . "$root/inst/tavro.env"; set +a
export TAVRO_APP_DIR="$bin" XDG_DATA_HOME="$root/xdg-data" XDG_CONFIG_HOME="$root/xdg-config"

run() { timeout 60 "$bin/tavro-server" '[START=CHECKALL]' '[END=AUTO]' 2>"$root/stderr"; }
daylog() { ls "$root"/inst/central/TAVROLOG*.TXT; }

run
log=$(daylog)
head -n 1 "$log" | grep -q '^Tavro Server Log File [0-9][0-9]/[0-9][0-9]/[0-9]\{4\} [0-9:]\{8\}'
grep -q 'mode BC' "$log"

# Settings that can't be read: the box's text in the log and a failed run.
cp "$root/inst/data/Tavro.mdb" "$root/Tavro.mdb.kept"
head -c 4096 /dev/zero | tr '\0' 'x' >"$root/inst/data/Tavro.mdb"
status=0; run || status=$?
[ "$status" -eq 1 ] || { echo "unreadable settings: status $status, expected 1"; exit 1; }
grep -qF 'MSG:Error loading form \r\n' "$(daylog)" || { echo "unreadable settings: no box in the log"; exit 1; }
cp "$root/Tavro.mdb.kept" "$root/inst/data/Tavro.mdb"

# A missing register database: status 1 and the box's exact text in the log and on stderr.
rm "$root/inst/data/HALDB.MDB"
status=0; run || status=$?
[ "$status" -eq 1 ] || { echo "missing HALDB.MDB: status $status, expected 1"; exit 1; }
text='MSG:Unable to Continue: Main HALDB Database Missing or unable to connect to\r\nThis usually means your local settings are set incorrectly\r\nCheck your Local Configuration (Y/N) ? [answered No]'
grep -qF "$text" "$(daylog)" || { echo "missing HALDB.MDB: the box is not in the log"; exit 1; }
grep -qF "ER:$text" "$root/stderr" || { echo "missing HALDB.MDB: the box is not on stderr"; exit 1; }
# The same on a server-kind installation, when the run has a PostgreSQL server.
if [ -n "${TAVRO_TEST_PG:-}" ]; then
  schema="sample_$$_$RANDOM"
  "$bin/tavro-make-sample" "$root/server" --server "$TAVRO_TEST_PG schema=$schema" >/dev/null
  set -a; . "$root/server/tavro.env"; set +a
  daylog() { ls "$root"/server/central/TAVROLOG*.TXT; }
  run
  grep -q 'Server database: ADOSQL, mode BC' "$(daylog)" || { echo "server kind: no settings loaded"; exit 1; }
  # An empty server database: the start-up's own question, answered No without an operator.
  sed -i "1s/schema=$schema/schema=${schema}_empty/" "$root/server/user/Provider.Cfg"
  status=0; run || status=$?
  [ "$status" -eq 1 ] || { echo "empty server database: status $status, expected 1"; exit 1; }
  grep -qF 'is not populated for Tavro Server' "$(daylog)" || { echo "empty server database: no question"; exit 1; }
elif [ "${CI:-}" = "true" ]; then
  echo "no PostgreSQL server for the server-kind sample run"; exit 1
fi

# The programs install under the prefix's bin folder.
cmake --install "$bin" --prefix "$root/prefix" >/dev/null
[ -x "$root/prefix/bin/tavro-server" ] && [ -x "$root/prefix/bin/tavro-make-sample" ] \
  || { echo "cmake --install did not install the programs"; exit 1; }
echo "sample run: passed"
