#!/usr/bin/env bash
# Sets up the machine, builds, creates a sample installation (SQLite databases, a maildir mailbox
# with one application mail in its Inbox, configuration files) and runs Tavro Server's main job on
# it; then prints where the sample application went. Running it again registers nothing twice.
#   run-sample.sh [FOLDER]   default: $TAVRO_SAMPLE_DIR or ~/tavro-sample
# The sample's mail goes to $TAVRO_SAMPLE_SMTP (smtp://host:port) when it is set; otherwise to a
# mail server on loopback that this script runs for the length of the run and that keeps what it
# takes in the maildir FOLDER/delivered.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVRO_BUILD_DIR:-$here/build-release}
sample=${1:-${TAVRO_SAMPLE_DIR:-$HOME/tavro-sample}}

bash "$here/scripts/setup-debian.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only the two programs this script runs: the test programs are run-tests.sh's to build.
cmake --build "$build" -j "$(nproc)" --target tavro-server tavro-make-sample

export LANG=C.UTF-8 LC_ALL=C.UTF-8
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

mailserver=
stop_mailserver() { if [ -n "$mailserver" ]; then kill "$mailserver" 2>/dev/null || true; wait "$mailserver" 2>/dev/null || true; fi; }
trap stop_mailserver EXIT
if [ -z "${TAVRO_SAMPLE_SMTP:-}" ]; then
  . "$here/scripts/free-port.sh"
  port=$(free_port 52600)
  mkdir -p "$sample/delivered/tmp" "$sample/delivered/new" "$sample/delivered/cur"
  /usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$port" -c aiosmtpd.handlers.Mailbox "$sample/delivered" \
    >"$sample/delivered.log" 2>&1 </dev/null &
  mailserver=$!
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$mailserver" 2>/dev/null || { cat "$sample/delivered.log" >&2; exit 1; }
    sleep 0.1
  done
  export TAVRO_SAMPLE_SMTP="smtp://127.0.0.1:$port"
fi

"$build/tavro-make-sample" "$sample"
set -a; . "$sample/tavro.env"; set +a
export TAVRO_APP_DIR="$build"
status=0
"$build/tavro-server" '[START=CHECKALL]' '[END=AUTO]' </dev/null || status=$?
echo "tavro-server ended with status $status; today's log: $(ls -t "$sample"/central/TAVROLOG*.TXT 2>/dev/null | head -n 1)"
# Where to look: the submission, its documents, the receipt file and the receipt mail.
if ! "$build/tavro-make-sample" --report "$sample" && [ "$status" = 0 ]; then
  status=1
fi
[ -z "$mailserver" ] || echo "Mail the sample sent this run was delivered into $sample/delivered/new/"
exit $status
