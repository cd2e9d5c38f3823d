/*
 * Sets up the document registers on either backend and reaches them by logical name. SetUp makes
 * the files and prepares the connections. The row helpers then each copy the table name, let
 * connectionFor map it and pick the connection, and run a statement with quoted names and bound
 * values. A test can so use the same logical names on both backends.
 */
#include "support/data/registerdb.h"

#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "support/data/sampledatabases.h"

#include <QDir>

namespace tavro::test {

void RegisterTest::SetUp()
{
    // The base resets the process state, so it has to run before any connection is prepared here.
    BackendTest::SetUp();
    // A skip or a fatal failure in the base only leaves the base's SetUp, so it is asked for here
    // before going on.
    if (IsSkipped() || HasFatalFailure())
        return;
    central = m_files.file(QStringLiteral("central"));
    QDir().mkpath(central);
    const QString data = m_files.file(QStringLiteral("data"));
    const QString user = m_files.file(QStringLiteral("user"));
    ASSERT_TRUE(makeRegisterFiles(data));
    ASSERT_TRUE(makeDesktopFile(user));
    useTestDatabase(backendDb(), central, std::nullopt);
    // The desktop database is a file on both backends, so it is prepared before the two part ways.
    prepareConnection(Conn::Desktop, user + QStringLiteral("/DESKTOP2000.MDB"));
    if (GetParam() == platform::DbKind::Postgres) {
        // One PostgreSQL database holds all three registers, so the table names are mapped by
        // register, the same way the program finds them.
        for (const auto& [which, name] :
             {std::pair{RegisterDb::Main, "MAIN"}, {RegisterDb::Arch, "ARCH"}, {RegisterDb::Scan, "SCAN"}}) {
            const QString logical = QString::fromLatin1(name);
            ASSERT_TRUE(createTables(db(), registerSchema(which),
                                     [&logical](const QString& table) { return ReturnSQLTableName(logical, table); }));
        }
        return;
    }
    prepareConnection(Conn::Main, data + QStringLiteral("/HALDB.MDB"));
    prepareConnection(Conn::Arch, data + QStringLiteral("/ARCHDB.MDB"));
    prepareConnection(Conn::Scan, data + QStringLiteral("/SCANDB.MDB"));
}

// The table name is passed by reference because OpenDBTable may change it to the stored name; for
// DESKTOP it stays as given. The checks are EXPECT, since ASSERT can't be used in a function that
// returns a value, so a failed open is recorded and the connection returned all the same.
platform::DbConnection RegisterTest::connectionFor(const QString& logicalName, QString& table)
{
    if (logicalName == QLatin1String("DESKTOP")) {
        EXPECT_TRUE(OpenDesktopDB());
        return connectionOf(Conn::Desktop);
    }
    platform::DbConnection cn;
    int wasOpen = 0;
    OpenDBTable(table, logicalName, cn, wasOpen);
    EXPECT_TRUE(cn.isValid()) << logicalName.toStdString();
    return cn;
}

void RegisterTest::insertRow(const QString& logicalName, const QString& table, const ColumnValues& values)
{
    QString stored = table;
    platform::DbConnection cn = connectionFor(logicalName, stored);
    QStringList columns;
    QStringList marks;
    // Names, marks and values grow in one loop, so the nth mark belongs to the nth value: two
    // pairs give two quoted names, "?, ?" and two bound values.
    QVariantList bound;
    for (const auto& [column, value] : values) {
        columns << cn.quoteName(column);
        marks << QStringLiteral("?");
        bound << value;
    }
    ASSERT_TRUE(
        cn.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(cn.quoteName(stored), columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                bound))
        << cn.lastError().text.toStdString();
}

namespace {

// Adds its values to bound in the order of its marks. Without pairs it returns an empty text, so
// the statement covers the whole table. A null value matches no row, as "= NULL" is not true in
// SQL.
QString whereClause(const platform::DbConnection& cn, const ColumnValues& where, QVariantList& bound)
{
    QStringList conditions;
    for (const auto& [column, value] : where) {
        conditions << cn.quoteName(column) + QStringLiteral(" = ?");
        bound << value;
    }
    return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

}  // namespace

QVariantList RegisterTest::columnValues(const QString& logicalName, const QString& table, const QString& column,
                                        const ColumnValues& where)
{
    QString stored = table;
    platform::DbConnection cn = connectionFor(logicalName, stored);
    QVariantList bound;
    // The text is built before the query runs, which is also what fills bound.
    const QString sql = QStringLiteral("SELECT %1 FROM %2").arg(cn.quoteName(column), cn.quoteName(stored))
                        + whereClause(cn, where, bound) + QStringLiteral(" ORDER BY 1");
    platform::Query q(cn);
    EXPECT_TRUE(q.exec(sql, bound)) << q.error().text.toStdString();
    QVariantList out;
    while (q.next())
        out << q.value(0);
    return out;
}

// Returns -1 after a failure, so that it can't pass for an empty table.
int RegisterTest::rowCount(const QString& logicalName, const QString& table, const ColumnValues& where)
{
    QString stored = table;
    platform::DbConnection cn = connectionFor(logicalName, stored);
    QVariantList bound;
    platform::Query q(cn);
    const QString sql =
        QStringLiteral("SELECT COUNT(*) FROM %1").arg(cn.quoteName(stored)) + whereClause(cn, where, bound);
    if (!q.exec(sql, bound) || !q.next()) {
        ADD_FAILURE() << q.error().text.toStdString();
        return -1;
    }
    return q.value(0).toInt();
}

}  // namespace tavro::test
