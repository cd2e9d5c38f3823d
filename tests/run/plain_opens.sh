#!/usr/bin/env bash
# A file at a known name is read one way, platform::durable::openRegular (or readRegular): opened
# relative to its folder, no link followed, no FIFO waited on, a regular file only; and written
# through the durable writers. Any other open of a file by its name in src/ fails here, but for
# the places listed below, which read the account's own files or the system's, never a file of a
# folder another account can write. Each is allowed at most the opens it has.
set -euo pipefail
src=${1:?source folder}/src
# file, most plain opens ("-": any), why
read -r -d '' allowed <<'END' || true
platform/durablefile.cpp      -  the durable files themselves: each name opened relative to its opened folder, O_NOFOLLOW
platform/claimant.cpp         2  /proc/<pid>/stat and the machine id or boot id
platform/settingsfile.cpp     3  the account's own settings file ($XDG_CONFIG_HOME/tavro)
platform/zipwriter.cpp        1  the sample packages that tavro-make-sample and the bench write
platform/mailstore.cpp        1  a mail held in memory (a QBuffer, no file)
platform/mailtransport.cpp    1  the system's CA bundle
datalayer/filehelpers.cpp     1  a copy the program has just made, opened O_NOFOLLOW|O_NONBLOCK to set its mode and time
datalayer/configfiles.cpp     1  the account's own configuration file
datalayer/datasets.cpp        2  the account's own configuration and provider files
datalayer/installsettings.cpp 1  the account's own installation settings
store/mailclient.cpp          1  the mail client options in the account's user folder
shell/loginflow.cpp           1  the account's own configuration files, kept to be put back after a login
mail/mailsend.cpp             1  the once-only mail mark
END
# A QFile opened by its name, a system call or C library open, a stream, a zip opened by name, an
# image read by name, a settings file.
pattern='\.open\((QIODevice|QFile|QFileDevice)::|(^|[^A-Za-z0-9_])::(open|openat|fopen)\(|std::[io]?fstream|zip_open\(|QImageReader [A-Za-z_]+\(|QSettings [A-Za-z_]+\('
cd "$src"
found=$(grep -rnE --include='*.cpp' --include='*.h' "$pattern" . | grep -vE '^[^:]*:[0-9]+:\s*//' | sed 's|^\./||' || true)
echo "$found" | awk -v allowed="$allowed" '
  BEGIN {
    n = split(allowed, lines, "\n")
    for (i = 1; i <= n; i++) if (split(lines[i], f, " ") >= 2) most[f[1]] = f[2]
  }
  NF == 0 { next }
  { file = $0; sub(/:.*/, "", file); count[file]++; seen[file] = seen[file] "\n  " $0 }
  END {
    for (file in count) {
      if (!(file in most)) { print "src/" file " opens a file by its name:" seen[file]; bad = 1 }
      else if (most[file] != "-" && count[file] > most[file]) {
        print "src/" file " opens a file by its name more often than the " most[file] " allowed:" seen[file]; bad = 1
      }
    }
    if (bad) print "read a file at a known name with platform::durable::openRegular or readRegular"
    else print "plain_opens: every file at a known name is read as a regular file, no link followed"
    exit bad
  }'
