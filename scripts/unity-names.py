#!/usr/bin/env python3
"""Keeps the sources of one target safe to compile as one unit (the unity build).

In a unity build the .cpp files of a target are included one after another into a few large
files, so what one source declares at file scope is seen by the sources after it. Two hazards
compile without a word and change what a call means:
  - two sources of one target define a file-local (anonymous-namespace or `static`) function or
    type of the same name: `f(int)` in one and `f(long)` in another make one overload set, and a
    call binds to the other file's function;
  - a file-local function named like one a header declares in the same namespace joins its
    overloads in the files after it;
  - a `using namespace` at file scope (also inside a named namespace), or a macro a source does
    not #undef, reaches every later file.
This fails on all of them. Literal namespaces (std::literals and the like) are allowed.

Limits: it reads the text with regular expressions and brace counting, not as a C++ parser.
Comments, strings and preprocessor lines are dropped first; names made by macros, operators
and out-of-class member definitions are not looked at. File-local variables are checked too: a
second one is a compile error anyway, but this names them all at once. A target is guessed from the folder, as the CMake files build
them: one library per src/ folder and per tests/support folder (their subfolders with them), one
test program of the *_test.cpp files of each tests/ folder and its subfolders, the other sources
of a tests/ folder as one more, a program of each source in tools/ and src/.
Headers are not read: they are included once per unit and are guarded.
"""
import re
import sys
from collections import defaultdict
from pathlib import Path

HARMLESS_USING = {
    "std::literals", "std::string_literals", "std::chrono_literals", "std::literals::chrono_literals",
    "std::literals::string_literals", "std::string_view_literals", "Qt::Literals",
    "Qt::StringLiterals", "Qt::Literals::StringLiterals",
}
NOT_NAMES = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "alignas", "noexcept",
             "static_assert", "void", "int", "bool", "char", "long", "unsigned", "double", "auto"}


def strip(text):
    """The text with comments, string and character literals and preprocessor lines blanked."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c); i += 1; continue
        if line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    i += 1
                i += 1
            continue
        line_start = c == "\n"
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
            continue
        m = re.match(r'(?:u8|[uUL])?R"([^(\s]*)\(', text[i:i + 40])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + m.group(1) + '"', i + m.end())
            i = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""')
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(c + c)
            continue
        out.append(c)
        i += 1
    return "".join(out)


def drop_template_head(stmt):
    """`template <...> rest` -> `rest` (nested angle brackets counted)."""
    while True:
        m = re.match(r"\s*template\s*<", stmt)
        if not m:
            return stmt
        depth, i = 1, m.end()
        while i < len(stmt) and depth:
            depth += {"<": 1, ">": -1}.get(stmt[i], 0)
            i += 1
        stmt = stmt[i:]


def declared(stmt):
    """(kind, name) of what a namespace-level statement declares, or None."""
    stmt = " ".join(drop_template_head(stmt).split())
    m = re.match(r"(?:(?:static|inline|constexpr|const|typename|\[\[[^\]]*\]\])\s+)*"
                 r"(?:struct|class|union|enum(?:\s+(?:class|struct))?)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\b(?!\s*[*&])", stmt)
    if m and "(" not in stmt[:m.start(1)]:
        return ("type", m.group(1))
    m = re.match(r"using\s+(\w+)\s*=", stmt) or re.match(r"typedef\b[^()]*?\b(\w+)\s*$", stmt)
    if m:
        return ("type", m.group(1))
    paren = stmt.find("(")
    eq = stmt.find("=")
    if eq >= 0 and (paren < 0 or eq < paren):
        m = re.search(r"(\w+)\s*(?:\[[^\]]*\]\s*)*$", stmt[:eq])
        return ("variable", m.group(1)) if m and re.search(r"\w[\w:<>,\s*&]*\s+[*&]*\s*\w+", stmt[:eq]) else None
    if paren < 0:
        m = re.fullmatch(r"(?:[\w:<>,*&]+\s+)+[*&]*(\w+)\s*(?:\[[^\]]*\]\s*)*", stmt)
        return ("variable", m.group(1)) if m else None
    if "operator" in stmt[:paren]:
        return None
    m = re.search(r"([\w:~]+)\s*$", stmt[:paren])
    if not m or "::" in m.group(1) or m.group(1) in NOT_NAMES or re.fullmatch(r"[A-Z0-9_]+", m.group(1)):
        return None
    if not re.search(r"\w[\w:<>,\s*&]*\s+[*&]*\s*$", stmt[:m.start(1)] + " "):
        return None  # no return type before it: a macro's call, not a function
    return ("function", m.group(1))


def scan(path):
    """File-local names and file-scope using-directives of one source."""
    text = strip(path.read_text(encoding="utf-8", errors="replace"))
    local, usings, shared = [], [], set()
    scopes = []  # for each open brace: "anon", "named:<name>" (a namespace) or "other"
    stmt_start = 0
    i = 0
    n = len(text)

    def at_namespace_level():
        return all(s != "other" for s in scopes)

    def namespace():
        return "::".join(s[6:] for s in scopes if s.startswith("named:") and s[6:])

    def line_of(pos):
        return text.count("\n", 0, pos) + 1

    while i < n:
        c = text[i]
        if c in "{;}":
            stmt = text[stmt_start:i]
            if at_namespace_level() and c != "}":
                head = " ".join(stmt.split())
                in_anon = "anon" in scopes
                if c == "{" and re.fullmatch(r"(?:inline\s+)?namespace", head):
                    scopes.append("anon"); stmt_start = i + 1; i += 1; continue
                m = re.fullmatch(r"(?:inline\s+)?namespace\s+([\w:]+)", head)
                if c == "{" and (m or re.fullmatch(r'extern\s*""', head)):
                    scopes.append("named:" + (m.group(1) if m else "")); stmt_start = i + 1; i += 1; continue
                m = re.fullmatch(r"using\s+namespace\s+([\w:]+)", head)
                if m and c == ";":
                    if m.group(1).lstrip(":") not in HARMLESS_USING:
                        usings.append((line_of(stmt_start + len(stmt) - len(stmt.lstrip())), m.group(1)))
                else:
                    what = declared(stmt)
                    is_static = re.match(r"\s*(?:template\s*<.*?>\s*)?(?:\w+\s+)*?static\b", stmt, re.S)
                    if what and (in_anon or (is_static and what[0] != "type")):
                        local.append((what[0], (namespace(), what[1]), line_of(stmt_start + len(stmt) - len(stmt.lstrip()))))
                    elif what and what[0] == "function":
                        shared.add((namespace(), what[1]))
            if c == "{":
                scopes.append("other")
            elif c == "}":
                if scopes:
                    scopes.pop()
            stmt_start = i + 1
        elif c in "()":
            # Braces inside parentheses (lambdas in default arguments, initialisers) belong to
            # the statement: skip to the matching parenthesis.
            if c == "(":
                depth, j = 1, i + 1
                while j < n and depth:
                    depth += {"(": 1, ")": -1}.get(text[j], 0)
                    j += 1
                i = j
                continue
        i += 1
    return local, usings, shared


def leftover_macros(path):
    """Macros a source defines and does not #undef again."""
    text = path.read_text(encoding="utf-8", errors="replace")
    defined = {m.group(1): text.count("\n", 0, m.start()) + 1
               for m in re.finditer(r"^[ \t]*#[ \t]*define[ \t]+(\w+)", text, re.M)}
    undone = set(re.findall(r"^[ \t]*#[ \t]*undef[ \t]+(\w+)", text, re.M))
    return sorted((line, name) for name, line in defined.items() if name not in undone)


def target_of(path, root):
    rel = path.relative_to(root)
    parts = rel.parts
    if parts[0] == "tests" and len(parts) >= 3 and parts[1] != "support":
        return f"tests/{parts[1]} " + ("test program" if rel.name.endswith("_test.cpp") else "other sources")
    if parts[0] == "tools" or rel.parent == Path("src"):
        return str(rel)  # a program of one source
    if parts[0] == "tests" and len(parts) >= 4:
        return "/".join(parts[:3])  # a support library of a tests/support folder, its subfolders too
    if parts[0] == "src":
        return "/".join(parts[:2])  # a library: its folder and its subfolders
    return str(rel.parent)


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    sources = sorted(p for d in ("src", "tests", "tools") for p in (root / d).rglob("*.cpp"))
    # Functions the headers declare for everyone, by namespace: a file-local one of the same name
    # in the same namespace joins their overloads in every source compiled after it.
    declared_in_headers = set()
    for h in sorted(p for d in ("src", "tests") for p in (root / d).rglob("*.h")):
        declared_in_headers |= scan(h)[2]
    targets = defaultdict(list)
    for p in sources:
        targets[target_of(p, root)].append(p)
    bad = False
    for target, files in sorted(targets.items()):
        seen = defaultdict(list)
        for p in files:
            local, usings, _ = scan(p)
            for line, macro in leftover_macros(p):
                if len(files) > 1:
                    print(f"{p.relative_to(root)}:{line}: macro '{macro}' is not #undef'd at the end of the "
                          f"source, so it reaches the other sources of {target}")
                    bad = True
            for line, ns in usings:
                if len(files) > 1:
                    print(f"{p.relative_to(root)}:{line}: 'using namespace {ns}' at file scope reaches "
                          f"the other sources of {target} in a unity build")
                    bad = True
            for kind, (ns, name), line in local:
                if not any(q == p for q, _, _ in seen[name]):
                    seen[name].append((p, kind, line))
                if len(files) > 1 and kind == "function" and (ns, name) in declared_in_headers:
                    print(f"{p.relative_to(root)}:{line}: file-local '{name}' shares its name with a function "
                          f"a header declares in {ns or 'the global namespace'}")
                    bad = True
        for name, where in sorted(seen.items()):
            if len(where) > 1:
                places = ", ".join(f"{q.relative_to(root)}:{line}" for q, _, line in where)
                print(f"{target}: file-local '{name}' defined in more than one source: {places}")
                bad = True
    if not bad:
        print("unity names: every file-local name is one source's own")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
