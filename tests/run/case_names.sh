#!/usr/bin/env bash
# No two names of one scope differ only in case, but for a type beside a value of its name. First
# the check is shown a pair in each kind of scope in a small tree of its own, then it reads ours.
set -euo pipefail
check="$(dirname "$0")/../../scripts/case-groups.py"
src=${1:?source folder}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/lib"
cat >"$fixture/src/lib/a.h" <<'CPP'
#pragma once
namespace tavro::lib {
enum class Kind { Plain, PLAIN };
struct Rec {
    QString subId;
    QString SubId;
    Kind kind = Kind::Plain;
    int count() const;
    int Count = 0;
    std::optional<int> limit{0};
};
class [[nodiscard]] Holder {
public:
    Kind kind() const { return m_kind; }
private:
    Kind m_kind;
    QString m_Name, m_name;
};
enum Colour { Red, RED };
int fnLoad(const QString& path);
}  // namespace tavro::lib
CPP
cat >"$fixture/src/lib/a.cpp" <<'CPP'
#include "a.h"
namespace tavro::lib {
int FnLoad(int n) { return n; }
namespace {
int widen(int value, int Value) { return value + Value; }
struct Row { int n; };
}  // namespace
int fnLoad(const QString& path)
{
    struct Fill { int n; };
    const Fill fill{1};
    Row row{2};
    QString Path = path;
    for (const auto& [key, PATH] : table()) { use(key, PATH); }
    auto each = [&](int item) { int Item = item; return Item; };
    if (auto total = sum(); total > 0) { int Total = 0; }
    return fill.n + row.n + each(3);
}
int other(int one) { int two = 0; return one + two; }
void loop() { for (const QString& Name : names()) {} try { go(); } catch (const Error& name) {} }
int Other = 0;
int Limit(int LIMIT) { return LIMIT; }
}  // namespace tavro::lib
CPP
set +e
found=$(python3 "$check" "$fixture")
status=$?
set -e
expected=("class tavro::lib::Rec: names that differ only in case: SubId (value" "Count (value, src/lib/a.h:9), count (routine"
          "class tavro::lib::Holder: names that differ only in case: m_Name" "enum tavro::lib::Kind: names that differ only in case: PLAIN"
          "namespace tavro::lib: names that differ only in case: RED" "FnLoad (routine, src/lib/a.cpp:3), fnLoad (routine"
          "Other (value, src/lib/a.cpp:21), other (routine" "routine tavro::lib::(anonymous)::widen: names that differ only in case: Value"
          "routine tavro::lib::fnLoad: names that differ only in case: PATH (value, src/lib/a.cpp:14), Path (value, src/lib/a.cpp:13), path"
          "Item (value, src/lib/a.cpp:15), item (value" "Total (value, src/lib/a.cpp:16), total (value"
          "routine tavro::lib::loop: names that differ only in case: Name (value, src/lib/a.cpp:20), name (value")
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || grep -qiE "\b(kind|fill|row|limit|one|two) \(" <<<"$found" \
    || [ "$(grep -c "differ only in case" <<<"$found")" -ne ${#expected[@]} ]; then
  echo "the check passed a pair or blamed a type beside its value, or names of two scopes:"; echo "$found"; exit 1
fi

python3 "$check" "$src"
