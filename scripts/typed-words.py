#!/usr/bin/env python3
"""Keeps what the operator types or looks for in its own letters in every line (CTest
`typed_words`, through tests/run/typed_words.sh).

An error line is "ER:" and its text upper-cased, but for the shell words in single quotes
(platform::typedWord) and the commands in backquotes (platform::typedCommand), which keep their
letters (platform::errorLineText). So every path, program, folder, file name, id or command a line
names goes through one of them. This fails on a text's `.arg(...)` in ROOT/src whose argument
names such a word and is not a call of typedWord or typedCommand, but for the places ALLOWED
lists (each file and argument, with why: a number, a word that is no path, a name made for a
program and never shown).

  typed-words.py ROOT

What names such a word: the argument's last name (`run.program`, `m_root`, `info.filePath()`,
`here.place`) ends, in camelCase, in one of WORDS (`path`, `folder`, `program`, `id`, …). The
names that end so but hold a number (NUMBERS: `subId`, …) are no such word.
Limits: it reads the text, not C++, and the names, not the values: a path held in a name that
does not say so (`target`, `source`, `what`), a path joined to a text with `+`, or a text passed
on whole (a failure's text, which its own maker typed) is not seen; a name that says so but holds
something else is named and listed in ALLOWED.
"""
import importlib.util
import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
_spec = importlib.util.spec_from_file_location("result_rules", Path(__file__).with_name("result-rules.py"))
_rules = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_rules)

# The last words of a name that holds a path, a program, a folder, a file name, an id or a command.
WORDS = {"path", "paths", "dir", "folder", "folders", "file", "files", "program", "command", "bundle", "root",
         "roots", "place", "prefix", "id", "ids"}
# Names that end so but hold a number: upper case changes no letter of theirs.
NUMBERS = {"subId", "taskId", "docId", "recId"}
TYPED = re.compile(r"^(?:(?:tavro\s*::\s*)?platform\s*::\s*)?typed(?:Word|Command)\s*\(")

# (file, argument as written, spaces dropped): why it stays as it is.
ALLOWED = {
    ("platform/claimant.cpp", "machineId()"): "the claim's own token, written to a file, never a line",
    ("platform/workbookfiller.cpp", "kProfilePrefix"): "the name of a temporary folder being made, not a line",
    ("platform/mailtransport.cpp", "command"): "the mail server's command (MAIL FROM, DATA), not the operator's",
    ("platform/mailtransport.cpp", "roots"): "a text made with typedWord already (the CaBundle, or the system's)",
    ("mail/cabexpand.cpp", "listing->files"): "a count of files",
    ("store/recordnumbers.cpp", "cn.quoteName(QString::fromLatin1(k->prefix))"): "a column in SQL, not a line",
    ("store/recordnumbers.cpp", "QString::fromLatin1(k->prefix)"): "a counter's name, a key of the counters table "
                                                                    "(upper case, as keys are)",
}


def arguments(code, start):
    """The top-level arguments of the call whose '(' is at start."""
    depth, current, found = 0, [], []
    for i in range(start, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
            if depth == 1:
                continue
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                found.append("".join(current).strip())
                return [a for a in found if a]
        elif c == "," and depth == 1:
            found.append("".join(current).strip())
            current = []
            continue
        current.append(c)
    return found


def names_a_word(argument):
    """Whether the argument's last name ends in one of WORDS."""
    names = re.findall(r"[A-Za-z_]\w*", argument)
    if not names or names[-1] in NUMBERS:
        return False
    parts = re.findall(r"[A-Z]?[a-z0-9]+|[A-Z]+(?![a-z])", names[-1])
    return bool(parts) and parts[-1].lower() in WORDS


def raw_words(text):
    """(line, argument) of each argument of an arg() that names a word and is not typed."""
    code = _rules.strip(text)[0]
    found = []
    for m in re.finditer(r"\.\s*arg\s*\(", code):
        for argument in arguments(code, m.end() - 1):
            if names_a_word(argument) and not TYPED.match(argument):
                found.append((code.count("\n", 0, m.start()) + 1, " ".join(argument.split())))
    return found


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    src = Path(argv[1]) / "src"
    bad = False
    used = set()
    for path in sorted(p for p in src.rglob("*") if p.suffix in (".cpp", ".h") and p.is_file()):
        rel = path.relative_to(src).as_posix()
        for line, argument in raw_words(path.read_text(encoding="utf-8", errors="replace")):
            key = (rel, argument.replace(" ", ""))
            if key in ALLOWED:
                used.add(key)
                continue
            print(f"src/{rel}:{line}: {argument} is put in a text in its own letters' place")
            bad = True
    for rel, argument in sorted(set(ALLOWED) - used):
        print(f"src/{rel}: {argument} is allowed but no longer put in a text: take it off the list")
        bad = True
    if bad:
        print("put a path, program, folder, file name, id or command in a line through platform::typedWord "
              "(a command through platform::typedCommand)")
        return 1
    print("typed_words: every path, program, folder, file name, id and command put in a line keeps its letters")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
