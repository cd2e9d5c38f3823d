#include "brokerdb.h"
#include "brokerfixtures.h"
#include "datalayer/unitofwork.h"
#include "platform/program.h"
#include "support/statementfaults.h"
#include "tasks/folderbroker.h"
#include "tasks/numberupdate.h"

namespace tavro {
namespace {

CxXml updateRequest(const QString& oldId, const QString& newId)
{
    CxXml xml = CxXml::loaded(QStringLiteral("CorvixUpdate"), QString(), {});
    xml.setField(QStringLiteral("SubID"), oldId);
    xml.setField(QStringLiteral("APPNO"), newId);
    return xml;
}

qint32 brokerUpdate(const QString& oldId, const QString& newId, qint32 kind = 3)
{
    CxXml xml = updateRequest(oldId, newId);
    return eCorvix_DataWrite(xml, kind).code;
}

class NumberUpdateTest : public test::BrokerDbTest {
protected:
    void SetUp() override
    {
        BrokerDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Row 1 of the map puts APPNO into XNUSER4 of each document; rows 0 and 3 are never used.
        QList<SubFieldRecord>& fields = fieldMaps().gudtSubFields;
        fields.clear();
        for (const char* xnField : {"XNUSER3", "XNUSER4", "XNUSER5", "XNUSER6"}) {
            SubFieldRecord f;
            f.FIELDNO = qint32(fields.size());
            f.XNFIELD = QString::fromUtf8(xnField);
            f.APPFIELD = QString::fromUtf8(xnField == QByteArray("XNUSER5") ? "APPLICANT" : "APPNO");
            fields << f;
        }
    }
    int subRows() { return int(columnValues(subTable(), QStringLiteral("SUBID")).size()); }
};

TEST_P(NumberUpdateTest, AnUpdateFromTheBrokersFolderReplacesTheNumberEverywhere)
{
    const QString folder = central.file(QStringLiteral("broker"));
    ASSERT_TRUE(FolderBroker::prepareFolder(folder).ok());
    setCorvix(std::make_unique<FolderBroker>(folder, 30));
    submission(QStringLiteral("S1"), QStringLiteral("BC/0001"));
    subRow(QStringLiteral("S1"), QStringLiteral("BC/0001"), QStringLiteral("Ann"));
    document(QStringLiteral("D1"), QStringLiteral("01"), QStringLiteral(".XLS"), QStringLiteral("T"),
             QStringLiteral("S1"), QStringLiteral("BC/0001"));
    document(QStringLiteral("D2"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("T"),
             QStringLiteral("S1"), QStringLiteral("BC/0001"));
    ASSERT_TRUE(test::writeRenamed(folder + QStringLiteral("/updates/u1.xml"),
                                   test::updateXml(3, {{QStringLiteral("SubID"), QStringLiteral(" BC/0001 ")},
                                                       {QStringLiteral("APPNO"), QStringLiteral("BC/0002")},
                                                       {QStringLiteral("APPLICANT"), QStringLiteral("Bob")}})));
    EXPECT_EQ(static_cast<FolderBroker*>(eCorvix())->pollUpdates(), 1);
    EXPECT_EQ(central.read(QStringLiteral("broker/updates/u1.result")), QByteArray("-1")) << loggedText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/updates/done/u1.xml")));
    EXPECT_EQ(subValue("APPNO"), QStringLiteral("BC/0002"));
    EXPECT_EQ(subValue("APPLICANT"), QStringLiteral("Ann"));
    for (const QString& dwg : {QStringLiteral("D1"), QStringLiteral("D2")}) {
        EXPECT_EQ(docValue("XNUSER2", dwg), QStringLiteral("BC/0002"));
        EXPECT_EQ(docValue("XNUSER4", dwg), QStringLiteral("BC/0002"));
        EXPECT_EQ(docValue("XNUSER5", dwg), QString());
    }
    EXPECT_EQ(bcRef(), QStringLiteral("BC/0002"));
    EXPECT_TRUE(
        loggedText().contains(QStringLiteral("Request received from Corvix:3|Request received from Corvix for an "
                                             "ID Update|Old ID=BC/0001 New ID=BC/0002")))
        << loggedText().toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral("Attachments to update =2")));
}

TEST_P(NumberUpdateTest, BothWaysAgreeOnWhatCannotBeDone)
{
    // The case's database lacks the table SUBMISSIONLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    // Not an update request.
    EXPECT_EQ(brokerUpdate(QStringLiteral("BC/0001"), QStringLiteral("BC/0002"), 1), 3);
    // No submission holds the old number (or none is given): 8, nothing written.
    submission(QStringLiteral("S0"), QString());
    for (const QString& old : {QStringLiteral("BC/404"), QString()}) {
        EXPECT_EQ(brokerUpdate(old, QStringLiteral("N")), 8);
        EXPECT_EQ(fnUpdateID(QStringLiteral("COMM-LINE"), old, QStringLiteral("N")).code, 8);
    }
    EXPECT_TRUE(logged.contains(QStringLiteral("ER:COULDNT FIND OLD ID OF BC/404")));
    EXPECT_EQ(subRows(), 0);
    EXPECT_EQ(bcRef(QStringLiteral("S0")), QString());

    // An empty new number changes nothing.
    submission(QStringLiteral("S4"), QStringLiteral("B4"));
    subRow(QStringLiteral("S4"), QStringLiteral("B4"));
    document(QStringLiteral("D4"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("T"),
             QStringLiteral("S4"), QStringLiteral("B4"));
    EXPECT_EQ(brokerUpdate(QStringLiteral("B4"), QStringLiteral("  ")), 1);
    EXPECT_EQ(fnUpdateID(QStringLiteral("COMM-LINE"), QStringLiteral("B4"), QString()).code, 1);
    EXPECT_EQ(subValue("APPNO", QStringLiteral("S4")), QStringLiteral("B4"));
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("D4")), QStringLiteral("B4"));
    EXPECT_EQ(bcRef(QStringLiteral("S4")), QStringLiteral("B4"));

    // Without documents: the broker's way adds the table row and keeps BCREF; the command
    // line's way adds no row and moves BCREF on.
    submission(QStringLiteral("S2"), QStringLiteral("B2"));
    EXPECT_EQ(brokerUpdate(QStringLiteral("B2"), QStringLiteral("B2-NEW")), 1);
    EXPECT_EQ(subValue("APPNO", QStringLiteral("S2")), QStringLiteral("B2-NEW"));
    EXPECT_EQ(bcRef(QStringLiteral("S2")), QStringLiteral("B2"));
    EXPECT_TRUE(logged.contains(QStringLiteral("ER:NO DOCUMENTS FOUND RELATING TO S2")));
    submission(QStringLiteral("S3"), QStringLiteral("B3"));
    EXPECT_EQ(fnUpdateID(QStringLiteral("COMM-LINE"), QStringLiteral("B3"), QStringLiteral("B3-NEW")).code, 1);
    EXPECT_EQ(subValue("APPNO", QStringLiteral("S3")), QStringLiteral("<0 rows>"));
    EXPECT_EQ(bcRef(QStringLiteral("S3")), QStringLiteral("B3-NEW"));

    // A document the register won't save keeps the old number in BCREF, so a resend finds it.
    submission(QStringLiteral("S5"), QStringLiteral("B5"));
    subRow(QStringLiteral("S5"), QStringLiteral("B5"));
    document(QStringLiteral("D5"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("T"),
             QStringLiteral("S5"), QStringLiteral("B5"));
    document(QStringLiteral("D6"), QStringLiteral("01"), QStringLiteral(".PDF"), QStringLiteral("T"),
             QStringLiteral("S5"), QStringLiteral("B5"));
    ASSERT_TRUE(refuseSaving(QStringLiteral("D5")));
    logged.clear();
    EXPECT_EQ(brokerUpdate(QStringLiteral("B5"), QStringLiteral("B5-NEW")), 1);
    EXPECT_EQ(fnUpdateID(QStringLiteral("COMM-LINE"), QStringLiteral("B5"), QStringLiteral("B5-NEW")).code, 1);
    EXPECT_EQ(bcRef(QStringLiteral("S5")), QStringLiteral("B5"));
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("D6")), QStringLiteral("B5-NEW"));
    EXPECT_EQ(
        std::count_if(logged.begin(), logged.end(),
                      [](const QString& line) { return line.contains(QStringLiteral("UNABLE TO SAVE D=D5 SHT=AF")); }),
        2)
        << loggedText().toStdString();

    // A submission log that can't be read tells nothing of who holds the number: 1, not 8, and
    // nothing is written; once it can be read the update goes through.
    submission(QStringLiteral("S7"), QStringLiteral("B7"));
    subRow(QStringLiteral("S7"), QStringLiteral("B7"));
    document(QStringLiteral("D7"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("T"),
             QStringLiteral("S7"), QStringLiteral("B7"));
    const QString log = server(QStringLiteral("SUBMISSIONLOG"));
    ASSERT_TRUE(renameTable(log, log + QStringLiteral("AWAY")));
    EXPECT_EQ(brokerUpdate(QStringLiteral("B7"), QStringLiteral("B7-NEW")), 1);
    EXPECT_EQ(fnUpdateID(QStringLiteral("COMM-LINE"), QStringLiteral("B7"), QStringLiteral("B7-NEW")).code, 1);
    ASSERT_TRUE(renameTable(log + QStringLiteral("AWAY"), log));
    EXPECT_EQ(subValue("APPNO", QStringLiteral("S7")), QStringLiteral("B7"));
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("D7")), QStringLiteral("B7"));
    EXPECT_EQ(brokerUpdate(QStringLiteral("B7"), QStringLiteral("B7-NEW")), -1);
    EXPECT_EQ(bcRef(QStringLiteral("S7")), QStringLiteral("B7-NEW"));
}

TEST_P(NumberUpdateTest, CommandLineUpdateAndItsResultFile)
{
    test::FixedClock clock(QDateTime(QDate(2026, 12, 15), QTime(4, 5, 6)));
    submission(QStringLiteral("S1"), QStringLiteral("BC/0001"));
    document(QStringLiteral("D1"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("T"),
             QStringLiteral("S1"), QStringLiteral("BC/0001"));
    const BrokerAnswer result =
        fnUpdateID(QStringLiteral("COMM-LINE"), QStringLiteral("BC/0001"), QStringLiteral("BC/0002"));
    EXPECT_EQ(result.code, -1);
    EXPECT_TRUE(logged.contains(QStringLiteral("Request received via listener for an ID Update")));
    EXPECT_TRUE(logged.contains(QStringLiteral("ID=S1")));
    EXPECT_TRUE(logged.contains(QStringLiteral("Updating D=D1 Sht=AF")));
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("D1")), QStringLiteral("BC/0002"));
    EXPECT_EQ(bcRef(), QStringLiteral("BC/0002"));
    // No table row to update: none is added, and that is not an error.
    EXPECT_EQ(subRows(), 0);
    EXPECT_TRUE(errorRows().isEmpty()) << errorRows().join('\n').toStdString();

    ASSERT_TRUE(subSaveUpdateResult(result).ok());
    EXPECT_EQ(local.read(QStringLiteral("UpdateResult.txt")), QByteArray("-1 \r\n15/12/26 04:05:06\r\n"));
    ASSERT_TRUE(subSaveUpdateResult(BrokerAnswer{8}).ok());
    EXPECT_EQ(local.read(QStringLiteral("UpdateResult.txt")), QByteArray(" 8 \r\n15/12/26 04:05:06\r\n"));
}

// Where no event loop runs, the updates are answered between the steps of a check, but never
// inside a unit of work, whose rollback would undo an update already answered as done.
TEST_P(NumberUpdateTest, UpdatesAreAnsweredBetweenStepsOutsideAUnitOfWork)
{
    submission(QStringLiteral("S1"), QStringLiteral("BC/0001"));
    document(QStringLiteral("D1"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("T"),
             QStringLiteral("S1"), QStringLiteral("BC/0001"));
    // Made after the documents, whose saving lets the between-steps work run (at most once a second).
    const QString folder = central.file(QStringLiteral("broker"));
    ASSERT_TRUE(FolderBroker::prepareFolder(folder).ok());
    setCorvix(std::make_unique<FolderBroker>(folder, 30));
    ASSERT_TRUE(test::writeRenamed(folder + QStringLiteral("/updates/u1.xml"),
                                   test::updateXml(3, {{QStringLiteral("SubID"), QStringLiteral("BC/0001")},
                                                       {QStringLiteral("APPNO"), QStringLiteral("BC/0002")}})));
    ASSERT_FALSE(platform::isInteractiveRun());
    {
        UnitOfWork work;
        // The test's SQLite register and server tables share one file: there the unit holds no
        // transaction (every statement commits on its own) and nothing has to wait for it.
        EXPECT_EQ(fnUnitOfWorkOpen(), GetParam() == platform::DbKind::Postgres);
        if (fnUnitOfWorkOpen()) {
            platform::processPendingEvents();
            EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/updates/u1.result")));
            EXPECT_EQ(subAnswerBrokerUpdates(), 0);
        }
    }
    EXPECT_FALSE(fnUnitOfWorkOpen());
    platform::processPendingEvents();
    EXPECT_EQ(central.read(QStringLiteral("broker/updates/u1.result")), QByteArray("-1")) << loggedText().toStdString();
    EXPECT_EQ(bcRef(), QStringLiteral("BC/0002"));
    EXPECT_TRUE(logged.contains(QStringLiteral("Request received from Corvix:3")));
}

TAVRO_INSTANTIATE_BACKENDS(NumberUpdateTest);

}  // namespace
}  // namespace tavro
