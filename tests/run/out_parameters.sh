#!/usr/bin/env bash
# No routine has an out-parameter that says whether it worked (a reference or pointer named like a
# failure, or a DbError): it answers an Outcome. The few that stay are listed in the check with
# why. First the check is shown a small tree with each shape, then it reads ours.
set -euo pipefail
check="$(dirname "$0")/../../scripts/result-rules.py"
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/lib"
cat >"$fixture/src/lib/a.h" <<'CPP'
#pragma once
namespace tavro::lib {
std::optional<bool> hasRow(const QString& key, QString& failure);
bool writeRow(const QString& key, platform::DbError& out);
static std::optional<Params> parse(const QString& text, QString* error = nullptr);
void probe(const QString& path, qint16& count, qint16& errorNumber, QString& errorText);
Outcome<void> fine(const QString& reason, const DbError& seen, QString& text);
class Box {
public:
    bool check(QString& why) const;
    void log(const QString& why);
};
}  // namespace tavro::lib
CPP
cat >"$fixture/src/lib/a.cpp" <<'CPP'
namespace tavro::lib {
bool Box::check(QString& why) const
{
    const auto step = [](QString& why) { why = "x"; return false; };
    return step(why);
}
}  // namespace tavro::lib
CPP
set +e
found=$(python3 "$check" "$fixture" outparams)
status=$?
set -e
expected=("src/lib/a.h:3: hasRow(… QString & failure …)" "src/lib/a.h:4: writeRow(… platform :: DbError & out …)"
          "src/lib/a.h:5: parse(… QString * error …)" "src/lib/a.h:6: probe(… qint16 & errorNumber …)"
          "src/lib/a.h:6: probe(… QString & errorText …)" "src/lib/a.h:10: check(… QString & why …)"
          "src/lib/a.cpp:2: Box::check(… QString & why …)")
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || [ "$(grep -c "^src/" <<<"$found")" -ne ${#expected[@]} ]; then
  echo "the check passed an out-parameter or blamed a parameter that only goes in:"; echo "$found"; exit 1
fi

python3 "$check" "${1:?source folder}" outparams
