#!/usr/bin/env python3
"""Keeps files at known names read one way (CTest `plain_opens`, through tests/run/plain_opens.sh).

A file at a known name is read through platform::durable::openRegular (or readRegular): opened
relative to its folder, no link followed, no FIFO waited on, a regular file only; and written
through the durable writers. This fails on any other open of a file by its name in ROOT/src, but
for the places ALLOWED lists, which read the account's own files or the system's, never a file of
a folder another account can write. Each is allowed at most the opens it has.

  plain-opens.py ROOT

What counts as an open by name (the code read with comments, strings and preprocessor lines
blanked, a call followed over its lines):
  - a device opened with a mode alone, `x.open(mode)` or `x->open(mode)`, whatever the mode's
    spelling (QIODevice::, QIODeviceBase::, QFile::, a variable), or with a mode and the
    permissions of a new file, `x.open(mode, permissions)`: a QFile, QSaveFile or the like opens
    the name it was given; opened from a descriptor (`open(fd, mode, …)`: its second argument
    names an open mode) it is not; a device the file declares as a QBuffer is not a file;
  - the C library's and the system's opens, `open`, `openat`, `creat`, `fopen`, `freopen`
    (and their 64 forms), however qualified (`::open`, `std::fopen`, unqualified), with the
    arguments a path takes (two or more);
  - a file stream (`ifstream`, `ofstream`, `fstream`, `filebuf`), a zip opened by name
    (`zip_open`), a name given to a device to open later (`setFileName`), an image reader made
    with an argument;
  - a settings file: any QSettings made (`QSettings s(…)`, `QSettings s{…}`, `QSettings s;`,
    `new QSettings(…)`, `make_unique<QSettings>(…)`).
Limits: it reads the text, not C++. A routine of ours named open that takes one argument and is
called on an object reads as a device's open (none is); a device whose type is hidden behind an
alias or template and opened with no argument (a QTemporaryFile's open()) is not seen. Which of
two arguments is a mode is read from their words: an open from a descriptor whose mode is a
variable reads as an open by name (it is named, not missed), and an open by name whose permissions
are spelt with the words of an open mode (ReadOnly, Append, OpenMode, …) reads as one from a
descriptor.
"""
import importlib.util
import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
_spec = importlib.util.spec_from_file_location("result_rules", Path(__file__).with_name("result-rules.py"))
_rules = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_rules)

# file: (most plain opens, "-" for any; why)
ALLOWED = {
    "platform/durablefile.cpp": ("-", "the durable files themselves: each name opened relative to its opened folder, "
                                      "O_NOFOLLOW"),
    "platform/claimant.cpp": (2, "/proc/<pid>/stat and the machine id or boot id"),
    "platform/settingsfile.cpp": (3, "the account's own settings file ($XDG_CONFIG_HOME/tavro)"),
    "platform/zipwriter.cpp": (1, "the sample packages that tavro-make-sample and the bench write"),
    "platform/mailtransport.cpp": (1, "the system's CA bundle"),
    "datalayer/filehelpers.cpp": (1, "a copy the program has just made, opened O_NOFOLLOW|O_NONBLOCK to set its mode "
                                     "and time"),
    "store/mailclient.cpp": (1, "the mail client options in the account's user folder"),
    "shell/loginflow.cpp": (1, "the account's own configuration files, kept to be put back after a login"),
}

SYSTEM_OPENS = re.compile(r"(?:^|(?<=[^\w.>:]))(?:::\s*|std\s*::\s*)?(open|open64|openat|openat64|creat|creat64|fopen|"
                          r"fopen64|freopen|freopen64)\s*\(")
DEVICE_OPEN = re.compile(r"(\w+)\s*(?:\.|->)\s*open\s*\(")
BY_NAME = re.compile(r"\b(?:std\s*::\s*)?(?:basic_)?(?:[io]?fstream|filebuf)\b|\bzip_open\s*\(|(?:\.|->)\s*setFileName\s*\(|"
                     r"\bQImageReader\s*(?:\w+\s*)?[({]\s*[^\s)}]")
SETTINGS = re.compile(r"\bnew\s+QSettings\b|<\s*QSettings\s*>\s*[({]|\bQSettings\s*(?:\w+\s*)?[({;]")
NOT_CALLS = {"return", "co_return", "throw", "else", "do", "case"}
# The words of an open mode (QIODeviceBase::OpenModeFlag): an open whose second argument names one
# is from a descriptor (`open(fd, mode, …)`); a second argument naming none is a new file's
# permissions (`open(mode, permissions)`), an open by name.
OPEN_MODE = re.compile(r"\b(NotOpen|ReadOnly|WriteOnly|ReadWrite|Append|Truncate|Text|Unbuffered|NewOnly|ExistingOnly|"
                       r"OpenMode\w*)\b")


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
                return [a for a in found if a] if found != [""] else []
        elif c == "," and depth == 1:
            found.append("".join(current).strip())
            current = []
            continue
        current.append(c)
    return found


def declared_before(code, start):
    """Whether the name at start is declared here (a return type stands before it), not called."""
    before = re.search(r"([\w>*&]+)\s*$", code[:start])
    return bool(before) and before.group(1) not in NOT_CALLS and not before.group(1).isdigit()


def opens(text):
    """(line, what) of each open of a file by its name in text."""
    code = _rules.strip(text)[0]
    line = lambda offset: code.count("\n", 0, offset) + 1
    buffers = set(re.findall(r"\bQBuffer\s+(\w+)", code))
    found = []
    for m in SYSTEM_OPENS.finditer(code):
        if not declared_before(code, m.start()) and len(arguments(code, m.end() - 1)) >= 2:
            found.append((line(m.start()), f"{m.group(1)}()"))
    for m in DEVICE_OPEN.finditer(code):
        args = arguments(code, m.end() - 1)
        by_name = len(args) == 1 or (len(args) == 2 and not OPEN_MODE.search(args[1]))
        if by_name and m.group(1) not in buffers and "QBuffer::" not in args[0]:
            found.append((line(m.start()), f"{m.group(1)}.open({', '.join(args)})"))
    for pattern in (BY_NAME, SETTINGS):
        for m in pattern.finditer(code):
            found.append((line(m.start()), " ".join(m.group(0).split())))
    return sorted(set(found))


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    src = Path(argv[1]) / "src"
    bad = False
    for path in sorted(p for p in src.rglob("*") if p.suffix in (".cpp", ".h") and p.is_file()):
        rel = path.relative_to(src).as_posix()
        found = opens(path.read_text(encoding="utf-8", errors="replace"))
        lines = sorted({n for n, _ in found})
        most = ALLOWED.get(rel, (0, None))[0]
        if not found or most == "-" or len(lines) <= most:
            continue
        bad = True
        if most:
            print(f"src/{rel} opens a file by its name more often than the {most} allowed:")
        else:
            print(f"src/{rel} opens a file by its name:")
        for n, what in found:
            print(f"  src/{rel}:{n}: {what}")
    for rel in sorted(ALLOWED):
        path = src / rel
        if path.is_file() and not opens(path.read_text(encoding="utf-8", errors="replace")):
            print(f"src/{rel} is allowed plain opens but has none: take it off the list")
            bad = True
    if bad:
        print("read a file at a known name with platform::durable::openRegular or readRegular")
        return 1
    print("plain_opens: every file at a known name is read as a regular file, no link followed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
