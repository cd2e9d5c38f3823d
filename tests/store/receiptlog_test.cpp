/*
 * Saves receipt records through SaveReceiptLog and SaveWebReceiptLog and reads the tables RECLOG
 * and WEBRECEIPT back on each backend. Both functions write one row per record key, so a second
 * save under the same key updates the row. They treat the subject differently: the receipt log
 * shortens it to fit, while the web log stores it as given or leaves it out. Some tests rebuild
 * RECLOG with other columns first, to bring about the failures that the caller has to be told of.
 */
#include "datalayer/installschema.h"
#include "store/receiptlog.h"
#include "support/statementfaults.h"
#include "support/store/serverdb.h"

namespace tavro {
namespace {

class ReceiptLogTest : public test::ServerDbTest {
protected:
    // A filled-in record with the fixed key R1. Tests that need a second row change SubRecID, and
    // subject() below looks up R1 only.
    static ReceiptRecord sample(const QString& subject)
    {
        ReceiptRecord r;
        r.SubRecID = QStringLiteral("R1");
        r.SubRecComment = QStringLiteral("Borough\r\nThank you");
        r.SubRecDate = QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6));
        r.KVNRef = QStringLiteral("{KV-1}");
        r.RecTo = QStringLiteral("Ann");
        r.RecEmail = QStringLiteral("SMTP:ann@example.org");
        r.RecSubject = subject;
        r.SubID = QStringLiteral("S1");
        r.SubPPRef = QStringLiteral("PP");
        r.LOC_ADD1 = QStringLiteral("1 High Street");
        return r;
    }
    QString subject()
    {
        return cell(QStringLiteral("RECLOG"), QStringLiteral("RECSUBJECT"), QStringLiteral("SUBRECID"),
                    QStringLiteral("R1"))
            .toString();
    }
};

TEST_P(ReceiptLogTest, SubjectKeepsItsLast50CharactersTrimmed)
{
    // "Receipt for " has 12 characters, and with 38 more the text is exactly 50 long, the longest
    // that is kept whole.
    const QString fifty = QStringLiteral("Receipt for ") + QString(38, QLatin1Char('x'));
    struct Case {
        QString given;
        QString stored;
    };
    // The cut comes before the trim. The last case has 54 characters; its last 50 are a blank and
    // 49 k, and trimming leaves the 49 k. Trimming first would leave the blank in the stored text.
    const Case cases[] = {
        {fifty, fifty},
        {QLatin1Char('Z') + fifty, fifty},  // 51: the first character goes
        {QStringLiteral("abc ") + QLatin1Char(' ') + QString(49, QLatin1Char('k')), QString(49, QLatin1Char('k'))},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(SaveReceiptLog(sample(c.given)).ok());
        EXPECT_EQ(subject(), c.stored) << c.given.toStdString();
    }
    // All three saves used the key R1, so they must have landed in the same row.
    EXPECT_EQ(rows(QStringLiteral("RECLOG")), 1);
    EXPECT_EQ(cell(QStringLiteral("RECLOG"), QStringLiteral("KVNREF"), QStringLiteral("SUBRECID"), QStringLiteral("R1"))
                  .toString(),
              QStringLiteral("{KV-1}"));
}

TEST_P(ReceiptLogTest, NarrowSubjectColumnIsWrittenOnceMoreWithTheLast49)
{
    // RecSubject is one character narrower than the 50 that a subject is normally cut to. The
    // table also has no column for SubPPRef or LOC_ADD1, which the sample fills, and the save must
    // succeed all the same.
    ASSERT_TRUE(recreate(QStringLiteral("RECLOG"),
                         {schema::key(schema::text("SubRecID", 50)), schema::memo("SubRecComment"),
                          schema::dateTime("Subrecdate"), schema::text("KVNref"), schema::text("RecTo"),
                          schema::text("RecEmail"), schema::text("RecSubject", 49), schema::text("SUBID", 50)}));
    // The A in front shows which end is cut: after the second attempt only the 49 b are left.
    const QString subject50 = QStringLiteral("A") + QString(49, QLatin1Char('b'));
    EXPECT_TRUE(SaveReceiptLog(sample(subject50)).ok());
    EXPECT_EQ(subject(), QString(49, QLatin1Char('b')));
    EXPECT_EQ(rows(QStringLiteral("RECLOG")), 1);
    // An attempt that the shorter subject rescues must not leave an error line behind.
    EXPECT_FALSE(logged(QStringLiteral("ER:"))) << allLines().toStdString();

    // Still too long on the second attempt: nothing written, the caller is told.
    ReceiptRecord other = sample(subject50);
    other.SubRecID = QStringLiteral("R2");
    // 300 characters don't fit the KVNref column, and shortening the subject can't help with that.
    other.KVNRef = QString(300, QLatin1Char('k'));
    const Outcome<void> failure = SaveReceiptLog(other);
    ASSERT_FALSE(failure.ok());
    EXPECT_TRUE(failure.error().startsWith(QStringLiteral("SaveReceiptLog:"))) << failure.error().toStdString();
    EXPECT_EQ(rows(QStringLiteral("RECLOG")), 1);
}

TEST_P(ReceiptLogTest, WebReceiptIsStoredUnchangedAndUpdatedInPlace)
{
    WebReceiptRecord w;
    w.WebRecID = QStringLiteral("W1");
    w.WebRecDate = QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6));
    w.WebRecTo = QStringLiteral("Web");
    w.WebRecEmail = QStringLiteral("web@example.org");
    // The blanks at both ends are there to show that a web subject is neither trimmed nor cut.
    w.WebRecSubject = QStringLiteral("  StatusID=4  ");
    w.SubID = QStringLiteral("S1");
    ASSERT_TRUE(SaveWebReceiptLog(w));
    w.WebRecTo = QStringLiteral("Web 2");
    ASSERT_TRUE(SaveWebReceiptLog(w));
    // The second save carried the same WebRecID with another recipient, so it has to change the
    // row and not add one.
    EXPECT_EQ(rows(QStringLiteral("WEBRECEIPT")), 1);
    const auto col = [&](const char* c) {
        return cell(QStringLiteral("WEBRECEIPT"), QString::fromLatin1(c), QStringLiteral("WEBRECID"),
                    QStringLiteral("W1"));
    };
    EXPECT_EQ(col("WEBRECSUBJECT").toString(), QStringLiteral("  StatusID=4  "));
    EXPECT_EQ(col("WEBRECTO").toString(), QStringLiteral("Web 2"));

    // A subject too long for its column is logged and left out; the row is still saved, but without
    // its subject the write is a failure.
    w.WebRecID = QStringLiteral("W2");
    w.WebRecSubject = QString(300, QLatin1Char('s'));
    EXPECT_FALSE(SaveWebReceiptLog(w));
    // The row count goes up although the call returned false: a false result here doesn't mean
    // that nothing was stored.
    EXPECT_EQ(rows(QStringLiteral("WEBRECEIPT")), 2);
    EXPECT_TRUE(logged(QStringLiteral("ER:SAVEWEBRECEIPTLOG:THE VALUE FOR WEBRECSUBJECT"))) << allLines().toStdString();
}

// Default records have an empty key. Without one a row could not be found again for an update, so
// both functions refuse it and leave their tables empty.
TEST_P(ReceiptLogTest, EmptyKeysAreRefused)
{
    EXPECT_FALSE(SaveReceiptLog(ReceiptRecord{}).ok());
    EXPECT_FALSE(SaveWebReceiptLog(WebReceiptRecord{}));
    EXPECT_EQ(rows(QStringLiteral("RECLOG")), 0);
    EXPECT_EQ(rows(QStringLiteral("WEBRECEIPT")), 0);
}

TEST_P(ReceiptLogTest, ARowThatWasNotWrittenIsAFailureWithItsReason)
{
    // The case's database lacks the column SUBRECID: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    // No key column: the row can't be added, which the caller must hear of (it clears the receipt
    // due on the strength of it).
    ASSERT_TRUE(recreate(QStringLiteral("RECLOG"), {schema::text("RecTo"), schema::text("SUBID", 50)}));
    const Outcome<void> saved = SaveReceiptLog(sample(QStringLiteral("Receipt")));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().startsWith(QStringLiteral("SaveReceiptLog:"))) << saved.error().toStdString();
    // The kind tells the caller that the database refused the row, apart from the text of the
    // reason.
    EXPECT_EQ(saved.kind(), Fault::Database);
    // A second attempt fails the same way, with the same reason.
    EXPECT_EQ(SaveReceiptLog(sample(QStringLiteral("Receipt"))).error(), saved.error());
    EXPECT_EQ(rows(QStringLiteral("RECLOG")), 0);
}

// A TEST_P body runs only for the parameters its suite is instantiated with; this line supplies
// the backends.
TAVRO_INSTANTIATE_BACKENDS(ReceiptLogTest);

}  // namespace
}  // namespace tavro
