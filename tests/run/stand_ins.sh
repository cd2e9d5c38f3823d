#!/usr/bin/env bash
# What the platform stands in for is reached only through its stand-in: the wall clock through
# platform/clock.h, the program's end through platform/program.h, settings through
# platform/settingsfile.h, a rename through platform/durablefile.h, the error output through the log
# sinks. Each rule names the files that may use the raw facility and why; any other file of src/
# that uses it fails here. Comments do not count.
set -euo pipefail
root=${1:?source folder}
# rule|pattern (extended regex)|files allowed, each with its reason after a colon, separated by ";"
read -r -d '' rules <<'END' || true
the wall clock|QDateTime::current|QDate::currentDate|QTime::currentTime|system_clock::now|[^A-Za-z_.>]time\((nullptr|NULL|0)\)|platform/clock.cpp: the clock tests can fix
the end of the process|std::exit\(|[^A-Za-z_:.>]exit\(|::_exit\(|quick_exit\(|std::abort\(|QCoreApplication::exit|qApp->exit|platform/program.cpp: endProgram; shell/entry.cpp: the end handler lets the instance lock go first; platform/outcome.cpp: an Outcome read without a value is a bug, ended at once; platform/faultpoints.cpp: a crash test's child ends at its fault point; mailreader/reader.cpp: the reader of one mail, a program of its own; datalayer/xntavro.cpp: a forked child that could not set its limits
a started program|QProcess|[^A-Za-z_]fork\(|[^A-Za-z_]exec[lv]p?e?\(|posix_spawn|platform/workbookfiller.cpp: the office helper; platform/sendmailtransport.cpp: sendmail; platform/mailreaderclient.cpp: the reader of one mail, started by exec; mail/cabexpand.cpp: cabextract; datalayer/filehelpers.cpp: the program runner, with its limits; datalayer/filehelpers.h: the program runner; datalayer/xntavro.cpp: the back-office program, with its limits
the settings store|QSettings|platform/settingsfile.cpp: the settings file, changed on a private copy put in place whole; datalayer/installsettings.cpp: the installation's own settings file
a rename|(^|[^A-Za-z0-9_:])(std::|::)?rename(at2?)?\s*\(|QFile::rename|(\.|->)\s*rename\s*\(|filesystem::rename|platform/durablefile.cpp: durable::rename and the placements; platform/durablefile.h: durable::rename; platform/maildir.cpp: Maildir::markHanding; intake/qvypackage.cpp: the package opener names its unpacked folder
the error output|qDebug|qInfo|qWarning|qCritical|qFatal|std::cerr|std::clog|stderr|platform/logger.cpp: the lower layers' lines until the store installs its sink; store/statuslog.cpp: the log sink says on the error output what the day's log can't take; platform/faultpoints.cpp: a crash test's child names the fault point it ends at; platform/outcome.cpp: the bug's line, just before the end
END
# Prints each use outside its stand-in in SRC; fails when there is one.
check() {
  local src=$1 bad=0
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    rule=${line%%|*}; rest=${line#*|}
    allowed=${rest##*|}; pattern=${rest%|*}
    files=$(sed -E 's/: [^;]*(;|$)/\n/g' <<<"$allowed" | sed -E 's/^ +//' | grep -v '^$')
    found=$(cd "$src" && grep -rnE --include='*.cpp' --include='*.h' -- "$pattern" . | grep -vE '^[^:]*:[0-9]+:\s*//' |
            sed 's|^\./||' || true)
    while IFS= read -r hit; do
      [ -n "$hit" ] || continue
      file=${hit%%:*}
      if ! grep -qxF -- "$file" <<<"$files"; then
        echo "src/$hit: $rule outside its stand-in"; bad=1
      fi
    done <<<"$found"
    for file in $files; do
      grep -qE -- "$pattern" "$src/$file" 2>/dev/null || { echo "src/$file is allowed $rule but no longer uses it: take it off the list"; bad=1; }
    done
  done <<<"$rules"
  return $bad
}

# First a small tree with a use of each facility in the spellings the patterns must catch.
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/lib"
cat >"$fixture/src/lib/a.cpp" <<'CPP'
// std::rename(a, b), QDateTime::currentDateTime() and qDebug() in a comment do not count.
void stamp() { const auto now = QDateTime::currentDateTime(); }
void leave() { std::exit(3); }
void leaveToo() { exit(2); }
void start() { QProcess process; }
void keep() { QSettings settings(path, QSettings::IniFormat); }
void move(const char* a, const char* b) { std::rename(a, b); }
void moveAt(int d, const char* a, const char* b) { ::renameat(d, a, d, b); }
void moveBare(const char* a, const char* b) { rename (a, b); }
void moveDir(QDir& dir, QDir* other) { dir.rename(x, y); other->rename(x, y); }
void moveFile() { QFile::rename(x, y); }
void say() { qWarning() << "x"; }
void placed() { platform::durable::rename(x, y); }
CPP
set +e
found=$(check "$fixture/src")
status=$?
set -e
expected=("src/lib/a.cpp:2:" "src/lib/a.cpp:3:" "src/lib/a.cpp:4:" "src/lib/a.cpp:5:" "src/lib/a.cpp:6:"
          "src/lib/a.cpp:7:" "src/lib/a.cpp:8:" "src/lib/a.cpp:9:" "src/lib/a.cpp:10:" "src/lib/a.cpp:11:"
          "src/lib/a.cpp:12:")
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || grep -qE "a.cpp:(1|13):" <<<"$found"; then
  echo "the check passed the tree or blamed a comment or a stand-in's call:"; echo "$found"; exit 1
fi

check "$root/src" && echo "stand_ins: the clock, the program's end, started programs, settings, renames and the error output go through their stand-ins"
