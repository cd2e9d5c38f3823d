#!/usr/bin/env python3
"""Finds two names of one scope that differ only in case (`subId` beside `SubId`).

A scope is one class, struct or union body (its data, routines, nested types and the values of
an unscoped enum); one scoped enum's values; one routine's parameters and locals, those of the
lambdas and blocks inside it included; one namespace's free names (a named namespace over every
file, an anonymous one per file). A type beside a value or routine of its name (`Kind kind`,
`KeptFiles keptFiles()`) is allowed; two values, or two types, are not.

  case-groups.py ROOT            the groups in ROOT/src, tests and tools; fails when there is one
                                 (CTest `case_names`, after a small tree with a pair in each kind
                                 of scope)
  case-groups.py ROOT --members  also counts the groups among the data members of every class
                                 and struct taken together (different scopes, so allowed)

Limits: it reads the text (comments, strings and preprocessor lines dropped) with a tokenizer
and brace counting, not as a C++ parser. A local is found by its declaration's shape (a type,
then a name, then `=`, `(`, `{`, `;`, `,`, `:` or `[`); names made by macros, base classes'
members and template parameters are not looked at.
"""
import importlib.util
import re
import sys
from collections import defaultdict
from pathlib import Path

sys.dont_write_bytecode = True  # the imported check leaves no cache in the source tree
_unity = importlib.util.spec_from_file_location("unity_names", Path(__file__).with_name("unity-names.py"))
_module = importlib.util.module_from_spec(_unity)
_unity.loader.exec_module(_module)
strip = _module.strip

TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|::|->|&&|\|\||<<=|>>=|[<>=!+\-*/%&|^]=|\S")
DECL_SPECIFIERS = {"const", "constexpr", "consteval", "constinit", "static", "inline", "extern", "mutable",
                   "thread_local", "volatile", "virtual", "explicit", "friend", "typename", "register"}
BUILTIN = {"void", "bool", "char", "short", "int", "long", "float", "double", "unsigned", "signed", "auto",
           "wchar_t", "char8_t", "char16_t", "char32_t"}
NOT_A_TYPE = {"return", "delete", "new", "throw", "case", "goto", "else", "do", "co_return", "co_await",
              "co_yield", "using", "typedef", "sizeof", "emit", "Q_EMIT", "break", "continue", "default",
              "operator", "template", "public", "private", "protected", "if", "for", "while", "switch",
              "catch", "try", "namespace", "static_assert", "decltype", "alignof", "noexcept", "this",
              "true", "false", "nullptr", "not", "and", "or", "struct", "class", "union", "enum"}
CONTROL = {"if", "for", "while", "switch", "catch"}
ACCESS = {"public", "private", "protected", "signals", "slots", "Q_SLOTS", "Q_SIGNALS"}
CLOSE = {"(": ")", "[": "]", "{": "}", "<": ">"}


def is_name(token):
    return re.fullmatch(r"[A-Za-z_]\w*", token) is not None


class Scopes:
    """Names declared per scope: scope -> lowercase -> {spelling: (kind, place)}."""

    def __init__(self):
        self.names = defaultdict(lambda: defaultdict(dict))
        self.members = defaultdict(set)  # spelling -> places, every class's data members

    def add(self, scope, name, kind, place):
        if name and is_name(name) and name not in BUILTIN | NOT_A_TYPE:
            self.names[scope][name.lower()].setdefault(name, (kind, place))


def tokenize(text):
    """(token, line) pairs."""
    out, line, at = [], 1, 0
    for m in TOKEN.finditer(text):
        line += text.count("\n", at, m.start())
        at = m.start()
        out.append((m.group(0), line))
    return out


def matching(toks, i, angles=False):
    """The index after the group that opens at toks[i] (with `angles`, a template's `<…>` too: the
    tokenizer gives `>>` as two tokens)."""
    pairs = CLOSE if angles else {k: v for k, v in CLOSE.items() if k != "<"}
    closers = set(pairs.values())
    depth = 0
    for j in range(i, len(toks)):
        t = toks[j][0]
        if t in pairs:
            depth += 1
        elif t in closers:
            depth -= 1
            if depth <= 0:
                return j + 1
        elif t == ";" and angles:
            return j  # a less-than, not a template's brackets
    return len(toks)


def top_level(toks):
    """The tokens with every bracketed group (a template's arguments too) folded into one item:
    (opener, line, the group's tokens)."""
    out, i = [], 0
    while i < len(toks):
        t = toks[i][0]
        if t in "([{" or (t == "<" and out and re.fullmatch(r"\w+", out[-1][0])):
            j = matching(toks, i, angles=t == "<")
            out.append((t, toks[i][1], toks[i + 1:j - 1]))
            i = j
            continue
        out.append(toks[i])
        i += 1
    return out


def split_commas(toks):
    """The tokens (or folded items) cut at the commas outside brackets."""
    parts, depth, cur = [], 0, []
    for tok in toks:
        t = tok[0]
        if len(tok) == 3:  # a folded group
            pass
        elif t in "([{<":
            depth += 1
        elif t in ")]}>":
            depth -= 1
        if t == "," and depth == 0:
            parts.append(cur)
            cur = []
        else:
            cur.append(tok)
    if cur:
        parts.append(cur)
    return parts


def declarator_name(items):
    """The declared name of `type name`, or None when the items hold a type only (a parameter
    without a name) or no declaration."""
    units, name, prev, t = 0, None, None, ""
    for it in items:
        t = it[0]
        if t in DECL_SPECIFIERS or t in ("&", "*", "&&", "[", "...") or t.startswith("[["):
            prev = t
            continue
        if t == "<" or t == "::":
            prev = t
            continue
        if is_name(t):
            if prev != "::":
                units += 1
            name = t
        else:
            return None
        prev = t
    if t in BUILTIN:
        return None
    return name if units >= 2 else None


def parameters(toks):
    """Names of a parameter list's parameters."""
    names = []
    for part in split_commas(toks):
        items = top_level(part)
        cut = next((k for k, it in enumerate(items) if it[0] == "="), len(items))
        items = [it for it in items[:cut] if it[0] != "["]
        if items and items[0][0] == "(":  # a function pointer's name: `int (*name)(int)`
            inner = [t for t in items[0][2] if is_name(t[0])]
            if inner:
                names.append((inner[-1][0], items[0][1]))
            continue
        name = declarator_name(items)
        if name:
            names.append((name, next(it[1] for it in items if it[0] == name)))
    return names


def head_words(items):
    """The statement's items after attributes, access labels, template heads and Qt's markers."""
    k = 0
    while k < len(items):
        t = items[k][0]
        if t in ACCESS and k + 1 < len(items) and items[k + 1][0] == ":":
            k += 2
        elif t == "[" and items[k][2] and items[k][2][0][0] == "[":
            k += 1
        elif t == "template" and k + 1 < len(items) and items[k + 1][0] == "<":
            k += 2
        elif re.fullmatch(r"Q_[A-Z_]+|TAVRO_[A-Z_]+", t):
            k += 2 if k + 1 < len(items) and items[k + 1][0] == "(" else 1
        else:
            break
    return items[k:]


class Walker:
    def __init__(self, scopes, path):
        self.scopes = scopes
        self.path = path

    def place(self, line):
        return f"{self.path}:{line}"

    # A declaration at namespace or class level: what it declares goes into `scope`.
    def declare(self, stmt, scope, in_class):
        items = head_words(top_level(stmt))
        if not items:
            return
        words = [it[0] for it in items]
        if words[0] == "friend" or words[0] == "static_assert" or words[0] == "namespace":
            return
        if words[0] == "using":
            if len(words) >= 3 and words[2] == "=":
                self.scopes.add(scope, words[1], "type", self.place(items[1][1]))
            return
        if words[0] == "typedef":
            names = [it for it in items if is_name(it[0])]
            if names:
                self.scopes.add(scope, names[-1][0], "type", self.place(names[-1][1]))
            return
        if words[0] in ("class", "struct", "union", "enum"):
            names = [it for it in items[1:3] if is_name(it[0]) and it[0] not in ("class", "struct")]
            if names and "(" not in words:
                self.scopes.add(scope, names[0][0], "type", self.place(names[0][1]))
                return
        paren = next((k for k, it in enumerate(items) if it[0] == "("), None)
        eq = next((k for k, it in enumerate(items) if it[0] in ("=", "{")), None)
        if paren is not None and (eq is None or paren < eq):
            before = items[paren - 1][0] if paren else ""
            if paren >= 2 and items[paren - 2][0] in ("::", "~", "operator") or before == "operator":
                return
            if is_name(before) and not re.fullmatch(r"[A-Z0-9_]+", before):
                if paren == 1 or all(it[0] in DECL_SPECIFIERS or it[0].startswith("[") for it in items[:paren - 1]):
                    return  # a constructor, or a macro's call
                self.scopes.add(scope, before, "routine", self.place(items[paren - 1][1]))
            return
        cut = eq if eq is not None else len(items)
        for k, part in enumerate(split_commas(items[:cut])):
            plain = [it for it in part if it[0] not in ("[", ":") and not re.fullmatch(r"\d.*", it[0])]
            if ":" in [it[0] for it in part]:  # a bit-field
                plain = [it for it in part[:[it[0] for it in part].index(":")] if it[0] != "["]
            name = declarator_name(plain) if k == 0 else next(
                (it[0] for it in plain if is_name(it[0])), None)
            if name:
                line = next(it[1] for it in plain if it[0] == name)
                self.scopes.add(scope, name, "value", self.place(line))
                if in_class:
                    self.scopes.members[name].add(self.place(line))

    def local(self, stmt, scope, condition=False):
        """A statement of a routine's body (or the head of an if, for …: a `condition`, where a
        declaration has an initialiser): the names it declares."""
        items = head_words(top_level(stmt))
        k = 0
        while k < len(items) and items[k][0] in DECL_SPECIFIERS:
            k += 1
        items = items[k:]
        if not items or items[0][0] in NOT_A_TYPE or not is_name(items[0][0]):
            return
        # auto [a, b] = ...
        for j, it in enumerate(items):
            if it[0] == "[" and j > 0 and items[j - 1][0] in ("auto", "&", "&&"):
                for tok in it[2]:
                    if is_name(tok[0]):
                        self.scopes.add(scope, tok[0], "value", self.place(tok[1]))
                return
        j = 1
        while j < len(items) and items[0][0] in BUILTIN and items[j][0] in BUILTIN:
            j += 1  # unsigned long
        while j < len(items):
            t = items[j][0]
            if t == "::" and j + 1 < len(items):
                j += 2
            elif t in ("<", "&", "*", "&&", "const", "volatile"):
                j += 1
            else:
                break
        if j >= len(items) or not is_name(items[j][0]) or items[j][0] in NOT_A_TYPE:
            return
        j += 1
        follow = items[j][0] if j < len(items) else ";"
        if follow not in (("=", "{", ":") if condition else ("=", "(", "{", ";", ",", ":", "[")):
            return
        self.scopes.add(scope, items[j - 1][0], "value", self.place(items[j - 1][1]))
        for part in split_commas(items[j:])[1:]:
            plain = [it for it in part if it[0] not in ("&", "*")]
            if len(plain) >= 2 and is_name(plain[0][0]) and plain[1][0] in ("=", "(", "{", "["):
                self.scopes.add(scope, plain[0][0], "value", self.place(plain[0][1]))

    def walk(self, toks, scope, level, i=0, end=None):
        """Reads toks[i:end] at one level: 'namespace', 'class' or 'body' (a routine's)."""
        end = len(toks) if end is None else end
        start = i
        while i < end:
            t = toks[i][0]
            if level == "body" and t == "(":
                j = matching(toks, i)
                head = toks[start:i]
                if head and head[-1][0] in CONTROL:
                    self.control(toks[i + 1:j - 1], scope, head[-1][0])
                elif head and head[-1][0] == "]":  # a lambda's parameters
                    for name, line in parameters(toks[i + 1:j - 1]):
                        self.scopes.add(scope, name, "value", self.place(line))
                else:
                    self.lambdas(toks[i + 1:j - 1], scope)
                i = j
                continue
            if t in "([" and level != "body":
                i = matching(toks, i)
                continue
            if t == ";" or (level == "body" and t == "}"):
                stmt = toks[start:i]
                if level == "body":
                    self.local(stmt, scope)
                elif level in ("namespace", "class"):
                    self.declare(stmt, scope, level == "class")
                start = i + 1
            elif t == "{":
                if level == "body":
                    self.local(toks[start:i], scope)  # `Row row{2}`, `auto f = [&](int n) {`
                i, ended = self.brace(toks, start, i, scope, level)
                if ended:
                    start = i  # a body ends its statement; an initialiser's goes on to its `;`
                continue
            elif t == "}" and level != "body":
                return i + 1
            i += 1
        if level == "body" and start < end:
            self.local(toks[start:end], scope)
        return end

    def control(self, toks, scope, keyword):
        """The head of if/for/while/switch/catch: its init-statement and condition declare."""
        if keyword == "catch":
            for name, line in parameters(toks):
                self.scopes.add(scope, name, "value", self.place(line))
            return
        parts, cur, depth = [], [], 0
        for tok in toks:
            if tok[0] in "([{":
                depth += 1
            elif tok[0] in ")]}":
                depth -= 1
            if depth == 0 and tok[0] in (";", ":"):
                parts.append(cur + [tok] if tok[0] == ":" else cur)  # `for (T x : xs)` keeps its colon
                cur = []
            else:
                cur.append(tok)
        parts.append(cur)
        for part in parts:
            self.local(part, scope, condition=True)
            self.lambdas(part, scope)

    def lambdas(self, toks, scope):
        """Lambdas inside an expression: their parameters and bodies belong to the routine."""
        i = 0
        while i < len(toks):
            if toks[i][0] == "(" and i > 0 and toks[i - 1][0] == "]":
                j = matching(toks, i)
                for name, line in parameters(toks[i + 1:j - 1]):
                    self.scopes.add(scope, name, "value", self.place(line))
                i = j
                continue
            if toks[i][0] == "{":
                j = matching(toks, i)
                self.walk(toks, scope, "body", i + 1, j - 1)
                i = j
                continue
            i += 1

    def brace(self, toks, start, i, scope, level):
        """Reads the group that opens at toks[i]; answers the index after it and whether it ended
        the statement (a body, or any brace of a routine's body)."""
        close = matching(toks, i)
        if level == "body":
            head = [x[0] for x in head_words(top_level(toks[start:i]))]
            kind = re.fullmatch(r"(class|struct|union)\s+(\w+)(\s+final)?(\s+:.*)?", " ".join(head))
            if kind:
                self.scopes.add(scope, kind.group(2), "type", self.place(toks[i][1]))
                self.walk(toks, ("class", scope[1] + "::" + kind.group(2), scope[2]), "class", i + 1)
            elif head[:1] == ["enum"]:
                self.enum(toks[i + 1:close - 1], head, scope)
            else:
                return i + 1, True  # a block or initialiser: the same routine goes on
            return close, True
        head_items = head_words(top_level(toks[start:i]))
        head = [x[0] for x in head_items]
        text = " ".join(head)
        if head[:1] == ["extern"]:
            self.walk(toks, scope, "namespace", i + 1)
            return close, True
        if "namespace" in head[:2]:
            name = "".join(head[head.index("namespace") + 1:])
            inner = ("namespace", f"{scope[1]}::{name}", scope[2]) if name else \
                ("namespace", scope[1] + "::(anonymous)", str(self.path))
            self.walk(toks, inner, "namespace", i + 1)
            return close, True
        if head[:1] == ["enum"]:
            self.enum(toks[i + 1:close - 1], head, scope)
            return close, False
        key = next((k for k, w in enumerate(head) if w in ("class", "struct", "union")), None)
        if key is not None:
            head = head[:key + 1] + [w for w in head[key + 1:key + 3] if w != "["] + head[key + 3:]
        if key is not None and "(" not in head[:key] and "=" not in head:
            named = key + 1 < len(head) and is_name(head[key + 1]) and head[key + 1] != "final"
            name = head[key + 1] if named else f"<unnamed {toks[i][1]}>"
            if named:
                self.scopes.add(scope, name, "type", self.place(toks[i][1]))
            self.walk(toks, ("class", scope[1] + "::" + name, scope[2]), "class", i + 1)
            return close, False
        if "(" in head and "=" not in head[:head.index("(")]:
            j = self.function_head(toks, start, i)
            if j is not None:
                fscope = ("routine", f"{scope[1]}::{self.name_of(toks, j)}", self.place(toks[i][1]))
                for name, line in parameters(toks[j + 1:matching(toks, j) - 1]):
                    self.scopes.add(fscope, name, "value", self.place(line))
                self.walk(toks, fscope, "body", i + 1, close - 1)
                self.declare(toks[start:i], scope, False)
                return close, True
        return close, False  # an initialiser: the statement goes on

    def function_head(self, toks, start, i):
        """The index of the `(` of the routine's parameters when toks[start:i] is a routine's head
        (a member initialiser list's own braces are not), else None."""
        k = start
        while k < i and toks[k][0] != "(":
            k += 1
        if k >= i:
            return None
        # inside a member initialiser list: `: a(x), b{` is not a body
        last = toks[i - 1][0]
        if is_name(last) and last not in ("const", "override", "final", "noexcept", "mutable") \
                and toks[i - 2][0] in (",", ":"):
            return None
        return k

    def name_of(self, toks, j):
        k = j - 1
        while k > 0 and toks[k - 1][0] == "::":
            k -= 2
        return "".join(t[0] for t in toks[k:j])

    def enum(self, body, head, scope):
        scoped = len(head) > 1 and head[1] in ("class", "struct")
        names = [h for h in head[1:] if is_name(h) and h not in ("class", "struct")]
        inner = ("enum", scope[1] + "::" + names[0], scope[2]) if scoped and names else scope
        for part in split_commas(body):
            if part and is_name(part[0][0]):
                self.scopes.add(inner, part[0][0], "value", self.place(part[0][1]))


def groups(scopes):
    """Scopes with two values, or two types, whose names differ only in case."""
    found = []
    for scope, names in scopes.names.items():
        for spellings in names.values():
            kinds = [k for k, _ in spellings.values()]
            if kinds.count("type") > 1 or len(kinds) - kinds.count("type") > 1:
                found.append((scope, spellings))
    return found


def scan(root, folders=("src", "tests", "tools")):
    scopes = Scopes()
    for folder in folders:
        for p in sorted((root / folder).rglob("*")):
            if p.suffix in (".h", ".cpp") and p.is_file():
                text = strip(p.read_text(encoding="utf-8", errors="replace"))
                Walker(scopes, p.relative_to(root)).walk(tokenize(text), ("namespace", "", ""), "namespace")
    return scopes


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    root = Path(args[0] if args else ".").resolve()
    scopes = scan(root)
    found = groups(scopes)
    for scope, spellings in sorted(found, key=lambda f: str(f[0])):
        where = ", ".join(f"{n} ({k}, {p})" for n, (k, p) in sorted(spellings.items()))
        print(f"{scope[0]} {scope[1].lstrip(':') or '(global)'}: names that differ only in case: {where}")
    if "--members" in sys.argv:
        by_case = defaultdict(set)
        for name in scopes.members:
            by_case[name.lower()].add(name)
        many = sorted(sorted(g) for g in by_case.values() if len(g) > 1)
        for g in many:
            print("members:", " ".join(g))
        print(f"members: {len(many)} case groups among the data members of all classes and structs together")
    if not found:
        print("case groups: no two names of one scope differ only in case")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
