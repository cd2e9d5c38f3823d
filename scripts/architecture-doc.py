#!/usr/bin/env python3
"""Checks the claims of docs/ARCHITECTURE.md that its drawings and samples make about src/.

  layers    the layer drawing of "## Layers" names the libraries in the order tests/run/layers.sh
            keeps (top to bottom), and every folder of src/ is one of them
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

  architecture-doc.py ROOT   runs all four; fails naming each claim the code does not bear out
"""
import re
import sys
from pathlib import Path

ROAD_LIBRARIES = {"One package": "intake", "One mail": "mailintake"}
# The package road's headers the per-mail road includes, as "## The two roads of the intake" names them.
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
    script = (root / "tests" / "run" / "layers.sh").read_text()
    order = re.search(r'^order="([^"]+)"', script, re.M).group(1).split()
    layers_section = doc.split("## Layers", 1)[1].split("\n## ", 1)[0]
    drawing = next(b for b in blocks(layers_section))[2]
    drawn = [m.group(1) for line in drawing if (m := re.match(r" (\w+)\s", line))]
    problems = []
    if list(reversed(drawn)) != order:
        problems.append(f"the layer drawing reads {' '.join(drawn)} from the top; tests/run/layers.sh keeps "
                        f"{' '.join(reversed(order))}")
    folders = sorted(p.name for p in (root / "src").iterdir() if p.is_dir())
    for folder in folders:
        if folder not in drawn:
            problems.append(f"src/{folder} is a library the layer drawing does not show")
    return problems


def includes(path):
    if not path.exists():
        return set()
    return set(re.findall(r'^#include "([\w/]+\.h)"', path.read_text(), re.M))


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
            seen = set().union(*(includes(src / lib / f"{f}.cpp") | includes(src / lib / f"{f}.h") for f in files))
            for header in sorted(headers - seen):
                if header not in {f"{lib}/{f}.h" for f in files}:
                    problems.append(f"docs/ARCHITECTURE.md:{start + number}: the step {module} names {header}, "
                                    f"which {' or '.join(f'src/{lib}/{f}.cpp' for f in sorted(files))} does not include")
    for path in sorted((src / "mailintake").glob("*")):
        for header in sorted(includes(path)):
            if header.startswith("intake/") and header not in ROAD_CROSSINGS:
                problems.append(f"src/mailintake/{path.name} includes {header}: the per-mail road calls the package road "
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


def check_names(root, doc):
    """Each name in backticks outside the samples: a file named there exists in the repository, and
    each word of it longer than three letters occurs in the code, its tests, tools or scripts."""
    files, words = set(), set()
    for folder in ("src", "tests", "tools", "scripts", ".ci"):
        for path in (root / folder).rglob("*"):
            if path.is_file():
                files.add(path.name)
                words.update(re.findall(r"\w+", path.read_text(errors="replace")))
    for path in root.glob("*.txt"):
        words.update(re.findall(r"\w+", path.read_text(errors="replace")))
    prose = re.sub(r"```.*?```", "", doc, flags=re.S)
    problems = []
    for number, line in enumerate(prose.splitlines(), 1):
        for name in re.findall(r"`([^`]+)`", line):
            if re.fullmatch(r"[\w./-]+\.(?:h|cpp|sh|py)", name):
                if Path(name).name not in files:
                    problems.append(f"docs/ARCHITECTURE.md names `{name}`, which is no file of the repository")
                continue
            gone = [w for w in re.findall(r"[A-Za-z_]\w{3,}", name) if w not in words]
            if gone:
                problems.append(f"docs/ARCHITECTURE.md names `{name}`; the code knows no {', '.join(gone)}")
    return problems


def main(argv):
    root = Path(argv[1])
    doc = (root / "docs" / "ARCHITECTURE.md").read_text(encoding="utf-8")
    problems = check_layers(root, doc) + check_roads(root, doc) + check_samples(root, doc) + check_names(root, doc)
    for problem in problems:
        print(problem)
    if not problems:
        print("architecture-doc: the layer drawing, the roads' drawings, the samples and the names hold for src/")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
