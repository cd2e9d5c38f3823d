#!/usr/bin/env bash
# The back office's update requests in unattended runs: a sample installation with a broker
# folder, an update waiting in it before each scheduled check (CHECKALL, CHECKTASK, CHECKQVX, run
# without a display and ending by itself); each run answers its update (the .result file beside
# it, the request's lines in the day's log) and moves it to updates/done. On a server-kind
# installation too, when the run has a PostgreSQL server.
set -euo pipefail
bin=${1:?build folder}
. "$(dirname "$0")/sampleruns.sh" broker-updates

# The installation's broker: the folder named in its settings file.
withBroker() { # installation folder
    local ini="$1/settings/tavro/tavro-settings.ini"
    mkdir -p "$1/broker/updates"
    if grep -q '^\[Software\]$' "$ini"; then
        sed -i "s|^\[Software\]\$|[Software]\nTavro\\\\Broker\\\\Folder=$1/broker|" "$ini"
    else
        printf '[Software]\nTavro\\Broker\\Folder=%s/broker\n' "$1" >>"$ini"
    fi
}

update() { # old number, new number
    printf '<?xml version="1.0"?>\n<CorvixUpdate kind="3"><Field name="SubID">%s</Field><Field name="APPNO">%s</Field></CorvixUpdate>\n' "$1" "$2"
}

unattended() { # installation folder, label
    local inst=$1 label=$2 word status log
    for word in CHECKALL CHECKTASK CHECKQVX; do
        update "BC/NONE-$word" "BC/NEW-$word" >"$inst/broker/updates/$word.xml.tmp"
        mv "$inst/broker/updates/$word.xml.tmp" "$inst/broker/updates/$word.xml"
        : >"$root/log.before"
        cat "$inst"/central/TAVROLOG*.TXT >"$root/log.before" 2>/dev/null || true
        status=0
        timeout 60 "$bin/tavro-server" "[START=$word]" '[END=AUTO]' </dev/null >/dev/null 2>"$root/stderr" || status=$?
        check "$label $word ends by itself" test "$status" != 124
        log=$(cat "$inst"/central/TAVROLOG*.TXT | tail -n +"$(($(wc -l <"$root/log.before") + 1))")
        check "$label $word answers the waiting update" test "$(cat "$inst/broker/updates/$word.result" 2>/dev/null)" = 8
        check "$label $word moves it to done" test -f "$inst/broker/updates/done/$word.xml"
        check "$label $word logs the request" grep -qF $'\tRequest received from Corvix:3' <<<"$log"
        check "$label $word logs the numbers" grep -qF "Old ID=BC/NONE-$word New ID=BC/NEW-$word" <<<"$log"
        check "$label $word logs why nothing changed" grep -qF "ER:COULDNT FIND OLD ID OF BC/NONE-$word" <<<"$log"
    done
}

"$bin/tavro-make-sample" "$root/inst" >/dev/null
withBroker "$root/inst"
set -a; . "$root/inst/tavro.env"; set +a
unattended "$root/inst" "file kind:"

if [ -n "${TAVRO_TEST_PG:-}" ]; then
    schema="updates_$$_$RANDOM"
    "$bin/tavro-make-sample" "$root/server" --server "$TAVRO_TEST_PG schema=$schema" >/dev/null
    withBroker "$root/server"
    set -a; . "$root/server/tavro.env"; set +a
    unattended "$root/server" "server kind:"
elif [ "${CI:-}" = "true" ]; then
    echo "no PostgreSQL server for the server-kind run" >&2; exit 1
fi
echo "broker updates: $passed checks passed"
