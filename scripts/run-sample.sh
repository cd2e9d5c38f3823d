#!/usr/bin/env bash
# Sets up the machine, builds, creates a sample installation (SQLite databases, a maildir mailbox
# with one application mail in its Inbox, configuration files) and runs Tavro Server's main job on
# it; then prints where the sample application went. Running it again registers nothing twice.
#   run-sample.sh [FOLDER]   default: $TAVRO_SAMPLE_DIR or ~/tavro-sample
# With TAVRO_SAMPLE_SMTP=smtp://host:port the sample's receipts are delivered there; without it
# they stay queued in the sample mailbox's Outbox.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVRO_BUILD_DIR:-$here/build-release}
sample=${1:-${TAVRO_SAMPLE_DIR:-$HOME/tavro-sample}}

bash "$here/scripts/setup-debian.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"

export LANG=C.UTF-8 LC_ALL=C.UTF-8
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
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
exit $status
