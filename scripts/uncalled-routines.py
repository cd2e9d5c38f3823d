#!/usr/bin/env python3
"""Finds routines defined in src/ that nothing names: no call, no address taken, in src/, tools/
or tests/. Each is dead code, or kept on purpose and listed below with the reason.

  uncalled-routines.py ROOT   fails naming each routine of ROOT/src that is never referenced and
                              not kept; and each kept one that is referenced now or gone

A routine is a definition at the start of a line of a .cpp file (`Type name(`, `Type Class::name(`,
its body following); constructors, destructors, operators, `main` and overrides (a declaration
of the name says `override`) are not looked at. A reference is any other occurrence of its name
as a word, comments and strings left out, so two routines of one name count as referenced when
either is: the check misses some dead routines but never blames a used one.
"""
import importlib.util
import re
import sys
from collections import Counter
from pathlib import Path

sys.dont_write_bytecode = True  # the imported reader leaves no cache in the source tree
_unity = importlib.util.spec_from_file_location("unity_names", Path(__file__).with_name("unity-names.py"))
_module = importlib.util.module_from_spec(_unity)
_unity.loader.exec_module(_module)
strip = _module.strip

# Routines the program defines and does not call, each with the reason it stays.
KEPT = {
    "SetStatusPanel": "the main window's public operation on its status bar, which nothing in the server calls",
    "subSetProgress": "the main window's public operation on its progress cell, which nothing in the server calls",
}

DEFINITION = re.compile(r"^(?!return\b|else\b|namespace\b|using\b|typedef\b|template\b)"
                        r"(?:\[\[nodiscard\]\]\s+)?(?:(?:static|inline|constexpr|extern)\s+)*"
                        r"[\w:<>,&* \t]*?[\w>&*][ \t]+[&*]?((?:\w+::)*)(\w+)\s*\(", re.M)
# A declaration's shape: a type, then the name and "(" (a call has no type before its name).
DECLARATION = re.compile(r"^[ \t]*(?:\[\[nodiscard\]\][ \t]*)?(?:(?:static|virtual|inline|explicit|friend|constexpr|extern)\s+)*"
                         r"(?!return\b|else\b|co_return\b|delete\b|new\b|throw\b|case\b|goto\b)(?=[\w:])[\w:<>,&* \t]*?[\w>&*][ \t]+[&*]?"
                         r"(?:\w+::)*(\w+)\s*\(", re.M)


def definitions(src):
    found = {}
    for path in sorted(src.rglob("*.cpp")):
        text = strip(path.read_text(encoding="utf-8", errors="replace"))
        for m in DEFINITION.finditer(text):
            qualifier, name = m.group(1), m.group(2)
            if name in ("main", "operator") or (qualifier and qualifier.rstrip(":").split("::")[-1] == name):
                continue
            rest = text[m.end():]
            depth, i = 1, 0
            while i < len(rest) and depth:
                depth += {"(": 1, ")": -1}.get(rest[i], 0)
                i += 1
            after = rest[i:i + 200].lstrip()
            if not re.match(r"(?:const\s*)?(?:noexcept\s*)?(?:->\s*[\w:<>&*\s]+)?(?::[^{;]*)?\{", after):
                continue
            line = text.count("\n", 0, m.start()) + 1
            found.setdefault(name, f"{path.relative_to(src.parent)}:{line} {qualifier}{name}")
    return found


def main(argv):
    root = Path(argv[1])
    src = root / "src"
    texts = [strip(p.read_text(encoding="utf-8", errors="replace"))
             for folder in ("src", "tools", "tests") if (root / folder).is_dir()
             for p in sorted((root / folder).rglob("*")) if p.suffix in (".cpp", ".h")]
    defined = definitions(src)
    words = Counter()
    for text in texts:
        words.update(w for w in re.findall(r"\b[A-Za-z_]\w*\b", text) if w in defined)
    shapes, overridden = Counter(), set()
    for text in texts:
        for m in DECLARATION.finditer(text):
            if m.group(1) in defined:
                shapes[m.group(1)] += 1
                end = text.find("\n", m.end())
                if "override" in text[m.end():end if end >= 0 else len(text)]:
                    overridden.add(m.group(1))
    problems = []
    for name, where in sorted(defined.items(), key=lambda d: d[1]):
        if name in overridden:
            continue
        referenced = words[name] > shapes[name]
        if name in KEPT:
            if referenced:
                problems.append(f"{where} is kept as never called, yet something names it now: take it off the list")
        elif not referenced:
            problems.append(f"{where} is defined and never called: call it where it belongs, or remove it")
    for name in sorted(set(KEPT) - set(defined)):
        problems.append(f"{name} is kept as never called but no longer defined: take it off the list")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"uncalled-routines: each of the {len(defined)} routines of src/ is called, but for {len(KEPT)} kept")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
