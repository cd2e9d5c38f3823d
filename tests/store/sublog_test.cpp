#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "store/sublog.h"
#include "support/store/serverdb.h"

namespace tavro {
namespace {

using platform::DbKind;

class SubLogTest : public test::ServerDbTest {
protected:
    static SubLogRecord sample(const QString& id)
    {
        SubLogRecord r;
        r.SubID = id;
        r.MailFrom = QStringLiteral("Ann Applicant");
        r.MailAddress = QStringLiteral("SMTP:ann@example.org");
        r.AgentEmail = QStringLiteral("SMTP:agent@example.org");
        r.AgentName = QStringLiteral("Mr A Agent");
        r.MailSubject = QStringLiteral("{KV-1} new application");
        r.MailDate = QDateTime(QDate(2026, 3, 4), QTime(10, 11, 12));
        r.MailText = QStringLiteral("Please find attached");
        r.KVNRef = QStringLiteral("{KV-1}");
        r.ReceiptRef = QStringLiteral("R7");
        r.NUMDOCS = 3;
        r.SubApproved = true;
        r.BCREF = QStringLiteral("BC/99");
        r.PPREF = QStringLiteral("PP-5");
        r.LOC_ADD1 = QStringLiteral("1 High Street");
        return r;
    }
    QVariant col(const QString& column, const QString& id = QStringLiteral("S1"))
    {
        return cell(QStringLiteral("SUBMISSIONLOG"), column, QStringLiteral("SUBID"), id);
    }
    // SUBMISSIONLOG as an older installation has it: the back-office reference in XNREFERENCE.
    ::testing::AssertionResult makeLegacyTable()
    {
        return recreate(QStringLiteral("SUBMISSIONLOG"),
                        {schema::key(schema::text("SubID", 50)), schema::text("XNREFERENCE", 30),
                         schema::text("MailFrom"), schema::dateTime("MailDate"), schema::text("MailSubject"),
                         schema::text("ReceiptRef"), schema::text("MailAddress"), schema::memo("MailText"),
                         schema::text("KVNRef"), schema::int16("NUMDOCS"), schema::flag("SubApproved"),
                         schema::flag("SubComplete"), schema::text("PPREF", 30)});
    }
};

TEST_P(SubLogTest, SecondSaveOfOneKeyUpdatesTheRow)
{
    SubLogRecord r = sample(QStringLiteral("S1"));
    ASSERT_TRUE(subSaveSubLog(r));
    r.ReceiptRef = QStringLiteral("R8");
    r.SubComplete = true;
    ASSERT_TRUE(subSaveSubLog(r));
    EXPECT_EQ(rows(QStringLiteral("SUBMISSIONLOG")), 1);
    EXPECT_EQ(col(QStringLiteral("RECEIPTREF")).toString(), QStringLiteral("R8"));
    EXPECT_EQ(col(QStringLiteral("SUBCOMPLETE")).toInt(), -1);
    EXPECT_TRUE(logged(QStringLiteral("Logging Submission S1"))) << allLines().toStdString();

    SubLogRecord back;
    QString id = QStringLiteral("S1");
    QString bc;
    ASSERT_TRUE(LoadSubLog(id, back, bc));
    EXPECT_EQ(back.MailFrom, r.MailFrom);
    EXPECT_EQ(back.MailDate, r.MailDate);
    EXPECT_EQ(back.NUMDOCS, 3);
    EXPECT_TRUE(back.SubApproved);
    EXPECT_TRUE(back.SubComplete);
    EXPECT_EQ(back.XnReference, QStringLiteral("BC/99"));
    EXPECT_EQ(back.PPREF, QStringLiteral("PP-5"));
    EXPECT_TRUE(back.LOC_ADD1.isEmpty());  // working fields are never stored
    EXPECT_EQ(bc, QStringLiteral("BC/99"));
}

TEST_P(SubLogTest, EmptySenderAddressStoresTheAgent)
{
    struct Case {
        QString address;
        QString storedAddress;
        QString storedFrom;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("SMTP:agent@example.org"), QStringLiteral("Mr A Agent")},
        {QStringLiteral("  "), QStringLiteral("  "), QStringLiteral("Ann Applicant")},  // blanks are not empty
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("S%1").arg(++n);
        SubLogRecord r = sample(id);
        r.MailAddress = c.address;
        ASSERT_TRUE(subSaveSubLog(r));
        EXPECT_EQ(col(QStringLiteral("MAILADDRESS"), id).toString(), c.storedAddress);
        EXPECT_EQ(col(QStringLiteral("MAILFROM"), id).toString(), c.storedFrom);
    }
}

TEST_P(SubLogTest, EmptyKeyIsRefusedAndNothingWritten)
{
    EXPECT_FALSE(subSaveSubLog(sample(QString())));
    EXPECT_EQ(rows(QStringLiteral("SUBMISSIONLOG")), 0);
    EXPECT_TRUE(logged(QStringLiteral("ER:SUBSAVESUBLOG:NO RECORD NUMBER"))) << allLines().toStdString();
}

TEST_P(SubLogTest, LegacyReferenceColumnIsRenamedByTheReaderAndEveryFieldRead)
{
    ASSERT_TRUE(makeLegacyTable());
    ASSERT_TRUE(insert(QStringLiteral("SUBMISSIONLOG"),
                       {{QStringLiteral("SUBID"), QStringLiteral("S1")},
                        {QStringLiteral("XNREFERENCE"), QStringLiteral("BC/7")},
                        {QStringLiteral("MAILFROM"), QStringLiteral("Ann")},
                        {QStringLiteral("MAILDATE"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))},
                        {QStringLiteral("NUMDOCS"), 2},
                        {QStringLiteral("SUBAPPROVED"), 0},
                        {QStringLiteral("SUBCOMPLETE"), -1},
                        {QStringLiteral("PPREF"), QStringLiteral("PP")}}));
    SubLogRecord r;
    QString id = QStringLiteral("S1");
    QString bc;
    ASSERT_TRUE(LoadSubLog(id, r, bc));
    EXPECT_EQ(r.BCREF, QStringLiteral("BC/7"));
    EXPECT_EQ(r.XnReference, QStringLiteral("BC/7"));
    EXPECT_EQ(r.MailFrom, QStringLiteral("Ann"));
    EXPECT_EQ(r.NUMDOCS, 2);
    EXPECT_TRUE(r.SubComplete);
    EXPECT_EQ(r.PPREF, QStringLiteral("PP"));
    EXPECT_EQ(bc, QStringLiteral("BC/7"));  // the key argument is set
    EXPECT_TRUE(db().column(stored(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("BCREF")).has_value());
    EXPECT_FALSE(db().column(stored(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("XNREFERENCE")).has_value());
    if (GetParam() == DbKind::Sqlite) {
        EXPECT_FALSE(connections().gcnTavro.isOpen()) << "the reader closes what it opened";
    }
}

TEST_P(SubLogTest, LegacyReferenceColumnIsRenamedByTheWriterAndTheWholeRowStored)
{
    ASSERT_TRUE(makeLegacyTable());
    ASSERT_TRUE(insert(QStringLiteral("SUBMISSIONLOG"), {{QStringLiteral("SUBID"), QStringLiteral("S0")},
                                                         {QStringLiteral("XNREFERENCE"), QStringLiteral("OLD")},
                                                         {QStringLiteral("NUMDOCS"), 1}}));
    ASSERT_TRUE(subSaveSubLog(sample(QStringLiteral("S1"))));
    EXPECT_EQ(col(QStringLiteral("BCREF")).toString(), QStringLiteral("BC/99"));
    EXPECT_EQ(col(QStringLiteral("PPREF")).toString(), QStringLiteral("PP-5"));
    EXPECT_EQ(col(QStringLiteral("BCREF"), QStringLiteral("S0")).toString(), QStringLiteral("OLD"));
    EXPECT_EQ(rows(QStringLiteral("SUBMISSIONLOG")), 2);
}

TEST_P(SubLogTest, MissingPprefIsSkippedByTheWriterAndAddedAtStartUp)
{
    ASSERT_TRUE(recreate(QStringLiteral("SUBMISSIONLOG"),
                         {schema::key(schema::text("SubID", 50)), schema::text("BCREF"), schema::text("MailFrom"),
                          schema::dateTime("MailDate"), schema::text("MailSubject"), schema::text("ReceiptRef"),
                          schema::text("MailAddress"), schema::memo("MailText"), schema::text("KVNRef"),
                          schema::int16("NUMDOCS"), schema::flag("SubApproved"), schema::flag("SubComplete")}));
    ASSERT_TRUE(subSaveSubLog(sample(QStringLiteral("S1"))));
    EXPECT_EQ(col(QStringLiteral("BCREF")).toString(), QStringLiteral("BC/99"));
    EXPECT_FALSE(logged(QStringLiteral("ER:"))) << allLines().toStdString();

    subAddPPRefField();
    const auto pp = db().column(stored(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("PPREF"));
    ASSERT_TRUE(pp.has_value());
    EXPECT_EQ(pp->size, 30);
    ASSERT_TRUE(subSaveSubLog(sample(QStringLiteral("S1"))));
    EXPECT_EQ(col(QStringLiteral("PPREF")).toString(), QStringLiteral("PP-5"));
}

TEST_P(SubLogTest, ReaderByBackOfficeReferenceAndWhatItLeavesAlone)
{
    ASSERT_TRUE(subSaveSubLog(sample(QStringLiteral("S1"))));
    SubLogRecord r;
    QString id;
    QString bc = QStringLiteral("bc/99");  // compared as the old databases compared text
    ASSERT_TRUE(LoadSubLog(id, r, bc));
    EXPECT_EQ(id, QStringLiteral("S1"));
    EXPECT_TRUE(logged(QStringLiteral("SLL:SELECT * FROM ") + stored(QStringLiteral("SUBMISSIONLOG"))
                       + QStringLiteral(" WHERE BCREF = 'bc/99'")))
        << allLines().toStdString();

    // Nothing found: the record stays, the submission number comes from it.
    SubLogRecord kept;
    kept.SubID = QStringLiteral("OLD");
    kept.MailFrom = QStringLiteral("x");
    QString none;
    QString missing = QStringLiteral("NOPE");
    ASSERT_TRUE(LoadSubLog(none, kept, missing));
    EXPECT_EQ(none, QStringLiteral("OLD"));
    EXPECT_EQ(kept.MailFrom, QStringLiteral("x"));

    // A Null date is reported and leaves the field as it was; Null texts read as empty.
    ASSERT_TRUE(setAll(QStringLiteral("SUBMISSIONLOG"), QStringLiteral("MAILDATE"), QVariant()));
    ASSERT_TRUE(setAll(QStringLiteral("SUBMISSIONLOG"), QStringLiteral("MAILTEXT"), QVariant()));
    SubLogRecord partly;
    partly.MailDate = QDateTime(QDate(2020, 1, 1), QTime(0, 0));
    partly.MailText = QStringLiteral("before");
    QString s1 = QStringLiteral("S1");
    QString bc2;
    ASSERT_TRUE(LoadSubLog(s1, partly, bc2));
    EXPECT_EQ(partly.MailDate, QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
    EXPECT_TRUE(partly.MailText.isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("ER:LOADSUBLOG:INVALID USE OF NULL"))) << allLines().toStdString();
}

// A read that fails (here a table without the key column) answers a failure the caller can tell
// from no row, logged as before, and leaves the record as it was.
TEST_P(SubLogTest, AReadThatFailsAnswersAFailureAndKeepsTheRecord)
{
    ASSERT_TRUE(recreate(QStringLiteral("SUBMISSIONLOG"), {schema::key(schema::text("OTHERKEY", 50))}));
    SubLogRecord kept;
    kept.MailFrom = QStringLiteral("x");
    QString id = QStringLiteral("S1");
    QString bc;
    const Outcome<void> loaded = LoadSubLog(id, kept, bc);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.kind(), Fault::Database);
    EXPECT_TRUE(loaded.error().startsWith(QStringLiteral("LoadSubLog:"))) << loaded.error().toStdString();
    EXPECT_EQ(kept.MailFrom, QStringLiteral("x"));
    EXPECT_TRUE(logged(QStringLiteral("ER:LOADSUBLOG:"))) << allLines().toStdString();
}

TAVRO_INSTANTIATE_BACKENDS(SubLogTest);

}  // namespace
}  // namespace tavro
