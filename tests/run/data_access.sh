#!/usr/bin/env bash
# One data-access rule of docs/ARCHITECTURE.md (scripts/data-access.py CHECK): first the check is
# shown a small tree that breaks it and must name the breach, then it reads ours.
set -euo pipefail
check="$(dirname "$0")/../../scripts/data-access.py"
rule=${1:?check name}
src=${2:?source folder}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/lib" "$fixture/tools"
cat >"$fixture/src/lib/a.cpp" <<'CPP'
#include "a.h"
namespace tavro::lib {
// A comment may say PRAGMA, fsync(fd) or UPDATE x; only code and its statements count.
int rowsOf(DbConnection& db, const QString& table)
{
    Query q(db);
    if (db.kind() == platform::DbKind::Postgres)
        q.exec(QStringLiteral("SELECT reltuples FROM pg_class WHERE relname = ?"), {table});
    else
        q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(db.quoteName(table)));
    return q.next() ? q.value(0).toInt() : 0;
}
bool serverKind() { return localConfig().gstrDbKind == QLatin1String("ADOSQL"); }
void saveRow(DbConnection& db, const QString& key, const QString& value)
{
    Query update(db);
    update.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3")
                    .arg(db.quoteName("T"), db.quoteName("V"), db.textEquals("K")),
                {value, key});
    if (update.numRowsAffected() == 0)
        db.exec(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                    .arg(db.quoteName("T"), db.quoteName("K"), db.quoteName("V")),
                {key, value});
}
void find(DbConnection& db, const QString& name)
{
    Query q(db);
    q.exec(QStringLiteral("SELECT * FROM %1 WHERE UPPER(%2) = UPPER(?)").arg(db.quoteName("T"), db.quoteName("N")),
           {name});
    q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2 = "
                          "'%3'")
               .arg(db.quoteName("T"), db.quoteName("N"), name));
}
void keep(int fd)
{
    faultPoint(FaultKind::Rename);
    ::fsync(fd);
}
void markDone(DbConnection& db)
{
    db.exec(QStringLiteral("UPDATE DONELOG SET %1 = ?").arg(db.quoteName("DONE")), {true});
}
// The same breaches in other spellings.
void lowerCase(DbConnection& db, const QString& name)
{
    Query q(db);
    q.exec(QStringLiteral("select name from sqlite_master where type = 'table'"));
    q.exec(QStringLiteral("update %1 set %2 = true where lower(%3) = lower(?)")
               .arg(db.quoteName("T"), db.quoteName("F"), db.quoteName("N")), {name});
}
bool serverOnly(DbConnection& db) { return db.kind() == tavro::platform::DbKind::Postgres; }
QString kindName(DbConnection& db)
{
    switch (db.kind()) {
    case tavro::platform::DbKind::Sqlite:
        return QStringLiteral("Select the data set from the list");
    default:
        return QStringLiteral("update the server");
    }
}
bool isFileDriver(DbConnection& db) { return db.handle().driverName() == QLatin1String("QSQLITE"); }
QString driverShown(DbConnection& db) { return db.handle().driverName(); }
bool onServer(DbConnection& db) { return db.connectionName() == QLatin1String("tavro.sql"); }
}  // namespace tavro::lib
CPP
# What each check must say of the tree above.
case "$rule" in
  dialect) expected=("a.cpp:7: a question on the backend" "a.cpp:8: SQL of one backend (pg_class)"
                     "a.cpp:10: SQL of one backend (PRAGMA)" "a.cpp:47: SQL of one backend (sqlite_master)"
                     "a.cpp:51: a question on the backend" "a.cpp:55: a question on the backend"
                     "a.cpp:61: a question on the backend" "a.cpp:63: a question on the backend") ;;
  backend) expected=("a.cpp:13: the database kind read as text: gstrDbKind" "a.cpp:13: the database kind read as text: \"ADOSQL\""
                     "a.cpp:63: the database kind read as text: \"tavro.sql\"") ;;
  keywrites) expected=("a.cpp:15: saveRow inserts and updates rows with statements of its own") ;;
  textcompare) expected=("a.cpp:28: text compared in SQL of its own" "a.cpp:48: text compared in SQL of its own") ;;
  bound) expected=("a.cpp:30: a value written into the SQL" "a.cpp:47: a value written into the SQL") ;;
  names) expected=("a.cpp:8: a name written into the SQL" "a.cpp:41: a name written into the SQL"
                   "a.cpp:47: a name written into the SQL") ;;
  booleans) expected=("a.cpp:41: a C++ flag bound as a value" "a.cpp:48: a flag written into the SQL") ;;
  syncs) expected=("a.cpp:36: faultPoint(" "a.cpp:37: fsync(") ;;
  *) echo "no check $rule"; exit 2 ;;
esac
set +e
found=$(python3 "$check" "$rule" "$fixture")
status=$?
set -e
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || [ "$(grep -c '^  ' <<<"$found")" -ne ${#expected[@]} ]; then
  echo "the check passed the tree or blamed more than it breaks:"; echo "$found"; exit 1
fi

python3 "$check" "$rule" "$src"
