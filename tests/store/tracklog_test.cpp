/*
 * Checks the writers that log tracking mails, tracking replies, chase mails and results, each into
 * its own table. A save goes by the record's key: the first one adds a row, a later one with the
 * same key rewrites it, and a record without a key is refused. The three mail writers share one
 * record type and differ in table, key column and party column, so one test drives them from a
 * list. The fixture's captured lines show what each save reported.
 */
#include "datalayer/installschema.h"
#include "store/resultlog.h"
#include "store/tracklog.h"
#include "support/store/serverdb.h"

namespace tavro {
namespace {

class TrackLogTest : public test::ServerDbTest {
protected:
    static TrackLogRecord sample()
    {
        TrackLogRecord r;
        r.ID = QStringLiteral("T1");
        r.MailParty = QStringLiteral("Ann");
        r.MailDate = QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6));
        r.MailSubject = QStringLiteral("Where is my application?");
        r.MailAddress = QStringLiteral("ann@example.org");
        r.MailText = QStringLiteral("Text");
        r.MailSubID = QStringLiteral("S9");
        return r;
    }
};

// What sets one mail writer apart: the function, its table, its key column, the column that takes
// MailParty, and the status line it must write.
struct Writer {
    bool (*save)(const TrackLogRecord&);
    const char* table;
    const char* key;
    const char* party;
    const char* status;
};
// The status texts are compared as whole lines, so the blank that ends the reply text counts. That
// line carries no submission number, while the other two end in the sample's S9.
const Writer kWriters[] = {
    {&SaveTrackLog, "TRACKINGLOG", "TRACKID", "MAILFROM", "Logging Tracking S9"},
    {&SaveTrackOutLog, "TRACKLOGOUT", "TRACKOUTID", "MAILTO", "Logging Tracking Reply "},
    {&SaveChaseOutLog, "CHASELOG", "CHASEID", "MAILTO", "Logging Chase Action S9"},
};

TEST_P(TrackLogTest, EachWriterUpsertsIntoItsTableWithItsPartyColumn)
{
    for (const Writer& w : kWriters) {
        const QString table = QString::fromLatin1(w.table);
        TrackLogRecord r = sample();
        ASSERT_TRUE(w.save(r)) << w.table;
        r.MailSubject = QStringLiteral("Again");
        // The second save has the same ID T1 and a new subject: the table must still hold one row,
        // now with "Again".
        ASSERT_TRUE(w.save(r)) << w.table;
        EXPECT_EQ(rows(table), 1) << w.table;
        // Reads one column of the row whose key is T1, in the table of the writer under test.
        const auto col = [&](const char* c) {
            return cell(table, QString::fromLatin1(c), QString::fromLatin1(w.key), QStringLiteral("T1")).toString();
        };
        EXPECT_EQ(col(w.party), QStringLiteral("Ann")) << w.table;
        EXPECT_EQ(col("MAILSUBJECT"), QStringLiteral("Again")) << w.table;
        EXPECT_EQ(col("MAILSUBID"), QStringLiteral("S9")) << w.table;
        EXPECT_TRUE(lines.contains(QString::fromLatin1(w.status))) << allLines().toStdString();
        EXPECT_FALSE(w.save(TrackLogRecord{})) << w.table;  // no key: refused
        EXPECT_EQ(rows(table), 1) << w.table;
    }
}

TEST_P(TrackLogTest, TableWithoutAddressStillGetsTheOtherColumns)
{
    // The table lacks only the address column, and its names are in mixed case, unlike those the
    // checks use.
    ASSERT_TRUE(
        recreate(QStringLiteral("TRACKINGLOG"),
                 {schema::key(schema::text("TrackID", 50)), schema::text("MailFrom"), schema::dateTime("MailDate"),
                  schema::text("MailSubject"), schema::memo("MailText"), schema::text("MailSubID")}));
    // A missing column does not fail the save: it still returns true, and the gap shows only as a
    // single error line.
    ASSERT_TRUE(SaveTrackLog(sample()));
    EXPECT_EQ(
        cell(QStringLiteral("TRACKINGLOG"), QStringLiteral("MAILTEXT"), QStringLiteral("TRACKID"), QStringLiteral("T1"))
            .toString(),
        QStringLiteral("Text"));
    EXPECT_EQ(lines.filter(QStringLiteral("ER:SAVETRACKLOG:")).size(), 1) << allLines().toStdString();
}

TEST_P(TrackLogTest, ResultLogRewritesTheRowOfItsKey)
{
    ResultRecord r;
    r.ResultID = QStringLiteral("RS1");
    r.ResultTo = QStringLiteral("Ann");
    r.ResultDate = QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6));
    r.Type = QStringLiteral("AP");
    ASSERT_TRUE(SaveResultLog(r));
    r.ResultComment = QStringLiteral("Approved");
    // Same ResultID as before, so the comment lands in the existing row.
    ASSERT_TRUE(SaveResultLog(r));
    EXPECT_EQ(rows(QStringLiteral("RESULTSLOG")), 1);
    EXPECT_EQ(cell(QStringLiteral("RESULTSLOG"), QStringLiteral("RESULTCOMMENT"), QStringLiteral("RESULTID"),
                   QStringLiteral("RS1"))
                  .toString(),
              QStringLiteral("Approved"));
    // An empty ResultID is refused, and the count below shows that no blank row was left behind.
    EXPECT_FALSE(SaveResultLog(ResultRecord{}));
    EXPECT_EQ(rows(QStringLiteral("RESULTSLOG")), 1);
}

TAVRO_INSTANTIATE_BACKENDS(TrackLogTest);

}  // namespace
}  // namespace tavro
