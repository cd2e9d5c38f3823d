// Sending through a real SMTP server on loopback (scripts/smtp-test-server.sh); the mails are
// read back from the maildir the server delivers into.
#include "datalayer/localconfig.h"
#include "mail/mailfiling.h"
#include "mail/mailsend.h"
#include "mail/outboxsend.h"
#include "mail/spooler.h"
#include "mailfixture.h"
#include "platform/clock.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"

#include <QUuid>

namespace tavro {

namespace {

// The subject holds a fresh UUID, so a lookup by subject in the server's sink finds the mails of
// the running test and not those of an earlier one.
class SmtpTest : public test::SmtpProfileTest {
protected:
    void SetUp() override
    {
        SmtpProfileTest::SetUp();
        // A skip or a fatal failure in the base's SetUp returns from that function alone, so it
        // has to be asked for here before the rest is set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        localConfig().gstrCentralPath = m_central.path();
        m_subject = QStringLiteral("Receipt ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    void TearDown() override
    {
        // The configuration is shared by the whole process; left set, the path would still name
        // this test's folder when the next test runs.
        localConfig().gstrCentralPath.clear();
        SmtpProfileTest::TearDown();
    }

    // Answers the mail as the server stored it, for checks on header lines that a parsed message
    // no longer shows. The fragment may stand anywhere in the mail, the first match wins, and no
    // match gives an empty array.
    QByteArray arrivedRaw(const QString& fragment) const
    {
        for (const test::SinkMail& mail : test::sinkMails(m_server.sink))
            if (mail.raw.contains(fragment.toUtf8()))
                return mail.raw;
        return {};
    }
    QString downServer() const { return QStringLiteral("smtp://127.0.0.1:1"); }
    // Reads the store's folder directly, without a session, so it counts what is really on disk.
    qsizetype count(const QString& folder) const { return platform::Maildir(m_store.path()).messageIds(folder).size(); }

    test::TempDir m_central;
    test::TempDir m_files;
    QString m_subject;
};

TEST_F(SmtpTest, AMailSentThroughAProfileArrivesWhole)
{
    // The length is given because the zero byte after "%PDF" would otherwise end the data. It
    // counts the 14 bytes written here and the literal's closing NUL, so the attachment has a zero
    // byte in the middle and one at its end, and both must survive the encoding.
    const QByteArray pdf("%PDF\x00\x01\x02 binary", 15);
    ASSERT_TRUE(m_files.write(QStringLiteral("Plan 1.pdf"), pdf));
    ASSERT_TRUE(m_files.write(QStringLiteral("FORM.QVX"), "form"));
    mailClientSettings().gblnSmtp = true;
    mailClientSettings().gstrInternetMail = QStringLiteral("<EMAIL>");

    CdoSendArgs args;
    args.name = QStringLiteral("Ann Applicant");
    args.profile = QStringLiteral("Submissions");
    args.password = QStringLiteral("pw");
    // The blanks and the type prefix are deliberate: sending has to trim the one and must not
    // double the other.
    args.address = QStringLiteral("  SMTP:ann@applicant.example ");
    args.ccNames = {QStringLiteral("Bob Agent")};
    args.ccAddresses = {QStringLiteral("bob@agent.example")};
    args.subject = m_subject;
    args.attachments = {m_files.file(QStringLiteral("Plan 1.pdf")), m_files.file(QStringLiteral("FORM.QVX"))};
    args.body = QStringLiteral("Dear Ann,\r\n  your application is received.");
    args.noSpoolerWait = true;
    const platform::SendOutcome result = SendCdoMessageToAnyone(args);
    ASSERT_TRUE(result.ok()) << result.error().toStdString();
    // Sending changes the caller's arguments: the address comes back trimmed but with its prefix.
    // The prefix goes only on the way to the server, as the bare address in the arrived mail
    // shows.
    EXPECT_EQ(args.address, QStringLiteral("SMTP:ann@applicant.example"));

    const auto mails = arrived(m_subject);
    ASSERT_EQ(mails.size(), 1);
    const platform::MimeMessage& m = mails.first();
    ASSERT_EQ(m.to.size(), 1);
    EXPECT_EQ(m.to[0].name, QStringLiteral("Ann Applicant"));
    EXPECT_EQ(m.to[0].address, QStringLiteral("ann@applicant.example"));
    ASSERT_EQ(m.cc.size(), 1);
    EXPECT_EQ(m.cc[0].name, QStringLiteral("Bob Agent"));
    EXPECT_EQ(m.cc[0].address, QStringLiteral("bob@agent.example"));
    EXPECT_EQ(m.from.address, QStringLiteral("submissions@council.example"));
    // Two attachments: three blanks before the body, kept on the wire.
    // Line ends may come back as LF alone (the server's maildir writes them so).
    EXPECT_TRUE(QString(m.text)
                    .remove(QLatin1Char('\r'))
                    .startsWith(QStringLiteral("   Dear Ann,\n  your application is received.")))
        << m.text.toStdString();
    ASSERT_EQ(m.attachments.size(), 2);
    EXPECT_EQ(m.attachments[0].longName, QStringLiteral("Plan 1.pdf"));
    EXPECT_EQ(m.attachments[0].data, pdf);
    EXPECT_EQ(m.attachments[1].longName, QStringLiteral("FORM.QVX"));
    // A mail that went out leaves the Outbox and is kept once in Sent Items.
    EXPECT_EQ(count(kOutboxName), 0);
    EXPECT_EQ(count(kSentItemsName), 1);
    EXPECT_TRUE(logged(QStringLiteral("Setting recip Addr SMTP:ann@applicant.example")));
}

TEST_F(SmtpTest, WithTheServerDownTheMailStaysQueuedUntilTheNextSendReceive)
{
    // Saves the same profile again with another transport. Its store stays the same, so the mail
    // queued here is still there when the working server is put back further down.
    saveProfile(downServer());
    // This send does not set noSpoolerWait, so the limit is put to 0 to keep it from holding up
    // the test.
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Mail/SpoolerWaitSeconds"), 0));
    const QString password = QStringLiteral("Sup3r-Secret");
    CdoSendArgs args;
    args.name = QStringLiteral("Ann");
    args.profile = QStringLiteral("Submissions");
    args.password = password;
    args.address = QStringLiteral("ann@applicant.example");
    args.subject = m_subject;
    args.body = QStringLiteral("body");
    const platform::SendOutcome result = SendCdoMessageToAnyone(args);
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.error().isEmpty());
    EXPECT_EQ(count(kOutboxName), 1);
    EXPECT_TRUE(logged(QStringLiteral("ER:A MAIL STAYS IN THE OUTBOX OF SUBMISSIONS")));

    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), password));
    // Failed this run: the wait does not try it again, and ends at once without a line.
    EXPECT_TRUE(subSpoolerWait(session));
    EXPECT_FALSE(logged(QStringLiteral("STILL HOLDS")));
    // In a later run the wait tries it once, at its first tick, and ends there, not at its limit.
    resetMailRunState();
    {
        ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Mail/SpoolerWaitSeconds"), 30));
        // With the clock fixed, time moves only when the window below advances it, so the 30
        // second limit costs no real waiting.
        platform::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
        int ticks = 0;
        // Takes the place of the operator's wait window: it calls the tick until that answers
        // false and moves the clock between calls. The break after 40 rounds keeps a wait that
        // never ends from hanging the test.
        setSpoolerWindow([&](const std::function<bool(SpoolerWaitState&)>& tick) {
            SpoolerWaitState state;
            while (tick(state)) {
                platform::Clock::advance(10);
                if (++ticks > 40)
                    break;
            }
            // The state's own count replaces the loop's. If the first tick answers false, the loop
            // body never runs and its counter is still 0, while the wait has counted 1.
            ticks = state.ticks;
            return false;
        });
        {
            test::RecordingNotifier operatorThere;
            operatorThere.setInteractive(true);
            EXPECT_FALSE(subSpoolerWait(session));
        }
        // The window's function refers to the local tick counter, so it must be gone before this
        // block ends. The clock is shared as well and would stay fixed for whatever runs next.
        setSpoolerWindow({});
        platform::Clock::reset();
        EXPECT_EQ(ticks, 1);
    }
    session.Logoff();
    resetMailRunState();  // the next run

    // The store is unchanged and only the transport is new, so DeliverNow takes the mail queued
    // above: the Outbox goes from 1 to 0 and the mail arrives once.
    saveProfile(m_server.url());
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), password));
    EXPECT_TRUE(session.DeliverNow());
    EXPECT_EQ(count(kOutboxName), 0);
    EXPECT_EQ(arrived(m_subject).size(), 1);
    EXPECT_TRUE(subSpoolerWait(session));

    // Log lines can be written in capitals, as the "ER:" line above is, so the password is looked
    // for without regard to case.
    for (const QString& line : m_lines)
        EXPECT_FALSE(line.contains(password, Qt::CaseInsensitive)) << line.toStdString();
}

TEST_F(SmtpTest, SendBySessionSplitsCopiesAndReportsEveryFailure)
{
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
    CdoSendArgs args;
    args.name = QStringLiteral("Ann");
    args.address = QStringLiteral("ann@applicant.example");
    // One empty name is paired with one string that holds two addresses. The string is split at
    // the semicolon, which makes two copy recipients out of a single entry.
    args.ccNames = {QString()};
    args.ccAddresses = {QStringLiteral("c1@x.example;c2@x.example")};
    args.subject = m_subject;
    args.body = QStringLiteral("b");
    args.noSpoolerWait = true;
    ASSERT_TRUE(SendCdoMessageBySession(session, args).ok());
    const auto mails = arrived(m_subject);
    ASSERT_EQ(mails.size(), 1);
    ASSERT_EQ(mails[0].cc.size(), 2);
    EXPECT_EQ(mails[0].cc[1].address, QStringLiteral("c2@x.example"));
    // The session belongs to the caller, so sending through it must leave it logged on for the
    // next mail.
    EXPECT_TRUE(session.loggedOn());

    // An address that is not one mailbox, then a server that is down: each is reported and logged.
    args.address = QStringLiteral("not an address");
    platform::SendOutcome result = SendCdoMessageBySession(session, args);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(logged(QStringLiteral("ER:SENDCDOMESSAGEBYSESSION:SEND:")));

    saveProfile(downServer());
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
    args.address = QStringLiteral("ann@applicant.example");
    result = SendCdoMessageBySession(session, args);
    EXPECT_FALSE(result.ok());
    // One and not two: the mail with the unusable address was never queued, so only the one for
    // the server that is down is left.
    EXPECT_EQ(session.outboxCount(), 1);
}

TEST_F(SmtpTest, OutsideTextCannotAddHeaders)
{
    CdoSendArgs args;
    // The line break here and the one in the subject would each start a header line of their own
    // if they were written out as given.
    args.name = QStringLiteral("Ann\r\nBcc: evil@x.example");
    args.address = QStringLiteral("ann@applicant.example");
    args.subject = m_subject + QStringLiteral("\r\nBcc: evil@x.example");
    args.body = QStringLiteral("b");
    args.noSpoolerWait = true;
    ASSERT_TRUE(SendCdoMessageToAnyone(args).ok());
    const QByteArray raw = arrivedRaw(m_subject);
    ASSERT_FALSE(raw.isEmpty());
    // Looks for the name at the start of a line, because the words themselves do arrive, as part
    // of the subject.
    EXPECT_FALSE(raw.contains("\nBcc:"));
    EXPECT_FALSE(raw.contains("\nbcc:"));
    // The carriage return and the line feed each become a blank, so the subject arrives on one
    // line with two blanks before "Bcc:".
    const auto mails = arrived(m_subject + QStringLiteral("  Bcc: evil@x.example"));
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].to.size(), 1);
}

TEST_F(SmtpTest, TheInstalledSenderCarriesTheLowerLibrariesMail)
{
    installMailSender();
    ASSERT_TRUE(m_files.write(QStringLiteral("errors.txt"), "row"));
    platform::OutgoingMail mail;
    mail.to = {{QStringLiteral("Support"), QStringLiteral("SMTP:support@vendor.example")}};
    mail.subject = m_subject;
    mail.body = QStringLiteral("Error row");
    mail.attachments = {m_files.file(QStringLiteral("errors.txt"))};
    const platform::SendOutcome result = platform::sendMail(mail);
    // The sender is installed for the whole process. It is taken out before the outcome is
    // asserted, because a failed ASSERT leaves the test at once.
    platform::setMailSender(nullptr);
    ASSERT_TRUE(result.ok()) << result.error().toStdString();
    const auto mails = arrived(m_subject);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].to[0].address, QStringLiteral("support@vendor.example"));
    EXPECT_EQ(mails[0].attachments.value(0).longName, QStringLiteral("errors.txt"));
}

// ReportErrorsTo is read as a list, as every setting that names recipients is: the error report goes
// to each address. A report that can't go fails the run (a refusal), as any mail that can't go does.
TEST_F(SmtpTest, TheErrorReportGoesToEachReportErrorsToAddressAndOneThatCannotGoFailsTheRun)
{
    installMailSender();
    const QDateTime at(QDate(2026, 5, 4), QTime(13, 14, 15));
    // Both separators are used, with stray blanks and a trailing comma: the parts are trimmed and
    // the empty last one is dropped, which leaves two recipients.
    generalSettings().gstrReportErrorsTo = QStringLiteral(" errors@council.example ; ops@council.example, ");
    // The count runs on through the process, so the checks compare it with its value at the start
    // and not with 0.
    const int refusals = fnMailRefusals();
    subLogError(m_subject, QStringLiteral("a fault"), at, QString(), QStringLiteral("kept"));
    const auto mails = arrived(QStringLiteral("-") + m_subject);
    ASSERT_EQ(mails.size(), 1);
    QStringList to;
    for (const auto& r : mails.first().to)
        to << r.address;
    EXPECT_EQ(to, (QStringList{QStringLiteral("errors@council.example"), QStringLiteral("ops@council.example")}));
    EXPECT_EQ(fnMailRefusals(), refusals);

    // Without an "@" this is no address, so no report is sent, the refusal count rises and the log
    // says that the error was not mailed.
    generalSettings().gstrReportErrorsTo = QStringLiteral("errors at council");
    subLogError(m_subject + QStringLiteral("-2"), QStringLiteral("a fault"), at, QString(), QStringLiteral("kept"));
    EXPECT_TRUE(arrived(QStringLiteral("-") + m_subject + QStringLiteral("-2")).isEmpty());
    EXPECT_GT(fnMailRefusals(), refusals);
    EXPECT_TRUE(logged(QStringLiteral("THE ERROR WAS NOT MAILED TO")));
    generalSettings().gstrReportErrorsTo.clear();
    platform::setMailSender(nullptr);
}

TEST_F(SmtpTest, ForwardingSendsAndDeletesNothing)
{
    deliver(QStringLiteral("Inbox"), "From: x@y.example\r\nTo: submissions@council.example\r\nSubject: "
                                         + m_subject.toUtf8() + "\r\n\r\nodd mail\r\n");
    MailSession session;
    ASSERT_TRUE(session.Logon());
    const MailMessage original = session.Inbox().first();
    ASSERT_TRUE(subForwardMail(session, original, QStringLiteral("bad@council.example"),
                               QStringLiteral("bad@council.example")));
    // The forward carries the original's subject after "FW: " and begins with its text, while the
    // original stays in the Inbox.
    const auto mails = arrived(QStringLiteral("FW: ") + m_subject);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0].text.startsWith(QStringLiteral("odd mail")));
    EXPECT_EQ(session.Inbox().size(), 1);
}

TEST_F(SmtpTest, SendNowReportsItsOutcome)
{
    test::FixedClock clock(QDateTime(QDate(2026, 5, 4), QTime(13, 14, 15)));
    test::RecordingNotifier boxes;
    MailSession session;
    ASSERT_TRUE(session.Logon());
    const Outcome<QString> sent = SendCdoMessageNow(session, QString(), QStringLiteral("help@vendor.example"),
                                                    m_subject, QStringLiteral("text"), {});
    ASSERT_TRUE(sent) << sent.error().toStdString();
    // The result is a stamp taken from the clock, which is why the clock is fixed: the time first,
    // then the date with the day before the month.
    EXPECT_EQ(*sent, QStringLiteral("Sent by AutoMail:13:14:15 04-05-2026"));
    const auto mails = arrived(m_subject);
    ASSERT_EQ(mails.size(), 1);
    // The text is framed by a line with one blank and an empty line before it and by empty lines
    // after it; the signature closes the mail.
    EXPECT_TRUE(QString(mails[0].text).remove(QLatin1Char('\r')).startsWith(QStringLiteral(" \n\ntext\n\n\n")));
    EXPECT_TRUE(mails[0].text.trimmed().endsWith(QStringLiteral(" - AutoMail")));

    // A recipient whose address can't be built: nothing is sent or queued, and the box says so.
    const Outcome<QString> unbuilt =
        SendCdoMessageNow(session, QString(), QString(40000, QLatin1Char('a')), m_subject, QStringLiteral("text"), {});
    // An address of 40000 letters is more than the address builder accepts, so the call ends
    // before a mail is queued, and the sink still holds only the first one.
    ASSERT_FALSE(unbuilt);
    EXPECT_TRUE(
        unbuilt.error().startsWith(QStringLiteral("Unable to send message ") + m_subject + QStringLiteral("-\n")));
    EXPECT_EQ(session.outboxCount(), 0);
    EXPECT_EQ(arrived(m_subject).size(), 1);
    // The successful send showed no box, so this is the first, and it shows the same text that the
    // caller gets back as the error.
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked()[0].text, unbuilt.error());

    saveProfile(downServer());
    ASSERT_TRUE(session.Logon());
    const Outcome<QString> down = SendCdoMessageNow(session, QString(), QStringLiteral("help@vendor.example"),
                                                    m_subject, QStringLiteral("text"), {});
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().startsWith(QStringLiteral("Unable to send message ") + m_subject + QStringLiteral("-\n")));
    // The notifier keeps the earlier box, so the failed delivery adds the second one.
    ASSERT_EQ(boxes.asked().size(), 2);
    EXPECT_EQ(boxes.asked()[1].text, down.error());
}

// With "INTERNET" in the address template the recipient is resolved through the mail system's
// address book: a profile's sender name stands for its From address; a name the book does not
// know keeps the address given.
TEST_F(SmtpTest, SendNowResolvesTheRecipientThroughTheAddressBook)
{
    // "<EMAIL-NQ>" drops the text around it, so "INTERNET" turns the lookup on without getting
    // into the address. A template of "INTERNET" alone would leave no usable address.
    mailClientSettings().gstrInternetMail = QStringLiteral("INTERNET<EMAIL-NQ>");
    MailSession session;
    ASSERT_TRUE(session.Logon());
    const std::pair<const char*, const char*> cases[] = {
        {"Building Control", "submissions@council.example"},
        {"Nobody Known", "old@elsewhere.example"},
    };
    for (const auto& [name, address] : cases) {
        SCOPED_TRACE(name);
        const QString subject = m_subject + QLatin1Char(' ') + QLatin1String(name);
        // Both cases pass the same old address, so the different recipient in the first can only
        // come from the address book.
        const Outcome<QString> sent = SendCdoMessageNow(
            session, QLatin1String(name), QStringLiteral("old@elsewhere.example"), subject, QStringLiteral("text"), {});
        ASSERT_TRUE(sent) << sent.error().toStdString();
        const auto mails = arrived(subject);
        ASSERT_EQ(mails.size(), 1);
        ASSERT_EQ(mails[0].to.size(), 1);
        EXPECT_EQ(mails[0].to[0].address, QLatin1String(address));
    }
}

}  // namespace
}  // namespace tavro
