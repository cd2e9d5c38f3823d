#!/usr/bin/env python3
"""Keeps the layers by what the compiler read (CTest `layers`, through tests/run/layers.sh).

  layers.py ORDER APART ROOT BUILD

ORDER names the libraries of ROOT/src from the bottom up ("platform datalayer …"); APART holds
pairs "lower:upper" of libraries that stand side by side although one is listed first (the upper
never uses the lower). BUILD is a built Ninja build of ROOT (cmake -G Ninja).

Each target's include path holds only the folders it sees (cmake/IncludeRoots.cmake, which writes
them to BUILD/include-roots/sees.txt), so an include of any other header finds nothing. This
check fails on
  - a library that sees a library above it or one it stands apart from, or a folder of tests/ or
    tools/: its include root would let it include them;
  - a file of the source tree that a target's objects were compiled from (the build's dependency
    log, `ninja -t deps`) and that lies outside the folders the target sees: reached by a path of
    its own ("../tasks/broker.h", found beside the including file, not on the include path);
  - an object of a target that has no include root of its own;
  - a header or source of src/, tests/ or tools/ that no object was compiled from: nothing builds
    or checks it; and a header of a library that no object of that library was compiled from: its
    includes would be compiled only where a library above it reads it, which sees more.
A file belongs to the deepest folder some target sees that holds it (tests/support/data/rows.h to
tests/support/data, not to tests/support); a target sees it when it sees that folder or the file
itself.
"""
import os
import re
import subprocess
import sys
from pathlib import Path

OBJECT_TARGET = re.compile(r"(?:^|/)CMakeFiles/([^/]+)\.dir/")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read_sees(build):
    sees = {}
    for line in (build / "include-roots" / "sees.txt").read_text().splitlines():
        if line.strip():
            target, *folders = line.split()
            sees[target] = set(folders)
    return sees


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", str(build), "-t", *args], check=True, capture_output=True,
                          text=True).stdout


def compiled_from(build, root):
    """{object: [files of the source tree it was compiled from]} for each object of the build."""
    objects = {line.rsplit(":", 1)[0] for line in ninja(build, "targets", "all").splitlines()
               if line.rsplit(":", 1)[0].endswith(".o")}
    found, current = {}, None
    for line in ninja(build, "deps").splitlines():
        if line and not line.startswith(" "):
            name = line.split(": #deps", 1)[0]
            current = found.setdefault(name, []) if name in objects else None
        elif line.strip() and current is not None:
            path = Path(os.path.realpath(build / line.strip()))
            if path.is_relative_to(root) and not path.is_relative_to(build):
                current.append(path.relative_to(root).as_posix())
    missing = sorted(o for o in objects if o not in found and OBJECT_TARGET.search(o))
    return found, missing


def owner(path, folders):
    """The deepest folder of folders that holds path, or None."""
    parts = path.split("/")
    for n in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:n])
        if folder in folders:
            return folder
    return None


def includer(root, path, files):
    """The files among files that include path: by a path of their own (beside themselves), or by
    one the include path could have found."""
    found = []
    for file in files:
        text = (root / file).read_text(errors="replace")
        for spelled in INCLUDE.findall(text):
            beside = os.path.normpath(os.path.join(os.path.dirname(file), spelled))
            if beside == path or path.endswith("/" + os.path.normpath(spelled)):
                found.append(file)
                break
    return found


def check_roots(order, apart, sees):
    rank = {lib: i for i, lib in enumerate(order)}
    problems = []
    for lib in order:
        for folder in sorted(sees.get(f"tavro_{lib}", ())):
            top, _, rest = folder.partition("/")
            used = rest.split("/")[0]
            if top != "src":
                problems.append(f"tavro_{lib} sees {folder}: a library sees only src/")
            elif used not in rank or rank[used] > rank[lib]:
                problems.append(f"tavro_{lib} sees {folder}, which lies above {lib} (it links it)")
            elif f"{lib}:{used}" in apart:
                problems.append(f"tavro_{lib} sees {folder}, which {lib} must not use (it links it)")
    return problems


def check_reads(root, sees, compiled):
    folders = {f for seen in sees.values() for f in seen if (root / f).is_dir()}
    problems = []
    for obj, files in sorted(compiled.items()):
        target = OBJECT_TARGET.search(obj).group(1)
        if target not in sees:
            problems.append(f"{obj}: the target {target} has no include root of its own (tavro_sees)")
            continue
        for path in files:
            folder = owner(path, folders)
            if path in sees[target] or folder in sees[target]:
                continue
            by = includer(root, path, files) or [f"a source of {obj}"]
            problems.append(f"{target}: {', '.join(by)} includes {path}, which {target} does not see "
                            f"({folder or 'a folder no target sees'})")
    return problems


def check_unread(root, order, compiled):
    readers = {}
    for obj, files in compiled.items():
        for path in files:
            readers.setdefault(path, set()).add(OBJECT_TARGET.search(obj).group(1))
    problems = []
    for folder in ("src", "tests", "tools"):
        for path in sorted((root / folder).rglob("*")):
            rel = path.relative_to(root).as_posix()
            if path.suffix not in (".h", ".cpp") or not path.is_file():
                continue
            lib = rel.split("/")[1] if rel.count("/") >= 2 else None
            if rel not in readers:
                problems.append(f"{rel} is compiled by no target: nothing builds or checks it")
            elif folder == "src" and lib in order and f"tavro_{lib}" not in readers[rel]:
                problems.append(f"{rel} is compiled by no source of tavro_{lib}: what it includes is compiled only "
                                f"where a library above reads it (include it in a source of its own library)")
    return problems


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    order, apart = argv[1].split(), set(argv[2].split())
    root, build = Path(argv[3]).resolve(), Path(argv[4]).resolve()
    if not (build / "build.ninja").exists():
        sys.exit(f"{build} is no Ninja build: the check reads Ninja's dependency log (cmake -G Ninja)")
    sees = read_sees(build)
    compiled, missing = compiled_from(build, root)
    problems = check_roots(order, apart, sees) + check_reads(root, sees, compiled) + \
        check_unread(root, order, compiled)
    problems += [f"{obj} has no dependency record: build it before the check" for obj in missing]
    for problem in problems:
        print(problem)
    if problems:
        print("a library includes only itself and those below it: a header above it is out of its reach")
        return 1
    print(f"layers: the {len(compiled)} objects of the build read only what their targets see")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
