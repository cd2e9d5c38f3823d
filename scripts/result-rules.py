#!/usr/bin/env python3
"""Checks the rules of docs/ARCHITECTURE.md's "Results and files" and "Names and routines" (the
length of a routine) over ROOT/src and ROOT/tools.

  result-rules.py ROOT nodiscard   every routine declared to answer `bool` is [[nodiscard]]
                                   (CTest `nodiscard_bools`)
  result-rules.py ROOT reasons     every `(void)` or `static_cast<void>` cast of a call and every
                                   `ignoreOutcome(` has a comment on its statement's lines or on
                                   the line just above, or follows one that has on the line
                                   before (a run of such calls under one comment; CTest
                                   `reasons_at_calls`)
  result-rules.py ROOT length      no routine's body is over 80 lines (CTest `routine_length`)
  result-rules.py ROOT outparams   no routine has an out-parameter that says whether it worked
                                   (CTest `out_parameters`)

What is read: the files' text with comments, strings and preprocessor lines blanked (line numbers
kept), cut into tokens and walked by braces. A declaration is what stands at namespace or class
level between one `;`, `{`, `}` or access label and the next; what stands inside a routine's body
(its locals, its lambdas) is not a declaration here. It is not a C++ parser: names made by macros
are not seen, and a declaration's return type is what precedes its name once attributes,
`template <…>` and specifiers are dropped.

nodiscard: a declaration whose return type is `bool` (or `auto … -> bool`) and which has no
[[nodiscard]]. A definition outside its class (`Class::name`) is judged at its declaration; a
definition in a .cpp file passes when a declaration of that name in its own file, or (for one not
of its file alone, or an override, which is called through its base) in a header, carries it.
Operators are not looked at (a comparison's unused answer is flagged by the compiler).

length: the lines strictly between a routine body's `{` and its `}` (blank and comment lines
included, the lambdas inside it counted with it); the declarative tables in TABLES are allowed.

outparams: a parameter that is a non-const reference or pointer and is named like a failure
(failure, error, errorText, errorNumber, reason, why, problem) or has type DbError: the routine
answers an Outcome instead. OUT_PARAMETERS lists the few that stay, each with why.
"""
import bisect
import re
import sys
from pathlib import Path

LIMIT = 80

# Routines over the limit that are declarative tables: (file, routine) -> what the table is.
TABLES = {
    ("src/pages/logviewers.cpp", "viewerDefs"): "the log viewers' captions, columns and date columns, one entry a viewer",
}

# Out-parameters that stay: (file, routine) -> why. The steps of one file (in its anonymous
# namespace) hand their reason to the routine of the file that calls them, which answers an Outcome
# or logs it; the dialects hand the driver's error to DbConnection, which keeps it as lastError().
FILE_STEP = "a step of its file; the routine that calls it reports the reason"
OUT_PARAMETERS = {
    ("src/datalayer/configfiles.cpp", "readWholeFile"): FILE_STEP,
    ("src/datalayer/datasets.cpp", "openDesktopConnection"): FILE_STEP,
    ("src/platform/dbdialect.h", "readColumns"): "the dialect's catalogue read; DbConnection keeps the error",
    ("src/platform/dbdialect.cpp", "DbDialect::readColumns"): "the dialect's catalogue read; DbConnection keeps it",
    ("src/platform/dbdialect.h", "tryAdvisoryLock"): "the dialect's lock; DbConnection keeps the driver's error",
    ("src/platform/dbpostgres.cpp", "tryAdvisoryLock"): "the dialect's lock; DbConnection keeps the driver's error",
    ("src/register/readdoc.cpp", "readInt16"): "a field reader of the document row; ReadRdb answers the Outcome",
    ("src/register/readdoc.cpp", "setArchive"): "a field setter of the document row; ReadRdb answers the Outcome",
    ("src/register/readdoc.cpp", "setTimeTaken"): "a field setter of the document row; ReadRdb answers the Outcome",
    ("src/register/savedoc.cpp", "Saver"): "the save's state, whose reason fnSaveDoc answers in its Outcome",
    ("src/register/savedoc.cpp", "countDocRows"): FILE_STEP,
    ("src/register/savedoc.cpp", "countArchived"): FILE_STEP,
    ("src/store/generalsettings.cpp", "readFlag"): "a column reader; the settings read logs the reason",
    ("src/store/generalsettings.cpp", "readSettings"): FILE_STEP,
    ("src/store/sublog.cpp", "fetchRow"): FILE_STEP,
    ("src/store/sublog.cpp", "readSubLog"): FILE_STEP,
    ("src/submission/subtable.cpp", "writeRow"): FILE_STEP,
    ("src/tasks/writeback.cpp", "writeColumn"): FILE_STEP,
    ("tools/bench-intake.cpp", "start"): "the bench's mail sink; main prints the reason",
}

TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|::|->|&&|\|\||<<=|>>=|[<>=!+\-*/%&|^]=|\S")
SPECIFIERS = {"static", "inline", "virtual", "constexpr", "consteval", "explicit", "friend", "extern",
              "Q_INVOKABLE", "Q_REQUIRED_RESULT", "Q_SLOT", "Q_SIGNAL", "Q_OBJECT", "Q_GADGET"}
ACCESS = {"public", "private", "protected", "signals", "slots", "Q_SIGNALS", "Q_SLOTS"}
AFTER_PARAMETERS = {"const", "noexcept", "override", "final", "mutable", "volatile", "&", "&&"}
FAILURE_NAME = re.compile(r"(failure|error|errorText|errorNumber|errorMessage|reason|why|problem)$", re.I)


def strip(text):
    """The text with comments, literals and preprocessor lines blanked, newlines kept; and the
    numbers of the lines that held a comment, and of those that held only a comment."""
    out = []
    commented, only_comment = set(), set()
    i, n, line = 0, len(text), 1
    line_start, code_on_line = True, False

    def newline():
        nonlocal line, line_start, code_on_line
        if line in commented and not code_on_line:
            only_comment.add(line)
        line += 1
        line_start, code_on_line = True, False
        out.append("\n")

    while i < n:
        c = text[i]
        if c == "\n":
            newline(); i += 1; continue
        if line_start and c in " \t":
            out.append(c); i += 1; continue
        if line_start and c == "#":
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    newline(); i += 1
                i += 1
            code_on_line = True
            continue
        line_start = False
        if text.startswith("//", i):
            commented.add(line)
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            commented.add(line)
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            for ch in text[i:end]:
                if ch == "\n":
                    newline(); commented.add(line)
            out.append(" ")
            i = end
            continue
        m = re.match(r'(?:u8|[uUL])?R"([^(\s]*)\(', text[i:i + 40]) if c in "uULR" else None
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""')
            for ch in text[i:end]:
                if ch == "\n":
                    newline()
            code_on_line = True
            i = end
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(c + c)
            code_on_line = True
            continue
        if not c.isspace():
            code_on_line = True
        out.append(c)
        i += 1
    if line in commented and not code_on_line:
        only_comment.add(line)
    return "".join(out), commented, only_comment


class Source:
    def __init__(self, root, path):
        self.path = path
        self.name = str(path.relative_to(root))
        self.raw = path.read_text(encoding="utf-8", errors="replace")
        self.text, self.commented, self.only_comment = strip(self.raw)
        starts = [0] + [m.end() for m in re.finditer("\n", self.text)]
        self.tokens = [(m.group(), bisect.bisect_right(starts, m.start())) for m in TOKEN.finditer(self.text)]


def matching(tokens, i, open_, close):
    """The index of the token closing the group that tokens[i] opens."""
    depth = 0
    for j in range(i, len(tokens)):
        if tokens[j] == open_:
            depth += 1
        elif tokens[j] == close:
            depth -= 1
            if depth == 0:
                return j
    return len(tokens) - 1


def split_head(head):
    """A declaration's parts: (prefix tokens before the name, name, parameter tokens, suffix
    tokens after the parameters), or None when it declares no routine."""
    words = [t for t, _ in head]
    # Drop a Qt macro with arguments in front (Q_DISABLE_COPY(X)), and template headers.
    k = 0
    while k < len(words):
        if words[k] == "template" and k + 1 < len(words) and words[k + 1] == "<":
            depth = 0
            for j in range(k + 1, len(words)):
                depth += words[j] == "<"
                depth -= words[j] == ">"
                if depth == 0:
                    break
            k = j + 1
        elif re.fullmatch(r"Q_[A-Z_]+", words[k]) and k + 1 < len(words) and words[k + 1] == "(":
            k = matching(words, k + 1, "(", ")") + 1
        else:
            break
    words = words[k:]
    depth = 0
    for i, w in enumerate(words):
        if w in "<[":
            depth += 1
        elif w in ">]":
            depth -= 1
        elif w == "=" and depth == 0:
            return None  # a value with its initialiser
        elif w == "(" and depth <= 0:
            if i == 0 or not re.fullmatch(r"[A-Za-z_]\w*", words[i - 1]) or "operator" in words[:i]:
                return None
            close = matching(words, i, "(", ")")
            return words[:i - 1], words[i - 1], words[i + 1:close], words[close + 1:]
    return None


def return_type(prefix, suffix):
    """The return type's tokens: the prefix without attributes and specifiers, or a trailing one."""
    if "->" in suffix:
        return suffix[suffix.index("->") + 1:]
    words, i = [], 0
    while i < len(prefix):
        if prefix[i] == "[" and i + 1 < len(prefix) and prefix[i + 1] == "[":
            i = matching(prefix, i, "[", "]") + 1
            continue
        if prefix[i] not in SPECIFIERS:
            words.append(prefix[i])
        i += 1
    return words


def local(stack):
    """Whether a declaration at this level is of its file alone (in an anonymous namespace)."""
    return any(kind == "ns" and rest[0] for kind, *rest in stack)


def in_class(stack):
    """Whether a declaration at this level is a member of a class."""
    return bool(stack) and stack[-1][0] == "class"


def open_parentheses(head):
    return sum((t == "(") - (t == ")") for t, _ in head) > 0


def walk(source):
    """Yields ("decl", head tokens, line, of its file alone, in a class) for each declaration at
    namespace or class level and ("body", head tokens, first line, last line, index of its "{",
    index of its "}") for each routine body there."""
    stack = []  # kinds of the open braces: ns, class, init, body, block
    head = []
    tokens = source.tokens
    for index, (tok, line) in enumerate(tokens):
        outer = all(kind in ("ns", "class") for kind, *_ in stack)
        if outer and tok in ("{", "}", ";") and open_parentheses(head):
            # Inside a declaration's parentheses: a default argument's braces or a lambda's body.
            head.append((tok, line))
            continue
        if tok == "{":
            if not outer:
                stack.append(("block",))
                continue
            words = [t for t, _ in head]
            if "namespace" in words or words[:1] == ["extern"] and len(words) <= 2:
                stack.append(("ns", words == ["namespace"])); head = []
            elif any(w in ("class", "struct", "union", "enum") for w in words) and "(" not in words:
                stack.append(("class",)); head = []
            else:
                parts = split_head(head)
                init_list = parts and ":" in parts[3]
                last = words[-1] if words else ""
                if parts and (not init_list or last in (")", "}") or last in AFTER_PARAMETERS):
                    yield ("decl", head, head[0][1], local(stack), in_class(stack))
                    stack.append(("body", head, line, index)); head = []
                else:
                    stack.append(("init",))
            continue
        if tok == "}":
            if not stack:
                continue
            kind, *rest = stack.pop()
            if kind == "body":
                yield ("body", rest[0], rest[1], line, rest[2], index)
            if kind == "init" and all(k in ("ns", "class") for k, *_ in stack):
                head.append(("{}", line))
            elif all(k in ("ns", "class") for k, *_ in stack):
                head = []
            continue
        if not outer:
            continue
        if tok == ";":
            if head:
                yield ("decl", head, head[0][1], local(stack), in_class(stack))
            head = []
        elif tok == ":" and head and head[-1][0] in ACCESS:
            head = []
        else:
            head.append((tok, line))


def routines(files, kind):
    """Each routine declaration ("decl") or body ("body") of the files, split into its parts."""
    for source in files:
        for item in walk(source):
            if item[0] != kind:
                continue
            parts = split_head(item[1])
            if not parts:
                continue
            prefix, name, params, suffix = parts
            qualified = prefix[-2] + "::" + name if len(prefix) >= 2 and prefix[-1] == "::" else name
            yield source, item, prefix, name, params, suffix, qualified


def sources(root):
    for folder in ("src", "tools"):
        base = root / folder
        if base.is_dir():
            for path in sorted(base.rglob("*")):
                if path.suffix in (".h", ".cpp"):
                    yield Source(root, path)


def check_nodiscard(files):
    declared = set()  # (file, name) declared [[nodiscard]], and ("", name) for one in a header
    found = []
    for source, item, prefix, name, _, suffix, _ in routines(files, "decl"):
        if return_type(prefix, suffix) != ["bool"] or (prefix and prefix[-1] == "::"):
            continue
        if "nodiscard" in prefix:
            declared.add((source.name, name))
            if source.path.suffix == ".h":
                declared.add(("", name))
        else:
            # An override is called through its base, whose declaration says [[nodiscard]].
            file_local = (item[3] or "static" in prefix) and "override" not in suffix
            found.append((source, name, item[2], file_local))
    # A definition passes when its own file, or for a routine not of its file alone a header,
    # declares it [[nodiscard]].
    bad = [f"{s.name}:{line}: bool {name}(…) is not [[nodiscard]]" for s, name, line, file_local in found
           if s.path.suffix == ".h" or ((s.name, name) not in declared
                                        and (file_local or ("", name) not in declared))]
    return bad, "mark each routine that answers bool [[nodiscard]]"


CAST = re.compile(r"\(\s*void\s*\)\s*[A-Za-z_:][\w:]*(?:\s*(?:\.|->)\s*\w+)*\s*(?:<[^;()]*>)?\s*\("
                  r"|static_cast\s*<\s*void\s*>|\bignoreOutcome\s*\(")


def check_reasons(files):
    bad = []
    for source in files:
        said_through = set()  # the last lines of casts that said why: a run of them shares one comment
        for m in CAST.finditer(source.text):
            first = source.text.count("\n", 0, m.start()) + 1
            end = source.text.find(";", m.end())
            last = source.text.count("\n", 0, end if end >= 0 else len(source.text)) + 1
            said = (any(n in source.commented for n in range(first, last + 1)) or first - 1 in source.commented
                    or first - 1 in said_through)
            if said:
                said_through.add(last)
            else:
                call = source.raw.splitlines()[first - 1].strip()
                bad.append(f"{source.name}:{first}: {call}")
    return bad, "say at the call why its answer is left alone: a comment on its line or the line above"


def check_length(files):
    bad = []
    for source, item, _, _, _, _, qualified in routines(files, "body"):
        lines = max(0, item[3] - item[2] - 1)
        if lines > LIMIT and (source.name, qualified) not in TABLES:
            bad.append(f"{source.name}:{item[1][0][1]}: {qualified} has {lines} lines between its braces")
    return bad, f"cut a routine over {LIMIT} lines into named steps (or list a declarative table in TABLES)"


def parameters(tokens):
    params, depth, current = [], 0, []
    for t in tokens:
        if t in "(<[{":
            depth += 1
        elif t in ")>]}":
            depth -= 1
        if t == "," and depth == 0:
            params.append(current); current = []
        else:
            current.append(t)
    if current:
        params.append(current)
    return params


def check_outparams(files):
    bad = []
    for source, item, _, _, params, _, qualified in routines(files, "decl"):
        for param in parameters(params):
            if "=" in param:
                param = param[:param.index("=")]
            words = [w for w in param if re.fullmatch(r"[A-Za-z_]\w*", w)]
            if not words or "const" in param or not ("&" in param or "*" in param):
                continue
            if FAILURE_NAME.fullmatch(words[-1]) or "DbError" in words:
                if (source.name, qualified) in OUT_PARAMETERS:
                    continue
                bad.append(f"{source.name}:{item[2]}: {qualified}(… {' '.join(param)} …)")
    return bad, "answer an Outcome instead of an out-parameter that says whether it worked"


CHECKS = {"nodiscard": check_nodiscard, "reasons": check_reasons, "length": check_length,
          "outparams": check_outparams}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CHECKS:
        sys.exit(__doc__)
    root = Path(sys.argv[1]).resolve()
    bad, advice = CHECKS[sys.argv[2]](list(sources(root)))
    for line in bad:
        print(line)
    if bad:
        print(advice)
        sys.exit(1)
    print(f"{sys.argv[2]}: kept")


if __name__ == "__main__":
    main()
