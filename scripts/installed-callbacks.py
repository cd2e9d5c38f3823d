#!/usr/bin/env python3
"""Lists the installed callbacks: the places where a library hands a routine of its own to a library
below it, which keeps it and calls it later, so that at run time the lower library calls upward.
The includes and the links still point down (CTest `layers`, `link_layers`); these are the calls
that go the other way, and docs/ARCHITECTURE.md lists each of them.

A seam is a routine of a library's header named set…, install… or watch… that takes something
callable (a std::function, a type declared as one, a struct holding one, or a std::unique_ptr to a
class with virtual routines), or a routine answering a reference to such a struct (whose members
are then assigned). An installation is a use of a seam in a source file of a library above the
seam's own: a call of the setter, or an assignment to a member of the struct.

  installed-callbacks.py ROOT          compares what src/ installs with the table of
                                       docs/ARCHITECTURE.md ("Installed callbacks"); fails on an
                                       installation the table does not name, and on a row naming
                                       one that is gone
  installed-callbacks.py ROOT --list   prints the installations found, one a line

Limits: it reads the text (comments, strings and preprocessor lines dropped), not as a C++
parser; a seam must be declared on one line, and a callback passed by other means (a routine's
argument used only during the call, a Qt connection) is not an installation.
"""
import importlib.util
import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # the imported reader leaves no cache in the source tree
_unity = importlib.util.spec_from_file_location("unity_names", Path(__file__).with_name("unity-names.py"))
_module = importlib.util.module_from_spec(_unity)
_unity.loader.exec_module(_module)
strip = _module.strip

ORDER = ["platform", "datalayer", "store", "register", "mail", "submission", "intake", "mailintake", "tasks",
         "pages", "shell"]
TABLE_TITLE = "Installed callbacks"


def read_sources(src):
    files = {}
    for lib in ORDER:
        folder = src / lib
        if folder.is_dir():
            for path in sorted(folder.glob("*.h")) + sorted(folder.glob("*.cpp")):
                files[f"{lib}/{path.name}"] = strip(path.read_text(encoding="utf-8", errors="replace"))
    return files


def struct_bodies(text):
    """(name, body) of each struct or class defined in text."""
    for m in re.finditer(r"\b(?:struct|class)\s+(?:\[\[\w+\]\]\s*)?(\w+)\s*(?:final\s*)?(?::[^{;]*)?\{", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        yield m.group(1), text[m.end():i - 1]


def callable_types(headers):
    """The names of the types a routine can be kept in: aliases of std::function, structs holding
    one ({name: its callable members}), and interfaces (classes with virtual routines, kept by
    std::unique_ptr)."""
    aliases, holders, interfaces = set(), {}, set()
    for text in headers.values():
        for m in re.finditer(r"\busing\s+(\w+)\s*=\s*([^;]*);", text):
            if "std::function" in m.group(2):
                aliases.add(m.group(1))
    kept = r"(?:std::function<[^;]*>|\b(?:" + "|".join(sorted(aliases)) + r")\b)"
    for text in headers.values():
        for name, body in struct_bodies(text):
            if re.search(r"\bvirtual\b", body):
                interfaces.add(name)
            members = set(re.findall(kept + r"\s*(\w+)\s*(?:=[^;]*|\{[^;]*\})?;", body))
            if members:
                holders[name] = members
    return aliases, holders, interfaces


def seams(headers):
    """{name: (library, kind)}: kind "set" for a setter; for a routine answering a reference to a
    struct of callables, the names of those members."""
    aliases, holders, interfaces = callable_types(headers)
    keeps = [r"std::function"] + [rf"\b{t}\b" for t in aliases | set(holders)] + \
            [rf"std::unique_ptr<\s*(?:\w+::)*{t}\s*>" for t in interfaces]
    found = {}
    for file, text in headers.items():
        lib = file.split("/")[0]
        for line in text.splitlines():
            m = re.match(r"\s*(?:\[\[nodiscard\]\]\s*)?[\w:<>]+\s+((?:set|install|watch)[A-Z]\w*)\s*\((.*)\)\s*;", line)
            if m and any(re.search(k, m.group(2)) for k in keeps):
                found[m.group(1)] = (lib, "set")
            m = re.match(r"\s*(\w+)\s*&\s*(\w+)\s*\(\s*\)\s*;", line)
            if m and m.group(1) in holders:
                found[m.group(2)] = (lib, holders[m.group(1)])
    return found


def installations(src):
    files = read_sources(src)
    known = seams({f: t for f, t in files.items() if f.endswith(".h")})
    rank = {lib: i for i, lib in enumerate(ORDER)}
    found = set()
    for file, text in files.items():
        lib = file.split("/")[0]
        for name, (home, kind) in known.items():
            if rank[lib] <= rank[home]:
                continue
            if kind == "set":
                if re.search(rf"(?<![\w.>]){name}\s*\(", text) or re.search(rf"::{name}\s*\(", text):
                    found.add((f"{name}", file))
            else:
                assigned = [m.group(1) for m in re.finditer(rf"\b{name}\s*\(\s*\)\s*\.\s*(\w+)\s*=(?!=)", text)]
                for m in re.finditer(rf"(\w+)\s*&\s*(\w+)\s*=\s*(?:\w+::)*{name}\s*\(\s*\)\s*;", text):
                    assigned += re.findall(rf"\b{m.group(2)}\s*\.\s*(\w+)\s*=(?!=)", text)
                found |= {(f"{name}().{member}", file) for member in assigned if member in kind}
    return found


def documented(doc):
    """(seam, file) of each row of the table under the "Installed callbacks" line of doc."""
    rows, inside = set(), False
    for line in doc.read_text(encoding="utf-8").splitlines():
        if TABLE_TITLE in line and not line.startswith("|"):
            inside = True
            continue
        if inside:
            if not line.startswith("|"):
                if rows:
                    break
                continue
            cells = [c.strip() for c in line.strip("|").split("|")]
            seam = re.findall(r"`(?:\w+::)*([\w().]+)`", cells[0])
            for file in re.findall(r"`((?:" + "|".join(ORDER) + r")/\w+\.(?:cpp|h))`", cells[1] if len(cells) > 1 else ""):
                for s in seam:
                    rows.add((s, file))
    return rows


def main(argv):
    root = Path(argv[1])
    found = installations(root / "src")
    if "--list" in argv:
        for seam, file in sorted(found, key=lambda f: (f[1], f[0])):
            print(f"{file}: {seam}")
        return 0
    listed = documented(root / "docs" / "ARCHITECTURE.md")
    bad = 0
    for seam, file in sorted(found - listed, key=lambda f: (f[1], f[0])):
        print(f"src/{file} installs into `{seam}` of a lower library: list it under '{TABLE_TITLE}' in "
              f"docs/ARCHITECTURE.md with what it calls")
        bad = 1
    for seam, file in sorted(listed - found, key=lambda f: (f[1], f[0])):
        print(f"docs/ARCHITECTURE.md lists `{seam}` installed by src/{file}, which no longer installs it")
        bad = 1
    if not bad:
        print(f"installed-callbacks: the {len(found)} installations of src/ are the ones the document lists")
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv))
