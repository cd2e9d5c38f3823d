#!/usr/bin/env bash
# The mail-client options file an office keeps from the old server, on sample installations run as
# cron runs them. The sample application mail is registered and its mail deleted when attachment
# names are read by the short name with [DELETEALLMAILS] on; a tag that names no attachment name or
# sender's address ends the run with 1 and a line naming it. With [RUNDELIVERY] FALSE and
# [CHECKSPOOLER] TRUE (no number: off) a receipt queued while the mail server was down is
# delivered once by a later run, and no line claims a Send/Receive. [INTERNETMAIL] INTERNET with
# [SMTP] on sends nothing (status 5, a line naming the option). With [LOGFILES] FALSE the run's
# error lines reach its error output.
set -euo pipefail
bin=${1:?build folder}
. "$(dirname "$0")/sampleruns.sh" mailclient
smtp=${TAVRO_TEST_SMTP:+smtp://$TAVRO_TEST_SMTP}
if [ -z "$smtp" ]; then
    [ "${CI:-}" != "true" ] || { echo "no SMTP server for the mail-client options runs" >&2; exit 1; }
    echo "no SMTP server (TAVRO_TEST_SMTP): the mail-client options runs are skipped"; exit 0
fi

log() { cat "$1"/central/TAVROLOG*.TXT "$root"/xdg-data/tavro/TAVROLOG*.TXT 2>/dev/null || true; }
has() { log "$1" | grep -qF -- "$2"; }
mails() { find "$1/new" "$1/cur" -type f 2>/dev/null | wc -l; }
sent() { mails "$1/mail/Submissions/.Sent Items"; }
queued() { mails "$1/mail/Submissions/.Outbox"; }
run() { # installation, then the words; prints the exit status
    local inst=$1 status=0
    shift
    (
        set -a; . "$inst/tavro.env"; set +a
        timeout 300 "$bin/tavro-server" "$@" </dev/null >/dev/null 2>"$root/stderr"
    ) || status=$?
    echo "$status"
}
scheduled() { run "$1" '[START=CHECKALL]' '[END=AUTO]'; }
makeSample() { # installation, then the mail-client options' lines; the sample sends through $server
    local inst=$1
    shift
    TAVRO_SAMPLE_SMTP=$server "$bin/tavro-make-sample" "$inst" >/dev/null
    printf '%s\r\n' '[CLIENTNAME] SUBMISSION' "$@" >"$inst/user/MAILCLIENT.INI"
}

# The short name's tag with [DELETEALLMAILS]: the package is found by its file name.
inst="$root/short"
server=$smtp makeSample "$inst" '[RUNDELIVERY] TRUE' '[CHECKSPOOLER] 0' '[ATTACHLONGNAME] &H3704001E' '[DELETEALLMAILS] TRUE'
check "short name: the run succeeds" test "$(scheduled "$inst")" = 0
check "short name: the application registered" has "$inst" $'\tApp processed successfully'
check "short name: its mail deleted after it was taken in" has "$inst" $'\tDeleting email on successfull process'
check "short name: not judged foreign" bash -c '! grep -qF "Mail is not for TVQ" <(cat "$0"/central/TAVROLOG*.TXT)' "$inst"
check "short name: the receipt delivered" test "$(sent "$inst")" = 1

# Tags that name no attachment name or sender's address: refused at start-up.
for option in '[ATTACHLONGNAME] &H12345678' '[SENDEREMAIL] &H0C1A001E'; do
    printf '%s\r\n' '[CLIENTNAME] SUBMISSION' "$option" >"$inst/user/MAILCLIENT.INI"
    check "$option: the run ends with 1" test "$(scheduled "$inst")" = 1
    check "$option: the line names it" has "$inst" "ER:LOADMAILCLIENTSETTINGS:${option} NAMES NO"
    check "$option: nothing is run" has "$inst" $'\tER:START-UP INCOMPLETE: CHECKALL NOT RUN'
done

# Send/Receive and the spooler wait both off: the server down, then up.
inst="$root/queued"
server= makeSample "$inst" '[RUNDELIVERY] FALSE' '[CHECKSPOOLER] TRUE'
check "server down: the run says the receipt stays queued" test "$(scheduled "$inst")" = 5
check "server down: the line" has "$inst" 'ER:A MAIL STAYS IN THE OUTBOX OF SUBMISSIONS'
check "server down: one receipt queued" test "$(queued "$inst")" = 1
server=$smtp makeSample "$inst" '[RUNDELIVERY] FALSE' '[CHECKSPOOLER] TRUE'
check "server up: the run succeeds" test "$(scheduled "$inst")" = 0
check "server up: the receipt delivered" test "$(sent "$inst")" = 1
check "server up: the Outbox empty" test "$(queued "$inst")" = 0
check "server up: the send is named" has "$inst" 'as the mail spooler does (Send/Receive is off)'
check "no line claims a Send/Receive" bash -c '! grep -qF "Just run Send/Receive" <(cat "$0"/central/TAVROLOG*.TXT)' "$inst"
check "run again: succeeds" test "$(scheduled "$inst")" = 0
check "run again: the receipt not sent again" test "$(sent "$inst")" = 1

# A template without a place for the address, [SMTP] on: nothing goes to a made-up address.
inst="$root/internet"
server=$smtp makeSample "$inst" '[RUNDELIVERY] TRUE' '[CHECKSPOOLER] 0' '[INTERNETMAIL] INTERNET' '[SMTP] TRUE'
check "INTERNET: the run fails" test "$(scheduled "$inst")" = 5
check "INTERNET: the line names the option" has "$inst" ': [INTERNETMAIL] INTERNET MAKES INTERNETSMTP:'
check "INTERNET: nothing sent" test "$(sent "$inst")" = 0

# No day's log: the run's error lines on its error output.
inst="$root/nolog"
server= makeSample "$inst" '[RUNDELIVERY] TRUE' '[CHECKSPOOLER] 0' '[LOGFILES] FALSE'
check "no day's log: the run fails" test "$(scheduled "$inst")" = 5
check "no day's log: the error output has the line" grep -qF 'ER:A MAIL STAYS IN THE OUTBOX OF SUBMISSIONS' "$root/stderr"
check "no day's log: not in the day's log" bash -c '! grep -qF "STAYS IN THE OUTBOX" <(cat "$0"/central/TAVROLOG*.TXT 2>/dev/null)' "$inst"
echo "mail-client options: $passed checks passed"
