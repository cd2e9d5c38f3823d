#pragma once
// A register laid out as a new installation has it, reached the way the program reaches it:
// the main register (HALDB) on the test's database and the archive register (ARCH) beside it:
// a second SQLite file, or the "-ARCH" tables of the one PostgreSQL database. Rows are put in
// and read back through the logical names.

#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "support/data/sampledatabases.h"
#include "support/data/workstation.h"

#include <QPair>
#include <QSqlRecord>
#include <QVariantMap>

namespace tavro::test {

using Values = QList<QPair<const char*, QVariant>>;

class RegisterTest : public WorkstationTest {
protected:
    void SetUp() override
    {
        WorkstationTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        useTestDatabase(testDb(), m_dir.path(), Conn::Main);
        ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Main)));
        if (GetParam() == platform::DbKind::Postgres) {
            ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Arch),
                                     [](const QString& t) { return ReturnSQLTableName(QStringLiteral("ARCH"), t); }));
        } else {
            const QString arch = m_dir.file(QStringLiteral("ARCHDB.MDB"));
            ASSERT_TRUE(makeSqliteFile(arch, registerSchema(RegisterDb::Arch)));
            prepareConnection(Conn::Arch, arch);
        }
    }

    // The connection and stored name of a register table, as the program's routines get them.
    platform::Db tableOf(const QString& logical, QString& table)
    {
        platform::Db cn;
        int alreadyOpen = 0;
        OpenDBTable(table, logical, cn, alreadyOpen);
        return cn;
    }

    void insert(const QString& logical, const QString& table, const Values& values)
    {
        QString name = table;
        platform::Db cn = tableOf(logical, name);
        QStringList columns, marks;
        QVariantList bound;
        for (const auto& [column, value] : values) {
            columns << cn.quoteName(QString::fromLatin1(column));
            marks << QStringLiteral("?");
            bound << value;
        }
        ASSERT_TRUE(cn.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(cn.quoteName(name), columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                            bound))
            << cn.lastError().text.toStdString();
    }
    void insert(const QString& table, const Values& values) { insert(QStringLiteral("MAIN"), table, values); }

    // Every row of the table, ordered by the columns given, as column (upper case) -> value.
    QList<QVariantMap> rows(const QString& logical, const QString& table, const QStringList& orderBy = {})
    {
        QString name = table;
        platform::Db cn = tableOf(logical, name);
        platform::Query q(cn);
        QString sql = QStringLiteral("SELECT * FROM %1").arg(cn.quoteName(name));
        QStringList order;
        for (const QString& column : orderBy)
            order << cn.quoteName(column);
        if (!order.isEmpty())
            sql += QStringLiteral(" ORDER BY ") + order.join(QLatin1Char(','));
        QList<QVariantMap> out;
        EXPECT_TRUE(q.exec(sql)) << q.error().text.toStdString();
        while (q.next()) {
            QVariantMap row;
            const QSqlRecord record = q.raw().record();
            for (int i = 0; i < record.count(); ++i)
                row.insert(record.fieldName(i).toUpper(), q.value(i));
            out << row;
        }
        return out;
    }
    QList<QVariantMap> rows(const QString& table, const QStringList& orderBy = {})
    {
        return rows(QStringLiteral("MAIN"), table, orderBy);
    }

    TempDir m_dir;
};

}  // namespace tavro::test
