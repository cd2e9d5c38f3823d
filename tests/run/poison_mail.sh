#!/usr/bin/env bash
# A mail that can't be read never stops the scheduled runs. Beside the sample application in the
# Inbox lies a mail of 5000 multiparts nested one in another: the scheduled check ends, sets that
# mail aside in the mailbox's folder "Kelvane Unreadable" with an error line naming it, and
# registers the application. On a second sample the reader's bounds are raised and the run's stack
# is small, so the parser itself crashes on such a mail and the run dies before the application is
# taken in; the next run reads the mail apart, sets it aside with a line naming it, and registers
# the application.
set -euo pipefail
bin=${1:?build folder}
. "$(dirname "$0")/sampleruns.sh" poison

# A mail of $1 multiparts nested one in another, with the subject $2, CR LF line ends.
nested() {
    awk -v n="$1" -v subject="$2" 'BEGIN {
        ORS = "\r\n"
        print "From: Nest <nest@sample.invalid>"; print "To: submissions@sample.invalid"
        print "Subject: " subject; print "MIME-Version: 1.0"
        print "Content-Type: multipart/mixed; boundary=\"n0\""; print ""
        for (i = 1; i < n; i++) { print "--n" (i - 1); print "Content-Type: multipart/mixed; boundary=\"n" i "\""; print "" }
        print "--n" (n - 1); print "Content-Type: text/plain"; print ""; print "deep"
        for (i = n - 1; i >= 0; i--) print "--n" i "--"
    }'
}
mails() { find "$1/new" "$1/cur" -type f 2>/dev/null | wc -l; }

sample() { # installation folder: made, with the nested mail $2 beside the application in its Inbox
    "$bin/tavro-make-sample" "$1" >/dev/null
    nested 5000 "$2" >"$1/mail/Submissions/new/1700000000.M1P1Q1.nested"
}
run() { # the installation's scheduled check; prints its exit status
    local status=0
    (
        set -a; . "$1/tavro.env"; set +a
        [ -z "${small:-}" ] || ulimit -s 1024
        timeout 300 "$bin/tavro-server" '[START=CHECKALL]' '[END=AUTO]' </dev/null >/dev/null 2>"$root/stderr"
    ) || status=$?
    echo "$status"
}
log() { cat "$1"/central/TAVROLOG*.TXT; }
registered() { "$bin/tavro-make-sample" --report "$1" >/dev/null; }

inst="$root/inst"
sample "$inst" "{NEST-0001}"
status=$(run "$inst")
check "the run ends by itself ($status)" test "$status" = 5
check "the nested mail is set aside" test "$(mails "$inst/mail/Submissions/.Kelvane Unreadable")" = 1
check "with a line naming it" grep -qF 'THE MAIL "{NEST-0001}" (1700000000.M1P1Q1.NESTED) CAN'"'"'T BE READ: THE MAIL'"'"'S PARTS NEST MORE THAN 50 DEEP' <(log "$inst")
check "and where it went" grep -qF 'IT IS SET ASIDE IN "KELVANE UNREADABLE" OF THE MAILBOX' <(log "$inst")
check "the application beside it is registered" registered "$inst"
check "the Inbox is empty" test "$(mails "$inst/mail/Submissions")" = 0

crash="$root/crash"
sample "$crash" "{NEST-0002}"
printf '[Limits]\nMailNestingDepth=100000\nMailParts=100000\n' >>"$crash/settings/tavro/tavro-settings.ini"
small=1
status=$(run "$crash")
check "the parser's crash ends the run ($status)" test "$status" -gt 128 -a "$status" != 137
check "before the application was taken in" test "$(mails "$crash/mail/Submissions")" = 2
check "nothing registered" bash -c '! grep -q "App processed successfully" "$0"/central/TAVROLOG*.TXT' "$crash"
status=$(run "$crash")
check "the next run ends by itself ($status)" test "$status" = 5
check "the nested mail is set aside" test "$(mails "$crash/mail/Submissions/.Kelvane Unreadable")" = 1
check "with a line naming it" grep -qF 'THE MAIL "{NEST-0002}" (1700000000.M1P1Q1.NESTED) CAN'"'"'T BE READ: AN EARLIER RUN ENDED WHILE READING IT, AND READING IT ENDED ITS READER WITH SIGNAL 11' <(log "$crash")
check "the application beside it is registered" registered "$crash"
echo "poison mail: $passed checks passed"
