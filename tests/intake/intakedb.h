#pragma once
// The server database and the main register of one backend, reached as the intake reaches them:
// under SQLite the test's file serves as Tavro.mdb and HALDB.MDB, under PostgreSQL the test's
// database holds the "-TAVRO" tables and the register tables.

#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/winhelpers.h"
#include "platform/db.h"
#include "store/fieldmaps.h"
#include "store/generalsettings.h"
#include "store/serverschema.h"
#include "store/statuslog.h"
#include "store/sublog.h"
#include "store/templates.h"
#include "store/workflowrules.h"
#include "support/data/sampledatabases.h"
#include "support/data/workstation.h"
#include "support/printtext.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <QStringList>
#include <QVariantMap>

#include <ostream>

namespace tavro::test {

// The attachment field map of a drawing's description: its file name, and the number, sheet,
// revision text and title that go into the register's fields of the same role.
inline void mapDrawingAttachFields()
{
    QList<AttachFieldRecord>& map = fieldMaps().gudtAttachFields;
    map.clear();
    for (const auto& [role, xnField] : {std::pair{"FILENAME", ""},
                                        {"DWGNO", "DWGNO"},
                                        {"SHEETNO", "SHEETNO"},
                                        {"REVD", "REVDESCRIPTION"},
                                        {"TITLE", "TITLE"}}) {
        AttachFieldRecord f;
        f.SYSFIELD = QString::fromLatin1(role);
        f.XNFIELD = QString::fromLatin1(xnField);
        map << f;
    }
}

class IntakeDbTest : public WorkstationTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The working folder is the test's own: the default (the system's temporary folder) is
        // shared with every test running beside it.
        generalSettings().gstrTempDir = central.path() + QStringLiteral("/temp/");
        useTestDatabase(backendDb(), central.path(), Conn::Tavro);
        if (GetParam() == platform::DbKind::Sqlite)
            prepareConnection(Conn::Main, backendDb().sqliteFile());
        ASSERT_TRUE(createTables(db(), serverSchema(), server));
        ASSERT_TRUE(seedServerDefaults(db(), server));
        ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Main), main));
        captureStatusLines(logged);
    }
    // Stored names of a server table and of a main-register table.
    static QString server(const QString& table) { return ReturnSQLTableName(QStringLiteral("TAVRO"), table); }
    static QString main(const QString& table) { return ReturnSQLTableName(QStringLiteral("HALDB"), table); }

    ::testing::AssertionResult insert(const QString& storedTable, const QVariantMap& values)
    {
        QStringList names;
        QStringList marks;
        QVariantList bound;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            names << db().quoteName(it.key());
            marks << QStringLiteral("?");
            bound << it.value();
        }
        if (!db().exec(
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(db().quoteName(storedTable), names.join(QLatin1String(", ")), marks.join(QLatin1String(", "))),
                bound))
            return ::testing::AssertionFailure() << db().lastError().text.toStdString();
        return ::testing::AssertionSuccess();
    }

    // Every value of one column, in key order of another column.
    QVariantList columnValues(const QString& storedTable, const QString& column, const QString& where = {},
                              const QVariantList& values = {})
    {
        QVariantList result;
        platform::Query q(db());
        QString sql = QStringLiteral("SELECT %1 FROM %2").arg(db().quoteName(column), db().quoteName(storedTable));
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where;
        if (!q.exec(sql, values))
            return {QStringLiteral("<query failed: %1>").arg(q.error().text)};
        while (q.next())
            result << q.value(0);
        return result;
    }

    // ERRORLOG rows as "type|description|action|subid".
    QStringList errorRows()
    {
        QStringList result;
        platform::Query q(db());
        if (!q.exec(QStringLiteral("SELECT %1, %2, %3, %4 FROM %5")
                        .arg(db().quoteName("ERRORTYPE"), db().quoteName("ERRORDESCRIPTION"),
                             db().quoteName("ERRORACTION"), db().quoteName("SUBID"),
                             db().quoteName(server(QStringLiteral("ERRORLOG"))))))
            return {q.error().text};
        while (q.next())
            result << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                  q.value(3).toString()}
                          .join(QLatin1Char('|'));
        return result;
    }

    QString loggedText() const { return logged.join(QLatin1Char('|')); }

    // A table of the test's database under another name, as a read under a run finds it gone.
    ::testing::AssertionResult renameTable(const QString& storedTable, const QString& newName)
    {
        if (db().exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2")
                          .arg(db().quoteName(storedTable), db().quoteName(newName))))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << db().lastError().text.toStdString();
    }
    // Renames the table (to its name and "AWAY") the moment the n-th status line holding the
    // fragment is written, so the statement after that line finds it gone while the ones before
    // it did not; the lines are captured as before. putTableBack() names it as it was.
    void loseTableAtLine(const QString& fragment, const QString& storedTable, int nth = 1)
    {
        setActivityListSink([this, fragment, storedTable, nth, seen = 0](const QString& line) mutable {
            logged << line.section(QLatin1Char('\t'), 1);
            if (logged.constLast().contains(fragment) && ++seen == nth) {
                EXPECT_TRUE(renameTable(storedTable, storedTable + QStringLiteral("AWAY")));
            }
        });
    }
    ::testing::AssertionResult putTableBack(const QString& storedTable)
    {
        captureStatusLines(logged);
        return renameTable(storedTable + QStringLiteral("AWAY"), storedTable);
    }

    // The main register's folder links as "folder>content", sorted.
    QStringList folderLinks()
    {
        QStringList result;
        platform::Query q(db());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1, %2 FROM %3")
                               .arg(db().quoteName(QStringLiteral("Fdwgno")), db().quoteName(QStringLiteral("cDwgNo")),
                                    db().quoteName(main(QStringLiteral("FOLDERTBL"))))));
        while (q.next())
            result << q.value(0).toString() + QLatin1Char('>') + q.value(1).toString();
        result.sort();
        return result;
    }

    // A logged submission with its application form (sheet AF of "<SubID>/A") in the main register
    // and, when a run is given, the form's workflow run (its states are the caller's).
    void registerForm(const SubLogRecord& submission, const QString& runId = {})
    {
        ASSERT_TRUE(subSaveSubLog(submission));
        const QString form = submission.SubID + QStringLiteral("/A");
        ASSERT_TRUE(insert(main(QStringLiteral("NEWMAIN")), {{QStringLiteral("DWGNO"), form},
                                                             {QStringLiteral("SHEETNO"), QStringLiteral("AF")},
                                                             {QStringLiteral("EXT"), QStringLiteral(".PDF")},
                                                             {QStringLiteral("DBSOURCE"), QStringLiteral("MAIN")},
                                                             {QStringLiteral("XNUSER1"), submission.SubID},
                                                             {QStringLiteral("REV"), 0},
                                                             {QStringLiteral("ARCHIVE"), 0}}));
        if (!runId.isEmpty()) {
            ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWDOCS")),
                               {{QStringLiteral("DocId"), runId},
                                {QStringLiteral("Document"), form + QStringLiteral(",AF,MAIN")},
                                {QStringLiteral("Complete"), 0}}));
        }
    }

    // The archive register beside the main one, for revisions (they archive what they follow).
    void addArchiveRegister()
    {
        if (GetParam() == platform::DbKind::Sqlite) {
            const QString archive = central.path() + QStringLiteral("/data/ARCHDB.MDB");
            ASSERT_TRUE(makeSqliteFile(archive, registerSchema(RegisterDb::Arch)));
            prepareConnection(Conn::Arch, archive);
        } else {
            ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Arch),
                                     [](const QString& t) { return ReturnSQLTableName(QStringLiteral("ARCH"), t); }));
        }
    }

    TempDir central;
    QStringList logged;
};

}  // namespace tavro::test
