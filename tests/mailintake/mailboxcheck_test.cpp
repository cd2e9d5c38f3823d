// The submissions mailbox check over a maildir store, on each backend (the refused check writes the
// error log): which mails are saved and deleted, which stay, and that nothing is lost or replaced.
// Every mail is read in a reader apart. A mail the checks can't read never stops them: one over
// the reader's bounds, in any shape the parser reads (nested after a bare line of dashes, under
// trimmed boundaries), or one whose reader crashes, is set aside into "Kelvane Unreadable" with an
// error line naming it while the mails beside it are taken in, by both checks; a fault of the
// machine (a reader that can't be started or can't set its sandbox up, a mail that can't be opened
// now) leaves the mail in the Inbox for the next check, and a reader that tries what its sandbox
// forbids has its mail set aside. Shapes the parser reads well (a boundary in RFC 2231 form, a comment in
// the type) and a package named only by its Content-Type are taken in; a mail of forty packages is
// parsed once; and one mail's lines stay few whatever it holds.
#include "datalayer/winhelpers.h"
#include "intake/mailbox.h"
#include "mail/mailcheckstate.h"
#include "mailintake/mailboxcheck.h"
#include "mailintake/mailfolders.h"
#include "mailintake/mailtypecheck.h"
#include "platform/faultpoints.h"
#include "platform/logger.h"
#include "platform/maildir.h"
#include "platform/mailreaderclient.h"
#include "platform/mimebounds.h"
#include "platform/mimebuild.h"
#include "platform/settingsfile.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "support/smtpscript.h"
#include "support/store/serverdb.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro {

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class MailboxCheck : public test::ServerDbTest, protected test::Mailbox {
protected:
    void SetUp() override
    {
        ServerDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        openSubmissionsMailbox();
        if (IsSkipped() || HasFatalFailure())
            return;
        mailClientSettings().gstrClientName = QStringLiteral("SUBMISSION");
        mailClientSettings().gblnRunDelivery = true;
        m_inbound = central.path() + QStringLiteral("/QVX/QVXInbound/");
        generalSettings().gstrQVXInboundPath = m_inbound;
        setInboundFolderProcessor([this](MailSession&) {
            ++m_processed;
            return true;
        });
    }
    void TearDown() override
    {
        resetInboundFolderProcessor();
        ServerDbTest::TearDown();
    }

    QStringList inboundFiles() const
    {
        QStringList names = QDir(m_inbound).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        names.removeAll(QStringLiteral(".tavro-intake.lock"));  // the check's lock stays between checks
        return names;
    }
    int linesWith(const QString& fragment) const
    {
        int n = 0;
        for (const QString& l : lines)
            n += l.contains(fragment) ? 1 : 0;
        return n;
    }
    // A mail as a sender's server delivered it, byte for byte.
    QString deliverRaw(const QByteArray& raw)
    {
        platform::Maildir store(m_store.path());
        EXPECT_TRUE(store.open());
        const Outcome<QString> added = store.addMessage(platform::Maildir::inboxName(), raw);
        EXPECT_TRUE(added) << added.error().toStdString();
        return added.valueOr(QString());
    }
    QStringList idsIn(const QString& folder) const { return platform::Maildir(m_store.path()).messageIds(folder); }
    // The per-mail check's tracking requests are recorded, nothing else acts on them.
    void recordTrackingRequests()
    {
        setMailTypeActions({{}, {}, [this](MailSession&, MailMessage& m) {
                                m_tracked << m.Subject;
                                return true;
                            }});
    }
    QString m_inbound;
    int m_processed = 0;
    QStringList m_tracked;
};

TEST_P(MailboxCheck, KeyedPackagesAndLoopbackRequestsAreSavedAndTheirMailsDeleted)
{
    deliver(QStringLiteral("{ABC-1}"), {{QStringLiteral("x_app.qvx"), QByteArray("PK\x03\x04package", 11)},
                                        {QStringLiteral("NOTES.CAB"), QByteArray("cab")}});
    deliver(QStringLiteral("{ABC-2}"), {{QStringLiteral("PLAN.PDF"), QByteArray("pdf")}});  // no package
    deliver(QStringLiteral("Hello"));
    deliver(QStringLiteral("[[LOOPBACKTEST]]=ID42"), {}, QStringLiteral("x [EMAILRETURN=ops] y"));

    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << allLines().toStdString();

    EXPECT_EQ(inboundFiles(), (QStringList{QStringLiteral("LOOPBACK.TXT"), QStringLiteral("X_APP.QVX")}));
    EXPECT_EQ(readAll(m_inbound + QStringLiteral("X_APP.QVX")), QByteArray("PK\x03\x04package", 11));
    EXPECT_EQ(readAll(m_inbound + QStringLiteral("LOOPBACK.TXT")).toStdString(),
              "UNIQUEID=ID42\r\nEMAILRETURN==ops\r\n");
    EXPECT_EQ(inboxSubjects(), (QStringList{QStringLiteral("Hello"), QStringLiteral("{ABC-2}")}));
    EXPECT_EQ(m_processed, 1);
    for (const char* line : {"Starting a check for Submissions", "Selecting mail item (4)", "Selecting mail item (1)",
                             "ER:***** THIS IS AN OLD STYLE APPLICATION", "Loopback Call File Created",
                             "Mail is not for TVQ so leaving in place", "Deleting email on successfull process",
                             "About to process QVX Inbound Folder", "Submission Mailbox Check Complete"})
        EXPECT_TRUE(logged(QString::fromLatin1(line))) << line << "\n" << allLines().toStdString();
}

// However many mails wait, the check reads one, judges it and lets it go before the next: what it
// holds at once is one mail, not the Inbox.
TEST_P(MailboxCheck, TheCheckHoldsOneMailAtATime)
{
    for (int i = 1; i <= 4; ++i)
        deliver(QStringLiteral("{ABC-%1}").arg(i), {{QStringLiteral("P%1_APP.QVX").arg(i), QByteArray(4096, 'p')}});
    deliver(QStringLiteral("Hello"), {{QStringLiteral("BIG.PDF"), QByteArray(8192, 'x')}});
    resetMailsHeldPeak();

    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << allLines().toStdString();

    EXPECT_EQ(fnMailsHeldPeak(), 1);
    EXPECT_EQ(inboundFiles().size(), 4);
    EXPECT_EQ(inboxSubjects(), QStringList{QStringLiteral("Hello")});
}

TEST_P(MailboxCheck, DeleteAllMailsRemovesMailsNotForTheServer)
{
    mailClientSettings().gblnDeleteAllMails = true;
    deliver(QStringLiteral("Hello"));
    EXPECT_TRUE(subCheckMailBox(QString()));
    EXPECT_TRUE(inboxSubjects().isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("Mail is not for TVQ, option is set to Delete")));
}

// Every tag an office's options may read an attachment's name by finds the package of a mail that
// names it only by its file name (Content-Disposition) or only by its Content-Type name, and a
// mail not for the server is deleted under [DELETEALLMAILS] only: no package mail is judged
// foreign for a name its tag read empty.
TEST_P(MailboxCheck, EveryAttachmentNameTagFindsThePackage)
{
    const auto mail = [](const QString& subject, const QByteArray& partHeader) {
        return "From: Agent <agent@plans.example>\r\nTo: submissions@council.example\r\nSubject: " + subject.toUtf8()
               + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n"
               + "Content-Type: text/plain\r\n\r\nbody\r\n--b1\r\n" + partHeader
               + "Content-Transfer-Encoding: base64\r\n\r\n" + QByteArray("PK\x03\x04" + subject.toUtf8()).toBase64()
               + "\r\n--b1--\r\n";
    };
    for (const quint32 tag : {0x3707001Eu, 0x3704001Eu, 0x3001001Eu, 0x3707001Fu}) {
        for (const bool deleteAll : {false, true}) {
            SCOPED_TRACE(fnTagText(tag).toStdString() + (deleteAll ? " [DELETEALLMAILS] TRUE" : ""));
            mailClientSettings().gdblAttachLongName = tag;
            mailClientSettings().gdblSenderEmail = 0x0C1F001E;
            mailClientSettings().gblnDeleteAllMails = deleteAll;
            ASSERT_FALSE(fnRefusedMailClientTag());
            deliverRaw(mail(QStringLiteral("{FILE-1}"),
                            "Content-Type: application/octet-stream\r\n"
                            "Content-Disposition: attachment; filename=\"file_app.qvx\"\r\n"));
            deliverRaw(
                mail(QStringLiteral("{TYPE-1}"), "Content-Type: application/octet-stream; name=\"TYPE_APP.QVX\"\r\n"));
            deliver(QStringLiteral("Hello"));
            lines.clear();

            EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << allLines().toStdString();
            EXPECT_EQ(inboundFiles(), (QStringList{QStringLiteral("FILE_APP.QVX"), QStringLiteral("TYPE_APP.QVX")}))
                << allLines().toStdString();
            EXPECT_EQ(inboxSubjects(), deleteAll ? QStringList{} : QStringList{QStringLiteral("Hello")});
            for (const QString& name : inboundFiles())
                ASSERT_TRUE(QFile::remove(m_inbound + name));
            platform::Maildir store(m_store.path());
            ASSERT_TRUE(store.open());
            for (const QString& id : idsIn(platform::Maildir::inboxName()))
                ASSERT_TRUE(store.remove(platform::Maildir::inboxName(), id));
        }
    }
}

// A tag option that names no tag an attachment's name or a sender's address is read by is refused
// with its value and the values it takes; every tag they take passes.
TEST(MailClientTags, ATagThatNamesNoNameOrAddressIsRefused)
{
    resetMailClientSettings();
    mailClientSettings().gdblAttachLongName = 0x3707001E;
    mailClientSettings().gdblSenderEmail = 0x0C1F001E;
    for (const quint32 tag : attachNameTags()) {
        mailClientSettings().gdblAttachLongName = tag;
        EXPECT_FALSE(fnRefusedMailClientTag()) << fnTagText(tag).toStdString();
    }
    for (const quint32 tag : senderAddressTags()) {
        mailClientSettings().gdblSenderEmail = tag;
        EXPECT_FALSE(fnRefusedMailClientTag()) << fnTagText(tag).toStdString();
    }
    const struct {
        double attach;
        double sender;
        const char* refusal;
    } cases[] = {
        {0x3708001E, 0x0C1F001E, "[ATTACHLONGNAME] &H3708001E names no attachment name: it takes &H3707001E, "},
        {-1, 0x0C1F001E, "[ATTACHLONGNAME] &HFFFFFFFF names no attachment name"},
        {0x3707001E, 0x0C1A001E, "[SENDEREMAIL] &H0C1A001E names no sender's address: it takes &H0C1F001E, "},
        {0x3707001E, 42, "[SENDEREMAIL] &H0000002A names no sender's address"},
        {0x3707001E, 2.5, "[SENDEREMAIL] 2.5 names no sender's address"},
    };
    for (const auto& c : cases) {
        mailClientSettings().gdblAttachLongName = c.attach;
        mailClientSettings().gdblSenderEmail = c.sender;
        const std::optional<QString> refused = fnRefusedMailClientTag();
        ASSERT_TRUE(refused) << c.refusal;
        EXPECT_TRUE(refused->startsWith(QLatin1String(c.refusal))) << refused->toStdString();
    }
    resetMailClientSettings();
}

// With [RUNDELIVERY] and [CHECKSPOOLER] both off, what an earlier run left queued still goes at
// the next check (as the mail client's spooler sent it in the background), once, and no line
// claims a Send/Receive; one that still can't go fails the check with its line.
TEST_P(MailboxCheck, WithoutSendReceiveOrSpoolerWaitTheOutboxIsSentAllTheSame)
{
    mailClientSettings().gblnRunDelivery = false;
    mailClientSettings().gblnCheckSpooler = false;
    const QByteArray queued = "From: submissions@council.example\r\nTo: ann@applicant.example\r\n"
                              "Subject: Receipt 71\r\n\r\nbody\r\n";
    platform::Maildir store(m_store.path());
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.addMessage(kOutboxName, queued));

    openMailbox(QStringLiteral("smtp://127.0.0.1:1"));  // the server is down
    EXPECT_FALSE(subCheckMailBox(QStringLiteral("SUBMISSION")));
    EXPECT_EQ(idsIn(kOutboxName).size(), 1);
    EXPECT_GE(linesWith(QStringLiteral("STAYS IN THE OUTBOX")), 1) << allLines().toStdString();

    test::ScriptedSmtpServer server;
    ASSERT_TRUE(server.listening());
    openMailbox(server.url());  // and up again
    resetMailRunState();
    lines.clear();
    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << allLines().toStdString();
    EXPECT_TRUE(idsIn(kOutboxName).isEmpty());
    EXPECT_EQ(server.mails().size(), 1);
    EXPECT_TRUE(logged(QStringLiteral("as the mail spooler does (Send/Receive is off)"))) << allLines().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("Just run Send/Receive")), 0) << allLines().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("Running Delivery")), 0) << allLines().toStdString();

    lines.clear();
    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << allLines().toStdString();
    EXPECT_EQ(server.mails().size(), 1);
}

TEST_P(MailboxCheck, AWaitingPackageIsNeverReplacedAndItsMailStaysUntilItHasGone)
{
    QDir().mkpath(m_inbound);
    {
        QFile old(m_inbound + QStringLiteral("X_APP.QVX"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("waiting");
    }
    deliver(QStringLiteral("{ABC-1}"), {{QStringLiteral("X_APP.QVX"), QByteArray("new")}});
    deliver(QStringLiteral("{ABC-3}"), {{QStringLiteral("Y_APP.QVX"), QByteArray("other")}});

    EXPECT_FALSE(subCheckMailBox(QStringLiteral("SUBMISSION")));
    EXPECT_EQ(readAll(m_inbound + QStringLiteral("X_APP.QVX")), QByteArray("waiting"));
    EXPECT_EQ(readAll(m_inbound + QStringLiteral("Y_APP.QVX")), QByteArray("other"));  // judged on its own
    EXPECT_EQ(inboxSubjects(), QStringList{QStringLiteral("{ABC-1}")});
    EXPECT_TRUE(logged(QStringLiteral("Extract failed so leaving email in place")));
    EXPECT_EQ(inboundFiles().filter(QStringLiteral(".part")), QStringList());

    ASSERT_TRUE(QFile::remove(m_inbound + QStringLiteral("X_APP.QVX")));  // the folder processor took it
    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION")));
    EXPECT_EQ(readAll(m_inbound + QStringLiteral("X_APP.QVX")), QByteArray("new"));
    EXPECT_TRUE(inboxSubjects().isEmpty());
}

// The inbound folder is shared: links and FIFOs planted at the names a package's save used to
// take (its fixed temporary names) change nothing, and one at the package's own name is never
// followed or waited on: the outside file keeps its bytes and that mail stays, with an error line.
TEST_P(MailboxCheck, LinksAndFifosInTheInboundFolderAreNeverFollowed)
{
    test::TempDir elsewhere;
    const QString outside = elsewhere.file("outside.txt");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("outside") == 7);
    }
    ASSERT_TRUE(QDir().mkpath(m_inbound));
    struct Case {
        const char* subject;
        const char* package;
        bool fifo;
        bool atItsName;  // planted at the package's own name, not at its old temporary names
    };
    const Case cases[] = {
        {"{ABC-1}", "X_APP.QVX", false, false},
        {"{ABC-2}", "Y_APP.QVX", false, true},
        {"{ABC-3}", "Z_APP.QVX", true, false},
        {"{ABC-4}", "W_APP.QVX", true, true},
    };
    QStringList planted;
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.package);
        const QStringList names = c.atItsName
                                      ? QStringList{name}
                                      : QStringList{QStringLiteral(".~.~") + name + QStringLiteral(".part.part"),
                                                    QStringLiteral(".~") + name + QStringLiteral(".part")};
        for (const QString& n : names) {
            const QByteArray path = QFile::encodeName(m_inbound + n);
            ASSERT_TRUE(c.fifo ? ::mkfifo(path.constData(), 0666) == 0 : QFile::link(outside, m_inbound + n));
            planted << n;
        }
        deliver(QString::fromLatin1(c.subject), {{name, QByteArray("PK\x03\x04") + c.package}});
    }

    EXPECT_FALSE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << allLines().toStdString();

    EXPECT_EQ(readAll(outside), "outside");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        const QFileInfo at(m_inbound + QString::fromLatin1(c.package));
        if (c.atItsName) {
            EXPECT_TRUE(logged(QString::fromLatin1(c.package))) << allLines().toStdString();
            continue;
        }
        EXPECT_TRUE(at.isFile() && !at.isSymLink());
        EXPECT_EQ(readAll(at.filePath()), QByteArray("PK\x03\x04") + c.package);
    }
    EXPECT_EQ(inboxSubjects(), (QStringList{QStringLiteral("{ABC-2}"), QStringLiteral("{ABC-4}")}))
        << "the mails of the refused names stay";
    EXPECT_TRUE(logged(QStringLiteral("Extract failed so leaving email in place"))) << allLines().toStdString();
    for (const QString& name : std::as_const(planted)) {
        const QFileInfo still(m_inbound + name);
        EXPECT_TRUE(still.isSymLink() || (still.exists() && !still.isFile())) << name.toStdString();
    }
}

// One mail carrying the same package name twice (names are taken in upper case) gives one
// package and is deleted: kept, its next check would bring the package again.
TEST_P(MailboxCheck, ANameRepeatedInOneMailIsSavedOnceAndTheMailDeleted)
{
    deliver(QStringLiteral("{R-1}"), {{QStringLiteral("{R-1}_ADD.QVX"), QByteArray("first")},
                                      {QStringLiteral("{r-1}_add.qvx"), QByteArray("second")}});
    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << allLines().toStdString();
    EXPECT_EQ(inboundFiles(), QStringList{QStringLiteral("{R-1}_ADD.QVX")});
    EXPECT_EQ(readAll(m_inbound + QStringLiteral("{R-1}_ADD.QVX")), QByteArray("first"));
    EXPECT_TRUE(inboxSubjects().isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("skipped: this mail already gave a package of that name")));
}

TEST_P(MailboxCheck, AttachmentNamesAreFileNamesOnly)
{
    deliver(QStringLiteral("{ABC-1}"), {{QStringLiteral("../../evil_app.qvx"), QByteArray("p")}});
    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION")));
    EXPECT_EQ(inboundFiles(), QStringList{QStringLiteral("EVIL_APP.QVX")});
    EXPECT_FALSE(QFileInfo::exists(central.path() + QStringLiteral("/EVIL_APP.QVX")));
}

TEST_P(MailboxCheck, ALoopbackRequestWithoutAReplyAddressKeepsItsMail)
{
    deliver(QStringLiteral("[[LOOPBACKTEST]]=ID42"), {}, QStringLiteral("no marker"));
    EXPECT_FALSE(subCheckMailBox(QStringLiteral("SUBMISSION")));
    EXPECT_FALSE(QFileInfo::exists(m_inbound + QStringLiteral("LOOPBACK.TXT")));
    EXPECT_EQ(inboxSubjects().size(), 1);
    EXPECT_TRUE(logged(QStringLiteral("ERR:Loopback call file extract/creation failed: the loopback mail's text "
                                      "carries no [EMAILRETURN=...]")))
        << allLines().toStdString();
}

// An inbound folder that can't be made saves nothing, says so, and keeps each mail.
TEST_P(MailboxCheck, AnInboundFolderThatCanNotBeMadeKeepsTheMail)
{
    ASSERT_TRUE(central.write(QStringLiteral("blocked"), "a file, not a folder"));
    const QString inbound = central.path() + QStringLiteral("/blocked/QVXInbound/");
    generalSettings().gstrQVXInboundPath = inbound;
    deliver(QStringLiteral("{ABC-1}"), {{QStringLiteral("X_APP.QVX"), QByteArray("PK\x03\x04package", 11)}});
    deliver(QStringLiteral("[[LOOPBACKTEST]]=ID42"), {}, QStringLiteral("x [EMAILRETURN=ops] y"));
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions")));
    const QList<MailMessage> mails = session.Inbox();
    ASSERT_EQ(mails.size(), 2);
    for (MailMessage mail : mails) {
        SCOPED_TRACE(mail.Subject.toStdString());
        const SavedAttachments saved = fnSaveEmailAttachments(mail);
        EXPECT_EQ(saved.count, 0);
        EXPECT_TRUE(saved.saveFailed);
    }
    EXPECT_EQ(linesWith(QStringLiteral("ER:FNSAVEEMAILATTACHMENTS:THE INBOUND FOLDER ") + inbound.toUpper()
                        + QStringLiteral(" CAN'T BE MADE; X_APP.QVX WAS NOT SAVED")),
              1)
        << allLines().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("ERR:Loopback call file extract/creation failed: the inbound folder ") + inbound
                        + QStringLiteral(" can't be made")),
              1)
        << allLines().toStdString();
}

TEST_P(MailboxCheck, ACheckWhileOneRunsIsRefusedWithAnErrorRow)
{
    deliver(QStringLiteral("{ABC-1}"), {{QStringLiteral("X_APP.QVX"), QByteArray("p")}});
    {
        MailCheckBusy running;
        ASSERT_TRUE(running.acquired());
        EXPECT_FALSE(subCheckMailBox(QStringLiteral("TRACKING")));
    }
    EXPECT_EQ(rows(QStringLiteral("ERRORLOG")), 1);
    EXPECT_EQ(
        cell(QStringLiteral("ERRORLOG"), QStringLiteral("ERRORACTION"), QStringLiteral("SUBID"), QStringLiteral("n/a"))
            .toString(),
        QStringLiteral("InBox Check Aborted"));
    EXPECT_TRUE(logged(QStringLiteral("A previous In-Box Check is already in progress")));
    EXPECT_EQ(inboxSubjects().size(), 1);
    EXPECT_TRUE(inboundFiles().isEmpty());
    EXPECT_EQ(m_processed, 0);
    EXPECT_FALSE(mailCheckState().gblnMailCheckBusy);
}

// The sender rule judges only mails for the server; a foreign sender's other mails in a shared
// mailbox are left in place as not for the server, with no error line at any check.
TEST_P(MailboxCheck, AMailFromARefusedSenderStaysAndIsLoggedOnce)
{
    ASSERT_TRUE(
        platform::SettingsFile::setValue(acceptedSendersKey(), QStringLiteral("@plans.example; ops@other.example")));
    const QString foreign = QStringLiteral("someone@elsewhere.example");
    deliver(QStringLiteral("{ABC-1}"), {{QStringLiteral("X_APP.QVX"), QByteArray("p")}}, QStringLiteral("b"), foreign);
    deliver(QStringLiteral("{ABC-2}"), {{QStringLiteral("Y_APP.QVX"), QByteArray("q")}});  // agent@plans.example
    deliver(QStringLiteral("Lunch"), {}, QStringLiteral("b"), foreign);
    deliver(QStringLiteral("{ABC-3}"), {{QStringLiteral("PLAN.PDF"), QByteArray("pdf")}}, QStringLiteral("b"), foreign);

    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION")));
    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION")));
    EXPECT_EQ(inboundFiles(), QStringList{QStringLiteral("Y_APP.QVX")});
    EXPECT_EQ(inboxSubjects(),
              (QStringList{QStringLiteral("Lunch"), QStringLiteral("{ABC-1}"), QStringLiteral("{ABC-3}")}));
    EXPECT_EQ(linesWith(QStringLiteral("IS NOT FROM AN ACCEPTED SENDER")), 1) << allLines().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("Mail is not for TVQ so leaving in place")), 4);
}

// A bounce (a delivery report from MAILER-DAEMON, here for a receipt the applicant's server took
// and then could not deliver) is no mail for the server: each check leaves it in the Inbox, as not
// for the server, and takes in nothing of the receipt it returns.
TEST_P(MailboxCheck, ABounceStaysInTheInboxAtEveryCheck)
{
    const QString id = deliverRaw(
        "From: Mail Delivery System <MAILER-DAEMON@mx.applicant.example>\r\n"
        "To: submissions@council.example\r\n"
        "Subject: Undelivered Mail Returned to Sender\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/report; report-type=delivery-status; boundary=\"B1\"\r\n\r\n"
        "--B1\r\nContent-Type: text/plain\r\n\r\nThe mail could not be delivered to ann@applicant.example.\r\n"
        "--B1\r\nContent-Type: message/delivery-status\r\n\r\n"
        "Reporting-MTA: dns; mx.applicant.example\r\n\r\n"
        "Final-Recipient: rfc822; ann@applicant.example\r\nAction: failed\r\nStatus: 5.2.2\r\n"
        "--B1\r\nContent-Type: message/rfc822\r\n\r\n"
        "From: submissions@council.example\r\nTo: ann@applicant.example\r\n"
        "Subject: Your Building Regulation application S101 Receipt\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"B2\"\r\n\r\n"
        "--B2\r\nContent-Type: text/plain\r\n\r\nThank you.\r\n"
        "--B2\r\nContent-Type: text/html; name=\"S101.HTM\"\r\n"
        "Content-Disposition: attachment; filename=\"S101.HTM\"\r\n\r\n<html>S101</html>\r\n"
        "--B2--\r\n--B1--\r\n");
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << allLines().toStdString();
        EXPECT_EQ(idsIn(platform::Maildir::inboxName()), QStringList{id});
        EXPECT_EQ(linesWith(QStringLiteral("Mail is not for TVQ so leaving in place")), check);
    }
    EXPECT_EQ(inboundFiles(), QStringList());
    EXPECT_EQ(linesWith(QStringLiteral("ER:")), 0) << allLines().toStdString();
}

TEST_P(MailboxCheck, TheCheckEndsWithTheInboundFolderScan)
{
    resetInboundFolderProcessor();
    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << allLines().toStdString();
    EXPECT_TRUE(logged(QStringLiteral(">>Finished Processing Inbound App Folder")));
}

// With [CHECKSPOOLER], the spooler waits for what the mailbox still has queued before the check
// starts and again before the mailbox's start command; each ends at its limit.
TEST_P(MailboxCheck, TheSpoolerWaitsComeBeforeTheCheckAndBeforeTheStartCommand)
{
    openMailbox(QStringLiteral("smtp://127.0.0.1:1"));  // what is queued stays queued
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Mail/SpoolerWaitSeconds"), 0));
    mailClientSettings().gblnCheckSpooler = true;
    mailClientSettings().gblnRunDelivery = false;
    mailClientSettings().gstrSubInit = QStringLiteral("false");
    platform::MimeDraft d;
    d.from = {QString(), QStringLiteral("submissions@council.example")};
    d.to << platform::MailRecipient{QString(), QStringLiteral("agent@plans.example")};
    d.subject = QStringLiteral("Left queued");
    const Outcome<QByteArray> raw = platform::buildMimeMessage(d);
    ASSERT_TRUE(raw);
    platform::Maildir store(m_store.path());
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.addMessage(kOutboxName, *raw));

    EXPECT_FALSE(subCheckMailBox(QStringLiteral("SUBMISSION")));  // the start command failed
    const auto at = [this](const QString& fragment) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const QString& l) { return l.contains(fragment, Qt::CaseInsensitive); })
               - lines.begin();
    };
    const auto waits = [this](qsizetype from, qsizetype to) {
        return std::count_if(lines.begin() + from, lines.begin() + to,
                             [](const QString& l) { return l.contains(QLatin1String("Waiting for MAPI Spooler")); });
    };
    const qsizetype started = at(QStringLiteral("Checking MailBox with version"));
    const qsizetype command = at(QStringLiteral("the start command failed"));
    ASSERT_LT(started, command) << allLines().toStdString();
    ASSERT_LT(command, lines.size()) << allLines().toStdString();
    EXPECT_EQ(waits(0, started), 1) << allLines().toStdString();
    EXPECT_EQ(waits(started, command), 1) << allLines().toStdString();
}

// A relay that never greets while mails are queued: the check's Send/Receive at the open of the
// Inbox costs it the profile's Timeout once, and the mails left queued are named in one line,
// not again at the close nor repeated as the check's own; the check fails.
TEST_P(MailboxCheck, TheMailsAStalledRelayLeavesQueuedAreNamedOnceACheck)
{
    test::ScriptedSmtpServer::Options silent;
    silent.greet = false;
    test::ScriptedSmtpServer relay(silent);
    ASSERT_TRUE(relay.listening());
    openMailbox(relay.url());
    std::optional<MailProfile> profile = fnReadMailProfile(QStringLiteral("Submissions"));
    ASSERT_TRUE(profile);
    profile->timeoutSeconds = 1;
    ASSERT_TRUE(fnSaveMailProfile(*profile));
    resetMailRunState();
    platform::Maildir store(m_store.path());
    ASSERT_TRUE(store.open());
    for (const char* subject : {"Receipt 61", "Receipt 62", "Receipt 63"})
        ASSERT_TRUE(store.addMessage(kOutboxName, "From: submissions@council.example\r\nTo: ann@applicant.example\r\n"
                                                  "Subject: "
                                                      + QByteArray(subject) + "\r\n\r\nbody\r\n"));

    EXPECT_FALSE(subCheckMailBox(QStringLiteral("SUBMISSION")));
    EXPECT_EQ(relay.connections(), 1);
    EXPECT_EQ(idsIn(kOutboxName).size(), 3);
    EXPECT_EQ(linesWith(QStringLiteral("MAIL(S) STAY IN THE OUTBOX")), 1) << allLines().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("SUBCHECKMAILBOX")), 0) << allLines().toStdString();
}

// Run with a window, each mailbox check brings it forward and shows the busy pointer until its
// end, the folder scan included; the pointer is put back once for each time it was shown.
TEST_P(MailboxCheck, ACheckWithAWindowBringsItForwardBusyToItsEnd)
{
    QStringList events;
    setCheckWindowHooks({[&events] { events << QStringLiteral("front"); },
                         [&events] { events << QStringLiteral("busy"); },
                         [&events] { events << QStringLiteral("normal"); }});
    setInboundFolderProcessor([&events](MailSession&) {
        events << QStringLiteral("scan");
        return true;
    });
    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION")));
    EXPECT_EQ(events, (QStringList{QStringLiteral("front"), QStringLiteral("busy"), QStringLiteral("scan"),
                                   QStringLiteral("normal")}));
    events.clear();
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION")));
    EXPECT_EQ(events.value(0), QStringLiteral("front"));
    EXPECT_EQ(events.count(QStringLiteral("busy")), 1);
    EXPECT_EQ(events.count(QStringLiteral("normal")), 1);
    EXPECT_EQ(events.last(), QStringLiteral("normal"));
    setCheckWindowHooks({});
}

TEST_P(MailboxCheck, AMailOverTheReadersBoundsIsSetAsideAndTheMailsBesideItGoOn)
{
    recordTrackingRequests();
    struct Check {
        const char* name;
        std::function<bool()> run;
        QString subject;  // the mail beside the nested one
        std::function<bool()> taken;  // and what became of it
    };
    const Check checks[] = {
        {"the mailbox check", [] { return subCheckMailBox(QStringLiteral("SUBMISSION")); }, QStringLiteral("{ABC-1}"),
         [this] { return inboundFiles() == QStringList{QStringLiteral("X_APP.QVX")}; }},
        {"the per-mail check", [] { return subCheckMailBoxByMailType(QString()); }, QStringLiteral("{ABC-2}"),
         [this] { return m_tracked == QStringList{QStringLiteral("{ABC-2}")}; }},
    };
    int n = 0;
    for (const Check& c : checks) {
        SCOPED_TRACE(c.name);
        const QString nest = QStringLiteral("{NEST-000%1}").arg(++n);
        const QString nested = deliverRaw(test::nestedMail(5000, nest));
        deliver(c.subject, n == 1 ? test::Attachments{{QStringLiteral("x_app.qvx"), QByteArray("PK\x03\x04")}}
                                  : test::Attachments{});
        lines.clear();

        EXPECT_FALSE(c.run()) << "a mail set aside is an error of the check";

        EXPECT_TRUE(idsIn(kMailUnreadableFolder).contains(nested));
        EXPECT_FALSE(idsIn(platform::Maildir::inboxName()).contains(nested));
        EXPECT_EQ(linesWith(QStringLiteral("ER:SUBCHECKMAILBOX:")), 1) << allLines().toStdString();
        EXPECT_EQ(linesWith(QStringLiteral("THE MAIL \"") + nest + QStringLiteral("\" (") + platform::typedWord(nested)
                            + QStringLiteral(") CAN'T BE READ: THE MAIL'S PARTS NEST MORE THAN 50 DEEP")),
                  1)
            << allLines().toStdString();
        EXPECT_TRUE(logged(QStringLiteral("IT IS SET ASIDE IN 'Kelvane Unreadable' OF THE MAILBOX")));
        EXPECT_TRUE(c.taken()) << allLines().toStdString();
    }
}

// With the reader's bounds raised, the parser itself crashes on a nested mail: its reader apart
// ends, the mail is set aside, and the check's own process goes on with the package mail.
TEST_P(MailboxCheck, AMailWhoseReaderCrashesIsSetAsideAndTheCheckGoesOn)
{
    for (const char* limit : {platform::kMailNestingDepthLimit, platform::kMailPartsLimit})
        ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Limits/") + QLatin1String(limit), 100000));
    // Deeper than the reader's stack holds, short enough to overflow it soon.
    const QString nested = deliverRaw(test::nestedMail(2000, QStringLiteral("{NEST-0001}")));
    deliver(QStringLiteral("{ABC-1}"), {{QStringLiteral("x_app.qvx"), QByteArray("PK\x03\x04")}});
    lines.clear();

    EXPECT_FALSE(subCheckMailBox(QStringLiteral("SUBMISSION")));

    EXPECT_EQ(idsIn(kMailUnreadableFolder), QStringList{nested});
    EXPECT_TRUE(idsIn(platform::Maildir::inboxName()).isEmpty()) << "the package mail was taken in";
    EXPECT_EQ(inboundFiles(), QStringList{QStringLiteral("X_APP.QVX")});
    EXPECT_EQ(linesWith(QStringLiteral("THE MAIL \"{NEST-0001}\" (") + platform::typedWord(nested)
                        + QStringLiteral(") CAN'T BE READ: READING IT ENDED ITS READER WITH SIGNAL 11")),
              1)
        << allLines().toStdString();
}

// Nested mails in the shapes a walk of the lines once counted low, each over the bounds: set aside
// by the check with the bound it is over, the mails beside them taken in.
TEST_P(MailboxCheck, ANestedMailInEveryShapeIsSetAsideWithItsBound)
{
    const auto nest = [](int depth, const QString& subject, const std::function<QByteArray(int)>& level) {
        QByteArray raw = "From: Nest <nest@sample.invalid>\r\nTo: submissions@council.example\r\nSubject: "
                         + subject.toUtf8() + "\r\nMIME-Version: 1.0\r\n";
        for (int i = 0; i < depth; ++i)
            raw += level(i);
        return raw + "Content-Type: text/plain\r\n\r\ndeep\r\n";
    };
    // No boundary: a bare line of dashes, the boundary guessed from the next line.
    const auto dash = [](int i) {
        const QByteArray b = "d" + QByteArray::number(i);
        return "Content-Type: multipart/mixed\r\n\r\n--\r\n" + b + "\r\n--" + b + "\r\n";
    };
    // A quoted boundary with blanks the parser trims, a prologue before the first part.
    const auto blanks = [](int i) {
        const QByteArray b = "q" + QByteArray::number(i);
        return "Content-Type: multipart/mixed; boundary=\"  " + b + "\"\r\n\r\nprologue\r\n\r\n--" + b + "\r\n";
    };
    const struct {
        QString subject;
        QByteArray raw;
    } mails[] = {
        {QStringLiteral("{DASH-0001}"), nest(6000, QStringLiteral("{DASH-0001}"), dash)},
        {QStringLiteral("{QUOTE-0001}"), nest(5000, QStringLiteral("{QUOTE-0001}"), blanks)},
    };
    QStringList setAside;
    for (const auto& m : mails)
        setAside << deliverRaw(m.raw);
    deliver(QStringLiteral("{ABC-1}"), {{QStringLiteral("x_app.qvx"), QByteArray("PK\x03\x04")}});

    EXPECT_FALSE(subCheckMailBox(QStringLiteral("SUBMISSION")));

    EXPECT_EQ(inboundFiles(), QStringList{QStringLiteral("X_APP.QVX")});
    for (qsizetype i = 0; i < setAside.size(); ++i) {
        EXPECT_TRUE(idsIn(kMailUnreadableFolder).contains(setAside.at(i)));
        EXPECT_EQ(linesWith(QStringLiteral("THE MAIL \"") + mails[i].subject + QStringLiteral("\" (")
                            + platform::typedWord(setAside.at(i))
                            + QStringLiteral(") CAN'T BE READ: THE MAIL'S PARTS NEST MORE THAN 50 DEEP")),
                  1)
            << allLines().toStdString();
    }
}

// A fault of the machine says nothing of the mail: a reader that can't be started, or a mail that
// can't be opened now (no access: as root a file's mode can't stage it), leaves the mail in the
// Inbox with an error line and fails the check; the next check takes it in.
TEST_P(MailboxCheck, AFaultOfTheMachineLeavesTheMailInTheInbox)
{
    for (const auto& [point, error] : {std::pair{platform::PassingFault::ProcessStart, EAGAIN},
                                       std::pair{platform::PassingFault::MailOpen, EACCES}}) {
        SCOPED_TRACE(int(point));
        deliver(QStringLiteral("{ABC-1}"), {{QStringLiteral("x_app.qvx"), QByteArray("PK\x03\x04")}});
        const QString id = idsIn(platform::Maildir::inboxName()).value(0);
        lines.clear();
        platform::armPassingFault(point, error);
        const bool checked = subCheckMailBox(QStringLiteral("SUBMISSION"));
        platform::armPassingFault(point, 0);

        EXPECT_FALSE(checked);
        EXPECT_EQ(idsIn(platform::Maildir::inboxName()), QStringList{id});
        EXPECT_TRUE(idsIn(kMailUnreadableFolder).isEmpty());
        EXPECT_EQ(linesWith(QStringLiteral("THE MAIL ") + platform::typedWord(id)
                            + QStringLiteral(" IS LEFT IN THE INBOX FOR A LATER CHECK, AS IT CAN'T BE READ NOW: ")),
                  1)
            << allLines().toStdString();
        EXPECT_TRUE(logged(QString::fromLocal8Bit(std::strerror(error)).toUpper())) << allLines().toStdString();

        EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << allLines().toStdString();
        EXPECT_TRUE(idsIn(platform::Maildir::inboxName()).isEmpty());
        EXPECT_EQ(inboundFiles(), QStringList{QStringLiteral("X_APP.QVX")});
        ASSERT_TRUE(QFile::remove(m_inbound + QStringLiteral("X_APP.QVX")));
    }
}

// A reader that tries what its sandbox forbids (a file, a socket: what a fault in the parser would
// let a crafted mail do) is ended there and the mail is set aside; a reader that can't set its
// sandbox up reads no mail: the mail stays in the Inbox with an error line, and the check fails.
// (The readers are the tests' own: no mail makes the installed one misbehave.)
TEST_P(MailboxCheck, AReaderOutOfItsSandboxIsEndedAndOneWithoutItReadsNoMail)
{
    const auto checkWith = [](const char* mode) {
        platform::setMailReaderCommand({QStringLiteral(TAVRO_TEST_READER), QLatin1String(mode)});
        const bool checked = subCheckMailBox(QStringLiteral("SUBMISSION"));
        platform::setMailReaderCommand({});
        return checked;
    };
    for (const char* mode : {"opens", "connects"}) {
        SCOPED_TRACE(mode);
        const QString id = deliverRaw("From: a@b.example\r\nTo: submissions@council.example\r\nSubject: {ROGUE-1}"
                                      "\r\n\r\nbody\r\n");
        lines.clear();
        EXPECT_FALSE(checkWith(mode));
        EXPECT_EQ(idsIn(kMailUnreadableFolder).count(id), 1);
        EXPECT_TRUE(idsIn(platform::Maildir::inboxName()).isEmpty());
        EXPECT_EQ(linesWith(QStringLiteral("THE MAIL \"{ROGUE-1}\" (") + platform::typedWord(id)
                            + QStringLiteral(") CAN'T BE READ: READING IT MADE ITS READER TRY A CALL ITS SANDBOX "
                                             "FORBIDS")),
                  1)
            << allLines().toStdString();
    }
    deliver(QStringLiteral("{ABC-1}"), {{QStringLiteral("x_app.qvx"), QByteArray("PK\x03\x04")}});
    const QString id = idsIn(platform::Maildir::inboxName()).value(0);
    lines.clear();
    EXPECT_FALSE(checkWith("unsandboxed"));
    EXPECT_EQ(idsIn(platform::Maildir::inboxName()), QStringList{id});
    EXPECT_TRUE(inboundFiles().isEmpty());
    EXPECT_EQ(linesWith(QStringLiteral("THE MAIL ") + platform::typedWord(id)
                        + QStringLiteral(" IS LEFT IN THE INBOX FOR A LATER CHECK, AS IT CAN'T BE READ NOW: ITS "
                                         "READER'S SANDBOX (SECCOMP) CAN'T BE SET UP")),
              1)
        << allLines().toStdString();
}

// A mail larger than a mail may be (Limits/MailSizeMegabytes; a sparse file costs its sender
// nothing, and a 16 TiB one would fill the disk) is copied no further than its header's first
// mebibyte: it is set aside as over its bounds, its line naming its size, and the check goes on.
TEST_P(MailboxCheck, AMailLargerThanAMailMayBeIsSetAsideUncopied)
{
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Limits/MailSizeMegabytes"), 1));
    const QString huge =
        deliverRaw("From: a@b.example\r\nTo: submissions@council.example\r\nSubject: {HUGE-1}\r\n\r\n");
    platform::Maildir store(m_store.path());
    constexpr qint64 kSparseBytes = qint64(64) << 20;
    ASSERT_EQ(::truncate(QFile::encodeName(store.messagePath(platform::Maildir::inboxName(), huge)).constData(),
                         kSparseBytes),
              0);
    deliver(QStringLiteral("{ABC-1}"), {{QStringLiteral("x_app.qvx"), QByteArray("PK\x03\x04")}});
    lines.clear();

    EXPECT_FALSE(subCheckMailBox(QStringLiteral("SUBMISSION")));

    EXPECT_EQ(idsIn(kMailUnreadableFolder), QStringList{huge});
    EXPECT_EQ(inboundFiles(), QStringList{QStringLiteral("X_APP.QVX")});
    EXPECT_EQ(
        linesWith(QStringLiteral("THE MAIL \"{HUGE-1}\" (%1) CAN'T BE READ: THE MAIL IS %2 BYTES, MORE THAN THE 1 "
                                 "MB A MAIL MAY BE (LIMITS/MAILSIZEMEGABYTES)")
                      .arg(platform::typedWord(huge))
                      .arg(kSparseBytes)),
        1)
        << allLines().toStdString();
}

// A set-aside mail is named by the copy its reader was given, never by the store's file: a file put
// in its place after the copy (here by the reader itself, which then crashes), whatever its Subject
// and however long its first line, is not read.
TEST_P(MailboxCheck, ASetAsideMailIsNamedByTheCopyThatWasRead)
{
    const QString id =
        deliverRaw("From: a@b.example\r\nTo: submissions@council.example\r\nSubject: {COPIED-1}\r\n\r\nbody\r\n");
    const test::TempDir scratch;
    ASSERT_TRUE(scratch.write(QStringLiteral("swapped.eml"), "Subject: {SWAPPED-1}" + QByteArray(4 << 20, 'x')));
    const QString stored = platform::Maildir(m_store.path()).messagePath(platform::Maildir::inboxName(), id);
    platform::setMailReaderCommand({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                    QStringLiteral("/bin/mv -f '%1' '%2' && kill -SEGV $$")
                                        .arg(scratch.file(QStringLiteral("swapped.eml")), stored),
                                    QStringLiteral("sh")});
    lines.clear();
    const bool checked = subCheckMailBox(QStringLiteral("SUBMISSION"));
    platform::setMailReaderCommand({});

    EXPECT_FALSE(checked);
    EXPECT_EQ(idsIn(kMailUnreadableFolder), QStringList{id});
    EXPECT_EQ(linesWith(QStringLiteral("THE MAIL \"{COPIED-1}\" (") + platform::typedWord(id)
                        + QStringLiteral(") CAN'T BE READ: READING IT ENDED ITS READER WITH SIGNAL 11")),
              1)
        << allLines().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("{SWAPPED-1}")), 0);
}

// An Outbox mail its reader can't read (here the reader crashes) is set aside with one line, the
// session's, whatever the check's two deliveries: named by the Subject its header lines hold, even
// after a line longer than a first read would take, or saying that none could be read.
TEST_P(MailboxCheck, AnOutboxMailSetAsideGetsOneLineNamingItsSubject)
{
    platform::Maildir store(m_store.path());
    ASSERT_TRUE(store.open());
    const Outcome<QString> late =
        store.addMessage(kOutboxName, "From: submissions@council.example\r\nTo: ann@applicant.example\r\nX-Long: "
                                          + QByteArray(100 * 1024, 'x') + "\r\nSubject: {LATE-1}\r\n\r\nbody\r\n");
    const Outcome<QString> bare =
        store.addMessage(kOutboxName, "From: submissions@council.example\r\nTo: ann@applicant.example\r\n\r\nbody\r\n");
    ASSERT_TRUE(late && bare);
    platform::setMailReaderCommand(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("kill -SEGV $$"), QStringLiteral("sh")});
    lines.clear();
    const bool checked = subCheckMailBox(QStringLiteral("SUBMISSION"));
    platform::setMailReaderCommand({});

    EXPECT_FALSE(checked);
    EXPECT_EQ(idsIn(kUndeliverableName).size(), 2);
    EXPECT_EQ(linesWith(QStringLiteral("CAN'T BE READ")), 2) << allLines().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("THE MAIL \"{LATE-1}\" (") + platform::typedWord(*late)
                        + QStringLiteral(") IN THE OUTBOX OF SUBMISSIONS CAN'T BE READ: READING IT ENDED ITS READER "
                                         "WITH SIGNAL 11")),
              1)
        << allLines().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("THE MAIL ") + platform::typedWord(*bare)
                        + QStringLiteral(" IN THE OUTBOX OF SUBMISSIONS (NO SUBJECT COULD BE READ IN ITS HEADER LINES) "
                                         "CAN'T BE READ")),
              1)
        << allLines().toStdString();
}

// A reader's answer that places the mail's package past the end of the mail (only a reader the
// mail took over gives one; here the tests' own) is not taken: the check ends, the mail is set
// aside saying why, and nothing is decoded from it.
TEST_P(MailboxCheck, AReadersAnswerThatDoesNotFitTheMailSetsItAside)
{
    const QString id =
        deliverRaw("From: a@b.example\r\nTo: submissions@council.example\r\nSubject: {LIAR-1}\r\n\r\nbody\r\n");
    lines.clear();
    platform::setMailReaderCommand({QStringLiteral(TAVRO_TEST_READER), QStringLiteral("misplaces")});
    const bool checked = subCheckMailBox(QStringLiteral("SUBMISSION"));
    platform::setMailReaderCommand({});

    EXPECT_FALSE(checked);
    EXPECT_EQ(idsIn(kMailUnreadableFolder), QStringList{id});
    EXPECT_TRUE(inboundFiles().isEmpty()) << "nothing of the lying answer is saved";
    EXPECT_EQ(linesWith(QStringLiteral("THE MAIL \"{LIAR-1}\" (") + platform::typedWord(id)
                        + QStringLiteral(") CAN'T BE READ: ITS READER'S ANSWER DOES NOT FIT THE MAIL: ATTACHMENT 1 "
                                         "LIES AT 64 BYTES FROM ")),
              1)
        << allLines().toStdString();
}

// Shapes the parser reads well are taken in: a boundary in RFC 2231 form, a comment in the type,
// a package named only by the Content-Type's name (RFC 2231 continuations and encoded words
// decoded). The per-mail check leaves a package mail named so for this check, as any other.
TEST_P(MailboxCheck, MailsInTheShapesTheParserReadsAreTakenIn)
{
    recordTrackingRequests();
    const auto mail = [](const QString& subject, const QByteArray& type, const QByteArray& partHeader) {
        return "From: Agent <agent@plans.example>\r\nTo: submissions@council.example\r\nSubject: " + subject.toUtf8()
               + "\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
               + "body\r\n--b1\r\n" + partHeader + "Content-Transfer-Encoding: base64\r\n\r\n"
               + QByteArray("PK\x03\x04" + subject.toUtf8()).toBase64() + "\r\n--b1--\r\n";
    };
    const QByteArray plainType = "multipart/mixed; boundary=\"b1\"";
    const struct {
        QString subject;
        QByteArray raw;
        QString package;
    } cases[] = {
        {QStringLiteral("{RFC-1}"),
         mail(QStringLiteral("{RFC-1}"), "multipart/mixed; boundary*=''b1",
              "Content-Disposition: attachment; filename=\"RFC_APP.QVX\"\r\n"),
         QStringLiteral("RFC_APP.QVX")},
        {QStringLiteral("{COMMENT-1}"),
         mail(QStringLiteral("{COMMENT-1}"), "multipart/mixed (c; boundary=zz); boundary=b1",
              "Content-Disposition: attachment; filename=\"COMMENT_APP.QVX\"\r\n"),
         QStringLiteral("COMMENT_APP.QVX")},
        {QStringLiteral("{TYPE-1}"),
         mail(QStringLiteral("{TYPE-1}"), plainType,
              "Content-Type: application/octet-stream; name=\"TYPE_APP.QVX\"\r\n"),
         QStringLiteral("TYPE_APP.QVX")},
        {QStringLiteral("{TYPE-2}"),
         mail(QStringLiteral("{TYPE-2}"), plainType,
              "Content-Type: application/octet-stream;\r\n name*0*=UTF-8''%C3%89T%C3%89;\r\n name*1=\"_APP.QVX\"\r\n"),
         QStringLiteral("ÉTÉ_APP.QVX")},
        {QStringLiteral("{TYPE-3}"),
         mail(QStringLiteral("{TYPE-3}"), plainType,
              "Content-Type: application/octet-stream; name=\"=?UTF-8?B?w4l0w6lfQVBQLnF2eA==?=\"\r\n"),
         QStringLiteral("ÉTÉ_APP.QVX")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject.toStdString());
        const QString id = deliverRaw(c.raw);
        lines.clear();
        EXPECT_TRUE(subCheckMailBoxByMailType(QString())) << allLines().toStdString();
        EXPECT_TRUE(logged(QStringLiteral("Mail is for the In-Box Check so leaving in place")))
            << allLines().toStdString();
        EXPECT_TRUE(m_tracked.isEmpty()) << "not a tracking request";

        EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << allLines().toStdString();
        EXPECT_EQ(inboundFiles(), QStringList{c.package});
        EXPECT_EQ(readAll(m_inbound + c.package), QByteArray("PK\x03\x04" + c.subject.toUtf8()));
        EXPECT_FALSE(idsIn(platform::Maildir::inboxName()).contains(id));
        ASSERT_TRUE(QFile::remove(m_inbound + c.package));
    }
}

// A mail of forty packages is given to the parser once a check, whatever it holds: each package is
// decoded from its place in the mail, never by parsing the mail again.
TEST_P(MailboxCheck, AMailOfFortyPackagesIsParsedOnce)
{
    test::Attachments packages;
    for (int i = 1; i <= 40; ++i)
        packages << qMakePair(QStringLiteral("{P-%1}_APP.QVX").arg(i),
                              QByteArray("PK\x03\x04") + QByteArray(20000 + i, 'p'));
    deliver(QStringLiteral("{P-1}"), packages);
    const qint64 before = platform::mimeParses();

    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << allLines().toStdString();

    EXPECT_EQ(platform::mimeParses() - before, 1);
    ASSERT_EQ(inboundFiles().size(), 40);
    for (int i = 1; i <= 40; ++i)
        EXPECT_EQ(QFileInfo(m_inbound + QStringLiteral("{P-%1}_APP.QVX").arg(i)).size(), 20004 + i);
    EXPECT_TRUE(inboxSubjects().isEmpty());
}

TEST_P(MailboxCheck, OneMailsLinesAreFewWhateverItHolds)
{
    recordTrackingRequests();
    test::Attachments many;
    for (int i = 0; i < 30; ++i)
        many << qMakePair(QStringLiteral("%1%2.PDF").arg(i).arg(QString(300, QLatin1Char('n'))), QByteArray("pdf"));
    deliver(QStringLiteral("{ABC-1} ") + QString(1000, QLatin1Char('s')), many);
    // The mail stays in the Inbox at both: not for the live check, a tracking request to the other.
    for (const auto& check : {std::function<bool()>([] { return subCheckMailBox(QStringLiteral("SUBMISSION")); }),
                              std::function<bool()>([] { return subCheckMailBoxByMailType(QString()); })}) {
        lines.clear();
        EXPECT_TRUE(check()) << allLines().toStdString();
        EXPECT_EQ(linesWith(QStringLiteral("Attachment Name:")), kAttachmentsNamed);
        EXPECT_EQ(linesWith(QStringLiteral("10 more attachments of the mail are not named here")), 1);
        for (const QString& l : std::as_const(lines))
            EXPECT_LE(l.size(), 260) << l.toStdString();
    }
    EXPECT_EQ(m_tracked.size(), 1);
}

TAVRO_INSTANTIATE_BACKENDS(MailboxCheck);

TEST(AcceptedSenders, EntriesAreAddressesOrDomains)
{
    test::TempDir config;
    test::EnvVars env;
    env.set("XDG_CONFIG_HOME", config.path());
    EXPECT_TRUE(fnSenderAccepted(QStringLiteral("anyone@anywhere.example")));  // unset: everyone
    ASSERT_TRUE(
        platform::SettingsFile::setValue(acceptedSendersKey(), QStringLiteral("@Plans.example, ops@other.example")));
    const struct {
        const char* address;
        bool accepted;
    } cases[] = {{"agent@plans.example", true},
                 {"AGENT@PLANS.EXAMPLE", true},
                 {"ops@other.example", true},
                 {"x@other.example", false},
                 {"agent@evilplans.example", false},
                 {"a@b@plans.example", false},
                 {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(fnSenderAccepted(QString::fromLatin1(c.address)), c.accepted) << c.address;
    EXPECT_FALSE(subWarnAcceptedSenders());
}

}  // namespace
}  // namespace tavro
