#!/usr/bin/env bash
# docs/ARCHITECTURE.md's layer drawing, the two roads' drawings, its code samples and the names it
# gives in backticks hold for src/, and it stays within the length a newcomer reads.
# First the check is shown a small tree where each is false, then it reads ours.
set -euo pipefail
check="$(dirname "$0")/../../scripts/architecture-doc.py"
root=${1:?source folder}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/platform" "$fixture/src/intake" "$fixture/src/submission" "$fixture/src/mail" \
         "$fixture/tests/run" "$fixture/docs"
# A fixture's script names what must be missing (fnGoneRoutine): no proof that the code has it.
printf '# fnGoneRoutine\n' >"$fixture/tests/run/layers.sh"
printf 'tavro_subsystem(platform DEPS Qt6::Core)\ntavro_subsystem(submission DEPS tavro_platform)\n%s\n' \
  'tavro_subsystem(intake DEPS tavro_submission)' >"$fixture/CMakeLists.txt"
touch "$fixture/src/submission/packagexml.h" "$fixture/src/intake/package.h" "$fixture/src/intake/revisions.h"
printf '#include "intake/package.h"\n' >"$fixture/src/intake/inboundfolder.cpp"
printf '#include "submission/packagexml.h"\n' >"$fixture/src/intake/revisions.cpp"
touch "$fixture/src/intake/registration.cpp"
mkdir -p "$fixture/src/mailintake"
printf '#include "intake/registration.h"\n#include "intake/revisions.h"\n' >"$fixture/src/mailintake/planningmail.cpp"
# The same crossing in other spellings, and in a subfolder.
mkdir -p "$fixture/src/mailintake/sub" "$fixture/src/store"
touch "$fixture/src/intake/loopback.h" "$fixture/src/store/sublog.h"
printf '#include  "intake/revisions.h"\n' >"$fixture/src/mailintake/spaced.cpp"
printf '#include "../intake/loopback.h"\n' >"$fixture/src/mailintake/parent.cpp"
printf '#include "intake/revisions.h"\n' >"$fixture/src/mailintake/sub/peer.cpp"
printf '#define ROAD "intake/revisions.h"\n#include ROAD\n' >"$fixture/src/mailintake/macro.cpp"
cat >"$fixture/src/intake/scan.cpp" <<'CPP'
void scanFolder(Scan& scan)
{
    UnitOfWork work;  // one unit; fnOldStep did this before
    registerAll(scan);
    if (auto committed = work.commit(); !committed)
        return;
}
CPP
cat >"$fixture/docs/ARCHITECTURE.md" <<'MD'
## Layers

```
 intake    the package road
 platform  what every layer stands on
```

## Roads

The scan (`scanFolder`, `intake/scan.cpp`) calls `fnGoneRoutine` of `intake/gone.h`, once `fnOldStep`;
the log rows are `mail/sublog.h`'s.

One package (`src/intake`):
```
  → inboundfolder    one intake::Package per file (package.h), the description (submission/packagexml.h)
  → registration     a new application (revisions: replacements)
```
```cpp
UnitOfWork work;       // a comment of the sample's own
... the registration ...
if (auto committed = work.commit(); !committed)
    return;
```
```cpp
if (auto committed = work.commit(); !committed)
    return leavePackage(scan);
```
MD
# Over the length a newcomer reads: 5,001 words in a list and a table, their dashes and bars none.
{ for i in $(seq 2500); do printf -- '- word%d\n| cell%d |\n' "$i" "$i"; done; printf 'last\n'; } >>"$fixture/docs/ARCHITECTURE.md"
set +e
found=$(python3 "$check" "$fixture")
status=$?
set -e
for e in "the layer drawing reads intake platform from the top" "src/mail is a library the layer drawing does not show" \
         "the step inboundfolder names submission/packagexml.h, which src/intake/inboundfolder.cpp does not include" \
         "the sample does not stand in any file of src/ as written; its first line: if (auto committed" \
         "src/mailintake/planningmail.cpp includes intake/revisions.h: the per-mail road calls the package road only" \
         "names \`fnGoneRoutine\`; the code knows no fnGoneRoutine" "names \`intake/gone.h\`, which is no file" \
         "names \`fnOldStep\`; the code knows no fnOldStep" "names \`mail/sublog.h\`, which is no file" \
         "src/mailintake/spaced.cpp includes intake/revisions.h" "src/mailintake/parent.cpp includes intake/loopback.h" \
         "src/mailintake/sub/peer.cpp includes intake/revisions.h" "src/mailintake/macro.cpp includes ROAD: name the header" \
         "docs/ARCHITECTURE.md holds 5071 words, over the 5000"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || grep -qE "step registration|UnitOfWork|registration.h|scanFolder|scan.cpp" <<<"$found"; then
  echo "the check passed the tree, or blamed a step or sample that holds:"; echo "$found"; exit 1
fi

python3 "$check" "$root"
