#!/usr/bin/env bash
# Data set switches on a sample installation that keeps three data sets (its own, one whose folders
# are gone, a local copy): a run asking for the one whose folders are gone is refused with a line
# naming it and its folder, the configuration unchanged; a run that finds its data folder away
# switches to the local data set, and every later run says so in the day's log and in the early
# log, naming the data set it left, until a run names a data set again; a configuration whose
# folders went away is left by a run that names a good data set.
set -euo pipefail
bin=${1:?build folder}
. "$(dirname "$0")/sampleruns.sh" data-set-switch
inst="$root/inst"
"$bin/tavro-make-sample" "$inst" >/dev/null
cfg="$inst/config/VELPATW1.CFG"
cp -a "$inst/central" "$inst/localcentral"
cp -a "$inst/data" "$inst/localdata"
python3 - "$inst/user/DESKTOP2000.MDB" "$inst" "$root" <<'PY'
import sqlite3, sys
db, inst, root = sys.argv[1:]
c = sqlite3.connect(db)
for name, central, data in (("Main", inst + "/central", inst + "/data"),
                            ("Gone", root + "/gone/central", root + "/gone/data"),
                            ("Office LOCAL", inst + "/localcentral", inst + "/localdata")):
    c.execute("INSERT INTO DATASET2K (NAME, CENTRALPATH, DATAPATH, PRODUCTTYPE, TEMP, REMDRIVE, DATABASE, PROVIDER,"
              " WILDCARD, NUMWILDCARD, DATEFORMAT) VALUES (?, ?, ?, '', ?, '/media', 'ADO-ACCESS',"
              " 'Microsoft.Jet.OLEDB.4.0', '37', '35', 'DD/MM/YYYY')", (name, central, data, inst + "/user/TEMP"))
c.commit()
PY

run() { # expected status, then the words
    local expected=$1 status=0; shift
    (
        set -a; . "$inst/tavro.env"; set +a
        cd "$root"
        timeout 120 "$bin/tavro-server" '[START=CHECKQVX]' '[END=AUTO]' "$@" </dev/null >/dev/null 2>"$root/stderr"
    ) || status=$?
    [ "$status" = "$expected" ] || { echo "tavro-server $* ended with $status, expected $expected" >&2; return 1; }
}
log() { cat "$inst/$1"/TAVROLOG*.TXT 2>/dev/null || true; }
early() { cat "$root"/xdg-data/tavro/TAVROLOG*.TXT 2>/dev/null || true; }
count() { grep -cF -- "$1" || true; }
names() { head -n 3 "$cfg" | tr -d '\r' | sed -n "$1p"; }
switchLine='THIS RUN WORKS ON THE LOCAL DATA SET'

cp "$cfg" "$root/cfg.before"
check "a data set whose folder is gone is refused" run 1 '[DATASET=Gone]'
check "the line names it and its folder" bash -c 'cat "$1"/TAVROLOG*.TXT | grep -qF "$2"' _ "$inst/central" \
    "Data set Gone is not switched to: its folder CENTRALPATH '$root/gone/central' is not there"
check "the configuration is unchanged" cmp -s "$cfg" "$root/cfg.before"

mv "$inst/data" "$inst/data.away"
check "a data folder away: the run switches to the local data set" run 1
check "and says so in the early log" bash -c 'cat "$1"/xdg-data/tavro/TAVROLOG*.TXT | grep -qF "no longer accessible"' _ "$root"
check "the configuration names the local data set" test "$(names 3)" = "$inst/localdata"
mv "$inst/data.away" "$inst/data"

for n in 1 2; do
    check "run $n on the local data set" run 0
    check "run $n says so in the day's log" test "$(log localcentral | count "$switchLine")" = "$n"
    check "run $n says so in the early log" test "$(early | count "$switchLine")" = "$n"
done
check "the line names the data set left and the word that switches back" bash -c 'cat "$1"/TAVROLOG*.TXT | grep -F "$2" | grep -qF "'"'[DATASET=Main]'"'"' _ "$inst/localcentral" "$switchLine"

check "a run naming the data set switches back" run 0 '[DATASET=Main]'
check "the configuration names it" test "$(names 3)" = "$inst/data"
check "a later run on it" run 0
check "says nothing of a switch" test "$(log central | count "$switchLine")" = 0
check "nor in the early log" test "$(early | count "$switchLine")" = 2

# A configuration whose folders went away (a data set kept with folders since removed).
sed -i "s|^$inst/central\r\$|$root/gone/central\r|; s|^$inst/data\r\$|$root/gone/data\r|" "$cfg"
check "the configuration names folders that are gone" test "$(names 3)" = "$root/gone/data"
check "a run naming a good data set starts on it" run 0 '[DATASET=Main]'
check "and the configuration names it again" test "$(names 2)" = "$inst/central"

echo "data set switch: $passed checks passed"
