#!/usr/bin/env bash
# The settings file as an operator edits it by hand, each on a sample installation run by a
# scheduled check from a working folder of its own: the accepted senders typed as a comma list
# (or ended by a comma) refuse both the sample's application from another domain and an
# outsider's loopback request, and one typed with ';' takes in a sender it lists; no accepted
# senders at all take everyone, with a line in the day's log and on the run's output; a Store
# written `~/Maildir` reads the mailbox in the account's home, and a Store that is relative or not
# there is refused with a line naming the profile and the key, nothing made in its place; the
# broker's folder written `~/cx` is the one in the home, named in a line, and one written `cx` is
# refused with a line naming the key; a yes/no setting holding another word stops the start-up.
set -euo pipefail
bin=${1:?build folder}
. "$(dirname "$0")/sampleruns.sh" typed-settings
export HOME="$root/home"
mkdir -p "$HOME" "$root/work"

profile='Microsoft\Windows%20NT\CurrentVersion\Windows%20Messaging%20Subsystem\Profiles\Submissions'
sample() { # installation folder: a fresh sample
    rm -rf "$1"
    "$bin/tavro-make-sample" "$1" >/dev/null
}
setting() { # installation folder, the key's line as the file spells it (with its section's), value
    local ini="$1/settings/tavro/tavro-settings.ini" section=${2%%/*} key=${2#*/}
    grep -vF "$key=" "$ini" >"$ini.new" || true
    SECTION="[$section]" LINE="$key=$3" awk '{ print } $0 == ENVIRON["SECTION"] { print ENVIRON["LINE"]; done = 1 }
        END { if (!done) { print ENVIRON["SECTION"]; print ENVIRON["LINE"] } }' "$ini.new" >"$ini"
    rm -f "$ini.new"
}
run() { # installation folder, START word: the run's status, its output in $root/stderr
    local status=0
    (
        set -a; . "$1/tavro.env"; set +a
        cd "$root/work"
        timeout 120 "$bin/tavro-server" "[START=$2]" '[END=AUTO]' </dev/null >/dev/null 2>"$root/stderr"
    ) || status=$?
    echo "$status"
}
log() { cat "$1"/central/TAVROLOG*.TXT 2>/dev/null; }
mails() { find "$1/new" "$1/cur" -type f 2>/dev/null | wc -l; }
registered() { "$bin/tavro-make-sample" --report "$1" >"$root/report" 2>/dev/null || true; grep -q 'is registered as submission' "$root/report"; }
notRegistered() { ! registered "$1"; }
logHas() { log "$1" | grep -qiF -- "$2"; }
nothingMadeHere() { test -z "$(ls -A "$root/work")"; }
storeRefused() { log "$1" | grep 'ER:' | grep 'MAIL PROFILE SUBMISSIONS' | grep -qi 'SUBMISSIONS/STORE'; }
brokerRefused() { log "$1" | grep -qi "Software/Tavro/Broker/Folder.*'cx'"; }
flagRefused() { grep -i 'RequireTls' "$root/stderr" | grep -qF "'maybe'"; }
loopback() { # an outsider's loopback request into the Inbox of the store
    printf 'From: Evil <evil@attacker.example>\r\nTo: submissions@sample.invalid\r\nSubject: [[LOOPBACKTEST]]=ID42\r\nMessage-Id: <loop42@attacker.example>\r\n\r\nPlease answer [EMAILRETURN=evil@attacker.example] soon\r\n' \
        >"$1/new/1700000000.M1P1Q1.loopback"
}

# Accepted senders typed as lists.
inst="$root/inst"
for list in '@council.example, @partner.example' '@other.example,'; do
    sample "$inst"
    setting "$inst" Intake/AcceptedSenders "$list"
    loopback "$inst/mail/Submissions"
    status=$(run "$inst" CHECKALL)
    check "[$list] the run ends by itself ($status)" test "$status" != 124
    check "[$list] both mails stay in the Inbox" test "$(mails "$inst/mail/Submissions")" = 2
    check "[$list] nothing is answered" test "$(mails "$inst/mail/Submissions/.Outbox")" = 0
    check "[$list] the application is not registered" notRegistered "$inst"
    check "[$list] the outsider is named" logHas "$inst" 'Mail from evil@attacker.example is not from an accepted sender'
done
sample "$inst"
setting "$inst" Intake/AcceptedSenders '@sample.invalid; @partner.example'
status=$(run "$inst" CHECKALL)
check "[;] a listed sender's application is registered" registered "$inst"

# No accepted senders, and the Store in the account's home.
sample "$inst"
setting "$inst" Intake/AcceptedSenders ''
mv "$inst/mail/Submissions" "$HOME/Maildir"
setting "$inst" "Software/$profile\\Store" '~/Maildir'
status=$(run "$inst" CHECKALL)
check "~/Maildir: the application in the home's mailbox is registered" registered "$inst"
check "~/Maildir: its Inbox is empty" test "$(mails "$HOME/Maildir")" = 0
check "~/Maildir: nothing is made in the working folder" nothingMadeHere
check "everyone: the day's log says so" logHas "$inst" 'No accepted senders are set for the submissions mailbox'
check "everyone: the run's output says so" grep -qF 'No accepted senders are set for the submissions mailbox' "$root/stderr"

# A Store that is relative or not there: refused, nothing made.
for store in 'Maildir' "$root/gone/Maildir"; do
    sample "$inst"
    setting "$inst" "Software/$profile\\Store" "$store"
    status=$(run "$inst" CHECKSUBS)
    check "[$store] the check fails ($status)" test "$status" = 5
    check "[$store] the line names the profile and the key" storeRefused "$inst"
    check "[$store] the mail waits in the real mailbox" test "$(mails "$inst/mail/Submissions")" = 1
    check "[$store] nothing is made in the working folder" nothingMadeHere
    check "[$store] no folder is made for it" test ! -e "$root/gone"
done

# The broker's folder.
sample "$inst"
setting "$inst" 'Software/Tavro\Broker\Folder' '~/cx'
status=$(run "$inst" CHECKQVX)
check "~/cx: the broker's folder is in the home" test -d "$HOME/cx/outbox"
check "~/cx: a line names it" logHas "$inst" "The back office's broker folder is $HOME/cx"
check "~/cx: nothing is made in the working folder" nothingMadeHere
setting "$inst" 'Software/Tavro\Broker\Folder' 'cx'
status=$(run "$inst" CHECKQVX)
check "cx: a line names the key" brokerRefused "$inst"
check "cx: nothing is made in the working folder" nothingMadeHere

# A yes/no word the server can't read.
sample "$inst"
setting "$inst" "Software/$profile\\RequireTls" 'maybe'
status=$(run "$inst" CHECKSUBS)
check "RequireTls=maybe ends the start-up ($status)" test "$status" = 1
check "RequireTls=maybe: the line names the key and the word" flagRefused
check "RequireTls=maybe: the mail waits" test "$(mails "$inst/mail/Submissions")" = 1

echo "typed settings: $passed checks passed"
