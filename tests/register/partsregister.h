#pragma once
// The document register with its parts database beside it (HALPART.MDB, or the "-PARTS" tables
// of the one PostgreSQL database), and documents saved the way the register saves them.

#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/serversettings.h"
#include "datalayer/users.h"
#include "register/savedoc.h"
#include "support/data/registerdb.h"
#include "support/data/sampledatabases.h"

namespace tavro::test {

class PartsRegisterTest : public RegisterTest {
protected:
    void SetUp() override
    {
        RegisterTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (GetParam() == platform::DbKind::Postgres) {
            ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Parts), [](const QString& table) {
                return ReturnSQLTableName(QStringLiteral("PARTSDB"), table);
            }));
        } else {
            const QString parts = m_partsDir.file(QStringLiteral("HALPART.MDB"));
            ASSERT_TRUE(makeSqliteFile(parts, registerSchema(RegisterDb::Parts)));
            prepareConnection(Conn::Parts, parts);
        }
    }
    // Saves a new document into the register; fields set by the caller first.
    DocumentRec saveDoc(const QString& registerName, const QString& dwgNo, const QString& sheetNo,
                        const std::function<void(DocumentRec&)>& fill = {})
    {
        DocumentRec doc;
        doc.DWGNO = dwgNo;
        doc.SHEETNO = sheetNo;
        doc.DBSOURCE = registerName;
        if (fill)
            fill(doc);
        QString key = dwgNo, sheet = sheetNo, reg = registerName;
        const Outcome<QString> saved = fnSaveDoc(key, sheet, QStringLiteral("NEW"), reg, doc);
        EXPECT_TRUE(saved) << saved.error().toStdString();
        return doc;
    }

    // The rows of a table as "value|value" texts of the columns, ordered by the ID the database
    // numbered them with (or by the columns when the table has none).
    QStringList rowTexts(const QString& logical, const QString& table, const QStringList& columns,
                         const QString& orderBy = QStringLiteral("ID"))
    {
        QString stored = table;
        platform::DbConnection cn = connectionFor(logical, stored);
        QStringList quoted;
        for (const QString& column : columns)
            quoted << cn.quoteName(column);
        platform::Query q(cn);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                               .arg(quoted.join(QLatin1Char(',')), cn.quoteName(stored),
                                    orderBy.isEmpty() ? quoted.join(QLatin1Char(',')) : cn.quoteName(orderBy))))
            << q.error().text.toStdString();
        QStringList out;
        while (q.next()) {
            QStringList values;
            for (int i = 0; i < columns.size(); ++i)
                values << q.value(i).toString();
            out << values.join(QLatin1Char('|'));
        }
        return out;
    }

    TempDir m_partsDir;
};

}  // namespace tavro::test
