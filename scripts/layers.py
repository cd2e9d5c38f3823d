#!/usr/bin/env python3
"""Keeps the layers by what the compiler read (CTest `layers`, through tests/run/layers.sh).

  layers.py ROOT BUILD

The libraries of ROOT/src and which may use which are read from ROOT/CMakeLists.txt's
tavro_subsystem calls (scripts/layering.py). BUILD is a built Ninja build of ROOT (cmake -G Ninja)
with its compile_commands.json.

An object sees the folders whose include roots are on its include path (cmake/IncludeRoots.cmake:
a folder of the build's include-roots/ holding a link to each; compile_commands.json gives each
object's include path) and the sources it compiles, so an include of any other header finds nothing.
This check fails on
  - a library whose include path holds the root of a library it may not use (above it, or beside
    it), or of a folder of tests/: it could include them;
  - a file of the source tree that an object was compiled from (the build's dependency log,
    `ninja -t deps`) and that lies outside the folders it sees: reached by a path of its own
    ("../tasks/broker.h", found beside the including file, not on the include path);
  - a path the dependency log records that names no file: an include through a root's link and
    then "..", "mail/../tasks/broker.h", which the system resolves after following the link to
    src/mail while the log keeps the path with the ".." dropped (include-roots/src-mail/tasks/…);
  - an object with no compile command in compile_commands.json;
  - a header or source of src/, tests/ or tools/ that no object was compiled from: nothing builds
    or checks it; and a header of a library that no object of that library was compiled from: its
    includes would be compiled only where a library above it reads it, which sees more (a main.cpp
    in a library's folder is its program's, which CMakeLists.txt builds apart: the mail reader's).
A file belongs to the deepest folder some root holds that holds it (tests/support/data/rows.h to
tests/support/data, not to tests/support); an object sees it when it sees that folder or compiles
the file itself.
"""
import importlib.util
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # the imported reader leaves no cache in the source tree
_spec = importlib.util.spec_from_file_location("layering", Path(__file__).with_name("layering.py"))
layering = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(layering)

OBJECT_TARGET = re.compile(r"(?:^|/)CMakeFiles/([^/]+)\.dir/")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def root_folders(include_dir, root):
    """The folders of ROOT the links in an include root lead to (include-roots/src-mail/mail: src/mail)."""
    found = set()
    for here, folders, files in os.walk(include_dir):
        for name in folders + files:
            path = Path(here) / name
            if path.is_symlink():
                target = Path(os.path.realpath(path))
                if target.is_relative_to(root):
                    found.add(target.relative_to(root).as_posix())
    return found


def read_sees(build, root):
    """{object: (folders it sees, sources it compiles)} from the build's compile_commands.json."""
    roots = (build / "include-roots").resolve()
    held, sees = {}, {}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        words = shlex.split(entry["command"])
        obj = words[words.index("-o") + 1] if "-o" in words else None
        if obj is None:
            continue
        dirs = [w[2:] or words[i + 1] for i, w in enumerate(words) if w.startswith("-I")]
        folders = set()
        for d in dirs:
            d = Path(os.path.normpath(Path(entry["directory"]) / d))
            if d.is_relative_to(roots):
                if d not in held:
                    held[d] = root_folders(d, root)
                folders |= held[d]
        source = Path(entry["directory"]) / entry["file"]
        sources = [source]
        if source.resolve().is_relative_to(build):  # a unity source: the sources it includes
            sources = [source.parent / s for s in INCLUDE.findall(source.read_text(errors="replace"))]
        sources = [Path(os.path.realpath(s)) for s in sources]
        own = {s.relative_to(root).as_posix() for s in sources
               if s.is_relative_to(root) and not s.is_relative_to(build)}
        sees[os.path.normpath(obj)] = (folders, own)
    return sees


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", str(build), "-t", *args], check=True, capture_output=True,
                          text=True).stdout


def compiled_from(build, root):
    """{object: [files of the source tree it was compiled from]}, {object: [paths recorded that
    name no file]} for each object of the build, and the objects with no record."""
    objects = {line.rsplit(":", 1)[0] for line in ninja(build, "targets", "all").splitlines()
               if line.rsplit(":", 1)[0].endswith(".o")}
    found, nothing, current, name = {}, {}, None, None
    for line in ninja(build, "deps").splitlines():
        if line and not line.startswith(" "):
            name = line.split(": #deps", 1)[0]
            current = found.setdefault(name, []) if name in objects else None
        elif line.strip() and current is not None:
            recorded = build / line.strip()
            if not recorded.exists():
                shown = recorded.relative_to(build) if recorded.is_relative_to(build) else recorded
                nothing.setdefault(name, []).append(shown.as_posix())
                continue
            path = Path(os.path.realpath(recorded))
            if path.is_relative_to(root) and not path.is_relative_to(build):
                current.append(path.relative_to(root).as_posix())
    missing = sorted(o for o in objects if o not in found and OBJECT_TARGET.search(o))
    return found, nothing, missing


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
    one the include path could have found (with its ".." dropped, as the dependency log drops it)."""
    found = []
    for file in files:
        text = (root / file).read_text(errors="replace")
        for spelled in INCLUDE.findall(text):
            beside = os.path.normpath(os.path.join(os.path.dirname(file), spelled))
            if beside == path or path.endswith("/" + os.path.normpath(spelled)):
                found.append(file)
                break
    return found


def target_roots(sees):
    """{target: folders the include paths of its objects hold}."""
    roots = {}
    for obj, (folders, _) in sees.items():
        match = OBJECT_TARGET.search(obj)
        if match:
            roots.setdefault(match.group(1), set()).update(folders)
    return roots


def check_roots(layers, sees):
    roots = target_roots(sees)
    problems = []
    for lib in layers.order:
        for folder in sorted(roots.get(f"tavro_{lib}", ())):
            top, _, rest = folder.partition("/")
            used = rest.split("/")[0]
            if top != "src":
                problems.append(f"tavro_{lib} sees {folder}: a library sees only src/")
            elif used not in layers.rank:
                problems.append(f"tavro_{lib} sees {folder}, which is no library of CMakeLists.txt")
            elif not layers.may_use(lib, used):
                problems.append(f"tavro_{lib} sees {folder}, {layers.why_not(lib, used)} (it links it)")
    return problems


def check_reads(root, sees, compiled, nothing):
    folders = {f for seen, _ in sees.values() for f in seen}
    problems = []
    for obj, files in sorted(compiled.items()):
        target = OBJECT_TARGET.search(obj).group(1)
        if obj not in sees:
            problems.append(f"{obj}: compile_commands.json has no command for it (reconfigure the build)")
            continue
        seen, own = sees[obj]
        for path in files:
            folder = owner(path, folders)
            if path in own or folder in seen:
                continue
            by = includer(root, path, files) or [f"a source of {obj}"]
            problems.append(f"{target}: {', '.join(by)} includes {path}, which {target} does not see "
                            f"({folder or 'a folder no target sees'})")
        for path in nothing.get(obj, ()):
            by = includer(root, path, files) or [f"a source of {obj}"]
            problems.append(f"{target}: {', '.join(by)} includes {path}, a path that names no file: the "
                            f"system followed an include root's link before a \"..\" the dependency log dropped "
                            f"(name the header from the root of its own library, without \"..\"), or the build is "
                            f"older than its sources")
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
            elif folder == "src" and lib in order and f"tavro_{lib}" not in readers[rel] and path.name != "main.cpp":
                problems.append(f"{rel} is compiled by no source of tavro_{lib}: what it includes is compiled only "
                                f"where a library above reads it (include it in a source of its own library)")
    return problems


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    root, build = Path(argv[1]).resolve(), Path(argv[2]).resolve()
    layers = layering.read(root)
    if not (build / "build.ninja").exists() or not (build / "compile_commands.json").exists():
        sys.exit(f"{build} is no Ninja build with compile_commands.json: the check reads Ninja's dependency log "
                 f"and the compile commands (cmake -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)")
    sees = read_sees(build, root)
    compiled, nothing, missing = compiled_from(build, root)
    problems = check_roots(layers, sees) + check_reads(root, sees, compiled, nothing) + \
        check_unread(root, layers.order, compiled)
    problems += [f"{obj} has no dependency record: build it before the check" for obj in missing]
    for problem in problems:
        print(problem)
    if problems:
        print("a library includes only itself and those below it: a header above it is out of its reach")
        return 1
    print(f"layers: the {len(compiled)} objects of the build read only what their include paths hold")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
