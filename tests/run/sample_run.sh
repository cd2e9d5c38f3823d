#!/usr/bin/env bash
# The main job end to end: a sample installation is laid out and the server runs scheduled
# checks on it without a display and with standard input closed, ending by itself with the
# status the README gives; a second copy is refused while a first one holds the lock.
set -euo pipefail
bin=${1:?build folder}
root=$(mktemp -d /tmp/tavro-sample-run.XXXXXX)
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

"$bin/tavro-make-sample" "$root/inst" >/dev/null
"$bin/tavro-make-sample" "$root/inst" >/dev/null   # a second time keeps what is there
set -a; . "$root/inst/tavro.env"; set +a
export TAVRO_APP_DIR="$bin" XDG_DATA_HOME="$root/xdg-data" XDG_CONFIG_HOME="$root/xdg-config"
export XDG_RUNTIME_DIR="$root/run" LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

run() { # expected status, then the words
    local expected=$1; shift
    local status=0
    timeout 60 "$bin/tavro-server" "$@" </dev/null >/dev/null 2>&1 || status=$?
    [ "$status" = "$expected" ] || { echo "tavro-server $* ended with $status, expected $expected" >&2; return 1; }
}
log() { cat "$root"/inst/central/TAVROLOG*.TXT; }
has() { log | grep -qF -- "$1"; }
early() { cat "$root"/xdg-data/tavro/TAVROLOG*.TXT; }

run 4 '[START=CHECKALL]' '[END=AUTO]'
check "daily file header" bash -c "head -n 1 $root/inst/central/TAVROLOG*.TXT | grep -q '^Tavro Server Log File [0-9][0-9]/[0-9][0-9]/[0-9]\{4\} [0-9:]\{8\}'"
check "who started it" bash -c "cat $root/xdg-data/tavro/TAVROLOG*.TXT | grep -q 'Starting for user:.'"
check "the START word" has $'\tTavro Server Running from command line:CHECKALL'
check "the gate ran" has $'\tCompleted Config Check'
check "a failed gate stops CHECKALL" has $'\tER:CONFIG CHECK FAILED'

: >"$(ls "$root"/inst/central/TAVROLOG*.TXT)"
run 0 '[START=CHECKSUBS]' '[END=auto]'
check "END=auto ends the run; CHECKSUBS dispatched" has $'\tER:THE QVX INBOUND FOLDER WAS NOT PROCESSED'
check "no gate for CHECKSUBS" bash -c "! grep -q 'Starting Config Check' $root/inst/central/TAVROLOG*.TXT"

: >"$(ls "$root"/inst/central/TAVROLOG*.TXT)"
run 3 '[start=CHECKSUBS]' '[END=AUTO]'
check "a lower-case key is no START word" has $'\tRequest to start in manual mode'
check "and runs no check" bash -c "! grep -q 'SUBCHECKMAILBOX\|Running from command line' $root/inst/central/TAVROLOG*.TXT"
check "CLOSE.DAT first line" bash -c "head -n 1 $root/inst/user/CLOSE.DAT | grep -q $'^[0-9][0-9]/[0-9][0-9]/[0-9]\{4\} [0-9:]\{8\}\r$'"
check "the lock is let go after a failed login" test ! -e "$XDG_RUNTIME_DIR/tavro-server.lock"
check "CLOSE.DAT command line" bash -c "sed -n 2p $root/inst/user/CLOSE.DAT | grep -qF 'Command Line =[start=CHECKSUBS] [END=AUTO]='"

# Settings that can't be read: the box's text in the log and a failed run.
cp "$root/inst/data/Tavro.mdb" "$root/Tavro.mdb.kept"
head -c 4096 /dev/zero | tr '\0' 'x' >"$root/inst/data/Tavro.mdb"
check "unreadable settings end with 1" run 1 '[START=CHECKALL]' '[END=AUTO]'
check "unreadable settings: the box in the log" has 'MSG:Error loading form \r\n'
check "unreadable settings: no check runs" has $'\tER:START-UP INCOMPLETE: CHECKALL NOT RUN'
cp "$root/Tavro.mdb.kept" "$root/inst/data/Tavro.mdb"

# A missing register database: status 1 and the box's exact text in the log.
mv "$root/inst/data/HALDB.MDB" "$root/HALDB.MDB.kept"
check "missing HALDB.MDB ends with 1" run 1 '[START=CHECKALL]' '[END=AUTO]'
check "missing HALDB.MDB: the box in the log" has 'MSG:Unable to Continue: Main HALDB Database Missing or unable to connect to\r\n'
mv "$root/HALDB.MDB.kept" "$root/inst/data/HALDB.MDB"

if command -v xvfb-run >/dev/null; then
    # A first copy with a window stays up after its check; the second is refused.
    rm -f "$XDG_RUNTIME_DIR/tavro-server.lock"
    xvfb-run -a sh -c 'echo $$ >"$0"; exec "$1" "[START=CHECKSUBS]"' "$root/first.pid" "$bin/tavro-server" \
        </dev/null >/dev/null 2>&1 &
    for _ in $(seq 100); do [ -s "$XDG_RUNTIME_DIR/tavro-server.lock" ] && break; sleep 0.2; done
    first=$(cat "$root/first.pid")
    check "second copy refused" run 2 '[START=CHECKSUBS]' '[END=AUTO]'
    check "refusal logged" bash -c "grep -q 'Tavro Server Couldnt run as it was already running' $root/xdg-data/tavro/TAVROLOG*.TXT"
    kill "$first" 2>/dev/null || true
    wait || true
    first=
fi
echo "sample run: $passed passed, 0 failed"
