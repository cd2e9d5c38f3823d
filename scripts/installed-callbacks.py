#!/usr/bin/env python3
"""Lists the installed callbacks: the places where a library hands a routine of its own to a library
below it, which keeps it and calls it later, so that at run time the lower library calls upward.
The includes and the links still point down (CTest `layers`, `link_layers`); these are the calls
that go the other way, and docs/ARCHITECTURE.md lists each of them.

What can be kept (read from the headers of src/, declarations over as many lines as they take):
something callable, that is a std::function (or move_only_function), a type declared as one, a
pointer to a function, or a pointer, reference or smart pointer to an interface (a class with
virtual routines); and a struct holding such members.

A seam is one of
  - a routine of a library's header, whatever its name, that takes something that can be kept and
    keeps it: its definition assigns it, moves it, captures it or hands it to a container, a
    swap or exchange, or another seam (a routine only calling it, or testing it, during the call is
    no seam);
  - a variable of a library's header (extern, inline, a static member) that can hold it;
  - a routine answering a reference or pointer to a struct of callables (`logSinks()`), whose
    members are the seams.
An installation is a use of a seam in a file of a library above the seam's own (one whose DEPS in
CMakeLists.txt reach the seam's, scripts/layering.py): a call of the routine, of a member routine
also on an object (`frame->setLoginGuard(…)`, `unit.afterCommit(…)`); an assignment to the variable or member, `std::exchange` or `swap` of it, or its address
taken; also through a name bound to the struct (`auto* s = &logSinks(); s->statusLine = …`); and
a callable member of a lower library's struct or class written on any object of it
(`unit.afterCommit = …`, `Hooks{.then = …}`), named `Struct.member`. A Qt
signal of a lower library's class connected in a file above it (`&IBroker::dataWrite`) is one too.

Upward calls also run through Qt's event loop: platform::processPendingEvents(), which runs the
window events pending then, and Qt's own QCoreApplication::processEvents() or a QEventLoop of its
own. The paragraph of docs/ARCHITECTURE.md that begins "Upward calls also run through Qt's event
loop" names each file above the platform and below the shell that calls processPendingEvents or
processEvents or names a QEventLoop (`register/savedoc.cpp`, then `history.cpp` of the same folder):
the check fails on a file that does and is not named there, and on one named there that does not.
A window's own modal loop (a dialog's exec()) is not counted.

  installed-callbacks.py ROOT          compares what src/ installs with the table of
                                       docs/ARCHITECTURE.md ("Installed callbacks"); fails on an
                                       installation the table does not name, and on a row naming
                                       one that is gone; likewise the files that let the
                                       event loop run with the paragraph naming them
  installed-callbacks.py ROOT --list   prints the installations found, one a line

Limits: it reads the text (comments, strings and preprocessor lines dropped), not as a C++
parser. What a macro or a template makes is not seen; a struct or seam is known by its name, so
a second one of the same name in another library is taken for the first; a signal connected by
its name as text (SIGNAL()) is not seen; a callback passed by other means (a routine's argument
used only during the call) is not an installation.
"""
import importlib.util
import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # the imported reader leaves no cache in the source tree
_spec = importlib.util.spec_from_file_location("result_rules", Path(__file__).with_name("result-rules.py"))
_rules = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_rules)
_spec = importlib.util.spec_from_file_location("layering", Path(__file__).with_name("layering.py"))
layering = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(layering)

TABLE_TITLE = "Installed callbacks"
PENDING_EVENTS = "processPendingEvents"
# What lets the event loop run below the windows: these routines called, or an event loop of its own.
EVENT_LOOP_CALLS = {PENDING_EVENTS, "processEvents"}
EVENT_LOOP_TYPES = {"QEventLoop"}
PENDING_TITLE = "Upward calls also run through Qt's event loop"
# What a routine hands a kept callable to: containers and the standard's swaps.
KEEPERS = {"push_back", "emplace_back", "emplace", "insert", "append", "prepend", "exchange", "swap", "make_unique",
           "make_shared", "reset", "assign"}
IDENT = re.compile(r"[A-Za-z_]\w*$")


def read_sources(src):
    files = {}
    for lib in layering.read(src.parent).order:
        folder = src / lib
        if folder.is_dir():
            for path in sorted(p for p in folder.rglob("*") if p.suffix in (".h", ".cpp") and p.is_file()):
                files[path.relative_to(src).as_posix()] = _rules.Source(src, path)
    return files


def words(source):
    if not hasattr(source, "words"):
        source.words = [t for t, _ in source.tokens]
        source.known = set(source.words)
    return source.words


def struct_bodies(tokens):
    """(name, body tokens) of each struct or class defined in tokens."""
    for i, t in enumerate(tokens):
        if t in ("struct", "class") and i + 1 < len(tokens) and IDENT.match(tokens[i + 1]):
            j = i + 2
            while j < len(tokens) and tokens[j] not in ("{", ";", "(", ")", ">", ","):
                j += 1
            if j < len(tokens) and tokens[j] == "{":
                end = _rules.matching(tokens, j, "{", "}")
                yield tokens[i + 1], tokens[j + 1:end]


def statements(body):
    """The statements of a struct's body at its own level (nested braces kept whole)."""
    current, depth = [], 0
    for t in body:
        depth += (t == "{") - (t == "}")
        if t == ";" and depth == 0:
            yield current
            current = []
        elif t == ":" and depth == 0 and current and current[-1] in ("public", "private", "protected", "Q_SIGNALS",
                                                                    "signals", "Q_SLOTS", "slots"):
            current = []  # an access label ends nothing but itself
        else:
            current.append(t)
    if current:
        yield current


def signal_names(body):
    """The Qt signals a class's body declares (after `Q_SIGNALS:` or `signals:`)."""
    names, inside = [], False
    for i, t in enumerate(body):
        if body[i + 1:i + 2] == [":"] and t in ("Q_SIGNALS", "signals", "public", "private", "protected", "Q_SLOTS",
                                               "slots"):
            inside = t in ("Q_SIGNALS", "signals")
        elif inside and t == "(" and i and IDENT.match(body[i - 1]):
            names.append(body[i - 1])
    return names


class Kinds:
    """The types that can keep a routine: callable aliases, interfaces and structs of callables."""

    def __init__(self, headers):
        self.aliases, self.interfaces, self.holders, self.signals = set(), set(), {}, set()
        for source in headers:
            toks = words(source)
            for i, t in enumerate(toks):
                if t == "using" and i + 2 < len(toks) and toks[i + 2] == "=":
                    end = toks.index(";", i) if ";" in toks[i:] else len(toks)
                    if self.is_callable(toks[i + 3:end]):
                        self.aliases.add(toks[i + 1])
                elif t == "typedef":
                    end = toks.index(";", i) if ";" in toks[i:] else len(toks)
                    part = toks[i + 1:end]
                    if self.is_callable(part) and "*" in part:
                        name = part[part.index("*") + 1]
                        self.aliases.add(name)
            for name, body in struct_bodies(toks):
                if "virtual" in body:
                    self.interfaces.add(name)
                self.signals.update((name, s) for s in signal_names(body))
        # Structs of callables, once the aliases and interfaces are known.
        for source in headers:
            for name, body in struct_bodies(words(source)):
                members = {member for statement in statements(body)
                           if (member := self.kept_member(statement))}
                if members:
                    self.holders[name] = members

    def is_callable(self, toks):
        text = " ".join(toks)
        return bool(re.search(r"\bstd :: (move_only_)?function <|\( \* (\w+ )?\) \(", text)) or \
            any(t in self.aliases for t in toks)

    def can_keep(self, toks):
        """Whether a declared type (tokens) can keep a routine."""
        if self.is_callable(toks):
            return True
        for i, t in enumerate(toks):
            if t in self.interfaces and i + 1 < len(toks) and toks[i + 1] in ("*", "&", "&&", ">"):
                return True
        return False

    def kept_member(self, statement):
        """The member a struct's statement declares, when it can keep a routine."""
        toks = statement[:statement.index("=")] if "=" in statement else statement
        if "{" in toks:
            toks = toks[:toks.index("{")]
        if not toks or routine(toks) or toks[0] in ("using", "friend", "static", "typedef"):
            return None
        if "operator" in toks or not self.can_keep(toks):
            return None
        names = [t for t in toks if IDENT.match(t)]
        if re.search(r"\( \* (\w+) \)", " ".join(toks)):
            return re.search(r"\( \* (\w+) \)", " ".join(toks)).group(1)
        return names[-1] if names else None


def routine(toks):
    """Whether a declaration's tokens declare a routine: a '(' outside angle brackets that does not
    start a pointer to a function's name."""
    depth = 0
    for i, t in enumerate(toks):
        depth += (t == "<") - (t == ">")
        if t == "(" and depth <= 0 and toks[i + 1:i + 2] != ["*"]:
            return True
    return False


def parameter_name(param):
    toks = param[:param.index("=")] if "=" in param else param
    m = re.search(r"\( \* (\w+) \)", " ".join(toks))
    if m:
        return m.group(1)
    names = [t for t in toks if IDENT.match(t)]
    return names[-1] if len(names) >= 2 else None


def keeps(tokens, name, seam_names):
    """Whether a routine's body (tokens) keeps its parameter name, or a member of it."""
    for i, t in enumerate(tokens):
        if t != name or (i and tokens[i - 1] in (".", "->", "::")):
            continue
        end = i + 1  # past the expression: the parameter and the members named after it
        while tokens[end:end + 1] in ([".",], ["->"]) and end + 1 < len(tokens) and IDENT.match(tokens[end + 1]) \
                and tokens[end + 2:end + 3] != ["("]:
            end += 2
        before = tokens[i - 1] if i else ""
        after = tokens[end] if end < len(tokens) else ""
        if after not in (";", ",", ")", "}", "]", "="):
            continue  # called, used or tested during the call
        if before == "=" and after in (";", ",", ")", "}"):
            return True
        if before == "(" and tokens[i - 2:i - 1] == ["move"] and after == ")":
            return True
        if before in ("[", ",", "=") and after in ("]", ",") and "[" in tokens[max(0, i - 6):i]:
            return True  # captured by a lambda
        if before in ("(", ",", "{") and after in (")", ",", "}"):
            # Handed to a call: kept when the callee keeps it.
            depth, j = 0, i
            while j > 0:
                j -= 1
                if tokens[j] in (")", "}"):
                    depth += 1
                elif tokens[j] in ("(", "{"):
                    if depth == 0:
                        break
                    depth -= 1
            callee = tokens[j - 1] if j else ""
            if callee in KEEPERS or callee in seam_names or tokens[j] == "{":
                return True
    return False


def declarations(files, kinds):
    """The seams: {name: (library, kind)}; kind "call" for a routine, "var" for a variable, and
    for a routine answering a struct of callables the names of its members."""
    headers = {f: s for f, s in files.items() if f.endswith(".h")}
    candidates, found = {}, {}
    for file, source in headers.items():
        lib = file.split("/")[0]
        for item in _rules.walk(source):
            if item[0] != "decl":
                continue
            head = [t for t, _ in item[1]]
            parts = _rules.split_head(item[1])
            if parts is None:
                # A variable: at namespace level, or a static member.
                toks = head[:head.index("=")] if "=" in head else head
                if (not item[4] or "static" in toks) and kinds.can_keep(toks) and "using" not in toks \
                        and "typedef" not in toks:
                    names = [t for t in toks if IDENT.match(t)]
                    m = re.search(r"\( \* (\w+) \)", " ".join(toks))
                    name = m.group(1) if m else names[-1]
                    found[name] = (lib, "var")
                continue
            prefix, name, params, _ = parts
            holder = [t for t in prefix if t in kinds.holders]
            if holder and not params and prefix and prefix[-1] in ("&", "*"):
                found[name] = (lib, kinds.holders[holder[-1]])
                continue
            kept = [parameter_name(p) for p in _rules.parameters(params)
                    if kinds.can_keep(p) or any(t in kinds.holders for t in p)]
            kept = [k for k in kept if k]
            if kept:
                candidates.setdefault(name, (lib, set(), set()))[1].update(kept)
                candidates[name][2].add("member" if item[4] else "call")
    # A candidate is a seam when a definition of it in its own library keeps what it is given;
    # one handed on to another seam is kept too, so the rounds go on until nothing changes.
    bodies = {}
    for file, source in files.items():
        for item in _rules.walk(source):
            if item[0] == "body":
                parts = _rules.split_head(item[1])
                if parts and parts[1] in candidates and file.split("/")[0] == candidates[parts[1]][0]:
                    body = [t for t, _ in source.tokens[item[4]:item[5] + 1]]
                    names = {parameter_name(p) for p in _rules.parameters(parts[2])}
                    bodies.setdefault(parts[1], []).append((body, names))
    seams = {n for n in candidates if n not in bodies}  # defined elsewhere: taken as kept
    while True:
        more = {n for n, defs in bodies.items() if n not in seams and any(
            keeps(body, p, seams | set(found)) for body, names in defs for p in candidates[n][1] & names)}
        if not more:
            break
        seams |= more
    for name in seams:
        # A member of a class is called on an object (`unit.afterCommit(…)`, `p->afterCommit(…)`).
        found[name] = (candidates[name][0], "member" if "member" in candidates[name][2] else "call")
    return found


def written(toks, i, end):
    """Whether the expression toks[i:end] (a member or variable) is written or handed on where it stands."""
    after = toks[end] if end < len(toks) else ""
    after2 = toks[end + 1] if end + 1 < len(toks) else ""
    before = toks[i - 1] if i else ""
    if after == "=" or (after == "." and after2 == "swap") or before == "&":
        return True
    # The first argument of an exchange, either of a swap.
    if before in ("(", ",") and i >= 2:
        depth, j = 0, i - 1
        while j > 0:
            if toks[j] == ")":
                depth += 1
            elif toks[j] == "(":
                if depth == 0:
                    break
                depth -= 1
            j -= 1
        callee = toks[j - 1] if j else ""
        return callee == "swap" or (callee == "exchange" and before == "(")
    return False


def member_writes(toks, accessor, members):
    """The members written through accessor() in toks, directly or through a name bound to it."""
    found, bound = set(), set()
    for i, t in enumerate(toks):
        if t != accessor or toks[i + 1:i + 3] != ["(", ")"] or (i and toks[i - 1] in (".", "->")):
            continue
        start = i  # the first token of the qualified name
        while start >= 2 and toks[start - 1] == "::" and IDENT.match(toks[start - 2]):
            start -= 2
        if start >= 1 and toks[start - 1] == "::":
            start -= 1
        after = i + 3
        if toks[after:after + 1] in ([".",], ["->"]) and after + 1 < len(toks) and toks[after + 1] in members:
            if written(toks, start, after + 2):
                found.add(toks[after + 1])
            continue
        taken = start - 1 if toks[start - 1:start] == ["&"] else start
        if taken >= 2 and toks[taken - 1] in ("=", "{", "(") and IDENT.match(toks[taken - 2]):
            if toks[taken - 2] in ("exchange", "swap"):
                found.update(members)  # the whole struct swapped
            else:
                bound.add(toks[taken - 2])  # auto& s = logSinks(); auto* s = &logSinks(); auto& s{logSinks()};
    for name in bound:
        for i, t in enumerate(toks):
            if t == name and toks[i + 1:i + 2] in ([".",], ["->"]) and i + 2 < len(toks) and toks[i + 2] in members:
                if (not i or toks[i - 1] not in (".", "->")) and written(toks, i, i + 3):
                    found.add(toks[i + 2])
    return found


# Words that may stand just before a call of a routine (`return setSink(…)`), where a type would stand
# before a routine declared.
BEFORE_CALL = {"return", "co_return", "else", "do", "case", "throw", "co_await", "co_yield"}


def called(toks, i, member):
    """Whether the name at toks[i] (followed by "(") is called there: of a member seam also on an
    object (`.`, `->`); of a routine not in a class only by its name, qualified or not. A name after
    a type (a declaration of a routine of the same name) is not a call."""
    before = toks[i - 1] if i else ""
    if before in (".", "->"):
        return member
    return not (IDENT.match(before) and before not in BEFORE_CALL) and before not in ("*", "&", "&&", ">", "~")


def installations(src):
    files = read_sources(src)
    kinds = Kinds([s for f, s in files.items() if f.endswith(".h")])
    known = declarations(files, kinds)
    below = layering.read(src.parent).below  # {library: the libraries it may use}
    found = set()
    # A Qt signal of a lower library connected above it: the connection is kept and called upward.
    homes = {name: f.split("/")[0] for f, s in files.items() if f.endswith(".h")
             for name, _ in struct_bodies(words(s))}
    for file, source in files.items():
        toks = words(source)
        for i in range(len(toks) - 3):
            if toks[i] == "&" and toks[i + 2] == "::" and (toks[i + 1], toks[i + 3]) in kinds.signals \
                    and homes[toks[i + 1]] in below[file.split("/")[0]]:
                found.add((toks[i + 3], file))  # the table names it as platform::setNotifier: unqualified
    for file, source in files.items():
        lib = file.split("/")[0]
        toks = words(source)
        for name, (home, kind) in known.items():
            if home not in below[lib] or name not in source.known:
                continue
            if kind in ("call", "member"):
                if any(t == name and toks[i + 1:i + 2] == ["("] and called(toks, i, kind == "member")
                       for i, t in enumerate(toks)):
                    found.add((name, file))
            elif kind == "var":
                if any(t == name and (not i or toks[i - 1] not in (".", "->")) and written(toks, i, i + 1)
                       for i, t in enumerate(toks)):
                    found.add((name, file))
            else:
                found |= {(f"{name}().{member}", file) for member in member_writes(toks, name, kind)}
    through_accessor = {(seam.split("().", 1)[1], file) for seam, file in found if "()." in seam}
    found |= {(seam, file) for seam, file in held_member_writes(files, kinds, below)
              if (seam.split(".", 1)[1], file) not in through_accessor}
    return found


def held_member_writes(files, kinds, below):
    """A callable member of a lower library's struct or class written on an object of it
    (`unit.afterCommit = …`, `p->then = …`, `Hooks{.run = …}`), as `Struct.member`; a member the
    file writes through its accessor (`logSinks().statusLine`) is counted there alone."""
    homes = {}
    for f, s in files.items():
        if f.endswith(".h"):
            for name, _ in struct_bodies(words(s)):
                homes.setdefault(name, f.split("/")[0])
    found = set()
    for file, source in files.items():
        lib, toks = file.split("/")[0], words(source)
        for holder, members in kinds.holders.items():
            if homes.get(holder) not in below[lib] or holder not in source.known:
                continue
            for i in range(1, len(toks) - 1):
                if toks[i] in members and toks[i - 1] in (".", "->") and written(toks, i, i + 1):
                    found.add((f"{holder}.{toks[i]}", file))
    return found


def documented(doc, libraries):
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
            for file in re.findall(r"`((?:" + "|".join(libraries) + r")/[\w/]+\.(?:cpp|h))`",
                                   cells[1] if len(cells) > 1 else ""):
                for s in seam:
                    rows.add((s, file))
    return rows


def pending_event_callers(src):
    """The files above the platform and below the shell that let the event loop run: a call of
    processPendingEvents() or processEvents(), or a QEventLoop named."""
    found = set()
    for file, source in read_sources(src).items():
        if file.startswith(("platform/", "shell/")):
            continue
        toks = words(source)
        if any((t in EVENT_LOOP_CALLS and toks[i + 1:i + 2] == ["("]) or t in EVENT_LOOP_TYPES
               for i, t in enumerate(toks)):
            found.add(file)
    return found


def documented_callers(doc):
    """The files the paragraph beginning with PENDING_TITLE names: `register/savedoc.cpp`, then
    `history.cpp` of the same folder."""
    text = doc.read_text(encoding="utf-8")
    start = text.find(PENDING_TITLE)
    if start < 0:
        return set()
    end = text.find("\n\n", start)
    named, folder = set(), ""
    for name in re.findall(r"`([\w/]+\.(?:cpp|h))`", text[start:end if end >= 0 else len(text)]):
        if "/" in name:
            folder = name.rsplit("/", 1)[0] + "/"
            named.add(name)
        else:
            named.add(folder + name)
    return named


def main(argv):
    root = Path(argv[1])
    found = installations(root / "src")
    if "--list" in argv:
        for seam, file in sorted(found, key=lambda f: (f[1], f[0])):
            print(f"{file}: {seam}")
        return 0
    listed = documented(root / "docs" / "ARCHITECTURE.md", layering.read(root).order)
    bad = 0
    for seam, file in sorted(found - listed, key=lambda f: (f[1], f[0])):
        print(f"src/{file} installs into `{seam}` of a lower library: list it under '{TABLE_TITLE}' in "
              f"docs/ARCHITECTURE.md with what it calls")
        bad = 1
    for seam, file in sorted(listed - found, key=lambda f: (f[1], f[0])):
        print(f"docs/ARCHITECTURE.md lists `{seam}` installed by src/{file}, which no longer installs it")
        bad = 1
    callers, named = pending_event_callers(root / "src"), documented_callers(root / "docs" / "ARCHITECTURE.md")
    for file in sorted(callers - named):
        print(f"src/{file} lets the event loop run (`{PENDING_EVENTS}`, `processEvents` or a `QEventLoop`): name it "
              f"in the paragraph of docs/ARCHITECTURE.md that begins \"{PENDING_TITLE}\"")
        bad = 1
    for file in sorted(named - callers):
        print(f"docs/ARCHITECTURE.md names src/{file} as letting the event loop run, which it does not")
        bad = 1
    if not bad:
        print(f"installed-callbacks: the {len(found)} installations of src/ and the {len(callers)} files that let the "
              f"event loop run are the ones the document lists")
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv))
