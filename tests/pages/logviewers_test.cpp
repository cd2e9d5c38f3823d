// The log pages and the info grids: headings, newest first, how dates and the submission log's
// values read, the wrapped message column, a Sub ID filter, and the repair of an older log.
#include "datalayer/winhelpers.h"
#include "pages/logviewers.h"
#include "pages/pageframe.h"
#include "pages/shownframe.h"
#include "support/store/serverdb.h"

#include <QDateTime>
#include <QTableWidget>

namespace tavro {
namespace {

// Each test runs against the database backends named at the end, with a shown frame on top of the
// database the base class sets up. The helpers insert rows straight into the log tables, and a
// test then clicks a tree node and reads the grid back.
class LogViewersTest : public test::ServerDbTest {
protected:
    void SetUp() override
    {
        ServerDbTest::SetUp();
        // A skip or a fatal failure inside the base SetUp only returns from that function, so
        // without this check the frame would be built over a database that isn't ready.
        if (IsSkipped() || HasFatalFailure())
            return;
        frame = test::shownFrame();
    }
    void TearDown() override
    {
        // The frame goes first, so that no page is still alive while the base class takes the
        // database down.
        frame.reset();
        ServerDbTest::TearDown();
    }
    QTableWidget* grid() { return frame->gridLog(); }
    QStringList column(int c)
    {
        QStringList out;
        for (int r = 0; r < grid()->rowCount(); ++r)
            out << (grid()->item(r, c) ? grid()->item(r, c)->text() : QStringLiteral("<none>"));
        return out;
    }
    ::testing::AssertionResult receipt(const char* id, const QDateTime& at, const QString& comment = {})
    {
        return insert(QStringLiteral("RECLOG"),
                      {{"SUBRECID", id}, {"SUBID", "S1"}, {"SUBRECDATE", at}, {"SUBRECCOMMENT", comment}});
    }
    ::testing::AssertionResult subLog(const char* id, const QDateTime& at, const QVariant& text, bool approved)
    {
        // Flags are stored as -1 for true and 0 for false. The reference is derived from the id,
        // so S1 gets BC-S1, and every row counts 3 documents.
        return insert(QStringLiteral("SUBMISSIONLOG"), {{"SUBID", id},
                                                        {"BCREF", QStringLiteral("BC-") + id},
                                                        {"MAILDATE", at},
                                                        {"MAILTEXT", text},
                                                        {"NUMDOCS", 3},
                                                        {"SUBAPPROVED", approved ? -1 : 0},
                                                        {"SUBCOMPLETE", 0}});
    }

    std::unique_ptr<PageFrame> frame;
};

TEST_P(LogViewersTest, EveryLogPageShowsItsHeadingOverAnEmptyTable)
{
    // Headings are compared as one whole string, including the leading < that only NOA and Project
    // lack and the closing bar, so a renamed, moved or dropped column fails the test.
    const struct {
        const char* node;
        const char* heading;
    } pages[] = {
        {"SUBMAILLOG",
         "<Sub ID|<Bc-Ref|<From|NOA|<Date Rec|<Subject|<Rec Ref|<E-Addr|<Message|<KVNRef.|<Approved|<Complete|"},
        {"SUBRECLOG", "<SubRec ID|<SubID|<KVNref|<To|<Email|<Date|<Subject|<Comment|"},
        {"SUBMAILATTACHLOG", "<Attch.ID|<SubID|<AttachName|<File|<DctNo|<Sht|<Rev|Project|"},
        {"INTRACKMAILLOG", "<SubID|<TrackID|<Req.Date|<From|<Subject|<Email|<Message|"},
        {"OUTTRACKMAILLOG", "<SubID|<Track.Rec.ID|<Send.Date|<To|<Subject|<Email|<Message|"},
        {"ERRORLOG", "<SubID|<Err.ID|<Err.Type|<Err.Time|<Err.Description|<Err.Action|"},
        {"WORKFLOWLOG", "<SubID|<Chase.ID|<Send.Date|<To|<Subject|<Email|<Message|"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.node);
        ASSERT_TRUE(frame->clickNode(QLatin1String(p.node)));
        EXPECT_EQ(fnGridHeading(grid()), QLatin1String(p.heading));
        EXPECT_EQ(grid()->rowCount(), 0);
        EXPECT_EQ(frame->tabSettings()->currentIndex(), kTabLog);
    }
    // The two reached from the reports page only.
    frame->logViewersPart().subShowResultsLog(QString(), grid());
    EXPECT_EQ(fnGridHeading(grid()), "<SubID|<ResultID|<Result.Date|<To|<Subject|<Email|<Message|");
    frame->logViewersPart().subShowWebReceiptLog(QString(), grid());
    EXPECT_EQ(fnGridHeading(grid()), "<SubID|<Web.Rec.ID|<Send.Date|<Sent To|<Subject|<Email|");
    // An empty table alone can't show that the reading worked, so the status lines must also hold
    // none that names a subShow routine.
    EXPECT_TRUE(lines.filter("subShow").isEmpty()) << allLines().toStdString();
}

TEST_P(LogViewersTest, NewestOnTopDatesInTheRegistersFormAndTheMessageWraps)
{
    ASSERT_TRUE(receipt("R1", QDateTime(QDate(2024, 3, 1), QTime(0, 0))));
    // Each run of four letters becomes three letters and a space, which gives 100 short words in
    // 400 characters. The spaces are where the text can wrap.
    ASSERT_TRUE(receipt("R2", QDateTime(QDate(2024, 3, 2), QTime(14, 27, 5)),
                        QString(400, QLatin1Char('w')).replace(QLatin1String("wwww"), QLatin1String("www "))));
    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBRECLOG")));
    EXPECT_EQ(column(0), QStringList({"R2", "R1"}));
    // The day comes before the month, and a time of exactly midnight is left out: 14:27:05 on 2
    // March is shown in full, while 00:00 on 1 March reads 01/03/2024.
    EXPECT_EQ(column(5), QStringList({"02/03/2024 14:27:05", "01/03/2024"}));
    EXPECT_EQ(column(4), QStringList({"", ""}));  // a Null address: an empty cell
    // The comment keeps 3000 twips and its long text makes its row taller.
    EXPECT_EQ(grid()->columnWidth(7), qRound(fnTwipsToPixels(3000, grid()->logicalDpiX())));
    // R2 with the long comment is row 0 because it is newer; R1 in row 1 has no comment and serves
    // as the ordinary height.
    EXPECT_GT(grid()->rowHeight(0), grid()->rowHeight(1));

    // Attachment keys in text order, the highest on top; one submission's rows only.
    for (const char* id : {"A10", "A2", "A9"})
        ASSERT_TRUE(insert(QStringLiteral("ATTACHLOG"), {{"ATTACHID", id}, {"SUBID", "S1"}}));
    ASSERT_TRUE(insert(QStringLiteral("ATTACHLOG"), {{"ATTACHID", "A5"}, {"SUBID", "S2"}}));
    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBMAILATTACHLOG")));
    // Compared as text, A10 sorts below A2 because 1 comes before 2, so descending order ends with
    // A10. The A5 row of the other submission is listed too, since the page opens unfiltered.
    EXPECT_EQ(column(0), QStringList({"A9", "A5", "A2", "A10"}));
    EXPECT_EQ(frame->bannerTitle(), "Submissions Attachment Log");
    // The filter is given in lower case while the stored Sub ID is S2, so the match must ignore
    // case.
    frame->logViewersPart().subShowAttachLog(QStringLiteral("s2"), grid());
    EXPECT_EQ(column(0), QStringList({"A5"}));

    // The tracking messages: the newest row's cells to the top left.
    ASSERT_TRUE(insert(QStringLiteral("TRACKINGLOG"), {{"TRACKID", "T1"},
                                                       {"MAILSUBID", "S1"},
                                                       {"MAILDATE", QDateTime(QDate(2024, 3, 1), QTime(9, 0))},
                                                       {"MAILTEXT", "short"}}));
    ASSERT_TRUE(frame->clickNode(QStringLiteral("INTRACKMAILLOG")));
    EXPECT_EQ(column(6), QStringList({"short"}));
    EXPECT_EQ(grid()->item(0, 6)->textAlignment(), int(Qt::AlignTop | Qt::AlignLeft));
    // A twip is 1/1440 inch, so 3000 twips come to 200 pixels at 96 dpi. The width is computed
    // from the grid's own dpi to hold on other screens.
    EXPECT_EQ(grid()->columnWidth(6), qRound(fnTwipsToPixels(3000, grid()->logicalDpiX())));
}

TEST_P(LogViewersTest, TheSubmissionLogShowsFlagsCountsAndTrimmedMessages)
{
    ASSERT_TRUE(subLog("S1", QDateTime(QDate(2024, 3, 1), QTime(0, 0)), QStringLiteral("  hello  "), true));
    // PostgreSQL's text can't hold a NUL; there the empty message stands for it.
    const QString withNul = GetParam() == platform::DbKind::Sqlite ? QStringLiteral("a\u0000b") : QString();
    ASSERT_TRUE(subLog("S2", QDateTime(QDate(2024, 3, 2), QTime(14, 27, 5)), withNul, false));
    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBMAILLOG")));
    EXPECT_EQ(frame->bannerTitle(), "Incoming Submission Log");
    EXPECT_EQ(column(0), QStringList({"S2", "S1"}));
    EXPECT_EQ(column(1), QStringList({"BC-S2", "BC-S1"}));
    EXPECT_EQ(column(3), QStringList({"3", "3"}));
    EXPECT_EQ(column(4), QStringList({"02/03/2024 14:27:05", "01/03/2024"}));
    // The spaces around hello are gone. On SQLite the other message is an a, a NUL and a b, and
    // the cell must stay empty, without even the a before the NUL.
    EXPECT_EQ(column(8), QStringList({"", "hello"}));
    EXPECT_EQ(column(10), QStringList({"False", "True"}));
    EXPECT_EQ(column(11), QStringList({"False", "False"}));
}

TEST_P(LogViewersTest, AnOlderSubmissionLogIsRenamedOnTheFirstOpeningAndListedOnTheNext)
{
    // The table is rebuilt with XNREFERENCE where the current layout has BCREF, and without the
    // message, count and flag columns.
    ASSERT_TRUE(recreate(QStringLiteral("SUBMISSIONLOG"), {{"SUBID", platform::ColumnType::Text, 50, true, true},
                                                           {"XNREFERENCE", platform::ColumnType::Text, 30},
                                                           {"MAILDATE", platform::ColumnType::DateTime}}));
    ASSERT_TRUE(
        insert(QStringLiteral("SUBMISSIONLOG"),
               {{"SUBID", "S1"}, {"XNREFERENCE", "BC7"}, {"MAILDATE", QDateTime(QDate(2024, 3, 1), QTime(1, 0))}}));
    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBMAILLOG")));
    // The first opening shows no rows although one is stored; only the heading is in place. The
    // second click has to read the table again to list it.
    EXPECT_EQ(grid()->rowCount(), 0);
    EXPECT_EQ(fnGridHeading(grid()).left(15), "<Sub ID|<Bc-Ref");
    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBMAILLOG")));
    EXPECT_EQ(column(0), QStringList({"S1"}));
    // The value was stored under the old column name, so finding BC7 here shows that the rename
    // kept the data.
    EXPECT_EQ(column(1), QStringList({"BC7"}));
    EXPECT_EQ(column(3), QStringList({""}));  // a column the older table never had
}

TAVRO_INSTANTIATE_BACKENDS(LogViewersTest);

}  // namespace
}  // namespace tavro
