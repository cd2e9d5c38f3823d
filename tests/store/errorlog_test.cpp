/*
 * Checks how an error event is stored, mailed and logged, with a recording sender in place of real
 * mail. SaveErrorLog writes a finished record under its ErrorID, while subLogError draws a new
 * number for each event first. Storing and mailing are independent: an event that gets no row is
 * still mailed when a report address is set. What can't be stored or sent has to appear in the
 * log. ClearErrorLog empties the table and shows the count in a message box.
 */
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "support/statementfaults.h"
#include "support/store/serverdb.h"

namespace tavro {
namespace {

class ErrorLogTest : public test::ServerDbTest {
protected:
    void SetUp() override
    {
        ServerDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
    }
    // The time is fixed so that the mail body can be compared in full.
    static ErrorRecord sample()
    {
        ErrorRecord r;
        r.ErrorID = QStringLiteral("E1");
        r.SubID = QStringLiteral("S1");
        r.ErrorType = QStringLiteral("CHECKQVX");
        r.ErrorDescription = QStringLiteral("Package unreadable");
        r.ErrorAction = QStringLiteral("Moved aside");
        r.ErrorTime = QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9));
        return r;
    }
    QVariant col(const QString& column, const QString& id = QStringLiteral("E1"))
    {
        return cell(QStringLiteral("ERRORLOG"), column, QStringLiteral("ERRORID"), id);
    }
    // A new fixture is built for each test, so the list of sent mails starts empty.
    test::RecordingMailSender mails;
};

TEST_P(ErrorLogTest, ActionIsCutTo50AndASecondSaveRewritesTheRow)
{
    ErrorRecord r = sample();
    // 51 characters, one over the limit, with a different last one: a cut in the wrong place would
    // keep the b or lose an a.
    r.ErrorAction = QString(50, QLatin1Char('a')) + QLatin1Char('b');
    ASSERT_TRUE(SaveErrorLog(r));
    // The caller's record is shortened too, not just the stored value, so both agree after the
    // save.
    EXPECT_EQ(r.ErrorAction, QString(50, QLatin1Char('a')));
    EXPECT_EQ(col(QStringLiteral("ERRORACTION")).toString(), QString(50, QLatin1Char('a')));
    r.ErrorDescription = QStringLiteral("Second look");
    ASSERT_TRUE(SaveErrorLog(r));
    EXPECT_EQ(rows(QStringLiteral("ERRORLOG")), 1);
    EXPECT_EQ(col(QStringLiteral("ERRORDESCRIPTION")).toString(), QStringLiteral("Second look"));
    EXPECT_TRUE(logged(QStringLiteral("Logging Error Second look")));
    EXPECT_TRUE(mails.sent().isEmpty());  // ReportErrorsTo is empty
    EXPECT_EQ(r.ErrorType, QStringLiteral("CHECKQVX"));
}

TEST_P(ErrorLogTest, ReportErrorsToGetsOneMailAndOnlyTheMailIsPrefixed)
{
    // The address is what switches mailing on. The organisation's name goes in front of the
    // subject and the description, and the information mailbox supplies the profile and password.
    generalSettings().gstrReportErrorsTo = QStringLiteral("errors@example.org");
    generalSettings().gstrOrganisationName = QStringLiteral("Borough");
    mailAccounts().gudtInformationMailbox.EmailUserName = QStringLiteral("info-profile");
    mailAccounts().gudtInformationMailbox.EmailPassword = QStringLiteral("s3cret");

    ErrorRecord r = sample();
    ASSERT_TRUE(SaveErrorLog(r));
    ASSERT_EQ(mails.sent().size(), 1);
    const platform::OutgoingMail& mail = mails.sent().first();
    EXPECT_EQ(mail.subject, QStringLiteral("Borough-CHECKQVX"));
    // Description, action and time are joined by line breaks. The day comes first in the date: 6
    // May 2026 reads 06/05/2026.
    EXPECT_EQ(mail.body, QStringLiteral("Borough-Package unreadable\r\nMoved aside\r\n06/05/2026 07:08:09"));
    ASSERT_EQ(mail.to.size(), 1);
    EXPECT_EQ(mail.to.first().address, QStringLiteral("errors@example.org"));
    EXPECT_EQ(mail.profile, QStringLiteral("info-profile"));
    EXPECT_EQ(mail.password, QStringLiteral("s3cret"));
    // The row keeps the plain texts. If the prefix got into the record, the second save below
    // would mail Borough-Borough-CHECKQVX.
    EXPECT_EQ(col(QStringLiteral("ERRORTYPE")).toString(), QStringLiteral("CHECKQVX"));
    EXPECT_EQ(col(QStringLiteral("ERRORDESCRIPTION")).toString(), QStringLiteral("Package unreadable"));

    // Saving the same record again mails the same text, not a second prefix.
    ASSERT_TRUE(SaveErrorLog(r));
    ASSERT_EQ(mails.sent().size(), 2);
    EXPECT_EQ(mails.sent().last().subject, QStringLiteral("Borough-CHECKQVX"));
    EXPECT_EQ(col(QStringLiteral("ERRORTYPE")).toString(), QStringLiteral("CHECKQVX"));
}

TEST_P(ErrorLogTest, FailedSendIsLoggedAndEmptyKeyStillMails)
{
    generalSettings().gstrReportErrorsTo = QStringLiteral("errors@example.org");
    mails.failWith(QStringLiteral("server down"));
    ErrorRecord r = sample();
    // Without a key no row can be written, and the sender fails as well. Neither failure may hide
    // the other, so both lines are looked for in the log.
    r.ErrorID.clear();
    EXPECT_FALSE(SaveErrorLog(r));
    EXPECT_EQ(rows(QStringLiteral("ERRORLOG")), 0);
    EXPECT_TRUE(logged(QStringLiteral("ER:SAVEERRORLOG:NO RECORD NUMBER"))) << allLines().toStdString();
    // The send was tried and its failure is on record.
    EXPECT_TRUE(logged(QStringLiteral("ER:SAVEERRORLOG:THE ERROR WAS NOT MAILED TO ERRORS@EXAMPLE.ORG: SERVER DOWN")))
        << allLines().toStdString();
}

TEST_P(ErrorLogTest, SubLogErrorTakesANewNumberPerEvent)
{
    // The two events share type, time and action, so they can be told apart as rows only by
    // number. The second one draws 2, which the last check uses as its key.
    subLogError(QStringLiteral("T"), QStringLiteral("one"), QDateTime(QDate(2026, 1, 1), QTime(1, 0)), QString(),
                QStringLiteral("a"));
    subLogError(QStringLiteral("T"), QStringLiteral("two"), QDateTime(QDate(2026, 1, 1), QTime(1, 0)), QString(),
                QStringLiteral("a"));
    EXPECT_EQ(rows(QStringLiteral("ERRORLOG")), 2);
    EXPECT_EQ(col(QStringLiteral("ERRORDESCRIPTION"), QStringLiteral("2")).toString(), QStringLiteral("two"));
}

TEST_P(ErrorLogTest, EventWithoutANumberIsNotStoredButStillMailed)
{
    generalSettings().gstrReportErrorsTo = QStringLiteral("errors@example.org");
    // With the counter's row gone there is nothing to draw a number from, while the error table
    // itself is still intact.
    ASSERT_TRUE(run(QStringLiteral("DELETE FROM %1").arg(db().quoteName(stored(QStringLiteral("COUNTERS"))))));
    subLogError(QStringLiteral("T"), QStringLiteral("lost counter"), QDateTime(QDate(2026, 1, 1), QTime(1, 0)),
                QString(), QString());
    EXPECT_EQ(rows(QStringLiteral("ERRORLOG")), 0);
    ASSERT_EQ(mails.sent().size(), 1);
    // The organisation's name isn't set in this test, so only the hyphen stands before the type.
    EXPECT_EQ(mails.sent().first().subject, QStringLiteral("-T"));
}

TEST_P(ErrorLogTest, EventWhoseRowCanNotBeStoredStaysInTheDayLog)
{
    // The case's database lacks the table ERRORLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    // The counter is left alone here, so the event still gets its number and only the storing of
    // the row fails.
    ASSERT_TRUE(run(QStringLiteral("DROP TABLE %1").arg(db().quoteName(stored(QStringLiteral("ERRORLOG"))))));
    subLogError(QStringLiteral("T"), QStringLiteral("lost table"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)),
                QStringLiteral("S9"), QStringLiteral("kept"));
    // With no row to look up, the log line has to hold the whole event: type, description, action
    // in brackets, submission and time, again with the day first.
    EXPECT_TRUE(logged(QStringLiteral(
        "ER:SUBLOGERROR:THE ERROR ROW WAS NOT STORED: T LOST TABLE (KEPT) OF S9 AT 02/01/2026 03:04:05")))
        << allLines().toStdString();
}

TEST_P(ErrorLogTest, ClearErrorLogReportsTheCount)
{
    test::RecordingNotifier boxes;
    for (const char* id : {"E1", "E2", "E3"}) {
        ErrorRecord r = sample();
        // Each record needs its own key, as saving the same one again would rewrite a single row
        // and the count would be 1.
        r.ErrorID = QString::fromLatin1(id);
        ASSERT_TRUE(SaveErrorLog(r));
    }
    EXPECT_EQ(ClearErrorLog(), 3);
    // An empty table is no failure: the second call returns 0 and still shows its box, which is
    // why two boxes are expected below.
    EXPECT_EQ(ClearErrorLog(), 0);
    EXPECT_EQ(rows(QStringLiteral("ERRORLOG")), 0);
    ASSERT_EQ(boxes.asked().size(), 2);
    EXPECT_EQ(boxes.asked().at(0).text, QStringLiteral("3 Records Deleted"));
    EXPECT_EQ(boxes.asked().at(1).text, QStringLiteral("0 Records Deleted"));
    EXPECT_EQ(boxes.asked().at(0).title, QStringLiteral("Tavro Server"));
    EXPECT_EQ(boxes.asked().at(0).icon, platform::MsgIcon::Information);
    EXPECT_TRUE(logged(QStringLiteral("Clearing Error Log")));
}

TAVRO_INSTANTIATE_BACKENDS(ErrorLogTest);

}  // namespace
}  // namespace tavro
