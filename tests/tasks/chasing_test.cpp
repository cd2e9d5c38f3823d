// Workflow prompts: when a waiting workflow document is prompted or reported overdue, who gets
// it, its texts, the chase log, and the rows passed over, on each backend. Recipients take
// internal register messages here, so every mail is a MAILTBL row.
#include "store/generalsettings.h"
#include "support/statementfaults.h"
#include "tasks/chasing.h"
#include "tasksdb.h"

namespace tavro {
namespace {

// With the usual pathState(3, 10) this makes a row overdue from 11 March 09:00 and due for a
// prompt three days before that, from 8 March 09:00. The clocks in the tests are chosen around
// these two moments.
const QDateTime kSubmitted(QDate(2025, 3, 1), QTime(9, 0));

// Each test queues rows with waiting(), fixes the clock, runs CheckChasing() and compares the
// whole of MAILTBL and CHASELOG. SetUp provides one workflow W with supervisor SUP, one path P
// with the state Check, and two documents with the submission ids 101 and 102.
class ChasingTest : public test::TasksDbTest {
protected:
    void SetUp() override
    {
        TasksDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        GeneralSettingsValues& g = generalSettings();
        g.gstrXnSubIDField = QStringLiteral("XNUSER1");
        // The placeholders are written in both cases on purpose: [overduedate] and [OVERDUEDATE]
        // must both be replaced. The overdue date appears as a day only, [CREATEDATE] with its
        // time.
        g.gstrPromptText = QStringLiteral("Due [overduedate] for [SUBID]");
        g.gstrOverdueText = QStringLiteral("Late since [OVERDUEDATE] for [SUBID] at [CREATEDATE]");
        user(QStringLiteral("BOB"));
        user(QStringLiteral("SUP"));
        // Prompts go to whoever the row waits on, overdue reports to this supervisor, so the
        // recipient in a mail also tells which of the two was sent.
        ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWS")), {{QStringLiteral("NAME"), QStringLiteral("W")},
                                                               {QStringLiteral("Supervisor"), QStringLiteral("SUP")}}));
        pathState(3, 10);
        document(QStringLiteral("D1"), QStringLiteral("101"));
        document(QStringLiteral("D2"), QStringLiteral("102"));
    }

    // Clears the table first, so P has exactly one state row and a test can change the days
    // between runs. The rows of waiting() are all in this state, so a change affects them all.
    void pathState(int promptDays, int timespanDays)
    {
        ASSERT_TRUE(
            db().exec(QStringLiteral("DELETE FROM %1").arg(db().quoteName(main(QStringLiteral("WORKFLOWPATHS"))))));
        ASSERT_TRUE(
            insert(main(QStringLiteral("WORKFLOWPATHS")), {{QStringLiteral("NAME"), QStringLiteral("P")},
                                                           {QStringLiteral("StateName"), QStringLiteral("Check")},
                                                           {QStringLiteral("StatePos"), 1},
                                                           {QStringLiteral("PROMPTDAYS"), promptDays},
                                                           {QStringLiteral("TIMESPANDAYS"), timespanDays}}));
    }
    // The submission id goes into XNUSER1 because SetUp names that field in gstrXnSubIDField; the
    // chase reads it from there for [SUBID].
    void document(const QString& dwgNo, const QString& subId)
    {
        ASSERT_TRUE(insert(main(QStringLiteral("NEWMAIN")), {{QStringLiteral("DWGNO"), dwgNo},
                                                             {QStringLiteral("SHEETNO"), QStringLiteral("01")},
                                                             {QStringLiteral("DBSOURCE"), QStringLiteral("MAIN")},
                                                             {QStringLiteral("XNUSER1"), subId},
                                                             {QStringLiteral("REV"), 0},
                                                             {QStringLiteral("ARCHIVE"), 0}}));
    }
    // The docs text lists documents as number,sheet,register, separated by semicolons. waitingOn
    // and submitted are variants so that a test can store a null in either column.
    void waiting(const QString& docId, const QVariant& waitingOn, const QVariant& submitted = kSubmitted,
                 const QString& docs = QStringLiteral("D1,01,MAIN"), const QString& workflow = QStringLiteral("W"))
    {
        ASSERT_TRUE(
            insert(main(QStringLiteral("WORKFLOWDOCS")), {{QStringLiteral("DocId"), docId},
                                                          {QStringLiteral("Workflow"), workflow},
                                                          {QStringLiteral("WorkPath"), QStringLiteral("P")},
                                                          {QStringLiteral("WorkflowState"), QStringLiteral("Check")},
                                                          {QStringLiteral("DateSubMit"), submitted},
                                                          {QStringLiteral("LastAction"), kSubmitted},
                                                          {QStringLiteral("Document"), docs},
                                                          {QStringLiteral("Waiting"), waitingOn},
                                                          {QStringLiteral("TavroEnabled"), -1},
                                                          {QStringLiteral("Complete"), 0}}));
    }
    // Empties the chase log along with the mail, since the tests compare complete lists and rows
    // left from an earlier run would count.
    void clearMail()
    {
        for (const QString& t : {main(QStringLiteral("MAILTBL")), server(QStringLiteral("CHASELOG"))})
            ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM %1").arg(db().quoteName(t))));
    }
    // "TO:subject:message" of every internal message.
    QStringList mailTexts()
    {
        // The three columns are read by separate queries and joined by position, which relies on
        // all three returning the rows in the same order. The final sort then frees the expected
        // lists from that order.
        const QVariantList to = columnValues(main(QStringLiteral("MAILTBL")), QStringLiteral("TO"));
        const QVariantList subject = columnValues(main(QStringLiteral("MAILTBL")), QStringLiteral("subject"));
        const QVariantList text = columnValues(main(QStringLiteral("MAILTBL")), QStringLiteral("Message"));
        QStringList out;
        for (qsizetype i = 0; i < to.size(); ++i)
            out << to.at(i).toString() + QLatin1Char(':') + subject.value(i).toString() + QLatin1Char(':')
                       + text.value(i).toString();
        out.sort();
        return out;
    }
    QVariantList chaseLog(const char* column)
    {
        return columnValues(server(QStringLiteral("CHASELOG")), QLatin1String(column));
    }
};

// Both limits are exclusive: at exactly 8 March 09:00 nothing is sent, a minute later the prompt
// is; at exactly 11 March 09:00 it is still the prompt, a minute later the overdue report.
TEST_P(ChasingTest, PromptAndOverdueDatesFollowThePathState)
{
    // The trailing blank in the name must not keep BOB from being found; the mail is expected for
    // BOB without it.
    waiting(QStringLiteral("R1"), QStringLiteral("BOB "));
    const QString prompt = QStringLiteral("BOB:Approval Due Shortly:Due 11/03/2025 for 101");
    // An empty mail means that nothing may be sent. With 12 prompt days the prompt date is 27
    // February, before the submission; with -2 it is 13 March, after the overdue date.
    const struct {
        int promptDays;
        int timespanDays;
        QDateTime now;
        QString mail;
    } cases[] = {
        {3, 10, QDateTime(QDate(2025, 3, 8), QTime(9, 0)), {}},
        {3, 10, QDateTime(QDate(2025, 3, 8), QTime(9, 1)), prompt},
        {3, 10, QDateTime(QDate(2025, 3, 11), QTime(9, 0)), prompt},
        {3, 10, QDateTime(QDate(2025, 3, 11), QTime(9, 1)),
         QStringLiteral("SUP:Submission Overdue:Late since 11/03/2025 for 101 at 11/03/2025 09:01:00")},
        // A prompt date before the submission: prompted at once.
        {12, 10, QDateTime(QDate(2025, 3, 1), QTime(9, 1)), prompt},
        // A prompt date after the overdue date: never prompted, overdue in time.
        {-2, 10, QDateTime(QDate(2025, 3, 11), QTime(8, 0)), {}},
        {-2, 10, QDateTime(QDate(2025, 3, 11), QTime(10, 0)),
         QStringLiteral("SUP:Submission Overdue:Late since 11/03/2025 for 101 at 11/03/2025 10:00:00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now.toString(Qt::ISODate).toStdString() + " prompt " + std::to_string(c.promptDays));
        // The same waiting row serves all cases, so mail and log are emptied and the path state
        // rewritten before each run.
        clearMail();
        pathState(c.promptDays, c.timespanDays);
        test::FixedClock clock(c.now);
        EXPECT_TRUE(CheckChasing()) << loggedText().toStdString();
        EXPECT_EQ(mailTexts(), c.mail.isEmpty() ? QStringList() : QStringList{c.mail});
        if (!c.mail.isEmpty()) {
            // Recipient and subject are cut out of the expected mail at its first two colons. The
            // message itself may hold more, as in 09:01:00, so only sections 0 and 1 are used.
            EXPECT_EQ(chaseLog("MAILTO"), QVariantList{c.mail.section(QLatin1Char(':'), 0, 0)});
            EXPECT_EQ(chaseLog("MAILADDRESS"),
                      QVariantList{QStringLiteral("NIMBRA:") + c.mail.section(QLatin1Char(':'), 0, 0)});
            EXPECT_EQ(chaseLog("MAILSUBJECT"), QVariantList{c.mail.section(QLatin1Char(':'), 1, 1)});
            EXPECT_EQ(chaseLog("MAILSUBID"), QVariantList{"101"});
        }
    }
}

TEST_P(ChasingTest, AGroupIsMailedMemberByMemberAndEachRunMailsAgain)
{
    user(QStringLiteral("ANN"));
    // BOB is in both groups and the groups hold each other, so this also checks that he gets one
    // mail and that the expansion ends.
    group(QStringLiteral("G"), {QStringLiteral("ANN"), QStringLiteral("BOB"), QStringLiteral("H")});
    group(QStringLiteral("H"), {QStringLiteral("BOB"), QStringLiteral("G")});
    // Two documents in one row give one mail per person, with both submission ids joined by a
    // hyphen: 101-102.
    waiting(QStringLiteral("R1"), QStringLiteral("G"), kSubmitted, QStringLiteral("D1,01,MAIN;D2,01,MAIN"));
    test::FixedClock clock(QDateTime(QDate(2025, 3, 9), QTime(0, 0)));
    EXPECT_TRUE(CheckChasing());
    EXPECT_EQ(mailTexts(), (QStringList{"ANN:Approval Due Shortly:Due 11/03/2025 for 101-102",
                                        "BOB:Approval Due Shortly:Due 11/03/2025 for 101-102"}));
    // Both mails share the row's chase number: its row names the last one.
    EXPECT_EQ(chaseLog("MAILTO"), QVariantList{"BOB"});
    EXPECT_EQ(chaseLog("MAILSUBID"), QVariantList{"101-102"});

    // The clock has not moved, yet the second run mails both members again: four mails in all, but
    // two log rows, one per run.
    EXPECT_TRUE(CheckChasing());
    EXPECT_EQ(mailTexts().size(), 4);
    EXPECT_EQ(chaseLog("MAILTO").size(), 2);
}

TEST_P(ChasingTest, MembersOfNestedGroupsComeOnceAndAGroupHoldingItselfEnds)
{
    // Members come in GroupMember order; a group's members are upper-cased.
    group(QStringLiteral("G"), {QStringLiteral("ANN"), QStringLiteral("BOB"), QStringLiteral("H")});
    // The lower-case carl comes after G in this group, so G is expanded first and ANN lands before
    // CARL in the second case below.
    group(QStringLiteral("H"),
          {QStringLiteral("BOB"), QStringLiteral("carl"), QStringLiteral("G"), QStringLiteral("H")});
    // Each list starts with an empty entry, which must stay in place at index 0. In the third case
    // G's ANN is dropped because ann is already listed, compared without case, while the ann given
    // directly at the end is kept.
    const struct {
        QStringList names;
        QStringList members;
    } cases[] = {
        {{"", "G"}, {"", "ANN", "BOB", "CARL"}},
        {{"", "H"}, {"", "BOB", "ANN", "CARL"}},
        // Names given directly keep their case and are not de-duplicated.
        {{"", "ann", "G", "ann"}, {"", "ann", "BOB", "CARL", "ann"}},
        {{""}, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.join(QLatin1Char(',')).toStdString());
        // Starts with a stale entry to show that the result replaces the old content and is not
        // appended to it.
        QStringList members{QStringLiteral("stale")};
        ResolveMemberList(c.names, members);
        EXPECT_EQ(members, c.members);
    }
}

TEST_P(ChasingTest, RowsPassedOverAndPromptsNotSent)
{
    // Overdue, but its workflow is unknown: a chase number is taken and nothing is sent.
    waiting(QStringLiteral("R1"), QStringLiteral("BOB"), kSubmitted, QStringLiteral("D1,01,MAIN"),
            QStringLiteral("NOWF"));
    // A typed null stands for a missing submission date, from which no due date can be worked out;
    // the row is logged and makes the pass fail.
    waiting(QStringLiteral("R2"), QStringLiteral("BOB"), QVariant(QMetaType(QMetaType::QDateTime)));
    // Submitted on 5 March, so the prompt date is 12 March 09:00 and the overdue date 15 March
    // 09:00: on 13 March a prompt is due, but there is no user NOBODY to take it.
    waiting(QStringLiteral("R3"), QStringLiteral("NOBODY"), QDateTime(QDate(2025, 3, 5), QTime(9, 0)));
    // This row and the next wait on no one, once as null and once as empty text. They have the
    // same dates as R3 and would be due for a prompt too.
    waiting(QStringLiteral("R4"), QVariant(), QDateTime(QDate(2025, 3, 5), QTime(9, 0)));
    waiting(QStringLiteral("R5"), QStringLiteral(""), QDateTime(QDate(2025, 3, 5), QTime(9, 0)));
    test::FixedClock clock(QDateTime(QDate(2025, 3, 13), QTime(9, 0)));

    EXPECT_FALSE(CheckChasing());
    EXPECT_TRUE(mailTexts().isEmpty());
    EXPECT_TRUE(chaseLog("MAILTO").isEmpty());
    EXPECT_EQ(linesWith(QStringLiteral("ER:CHECKCHASING: THE PROMPT TO NOBODY WAS NOT SENT")).size(), 1)
        << loggedText().toStdString();
    EXPECT_EQ(
        linesWith(QStringLiteral("ER:CHECKCHASING: A WORKFLOW DOCUMENT WAITING ON BOB HAS NO VALID DATESUBMIT")).size(),
        1);
    // Five rows leave the counter at 2, so a row that is passed over early takes no chase number.
    EXPECT_EQ(columnValues(server(QStringLiteral("COUNTERS")), QStringLiteral("CHASEID")).value(0).toInt(), 2);
    // The closing line is logged even though the pass returned false.
    EXPECT_EQ(logged.last(), QStringLiteral("Prompt Done"));
}

TEST_P(ChasingTest, ASubmissionNumberThatCannotBeFormedOrReadIsLoggedAndLeftOut)
{
    // SHORTDWGNO is not a column filled here; its value is worked out from DWGNO and
    // REVDESCRIPTION.
    generalSettings().gstrXnSubIDField = QStringLiteral("SHORTDWGNO");
    // AB-7/A with revision A gives AB-7. For X the revision text is longer than the number itself,
    // so no short number can be formed.
    for (const auto& [dwg, rev] : {std::pair{"AB-7/A", "A"}, std::pair{"X", "LONGER"}})
        ASSERT_TRUE(insert(main(QStringLiteral("NEWMAIN")), {{QStringLiteral("DWGNO"), QString::fromUtf8(dwg)},
                                                             {QStringLiteral("SHEETNO"), QStringLiteral("01")},
                                                             {QStringLiteral("REVDESCRIPTION"), QString::fromUtf8(rev)},
                                                             {QStringLiteral("REV"), 0},
                                                             {QStringLiteral("ARCHIVE"), 0}}));
    // The third document names a register that does not exist, so its read fails, unlike that of a
    // document merely absent from a register.
    waiting(QStringLiteral("R1"), QStringLiteral("BOB"), kSubmitted,
            QStringLiteral("AB-7/A,01,MAIN;X,01,MAIN;Y,01,NOREG"));
    test::FixedClock clock(QDateTime(QDate(2025, 3, 9), QTime(0, 0)));
    // Unreadable ids do not fail the pass: the prompt goes out with the one id that could be
    // formed.
    EXPECT_TRUE(CheckChasing()) << loggedText().toStdString();
    EXPECT_EQ(mailTexts(), QStringList{QStringLiteral("BOB:Approval Due Shortly:Due 11/03/2025 for AB-7")});
    EXPECT_EQ(linesWith(QStringLiteral("ER:CHECKCHASING: THE FIELD SHORTDWGNO OF X CAN'T BE READ")).size(), 1)
        << loggedText().toStdString();
    // A register that can't be read is said, never passed over as a document that is not there.
    EXPECT_EQ(linesWith(QStringLiteral("ER:CHECKCHASING: Y: READRDB:")).size(), 1) << loggedText().toStdString();
}

// A workflow or a path that can't be read leaves its row unprompted with an error line and fails
// the pass, never taken for one that is not there while the pass reports success; the other rows
// are still prompted.
TEST_P(ChasingTest, AWorkflowOrPathThatCannotBeReadFailsThePass)
{
    // The case's database lacks the tables WORKFLOWPATHS, WORKFLOWS: the statements that need them are refused.
    const test::ExpectStatementFaults refused;
    // Its overdue date, 11 March 09:00, has passed by the clock below. R2 is overdue on 14 March
    // and so only due for a prompt, which needs the path but not the workflow.
    waiting(QStringLiteral("R1"), QStringLiteral("BOB"));  // overdue: its workflow's supervisor is read
    waiting(QStringLiteral("R2"), QStringLiteral("BOB"), QDateTime(QDate(2025, 3, 4), QTime(9, 0)));  // due shortly
    test::FixedClock clock(QDateTime(QDate(2025, 3, 12), QTime(10, 0)));
    const auto drop = [this](const char* table) {
        ASSERT_TRUE(db().exec(QStringLiteral("DROP TABLE %1").arg(db().quoteName(main(QLatin1String(table))))));
    };

    // WORKFLOWS has to go first: once the paths are gone no row gets as far as reading its
    // workflow, and this error could not be seen.
    drop("WORKFLOWS");
    EXPECT_FALSE(CheckChasing());
    EXPECT_EQ(mailTexts(), QStringList{QStringLiteral("BOB:Approval Due Shortly:Due 14/03/2025 for 101")});
    // The colon after the name keeps XNREADWORKFLOWPATHSTATE lines out of this count.
    EXPECT_EQ(linesWith(QStringLiteral("ER:CHECKCHASING: XNREADWORKFLOW:")).size(), 1) << loggedText().toStdString();

    clearMail();
    drop("WORKFLOWPATHS");
    EXPECT_FALSE(CheckChasing());
    EXPECT_TRUE(mailTexts().isEmpty());
    // Both rows need the path state to work out their dates, so each leaves one error line and
    // neither is mailed.
    EXPECT_EQ(linesWith(QStringLiteral("ER:CHECKCHASING: XNREADWORKFLOWPATHSTATE:")).size(), 2)
        << loggedText().toStdString();
}

// A prompt to a user who takes e-mail, with the server down: it stays queued for the next
// Send/Receive, and its CHASELOG row is written all the same.
TEST_P(ChasingTest, AQueuedPromptIsLogged)
{
    // Unlike BOB and SUP this user has an address, so the prompt goes by e-mail and not to
    // MAILTBL.
    user(QStringLiteral("ANN"), address(QStringLiteral("ann")));
    waiting(QStringLiteral("R1"), QStringLiteral("ANN"));
    useTransport(test::kClosedPort);
    test::FixedClock clock(QDateTime(QDate(2025, 3, 9), QTime(0, 0)));
    // A server that can't be reached does not fail the pass, since the mail is kept and not lost.
    EXPECT_TRUE(CheckChasing()) << loggedText().toStdString();
    EXPECT_EQ(chaseLog("MAILTO"), QVariantList{"ANN"});
    // Exactly one message in the outbox shows that the prompt was queued, and queued once.
    EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kOutboxName).size(), 1);
}

TAVRO_INSTANTIATE_BACKENDS(ChasingTest);

}  // namespace
}  // namespace tavro
