#!/usr/bin/env bash
# The main job end to end: a sample installation is laid out with one application mail in its
# Inbox and the server runs scheduled checks on it without a display and with standard input
# closed, ending by itself with the status the README gives; the application is registered with
# its documents and answered with a receipt (queued while the sample has no mail server, delivered
# when it has one), once only however often the sample is made and run again; a start-up that
# can't go on ends with 1 and leaves the reason in the day's log file; a scan while another run
# holds the intake's lock ends with 6; a second copy is refused while a first one holds the lock.
set -euo pipefail
bin=${1:?build folder}
# A folder whose name holds a blank and shell characters: the environment file must quote it.
root=$(mktemp -d "/tmp/tavro sample \$run;.XXXXXX")
first=
cleanup() {
    if [ -n "$first" ]; then kill "$first" 2>/dev/null || true; fi
    rm -rf "$root"
}
trap cleanup EXIT
passed=0
check() { # description, then a command that must succeed
    local what=$1; shift
    if "$@"; then passed=$((passed + 1)); else echo "FAILED: $what" >&2; exit 1; fi
}

unset TAVRO_SAMPLE_SMTP
"$bin/tavro-make-sample" "$root/inst" >/dev/null
"$bin/tavro-make-sample" "$root/inst" >"$root/made"   # a second time keeps what is there
check "one sample mail however often the sample is made" test "$(find "$root/inst/mail/Submissions/new" -type f | wc -l)" = 1
check "the second making says the mail waits" grep -q 'is already there: waiting in the Inbox' "$root/made"
set -a; . "$root/inst/tavro.env"; set +a
export TAVRO_APP_DIR="$bin" XDG_DATA_HOME="$root/xdg-data"
export XDG_RUNTIME_DIR="$root/run" LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
central="$root/inst/central"

run() { # expected status, then the words
    local expected=$1; shift
    local status=0
    timeout 60 "$bin/tavro-server" "$@" </dev/null >/dev/null 2>"$root/stderr" || status=$?
    [ "$status" = "$expected" ] || { echo "tavro-server $* ended with $status, expected $expected" >&2; return 1; }
}
log() { cat "$central"/TAVROLOG*.TXT; }
has() { log | grep -qF -- "$1"; }
hasnot() { ! log | grep -q -- "$1"; }
early() { cat "$root"/xdg-data/tavro/TAVROLOG*.TXT; }
clearlog() { : >"$(ls "$central"/TAVROLOG*.TXT)"; }
header() { log | head -n 1 | grep -q '^Tavro Server Log File [0-9][0-9]/[0-9][0-9]/[0-9]\{4\} [0-9:]\{8\}'; }
report() { "$bin/tavro-make-sample" --report "$1" >"$root/report"; }
reported() { grep -qF -- "$1" "$root/report"; }

# The sample has no mail server: its receipt stays queued, and the run says so (5).
run 5 '[START=CHECKALL]' '[END=AUTO]'
check "daily file header" header
check "who started it" bash -c 'cat "$1"/xdg-data/tavro/TAVROLOG*.TXT | grep -q "Starting for user:."' _ "$root"
check "the START word" has $'\tTavro Server Running from command line:CHECKALL'
check "the gate passed" has $'\tCompleted Config Check'
check "no failed gate" hasnot 'CONFIG CHECK FAILED'
check "CHECKALL dispatched the mailbox check" has $'\tSubmission Mailbox Check Complete'
check "the mailbox check ends with the inbound folder scan" has $'\t>>Finished Processing Inbound App Folder'
check "the sample mail was taken in" has $'\tDeleting email on successfull process'
check "and its package registered" has $'\tApp processed successfully'
check "the receipt stays queued without a mail server" has 'ER:A MAIL STAYS IN THE OUTBOX OF SUBMISSIONS'
check "the report finds the application" report "$root/inst"
check "the report names the submission" reported 'The sample application {SAMPLE-0001} is registered as submission'
check "the report names the receipt file" reported "$central/RECEIPTS/"
check "the report says the receipt is queued" reported 'queued in the Outbox'
sub=$(sed -n 's/.*registered as submission \([^ ]*\) .*/\1/p' "$root/report")
check "the form and the plan in the project folder" test "$(ls "$central/PROJECTS/SAMPLE" | grep -c "^$sub[-_]")" = 2
check "the receipt file" test -s "$central/RECEIPTS/$sub.HTM"
mails() { find "$1/new" "$1/cur" -type f | wc -l; }
check "the Inbox is empty" test "$(mails "$root/inst/mail/Submissions")" = 0

# Made and run again: nothing twice.
"$bin/tavro-make-sample" "$root/inst" >"$root/made"
check "made again: the application is already there" grep -qF "is already there: registered as submission $sub" "$root/made"
clearlog
run 5 '[START=CHECKALL]' '[END=AUTO]'
check "run again: no mail" has $'\tNo messages for Submissions'
check "run again: nothing registered" hasnot 'Assigning Tavro App ID'
check "run again: the same submission" report "$root/inst"
check "run again: the same number" reported "registered as submission $sub "

# The database files are plain SQLite files: the standard tool checks each one and reads every
# table of it (no collation or function of the program's own is needed).
sqlite_readable() { # file
    [ "$(sqlite3 "$1" 'PRAGMA integrity_check')" = ok ] || return 1
    local table
    while IFS= read -r table; do
        sqlite3 "$1" "SELECT COUNT(*) FROM \"${table//\"/\"\"}\"" >/dev/null || return 1
    done < <(sqlite3 "$1" "SELECT name FROM sqlite_master WHERE type = 'table'")
}
if command -v sqlite3 >/dev/null; then
    for file in "$root"/inst/data/*.MDB "$root"/inst/data/*.mdb "$root"/inst/user/*.MDB; do
        [ -f "$file" ] || continue
        check "the standard SQLite tool checks and reads $(basename "$file")" sqlite_readable "$file"
    done
elif [ "${CI:-}" = "true" ]; then
    echo "no sqlite3 to check the database files with" >&2; exit 1
fi
check "run again: still two documents" test "$(ls "$central/PROJECTS/SAMPLE" | wc -l)" = 2
check "run again: one receipt queued" test "$(mails "$root/inst/mail/Submissions/.Outbox")" = 1

clearlog
mv "$central/BORDERS/subtemplate.html" "$root/subtemplate.html"
check "a failed gate ends with 4" run 4 '[START=CHECKALL]' '[END=AUTO]'
check "a failed gate stops CHECKALL" has $'\tER:CONFIG CHECK FAILED'
check "the missing template named" has 'GENERAL SETTINGS WARNING -The submission template is missing'
check "and nothing is dispatched" hasnot "Processing Inbound App Folder"
mv "$root/subtemplate.html" "$central/BORDERS/subtemplate.html"

clearlog
check "END=auto ends the run" run 5 '[START=CHECKSUBS]' '[END=auto]'
check "CHECKSUBS dispatched" has $'\t>>Finished Processing Inbound App Folder'
check "the queued receipt is tried again" has 'ER:A MAIL STAYS IN THE OUTBOX OF SUBMISSIONS'

clearlog
clearlog
check "a mistyped data set ends with 1" run 1 '[START=CHECKQVX]' '[END=AUTO]' '[DATASET=NoSuchSet]'
check "and says so" bash -c 'cat "$1"/TAVROLOG*.TXT "$2"/xdg-data/tavro/TAVROLOG*.TXT 2>/dev/null | grep -q "THE DATA SET NOSUCHSET COULD NOT BE TAKEN: NOTHING IS RUN"' _ "$central" "$root"
check "and runs nothing" hasnot 'Processing Inbound App Folder'
check "CHECKQVX scans the inbound folder and succeeds" run 0 '[START=CHECKQVX]' '[END=AUTO]'
check "CHECKQVX runs the scan alone" has $'\t>>Finished Processing Inbound App Folder'
check "and no mailbox check" hasnot 'Submission Mailbox Check Complete'
check "no gate for CHECKSUBS" hasnot 'Starting Config Check'
# Another run holding the intake's lock: the scan does not run and the run ends with 6.
check "CHECKQVX beside another run's scan ends with 6" flock "$central/QVX/QVXInbound/.tavro-intake.lock" \
    bash -c "$(declare -f run); bin='$bin' root='$root' run 6 '[START=CHECKQVX]' '[END=AUTO]'"
check "and says so" has $'\tER:A PREVIOUS INBOUND APP FOLDER SCAN IS ALREADY IN PROGRESS'

clearlog
check "a lower-case key is no START word" run 3 '[start=CHECKSUBS]' '[END=AUTO]'
check "manual mode logged" has $'\tRequest to start in manual mode'
check "and runs no check" hasnot 'Processing Inbound App Folder\|Running from command line'
check "CLOSE.DAT first line" bash -c 'head -n 1 "$1" | grep -q $'"'"'^[0-9][0-9]/[0-9][0-9]/[0-9]\{4\} [0-9:]\{8\}\r$'"'" _ "$root/inst/user/CLOSE.DAT"
check "the lock is let go after a failed login" test ! -e "$XDG_DATA_HOME/tavro/tavro-server.lock"
check "CLOSE.DAT command line" bash -c 'sed -n 2p "$1" | grep -qF "Command Line =[start=CHECKSUBS] [END=AUTO]="' _ "$root/inst/user/CLOSE.DAT"

# Settings that can't be read: the box's text in the log and a failed run.
cp "$root/inst/data/Tavro.mdb" "$root/Tavro.mdb.kept"
head -c 4096 /dev/zero | tr '\0' 'x' >"$root/inst/data/Tavro.mdb"
check "unreadable settings end with 1" run 1 '[START=CHECKALL]' '[END=AUTO]'
check "unreadable settings: the box in the log" has 'MSG:Error loading form \r\n'
check "unreadable settings: no check runs" has $'\tER:START-UP INCOMPLETE: CHECKALL NOT RUN'
cp "$root/Tavro.mdb.kept" "$root/inst/data/Tavro.mdb"

# A missing register database: status 1 and the box's exact text in the log and on stderr.
mv "$root/inst/data/HALDB.MDB" "$root/HALDB.MDB.kept"
check "missing HALDB.MDB ends with 1" run 1 '[START=CHECKALL]' '[END=AUTO]'
text='MSG:Unable to Continue: Main HALDB Database Missing or unable to connect to\r\nThis usually means your local settings are set incorrectly\r\nCheck your Local Configuration (Y/N) ? [answered No]'
check "missing HALDB.MDB: the box in the log" has "$text"
check "missing HALDB.MDB: the box on stderr" grep -qF "ER:$text" "$root/stderr"
mv "$root/HALDB.MDB.kept" "$root/inst/data/HALDB.MDB"

# The same start-up on a server-kind installation, when the run has a PostgreSQL server.
if [ -n "${TAVRO_TEST_PG:-}" ]; then
    schema="sample_$$_$RANDOM"
    # With the run's SMTP server the receipt is delivered rather than queued.
    smtp=${TAVRO_TEST_SMTP:+smtp://$TAVRO_TEST_SMTP}
    TAVRO_SAMPLE_SMTP=$smtp "$bin/tavro-make-sample" "$root/server" --server "$TAVRO_TEST_PG schema=$schema" >/dev/null
    (
        set -a; . "$root/server/tavro.env"; set +a
        central="$root/server/central"
        if [ -n "$smtp" ]; then
            check "server kind: a scheduled run" run 0 '[START=CHECKALL]' '[END=AUTO]'
            check "server kind: the application registered" report "$root/server"
            check "server kind: the receipt delivered" reported ': delivered; a copy is in Sent Items'
        else
            check "server kind: a scheduled run" run 5 '[START=CHECKALL]' '[END=AUTO]'
            check "server kind: the application registered" report "$root/server"
            check "server kind: the receipt queued" reported 'queued in the Outbox'
        fi
        check "server kind: the documents in the project folder" test "$(ls "$central/PROJECTS/SAMPLE" | wc -l)" = 2
        # An empty server database: the start-up's own question, answered No without an operator.
        sed -i "1s/schema=$schema/schema=${schema}_empty/" "$root/server/user/Provider.Cfg"
        check "empty server database ends with 1" run 1 '[START=CHECKSUBS]' '[END=AUTO]'
        check "empty server database: the question" has 'is not populated for Tavro Server'
    )
    passed=$((passed + 7))
elif [ "${CI:-}" = "true" ]; then
    echo "no PostgreSQL server for the server-kind sample run" >&2; exit 1
fi

if command -v xvfb-run >/dev/null; then
    # A first copy with a window stays up after its check; the second is refused.
    rm -f "$XDG_DATA_HOME/tavro/tavro-server.lock"
    xvfb-run -a sh -c 'echo $$ >"$0"; exec "$1" "[START=CHECKSUBS]"' "$root/first.pid" "$bin/tavro-server" \
        </dev/null >/dev/null 2>&1 &
    for _ in $(seq 100); do [ -s "$XDG_DATA_HOME/tavro/tavro-server.lock" ] && break; sleep 0.2; done
    first=$(cat "$root/first.pid")
    check "second copy refused" run 2 '[START=CHECKSUBS]' '[END=AUTO]'
    check "and refused from cron, which has no XDG_RUNTIME_DIR" env -u XDG_RUNTIME_DIR bash -c "$(declare -f run); bin='$bin' root='$root' run 2 '[START=CHECKSUBS]' '[END=AUTO]'"
    check "refusal logged" bash -c 'cat "$1"/xdg-data/tavro/TAVROLOG*.TXT | grep -q "Tavro Server Couldnt run as it was already running"' _ "$root"
    kill "$first" 2>/dev/null || true
    wait || true
    first=
fi

# The programs install under the prefix's bin folder.
cmake --install "$bin" --prefix "$root/prefix" >/dev/null
check "cmake --install installs the programs" test -x "$root/prefix/bin/tavro-server" -a -x "$root/prefix/bin/tavro-make-sample"
echo "sample run: $passed passed, 0 failed"
