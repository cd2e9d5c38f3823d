#!/usr/bin/env python3
"""Checks the claims of docs/ARCHITECTURE.md that its drawings and samples make about src/.

  layers    the layer drawing of "## Layers" names the libraries in the order CMakeLists.txt
            declares them (tavro_subsystem, scripts/layering.py; top to bottom), and every folder
            of src/ is one of them
  roads     each step of the two roads' drawings (a line "→ inboundfolder …", "├ mailboxcheck …",
            "submissionmail …") is a source file of its road, and every header the step names
            ("submission/packagexml.h", "package.h", "(subjectkey)", "(submission: receipts, …)")
            is included by that file or by a file the step names with a colon ("mailactions: …");
            and the per-mail road includes of the package road only the headers ROAD_CROSSINGS names
  samples   every ```cpp sample stands in one file of src/ as written: its lines in order, a line
            "..." standing for lines left out; comments and blanks do not count
  names     every name in backticks outside the samples is in the code: a file of that name exists,
            and each word of the name longer than three letters occurs in src/, tests/, tools/,
            scripts/ or the CMake files

  length    the document holds at most MOST_WORDS words (a word: a run of non-blanks holding a
            letter or digit, so a table's bars and a list's dashes are none)

  architecture-doc.py ROOT   runs all five; fails naming each claim the code does not bear out
"""
import importlib.util
import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # the imported reader leaves no cache in the source tree
_spec = importlib.util.spec_from_file_location("layering", Path(__file__).with_name("layering.py"))
layering = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(layering)

ROAD_LIBRARIES = {"One package": "intake", "One mail": "mailintake"}
# The package road's headers the per-mail road includes, as "### The two roads of the intake" names them.
ROAD_CROSSINGS = {"intake/inboundfolder.h": "the inbound folder scan", "intake/registration.h": "the registration steps",
                  "intake/packageref.h": "the working folder (fnIntakeTempFolder)"}


def blocks(doc):
    """(language, first line number, lines, the prose line before the block) of each fenced block."""
    lines = doc.splitlines()
    i = 0
    while i < len(lines):
        m = re.match(r"```(\w*)\s*$", lines[i])
        if m:
            start = i
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                i += 1
            before = next((lines[k] for k in range(start - 1, -1, -1) if lines[k].strip()), "")
            yield m.group(1), start + 2, lines[start + 1:i], before
        i += 1


def check_layers(root, doc):
    order = layering.read(root).order
    layers_section = doc.split("## Layers", 1)[1].split("\n## ", 1)[0]
    drawing = next(b for b in blocks(layers_section))[2]
    drawn = [m.group(1) for line in drawing if (m := re.match(r" (\w+)\s", line))]
    problems = []
    if list(reversed(drawn)) != order:
        problems.append(f"the layer drawing reads {' '.join(drawn)} from the top; CMakeLists.txt declares "
                        f"{' '.join(reversed(order))}")
    folders = sorted(p.name for p in (root / "src").iterdir() if p.is_dir())
    for folder in folders:
        if folder not in drawn:
            problems.append(f"src/{folder} is a library the layer drawing does not show")
    return problems


INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>|(\S.*))', re.M)


def includes(path, src=None):
    """The headers of src/ that path includes, as "library/name.h", whatever the spelling: with
    blanks anywhere, or by a path of its own (beside the file, "../intake/loopback.h"). An include
    of a macro's value can't be read: it stands as "?MACRO"."""
    if not path.is_file():
        return set()
    src = src or path.parent.parent
    found = set()
    for quoted, angled, other in INCLUDE.findall(path.read_text(errors="replace")):
        if other:
            found.add("?" + other.strip())
            continue
        name = quoted or angled
        beside = (path.parent / name).resolve()
        for candidate in ([beside] if quoted else []) + [(src / name).resolve()]:
            if candidate.is_file() and candidate.is_relative_to(src.resolve()):
                found.add(candidate.relative_to(src.resolve()).as_posix())
                break
        else:
            found.add(name)
    return found


def road_steps(lines, lib, src):
    """[(module, line number in block, text)]: a step starts where a line's first word (after the
    arrows and branches) is a source file of the road followed by two blanks."""
    steps = []
    for number, line in enumerate(lines):
        m = re.match(r"[\s→↘├└│]*(\w+)(\s{2,}|$)", line)
        if m and (src / lib / f"{m.group(1)}.cpp").exists():
            steps.append([m.group(1), number, line[m.end():]])
        elif steps:
            steps[-1][2] += " " + line.strip(" │")
    return steps


def named_headers(text, lib, src):
    """The headers a step's text names, and the modules it names with a colon (parts of the step)."""
    headers, parts = set(), set()
    module = lambda word: (src / lib / f"{word}.h").exists()
    libraries = {p.name for p in src.iterdir() if p.is_dir()}
    for m in re.finditer(r"\b(?:(\w+)/)?(\w+)\.h\b", text):
        headers.add(f"{m.group(1) or lib}/{m.group(2)}.h")
    for m in re.finditer(r"\b(\w+):", text):
        if module(m.group(1)):
            parts.add(m.group(1))
    for group in re.findall(r"\(([^()]*)\)", text):
        prefix = re.match(r"\s*(\w+):", group)
        if prefix and prefix.group(1) in libraries:
            for word in re.findall(r"\w+", group[prefix.end():]):
                if (src / prefix.group(1) / f"{word}.h").exists():
                    headers.add(f"{prefix.group(1)}/{word}.h")
            continue
        for word in re.findall(r"(?<![/\w])(\w+)(?![\w/.:])", group):
            if module(word) and word not in parts:
                headers.add(f"{lib}/{word}.h")
    return headers, parts


def check_roads(root, doc):
    src = root / "src"
    problems = []
    for _, start, lines, before in blocks(doc):
        lib = next((l for title, l in ROAD_LIBRARIES.items() if before.startswith(title)), None)
        if not lib:
            continue
        for module, number, text in road_steps(lines, lib, src):
            headers, parts = named_headers(text, lib, src)
            files = {module} | parts
            seen = set().union(*(includes(src / lib / f"{f}.cpp", src) | includes(src / lib / f"{f}.h", src)
                                 for f in files))
            for header in sorted(headers - seen):
                if header not in {f"{lib}/{f}.h" for f in files}:
                    problems.append(f"docs/ARCHITECTURE.md:{start + number}: the step {module} names {header}, "
                                    f"which {' or '.join(f'src/{lib}/{f}.cpp' for f in sorted(files))} does not include")
    for path in sorted(p for p in (src / "mailintake").rglob("*") if p.is_file()):
        name = path.relative_to(src).as_posix()
        for header in sorted(includes(path, src)):
            if header.startswith("?"):
                problems.append(f"src/{name} includes {header[1:]}: name the header, so the checks can read what the "
                                f"per-mail road calls")
            elif header.startswith("intake/") and header not in ROAD_CROSSINGS:
                problems.append(f"src/{name} includes {header}: the per-mail road calls the package road "
                                f"only for {', '.join(ROAD_CROSSINGS.values())}")
    return problems


def normalised(line):
    line = re.sub(r"//.*", "", line)
    return " ".join(line.split())


def check_samples(root, doc):
    sources = {}
    for path in sorted((root / "src").rglob("*")):
        if path.suffix in (".cpp", ".h"):
            sources[path] = [n for n in (normalised(l) for l in path.read_text(errors="replace").splitlines()) if n]
    problems = []
    for language, start, lines, _ in blocks(doc):
        if language != "cpp":
            continue
        chunks, chunk = [], []
        for line in lines:
            if line.strip().startswith("..."):
                chunks.append(chunk)
                chunk = []
            elif normalised(line):
                chunk.append(normalised(line))
        chunks.append(chunk)
        chunks = [c for c in chunks if c]
        if not any(in_order(code, chunks) for code in sources.values()):
            problems.append(f"docs/ARCHITECTURE.md:{start}: the sample does not stand in any file of src/ as "
                            f"written; its first line: {chunks[0][0] if chunks else ''}")
    return problems


def in_order(code, chunks):
    at = 0
    for chunk in chunks:
        while at + len(chunk) <= len(code) and code[at:at + len(chunk)] != chunk:
            at += 1
        if at + len(chunk) > len(code):
            return False
        at += len(chunk)
    return True


CODE_FOLDERS = ("src", "tests", "tools", "scripts", ".ci")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def code_words(root):
    """{file: its words}: the code of src, tests, tools, scripts, .ci and the CMake files, comments
    dropped, strings kept; but not the script tests of tests/run, whose fixtures name what the
    checks must find missing, nor this check."""
    found = {}
    paths = [p for folder in CODE_FOLDERS for p in (root / folder).rglob("*")]
    paths += list(root.glob("*.txt")) + list((root / "cmake").glob("*.cmake"))
    for path in paths:
        rel = path.relative_to(root).as_posix()
        if not path.is_file() or rel.startswith("tests/run/") or rel == "scripts/architecture-doc.py":
            continue
        text = path.read_text(errors="replace")
        if path.suffix in (".cpp", ".h"):
            text = COMMENT.sub(" ", text)
        found[rel] = set(re.findall(r"\w+", text))
    return found


def check_names(root, doc):
    """Each name in backticks outside the samples: a path named there exists (from the repository's
    top, or src/ or tests/ for a path in them; a file name alone anywhere), and the words of a name
    (each longer than three letters) occur in the code, its tests, tools, scripts or build files: the
    parts of a name of the code together in one file. The script tests' fixtures and this check
    don't count."""
    code = code_words(root)
    files = {Path(f).name for f in code} | {p.name for p in (root / "scripts").glob("*")} | \
            {p.name for p in (root / "tests" / "run").glob("*")}
    prose = re.sub(r"```.*?```", "", doc, flags=re.S)
    problems = []
    for number, line in enumerate(prose.splitlines(), 1):
        for name in re.findall(r"`([^`]+)`", line):
            if re.fullmatch(r"[\w./-]+\.(?:h|cpp|sh|py)", name):
                if "/" in name:
                    if not any((root / base / name).is_file() for base in (".", "src", "tests")):
                        problems.append(f"docs/ARCHITECTURE.md names `{name}`, which is no file of the repository")
                elif name not in files:
                    problems.append(f"docs/ARCHITECTURE.md names `{name}`, which is no file of the repository")
                continue
            wanted = set(re.findall(r"[A-Za-z_]\w{3,}", name))
            # The parts of a name of the code (`logSinks().dailyFile`, `DocumentRec::DWGNO`) stand in
            # one file; a pattern's or a command's words (`<16 random hex digits>`) each somewhere.
            together = re.fullmatch(r"[\w:.>()-]+", name) is not None
            if wanted and not (any(wanted <= words for words in code.values()) if together
                               else wanted <= set().union(*code.values())):
                known = set().union(*code.values())
                gone = sorted(wanted - known) or sorted(wanted)
                what = f"the code knows no {', '.join(gone)}" if wanted - known else \
                    f"no file of the code holds {', '.join(gone)} together"
                problems.append(f"docs/ARCHITECTURE.md names `{name}`; {what}")
    return problems


MOST_WORDS = 5000


def check_length(doc):
    words = sum(1 for word in doc.split() if re.search(r"\w", word))
    if words <= MOST_WORDS:
        return []
    return [f"docs/ARCHITECTURE.md holds {words} words, over the {MOST_WORDS} a newcomer reads: say the same in "
            f"fewer, or leave out what the code's own comments say"]


def main(argv):
    root = Path(argv[1])
    doc = (root / "docs" / "ARCHITECTURE.md").read_text(encoding="utf-8")
    problems = check_layers(root, doc) + check_roads(root, doc) + check_samples(root, doc) + check_names(root, doc) + \
        check_length(doc)
    for problem in problems:
        print(problem)
    if not problems:
        print("architecture-doc: the layer drawing, the roads' drawings, the samples and the names hold for src/, "
              "within the document's length")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
