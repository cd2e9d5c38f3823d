#!/usr/bin/env bash
# A mail that can't be read never stops the scheduled runs, and a mail the parser reads well is
# never set aside. Beside the sample application in the Inbox lies a nested mail in one of the
# shapes a hostile sender makes (5000 multiparts nested one in another; 6000 whose each boundary
# the parser guesses from the line after a bare line of dashes; 5000 under quoted boundaries with
# blanks the parser trims): each scheduled check ends by itself, runs its folder scan, sets that
# mail aside in the mailbox's folder "Kelvane Unreadable" with an error line naming it, and
# registers the application. On another sample the reader's bounds are raised and the run's stack
# is small, so the parser itself crashes on such a mail: only its reader apart ends, and the run
# sets the mail aside and goes on. And the sample application's own mail with its boundary in RFC
# 2231 form, with a comment in its type, or with its package named only by the Content-Type's
# name, is registered; with its package's transfer encoding named x-uuencode, the package is kept
# as its bytes came. A mail planted in the shared Outbox whose To nests address groups one in
# another (which exhausts the parser's stack) is read only by a reader apart: each scheduled run
# ends by itself, sets that mail aside in the profile's folder Undeliverable with a line naming it,
# registers the sample application and sends its receipt (through the run's SMTP server, when it
# has one). Mails planted in Sent Items never end or stall the sample's report.
set -euo pipefail
bin=${1:?build folder}
. "$(dirname "$0")/sampleruns.sh" poison

# A nested mail of $1 levels with the subject $2, CR LF line ends; $3 names the shape of a level:
# "plain" (a quoted boundary), "dash" (no boundary: a bare line of dashes, the boundary on the next
# line), "blanks" (a quoted boundary with blanks before it, a prologue before its first part).
nested() {
    awk -v n="$1" -v subject="$2" -v shape="$3" 'BEGIN {
        ORS = "\r\n"
        print "From: Nest <nest@sample.invalid>"; print "To: submissions@sample.invalid"
        print "Subject: " subject; print "MIME-Version: 1.0"
        for (i = 0; i < n; i++) {
            if (shape == "dash") {
                print "Content-Type: multipart/mixed"; print ""; print "--"; print "n" i; print "--n" i
            } else if (shape == "blanks") {
                print "Content-Type: multipart/mixed; boundary=\"  n" i "\""; print ""; print "prologue"; print ""; print "--n" i
            } else {
                print "Content-Type: multipart/mixed; boundary=\"n" i "\""; print ""; print "--n" i
            }
        }
        print "Content-Type: text/plain"; print ""; print "deep"
        for (i = n - 1; i >= 0; i--) print "--n" i "--"
    }'
}
mails() { find "$1/new" "$1/cur" -type f 2>/dev/null | wc -l; }

sample() { # installation folder: made, with the nested mail ($2 levels, subject $3, shape $4) beside the application
    "$bin/tavro-make-sample" "$1" >/dev/null
    nested "$2" "$3" "$4" >"$1/mail/Submissions/new/1700000000.M1P1Q1.nested"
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
# The checks of one run that met the nested mail of subject $2 in installation $1, set aside for $3.
setAside() {
    local inst=$1 subject=$2 why=$3 status
    status=$(run "$inst")
    check "$subject: the run ends by itself ($status)" test "$status" = 5
    check "$subject: the run's folder scan ran" grep -qF $'\t>>Finished Processing Inbound App Folder' <(log "$inst")
    check "$subject: the nested mail is set aside" test "$(mails "$inst/mail/Submissions/.Kelvane Unreadable")" = 1
    check "$subject: with a line naming it" grep -qF "THE MAIL \"$subject\" ('1700000000.M1P1Q1.nested') CAN'T BE READ: $why" <(log "$inst")
    check "$subject: and where it went" grep -qF "IT IS SET ASIDE IN 'Kelvane Unreadable' OF THE MAILBOX" <(log "$inst")
    check "$subject: the application beside it is registered" registered "$inst"
    check "$subject: the Inbox is empty" test "$(mails "$inst/mail/Submissions")" = 0
}

deep="THE MAIL'S PARTS NEST MORE THAN 50 DEEP"
sample "$root/plain" 5000 "{NEST-0001}" plain
setAside "$root/plain" "{NEST-0001}" "$deep"
sample "$root/dash" 6000 "{DASH-0001}" dash
setAside "$root/dash" "{DASH-0001}" "$deep"
sample "$root/blanks" 5000 "{BLANK-0001}" blanks
setAside "$root/blanks" "{BLANK-0001}" "$deep"

crash="$root/crash"
sample "$crash" 5000 "{NEST-0002}" plain
printf '[Limits]\nMailNestingDepth=100000\nMailParts=100000\n' >>"$crash/settings/tavro/tavro-settings.ini"
small=1 setAside "$crash" "{NEST-0002}" "READING IT ENDED ITS READER WITH SIGNAL 11"

# The sample application's mail written in other forms senders use: its boundary in RFC 2231 form,
# a comment in its type, its package named only by the Content-Type's name.
for form in rfc2231 comment typename; do
    inst="$root/$form"
    "$bin/tavro-make-sample" "$inst" >/dev/null
    mail=$(find "$inst/mail/Submissions/new" -type f)
    case $form in
    rfc2231) perl -0pi -e 's/boundary="([^"]*)"/boundary*=\x27\x27$1/i or die' "$mail" ;;
    comment) perl -0pi -e 's/multipart\/mixed;(\s*)boundary=/multipart\/mixed (c; boundary=zz);$1boundary=/i or die' "$mail" ;;
    typename)
        perl -0pi -e 's/octet-stream(\r\nContent-Transfer-Encoding: base64)\r\nContent-Disposition: attachment; filename=([^;\r]+);\s*size=\d+/octet-stream; name="$2"$1/ or die' "$mail" ;;
    esac
    status=$(run "$inst")
    # 5: the sample has no mail server, so its receipt stays queued.
    check "$form: the run ends by itself ($status)" test "$status" = 5
    check "$form: the application is registered" registered "$inst"
    check "$form: nothing is set aside" test "$(mails "$inst/mail/Submissions/.Kelvane Unreadable")" = 0
done
# The sample application's mail with its package's transfer encoding named x-uuencode, which RFC
# 2045 does not define: the package is opaque data, saved as its bytes stand in the mail (its
# base64 text, decoded by nothing), so it is no zip and goes to FAILED with its reason; the mail is
# taken in as any other, nothing is set aside, and the reader's copy of the mail is gone.
inst="$root/uuencode"
"$bin/tavro-make-sample" "$inst" >/dev/null
mail=$(find "$inst/mail/Submissions/new" -type f)
perl -0pi -e 's/(octet-stream\r\nContent-Transfer-Encoding: )base64/${1}x-uuencode/ or die' "$mail"
perl -0ne 'print $1 if /x-uuencode\r\n(?:[^\r\n]+\r\n)*\r\n(.*?)\r\n--/s or die' "$mail" >"$root/uuencoded"
status=$(run "$inst")
failed="$inst/central/QVX/QVXInbound/FAILED/{SAMPLE-0001}_APP.QVX"
check "uuencode: the run ends by itself ($status)" test "$status" = 5
check "uuencode: the mail is taken in" test "$(mails "$inst/mail/Submissions")" = 0
check "uuencode: nothing is set aside" test "$(mails "$inst/mail/Submissions/.Kelvane Unreadable")" = 0
check "uuencode: the package is its bytes as they came" cmp -s "$root/uuencoded" "$failed"
check "uuencode: which are no package" grep -qF 'ER:PACKAGE {SAMPLE-0001}_APP.QVX MOVED TO FAILED: DAMAGED PACKAGE' <(log "$inst")
check "uuencode: the reader's copy is gone" test -z "$(find "$root/xdg-data" -name '.reading.*')"
# A mail planted in the Outbox with a To of 20000 address groups nested one in another.
inst="$root/outbox"
smtp=${TAVRO_TEST_SMTP:+smtp://$TAVRO_TEST_SMTP}
[ -n "$smtp" ] || [ "${CI:-}" != "true" ] || { echo "no SMTP server for the Outbox run" >&2; exit 1; }
TAVRO_SAMPLE_SMTP=$smtp "$bin/tavro-make-sample" "$inst" >/dev/null
mkdir -p "$inst/mail/Submissions/.Outbox/"{tmp,new,cur}
touch "$inst/mail/Submissions/.Outbox/maildirfolder"
{
    printf 'From: Building Control <submissions@sample.invalid>\r\nTo: '
    for _ in $(seq 20000); do printf 'g:'; done
    printf 'a@b.invalid;\r\nSubject: {GROUPS-1}\r\n\r\nbody\r\n'
} >"$inst/mail/Submissions/.Outbox/new/1700000000.M2P2Q2.groups"
status=$(run "$inst")
check "outbox: the run ends by itself ($status)" test "$status" = 5
check "outbox: the planted mail is set aside" test "$(mails "$inst/mail/Submissions/.Undeliverable")" = 1
check "outbox: with a line naming it" grep -qF "THE MAIL \"{GROUPS-1}\" ('1700000000.M2P2Q2.groups') IN THE OUTBOX OF SUBMISSIONS CAN'T BE READ: " <(log "$inst")
check "outbox: and where it went" grep -qF "IT IS SET ASIDE IN THE FOLDER 'Undeliverable' OF SUBMISSIONS AND NOT SENT" <(log "$inst")
check "outbox: the application is registered" registered "$inst"
if [ -n "$smtp" ]; then
    check "outbox: the receipt is sent" grep -qF ': delivered; a copy is in Sent Items' <("$bin/tavro-make-sample" --report "$inst")
    check "outbox: nothing is left queued" test "$(mails "$inst/mail/Submissions/.Outbox")" = 0
fi
status=$(run "$inst")
check "outbox: the next run ends by itself ($status)" test "$status" = 0 -o "$status" = 5
check "outbox: nothing more is set aside" test "$(mails "$inst/mail/Submissions/.Undeliverable")" = 1
# The group writes Sent Items too: a mail there whose To nests 30000 address groups, and one of
# 100 GB (sparse: no disk), are read by the report no further than a header and only by a reader
# apart, so it ends by itself and still finds the receipt.
sent="$inst/mail/Submissions/.Sent Items"
mkdir -p "$sent/"{tmp,new,cur}
touch "$sent/maildirfolder"
sent=$sent/new
{
    printf 'From: Building Control <submissions@sample.invalid>\r\nTo: '
    for _ in $(seq 30000); do printf 'g:'; done
    printf 'a@b.invalid;\r\nSubject: {GROUPS-2}\r\n\r\nbody\r\n'
} >"$sent/1700000000.M3P3Q3.groups"
truncate -s 100G "$sent/1700000000.M4P4Q4.sparse"
status=0
timeout 120 "$bin/tavro-make-sample" --report "$inst" >"$root/report" 2>&1 || status=$?
check "sent items: the report ends by itself ($status)" test "$status" = 0 -o "$status" = 1
check "sent items: it names the receipt" grep -qF 'Receipt mail "' "$root/report"
if [ -n "$smtp" ]; then
    check "sent items: and finds it sent" grep -qF ': delivered; a copy is in Sent Items' "$root/report"
fi
echo "poison mail: $passed checks passed"
