#!/usr/bin/env python3
"""Keeps the data-access rules of docs/ARCHITECTURE.md ("Data access").

  data-access.py CHECK ROOT      runs one check over ROOT/src and ROOT/tools; prints each breach
                                 with its file and line and fails when there is one

The checks (each a CTest test of its own through tests/run/data_access.sh):

  dialect     SQL of one backend (PRAGMA, sqlite_master, pg_catalog, ctid, COLLATE, …) and
              questions on the backend (DbKind compared, the driver's or a connection's name
              compared, a dialect asked for by name) only in the dialect files
  backend     the database kind's text ("ADOSQL", "ADOACCESS", gstrDbKind, and "tavro.sql", the
              name of the server database's connection) only where the installation's settings
              are read and written, and where isSqlKind() and the connections live: everything
              else asks isSqlKind() or DbConnection::isFile()
  keywrites   no routine both inserts and updates rows by their key with statements of its own:
              such a write goes through DbConnection::updateOrInsert or insertOrUpdateSql
  textcompare no case folding, trimming or LIKE in SQL outside the platform: text compares through
              DbConnection::textEquals and textLike
  bound       no quoted value in SQL outside the platform: values are bound parameters
  names       no table or column named in SQL text outside the platform: names come in through
              DbConnection::quoteName (or a helper built on it)
  booleans    no C++ true/false bound to a statement and no TRUE/FALSE in SQL outside the
              platform: a flag is stored as -1 or 0 through DbConnection::toDbBool
  syncs       fsync, fdatasync and faultPoint only in the durable files and the data-access seam

Each allowance below names a file (or folder), on how many lines it may have findings at most
("-": any) and why.

Limits: it reads the text, not C++. SQL is found as string literals (comments dropped, adjacent
ones joined) that hold SQL words in capitals or begin as a statement in lower case ("select name
from …"), and its words are then matched in any case; a routine is the text between a `{` and a
`}` at the start of a line. A question on the backend is a DbKind compared or in a `case`, however
qualified, or the driver's or a connection's name compared (`driverName()`, `connectionName()`); a
kind or a name held in a variable and compared there is not seen. What a
statement gets through `.arg()` is not followed: that table and column names pass quoteName is
a convention (docs/ARCHITECTURE.md says so).
"""
import re
import sys
from pathlib import Path

DIALECT_FILES = {"src/platform/dbsqlite.cpp", "src/platform/dbpostgres.cpp", "src/platform/dbdialect.cpp",
                 "src/platform/dbdialect.h"}

# file -> (most findings, why)
ALLOWED = {
    "dialect": {
        "tools/bench-intake.cpp": (3, "the bench's figures: PostgreSQL's WAL syncs (pg_stat_wal) and a prefilled "
                                      "server register vacuumed before the timed run"),
    },
    "backend": {
        "src/datalayer/connections.cpp": (5, "isSqlKind() itself, OpenTavro's file kind, and the server database's "
                                             "connection named"),
        "src/datalayer/configfiles.cpp": (5, "the configuration's item 7 read as the kind"),
        "src/datalayer/datasets.cpp": (4, "a data set's kind as the data-set list writes it"),
        "src/datalayer/startup.cpp": (2, "the start-up sets the kind and refuses an unknown one"),
        "src/datalayer/opendatabases.cpp": (1, "the kind of the data set a switch to the local one leaves, "
                                               "looked up by its folders"),
        "src/datalayer/sampleconfig.h": (1, "the kind a sample installation's configuration names"),
        "src/datalayer/sampleconfig.cpp": (1, "the kind a sample installation's configuration names"),
        "src/datalayer/localconfig.h": (1, "the kind's declaration"),
        "src/datalayer/schemaupkeep.cpp": (1, "the kind handed to fnOpenCatalog and subCloseCatalog"),
        "src/shell/frmlogin.cpp": (1, "the kind of the data set the login shows"),
        "tools/make-sample.cpp": (4, "the kind of the installation the sample maker writes"),
    },
    "keywrites": {
        "src/platform/dbcatalogue.cpp": ("-", "updateOrInsert and insertOrUpdateSql themselves"),
    },
    "textcompare": {
        "src/platform": ("-", "textEquals, textLike and the dialects that write them"),
        "src/datalayer/datasets.cpp": (1, "the data sets listed in name order whatever their case (no look-up)"),
    },
    "bound": {
        "src/platform": ("-", "the dialects' catalogue queries and settings"),
        "src/store/sublog.cpp": (1, "the status line \"SLL:SELECT …\" that the log has always shown, not a statement"),
    },
    "names": {
        "src/platform": ("-", "the dialects' catalogue queries"),
        "tools/bench-intake.cpp": (1, "the bench's figures: PostgreSQL's WAL syncs (pg_stat_wal)"),
    },
    "booleans": {
        "src/platform": ("-", "toDbBool itself and the dialects"),
    },
    "syncs": {
        "src/platform/durablefile.cpp": ("-", "the durable files"),
        "src/platform/faultpoints.h": ("-", "the fault points themselves"),
        "src/platform/dbquery.cpp": (1, "the data-access seam: a statement's fault point"),
        "src/platform/dbwork.cpp": (1, "the data-access seam: a commit's fault point"),
        "src/platform/maildir.cpp": (1, "Maildir::markHanding's own fault point"),
        "tools/bench-intake.cpp": (2, "the bench's bare work: plain writes and fsync on purpose"),
    },
}

SQL_WORDS = re.compile(r"\b(SELECT|INSERT INTO|UPDATE|DELETE FROM|CREATE|ALTER TABLE|DROP|WHERE|FROM|SET|VALUES|"
                       r"ORDER BY|GROUP BY|PRAGMA|SHOW|VACUUM|COUNT\(\*\))\b")
# A statement in lower case: it starts with a statement's own words. (Capitalised, "Select the
# data set from the list" is a sentence, not SQL.)
LOWER_SQL = re.compile(r"\s*(select\s[\s\S]*\bfrom\b|select\s+(count|\d|\*)|insert\s+(or\s+\w+\s+)?into\b|"
                       r"update\s+\S+\s+set\b|delete\s+from\b|replace\s+into\b|"
                       r"create\s+(unique\s+|temp\s+|temporary\s+)?(table|index|view|schema|trigger|sequence)\b|"
                       r"alter\s+table\b|drop\s+(table|index|view|schema|trigger|sequence)\b|pragma\s+\w|"
                       r"vacuum\b|with\s+(recursive\s+)?\w+\s+as\b|show\s+\w+|begin(\s+\w+)?\s*;?\s*$)")
ONE_BACKEND = re.compile(
    r"\bPRAGMA\b|\bsqlite_\w+|\bpg_\w+|\bctid\b|\browid\b|\bCOLLATE\b|\bAUTOINCREMENT\b|\bSERIAL\b|\bILIKE\b|"
    r"information_schema|^\s*SHOW\b|\bto_regclass\b|\bnextval\b|\bcurrent_schema\b|\bIFNULL\b|\bGLOB\b|"
    r"\bstrftime\b|\bjulianday\b|\bdate_trunc\b|\bINSERT OR\b|\bREPLACE INTO\b|\bBEGIN (IMMEDIATE|EXCLUSIVE)\b|"
    r"\bVACUUM\b|::(int|integer|bigint|text|tid|oid|regclass|date|timestamp|varchar|numeric)\b|`", re.I)
BACKEND_CODE = re.compile(r"[=!]=\s*(\w+\s*::\s*)*DbKind\s*::|DbKind\s*::\s*\w+\s*[=!]=|"
                          r"\bcase\s+(\w+\s*::\s*)*DbKind\s*::|\b(postgresDialect|sqliteDialect)\s*\(|"
                          r"\b(driverName|connectionName)\s*\(\s*\)\s*"
                          r"([=!]=|\.\s*(compare|startsWith|endsWith|contains)\b)|"
                          r"[=!]=\s*(\w+\s*(\.|->)\s*)*(driverName|connectionName)\s*\(|"
                          r"[=!]=\s*(\w+\s*\(\s*)?\"Q(SQLITE|PSQL)\w*\"|\"Q(SQLITE|PSQL)\w*\"\s*\)?\s*[=!]=")
KIND_TEXT = re.compile(r'"ADO-?(SQL|ACCESS)"|\bgstrDbKind\b|"tavro\.sql"')
OWN_FOLDING = re.compile(r"\b(UPPER|LOWER|RTRIM|LTRIM|TRIM)\s*\(|\bLIKE\b", re.I)
QUOTED_VALUE = re.compile(r"'")
NAMED = re.compile(r"\b(FROM|INTO|UPDATE|JOIN|TABLE)\s+[A-Za-z_\[\"]|"
                   r"\b(WHERE|AND|OR|SET|BY|ON|SELECT)\s+[A-Za-z_\[]\w*\]?\s*(=|<>|<|>|,|\bIS\b|\bIN\b|\bLIKE\b)", re.I)
SQL_FLAG = re.compile(r"\b(TRUE|FALSE)\b", re.I)
BOUND_FLAG = re.compile(r"<<\s*(true|false)\b|QVariant\s*[({]\s*(true|false)\b")
SYNCS = re.compile(r"\b(fsync|fdatasync|syncfs|sync_file_range|faultPoint)\s*\(|\b(O_SYNC|O_DSYNC)\b")


def lex(text):
    """The text with comments blanked (newlines kept) and its string literals: (offset, body)."""
    out, literals, i, n = [], [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            if not m or end < 0:
                out.append(c)
                i += 1
                continue
            literals.append((i, text[i + m.end():end]))
            j = end + len(m.group(1)) + 2
            out.append(text[i:j])
            i = j
        elif c == '"' or (c == "'" and i > 0 and not text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if c == '"':
                literals.append((i, text[i + 1:j]))
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out), literals


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def routines(code):
    """(start, end, name) of each routine: a `{` at the start of a line to the next `}` there."""
    for m in re.finditer(r"^\{", code, re.M):
        end = re.compile(r"^\}", re.M).search(code, m.end())
        # The name is on the last line before the brace that starts at the line's beginning.
        heads = [line for line in code[:m.start()].splitlines()[-12:] if line[:1].isalpha() or line.startswith("[[")]
        name = re.findall(r"([A-Za-z_][\w:~]*)\s*\(", heads[-1]) if heads else []
        yield m.start(), end.end() if end else len(code), name[0] if name else "?"


def sql_statements(code, literals):
    """The SQL of each statement: its adjacent literals joined (offset of the first, text)."""
    groups, last_end = [], -1
    for offset, body in literals:
        between = code[last_end:offset] if last_end >= 0 else ""
        if groups and re.fullmatch(r"[\s)]*(\+\s*)?(QStringLiteral|QLatin1String|QString::fromLatin1)?\s*\(?\s*",
                                   between):
            groups[-1] = (groups[-1][0], groups[-1][1] + body)
        else:
            groups.append((offset, body))
        last_end = offset + len(body) + 2
    return [(o, s) for o, s in groups if SQL_WORDS.search(s) or LOWER_SQL.match(s)]


def findings(check, rel, text):
    code, literals = lex(text)
    found = []
    if check == "dialect" and rel not in DIALECT_FILES:
        for offset, sql in sql_statements(code, literals):
            for m in ONE_BACKEND.finditer(sql):
                found.append((line_of(text, offset), f"SQL of one backend ({m.group(0)}): {sql.strip()[:80]}"))
        for m in BACKEND_CODE.finditer(code):
            found.append((line_of(text, m.start()), f"a question on the backend: {m.group(0).strip()}"))
    elif check == "backend":
        for m in KIND_TEXT.finditer(code):
            found.append((line_of(text, m.start()), f"the database kind read as text: {m.group(0)}"))
    elif check == "keywrites":
        statements = sql_statements(code, literals)
        for start, end, name in routines(code):
            inside = [s for o, s in statements if start <= o < end]
            inserts = any(re.match(r"\s*INSERT INTO\b", s) for s in inside)
            updates = any(re.match(r"\s*UPDATE\b", s) for s in inside)
            if inserts and updates:
                found.append((line_of(text, start), f"{name} inserts and updates rows with statements of its own"))
    elif check in ("textcompare", "bound"):
        pattern = OWN_FOLDING if check == "textcompare" else QUOTED_VALUE
        what = "text compared in SQL of its own" if check == "textcompare" else "a value written into the SQL"
        for offset, sql in sql_statements(code, literals):
            if pattern.search(sql):
                found.append((line_of(text, offset), f"{what}: {sql.strip()[:80]}"))
    elif check == "names":
        for offset, sql in sql_statements(code, literals):
            if NAMED.search(sql):
                found.append((line_of(text, offset), f"a name written into the SQL: {sql.strip()[:80]}"))
    elif check == "booleans":
        for offset, sql in sql_statements(code, literals):
            if SQL_FLAG.search(sql):
                found.append((line_of(text, offset), f"a flag written into the SQL: {sql.strip()[:80]}"))
        for m in BOUND_FLAG.finditer(code):
            found.append((line_of(text, m.start()), f"a C++ flag bound as a value: {m.group(0)}"))
        for m in re.finditer(r"\b(exec|updateOrInsert)\s*\(", code):
            depth, j = 1, m.end()
            while j < len(code) and depth:
                depth += {"(": 1, ")": -1}.get(code[j], 0)
                j += 1
            arguments = re.sub(r"toDbBool\s*\([^()]*\)", "", re.sub(r'"(?:[^"\\\n]|\\.)*"', '""', code[m.end():j]))
            if re.search(r"\b(true|false)\b", arguments):
                found.append((line_of(text, m.start()), "a C++ flag bound as a value"))
    elif check == "syncs":
        for m in SYNCS.finditer(code):
            found.append((line_of(text, m.start()), f"{m.group(0).strip()} outside the durable files"))
    return found


def allowance(check, rel):
    for place, (most, why) in ALLOWED.get(check, {}).items():
        if rel == place or rel.startswith(place + "/"):
            return most, why
    return 0, None


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("dialect", "backend", "keywrites", "textcompare", "bound", "names",
                                                  "booleans", "syncs"):
        print(__doc__)
        return 2
    check, root = sys.argv[1], Path(sys.argv[2])
    bad = False
    for folder in ("src", "tools"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            rel = path.relative_to(root).as_posix()
            found = findings(check, rel, path.read_text(encoding="utf-8", errors="replace"))
            most, _ = allowance(check, rel)
            if not found or most == "-" or len({line for line, _ in found}) <= most:
                continue
            bad = True
            more = f" (more than the {most} allowed)" if most else ""
            print(f"{rel}{more}:")
            for line, what in found:
                print(f"  {rel}:{line}: {what}")
    if not bad:
        print(f"data-access {check}: kept")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
