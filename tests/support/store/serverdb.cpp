/*
 * Puts a new installation's server tables and default rows into the base fixture's database and
 * gives tests short helpers to change and read them. The helpers that take a table name expect the
 * plain one and pass it through stored() and quoteName(), while values travel as bound parameters.
 * Writing helpers end in run(), which turns a refused statement into an assertion failure with its
 * SQL.
 */
#include "support/store/serverdb.h"

#include "datalayer/installschema.h"
#include "datalayer/winhelpers.h"
#include "store/serverschema.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"

namespace tavro::test {

using platform::Query;

void ServerDbTest::SetUp()
{
    BackendTest::SetUp();
    // A skip or failed assertion in the base's SetUp() leaves only that function, so without this
    // check the steps below would go on without a database.
    if (IsSkipped() || HasFatalFailure())
        return;
    useTestDatabase(backendDb(), central.path(), Conn::Tavro);
    ASSERT_TRUE(createTables(db(), serverSchema(), &ServerDbTest::stored));
    ASSERT_TRUE(seedServerDefaults(db(), &ServerDbTest::stored));
    captureStatusLines(lines);
}

QString ServerDbTest::stored(const QString& table) { return ReturnSQLTableName(QStringLiteral("TAVRO"), table); }

::testing::AssertionResult ServerDbTest::run(const QString& sql, const QVariantList& values)
{
    if (db().exec(sql, values))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sql.toStdString() << ": " << db().lastError().text.toStdString();
}

::testing::AssertionResult ServerDbTest::insert(const QString& table, const QList<QPair<QString, QVariant>>& values)
{
    QStringList columns;
    QStringList marks;
    QVariantList bound;
    // The three lists grow together, so the nth mark belongs to the nth value: columns a and b
    // give (a,b) VALUES (?,?).
    for (const auto& [column, value] : values) {
        columns << db().quoteName(column);
        marks << QStringLiteral("?");
        bound << value;
    }
    return run(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                   .arg(db().quoteName(stored(table)), columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
               bound);
}

::testing::AssertionResult ServerDbTest::setAll(const QString& table, const QString& column, const QVariant& value)
{
    return run(QStringLiteral("UPDATE %1 SET %2 = ?").arg(db().quoteName(stored(table)), db().quoteName(column)),
               {value});
}

int ServerDbTest::rows(const QString& table)
{
    // -1 tells a failed query from an empty table, which gives 0.
    Query q(db());
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(db().quoteName(stored(table)))) || !q.next())
        return -1;
    return q.value(0).toInt();
}

QVariant ServerDbTest::cell(const QString& table, const QString& column, const QString& keyColumn, const QString& key)
{
    // A failed query looks the same as no match.
    Query q(db());
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                    .arg(db().quoteName(column), db().quoteName(stored(table)), db().quoteName(keyColumn)),
                {key})
        || !q.next())
        return {};
    return q.value(0);
}

::testing::AssertionResult ServerDbTest::recreate(const QString& table, const QList<platform::ColumnDef>& columns)
{
    if (!db().dropTable(stored(table)) || !db().createTable(platform::TableDef{stored(table), columns}))
        return ::testing::AssertionFailure() << db().lastError().text.toStdString();
    return ::testing::AssertionSuccess();
}

bool ServerDbTest::logged(const QString& fragment) const
{
    for (const QString& line : lines) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

}  // namespace tavro::test
