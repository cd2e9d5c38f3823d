/*
 * Builds a fixture that runs its tests on SQLite or on the other backend, as GetParam() says.
 * SetUp lets the base class prepare the databases, then points the shared settings at the
 * submission table and the id fields, and creates that table. A test puts rows in with
 * submission(), subRow() and document(), tied together by the submission id, and reads single
 * values back through value(), which the shorter readers call with table and key column filled in.
 * refuseSaving() turns later updates of one register row into database errors.
 */
#pragma once
// The databases of the broker's tests: the task list's (tasksdb.h), a site's submission table (AppDetails), the two id fields of the register set to
// XNUSER1 (submission id) and XNUSER2 (back-office id), and helpers to put submissions and
// documents in and read them back.

#include "datalayer/localconfig.h"
#include "register/docfields.h"
#include "register/savedoc.h"
#include "tasks/corvix.h"
#include "tasks/ppregister.h"
#include "tasksdb.h"

#include <QDir>

namespace tavro::test {

class BrokerDbTest : public TasksDbTest {
protected:
    void SetUp() override
    {
        TasksDbTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so without
        // this check the lines below would run on databases that may not be there.
        if (IsSkipped() || HasFatalFailure())
            return;
        setPlanningSwitches(false, false);
        localConfig().gstrUserPath = local.path();
        GeneralSettingsValues& g = generalSettings();
        g.gstrTavroSubTable = QStringLiteral("AppDetails");
        // These two names must stay the fields that document() fills, or the ids of a saved
        // document are not found under the configured fields.
        g.gstrXnSubIDField = QStringLiteral("XNUSER1");
        g.gstrXnBcIDField = QStringLiteral("XNUSER2");
        using platform::ColumnDef;
        using platform::ColumnType;
        ASSERT_TRUE(
            db().createTable(platform::TableDef{subTable(),
                                                {
                                                    ColumnDef{QStringLiteral("SUBID"), ColumnType::Text, 50},
                                                    ColumnDef{QStringLiteral("APPNO"), ColumnType::Text, 20},
                                                    ColumnDef{QStringLiteral("APPLICANT"), ColumnType::Text, 30},
                                                    ColumnDef{QStringLiteral("PLOTS"), ColumnType::Long},
                                                    ColumnDef{QStringLiteral("PAID"), ColumnType::Boolean},
                                                }}))
            << db().lastError().text.toStdString();
    }
    void TearDown() override
    {
        // Done before the base teardown, so that a test that turned a switch on does not hand it
        // to the next test.
        setPlanningSwitches(false, false);
        TasksDbTest::TearDown();
    }

    static QString subTable() { return server(QStringLiteral("APPDETAILS")); }

    void submission(const QString& subId, const QString& bcRef, const QString& ppRef = {})
    {
        ASSERT_TRUE(insert(
            server(QStringLiteral("SUBMISSIONLOG")),
            {{QStringLiteral("SUBID"), subId}, {QStringLiteral("BCREF"), bcRef}, {QStringLiteral("PPREF"), ppRef}}));
    }
    // PLOTS and PAID are left out of the insert; a test that depends on them has to set them
    // itself.
    void subRow(const QString& subId, const QString& appNo, const QString& applicant = {})
    {
        ASSERT_TRUE(insert(subTable(), {{QStringLiteral("SUBID"), subId},
                                        {QStringLiteral("APPNO"), appNo},
                                        {QStringLiteral("APPLICANT"), applicant}}));
    }
    // Saves through fnSaveDoc instead of inserting a row, so the register row is what the real
    // save writes. DBSOURCE and the register name passed to the save must agree, here both MAIN. A
    // refused save fails the test with the save's own error text.
    void document(const QString& dwgNo, const QString& sheet, const QString& ext, const QString& type,
                  const QString& subId, const QString& bcId = {}, const QString& issue = {},
                  const QString& fileDesc = {})
    {
        DocumentRec doc;
        doc.DWGNO = dwgNo;
        doc.SHEETNO = sheet;
        doc.EXT = ext;
        doc.DRGTYPE = type;
        doc.ISSUE = issue;
        doc.FILEDESC = fileDesc;
        doc.DBSOURCE = QStringLiteral("MAIN");
        SetDocValue(doc, QStringLiteral("XNUSER1"), subId);
        SetDocValue(doc, QStringLiteral("XNUSER2"), bcId);
        QString key = dwgNo;
        QString sheetNo = sheet;
        QString registerName = QStringLiteral("MAIN");
        const Outcome<QString> saved = fnSaveDoc(key, sheetNo, QStringLiteral("NEW"), registerName, doc);
        ASSERT_TRUE(saved) << saved.error().toStdString();
    }

    // One value of the row whose key column holds the key; "<n rows>" unless there is one row.
    QString value(const QString& storedTable, const char* column, const char* keyColumn, const QString& key)
    {
        const QVariantList values =
            columnValues(storedTable, QString::fromUtf8(column), db().textEquals(QString::fromUtf8(keyColumn)), {key});
        // The row count in the text makes a failed comparison say why: no row gives "<0 rows>",
        // two give "<2 rows>". Trimming hides padding, and a null reads the same as an empty text.
        return values.size() == 1 ? values.first().toString().trimmed()
                                  : QStringLiteral("<%1 rows>").arg(values.size());
    }
    QString subValue(const char* column, const QString& subId = QStringLiteral("S1"))
    {
        return value(subTable(), column, "SUBID", subId);
    }
    // Looks up by DWGNO alone, so a number stored with two sheets or issues gives "<2 rows>" and
    // not a value.
    QString docValue(const char* column, const QString& dwgNo)
    {
        return value(main(QStringLiteral("NEWMAIN")), column, "DWGNO", dwgNo);
    }
    QString bcRef(const QString& subId = QStringLiteral("S1"))
    {
        return value(server(QStringLiteral("SUBMISSIONLOG")), "BCREF", "SUBID", subId);
    }

    // Makes saving the document fail: the register refuses every change of that row.
    ::testing::AssertionResult refuseSaving(const QString& dwgNo)
    {
        // The trigger and function names are fixed, so a second call on the same database fails.
        const QString table = db().quoteName(main(QStringLiteral("NEWMAIN")));
        // The key stands as a literal inside the trigger text, so its quotes are doubled: O'1
        // becomes O''1.
        const QString key = QString(dwgNo).replace(QLatin1Char('\''), QStringLiteral("''"));
        bool ok = false;
        if (GetParam() == platform::DbKind::Sqlite) {
            ok = db().exec(QStringLiteral("CREATE TRIGGER refuse_save BEFORE UPDATE ON %1 WHEN OLD.%2 = '%3' "
                                          "BEGIN SELECT RAISE(ABORT, 'locked by the test'); END")
                               .arg(table, db().quoteName(QStringLiteral("DWGNO")), key))
                     .ok();
        } else {
            // The trigger needs its function to exist first, and && skips it if that fails, so
            // lastError() still tells of the function. RETURN NEW lets updates of other rows
            // through; a null would silently drop them.
            ok = db().exec(QStringLiteral("CREATE FUNCTION refuse_save() RETURNS trigger AS $$ BEGIN "
                                          "IF OLD.%1 = '%2' THEN RAISE EXCEPTION 'locked by the test'; END IF; "
                                          "RETURN NEW; END $$ LANGUAGE plpgsql")
                               .arg(db().quoteName(QStringLiteral("DWGNO")), key))
                 && db().exec(QStringLiteral("CREATE TRIGGER refuse_save BEFORE UPDATE ON %1 FOR EACH ROW "
                                             "EXECUTE FUNCTION refuse_save()")
                                  .arg(table));
        }
        if (!ok)
            return ::testing::AssertionFailure() << db().lastError().text.toStdString();
        return ::testing::AssertionSuccess();
    }

    // A member, so the path given to localConfig() in SetUp outlasts the test body and TearDown.
    TempDir local;
};

}  // namespace tavro::test
