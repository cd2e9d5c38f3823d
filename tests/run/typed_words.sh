#!/usr/bin/env bash
# What the operator types or looks for keeps its letters in every line: a path, program, folder,
# file name, id or command put in a text's arg() goes through platform::typedWord or typedCommand;
# scripts/typed-words.py fails on any other. First the check is shown a small tree with a raw word
# in each spelling it must catch and the arguments it must pass, then it reads ours.
set -euo pipefail
check="$(dirname "$0")/../../scripts/typed-words.py"
root=${1:?source folder}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/lib"
cat >"$fixture/src/lib/a.cpp" <<'CPP'
// .arg(path) in a comment does not count, nor ".arg(folder)" in a string.
Failure one(const QString& path) { return Failure::of(Fault::File, QStringLiteral("%1 is gone").arg(path)); }
QString two(const Run& run) { return QStringLiteral("The program %1 ended").arg(run.program); }
QString three(const QString& id, int n) { return QStringLiteral("mail %1 (%2 of %3)").arg(id).arg(n).arg(m_root); }
QString four(const QFileInfo& info) { return QStringLiteral("the file %1").arg(
    info.filePath()); }
QString five(const QString& folder, const QString& why) { return QStringLiteral("%1: %2").arg(why, folder); }
QString six(const QString& path, const QString& id) { return QStringLiteral("%1 %2").arg(typedWord(path), platform::typedWord(id)); }
QString seven(const QStringList& command) { return QStringLiteral("run %1").arg(typedCommand(command)); }
QString eight(const QString& subId, int count, const QString& name) { return QStringLiteral("%1 %2 %3").arg(subId).arg(count).arg(name); }
QString nine(const QString& path) { return QStringLiteral("%1").arg(path.size()); }
CPP
set +e
found=$(python3 "$check" "$fixture")
status=$?
set -e
expected=("src/lib/a.cpp:2: path" "src/lib/a.cpp:3: run.program" "src/lib/a.cpp:4: id" "src/lib/a.cpp:4: m_root"
          "src/lib/a.cpp:5: info.filePath()" "src/lib/a.cpp:7: folder")
for e in "${expected[@]}"; do
  grep -qF -- "$e is put" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || grep -qE "a.cpp:(1|8|9|10|11):" <<<"$found"; then
  echo "the check passed the tree, or blamed a comment, a typed word, a number or a name:"
  echo "$found"; exit 1
fi

python3 "$check" "$root"
