/*
 * Checks how submission records are stored in and read back from SUBMISSIONLOG, once for each
 * database backend. A sample record goes through subSaveSubLog, and the result is checked either
 * column by column in the table or through LoadSubLog. Several tests first rebuild the table in an
 * older layout, since reader and writer both have to cope with a reference column under its former
 * name. LoadSubLog has three answers that the tests keep apart: a failure, a successful read
 * without a row, and a record.
 */
#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "store/sublog.h"
#include "support/statementfaults.h"
#include "support/store/serverdb.h"

namespace tavro {
namespace {

using platform::DbKind;

class SubLogTest : public test::ServerDbTest {
protected:
    // Fills both sender and agent, so a test can tell which of them was stored. XnReference and
    // SubComplete are left at their defaults, which lets the tests see who sets them.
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
    // Reads the stored value directly from the table, so a mistake shared by writer and reader
    // cannot hide itself.
    QVariant col(const QString& column, const QString& id = QStringLiteral("S1"))
    {
        return cell(QStringLiteral("SUBMISSIONLOG"), column, QStringLiteral("SUBID"), id);
    }
    // SUBMISSIONLOG as an older installation has it: the back-office reference in XNREFERENCE.
    ::testing::AssertionResult makeLegacyTable()
    {
        // This layout has XNREFERENCE but no BCREF, which is what makes the reader and the writer
        // rename the column.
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
    // Two fields change while the key stays S1, so the second save has to find the existing row.
    r.ReceiptRef = QStringLiteral("R8");
    r.SubComplete = true;
    ASSERT_TRUE(subSaveSubLog(r));
    EXPECT_EQ(rows(QStringLiteral("SUBMISSIONLOG")), 1);
    EXPECT_EQ(col(QStringLiteral("RECEIPTREF")).toString(), QStringLiteral("R8"));
    // True is stored as -1, not 1.
    EXPECT_EQ(col(QStringLiteral("SUBCOMPLETE")).toInt(), -1);
    EXPECT_TRUE(logged(QStringLiteral("Logging Submission S1"))) << allLines().toStdString();

    const Outcome<std::optional<SubLogRecord>> read = LoadSubLog(QStringLiteral("S1"));
    // The outer test says that the read worked, the inner one that a row was found; both must hold
    // before the double dereference below.
    ASSERT_TRUE(read && read->has_value());
    const SubLogRecord& back = **read;
    EXPECT_EQ(back.MailFrom, r.MailFrom);
    EXPECT_EQ(back.MailDate, r.MailDate);
    EXPECT_EQ(back.NUMDOCS, 3);
    EXPECT_TRUE(back.SubApproved);
    EXPECT_TRUE(back.SubComplete);
    // The sample never sets XnReference: the reader fills it from the same column as BCREF.
    EXPECT_EQ(back.XnReference, QStringLiteral("BC/99"));
    EXPECT_EQ(back.PPREF, QStringLiteral("PP-5"));
    EXPECT_TRUE(back.LOC_ADD1.isEmpty());  // working fields are never stored
    EXPECT_EQ(back.BCREF, QStringLiteral("BC/99"));
}

TEST_P(SubLogTest, EmptySenderAddressStoresTheAgent)
{
    struct Case {
        QString address;
        QString storedAddress;
        QString storedFrom;
    };
    // An empty address replaces both address and name by the agent's. Two blanks count as an
    // address, so they are stored unchanged and the sender's name stays.
    const Case cases[] = {
        {QString(), QStringLiteral("SMTP:agent@example.org"), QStringLiteral("Mr A Agent")},
        {QStringLiteral("  "), QStringLiteral("  "), QStringLiteral("Ann Applicant")},  // blanks are not empty
    };
    int n = 0;
    for (const Case& c : cases) {
        // Gives the cases the keys S1 and S2, so the second does not overwrite the row of the
        // first.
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
    // Everything but the key is filled in, so the refusal can be due to the missing key alone.
    EXPECT_FALSE(subSaveSubLog(sample(QString())));
    EXPECT_EQ(rows(QStringLiteral("SUBMISSIONLOG")), 0);
    EXPECT_TRUE(logged(QStringLiteral("ER:SUBSAVESUBLOG:NO RECORD NUMBER"))) << allLines().toStdString();
}

TEST_P(SubLogTest, LegacyReferenceColumnIsRenamedByTheReaderAndEveryFieldRead)
{
    ASSERT_TRUE(makeLegacyTable());
    // Inserted directly, because saving through subSaveSubLog would already rename the column.
    // True is given as -1, the way the writer stores it.
    ASSERT_TRUE(insert(QStringLiteral("SUBMISSIONLOG"),
                       {{QStringLiteral("SUBID"), QStringLiteral("S1")},
                        {QStringLiteral("XNREFERENCE"), QStringLiteral("BC/7")},
                        {QStringLiteral("MAILFROM"), QStringLiteral("Ann")},
                        {QStringLiteral("MAILDATE"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))},
                        {QStringLiteral("NUMDOCS"), 2},
                        {QStringLiteral("SUBAPPROVED"), 0},
                        {QStringLiteral("SUBCOMPLETE"), -1},
                        {QStringLiteral("PPREF"), QStringLiteral("PP")}}));
    const Outcome<std::optional<SubLogRecord>> read = LoadSubLog(QStringLiteral("S1"));
    ASSERT_TRUE(read && read->has_value());
    const SubLogRecord& r = **read;
    // The value kept under the old column name arrives in both reference fields.
    EXPECT_EQ(r.BCREF, QStringLiteral("BC/7"));
    EXPECT_EQ(r.XnReference, QStringLiteral("BC/7"));
    EXPECT_EQ(r.MailFrom, QStringLiteral("Ann"));
    EXPECT_EQ(r.NUMDOCS, 2);
    EXPECT_TRUE(r.SubComplete);
    EXPECT_EQ(r.PPREF, QStringLiteral("PP"));
    // The rename is made in the database itself and not just in the record: the new column exists
    // and the old one is gone.
    EXPECT_TRUE(db().column(stored(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("BCREF")).has_value());
    EXPECT_FALSE(db().column(stored(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("XNREFERENCE")).has_value());
    // The connection is checked for the SQLite backend alone.
    if (GetParam() == DbKind::Sqlite) {
        EXPECT_FALSE(connections().gcnTavro.isOpen()) << "the reader closes what it opened";
    }
}

TEST_P(SubLogTest, LegacyReferenceColumnIsRenamedByTheWriterAndTheWholeRowStored)
{
    ASSERT_TRUE(makeLegacyTable());
    // A row from before the rename, to show that its reference survives when another record is
    // saved.
    ASSERT_TRUE(insert(QStringLiteral("SUBMISSIONLOG"), {{QStringLiteral("SUBID"), QStringLiteral("S0")},
                                                         {QStringLiteral("XNREFERENCE"), QStringLiteral("OLD")},
                                                         {QStringLiteral("NUMDOCS"), 1}}));
    // Saving S1 triggers the rename and then has to store BCREF under its new name in the same
    // call.
    ASSERT_TRUE(subSaveSubLog(sample(QStringLiteral("S1"))));
    EXPECT_EQ(col(QStringLiteral("BCREF")).toString(), QStringLiteral("BC/99"));
    EXPECT_EQ(col(QStringLiteral("PPREF")).toString(), QStringLiteral("PP-5"));
    // The old row was not touched by the save, yet its reference is now found under BCREF.
    EXPECT_EQ(col(QStringLiteral("BCREF"), QStringLiteral("S0")).toString(), QStringLiteral("OLD"));
    EXPECT_EQ(rows(QStringLiteral("SUBMISSIONLOG")), 2);
}

TEST_P(SubLogTest, MissingPprefIsSkippedByTheWriterAndAddedAtStartUp)
{
    // Here BCREF is already present and PPREF is the column that is missing.
    ASSERT_TRUE(recreate(QStringLiteral("SUBMISSIONLOG"),
                         {schema::key(schema::text("SubID", 50)), schema::text("BCREF"), schema::text("MailFrom"),
                          schema::dateTime("MailDate"), schema::text("MailSubject"), schema::text("ReceiptRef"),
                          schema::text("MailAddress"), schema::memo("MailText"), schema::text("KVNRef"),
                          schema::int16("NUMDOCS"), schema::flag("SubApproved"), schema::flag("SubComplete")}));
    ASSERT_TRUE(subSaveSubLog(sample(QStringLiteral("S1"))));
    EXPECT_EQ(col(QStringLiteral("BCREF")).toString(), QStringLiteral("BC/99"));
    // The missing column is left out of the save without an error line; the rest of the row is
    // stored.
    EXPECT_FALSE(logged(QStringLiteral("ER:"))) << allLines().toStdString();

    // Adds the missing column to the existing table, with the size of 30 checked below.
    subAddPPRefField();
    const auto pp = db().column(stored(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("PPREF"));
    ASSERT_TRUE(pp.has_value());
    EXPECT_EQ(pp->size, 30);
    // Saving the same record again now fills PPREF, which the first save had to leave out.
    ASSERT_TRUE(subSaveSubLog(sample(QStringLiteral("S1"))));
    EXPECT_EQ(col(QStringLiteral("PPREF")).toString(), QStringLiteral("PP-5"));
}

TEST_P(SubLogTest, ReaderByBackOfficeReferenceAndWhatItLeavesAlone)
{
    ASSERT_TRUE(subSaveSubLog(sample(QStringLiteral("S1"))));
    // compared as the old databases compared text
    const Outcome<std::optional<SubLogRecord>> byRef = LoadSubLog(QString(), QStringLiteral("bc/99"));
    ASSERT_TRUE(byRef && byRef->has_value());
    EXPECT_EQ((*byRef)->SubID, QStringLiteral("S1"));
    // The logged statement shows the reference as the caller typed it, in lower case.
    EXPECT_TRUE(logged(QStringLiteral("SLL:SELECT * FROM ") + stored(QStringLiteral("SUBMISSIONLOG"))
                       + QStringLiteral(" WHERE BCREF = 'bc/99'")))
        << allLines().toStdString();

    // Nothing found is no failure.
    for (const auto& [subId, bcRef] : {std::pair{"", "NOPE"}, std::pair{"S2", ""}}) {
        // The pairs try both ways of searching: an unknown reference without a key, then an
        // unknown key without a reference.
        const Outcome<std::optional<SubLogRecord>> none =
            LoadSubLog(QString::fromLatin1(subId), QString::fromLatin1(bcRef));
        ASSERT_TRUE(none) << none.error().toStdString();
        EXPECT_FALSE(none->has_value()) << subId << bcRef;
    }

    // A Null date is reported and leaves the field at its default; Null texts read as empty.
    ASSERT_TRUE(setAll(QStringLiteral("SUBMISSIONLOG"), QStringLiteral("MAILDATE"), QVariant()));
    ASSERT_TRUE(setAll(QStringLiteral("SUBMISSIONLOG"), QStringLiteral("MAILTEXT"), QVariant()));
    const Outcome<std::optional<SubLogRecord>> partly = LoadSubLog(QStringLiteral("S1"));
    // The Null date is logged as an error, but the call still succeeds and the other fields are
    // filled.
    ASSERT_TRUE(partly && partly->has_value());
    EXPECT_FALSE((*partly)->MailDate.isValid());
    EXPECT_TRUE((*partly)->MailText.isEmpty());
    EXPECT_EQ((*partly)->MailFrom, QStringLiteral("Ann Applicant"));
    EXPECT_TRUE(logged(QStringLiteral("ER:LOADSUBLOG:INVALID USE OF NULL"))) << allLines().toStdString();
}

// A read that fails answers a failure the caller can tell from no row, logged as before: a table
// without the key column, or no table at all.
TEST_P(SubLogTest, AReadThatFailsAnswersAFailureNotNoRow)
{
    // The case's database lacks the table SUBMISSIONLOG and the column SUBID: the statements that need them are refused.
    const test::ExpectStatementFaults refused;
    // The table exists but has no SUBID, so the search by key cannot be carried out.
    ASSERT_TRUE(recreate(QStringLiteral("SUBMISSIONLOG"), {schema::key(schema::text("OTHERKEY", 50))}));
    const Outcome<std::optional<SubLogRecord>> noKey = LoadSubLog(QStringLiteral("S1"));
    // A caller that took this for "no row" might treat an existing submission as new, so the
    // outcome itself must be false.
    ASSERT_FALSE(noKey);
    EXPECT_EQ(noKey.kind(), Fault::Database);
    // The returned text keeps the mixed case of the method name, while the logged line is in upper
    // case with the error prefix.
    EXPECT_TRUE(noKey.error().startsWith(QStringLiteral("LoadSubLog:"))) << noKey.error().toStdString();
    EXPECT_TRUE(logged(QStringLiteral("ER:LOADSUBLOG:"))) << allLines().toStdString();

    // With the table gone, both the search by key and the search by reference have to fail.
    ASSERT_TRUE(db().dropTable(stored(QStringLiteral("SUBMISSIONLOG"))));
    for (const auto& [subId, bcRef] : {std::pair{"S1", ""}, std::pair{"", "BC/99"}}) {
        const Outcome<std::optional<SubLogRecord>> gone =
            LoadSubLog(QString::fromLatin1(subId), QString::fromLatin1(bcRef));
        EXPECT_FALSE(gone) << subId << bcRef;
    }
}

// Supplies the backend that GetParam() returns; a TEST_P body runs only for parameters
// instantiated this way.
TAVRO_INSTANTIATE_BACKENDS(SubLogTest);

}  // namespace
}  // namespace tavro
