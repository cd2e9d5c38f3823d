#!/usr/bin/env python3
"""Keeps the layers by what the built libraries need and declare (CTest `link_layers`, through
tests/run/linklayers.sh).

  link-layers.py ROOT BUILD

The libraries of ROOT/src and which may use which are read from ROOT/CMakeLists.txt's
tavro_subsystem calls (scripts/layering.py). BUILD holds the built archives libtavro_<library>.a,
with debug information (a Debug build).

A library may use only the libraries its DEPS reach. This check fails on
  - a library that needs a symbol (an undefined symbol of its archive, `nm`) that only a library
    it may not use defines: a routine declared low but defined high, called from the low
    library's own code;
  - a template or an inline routine of a library's header that calls a routine defined (a
    definition of its own, not a copy of a template's or an inline routine's) only by a library
    it may not use: such code is compiled only in the objects above that use it, where the first
    rule cannot see it. Each copy of a template or an inline routine is a section of its own,
    `.text.<its name>`; its relocations (`readelf -r`) name what it calls, and the debug information
    (`llvm-dwarfdump`) the header it comes from.
Limits: a template may call what its arguments bring, a member of a type from above or a routine
found by the argument's type, as a callback: a routine whose class or parameters name a type among
the template's arguments is taken for such a call, so a routine declared low and defined high that
takes a type the template is given is not seen. A call the compiler made without a relocation (a
routine inlined in an optimised build) is not seen: the check reads a Debug build.
"""
import importlib.util
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.dont_write_bytecode = True  # the imported reader leaves no cache in the source tree
_spec = importlib.util.spec_from_file_location("layering", Path(__file__).with_name("layering.py"))
layering = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(layering)

DIE_START = re.compile(r"^0x[0-9a-f]+: ")
ATTRIBUTE = re.compile(r'^\s+DW_AT_(linkage_name|decl_file)\s+\("(.*)"\)\s*$')


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def symbols(archive):
    """(strong definitions, all definitions, weak definitions, undefined) of archive, by their
    mangled names."""
    strong, defined, weak, undefined = set(), set(), set(), set()
    for line in run("nm", "-P", "--no-sort", str(archive)).splitlines():
        parts = line.split()
        if len(parts) < 2 or line.endswith(":"):
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            undefined.add(name)
        elif kind in "TWDBRVGS":
            defined.add(name)
            (strong if kind in "TDBRGS" else weak).add(name)
    return strong, defined, weak, undefined - defined


def section_calls(archive):
    """{routine: symbols its code refers to} for each section of archive's code that holds one
    routine (`.text.<its name>`), from the relocations of the section."""
    dump = subprocess.Popen(["readelf", "-rW", str(archive)], stdout=subprocess.PIPE)
    # Only the relocations of code: those of the debug information are most of the dump.
    keep = subprocess.Popen(["awk", "/^Relocation section/ { keep = index($3, \"'.rela.text.\") == 1 } keep"],
                            stdin=dump.stdout, stdout=subprocess.PIPE, text=True, errors="replace")
    dump.stdout.close()
    calls, current = {}, None
    for line in keep.stdout:
        if line.startswith("Relocation section"):
            current = calls.setdefault(line.split("'")[1][len(".rela.text."):], set())
        elif current is not None:
            parts = line.split()
            if len(parts) >= 5 and re.fullmatch(r"[0-9a-f]{16}", parts[0]):
                current.add(parts[4])
    if dump.wait() != 0 or keep.wait() != 0:
        sys.exit(f"readelf could not read {archive}")
    return calls


def declared_in(archive, names):
    """{name: file} of the routines among names, from the debug information of archive."""
    if not names:
        return {}
    found, name, file = {}, None, None
    dump = subprocess.Popen(["llvm-dwarfdump", *[f"--name={n}" for n in sorted(names)], str(archive)],
                            stdout=subprocess.PIPE, text=True, errors="replace")
    for line in dump.stdout:
        if DIE_START.match(line):
            name = file = None
        match = ATTRIBUTE.match(line)
        if match:
            if match.group(1) == "linkage_name":
                name = match.group(2)
            else:
                file = match.group(2)
            if name in names and file:
                found[name] = file
    if dump.wait() != 0:
        sys.exit(f"llvm-dwarfdump could not read {archive}")
    return found


def demangle(names):
    names = sorted(names)
    shown = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                           text=True).stdout.splitlines() if names else []
    return dict(zip(names, shown))


def template_arguments(name):
    """The text of the template arguments in a demangled name ("tavro::run<tavro::Mine>(…)": "tavro::Mine")."""
    found, depth, start = [], 0, 0
    for i, c in enumerate(name.replace("operator<<", "").replace("operator<", "")):
        if c == "<":
            depth += 1
            if depth == 1:
                start = i + 1
        elif c == ">" and depth:
            depth -= 1
            if depth == 0:
                found.append(name[start:i])
    return " ".join(found)


def through_arguments(callee, arguments):
    """Whether a demangled callee is reached through template arguments: its class, or a type of
    its parameters, is among them."""
    if not arguments:
        return False
    owner = callee.split("(", 1)[0].rsplit("::", 1)[0]
    types = re.findall(r"[A-Za-z_][\w]*(?:::[A-Za-z_][\w]*)+", callee.split("(", 1)[1] if "(" in callee else "")
    return any(t in arguments for t in [owner, *types] if "::" in t or t == owner)


def library_of(file, root, order, cache={}):
    """The library whose folder holds file (a header of src/<library>/), or None."""
    if not file:
        return None
    if file not in cache:
        path = Path(os.path.realpath(file))
        parts = path.relative_to(root).parts if path.is_relative_to(root) else ()
        cache[file] = parts[1] if len(parts) > 2 and parts[0] == "src" and parts[1] in order else None
    return cache[file]


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    root, build = Path(argv[1]).resolve(), Path(argv[2]).resolve()
    layers = layering.read(root)
    order = layers.order
    archives = {lib: build / f"libtavro_{lib}.a" for lib in order if (build / f"libtavro_{lib}.a").is_file()}

    def forbidden(user, used):
        return not layers.may_use(user, used)

    workers = min(4, os.cpu_count() or 1)
    with ThreadPoolExecutor(max_workers=workers) as pool:
        table = dict(zip(archives, pool.map(symbols, archives.values())))
        calls = dict(zip(archives, pool.map(section_calls, archives.values())))
    strong_by = {}
    for lib, (strong, _, _, _) in table.items():
        for name in strong:
            strong_by.setdefault(name, set()).add(lib)

    problems = []
    for lib, (_, _, _, undefined) in table.items():
        for other, (_, defined, _, _) in table.items():
            if forbidden(lib, other):
                needed = undefined & defined
                shown = demangle(needed)
                problems += [f"{lib} needs what only {other} defines: {shown[n]}" for n in sorted(needed)]

    # The copies of templates and inline routines, and what they call that only a library other than
    # the lowest defines: where each comes from decides which of those it may call.
    lowest = order[0]
    suspects = {lib: {routine: {s for s in called if s in strong_by and lowest not in strong_by[s]}
                      for routine, called in calls[lib].items() if routine in table[lib][2]}
                for lib in archives}
    shown = demangle({n for found in suspects.values() for r, called in found.items() if called for n in {r, *called}})
    for lib, found in suspects.items():
        for routine in list(found):
            arguments = template_arguments(shown[routine]) if found[routine] else ""
            found[routine] = {s for s in found[routine] if not through_arguments(shown[s], arguments)}
            if not found[routine]:
                del found[routine]
    with ThreadPoolExecutor(max_workers=workers) as pool:
        homes = dict(zip(archives, pool.map(lambda lib: declared_in(archives[lib], set(suspects[lib])), archives)))
    if any(suspects.values()) and not any(homes.values()):
        sys.exit(f"the archives of {build} carry no debug information to say where their code comes from: "
                 f"build them with it (a Debug build)")
    for lib, found in suspects.items():
        for routine, called in sorted(found.items()):
            home = library_of(homes[lib].get(routine, ""), root, order)
            if not home:
                continue
            where = Path(os.path.realpath(homes[lib][routine])).relative_to(root).as_posix()
            for callee in sorted(called):
                if all(forbidden(home, d) for d in strong_by[callee]):
                    problems.append(f"{shown[routine]} of {where} ({home}), compiled in {lib}, calls {shown[callee]}, "
                                    f"defined only by {', '.join(sorted(strong_by[callee]))}, which {home} may not use")
    for problem in problems:
        print(problem)
    if problems:
        print("a library uses only those below it, and so does the code of its headers wherever it is compiled")
        return 1
    print(f"link-layers: no library, nor the code of its headers compiled above it, needs one above it "
          f"({len(archives)} libraries)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
