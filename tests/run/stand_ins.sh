#!/usr/bin/env bash
# What the platform stands in for is reached only through its stand-in: the wall clock through
# platform/clock.h, the program's end through platform/program.h, settings through
# platform/settingsfile.h, a rename through platform/durablefile.h, the error output through the log
# sinks. Each rule names the files that may use the raw facility and why; any other file of src/
# that uses it fails here. Comments do not count.
set -euo pipefail
src=${1:?source folder}/src
# rule|pattern (extended regex)|files allowed, each with its reason after a colon, separated by ";"
read -r -d '' rules <<'END' || true
the wall clock|QDateTime::current|QDate::currentDate|QTime::currentTime|system_clock::now|[^A-Za-z_.>]time\((nullptr|NULL|0)\)|platform/clock.cpp: the clock tests can fix
the end of the process|std::exit\(|[^A-Za-z_:.>]exit\(|::_exit\(|quick_exit\(|std::abort\(|QCoreApplication::exit|qApp->exit|platform/program.cpp: endProgram; shell/entry.cpp: the end handler lets the instance lock go first; platform/outcome.cpp: an Outcome read without a value is a bug, ended at once; platform/faultpoints.cpp: a crash test's child ends at its fault point; platform/mailstore.cpp: the forked reader of one mail; datalayer/xntavro.cpp: a forked child that could not set its limits
a started program|QProcess|[^A-Za-z_]fork\(|[^A-Za-z_]exec[lv]p?e?\(|posix_spawn|platform/workbookfiller.cpp: the office helper; platform/mailtransport.cpp: sendmail; platform/mailstore.cpp: the forked reader of one mail; mail/cabexpand.cpp: cabextract; datalayer/filehelpers.cpp: the program runner, with its limits; datalayer/filehelpers.h: the program runner; datalayer/xntavro.cpp: the back-office program, with its limits
the settings store|QSettings|platform/settingsfile.cpp: the settings file, changed on a private copy put in place whole; datalayer/installsettings.cpp: the installation's own settings file
a rename|(^|[^A-Za-z0-9_:])(::)?rename(at2?)?\(|QFile::rename|\.rename\(|filesystem::rename|platform/durablefile.cpp: durable::rename and the placements; platform/durablefile.h: durable::rename; platform/mailstore.cpp: Maildir::markHanding; intake/qvypackage.cpp: the package opener names its unpacked folder
the error output|qDebug|qInfo|qWarning|qCritical|qFatal|std::cerr|std::clog|stderr|platform/logger.cpp: the lower layers' lines until the store installs its sink; store/statuslog.cpp: the log sink says on the error output what the day's log can't take; platform/faultpoints.cpp: a crash test's child names the fault point it ends at; platform/outcome.cpp: the bug's line, just before the end
END
cd "$src"
bad=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  rule=${line%%|*}; rest=${line#*|}
  allowed=${rest##*|}; pattern=${rest%|*}
  files=$(sed -E 's/: [^;]*(;|$)/\n/g' <<<"$allowed" | sed -E 's/^ +//' | grep -v '^$')
  found=$(grep -rnE --include='*.cpp' --include='*.h' -- "$pattern" . | grep -vE '^[^:]*:[0-9]+:\s*//' | sed 's|^\./||' || true)
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    file=${hit%%:*}
    if ! grep -qxF -- "$file" <<<"$files"; then
      echo "src/$hit: $rule outside its stand-in"; bad=1
    fi
  done <<<"$found"
  for file in $files; do
    grep -qE -- "$pattern" "$file" 2>/dev/null || { echo "src/$file is allowed $rule but no longer uses it: take it off the list"; bad=1; }
  done
done <<<"$rules"
[ "$bad" = 0 ] && echo "stand_ins: the clock, the program's end, started programs, settings, renames and the error output go through their stand-ins"
exit $bad
