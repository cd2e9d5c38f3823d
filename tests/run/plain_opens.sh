#!/usr/bin/env bash
# A file at a known name is read one way, platform::durable::openRegular (or readRegular), and
# written through the durable writers; scripts/plain-opens.py fails on any other open of a file by
# its name in src/ but for the places it lists. First the check is shown a small tree with an
# open in each spelling it must catch and calls it must pass, then it reads ours.
set -euo pipefail
check="$(dirname "$0")/../../scripts/plain-opens.py"
root=${1:?source folder}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/lib/deeper" "$fixture/src/platform"
cat >"$fixture/src/lib/a.cpp" <<'CPP'
// file.open(QIODevice::ReadOnly) in a comment does not count, nor "fopen(name, mode)" in a string.
bool one(QFile& file) { return file.open(QIODeviceBase::ReadOnly); }
bool two(QFile& file, QIODevice::OpenMode mode) { return file.open(mode); }
bool three(QFile* file)
{
    return file->open(
        QIODevice::WriteOnly | QIODevice::Append);
}
int four(const char* name) { return open(name, O_RDONLY); }
FILE* five(const char* name) { return std::fopen(name, "rb"); }
void six(const QString& path) { auto* s = new QSettings(path, QSettings::IniFormat); }
void seven(const QString& path) { QSettings s{path, QSettings::IniFormat}; }
void eight(const QString& path) { std::ifstream in(path.toStdString()); }
void nine(QFile& file, int fd) { file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle); }
Outcome<void> ten(DbConnection& db, QBuffer& buffer) { buffer.open(QBuffer::ReadOnly); return db.open(); }
Outcome<void> open(QByteArray boundary);
Outcome<void> eleven(QByteArray b) { return open(b); }
void twelve(const QString& path) { auto kept = std::make_unique<QSettings>(path, QSettings::IniFormat); }
bool thirteen(QFile& file) { return file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner); }
bool fourteen(QFile& file, FILE* handle) { return file.open(handle, QIODeviceBase::ReadOnly); }
CPP
cat >"$fixture/src/lib/deeper/b.cpp" <<'CPP'
int opened(const char* name) { return ::openat(AT_FDCWD, name, O_RDONLY); }
CPP
cat >"$fixture/src/platform/claimant.cpp" <<'CPP'
bool a(QFile& f) { return f.open(QIODevice::ReadOnly); }
bool b(QFile& f) { return f.open(QIODevice::ReadOnly); }
bool c(QFile& f) { return f.open(QIODevice::ReadOnly); }
CPP
set +e
found=$(python3 "$check" "$fixture")
status=$?
set -e
expected=("src/lib/a.cpp:2: file.open" "src/lib/a.cpp:3: file.open(mode)" "src/lib/a.cpp:6: file.open"
          "src/lib/a.cpp:9: open()" "src/lib/a.cpp:10: fopen()" "src/lib/a.cpp:11: new QSettings"
          "src/lib/a.cpp:12: QSettings s{" "src/lib/a.cpp:13: std::ifstream" "src/lib/a.cpp:18: <QSettings>("
          "src/lib/a.cpp:19: file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner)"
          "src/lib/deeper/b.cpp:1: openat()" "opens a file by its name more often than the 2 allowed")
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || grep -qE "a.cpp:(1|14|15|16|17|20):" <<<"$found"; then
  echo "the check passed the tree, or blamed a comment, an open from a descriptor, a buffer or a call of our own:"
  echo "$found"; exit 1
fi

python3 "$check" "$root"
