#!/usr/bin/env bash
# The organisation's name as an installation sets it: a sample installation made, then made again
# with another name (tavro-make-sample --organisation), and a scheduled check that registers the
# sample application: its receipt, queued in the Outbox, is headed by the new name and the old one
# is nowhere in it (the sample's mail profile sends under the organisation's name too). On a server-kind installation too, when the run has a PostgreSQL server.
set -euo pipefail
bin=${1:?build folder}
. "$(dirname "$0")/sampleruns.sh" organisation
name="Northfield District Council"

# The queued mail as one line: its soft line breaks joined (a name the encoding split is whole
# again) and its encoded blanks as blanks.
receiptText() { # installation folder
    find "$1/mail/Submissions/.Outbox/new" "$1/mail/Submissions/.Outbox/cur" -type f -exec cat {} + |
        tr -d '\r' | sed 's/=$//' | tr -d '\n' | tr '_' ' '
}
queued() { find "$1/mail/Submissions/.Outbox/new" "$1/mail/Submissions/.Outbox/cur" -type f | wc -l; }

renamed() { # label, installation folder, then the words that make the installation
    local label=$1 inst=$2; shift 2
    "$bin/tavro-make-sample" "$inst" "$@" >/dev/null
    check "$label: a blank name is refused" bash -c '! "$0" "$1" --organisation " " "${@:2}" 2>/dev/null' \
        "$bin/tavro-make-sample" "$inst" "$@"
    "$bin/tavro-make-sample" "$inst" "$@" --organisation "$name" >/dev/null
    set -a; . "$inst/tavro.env"; set +a
    local status=0
    timeout 60 "$bin/tavro-server" '[START=CHECKALL]' '[END=AUTO]' </dev/null >/dev/null 2>"$root/stderr" || status=$?
    check "$label: the check ran ($status)" test "$status" = 5
    check "$label: one receipt queued" test "$(queued "$inst")" = 1
    check "$label: the receipt is headed by the new name" grep -qF "$name" <(receiptText "$inst")
    check "$label: and not by the old one" bash -c '! grep -qF "Sample Council Building Control" <(receiptText "$0")' \
        "$inst"
}

renamed "file kind" "$root/inst"
if [ -n "${TAVRO_TEST_PG:-}" ]; then
    renamed "server kind" "$root/server" --server "$TAVRO_TEST_PG schema=organisation_$$_$RANDOM"
elif [ "${CI:-}" = "true" ]; then
    echo "no PostgreSQL server for the server-kind run" >&2; exit 1
fi
echo "organisation name: $passed checks passed"
