#!/usr/bin/env bash
# The routines a library installs into one below it are the upward calls docs/ARCHITECTURE.md lists.
# First the check is shown a small tree with an installation its table lacks and a row whose
# installation is gone, then it reads ours.
set -euo pipefail
check="$(dirname "$0")/../../scripts/installed-callbacks.py"
root=${1:?source folder}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/platform" "$fixture/src/store" "$fixture/src/pages" "$fixture/docs"
cat >"$fixture/src/platform/sinks.h" <<'CPP'
#pragma once
using LineSink = std::function<void(const QString& line)>;
struct Sinks {
    LineSink daily;
    int count = 0;
};
Sinks& sinks();
void setLineSink(LineSink sink);
void setQuiet(bool quiet);
void watchSyncs(std::function<void(const QString& folder)> watcher);
CPP
cat >"$fixture/src/store/status.cpp" <<'CPP'
void installStatus()
{
    setLineSink([](const QString& line) { write(line); });
    sinks().daily = [](const QString& line) { append(line); };
    sinks().count = 2;
    setQuiet(true);
}
CPP
cat >"$fixture/src/pages/window.cpp" <<'CPP'
void show() { Sinks& kept = sinks(); kept.daily = nullptr; }
CPP
cat >"$fixture/docs/ARCHITECTURE.md" <<'MD'
Installed callbacks:

| Seam | Installed by | What runs |
|---|---|---|
| `platform::setLineSink` (platform) | `store/status.cpp` | the status writer |
| `watchSyncs` (platform) | `store/status.cpp` | nothing now |
MD
set +e
found=$(python3 "$check" "$fixture")
status=$?
set -e
for e in "src/store/status.cpp installs into \`sinks().daily\`" "src/pages/window.cpp installs into \`sinks().daily\`" \
         "lists \`watchSyncs\` installed by src/store/status.cpp, which no longer"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || grep -qE "setLineSink|setQuiet|count" <<<"$found"; then
  echo "the check passed the tree, or blamed a listed installation or a plain setting:"; echo "$found"; exit 1
fi

python3 "$check" "$root"
