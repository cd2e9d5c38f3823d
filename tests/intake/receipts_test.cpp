// Receipts and web-site confirmations: the receipt file, the mails as they reach a real SMTP
// server on loopback, and the log rows they leave, on each backend.
#include "datalayer/localconfig.h"
#include "datalayer/unitofwork.h"
#include "intakedb.h"
#include "mail/mailsession.h"
#include "mail/outboxsend.h"
#include "mailintake/mailboxcheck.h"
#include "mailreader/mimeparse.h"
#include "platform/maildir.h"
#include "platform/mimemessage.h"
#include "platform/program.h"
#include "platform/settingsfile.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "submission/receipts.h"
#include "support/smtpscript.h"

#include <QFile>
#include <QUuid>

#include <algorithm>

namespace tavro {
namespace {

class ReceiptTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_env.set("XDG_CONFIG_HOME", m_config.path());
        resetMailClientSettings();
        unique = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        applicant = QStringLiteral("ann.%1@applicant.example").arg(unique);

        ASSERT_TRUE(central.write(QStringLiteral("BORDERS/RECEIPT.HTM"),
                                  "<html>[D_:SUBRECID] for [D_:RECTO] ([D_:SUBID], [D_:LOC_ADD1])</html>"));
        TemplateRecord& t = templates().gudtSubRecTemplate;
        t.PATH = central.path() + QStringLiteral("/BORDERS/ ");
        t.FILENAME = QStringLiteral("RECEIPT.HTM");
        t.TEMPLATEFORMAT = QStringLiteral(".HTM");

        GeneralSettingsValues& g = generalSettings();
        g.gblnSendReceipts = true;
        g.gstrOrganisationName = QStringLiteral("Testshire Council");
        g.gstrReceiptText = QStringLiteral("Thank you for [subid] at [LOC_ADD1].");
        g.gstrNotify = QStringLiteral("notify@council.example");

        submission.SubID = QStringLiteral("S101");
        submission.MailFrom = QStringLiteral("Ann <Lee>");
        submission.MailAddress = QStringLiteral("SMTP:") + applicant;
        submission.KVNRef = QStringLiteral("{AB12-CD34}");
        submission.MailDate = QDateTime(QDate(2026, 3, 2), QTime(10, 0));
        submission.LOC_ADD1 = QStringLiteral("1 High St");

        useProfile(test::testSmtpServer() ? test::testSmtpServer()->url() : QStringLiteral("smtp://127.0.0.1:1"));
    }
    void TearDown() override
    {
        session.Logoff();
        mailAccounts().gudtInformationMailbox = {};
        resetMailClientSettings();
        platform::setStartWordRun(false);
        IntakeDbTest::TearDown();
    }

    void useProfile(const QString& transport, int timeoutSeconds = 10)
    {
        session.Logoff();
        MailProfile p;
        p.name = QStringLiteral("Submissions");
        p.store = m_store.path();
        p.transport = transport;
        p.fromAddress = QStringLiteral("submissions@council.example");
        p.timeoutSeconds = timeoutSeconds;
        ASSERT_TRUE(fnSaveMailProfile(p));
        ASSERT_TRUE(session.Logon(QStringLiteral("Submissions")));
    }

    // The mails that reached the SMTP server for this test's addresses.
    QList<platform::MimeMessage> arrived(const QString& to) const { return test::sinkMailsTo(to); }
    qsizetype stored(const QString& folder) const
    {
        return platform::Maildir(m_store.path()).messageIds(folder).size();
    }
    QString receiptFile() const { return central.file(QStringLiteral("RECEIPTS/S101.HTM")); }
    QVariantList recLogColumn(const char* column)
    {
        return columnValues(server(QStringLiteral("RECLOG")), QString::fromLatin1(column));
    }
    QVariantList errorRows(const QString& subId)
    {
        return columnValues(server(QStringLiteral("ERRORLOG")), QStringLiteral("ERRORTYPE"),
                            db().textEquals(QStringLiteral("SUBID")), {subId});
    }

    test::TempDir m_config;
    test::TempDir m_store;
    test::EnvVars m_env;
    MailSession session;
    QString unique;
    QString applicant;
    SubLogRecord submission;
};

TEST_P(ReceiptTest, TheReceiptIsFiledMailedWithItsCopiesAndLogged)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    generalSettings().gstrForwardReceiptsTo = QStringLiteral("office@council.example");

    ASSERT_TRUE(SendReceipt(session, submission)) << loggedText().toStdString();

    EXPECT_FALSE(submission.ReceiptRef.isEmpty());
    const QByteArray file = central.read(QStringLiteral("RECEIPTS/S101.HTM"));
    EXPECT_EQ(file.toStdString(), QStringLiteral("<html>%1 for Ann &lt;Lee&gt; (S101, 1 High St)</html>\r\n")
                                      .arg(submission.ReceiptRef)
                                      .toStdString());

    const auto mails = arrived(applicant);
    ASSERT_EQ(mails.size(), 1);
    const platform::MimeMessage& m = mails.first();
    EXPECT_EQ(m.subject, QStringLiteral("Your Building Regulation application S101 Receipt"));
    EXPECT_EQ(m.to.first().name, QStringLiteral("Ann <Lee>"));
    ASSERT_EQ(m.cc.size(), 2);
    EXPECT_EQ(m.cc[0].address, QStringLiteral("office@council.example"));
    EXPECT_EQ(m.cc[1].address, QStringLiteral("notify@council.example"));
    EXPECT_TRUE(QString(m.text)
                    .remove(QLatin1Char('\r'))
                    .contains(QStringLiteral("Testshire Council\nThank you for S101 at 1 High St.")))
        << m.text.toStdString();
    ASSERT_EQ(m.attachments.size(), 1);
    EXPECT_EQ(m.attachments[0].longName, QStringLiteral("S101.HTM"));
    EXPECT_EQ(m.attachments[0].data, file);

    EXPECT_EQ(recLogColumn("SUBRECID"), QVariantList{submission.ReceiptRef});
    EXPECT_EQ(recLogColumn("RECEMAIL"), QVariantList{submission.MailAddress});
    EXPECT_EQ(recLogColumn("RECSUBJECT"), QVariantList{m.subject});
    EXPECT_TRUE(errorRows(QStringLiteral("S101")).isEmpty());
}

// The copy settings as an office keeps them: blanks alone (a fixed-length column's "empty") are no
// copy; a list joined by ',' or ';' is a copy each; a piece that is no address is left out with a
// line of its own and counts as a refusal of the run, and the applicant's receipt goes all the same.
TEST_P(ReceiptTest, CopySettingsAreListsAndABadCopyNeverSinksTheReceipt)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    const QString a = QStringLiteral("a.%1@council.example").arg(unique);
    const QString b = QStringLiteral("b.%1@council.example").arg(unique);
    const struct {
        const char* subId;
        QString forward;
        QString notify;
        QStringList copies;
        bool dropped;
    } cases[] = {
        {"S111", a + QStringLiteral(",") + b, QString(60, QLatin1Char(' ')), {a, b}, false},
        {"S112",
         QStringLiteral(" ") + a + QStringLiteral(" ;; "),
         QStringLiteral("  ") + b + QStringLiteral("  "),
         {a, b},
         false},
        {"S113", QString(60, QLatin1Char(' ')), QStringLiteral(" , ; "), {}, false},
        {"S114", a + QStringLiteral(", not an address"), QString(), {a}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subId);
        logged.clear();
        generalSettings().gstrForwardReceiptsTo = c.forward;
        generalSettings().gstrNotify = c.notify;
        SubLogRecord s = submission;
        s.SubID = QLatin1String(c.subId);
        s.MailAddress = QString::fromLatin1(c.subId).toLower() + QLatin1Char('.') + applicant;
        const int refusals = fnMailRefusals();

        EXPECT_TRUE(SendReceipt(session, s)) << loggedText().toStdString();

        const auto mails = arrived(s.MailAddress);
        ASSERT_EQ(mails.size(), 1);
        QStringList copies;
        for (const auto& cc : mails.first().cc)
            copies << cc.address;
        EXPECT_EQ(copies, c.copies);
        EXPECT_EQ(loggedText().contains(QStringLiteral("\"NOT AN ADDRESS\" IS NOT A MAIL ADDRESS: IT IS LEFT OUT")),
                  c.dropped)
            << loggedText().toStdString();
        EXPECT_EQ(fnMailRefusals() > refusals, c.dropped);
        EXPECT_FALSE(loggedText().contains(QStringLiteral("ER:SENDRECEIPT"))) << loggedText().toStdString();
    }
}

// Receipts that make no mail, or whose mail does not leave: the file and the RECLOG row are made
// all the same; a mail that was due and did not go is an error line and an ERRORLOG row.
TEST_P(ReceiptTest, AReceiptWithoutItsMailStillLeavesTheFileAndTheRow)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    struct Case {
        const char* name;
        bool sendReceipts;
        const char* accepted;  // the submissions mailbox's accepted senders
        bool serverDown;
        bool ownAddress;  // else the agent's
        const char* receiptSubject;
        const char* ppRef;
        bool result;
        const char* subject;
        const char* errorLine;  // empty: none
    };
    const Case cases[] = {
        {"receipts off, to the agent", false, "", false, false, "", "", true,
         "Your Building Regulation application S101 Receipt", ""},
        {"a Planning Portal application", false, "", false, true, "", "PP-7", true,
         "Your Planning Portal application PP-7 Receipt", ""},
        {"the site's subject", false, "", false, true, "Receipt [SUBID] [KVN-REF]", "", true,
         "Receipt S101 {AB12-CD34}", ""},
        // The accepted senders guard loopback replies: an applicant of any domain gets a receipt.
        {"an address the mailbox does not accept mail from", true, "@council.example; agent@plans.example", false, true,
         "", "", true, "Your Building Regulation application S101 Receipt", ""},
        {"the server refuses the connection", true, "", true, true, "", "", false,
         "Your Building Regulation application S101 Receipt", "ER:SENDRECEIPT:RECEIPT TO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + db().quoteName(server(QStringLiteral("RECLOG")))));
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + db().quoteName(server(QStringLiteral("ERRORLOG")))));
        QFile::remove(receiptFile());
        logged.clear();
        ASSERT_TRUE(platform::SettingsFile::setValue(acceptedSendersKey(), QString::fromLatin1(c.accepted)));
        useProfile(c.serverDown ? QStringLiteral("smtp://127.0.0.1:1")
                                : (test::testSmtpServer() ? test::testSmtpServer()->url()
                                                          : QStringLiteral("smtp://127.0.0.1:1")));
        const qsizetype outbox = stored(kOutboxName);
        const qsizetype sent = stored(kSentItemsName);
        generalSettings().gblnSendReceipts = c.sendReceipts;
        generalSettings().gstrReceiptSubject = QString::fromLatin1(c.receiptSubject);
        SubLogRecord s = submission;
        s.PPREF = QString::fromLatin1(c.ppRef);
        if (!c.ownAddress) {
            s.MailAddress.clear();
            s.AgentName = QStringLiteral("Bob Agent");
            s.AgentEmail = QStringLiteral("bob@plans.example");
        }

        EXPECT_EQ(SendReceipt(session, s).ok(), c.result);

        EXPECT_TRUE(QFile::exists(receiptFile()));
        EXPECT_EQ(recLogColumn("SUBRECID"), QVariantList{s.ReceiptRef});
        EXPECT_EQ(recLogColumn("RECTO"), QVariantList{c.ownAddress ? s.MailFrom : s.AgentName});
        EXPECT_EQ(recLogColumn("RECEMAIL"), QVariantList{c.ownAddress ? s.MailAddress : s.AgentEmail});
        EXPECT_EQ(recLogColumn("RECSUBJECT"), QVariantList{QString::fromLatin1(c.subject)});
        if (*c.errorLine) {
            EXPECT_TRUE(loggedText().contains(QString::fromLatin1(c.errorLine))) << loggedText().toStdString();
            EXPECT_EQ(errorRows(QStringLiteral("S101")), QVariantList{QStringLiteral("SendReceipt")});
        } else {
            EXPECT_TRUE(errorRows(QStringLiteral("S101")).isEmpty());
        }
        // Only the refused connection queued a mail; it waits in the Outbox for the next Send/Receive.
        EXPECT_EQ(stored(kOutboxName) - outbox, c.serverDown ? 1 : 0);
        EXPECT_EQ(stored(kSentItemsName) - sent, c.sendReceipts && c.result ? 1 : 0);
    }
}

// The address comes from the package: one plain address gets the receipt, anything a mail
// header could make more of gets none (an error line and an ERRORLOG row).
TEST_P(ReceiptTest, AReceiptGoesOnlyToOnePlainAddress)
{
    if (!test::testSmtpServer())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    struct Case {
        QString address;
        bool sent;
    };
    const Case cases[] = {
        {QStringLiteral("SMTP:") + applicant, true},
        {applicant, true},
        {applicant + QStringLiteral(", eve@elsewhere.example"), false},
        {applicant + QStringLiteral(";eve@elsewhere.example"), false},
        {QStringLiteral("Ann <") + applicant + QStringLiteral(">"), false},
        {applicant + QStringLiteral("\r\nBcc: eve@elsewhere.example"), false},
        {QStringLiteral("ann@localhost"), false},
        {QStringLiteral("ann@applicant..example"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        logged.clear();
        const qsizetype sent = stored(kSentItemsName);
        SubLogRecord s = submission;
        s.MailAddress = c.address;
        EXPECT_EQ(SendReceipt(session, s).ok(), c.sent);
        EXPECT_EQ(stored(kSentItemsName) - sent, c.sent ? 1 : 0);
        EXPECT_EQ(loggedText().contains(QStringLiteral("IS NOT ONE PLAIN MAIL ADDRESS")), !c.sent)
            << loggedText().toStdString();
    }
}

TEST_P(ReceiptTest, AReceiptCutOffBeforeItsCommitIsMailedOnceByTheNextRun)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    const QString smtp = test::testSmtpServer()->url();
    enum class CutOff { BeforeTheMail, AfterTheMailWent, WithTheMailQueued };
    int n = 0;
    for (const CutOff cut : {CutOff::BeforeTheMail, CutOff::AfterTheMailWent, CutOff::WithTheMailQueued}) {
        SCOPED_TRACE(n);
        SubLogRecord due = submission;
        due.SubID = QStringLiteral("S20%1").arg(++n);
        due.MailAddress = QStringLiteral("cut%1.").arg(n) + applicant;
        const QString file = central.file(QStringLiteral("RECEIPTS/") + due.SubID + QStringLiteral(".HTM"));

        // The run that ends before its commit: its receipt row is rolled back, the receipt file
        // and the mail stay.
        if (cut == CutOff::BeforeTheMail) {
            ASSERT_TRUE(central.write(QStringLiteral("RECEIPTS/") + due.SubID + QStringLiteral(".HTM"), "<html/>"));
        } else {
            useProfile(cut == CutOff::WithTheMailQueued ? QStringLiteral("smtp://127.0.0.1:1") : smtp);
            SubLogRecord first = due;
            ignoreOutcome(SendReceipt(session, first, EarlierReceiptMail::Reuse));
            ASSERT_TRUE(db().exec(
                QStringLiteral("DELETE FROM %1 WHERE %2")
                    .arg(db().quoteName(server(QStringLiteral("RECLOG"))), db().textEquals(QStringLiteral("SUBID"))),
                {due.SubID}));
        }
        ASSERT_TRUE(QFile::exists(file));
        useProfile(smtp);
        logged.clear();

        UnitOfWork next;
        SubLogRecord again = due;
        const Outcome<void> sent = SendReceipt(session, again, EarlierReceiptMail::Reuse);
        EXPECT_TRUE(sent) << sent.error().toStdString();
        ASSERT_TRUE(next.commit());
        EXPECT_EQ(arrived(due.MailAddress).size(), 1);
        EXPECT_EQ(stored(kOutboxName), 0);
        EXPECT_EQ(columnValues(server(QStringLiteral("RECLOG")), QStringLiteral("SUBID"),
                               db().textEquals(QStringLiteral("SUBID")), {due.SubID})
                      .size(),
                  1);
        EXPECT_EQ(loggedText().contains(QStringLiteral("not mailed again"), Qt::CaseInsensitive),
                  cut != CutOff::BeforeTheMail)
            << loggedText().toStdString();
    }
    // Called on its own, a receipt is mailed as asked, whatever went before.
    SubLogRecord resent = submission;
    resent.SubID = QStringLiteral("S202");
    resent.MailAddress = QStringLiteral("cut2.") + applicant;
    EXPECT_TRUE(SendReceipt(session, resent));
    EXPECT_EQ(arrived(resent.MailAddress).size(), 2);
}

// The applicant's address refused (550) or put off (450) while the office's copy was taken: the
// receipt is not sent (an error line and a "Receipt not sent" row of the submission). Put off, it
// waits in the Outbox for the applicant alone and goes at a later check, which says so in the log
// and in a "Mail sent later" row of the submission; the office is never sent it twice.
TEST_P(ReceiptTest, AReceiptTheApplicantDidNotGetIsNotSentUntilItGoes)
{
    test::ScriptedSmtpServer smtp;
    ASSERT_TRUE(smtp.listening());
    useProfile(smtp.url());
    const auto mailsFor = [&smtp](const QString& subId) {
        QList<test::ScriptedSmtpServer::Mail> found;
        for (const auto& m : smtp.mails())
            if (m.data.contains(" " + subId.toUtf8() + " Receipt\r\n"))
                found << m;
        return found;
    };
    const QString notify = QStringLiteral("notify@council.example");
    const struct {
        const char* subId;
        const char* applicantKind;  // the applicant's address is <kind>.<applicant>, or the applicant's
        const char* notify;
        bool sent;
        qsizetype queued;
    } cases[] = {{"S301", "refused", "notify@council.example", false, 0},
                 {"S302", "greylisted", "notify@council.example", false, 1},
                 {"S303", "", "greylisted.notify@council.example", true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subId);
        logged.clear();
        generalSettings().gstrNotify = QLatin1String(c.notify);
        SubLogRecord s = submission;
        s.SubID = QLatin1String(c.subId);
        s.MailAddress = *c.applicantKind ? QLatin1String(c.applicantKind) + QLatin1Char('.') + applicant : applicant;
        EXPECT_EQ(SendReceipt(session, s).ok(), c.sent);
        EXPECT_EQ(loggedText().contains(QStringLiteral("ER:SENDRECEIPT:RECEIPT TO ") + s.MailAddress.toUpper()
                                        + QStringLiteral(" NOT SENT")),
                  !c.sent)
            << loggedText().toStdString();
        EXPECT_EQ(errorRows(s.SubID), c.sent ? QVariantList() : QVariantList{QStringLiteral("SendReceipt")});
        EXPECT_EQ(recLogColumn("SUBID").count(s.SubID), 1);
        const auto mails = mailsFor(s.SubID);
        ASSERT_EQ(mails.size(), 1);
        EXPECT_EQ(mails.first().recipients, QStringList{c.sent ? applicant : notify});
        EXPECT_EQ(stored(kOutboxName), c.queued);
    }

    // The next run's Send/Receive: each waiting copy goes to its put-off address alone; only the
    // applicant's later receipt is a row of its submission.
    smtp.greylist(false);
    resetMailRunState();
    logged.clear();
    EXPECT_TRUE(session.DeliverNow());
    EXPECT_EQ(stored(kOutboxName), 0);
    const struct {
        const char* subId;
        QString putOff;
        QVariantList rows;
    } later[] = {
        {"S302",
         QStringLiteral("greylisted.") + applicant,
         {QStringLiteral("Mail sent later"), QStringLiteral("SendReceipt")}},
        {"S303", QStringLiteral("greylisted.notify@council.example"), {}},
    };
    for (const auto& l : later) {
        SCOPED_TRACE(l.subId);
        const auto mails = mailsFor(QLatin1String(l.subId));
        ASSERT_EQ(mails.size(), 2);
        EXPECT_EQ(mails.last().recipients, QStringList{l.putOff});
        EXPECT_TRUE(loggedText().contains(QStringLiteral("went to %1 now").arg(l.putOff)))
            << loggedText().toStdString();
        QVariantList rows = errorRows(QLatin1String(l.subId));
        std::sort(rows.begin(), rows.end(),
                  [](const QVariant& a, const QVariant& b) { return a.toString() < b.toString(); });
        EXPECT_EQ(rows, l.rows);
    }
    EXPECT_EQ(errorRows(QStringLiteral("S301")), QVariantList{QStringLiteral("SendReceipt")});
}

// A relay that never greets: the first receipt costs the run the profile's Timeout once, and the
// server is held back for the rest of it. Each receipt that stays queued is one error line of its
// own naming it, and no error-table row (it goes with a later Send/Receive); the line naming the
// mails left is written once, however often the run delivers.
TEST_P(ReceiptTest, ReceiptsQueuedBehindAStalledRelayAreOneLineEach)
{
    test::ScriptedSmtpServer::Options silent;
    silent.greet = false;
    test::ScriptedSmtpServer smtp(silent);
    ASSERT_TRUE(smtp.listening());
    useProfile(smtp.url(), 1);
    resetMailRunState();
    logged.clear();
    const QStringList subIds{QStringLiteral("S401"), QStringLiteral("S402"), QStringLiteral("S403")};
    for (const QString& subId : subIds) {
        SubLogRecord s = submission;
        s.SubID = subId;
        EXPECT_FALSE(SendReceipt(session, s));
    }
    EXPECT_FALSE(session.DeliverNow());  // the close of the Inbox
    EXPECT_FALSE(session.DeliverNow());  // and the next send's
    EXPECT_EQ(smtp.connections(), 1);
    EXPECT_EQ(stored(kOutboxName), 3);

    const QString summary = QStringLiteral("3 MAIL(S) STAY IN THE OUTBOX OF SUBMISSIONS");
    QStringList errors;
    for (const QString& line : std::as_const(logged))
        if (line.startsWith(QLatin1String("ER:")) && !line.contains(summary))
            errors << line;
    EXPECT_EQ(errors.size(), subIds.size()) << errors.join(QLatin1Char('\n')).toStdString();
    for (const QString& subId : subIds) {
        SCOPED_TRACE(subId.toStdString());
        EXPECT_EQ(errors.filter(QStringLiteral(" %1 RECEIPT\" TO ").arg(subId)).size(), 1);
        EXPECT_EQ(errorRows(subId), QVariantList());
    }
    EXPECT_FALSE(loggedText().contains(QStringLiteral("Logging Error"), Qt::CaseInsensitive))
        << loggedText().toStdString();
    EXPECT_EQ(logged.filter(summary).size(), 1) << loggedText().toStdString();
}

// A receipt handed to the server whole whose answer never came is Unconfirmed: taken as sent, and
// its notice is an error-table row of its submission.
TEST_P(ReceiptTest, AnUnconfirmedReceiptIsARowOfItsSubmission)
{
    test::ScriptedSmtpServer::Options unanswered;
    unanswered.answerEndOfData = false;
    test::ScriptedSmtpServer smtp(unanswered);
    ASSERT_TRUE(smtp.listening());
    useProfile(smtp.url(), 1);
    resetMailRunState();
    setFinalReplyWait(1);
    SubLogRecord s = submission;
    s.SubID = QStringLiteral("S501");
    EXPECT_TRUE(SendReceipt(session, s)) << loggedText().toStdString();
    setFinalReplyWait(0);
    EXPECT_EQ(fnUnconfirmedMails(), 1);
    EXPECT_EQ(errorRows(QStringLiteral("S501")), QVariantList{QStringLiteral("Unconfirmed mail")});
}

// The receipt file goes named with the charset the server wrote it in: UTF-8, or the office's code
// page for a template saved in it; its bytes arrive as they were.
TEST_P(ReceiptTest, TheReceiptFileGoesWithTheCharsetItWasWrittenIn)
{
    test::ScriptedSmtpServer smtp;
    ASSERT_TRUE(smtp.listening());
    useProfile(smtp.url());
    const struct {
        QByteArray tmpl;
        const char* type;
    } cases[] = {{"<html>\xC2\xA3 [D_:SUBID]</html>", "text/html; charset=utf-8"},
                 {"<html>\xA3 [D_:SUBID]</html>", "text/html; charset=windows-1252"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(central.write(QStringLiteral("BORDERS/RECEIPT.HTM"), c.tmpl));
        SubLogRecord s = submission;
        ASSERT_TRUE(SendReceipt(session, s)) << loggedText().toStdString();
        ASSERT_FALSE(smtp.mails().isEmpty());
        const QByteArray data = smtp.mails().last().data;
        EXPECT_TRUE(data.contains(QByteArray("Content-Type: ") + c.type)) << data.toStdString();
        const platform::MimeMessage m = mailreader::parseMimeMessage(data);
        ASSERT_EQ(m.attachments.size(), 1);
        EXPECT_EQ(m.attachments.first().data, central.read(QStringLiteral("RECEIPTS/S101.HTM")));
        EXPECT_TRUE(m.attachments.first().data.startsWith(c.tmpl.left(c.tmpl.indexOf(' '))));
    }
}

TEST_P(ReceiptTest, AMissingTemplateMakesNoReceiptAndIsReportedToTheOperator)
{
    test::RecordingNotifier boxes;
    templates().gudtSubRecTemplate.FILENAME = QStringLiteral("GONE.HTM");
    for (const bool unattended : {true, false}) {
        SCOPED_TRACE(unattended ? "unattended" : "with an operator");
        platform::setStartWordRun(unattended);
        logged.clear();
        boxes.clear();
        SubLogRecord s = submission;
        EXPECT_FALSE(SendReceipt(session, s));
        EXPECT_FALSE(s.ReceiptRef.isEmpty());  // drawn before the template is looked for
        EXPECT_EQ(loggedText().contains(QStringLiteral("ER:TEMPLATE FOR RECEIPT DOES NOT EXIST")), unattended);
        EXPECT_EQ(boxes.texts(),
                  unattended ? QStringList() : QStringList{QStringLiteral("Template for Receipt does not exist")});
    }
    EXPECT_FALSE(QFile::exists(receiptFile()));
    EXPECT_TRUE(recLogColumn("SUBRECID").isEmpty());
    EXPECT_EQ(stored(kOutboxName) + stored(kSentItemsName), 0);
}

// A template row kept from a Windows office names its file in another case than the file has:
// the file is found without regard to case; a name no file has in any case is reported with the
// path looked at.
TEST_P(ReceiptTest, ATemplateIsFoundWithoutRegardToCase)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    platform::setStartWordRun(true);
    templates().gudtSubRecTemplate.FILENAME = QStringLiteral("receipt.htm");
    ASSERT_TRUE(SendReceipt(session, submission)) << loggedText().toStdString();
    EXPECT_TRUE(
        central.read(QStringLiteral("RECEIPTS/S101.HTM")).startsWith("<html>" + submission.ReceiptRef.toUtf8()));

    templates().gudtSubRecTemplate.FILENAME = QStringLiteral("receipts.htm");
    SubLogRecord s = submission;
    const ReceiptOutcome missing = SendReceipt(session, s);
    EXPECT_FALSE(missing.went());
    EXPECT_TRUE(missing.error().endsWith(central.path() + QStringLiteral("/BORDERS/receipts.htm")))
        << missing.error().toStdString();
}

// The central folder is shared: a template another account replaced by a link (to a file of the
// server's account) or a FIFO is never read, so no receipt carries what the link points at and
// the run never waits on the FIFO.
TEST_P(ReceiptTest, ATemplateThatIsALinkOrAFifoIsNeverRead)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    ASSERT_TRUE(m_config.write(QStringLiteral("installation.ini"), "password=PRIVATE-1"));
    const QString tmpl = central.file(QStringLiteral("BORDERS/RECEIPT.HTM"));
    const struct {
        test::Plant kind;
        const char* line;
    } cases[] = {{test::Plant::Link, "IS A LINK"}, {test::Plant::Fifo, "IS A FIFO"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        logged.clear();
        ASSERT_TRUE(QFile::remove(tmpl));
        ASSERT_TRUE(test::plant(c.kind, tmpl, m_config.file(QStringLiteral("installation.ini"))));
        SubLogRecord s = submission;
        EXPECT_FALSE(SendReceipt(session, s));
        EXPECT_TRUE(loggedText().contains(QLatin1String(c.line))) << loggedText().toStdString();
    }
    EXPECT_TRUE(arrived(applicant).isEmpty());
    EXPECT_FALSE(QFile::exists(receiptFile()));
}

TEST_P(ReceiptTest, AWebSiteConfirmationIsMailedFromTheInformationMailboxAndLogged)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    const QString website = QStringLiteral("web.%1@council.example").arg(unique);
    generalSettings().gstrConfirmWebsiteEmail = website;
    generalSettings().gstrForwardReceiptsTo = QStringLiteral("office@council.example");
    mailAccounts().gudtInformationMailbox.EmailUserName = QStringLiteral("Submissions");
    ASSERT_TRUE(central.write(QStringLiteral("status.xml"), "<x/>"));

    generalSettings().gblnSendWebsiteReceipts = false;
    EXPECT_TRUE(SendWebsiteConfirmation(submission, {QStringLiteral("Received")}, nullptr, {}));
    EXPECT_TRUE(columnValues(server(QStringLiteral("WEBRECEIPT")), QStringLiteral("WEBRECID")).isEmpty());
    EXPECT_FALSE(loggedText().contains(QStringLiteral("Website")));

    generalSettings().gblnSendWebsiteReceipts = true;
    ASSERT_TRUE(SendWebsiteConfirmation(submission, {QStringLiteral("Received"), QStringLiteral("Checked")}, nullptr,
                                        central.file(QStringLiteral("status.xml"))))
        << loggedText().toStdString();

    const auto mails = arrived(website);
    ASSERT_EQ(mails.size(), 1);
    const platform::MimeMessage& m = mails.first();
    EXPECT_EQ(m.subject, QStringLiteral("{AB12-CD34}"));
    ASSERT_EQ(m.cc.size(), 1);
    EXPECT_EQ(m.cc[0].address, QStringLiteral("office@council.example"));
    EXPECT_TRUE(
        QString(m.text).remove(QLatin1Char('\r')).endsWith(QStringLiteral("Testshire Council\nReceived\nChecked")))
        << m.text.toStdString();
    ASSERT_EQ(m.attachments.size(), 1);
    EXPECT_EQ(m.attachments[0].data, QByteArray("<x/>"));

    const QString table = server(QStringLiteral("WEBRECEIPT"));
    EXPECT_EQ(columnValues(table, QStringLiteral("WEBRECTO")), QVariantList{website});
    EXPECT_EQ(columnValues(table, QStringLiteral("WEBRECEMAIL")), QVariantList{website});
    EXPECT_EQ(columnValues(table, QStringLiteral("WEBRECSUBJECT")), QVariantList{QStringLiteral("{AB12-CD34}")});
    EXPECT_EQ(columnValues(table, QStringLiteral("SUBID")), QVariantList{QStringLiteral("S101")});
    EXPECT_TRUE(loggedText().contains(QStringLiteral("S101:Web Receipt Finished")));
}

TAVRO_INSTANTIATE_BACKENDS(ReceiptTest);

}  // namespace
}  // namespace tavro
