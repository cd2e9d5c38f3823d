#!/usr/bin/env bash
# A caller that goes on whatever a routine answers says why at the call: every (void) or
# static_cast<void> cast of a call and every ignoreOutcome( has a comment on its statement's
# lines or a comment line just above. First the check is shown a small tree with each kind of
# cast, said and unsaid, then it reads ours.
set -euo pipefail
check="$(dirname "$0")/../../scripts/result-rules.py"
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/lib" "$fixture/tools"
cat >"$fixture/src/lib/a.cpp" <<'CPP'
void steps(Broker& broker, int unused)
{
    (void)unused;
    (void)fnCheck();
    (void)broker.answer("x");
    static_cast<void>(platform::durable::remove(path));
    ignoreOutcome(db.rollback());
    // the column is there either way
    (void)fnDoesFieldExist("MAIN", "T", "C",
                           "STRING");
    (void)fnDoesFieldExist("MAIN", "T", "D",
                           "STRING");  // added when missing; its answer is whether it was there
    ignoreOutcome(db.rollback());  // the failure reported is the step's
    QString text = "(void)fnCheck();";
    /* (void)fnCheck(); */
    const int next = 1;
    ignoreOutcome(store.remove(id));
    auto poll = [] { (void)broker->poll(); };
}
CPP
cat >"$fixture/tools/t.cpp" <<'CPP'
int main() { (void)std::system("true"); }
CPP
set +e
found=$(python3 "$check" "$fixture" reasons)
status=$?
set -e
expected=("src/lib/a.cpp:4: (void)fnCheck();" "src/lib/a.cpp:5: (void)broker.answer" "src/lib/a.cpp:6: static_cast<void>"
          "src/lib/a.cpp:7: ignoreOutcome(db.rollback());" "src/lib/a.cpp:17: ignoreOutcome(store.remove(id));"
          "src/lib/a.cpp:18: auto poll" "tools/t.cpp:1: int main")
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || [ "$(grep -c "^src\|^tools" <<<"$found")" -ne ${#expected[@]} ]; then
  echo "the check passed an unsaid cast or blamed one that says why:"; echo "$found"; exit 1
fi

python3 "$check" "${1:?source folder}" reasons
