/*
 * Runs the task processor, PerformTavroTask, over BC-SYNC and SYNC tasks and checks what a
 * registration leaves in the database, the mail, the log and the broker's folder. A test seeds the
 * rows, queues scripted replies, runs the tasks once or more, then compares the task list, the
 * stored number and the count of requests. The broker is either a FolderBroker, answered through
 * its folder by a TestResponder, or a FakeBroker with a script in memory. A new FolderBroker over
 * the same folder plays the next run, so what an earlier run sent or received has to be found
 * again there. Many tests queue a spare reply with another number, so a second request would show
 * both in the count and in the number stored.
 */
#include "brokerdb.h"
#include "brokerfixtures.h"
#include "datalayer/datasetidentity.h"
#include "platform/workbookfiller.h"
#include "support/recordingfiller.h"
#include "support/statementfaults.h"
#include "tasks/folderbroker.h"
#include "tasks/sync.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <atomic>

namespace tavro {
namespace {

using test::ScriptedReply;

// The %1 in Site is filled through QString::arg. Tests put a word such as First or Second there,
// so the text that reaches the broker tells which proposal file it was read from.
const QByteArray kSyncProposal = R"(<?xml version="1.0" encoding="UTF-8"?>
<XnPlanningPortalProposal1_1><RefNum>0012345</RefNum><FormattedRefNum>PP-0012345</FormattedRefNum>
<Applications><Application typeName="Householder"><Site>%1</Site></Application></Applications>
</XnPlanningPortalProposal1_1>
)";

// Fixture shared by the tests below, which run once for each database backend. It prepares a
// broker folder with two schemas and adds helpers for seeding rows, reading results back and
// making chosen writes fail.
class SyncTest : public test::BrokerDbTest {
protected:
    void SetUp() override
    {
        BrokerDbTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it is
        // asked for here. Going on would use a central folder and a database that may not be
        // ready.
        if (IsSkipped() || HasFatalFailure())
            return;
        folder = central.file(QStringLiteral("broker"));
        ASSERT_TRUE(FolderBroker::prepareFolder(folder).ok());
        // A .fields file lists a schema's field names, one to a line. XMLSchema is what the
        // BC-SYNC requests below are made of, and CXPPHouseholder1_0 serves the SYNC of a
        // Householder application.
        ASSERT_TRUE(central.write(QStringLiteral("broker/schemas/XMLSchema.fields"), "SUBID\nAPPNO\n"));
        ASSERT_TRUE(
            central.write(QStringLiteral("broker/schemas/CXPPHouseholder1_0.fields"),
                          "SubID\nRefNum\nFormattedRefNum\nDateSubmittedToPortal\nDescription\nPlanningPortalXML\n"));
    }
    // The limit of 30 leaves ample time for replies expected within the run. Tests of late replies
    // build their own broker with a limit of 1 or 2, so that the run gives up soon.
    void useFolderBroker() { setCorvix(std::make_unique<FolderBroker>(folder, 30)); }
    // The reference is taken before the pointer is moved into setCorvix, and lets a test add
    // schemas and script entries afterwards. It is good only while this broker stays installed: a
    // later setCorvix call ends its use.
    test::FakeBroker& useFakeBroker()
    {
        auto broker = std::make_unique<test::FakeBroker>();
        test::FakeBroker& fake = *broker;
        fake.schemas[QStringLiteral("XMLSchema")] = {"SUBID", "APPNO"};
        setCorvix(std::move(broker));
        return fake;
    }

    // Saves a submission log row. An empty ppRef makes a submission without a Planning Portal
    // reference, which a SYNC task refuses. The name hides the base fixture's member of the same
    // name, so the tests that clear the collected log lines write TasksDbTest::logged.
    void logged(const QString& subId, const QString& kvnRef, const QString& ppRef = {})
    {
        SubLogRecord s;
        s.SubID = subId;
        s.KVNRef = kvnRef;
        s.PPREF = ppRef;
        s.MailDate = QDateTime(QDate(2026, 3, 2), QTime(9, 0));
        ASSERT_TRUE(subSaveSubLog(s));
    }
    // Ties a SYNC task to the form it registers, by drawing and sheet number. A successful run
    // removes the row, so taskDocs() back at 0 is part of the proof that the task was finished.
    void taskDoc(const QString& taskId, const QString& dwgNo, const QString& sheetNo)
    {
        ASSERT_TRUE(insert(server(QStringLiteral("TASKDOC")), {{QStringLiteral("TASKID"), taskId},
                                                               {QStringLiteral("DWGNO"), dwgNo},
                                                               {QStringLiteral("SHEETNO"), sheetNo},
                                                               {QStringLiteral("DBSOURCE"), QStringLiteral("ARCH")}}));
    }
    // MAILTBL rows as "to|subject|id".
    QStringList mailTexts()
    {
        // A query that fails returns its error text as the one row, so the caller's comparison
        // fails with the reason in its output instead of looking like an empty mail table.
        // Ordering by ID keeps the rows in a fixed order for the tests that index them.
        QStringList out;
        platform::Query q(db());
        if (!q.exec(QStringLiteral("SELECT %1, %2, %3 FROM %4 ORDER BY %3")
                        .arg(db().quoteName("TO"), db().quoteName("subject"), db().quoteName("ID"),
                             db().quoteName(main(QStringLiteral("MAILTBL"))))))
            return {q.error().text};
        while (q.next())
            out << q.value(0).toString() + QLatin1Char('|') + q.value(1).toString() + QLatin1Char('|')
                       + q.value(2).toString();
        return out;
    }
    // The type is matched together with the bar after it, so a longer type that begins with the
    // same letters does not count. The rows keep the order of errorRows(), on which the test that
    // looks at last() relies.
    QStringList errorTypes(const char* type)
    {
        QStringList out;
        for (const QString& row : errorRows())
            if (row.startsWith(QLatin1String(type) + QLatin1Char('|')))
                out << row;
        return out;
    }
    // S1's planning application F1 in the register, with its proposal P1 (the file first.XML).
    void planningApplication()
    {
        // An ASSERT here leaves only this helper and not the test that called it, so callers ask
        // HasFatalFailure() afterwards before they go on.
        ASSERT_TRUE(central.write(QStringLiteral("first.XML"),
                                  QString::fromUtf8(kSyncProposal).arg(QStringLiteral("First")).toUtf8()));
        document(QStringLiteral("F1"), QStringLiteral("01"), QStringLiteral(".PDF"), QStringLiteral("Householder"),
                 QStringLiteral("S1"));
        // The path is given without its extension, which is the separate .XML argument:
        // central.file("first") stands for the file first.XML written above.
        document(QStringLiteral("P1"), QStringLiteral("01"), QStringLiteral(".XML"),
                 QStringLiteral("XnPlanningPortalProposal1_1"), QStringLiteral("S1"), {}, {},
                 central.file(QStringLiteral("first")));
    }
    int taskDocs() { return int(columnValues(server(QStringLiteral("TASKDOC")), QStringLiteral("TASKID")).size()); }
    // Every `op` ("UPDATE", "DELETE") on the table of a row whose `column` holds `value` fails
    // until allowWrites.
    ::testing::AssertionResult refuseWrites(const QString& table, const char* op, const char* column,
                                            const QString& value)
    {
        // The condition looks at OLD, the row as it was before the write. An UPDATE that first
        // puts the value into the column therefore passes, and only a later write to that row is
        // refused. The value goes between the quotes as it is, so it must hold no single quote
        // itself.
        const QString when = QStringLiteral("OLD.%1 = '%2'").arg(db().quoteName(QString::fromLatin1(column)), value);
        const QString quoted = db().quoteName(table);
        // SQLite takes the condition and the refusal in the trigger itself, while PostgreSQL needs
        // a function for the trigger to call. In that function a DELETE must return OLD: NEW is
        // null there, and a null from a BEFORE row trigger would skip the delete silently instead
        // of letting it through. The trigger and the function have fixed names, so allowWrites has
        // to be called before the next refuseWrites.
        const bool ok =
            GetParam() == platform::DbKind::Sqlite
                ? db().exec(QStringLiteral("CREATE TRIGGER refuse_write BEFORE %1 ON %2 WHEN %3 "
                                           "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                                .arg(QLatin1String(op), quoted, when))
                      .ok()
                : db().exec(QStringLiteral("CREATE OR REPLACE FUNCTION refuse_write() RETURNS trigger AS $$ BEGIN "
                                           "IF %1 THEN RAISE EXCEPTION 'refused by the test'; END IF; "
                                           "IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END $$ "
                                           "LANGUAGE plpgsql")
                                .arg(when))
                      && db().exec(QStringLiteral("CREATE TRIGGER refuse_write BEFORE %1 ON %2 FOR EACH ROW "
                                                  "EXECUTE FUNCTION refuse_write()")
                                       .arg(QLatin1String(op), quoted));
        if (!ok)
            return ::testing::AssertionFailure() << db().lastError().text.toStdString();
        return ::testing::AssertionSuccess();
    }
    // SQLite finds a trigger by its name alone, PostgreSQL by name and table. The PostgreSQL
    // function is left behind, which does no harm because refuseWrites creates it with OR REPLACE.
    bool allowWrites(const QString& table)
    {
        return GetParam() == platform::DbKind::Sqlite
                   ? db().exec(QStringLiteral("DROP TRIGGER refuse_write")).ok()
                   : bool(db().exec(QStringLiteral("DROP TRIGGER refuse_write ON %1").arg(db().quoteName(table))));
    }

    // The broker's exchange folder inside the central folder. Handing the same path to the
    // responder and to each new FolderBroker is what lets one run find the requests and replies of
    // the run before.
    QString folder;
};

TEST_P(SyncTest, BcSyncStoresTheBosRefAndTellsTheRequester)
{
    useFolderBroker();
    test::TestResponder responder(folder);
    // The replies are used in this order, one to a run. The two with 6 make the run log an unknown
    // application type; the one with -1 and an APPNO is a success.
    responder.answer(ScriptedReply{6, {}, {}, 0});
    responder.answer(ScriptedReply{6, {}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BC/0001")}}, {}, 0});
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"));
    document(QStringLiteral("S1/A"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("Form"),
             QStringLiteral("S1"));
    document(QStringLiteral("S1/B"), QStringLiteral("01"), QStringLiteral(".PDF"), QStringLiteral("Plan"),
             QStringLiteral("S1"));
    // An open workflow row (Complete is 0) for the submission's form. Its Document value joins the
    // number and sheet registered above with commas: S1/A, then AF, then MAIN.
    ASSERT_TRUE(
        insert(main(QStringLiteral("WORKFLOWDOCS")), {{QStringLiteral("DocId"), QStringLiteral("ISN-1")},
                                                      {QStringLiteral("Document"), QStringLiteral("S1/A,AF,MAIN")},
                                                      {QStringLiteral("Complete"), 0}}));
    task(QStringLiteral("T1"), QStringLiteral("BC-SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));

    // Two failed runs: each tells the requester, with a message number of its own; the task stays.
    for (int run = 0; run < 2; ++run) {
        EXPECT_FALSE(PerformTavroTask());
        EXPECT_EQ(taskIds(), QStringList{QStringLiteral("T1")});
    }
    // The log is not cleared between the two runs, so it holds one such line from each: two in
    // all.
    EXPECT_EQ(linesWith(QStringLiteral("ER:S1 CORVIX RETURNED UNKNOWN APPLICATION TYPE")).size(), 2);
    EXPECT_EQ(errorTypes("BC-SYNC"),
              (QStringList{"BC-SYNC|BC-Sync Check Failed|None|", "BC-SYNC|BC-Sync Check Failed|None|"}));
    QStringList mail = mailTexts();
    ASSERT_EQ(mail.size(), 2) << mail.join('\n').toStdString();
    // The bar after the subject makes this an exact match of the stored text, which is 30
    // characters long and ends in the middle of a word.
    EXPECT_TRUE(mail[0].startsWith(QStringLiteral("ANN|Back Office System Registratio|")));
    // section('|', 2) is what follows the second bar, the message id. Equal ids would mean that
    // the second run had used the first message's number again.
    EXPECT_NE(mail[0].section('|', 2), mail[1].section('|', 2));
    EXPECT_EQ(bcRef(), QString());

    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    EXPECT_TRUE(taskIds().isEmpty());
    EXPECT_EQ(subValue("APPNO"), QStringLiteral("BC/0001"));
    // The number goes to both documents of the submission, the form on sheet AF and the plan on
    // sheet 01, and not just to the form.
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("S1/A")), QStringLiteral("BC/0001"));
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("S1/B")), QStringLiteral("BC/0001"));
    EXPECT_EQ(bcRef(), QStringLiteral("BC/0001"));
    EXPECT_EQ(errorTypes("BC-SYNC").last(), QStringLiteral("BC-SYNC|BC-Sync Check Complete|None|"));
    // Two messages from the failed runs and one from this run: success is told to the requester as
    // well.
    EXPECT_EQ(mailTexts().size(), 3);
    EXPECT_TRUE(linesWith(QStringLiteral("Corvix returned a BOS-Ref of BC/0001")).size() == 1);

    // The web site hears of it: the workflow document of the submission.
    QFile file(central.file(QStringLiteral("QVX/Temp/{K1}.XML")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << loggedText().toStdString();
    const QByteArray bytes = file.readAll();
    QDomDocument doc;
    // The file is UTF-16 with a two-byte mark in front. The mark is skipped and the remaining
    // bytes are halved into 16-bit units, so a file of 202 bytes gives 100 characters.
    ASSERT_TRUE(bool(doc.setContent(
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2))));
    EXPECT_EQ(doc.elementsByTagName(QStringLiteral("STATUS-ID")).at(0).toElement().text(), QStringLiteral("3"));
}

TEST_P(SyncTest, ABcSyncWhoseReplyCameLateIsRegisteredOnceAndWaitsForTheNextRun)
{
    // With the replies held back, the short limit makes the first run give up on an answer
    // quickly.
    setCorvix(std::make_unique<FolderBroker>(folder, 2));
    test::TestResponder responder(folder);
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
    // The spare reply. If the second run sent a request of its own, BO-2 could be stored in place
    // of BO-1 and the request count would be 2.
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-2")}}, {}, 0});
    responder.holdReplies(true);
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"));
    document(QStringLiteral("S1/A"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("Form"),
             QStringLiteral("S1"));
    task(QStringLiteral("1"), QStringLiteral("BC-SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));
    // A task that succeeds after it: the silent broker's task is not tried again in this run.
    task(QStringLiteral("2"), QStringLiteral("RESULT"), QStringLiteral("S1"), QStringLiteral("APPROVED"));

    // The run reports failure because task 1 is still waiting, although task 2 succeeded and left
    // the list.
    EXPECT_FALSE(PerformTavroTask());
    // Exactly one such line shows that the success of task 2 did not lead to another attempt at
    // task 1 within the same run.
    EXPECT_EQ(linesWith(QStringLiteral("About to carry out Corvix call S1")).size(), 1);
    EXPECT_EQ(linesWith(QStringLiteral("The broker did not answer: task 1 waits for the next run")).size(), 1);
    EXPECT_EQ(taskIds(), QStringList{QStringLiteral("1")});
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(bcRef(), QString());

    // The reply comes late; the next run takes it instead of registering again.
    responder.holdReplies(false);
    // A new broker over the same folder has nothing in memory of the first request, so it can know
    // of it only through what was kept outside the object. The longer limit gives the released
    // reply time to arrive.
    setCorvix(std::make_unique<FolderBroker>(folder, 30));
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(bcRef(), QStringLiteral("BO-1"));
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("S1/A")), QStringLiteral("BO-1"));
    EXPECT_TRUE(taskIds().isEmpty());
    // Once the reply has been taken, no file may stay behind in the inbox.
    EXPECT_TRUE(QDir(folder + QStringLiteral("/inbox")).entryList(QDir::Files).isEmpty());
}

// A BC-SYNC sent and taken by the back office, not answered yet. Between runs another account of
// the installation's group removes, then replaces, the data set's id file an older version kept in
// the shared database folder; the id is the server database's, so the request keeps its key: no
// second request goes, and the late reply registers the submission once.
TEST_P(SyncTest, ABcSyncStillOpenIsNotSentAgainWhenTheIdFileIsRemovedOrReplaced)
{
    // A data folder of the test's own, so the id file can be removed and written there without
    // touching another test's data.
    test::TempDir data;
    localConfig().gstrDataPath = data.path();
    test::TestResponder responder(folder);
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-2")}}, {}, 0});
    responder.holdReplies(true);
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"));
    document(QStringLiteral("S1/A"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("Form"),
             QStringLiteral("S1"));
    task(QStringLiteral("1"), QStringLiteral("BC-SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));
    setCorvix(std::make_unique<FolderBroker>(folder, 2));
    EXPECT_FALSE(PerformTavroTask());
    ASSERT_EQ(responder.requests().size(), 1);

    const QString file = data.file(QStringLiteral("TavroDataSet.id"));
    // The empty entry stands for removal and the other for a file with a different id. Both passes
    // run while the replies are still held, so the one request of the first run stays open
    // throughout.
    for (const QByteArray& replaced : {QByteArray(), QByteArray("0123456789abcdef0123456789abcdef\n")}) {
        SCOPED_TRACE(replaced.isEmpty() ? "removed" : "replaced");
        // The file need not exist to begin with, since the id is kept in the database. Only a file
        // that is there and can't be removed stops the test.
        ASSERT_TRUE(!QFileInfo::exists(file) || QFile::remove(file));
        ASSERT_TRUE(replaced.isEmpty() || data.write(QStringLiteral("TavroDataSet.id"), replaced));
        resetDataSetIdentity();  // the next run, a process of its own
        setCorvix(std::make_unique<FolderBroker>(folder, 2));
        EXPECT_FALSE(PerformTavroTask());
        EXPECT_EQ(responder.requests().size(), 1);
        EXPECT_EQ(taskIds(), QStringList{QStringLiteral("1")});
    }
    // The replaced id file is still in place for this last run. The late reply is taken all the
    // same, because the request's key does not depend on that file.
    responder.holdReplies(false);
    resetDataSetIdentity();
    setCorvix(std::make_unique<FolderBroker>(folder, 30));
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(bcRef(), QStringLiteral("BO-1"));
    EXPECT_TRUE(taskIds().isEmpty());
}

// The id in the server database changed while the broker's records were made under the earlier
// one (the database restored from a backup made before its id was, the row rewritten): no request
// goes for the task, the log names the records' folder and nothing of the back office (nothing was
// sent: no line that it did not listen, no result), and once the operator puts the id back the
// reply of the request sent is taken.
TEST_P(SyncTest, ABcSyncWaitsWhileItsRecordsAreOfAnotherId)
{
    test::TempDir data;
    localConfig().gstrDataPath = data.path();
    test::TestResponder responder(folder);
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-2")}}, {}, 0});
    responder.holdReplies(true);
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"));
    document(QStringLiteral("S1/A"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("Form"),
             QStringLiteral("S1"));
    task(QStringLiteral("1"), QStringLiteral("BC-SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));
    setCorvix(std::make_unique<FolderBroker>(folder, 2));
    EXPECT_FALSE(PerformTavroTask());
    ASSERT_EQ(responder.requests().size(), 1);
    // The id is kept before its row is deleted, since the log check and the repair below both need
    // it. If it can't be read, valueOr gives an empty string and the length check ends the test
    // here.
    const QString id = dataSetIdentity().valueOr(QString());
    ASSERT_EQ(id.size(), 32);

    const QString table = db().quoteName(server(QStringLiteral("TAVRODATASET")));
    ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + table)) << db().lastError().text.toStdString();
    // The reply is let go before the held-back run, so what keeps the task waiting there is the
    // changed id and not a silent back office.
    responder.holdReplies(false);
    resetDataSetIdentity();
    setCorvix(std::make_unique<FolderBroker>(folder, 2));
    // Cleared so that the checks below see only the lines of the held-back run. The first run may
    // well have logged that it got no response, which would upset the check that no such line
    // appears.
    TasksDbTest::logged.clear();  // the first run's lines
    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(taskIds(), QStringList{QStringLiteral("1")});
    // One line says it, its folder and id as they are.
    const QStringList held = linesWith(QStringLiteral("THE MARKS IN"));
    ASSERT_EQ(held.size(), 1) << loggedText().toStdString();
    // The id expected in the line is the earlier one, under which the records were made, and not
    // the one now in the database. The folder must end in Marks/Broker and a name of 32
    // hexadecimal digits. The path keeps its own mix of upper and lower case although the rest of
    // the line is in capitals, so an operator can use it as it stands.
    EXPECT_TRUE(held.first().contains(
        QRegularExpression(QStringLiteral("ER:FOLDERBROKER:NO REQUEST IS SENT FOR [^:|]*: THE MARKS IN "
                                          "'[^|']*/Marks/Broker/[0-9A-Fa-f]{32}' WERE MADE UNDER THE DATA "
                                          "SET'S ID '%1'")
                               .arg(id))))
        << held.first().toStdString();
    for (const char* line : {"LISTENING APPLICATION", "Result=", "Failed to get a response"})
        EXPECT_EQ(linesWith(QLatin1String(line)), QStringList()) << line;

    // An UPDATE changes nothing in an empty table, so this repair counts on the held-back run
    // having made a new row after the DELETE above. The final run would not find its records again
    // if the old id were not back.
    ASSERT_TRUE(
        db().exec(QStringLiteral("UPDATE %1 SET %2 = ?").arg(table, db().quoteName(QStringLiteral("DATASETID"))), {id}))
        << db().lastError().text.toStdString();
    // The id is remembered within the process, so it has to be dropped after the row is changed;
    // otherwise the next run would go on with the one it read before.
    resetDataSetIdentity();
    setCorvix(std::make_unique<FolderBroker>(folder, 30));
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(bcRef(), QStringLiteral("BO-1"));
}

// The schema a BC-SYNC's request is made of follows the application's type through
// CorvixSchemMap.cfg in the central folder, which the installation's group can write. A request
// still open when the map changes stands: the change is logged, no request of the new schema goes,
// and the late reply registers the submission once.
TEST_P(SyncTest, ABcSyncStillOpenIsNotSentAgainWhenTheSchemaMapChanges)
{
    test::TestResponder responder(folder);
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-2")}}, {}, 0});
    responder.holdReplies(true);
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"));
    document(QStringLiteral("S1/A"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("Form"),
             QStringLiteral("S1"));
    task(QStringLiteral("1"), QStringLiteral("BC-SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));
    setCorvix(std::make_unique<FolderBroker>(folder, 2));
    EXPECT_FALSE(PerformTavroTask());
    ASSERT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(responder.requests().first().schema, QStringLiteral("XMLSchema"));

    // The new schema gets its field list before the map names it. The run is then able to build a
    // request of that schema, and it is the open request that stops it from being sent.
    ASSERT_TRUE(central.write(QStringLiteral("broker/schemas/CXKVNBuildingNotice1_0.fields"), "SUBID\nAPPNO\n"));
    // The line maps the type Form to KVNBuildingNotice1_0; the log check below shows the schema
    // called with CX in front, as CXKVNBuildingNotice1_0.
    ASSERT_TRUE(central.write(QStringLiteral("CorvixSchemMap.cfg"), "Form,KVNBuildingNotice1_0\r\n"));
    setCorvix(std::make_unique<FolderBroker>(folder, 2));
    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_TRUE(loggedText().contains(QStringLiteral("About to call Corvix using Schema:CXKVNBuildingNotice1_0")))
        << loggedText().toStdString();
    // The comparison ignores case because many error lines are logged in capitals.
    EXPECT_TRUE(loggedText().contains(QStringLiteral("was made of another kind or schema than the request at hand"),
                                      Qt::CaseInsensitive))
        << loggedText().toStdString();

    responder.holdReplies(false);
    setCorvix(std::make_unique<FolderBroker>(folder, 30));
    // The changed map is still in force here. The reply to the request made of XMLSchema is taken
    // nevertheless, so it is the earlier request that counts and not the schema a new one would
    // use.
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(bcRef(), QStringLiteral("BO-1"));
    EXPECT_TRUE(taskIds().isEmpty());
}

TEST_P(SyncTest, AnAcceptedRegistrationWhoseWriteBackFailedIsWrittenBackNotSentAgain)
{
    useFolderBroker();
    test::TestResponder responder(folder);
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-2")}}, {}, 0});
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"));
    document(QStringLiteral("S1/A"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("Form"),
             QStringLiteral("S1"));
    task(QStringLiteral("T1"), QStringLiteral("BC-SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));

    // The submission table can't be written: the write-back fails after the back office said yes.
    generalSettings().gstrTavroSubTable = QStringLiteral("NoSuchTable");
    // The request goes out and is answered before the write-back fails, so the run fails with one
    // request made. The number is then named in the log and is not yet in the submission log.
    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(linesWith(QStringLiteral("THE BACK OFFICE REGISTERED IT AS BO-1")).size(), 1)
        << loggedText().toStdString();
    EXPECT_EQ(bcRef(), QString());

    // With the table name put right, the next run finishes the write-back from the answer already
    // received. BO-1 in all three places, with the request count still 1, shows that nothing was
    // registered twice.
    generalSettings().gstrTavroSubTable = QStringLiteral("AppDetails");
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(bcRef(), QStringLiteral("BO-1"));
    EXPECT_EQ(subValue("APPNO"), QStringLiteral("BO-1"));
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("S1/A")), QStringLiteral("BO-1"));
    // The count of messages before the repeated run. That run must not add one, or the requester
    // would be told of the same registration again.
    const int told = int(mailTexts().size());

    // A crash before the task's row went: the re-run does nothing more.
    task(QStringLiteral("T1"), QStringLiteral("BC-SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));
    // Returns true and removes the row: a task found to be done already counts as a success, not
    // as an error.
    EXPECT_TRUE(PerformTavroTask());
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(mailTexts().size(), told);
    EXPECT_EQ(linesWith(QStringLiteral("Task T1 for S1 was carried out by an earlier attempt")).size(), 1);
    EXPECT_TRUE(taskIds().isEmpty());
}

// A back office that writes its reply in place, in two pieces, the second after the run's limit:
// the half reply is never taken (nor answered "invalid XML"), the task waits, and the next run
// takes the whole reply. One request in all, and its number stored.
TEST_P(SyncTest, AReplyWrittenInTwoPiecesIsTakenWholeByTheNextRun)
{
    // A limit of 1 is enough, because the second half of the reply does not come until the test
    // allows it.
    setCorvix(std::make_unique<FolderBroker>(folder, 1));
    test::TestResponder responder(folder);
    // Atomic because the writer waits on it while the test goes on running PerformTavroTask, so
    // the two are on different threads.
    std::atomic<bool> secondPiece{false};
    // Its destructor sets the flag however the test ends, so the writer's waiting loop can stop.
    // Locals are destroyed in reverse order, so this happens before the responder declared above
    // it goes.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } release{secondPiece};
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-2")}}, {}, 0});
    // Writes the reply straight into its final file, in two parts. The flush makes the first half
    // visible to the broker while the file is still open. left and mid cut at the same place, so
    // nothing is lost or doubled: 101 bytes are written as 50 and then 51.
    responder.writeRepliesWith([&](const QString& path, const QByteArray& data) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(data.left(data.size() / 2));
        file.flush();
        while (!secondPiece)
            QThread::msleep(5);
        file.write(data.mid(data.size() / 2));
    });
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"));
    task(QStringLiteral("T1"), QStringLiteral("BC-SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));

    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(taskIds(), QStringList{QStringLiteral("T1")});
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_TRUE(linesWith(QStringLiteral("INVALID XML")).isEmpty()) << loggedText().toStdString();
    // A reply that is cut short is reported as unreadable for now. Taking it for invalid XML would
    // have counted as an answer, and the real one would have been lost.
    EXPECT_EQ(linesWith(QStringLiteral("CAN'T BE READ WHOLE")).size(), 1) << loggedText().toStdString();
    EXPECT_EQ(bcRef(), QString());

    // Set before the next run, so that the writer can finish the file while that run waits for it.
    secondPiece = true;
    setCorvix(std::make_unique<FolderBroker>(folder, 30));
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(bcRef(), QStringLiteral("BO-1"));
    EXPECT_TRUE(taskIds().isEmpty());
}

// What the back office answered is stored whole or the task stays: an APPNO longer than the
// submission log's BCREF column, or a submission sheet workbook that could not be filled, fails the
// task (its answer kept, the rest written); a later run writes it back without a second request.
TEST_P(SyncTest, AnAnswerNotStoredWholeKeepsTheTaskAndItsAnswer)
{
    // The state is shared between the test and the filler. After the filler itself has been handed
    // over, the test can still read the fills made and set or clear failWith.
    auto filler = std::make_shared<test::RecordingFiller::State>();
    platform::setWorkbookFiller(std::make_unique<test::RecordingFiller>(filler));
    // The filler is set for the whole process, so it is taken out again even when an ASSERT ends
    // the test early.
    struct Restore {
        ~Restore() { platform::setWorkbookFiller(nullptr); }
    } restore;
    useFolderBroker();
    test::TestResponder responder(folder);
    // Long enough not to fit the BCREF column, so storing it fails although the back office
    // accepted the submission.
    const QString tooLong(200000, QLatin1Char('7'));
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), tooLong}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-2")}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-3")}}, {}, 0});

    // The number does not fit: the task stays, and so does the answer (no second request).
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"));
    task(QStringLiteral("T1"), QStringLiteral("BC-SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));
    // The first run sends the request and fails to store the number. The second fails in the same
    // way from the kept answer, so the count stays at 1 after both.
    for (int run = 0; run < 2; ++run) {
        EXPECT_FALSE(PerformTavroTask()) << run;
        EXPECT_EQ(taskIds(), QStringList{QStringLiteral("T1")}) << run;
        EXPECT_EQ(responder.requests().size(), 1) << run;
        EXPECT_EQ(bcRef(), QString()) << run;
        EXPECT_TRUE(linesWith(QStringLiteral("Success Processing Task ID :T1")).isEmpty()) << run;
    }
    EXPECT_FALSE(linesWith(QStringLiteral("ER:SUBSAVESUBLOG:THE VALUE FOR BCREF IS LONGER")).isEmpty());
    EXPECT_FALSE(linesWith(QStringLiteral("ER:SUBSAVESUBLOG:THE ROW S1 OF")).isEmpty()) << loggedText().toStdString();

    // The workbook can't be filled: everything else is stored, the task stays; filled at the next
    // run from the kept answer.
    ASSERT_TRUE(central.write(QStringLiteral("sheet.XLS"), "x"));
    logged(QStringLiteral("S2"), QStringLiteral("{K2}"));
    document(QStringLiteral("S2/S"), QStringLiteral("01"), QStringLiteral(".XLS"), QStringLiteral("Form"),
             QStringLiteral("S2"), {}, QStringLiteral("PENDING"), central.file(QStringLiteral("sheet")));
    // T1 can't succeed while its number does not fit, so it is taken off the list. Left there, it
    // would make the following runs fail whatever became of T2.
    ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM %1").arg(db().quoteName(server(QStringLiteral("TASKLIST"))))));
    task(QStringLiteral("T2"), QStringLiteral("BC-SYNC"), QStringLiteral("S2"), QStringLiteral("ANN"));
    filler->failWith = QStringLiteral("the office could not open it");
    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(taskIds(), QStringList{QStringLiteral("T2")});
    EXPECT_EQ(responder.requests().size(), 2);
    // One attempt in this run. The next run adds a second, so a failed fill is tried again from
    // the kept answer and not skipped as done.
    EXPECT_EQ(filler->fills.size(), 1);
    // The number is stored in the submission log and on the document although the task as a whole
    // fails. Only the workbook is left for the next run to do.
    EXPECT_EQ(bcRef(QStringLiteral("S2")), QStringLiteral("BO-2"));
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("S2/S")), QStringLiteral("BO-2"));
    EXPECT_FALSE(linesWith(QStringLiteral("WAS NOT FILLED: THE OFFICE COULD NOT OPEN IT")).isEmpty())
        << loggedText().toStdString();

    filler->failWith.clear();
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    EXPECT_TRUE(taskIds().isEmpty());
    EXPECT_EQ(responder.requests().size(), 2);
    ASSERT_EQ(filler->fills.size(), 2);
    // The filler gets the full file name with its extension, while the document row was given the
    // path without it.
    EXPECT_EQ(filler->fills.last().first, central.file(QStringLiteral("sheet.XLS")));
}

// A submission log that can't be read under the run keeps the BC-SYNC task: read before the
// request, nothing is sent; read at the write-back, the back office's answer stays kept. The next
// run keeps the BOS-Ref in the submission's row without a second request.
TEST_P(SyncTest, ABcSyncWhoseSubmissionLogCannotBeReadKeepsItsTask)
{
    // The case's database lacks the table SUBMISSIONLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    useFolderBroker();
    test::TestResponder responder(folder);
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-2")}}, {}, 0});
    const QString log = server(QStringLiteral("SUBMISSIONLOG"));
    // The number is the read of the submission log that fails: 1 is the read before the request, 2
    // the one at the write-back. Each pass has a submission and a task of its own.
    for (const int failingRead : {1, 2}) {
        SCOPED_TRACE(failingRead);
        const QString subId = QStringLiteral("S%1").arg(failingRead);
        const QString taskId = QStringLiteral("T%1").arg(failingRead);
        logged(subId, QStringLiteral("{K1}"));
        document(subId + QStringLiteral("/A"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("Form"),
                 subId);
        task(taskId, QStringLiteral("BC-SYNC"), subId, QStringLiteral("ANN"));
        // Counted at the start of the pass, since the responder goes on counting across both: 0 at
        // the first pass and 1 at the second.
        const qsizetype requests = responder.requests().size();
        // The table goes away when the run logs its line with SLL: for the first or the second
        // time. That places the failure at a chosen read within the run.
        loseTableAtLine(QStringLiteral("SLL:"), log, failingRead);

        EXPECT_FALSE(PerformTavroTask());
        // The table must be back before the checks below, since bcRef reads it, and before the
        // next run.
        ASSERT_TRUE(putTableBack(log));
        EXPECT_EQ(taskIds(), QStringList{taskId});
        // In pass 1 nothing was sent, so the count is unchanged. In pass 2 the request was already
        // answered when the read failed, so it is one more.
        EXPECT_EQ(responder.requests().size(), requests + (failingRead == 2 ? 1 : 0));
        EXPECT_EQ(bcRef(subId), QString()) << loggedText().toStdString();

        EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
        EXPECT_TRUE(taskIds().isEmpty());
        // Both passes end with one request more than they began with. In pass 1 it was sent only
        // by this second run; in pass 2 it was sent by the first and not repeated.
        EXPECT_EQ(responder.requests().size(), requests + 1);
        // Each pass uses up one reply, so pass 1 gets BO-1 and pass 2 gets BO-2. A request too
        // many in the first pass would shift the numbers.
        EXPECT_EQ(bcRef(subId), QStringLiteral("BO-%1").arg(failingRead));
    }
}

// A result the back office gave that could not be stored keeps the task; the next run takes the
// kept answer and registers nothing again.
TEST_P(SyncTest, AnUnstoredResultKeepsTheTaskForTheNextRun)
{
    useFolderBroker();
    test::TestResponder responder(folder);
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("PP-U1")}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("X")}}, {}, 0});
    // The Planning Portal reference is there for the SYNC case, which can't go on without one.
    // Both cases work on this one submission.
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"), QStringLiteral("PP-0012345"));
    document(QStringLiteral("S1/A"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("Form"),
             QStringLiteral("S1"));
    planningApplication();
    ASSERT_FALSE(HasFatalFailure());
    // The BOS-Ref is written back first; the row's own save after it is refused.
    struct Case {
        // The type of the task, then what refuseWrites is given (table, op, column and value), and
        // last the log line the failed run must write.
        const char* taskType;
        const char* table;
        const char* op;
        const char* column;
        const char* value;
        const char* line;
    };
    // In the first case the trigger tests the old BCREF. The write that sets it to BO-1 passes,
    // because the old value was something else, and the next update of that row is refused. In the
    // second the registration goes through and only the removal of the task's TASKDOC row is
    // refused.
    const Case cases[] = {
        {"BC-SYNC", "SUBMISSIONLOG", "UPDATE", "BCREF", "BO-1",
         "ER:UNABLE TO STORE BOS-REF BO-1 FOR S1; THE TASK STAYS FOR THE NEXT RUN"},
        {"SYNC", "TASKDOC", "DELETE", "TASKID", "T1",
         "ER:S1:THE TASK DOCUMENT OF TASK T1 COULD NOT BE REMOVED; THE TASK STAYS FOR THE NEXT RUN"},
    };
    int requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taskType);
        const bool planning = QLatin1String(c.taskType) == QLatin1String("SYNC");
        // Both cases use the number T1. The finished BC-SYNC of the first must not be taken for
        // the SYNC of the second, which the request count below confirms.
        task(QStringLiteral("T1"), QString::fromLatin1(c.taskType), QStringLiteral("S1"), QStringLiteral("ANN"));
        if (planning)
            taskDoc(QStringLiteral("T1"), QStringLiteral("F1"), QStringLiteral("01"));
        const QString table = server(QString::fromLatin1(c.table));
        ASSERT_TRUE(refuseWrites(table, c.op, c.column, QString::fromLatin1(c.value)));
        EXPECT_FALSE(PerformTavroTask());
        EXPECT_EQ(taskIds(), QStringList{QStringLiteral("T1")});
        EXPECT_EQ(linesWith(QString::fromLatin1(c.line)).size(), 1) << loggedText().toStdString();
        // Each case adds one request: the count is 1 after the first failed run and 2 after that
        // of the second case. The run after it must leave the count alone.
        EXPECT_EQ(responder.requests().size(), ++requests);

        ASSERT_TRUE(allowWrites(table));
        EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
        EXPECT_TRUE(taskIds().isEmpty());
        // Holds for both cases: BC-SYNC had no such row, and that of SYNC must be gone together
        // with its task.
        EXPECT_EQ(taskDocs(), 0);
        EXPECT_EQ(responder.requests().size(), requests);
    }
    EXPECT_EQ(bcRef(), QStringLiteral("BO-1"));
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("F1")), QStringLiteral("PP-U1"));
}

// A SYNC task whose registration is done but whose task document row outlived it: while that row
// can't be read the task stays, and the run after it can removes the row and the task together,
// without a second request.
TEST_P(SyncTest, ADoneSyncWhoseTaskDocumentCannotBeReadStays)
{
    // The case's database lacks the table TASKDOC: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    useFolderBroker();
    test::TestResponder responder(folder);
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("PP-U1")}}, {}, 0});
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"), QStringLiteral("PP-0012345"));
    planningApplication();
    ASSERT_FALSE(HasFatalFailure());
    task(QStringLiteral("T1"), QStringLiteral("SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));
    taskDoc(QStringLiteral("T1"), QStringLiteral("F1"), QStringLiteral("01"));
    const QString taskDocTable = server(QStringLiteral("TASKDOC"));
    // Refusing the delete is how the test arrives at a finished registration whose TASKDOC row is
    // still there.
    ASSERT_TRUE(refuseWrites(taskDocTable, "DELETE", "TASKID", QStringLiteral("T1")));
    EXPECT_FALSE(PerformTavroTask());
    ASSERT_TRUE(allowWrites(taskDocTable));
    ASSERT_EQ(responder.requests().size(), 1);

    // Under another name the table can't be read at all, which is not the same as a table without
    // a row for the task. Taking the one for the other would let the task go and leave its row
    // behind.
    ASSERT_TRUE(renameTable(taskDocTable, taskDocTable + QStringLiteral("AWAY")));
    EXPECT_FALSE(PerformTavroTask());
    // The failed read is named in the log once, and the task stays on the list.
    EXPECT_EQ(linesWith(QStringLiteral("ER:READTASKDOC:")).size(), 1) << loggedText().toStdString();
    EXPECT_EQ(taskIds(), QStringList{QStringLiteral("T1")});

    ASSERT_TRUE(renameTable(taskDocTable + QStringLiteral("AWAY"), taskDocTable));
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    EXPECT_TRUE(taskIds().isEmpty());
    EXPECT_EQ(taskDocs(), 0);
    // Three runs and one request: the second and third only cleared up after the first.
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("F1")), QStringLiteral("PP-U1"));
}

// A restored database issues task number 12 again, for another submission: the done request of
// the first task 12 is not this one's, so the second submission is registered too.
TEST_P(SyncTest, ATaskNumberIssuedAgainForAnotherSubmissionIsRegistered)
{
    useFolderBroker();
    test::TestResponder responder(folder);
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-2")}}, {}, 0});
    for (const char* sub : {"S1", "S2"}) {
        SCOPED_TRACE(sub);
        const QString subId = QLatin1String(sub);
        logged(subId, QStringLiteral("{K}"));
        subRow(subId, QString(), QStringLiteral("Ann"));
        // The number and type of the task are the same in both passes, and only the submission
        // differs. A request known by its task number alone would be taken as already done in the
        // second pass, and S2 would not be registered.
        task(QStringLiteral("12"), QStringLiteral("BC-SYNC"), subId, QStringLiteral("ANN"));
        EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
        EXPECT_TRUE(taskIds().isEmpty());
    }
    ASSERT_EQ(responder.requests().size(), 2);
    // Looks into the content of the requests, so that two requests for S1 could not pass for one
    // of each.
    EXPECT_EQ(responder.requestsWith(QStringLiteral("SUBID"), QStringLiteral("S2")), 1);
    EXPECT_TRUE(linesWith(QStringLiteral("was carried out by an earlier attempt")).isEmpty());
}

TEST_P(SyncTest, BcSyncWithoutABosRefOrASubmissionLogRow)
{
    test::FakeBroker& broker = useFakeBroker();
    // Success without a BOS-Ref counts as a failure.
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"));
    task(QStringLiteral("T1"), QStringLiteral("BC-SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));
    // The code -1 means accepted, but the APPNO is empty. There is no number to store, so the run
    // treats it as a failure and tells the requester.
    broker.script.push_back(ScriptedReply{-1, {{QStringLiteral("APPNO"), QString()}}, {}, 0});
    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(taskIds(), QStringList{QStringLiteral("T1")});
    EXPECT_TRUE(mailTexts().value(0).startsWith(QStringLiteral("ANN|Back Office System Registratio")));
    // T1 is still on the list after its failure. It is removed so that it can't use up the reply
    // meant for T2 or make the next run fail.
    ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM %1").arg(db().quoteName(server(QStringLiteral("TASKLIST"))))));

    // No submission log row: the registration stands and the task is done, but no row is made
    // under an empty number; the BOS-Ref is in the error line.
    task(QStringLiteral("T2"), QStringLiteral("BC-SYNC"), QStringLiteral("S9"), QStringLiteral("ANN"));
    broker.script.push_back(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BC/7")}}, {}, 0});
    EXPECT_TRUE(PerformTavroTask());
    EXPECT_TRUE(taskIds().isEmpty());
    // Looks for a log row whose SUBID is empty; the text in angle brackets is what the helper
    // gives when no row matches.
    EXPECT_EQ(value(server(QStringLiteral("SUBMISSIONLOG")), "SUBID", "SUBID", QString()), QStringLiteral("<0 rows>"));
    EXPECT_EQ(linesWith(QStringLiteral("ER:NO SUBMISSION LOG ROW FOR S9 TO KEEP THE BOS-REF BC/7")).size(), 1);
    // The number is kept in the submission's own table even though the log has no row for S9.
    EXPECT_EQ(subValue("APPNO", QStringLiteral("S9")), QStringLiteral("BC/7"));
}

TEST_P(SyncTest, SyncRegistersThePlanningApplicationAndStoresItsId)
{
    useFolderBroker();
    test::TestResponder responder(folder);
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("PP-U1")}}, {}, 0});
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"), QStringLiteral("PP-0012345"));
    ASSERT_TRUE(central.write(QStringLiteral("first.XML"),
                              QString::fromUtf8(kSyncProposal).arg(QStringLiteral("First")).toUtf8()));
    ASSERT_TRUE(central.write(QStringLiteral("second.XML"),
                              QString::fromUtf8(kSyncProposal).arg(QStringLiteral("Second")).toUtf8()));
    document(QStringLiteral("F1"), QStringLiteral("01"), QStringLiteral(".PDF"), QStringLiteral("Householder"),
             QStringLiteral("S1"));
    // Two XML documents belong to the submission, and this one, with the text Second, is
    // registered first. The request must carry the proposal with the text First, so the document
    // is chosen by its type and not by its place.
    document(QStringLiteral("P0"), QStringLiteral("01"), QStringLiteral(".XML"),
             QStringLiteral("AllPlanningApplications"), QStringLiteral("S1"), {}, {},
             central.file(QStringLiteral("second")));
    document(QStringLiteral("P1"), QStringLiteral("01"), QStringLiteral(".XML"),
             QStringLiteral("XnPlanningPortalProposal1_1"), QStringLiteral("S1"), {}, {},
             central.file(QStringLiteral("first")));
    task(QStringLiteral("T1"), QStringLiteral("SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));
    taskDoc(QStringLiteral("T1"), QStringLiteral("F1"), QStringLiteral("01"));

    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    const QList<test::SeenRequest> seen = responder.requests();
    // An ASSERT and not an EXPECT, since seen[0] below would read past the end of an empty list.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].schema, QStringLiteral("CXPPHouseholder1_0"));
    EXPECT_EQ(seen[0].field(QStringLiteral("Description")), QStringLiteral("Householder"));
    EXPECT_TRUE(seen[0].field(QStringLiteral("PlanningPortalXML")).contains(QStringLiteral("First")));
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("F1")), QStringLiteral("PP-U1"));
    EXPECT_EQ(taskDocs(), 0);
    EXPECT_TRUE(taskIds().isEmpty());
    // The outcome of a SYNC task is recorded under the type DC-SYNC, not under the task's own
    // type.
    EXPECT_EQ(errorTypes("DC-SYNC"), QStringList{QStringLiteral("DC-SYNC|DC-Sync Check Complete|None|")});
    EXPECT_EQ(linesWith(QStringLiteral("S1:PP Sync Complete")).size(), 1);
}

// A SYNC sent and not answered in time; a run while the broker's records are of another data
// set's id is held back, logging why and nothing of the planning system; once the id is back, the
// next run takes the late reply.
TEST_P(SyncTest, ASyncWhoseReplyCameLateTakesItAtTheNextRun)
{
    test::TempDir data;
    localConfig().gstrDataPath = data.path();
    setCorvix(std::make_unique<FolderBroker>(folder, 2));
    test::TestResponder responder(folder);
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("PP-U1")}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("PP-U2")}}, {}, 0});
    responder.holdReplies(true);
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"), QStringLiteral("PP-0012345"));
    planningApplication();
    ASSERT_FALSE(HasFatalFailure());
    task(QStringLiteral("T1"), QStringLiteral("SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));
    taskDoc(QStringLiteral("T1"), QStringLiteral("F1"), QStringLiteral("01"));

    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(responder.requests().size(), 1);
    // The id the request was made under, kept so that it can be put back after the held-back run.
    const QString id = dataSetIdentity().valueOr(QString());
    const QString table = db().quoteName(server(QStringLiteral("TAVRODATASET")));
    ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + table)) << db().lastError().text.toStdString();
    resetDataSetIdentity();
    setCorvix(std::make_unique<FolderBroker>(folder, 2));
    TasksDbTest::logged.clear();
    // The replies are still held and the id has changed. The run must name the changed id as its
    // reason and not report a planning system that failed to answer.
    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(linesWith(QStringLiteral("NO REQUEST IS SENT FOR SYNC T1 / S1: ")).size(), 1)
        << loggedText().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("UNABLE TO FIND PLANNING SYSTEM")), QStringList());

    // As in the BC-SYNC test, the UPDATE needs the row that the held-back run made. The remembered
    // id is dropped again before the next run reads it.
    ASSERT_TRUE(
        db().exec(QStringLiteral("UPDATE %1 SET %2 = ?").arg(table, db().quoteName(QStringLiteral("DATASETID"))), {id}))
        << db().lastError().text.toStdString();
    resetDataSetIdentity();
    responder.holdReplies(false);
    setCorvix(std::make_unique<FolderBroker>(folder, 30));
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("F1")), QStringLiteral("PP-U1"));
    EXPECT_EQ(taskDocs(), 0);
}

TEST_P(SyncTest, SyncFailuresKeepTheTask)
{
    test::FakeBroker& broker = useFakeBroker();
    // The fake broker has its schemas set in memory, so the .fields files written in SetUp play no
    // part here.
    broker.schemas[QStringLiteral("CXPPHouseholder1_0")] = {"SubID", "Description", "PlanningPortalXML"};
    ASSERT_TRUE(
        central.write(QStringLiteral("first.XML"), QString::fromUtf8(kSyncProposal).arg(QStringLiteral("F")).toUtf8()));
    logged(QStringLiteral("S0"), QStringLiteral("{K0}"));  // no Planning Portal reference
    logged(QStringLiteral("S1"), QStringLiteral("{K1}"), QStringLiteral("PP-1"));  // no TASKDOC row
    logged(QStringLiteral("S2"), QStringLiteral("{K2}"), QStringLiteral("PP-2"));  // the form can't be saved
    document(QStringLiteral("F2"), QStringLiteral("01"), QStringLiteral(".PDF"), QStringLiteral("Householder"),
             QStringLiteral("S2"));
    document(QStringLiteral("P2"), QStringLiteral("01"), QStringLiteral(".XML"),
             QStringLiteral("XnPlanningPortalProposal1_1"), QStringLiteral("S2"), {}, {},
             central.file(QStringLiteral("first")));
    // The registration of S2 will be accepted, and then storing its number on the form F2 fails.
    ASSERT_TRUE(refuseSaving(QStringLiteral("F2")));
    task(QStringLiteral("T0"), QStringLiteral("SYNC"), QStringLiteral("S0"), QStringLiteral("ANN"));
    task(QStringLiteral("T1"), QStringLiteral("SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));
    task(QStringLiteral("T2"), QStringLiteral("SYNC"), QStringLiteral("S2"), QStringLiteral("ANN"));
    taskDoc(QStringLiteral("T2"), QStringLiteral("F2"), QStringLiteral("01"));
    // A single reply for three tasks: T0 and T1 must fail before they reach the broker. If one of
    // them took the reply, the line naming PP-U2 for F2 would be missing below.
    broker.script.push_back(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("PP-U2")}}, {}, 0});

    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(taskIds(), (QStringList{"T0", "T1", "T2"}));
    // The TASKDOC row of T2 stays with its task, so that a later run can still find the form.
    EXPECT_EQ(taskDocs(), 1);
    EXPECT_EQ(linesWith(QStringLiteral("ER:COULDNT FIND PP REFERENCE FOR SUB S0")).size(), 1);
    EXPECT_EQ(linesWith(QStringLiteral("ER:INVALID PP TASK S1")).size(), 1);
    EXPECT_EQ(linesWith(QStringLiteral("ER:UNABLE TO STORE UNIQUE ID PP-U2: UNABLE TO SAVE D=F2 SHT=01")).size(), 1)
        << loggedText().toStdString();
    // This line marks the end of the work on a submission and not its success: it is logged for
    // all three although each of them failed.
    for (const char* sub : {"S0", "S1", "S2"})
        EXPECT_EQ(linesWith(QString::fromUtf8(sub) + QStringLiteral(":PP Sync Complete")).size(), 1) << sub;
    // The count is checked first, because the loop below would also pass on an empty list.
    EXPECT_EQ(errorTypes("DC-SYNC").size(), 3);
    for (const QString& row : errorTypes("DC-SYNC"))
        EXPECT_EQ(row, QStringLiteral("DC-SYNC|DC-Sync Check Failed|None|"));
}

// Supplies the backends that GetParam() returns, so each TEST_P above runs against each of them.
// refuseWrites and allowWrites choose their SQL by that value.
TAVRO_INSTANTIATE_BACKENDS(SyncTest);

}  // namespace
}  // namespace tavro
