// Submission and Planning Portal mails through the per-mail mailbox check, over a maildir store,
// the loopback SMTP server and each backend: what is registered, logged, answered, and where each
// mail ends.
#include "datalayer/localconfig.h"
#include "intake/cabinets.h"
#include "intake/intakedb.h"
#include "intake/mailbox.h"
#include "mail/mailsession.h"
#include "mailintake/blanks.h"
#include "mailintake/mailactions.h"
#include "mailintake/mailboxcheck.h"
#include "mailintake/mailtypecheck.h"
#include "mailintake/planningmail.h"
#include "mailintake/submissionmail.h"
#include "mailintake/trackingrequest.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/maildir.h"
#include "platform/mimebuild.h"
#include "platform/mimemessage.h"
#include "platform/settingsfile.h"
#include "platform/zipwriter.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/recordnumbers.h"
#include "store/sublog.h"
#include "support/recordingfiller.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <sys/stat.h>

namespace tavro {
namespace {

using test::Attachments;

class SubmissionMailTest : public test::IntakeDbTest, protected test::Mailbox {
protected:
    SubmissionMailTest() : Mailbox({.timeoutSeconds = 5, .isDefault = true}) {}
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        openSubmissionsMailbox();
        if (IsSkipped() || HasFatalFailure())
            return;
        MailClientSettingsValues& options = mailClientSettings();
        options.gblnRunDelivery = true;
        options.gblnDelete = true;
        options.gblnUniqueGuid = true;
        options.gblnFileMessages = false;
        mailAccounts().gudtInformationMailbox.EmailUserName = QStringLiteral("Submissions");
        resetMailTypeActions();
        platform::setWorkbookFiller(std::make_unique<test::RecordingFiller>());

        m_project = central.path() + QStringLiteral("/projects/BC/");
        ASSERT_TRUE(QDir().mkpath(m_project));
        ASSERT_TRUE(insert(main(QStringLiteral("PROJECTBL")), {{QStringLiteral("Project"), QStringLiteral("BC")},
                                                               {QStringLiteral("Path"), m_project},
                                                               {QStringLiteral("ENABLED"), QStringLiteral("True")}}));
        GeneralSettingsValues& g = generalSettings();
        g.gstrTempDir = central.path() + QStringLiteral("/temp");
        g.gstrQVXInboundPath = central.path() + QStringLiteral("/QVX/QVXInbound/");
        g.gstrDefaultProject = QStringLiteral("BC");
        g.gstrXnSubIDField = QStringLiteral("XNUSER1");
        g.gblnSubFileHasDesc = true;
        g.gblnSendReceipts = true;
        g.gblnAutoTempDelete = true;
        g.gstrOrganisationName = QStringLiteral("Testshire Council");
        g.gstrReceiptText = QStringLiteral("Thank you for [subid].");
        g.gstrConfirmWebsiteEmail = m_web;

        ASSERT_TRUE(central.write(QStringLiteral("BORDERS/sub.xls"), "sheet"));
        ASSERT_TRUE(central.write(QStringLiteral("BORDERS/RECEIPT.HTM"), "<html>[D_:SUBID]</html>"));
        TemplateRecord& sheet = templates().gudtSubTemplate;
        sheet.PATH = central.path() + QStringLiteral("/BORDERS/");
        sheet.FILENAME = QStringLiteral("sub.xls");
        sheet.TEMPLATEFORMAT = QStringLiteral(".XLS");
        TemplateRecord& receipt = templates().gudtSubRecTemplate;
        receipt.PATH = central.path() + QStringLiteral("/BORDERS/");
        receipt.FILENAME = QStringLiteral("RECEIPT.HTM");
        receipt.TEMPLATEFORMAT = QStringLiteral(".HTM");

        for (const auto& [name, role] : {std::pair{"REF", "KVNREF"}, {"NAME", "APPNAME"}, {"EMAIL", "APPEMAIL"}}) {
            SubFieldRecord f;
            f.FIELDNAME = QString::fromLatin1(name);
            f.SYSFIELD = QString::fromLatin1(role);
            fieldMaps().gudtSubFields << f;
        }
        test::mapDrawingAttachFields();
    }
    void TearDown() override
    {
        platform::setWorkbookFiller(nullptr);
        resetMailTypeActions();
        IntakeDbTest::TearDown();
    }

    bool has(const QString& fragment) const
    {
        return std::any_of(logged.begin(), logged.end(), [&](const QString& l) { return l.contains(fragment); });
    }
    void deliver(const QString& subject, const Attachments& attachments)
    {
        Mailbox::deliver(subject, attachments, QStringLiteral("Our application"));
    }
    QStringList inboxSubjects() { return subjectsIn(platform::Maildir::inboxName()); }
    // The mails that reached the SMTP server for an address, as their texts.
    QStringList arrived(const QString& to) const
    {
        QStringList found;
        for (const test::SinkMail& mail : test::sinkMails())
            for (const platform::MailRecipient& r : mail.message.to)
                if (r.address == to)
                    found << mail.message.subject + QLatin1Char('|') + mail.message.text;
        return found;
    }
    QStringList texts(const QVariantList& values) const
    {
        QStringList result;
        for (const QVariant& v : values)
            result << v.toString().trimmed();
        result.sort();
        return result;
    }
    QStringList subLog(const char* column)
    {
        return texts(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QString::fromLatin1(column)));
    }
    QStringList registered() { return texts(columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("DWGNO"))); }
    // The next number of a kind, to tell how many were issued.
    static int nextNumber(const char* kind)
    {
        const QString id = GetRecID(QString::fromLatin1(kind));
        return QStringView(id).right(3).toInt();
    }

    Attachments submissionFiles(const QString& key) const
    {
        return {
            {key + QStringLiteral(".CSV"), ("Ref,Name,Email\r\n" + key + ",Ann Lee," + m_applicant + "\r\n").toUtf8()},
            {key + QStringLiteral(".INV"), "PLAN1.PDF,P1,01,A,Site plan\r\nFORM.PDF,F,01,A,Form\r\n"},
            {QStringLiteral("PLAN1.PDF"), "%PDF plan"},
            {QStringLiteral("FORM.PDF"), "%PDF form"}};
    }

    // A proposal whose plan is in the cabinet plansCabinet under the file name planName (the
    // cabinet holds plan.pdf: the name differs from it in case).
    QByteArray proposal(const QString& plansCabinet = QStringLiteral("PLANS.CAB"),
                        const QString& planName = QStringLiteral("PLAN.PDF")) const
    {
        return QStringLiteral(
                   "<Proposal xmlns:pType=\"urn:p\" xmlns:apd=\"urn:a\" xmlns:bs7666=\"urn:b\">"
                   "<RefNum>987</RefNum><FormattedRefNum>PP-987</FormattedRefNum>"
                   "<Forms><ApplicationForm><CABFilename>FORM.CAB</CABFilename><DrawingNumber>AF</DrawingNumber>"
                   "<FileName>form.pdf</FileName></ApplicationForm></Forms>"
                   "<Plans><FileAttachment><CABFilename>%2</CABFilename><DrawingNumber>PL1</DrawingNumber>"
                   "<FileName>%3</FileName><Description>Site plan</Description></FileAttachment></Plans>"
                   "<ApplicantAddress><Name><PersonName><pType:FirstName>Ann</pType:FirstName>"
                   "<pType:LastName>Lee</pType:LastName></PersonName></Name><ContactDetails>"
                   "<pType:EmailTelephoneFax><apd:Email><apd:EmailAddress>%1</apd:EmailAddress></apd:Email>"
                   "</pType:EmailTelephoneFax></ContactDetails></ApplicantAddress></Proposal>")
            .arg(m_applicant, plansCabinet, planName)
            .toUtf8();
    }
    Attachments planningFiles(bool withProposal = true)
    {
        Attachments files{
            {QStringLiteral("FORM.CAB"), test::makeCabinet({{QStringLiteral("form.pdf"), "%PDF form"}})},
            {QStringLiteral("PLANS.CAB"), test::makeCabinet({{QStringLiteral("plan.pdf"), "%PDF plan"}})}};
        if (withProposal)
            files.prepend({QStringLiteral("PLANNING.XML"), proposal()});
        return files;
    }
    static QByteArray zip(const QList<platform::ZipEntry>& entries)
    {
        test::TempDir work;
        EXPECT_TRUE(platform::writeZip(work.file(QStringLiteral("a.zip")), entries));
        return work.read(QStringLiteral("a.zip"));
    }
    // A mail an earlier run left queued in the Outbox, for the applicant.
    void queueInOutbox()
    {
        platform::MimeDraft d;
        d.from = {QString(), QStringLiteral("submissions@council.example")};
        d.to << platform::MailRecipient{QString(), m_applicant};
        d.subject = QStringLiteral("Left queued");
        d.text = QStringLiteral("from an earlier run");
        const Outcome<QByteArray> raw = platform::buildMimeMessage(d);
        ASSERT_TRUE(raw);
        platform::Maildir dir(m_store.path());
        ASSERT_TRUE(dir.open());
        ASSERT_TRUE(dir.addMessage(kOutboxName, *raw));
    }
    QString subIdOf(const QString& key)
    {
        return columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID"),
                            db().textEquals(QStringLiteral("KVNREF")), {key})
            .value(0)
            .toString()
            .trimmed();
    }

    QString m_project;
    QString m_applicant =
        QStringLiteral("ann.%1@applicant.example").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    QString m_web = QStringLiteral("web.%1@portal.example").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
};

TEST_P(SubmissionMailTest, ASubmissionMailIsRegisteredAnsweredAndThenDeletedOrFiled)
{
    for (const bool fileMessages : {false, true}) {
        SCOPED_TRACE(fileMessages ? "filed" : "deleted");
        mailClientSettings().gblnFileMessages = fileMessages;
        const QString key = fileMessages ? QStringLiteral("{K2}") : QStringLiteral("{K1}");
        const int attachBefore = nextNumber("ATTACH");
        deliver(key, submissionFiles(key));
        logged.clear();
        EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();

        const QString subId = columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID"),
                                           db().textEquals(QStringLiteral("KVNREF")), {key})
                                  .value(0)
                                  .toString();
        ASSERT_FALSE(subId.isEmpty()) << loggedText().toStdString();
        EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("MAILSUBJECT"),
                               db().textEquals(QStringLiteral("SUBID")), {subId}),
                  QVariantList{key});
        EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("NUMDOCS"),
                               db().textEquals(QStringLiteral("SUBID")), {subId})
                      .value(0)
                      .toInt(),
                  2);
        // Every attachment took a number, the description files included.
        EXPECT_EQ(nextNumber("ATTACH") - attachBefore, 5);
        const QString sheet = subId + QStringLiteral("/A");
        EXPECT_TRUE(registered().contains(sheet));
        QStringList under;
        for (const QString& link : folderLinks())
            if (link.startsWith(sheet + QLatin1Char('>')) && link != sheet + QLatin1Char('>') + sheet)
                under << link;
        EXPECT_EQ(under.size(), 2) << folderLinks().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(arrived(m_applicant).size(), fileMessages ? 2 : 1);
        EXPECT_TRUE(has(subId + QStringLiteral(":Sending Client Receipt")) == false);  // delayed: no progress line
        EXPECT_TRUE(has(QStringLiteral("About to send delayed Client Receipts")));
        EXPECT_TRUE(has(QStringLiteral("About to Delete Mail after successfull process") + subId));
        EXPECT_TRUE(inboxSubjects().isEmpty());
        EXPECT_EQ(subjectsIn(kMailSuccessFolder), fileMessages ? QStringList{key} : QStringList{});
        // The working folder and the saved attachments went (AutoTempDelete).
        EXPECT_FALSE(QFileInfo::exists(fnSubmissionWorkFolder(subId)));
        EXPECT_FALSE(QFileInfo::exists(central.path() + QStringLiteral("/temp/PLAN1.PDF")));
    }
    // The same key again is turned away and stays.
    deliver(QStringLiteral("{K1}"), submissionFiles(QStringLiteral("{K1}")));
    logged.clear();
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION")));
    EXPECT_TRUE(has(QStringLiteral("There are messages but not valid ones in profile Submissions")));
    EXPECT_EQ(inboxSubjects(), QStringList{QStringLiteral("{K1}")});
    EXPECT_EQ(subLog("KVNREF"), (QStringList{QStringLiteral("{K1}"), QStringLiteral("{K2}")}));
}

// A check that ended after a mail's registration but before its delete (here: [DELETE] off for
// that check) leaves the mail in the Inbox. The next check only ends it, whatever [UNIQUEGUID]
// says; without [UNIQUEGUID] another mail of the same key is still registered.
TEST_P(SubmissionMailTest, AMailMetAgainAfterItsRegistrationIsEndedNotRegisteredAgain)
{
    int receipts = 0;
    for (const bool uniqueGuid : {false, true}) {
        SCOPED_TRACE(uniqueGuid ? "unique keys" : "keys may repeat");
        mailClientSettings().gblnUniqueGuid = uniqueGuid;
        const QString key = uniqueGuid ? QStringLiteral("{C2}") : QStringLiteral("{C1}");
        mailClientSettings().gblnDelete = false;
        deliver(key, submissionFiles(key));
        EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
        ASSERT_EQ(inboxSubjects(), QStringList{key});
        EXPECT_EQ(arrived(m_applicant).size(), ++receipts);

        mailClientSettings().gblnDelete = true;
        logged.clear();
        const int subBefore = nextNumber("SUB");
        EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
        EXPECT_TRUE(has(QStringLiteral(":The mail was registered before")));
        EXPECT_EQ(nextNumber("SUB"), subBefore + 1);  // none issued but the probe's own
        EXPECT_EQ(subLog("KVNREF").count(key), 1);
        EXPECT_TRUE(inboxSubjects().isEmpty());
        EXPECT_EQ(arrived(m_applicant).size(), receipts);
    }
    // Keys may repeat: a new mail of a registered key is a submission of its own.
    mailClientSettings().gblnUniqueGuid = false;
    deliver(QStringLiteral("{C1}"), submissionFiles(QStringLiteral("{C1}")));
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
    EXPECT_EQ(subLog("KVNREF").count(QStringLiteral("{C1}")), 2);
    EXPECT_TRUE(inboxSubjects().isEmpty());
}

// The per-mail road under each mail-client option an office may keep: its submission mail is
// registered and answered once over two checks, kept in the Inbox ([DELETE] FALSE), deleted, or
// filed ([FILEMESSAGES] TRUE) as the option says, its sender found by the tag [SENDEREMAIL]
// names; a mail not for the server stays in the Inbox with a line, whatever the option.
TEST_P(SubmissionMailTest, EachMailClientOptionKeepsDeletesOrFilesTheMailOnce)
{
    enum class Ends { Deleted, Kept, Filed };
    const struct {
        const char* name;
        std::function<void(MailClientSettingsValues&)> set;
        Ends ends;
    } cases[] = {
        {"[DELETE] TRUE", [](MailClientSettingsValues&) {}, Ends::Deleted},
        {"[DELETE] FALSE", [](MailClientSettingsValues& o) { o.gblnDelete = false; }, Ends::Kept},
        {"[FILEMESSAGES] TRUE", [](MailClientSettingsValues& o) { o.gblnFileMessages = true; }, Ends::Filed},
        {"[UNIQUEGUID] FALSE", [](MailClientSettingsValues& o) { o.gblnUniqueGuid = false; }, Ends::Deleted},
        {"[UNIQUEGUID] FALSE, [DELETE] FALSE",
         [](MailClientSettingsValues& o) {
             o.gblnUniqueGuid = false;
             o.gblnDelete = false;
         },
         Ends::Kept},
        {"[SENDEREMAIL] &H0065001E", [](MailClientSettingsValues& o) { o.gdblSenderEmail = 0x0065001E; },
         Ends::Deleted},
        {"[SENDEREMAIL] &H5D01001F", [](MailClientSettingsValues& o) { o.gdblSenderEmail = 0x5D01001F; },
         Ends::Deleted},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailClientSettingsValues& options = mailClientSettings();
        options.gblnDelete = true;
        options.gblnFileMessages = false;
        options.gblnUniqueGuid = true;
        options.gdblAttachLongName = 0x3707001E;
        options.gdblSenderEmail = 0x0C1F001E;
        c.set(options);
        ASSERT_FALSE(fnRefusedMailClientTag());
        const QString key = QStringLiteral("{OPT-%1}").arg(++n);
        const qsizetype receipts = arrived(m_applicant).size();
        deliver(key, submissionFiles(key));
        Mailbox::deliver(QStringLiteral("Lunch on Friday"));

        logged.clear();
        for (int check = 1; check <= 2; ++check)
            EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
        EXPECT_EQ(subLog("KVNREF").count(key), 1);
        const QString subId = subIdOf(key);
        ASSERT_FALSE(subId.isEmpty()) << loggedText().toStdString();
        // The sender was found by the tag the option names.
        EXPECT_FALSE(has(QStringLiteral("COULDN'T FIND SENDER EMAIL ADDRESS"))) << loggedText().toStdString();
        EXPECT_EQ(registered().count(subId + QStringLiteral("/A")), 1);
        EXPECT_EQ(arrived(m_applicant).size(), receipts + 1);
        const QStringList inbox = inboxSubjects();
        EXPECT_EQ(inbox.contains(key), c.ends == Ends::Kept) << inbox.join(' ').toStdString();
        EXPECT_EQ(subjectsIn(kMailSuccessFolder).contains(key), c.ends == Ends::Filed);
        EXPECT_TRUE(inbox.contains(QStringLiteral("Lunch on Friday"))) << inbox.join(' ').toStdString();
        EXPECT_TRUE(has(QStringLiteral("Lunch on Friday"))) << loggedText().toStdString();

        platform::Maildir dir(m_store.path());
        ASSERT_TRUE(dir.open());
        for (const QString& id : dir.messageIds(platform::Maildir::inboxName()))
            ASSERT_TRUE(dir.remove(platform::Maildir::inboxName(), id));
    }
}

// A check that ended between a register row's save and its file's placing left the row without
// its file, the staged copy beside it, and the mail's row saying it was not registered whole (no
// receipt yet). Met again, the mail carries on under its submission: the staged file is put in
// place, nothing is registered twice, one receipt goes, and the mail is deleted. A file gone with
// no copy waiting fails loudly and the mail is filed as failed.
TEST_P(SubmissionMailTest, AMailMetAgainPartWayCarriesOnUnderItsSubmission)
{
    struct Case {
        const char* name;
        const char* subject;
        bool planning;
        const char* document;  // the number whose file the crash left staged: "<sub>" + this
        bool staged;  // false: the file is gone and no copy waits
    };
    const QList<Case> cases = {
        {"the submission sheet", "{R1}", false, "/A", true},
        {"a described document", "{R2}", false, "-1-P1/A", true},
        {"the Planning Portal sheet", "{R3}", true, "/PP-987/A", true},
        {"a Planning Portal document", "{R4}", true, "/987-1-PL1/", true},
        {"a sheet with no copy waiting", "{R5}", false, "/A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = QString::fromLatin1(c.subject);
        mailClientSettings().gblnDelete = false;  // the mail stays, as a check that ended leaves it
        deliver(key, c.planning ? planningFiles() : submissionFiles(key));
        ASSERT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
        const QString subId = columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID"),
                                           db().textEquals(QStringLiteral("KVNREF")), {key})
                                  .value(0)
                                  .toString()
                                  .trimmed();
        ASSERT_FALSE(subId.isEmpty());
        const QString number = subId + QString::fromLatin1(c.document);
        const QVariantList stored = columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("FILEDESC"),
                                                 db().textEquals(QStringLiteral("DWGNO")), {number});
        const QVariantList ext = columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("EXT"),
                                              db().textEquals(QStringLiteral("DWGNO")), {number});
        ASSERT_EQ(stored.size(), 1) << registered().join(QLatin1Char(' ')).toStdString();
        const QString file = stored.first().toString().trimmed() + ext.first().toString().trimmed();
        QFile placed(file);
        ASSERT_TRUE(placed.open(QIODevice::ReadOnly)) << file.toStdString();
        const QByteArray bytes = placed.readAll();
        placed.close();
        // What the crash left: the file staged, not placed; the mail's row not whole; no receipt.
        const QString staged = platform::durable::temporaryNameFor(file, subId);
        ASSERT_TRUE(c.staged ? QFile::rename(file, staged) : QFile::remove(file));
        ASSERT_TRUE(
            db().exec(QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ? WHERE %4 = ?")
                          .arg(db().quoteName(server(QStringLiteral("PACKAGELOG"))), db().quoteName("Complete"),
                               db().quoteName("ReceiptDue"), db().quoteName("SubID")),
                      {platform::DbConnection::toDbBool(false), platform::DbConnection::toDbBool(false), subId}))
            << db().lastError().text.toStdString();
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                  .arg(db().quoteName(server(QStringLiteral("RECLOG"))), db().quoteName("SUBID")),
                              {subId}));
        ASSERT_TRUE(QFile::remove(localConfig().gstrCentralPath + QStringLiteral("/RECEIPTS/") + subId
                                  + QStringLiteral(".HTM")));
        ASSERT_TRUE(db().exec(QStringLiteral("UPDATE %1 SET %2 = NULL WHERE %3 = ?")
                                  .arg(db().quoteName(server(QStringLiteral("SUBMISSIONLOG"))),
                                       db().quoteName("RECEIPTREF"), db().quoteName("SUBID")),
                              {subId}));
        const QStringList documentsBefore = registered();
        const qsizetype attachRows = columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("SUBID"),
                                                  db().textEquals(QStringLiteral("SUBID")), {subId})
                                         .size();
        const qsizetype receiptsBefore = arrived(m_applicant).size();

        mailClientSettings().gblnDelete = true;
        logged.clear();
        const int subBefore = nextNumber("SUB");
        const bool ok = subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"));
        EXPECT_TRUE(has(QStringLiteral(":The mail was registered partly; carrying on under Tavro App ID ") + subId))
            << loggedText().toStdString();
        EXPECT_EQ(nextNumber("SUB"), subBefore + 1);  // none issued but the probe's own
        EXPECT_EQ(registered(), documentsBefore);
        EXPECT_EQ(subLog("KVNREF").count(key), 1);
        EXPECT_EQ(columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("SUBID"),
                               db().textEquals(QStringLiteral("SUBID")), {subId})
                      .size(),
                  attachRows);
        if (c.staged) {
            EXPECT_TRUE(ok) << loggedText().toStdString();
            QFile again(file);
            EXPECT_TRUE(again.open(QIODevice::ReadOnly) && again.readAll() == bytes);
            EXPECT_FALSE(QFileInfo::exists(staged));
            EXPECT_TRUE(inboxSubjects().isEmpty());
            EXPECT_EQ(arrived(m_applicant).size(), receiptsBefore + 1);
            EXPECT_EQ(columnValues(server(QStringLiteral("RECLOG")), QStringLiteral("SUBID"),
                                   db().textEquals(QStringLiteral("SUBID")), {subId})
                          .size(),
                      1);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(has(QStringLiteral("NO COPY OF THIS FILE WAITS TO TAKE ITS PLACE")))
                << loggedText().toStdString();
            EXPECT_TRUE(subjectsIn(kMailFailureFolder).contains(key));
            EXPECT_EQ(arrived(m_applicant).size(), receiptsBefore);
        }
    }
}

// A receipt left due whose submission was removed since (its row gone) has nothing to be sent
// from: the next check says so once and the receipt is due no more, so later checks pass.
TEST_P(SubmissionMailTest, ADueReceiptWhoseSubmissionIsGoneIsDroppedWithALine)
{
    ASSERT_TRUE(insert(server(QStringLiteral("PACKAGELOG")),
                       {{QStringLiteral("SubID"), QStringLiteral("S404")},
                        {QStringLiteral("PackageHash"), QString(64, QLatin1Char('a'))},
                        {QStringLiteral("KVNRef"), QStringLiteral("{GONE}")},
                        {QStringLiteral("Kind"), QStringLiteral("MAIL")},
                        {QStringLiteral("Complete"), platform::DbConnection::toDbBool(true)},
                        {QStringLiteral("ReceiptDue"), platform::DbConnection::toDbBool(true)}}));
    const QString line = QStringLiteral(
        "ER:SUBSENDDUEMAILRECEIPTS:THE RECEIPT OF S404 IS NOT SENT: THE SUBMISSION LOG HAS NO ROW FOR IT ANY MORE");
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
    EXPECT_EQ(logged.filter(line).size(), 1) << loggedText().toStdString();
    logged.clear();
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
    EXPECT_FALSE(has(QStringLiteral("S404")));
}

// E_FAIL from the mail system logs the session on again with the default profile; when that
// logon fails too the mail is no longer accepted.
TEST_P(SubmissionMailTest, AMailSystemFailureLogsOnAgainWithTheDefaultProfile)
{
    MailProfile other;
    other.name = QStringLiteral("Other");
    other.store = m_store.path();
    ASSERT_TRUE(fnSaveMailProfile(other));
    for (const bool defaultThere : {true, false}) {
        SCOPED_TRACE(defaultThere ? "default profile there" : "no default profile");
        if (!defaultThere) {
            ASSERT_TRUE(platform::SettingsFile::setValue(mailProfilesKey() + QStringLiteral("DefaultProfile"),
                                                         QStringLiteral("Missing")));
        }
        MailSession session;
        ASSERT_TRUE(session.Logon(QStringLiteral("Other")));
        MailActionState state;
        state.routine = QStringLiteral("subActionSubmissions:");
        logged.clear();
        subMailErrorTable(session, state, MailError{MailErrorKind::Failed, QStringLiteral(" (busy)")});
        EXPECT_FALSE(state.cancelled);
        EXPECT_TRUE(has(QStringLiteral("THERE IS A PROBLEM WITH THIS SYSTEM DELIVERING MAIL (BUSY)")))
            << loggedText().toStdString();
        EXPECT_EQ(state.accepted, defaultThere);
        if (defaultThere) {
            EXPECT_EQ(session.Name(), QStringLiteral("Submissions"));
        }
    }
}

// Each mail that can't be registered whole: its lines, what is stored, and where it ends. None
// gets a receipt and none is deleted.
TEST_P(SubmissionMailTest, AMailNotRegisteredWholeGoesToTheFailureFolderWithoutAReceipt)
{
    struct Case {
        const char* name;
        const char* subject;
        Attachments files;
        const char* line;
        bool rowStored;
    };
    Attachments twoOfOneName = submissionFiles(QStringLiteral("{F2}"));
    twoOfOneName << qMakePair(QStringLiteral("plan1.pdf"), QByteArray("%PDF another"));
    Attachments badArchive = submissionFiles(QStringLiteral("{F3}"));
    badArchive << qMakePair(QStringLiteral("PLANS.ZIP"), QByteArray("PK\x03\x04 not a zip", 16));
    Attachments undescribed = submissionFiles(QStringLiteral("{F4}"));
    undescribed[1].second = "PLAN1.PDF,P1,01,A,Site plan\r\nGONE.PDF,G,01,A,Gone\r\n";
    // A row without a number beside a numbered one whose file never came: the counts agree, the
    // names do not.
    Attachments blankNumber = submissionFiles(QStringLiteral("{F5}"));
    blankNumber[1].second = "PLAN1.PDF,P1,01,A,Site plan\r\nFORM.PDF, ,01,A,Form\r\nGONE.PDF,G,01,A,Gone\r\n";
    const QList<Case> cases = {
        {"a blank document number", "{F5}", blankNumber, "NO DOCUMENT NUMBER IS GIVEN FOR FORM.PDF", true},
        {"two attachments of one name", "{F2}", twoOfOneName, "TWO ATTACHMENTS ARE NAMED PLAN1.PDF", true},
        {"an archive that can't be expanded", "{F3}", badArchive, "Submission was bad:", true},
        {"a described document that did not come", "{F4}", undescribed, "DESCRIBED DOCUMENTS ARE MISSING", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(QString::fromLatin1(c.subject), c.files);
        logged.clear();
        EXPECT_FALSE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION")));
        EXPECT_TRUE(has(QString::fromLatin1(c.line))) << loggedText().toStdString();
        EXPECT_TRUE(has(QStringLiteral("About to Delete Mail after unsuccessfull process")));
        EXPECT_TRUE(subjectsIn(kMailFailureFolder).contains(QString::fromLatin1(c.subject)));
        EXPECT_TRUE(inboxSubjects().isEmpty());
        EXPECT_EQ(subLog("KVNREF").contains(QString::fromLatin1(c.subject)), c.rowStored);
        // What a failed mail saved or unpacked goes: the mail in "Kelvane Failure" holds it all.
        EXPECT_TRUE(QDir(central.file(QStringLiteral("temp/TAVRO")))
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                        .isEmpty());
    }
    EXPECT_TRUE(registered().isEmpty()) << registered().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(arrived(m_applicant).isEmpty());
}

// The working folders live in TEMPDIR, which may be shared: a link or FIFO at <TEMPDIR>/TAVRO is
// never followed or waited on. The mail's registration fails with the folder named, nothing goes
// through the plant, and the mail is kept where the operator looks, never deleted.
TEST_P(SubmissionMailTest, ALinkOrFifoAtTheWorkingRootFailsTheMailAndKeepsIt)
{
    test::TempDir elsewhere;
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        const QString root = central.path() + QStringLiteral("/temp/TAVRO");
        ASSERT_TRUE(QDir().mkpath(central.path() + QStringLiteral("/temp")));
        ASSERT_TRUE(fifo ? ::mkfifo(QFile::encodeName(root).constData(), 0666) == 0
                         : QFile::link(elsewhere.path(), root));
        const QString key = fifo ? QStringLiteral("{W2}") : QStringLiteral("{W1}");
        deliver(key, submissionFiles(key));
        logged.clear();

        EXPECT_FALSE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();

        EXPECT_TRUE(loggedText().contains(root)) << loggedText().toStdString();
        EXPECT_TRUE(subjectsIn(kMailFailureFolder).contains(key) || inboxSubjects().contains(key))
            << loggedText().toStdString();
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        EXPECT_TRUE(fifo ? QFileInfo(root).exists() && !QFileInfo(root).isDir() : QFileInfo(root).isSymLink());
        ASSERT_TRUE(QFile::remove(root));
    }
    EXPECT_TRUE(registered().isEmpty()) << registered().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(arrived(m_applicant).isEmpty());
}

// Called on its own (the check classifies such mails as tracking requests): without its
// description files the mail is not accepted, registers nothing and is kept in the failure folder.
TEST_P(SubmissionMailTest, WithoutItsDescriptionFilesNothingIsRegistered)
{
    deliver(QStringLiteral("{K5}"),
            {{QStringLiteral("{K5}.CSV"), "Ref\r\n{K5}\r\n"}, {QStringLiteral("PLAN1.PDF"), "%PDF"}});
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions")));
    QList<MailMessage> mails = session.Inbox();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_FALSE(subActionSubmissions(session, mails[0], false));
    const QString subId = subLog("SUBID").value(0);
    EXPECT_TRUE(has(QStringLiteral("ERROR:") + subId + QStringLiteral(" INV or CSV file not present")));
    EXPECT_TRUE(has(QStringLiteral("Submission failed:There may be no INV or CSV file")));
    EXPECT_TRUE(registered().isEmpty());
    EXPECT_EQ(subjectsIn(kMailFailureFolder), QStringList{QStringLiteral("{K5}")});

    // A subject with a blank before its key fails the validity test and stays.
    deliver(QStringLiteral("{K6}"), submissionFiles(QStringLiteral("{K6}")));
    mails = session.Inbox();
    ASSERT_EQ(mails.size(), 1);
    mails[0].Subject = QStringLiteral(" {K6}");
    logged.clear();
    EXPECT_TRUE(subActionSubmissions(session, mails[0], true));
    EXPECT_TRUE(has(QStringLiteral("There are messages but not valid ones in profile Submissions")));
    EXPECT_TRUE(has(QStringLiteral("About to send delayed Client Receipts")));
    EXPECT_EQ(inboxSubjects(), QStringList{QStringLiteral("{K6}")});
}

// The mail system's fall-backs: a mail without a sender address is not accepted (the sender's
// name, here none, is taken instead); an attachment without a long name is saved under its short name, upper-cased.
TEST_P(SubmissionMailTest, MissingMailFieldsFallBackToTheSenderNameAndTheShortFileName)
{
    const QByteArray csv = QByteArray("Ref\r\n{K7}\r\n").toBase64();
    QByteArray raw =
        "To: submissions@council.example\r\nSubject: {K7}\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"{k7}.csv\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    raw += csv + "\r\n--b--\r\n";
    platform::Maildir dir(m_store.path());
    ASSERT_TRUE(dir.open());
    ASSERT_TRUE(dir.addMessage(platform::Maildir::inboxName(), raw));
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions")));
    QList<MailMessage> mails = session.Inbox();
    ASSERT_EQ(mails.size(), 1);
    ASSERT_EQ(mails[0].Attachments().size(), 1);
    EXPECT_FALSE(subActionSubmissions(session, mails[0], true));
    EXPECT_TRUE(has(QStringLiteral("ER:COULDN'T FIND SENDER EMAIL ADDRESS. TRYING SENDER NAME")));
    // Saved in the mail's own folder inside its working folder.
    EXPECT_TRUE(
        has(QStringLiteral(":Attempting to write temporary ") + central.path() + QStringLiteral("/temp/TAVRO/")));
    EXPECT_TRUE(has(QStringLiteral("/.mail/{K7}.CSV")));
    EXPECT_TRUE(registered().isEmpty());
    EXPECT_EQ(subjectsIn(kMailFailureFolder), QStringList{QStringLiteral("{K7}")});
}

TEST_P(SubmissionMailTest, APlanningPortalMailIsRegisteredByItsProposal)
{
    generalSettings().gblnSendWebsiteReceipts = true;
    deliver(QStringLiteral("{PP1} new garage"), planningFiles());
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();

    const QString subId = subLog("SUBID").value(0);
    ASSERT_FALSE(subId.isEmpty());
    EXPECT_EQ(subLog("KVNREF"), QStringList{QStringLiteral("{PP1}")});
    EXPECT_EQ(subLog("PPREF"), QStringList{QStringLiteral("PP-987")});
    EXPECT_EQ(subLog("MAILSUBJECT"), QStringList{QStringLiteral("{PP1} new garage")});
    EXPECT_EQ(subLog("MAILADDRESS"), QStringList{m_applicant});
    EXPECT_TRUE(has(subId + QStringLiteral(": PP Ref Number is PP-987")));
    // The document's file name, not the cabinet's; the plan's differs from its member in case.
    EXPECT_TRUE(has(QStringLiteral("form.pdf About to expand")));
    EXPECT_TRUE(has(subId + QStringLiteral(" form.pdf Expansion Success")));
    EXPECT_TRUE(has(subId + QStringLiteral(" PLAN.PDF Expansion Success"))) << loggedText().toStdString();
    const QString sheet = subId + QStringLiteral("/PP-987/A");
    // Numbered across the kinds, plans before forms; each filed under the sheet (no application named).
    EXPECT_EQ(registered(),
              (QStringList{subId + QStringLiteral("/987-1-PL1/"), subId + QStringLiteral("/987-2-AF/"), sheet}));
    EXPECT_TRUE(folderLinks().contains(sheet + QStringLiteral(">") + subId + QStringLiteral("/987-2-AF/")))
        << folderLinks().join(QLatin1Char(' ')).toStdString();
    // The attachment log by class: one row an entry, the proposal's included.
    EXPECT_EQ(columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("SUBID")).size(), 3);
    EXPECT_EQ(arrived(m_applicant).size(), 1);
    const QStringList web = arrived(m_web);
    ASSERT_EQ(web.size(), 1);
    EXPECT_TRUE(web.first().contains(QStringLiteral("StatusID=3")));
    EXPECT_TRUE(inboxSubjects().isEmpty());

    // The same key again: filed as a failure though [FILEMESSAGES] is off, never deleted, no number.
    deliver(QStringLiteral("{PP1} again"), planningFiles());
    const int subBefore = nextNumber("SUB");
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION")));
    EXPECT_EQ(nextNumber("SUB"), subBefore + 1);
    EXPECT_EQ(subjectsIn(kMailFailureFolder), QStringList{QStringLiteral("{PP1} again")});
    EXPECT_TRUE(inboxSubjects().isEmpty());
    EXPECT_EQ(subLog("KVNREF").size(), 1);
}

// Without its proposal, or when the proposal's save failed (here a file is in the way of the
// working folders).
TEST_P(SubmissionMailTest, APlanningPortalMailWithoutItsProposalRegistersNothing)
{
    for (const bool saveFails : {false, true}) {
        SCOPED_TRACE(saveFails ? "its save failed" : "not attached");
        const QString key = saveFails ? QStringLiteral("{PP3}") : QStringLiteral("{PP2}");
        if (saveFails) {
            ASSERT_TRUE(QDir(central.file(QStringLiteral("temp/TAVRO"))).removeRecursively());
            ASSERT_TRUE(central.write(QStringLiteral("temp/TAVRO"), "in the way"));
        }
        deliver(key, planningFiles(saveFails));
        MailSession session;
        ASSERT_TRUE(session.Logon(QStringLiteral("Submissions")));
        QList<MailMessage> mails = session.Inbox();
        ASSERT_EQ(mails.size(), 1);
        logged.clear();
        EXPECT_FALSE(subActionSubPlanning(session, mails[0]));
        EXPECT_TRUE(has(QStringLiteral(" Proposal.Xml is missing ERR"))) << loggedText().toStdString();
        EXPECT_TRUE(subLog("SUBID").isEmpty());
        EXPECT_TRUE(registered().isEmpty());
        EXPECT_TRUE(columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("SUBID")).isEmpty());
        EXPECT_TRUE(arrived(m_applicant).isEmpty());
        EXPECT_TRUE(subjectsIn(kMailFailureFolder).contains(key));
        EXPECT_TRUE(inboxSubjects().isEmpty());
    }
}

// A mail registered whole that brought files nothing registers is answered but never deleted
// ([DELETE] is on): each such file is logged by name and the mail is kept in "Kelvane
// Unregistered Files", which holds every attachment; nothing it unpacked stays.
TEST_P(SubmissionMailTest, AMailWithFilesLeftUnregisteredIsKeptAndNothingUnpackedStays)
{
    struct Case {
        const char* name;
        QString key;
        Attachments files;
        QStringList left;
    };
    const auto with = [this](const char* key, int replaced, const QString& name, const QByteArray& data) {
        Attachments files = submissionFiles(QString::fromLatin1(key));
        if (replaced < 0)
            files << qMakePair(name, data);
        else
            files[replaced] = qMakePair(name, data);
        return files;
    };
    const QByteArray twoFiles = zip({{QStringLiteral("a.pdf"), "%PDF a"}, {QStringLiteral("b.pdf"), "%PDF b"}});
    const QByteArray cabinet =
        test::makeCabinet({{QStringLiteral("a.pdf"), "%PDF a"}, {QStringLiteral("b.pdf"), "%PDF b"}});
    const QString formsInfo =
        QStringLiteral("<Form><Details><REF>{U4}</REF><NAME>Ann Lee</NAME><EMAIL>%1</EMAIL></Details></Form>")
            .arg(m_applicant);
    const QList<Case> cases = {
        {"an attachment nothing describes",
         QStringLiteral("{U1}"),
         with("{U1}", -1, QStringLiteral("NOTES.TXT"), "notes"),
         {QStringLiteral("NOTES.TXT")}},
        {"the other file of a zip",
         QStringLiteral("{U2}"),
         with("{U2}", 2, QStringLiteral("PLAN1.ZIP"), twoFiles),
         {QStringLiteral("PLAN1.ZIP/b.pdf")}},
        {"the other file of a cabinet",
         QStringLiteral("{U3}"),
         with("{U3}", 2, QStringLiteral("PLAN1.CAB"), cabinet),
         {QStringLiteral("PLAN1.CAB/b.pdf")}},
        {"a forms info file without documents",
         QStringLiteral("{U4}"),
         {{QStringLiteral("{U4}.XML"), formsInfo.toUtf8()}, {QStringLiteral("PLAN1.PDF"), "%PDF plan"}},
         {QStringLiteral("PLAN1.PDF")}},
    };
    int receipts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(c.key, c.files);
        logged.clear();
        EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
        const QString subId = subIdOf(c.key);
        ASSERT_FALSE(subId.isEmpty()) << loggedText().toStdString();
        EXPECT_TRUE(registered().contains(subId + QStringLiteral("/A")));
        EXPECT_EQ(arrived(m_applicant).size(), ++receipts);
        for (const QString& file : c.left)
            EXPECT_TRUE(has(subId + QStringLiteral(":Left unregistered: ") + file)) << loggedText().toStdString();
        EXPECT_TRUE(has(QStringLiteral("FILE(S) LEFT UNREGISTERED; THE MAIL IS KEPT IN KELVANE UNREGISTERED FILES")));
        EXPECT_TRUE(inboxSubjects().isEmpty());
        EXPECT_TRUE(subjectsIn(kMailKeptFolder).contains(c.key));
        EXPECT_FALSE(QFileInfo::exists(fnSubmissionWorkFolder(subId))) << c.name;
    }
}

// Three small zips that each unpack to over a third of the mail's total: the third is not
// unpacked, the mail fails to "Kelvane Failure" (never deleted), and nothing it unpacked stays.
TEST_P(SubmissionMailTest, AMailPastItsUnpackTotalFailsAndLeavesNothingUnpacked)
{
    ASSERT_TRUE(
        platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Unzip/MaxMailUnpackedBytes"), 3 * 1024 * 1024));
    Attachments files = submissionFiles(QStringLiteral("{Z1}"));
    for (const char* name : {"Z1.ZIP", "Z2.ZIP", "Z3.ZIP"})
        files << qMakePair(QString::fromLatin1(name), zip({{QStringLiteral("big.pdf"), QByteArray(1100 * 1024, 'z')}}));
    deliver(QStringLiteral("{Z1}"), files);
    EXPECT_FALSE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION")));
    EXPECT_TRUE(has(QStringLiteral("THE MAIL'S ARCHIVES UNPACK TO MORE THAN THE 3145728 BYTES ALLOWED FOR ONE MAIL: ")))
        << loggedText().toStdString();
    EXPECT_TRUE(has(QStringLiteral("/.MAIL/Z3.ZIP IS NOT UNPACKED")));
    EXPECT_FALSE(has(QStringLiteral("/.MAIL/Z2.ZIP IS NOT UNPACKED")));
    EXPECT_TRUE(registered().isEmpty());
    EXPECT_TRUE(arrived(m_applicant).isEmpty());
    EXPECT_EQ(subjectsIn(kMailFailureFolder), QStringList{QStringLiteral("{Z1}")});
    EXPECT_TRUE(inboxSubjects().isEmpty());
    EXPECT_TRUE(QDir(central.file(QStringLiteral("temp/TAVRO")))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
}

// A link or a FIFO at an attachment's name in the mail's folder is never
// written through or waited on: an error line names it, the mail fails to "Kelvane Failure"
// (never deleted) and the folder goes without touching what the link leads to.
TEST_P(SubmissionMailTest, ALinkOrFifoAtAnAttachmentsNameFailsTheMailAndTouchesNothingOutside)
{
    test::TempDir outside;
    ASSERT_TRUE(outside.write(QStringLiteral("victim"), "untouched"));
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO at the name" : "a link at the name");
        const QString key = fifo ? QStringLiteral("{L2}") : QStringLiteral("{L1}");
        // The number the mail will get, and the name its description file is saved under.
        const QString last = GetRecID(QStringLiteral("SUB"));
        qsizetype digits = last.size();
        while (digits > 0 && last.at(digits - 1).isDigit())
            --digits;
        const QString subId = last.left(digits) + QString::number(last.mid(digits).toLongLong() + 1);
        const QString saved = fnMailAttachmentFolder(subId) + key + QStringLiteral(".CSV");
        // Temporary names are drawn afresh for each write, so only the name itself can be taken.
        const QString occupied = saved;
        ASSERT_TRUE(QDir().mkpath(fnMailAttachmentFolder(subId)));
        if (fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(occupied).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(outside.file(QStringLiteral("victim")), occupied));

        deliver(key, submissionFiles(key));
        logged.clear();
        EXPECT_FALSE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION")));
        EXPECT_TRUE(loggedText().contains(
            platform::typedWord(occupied) + QStringLiteral(" is a link, FIFO, device or folder"), Qt::CaseInsensitive))
            << loggedText().toStdString();
        EXPECT_EQ(subIdOf(key), subId);
        EXPECT_TRUE(subjectsIn(kMailFailureFolder).contains(key));
        EXPECT_TRUE(inboxSubjects().isEmpty());
        EXPECT_EQ(outside.read(QStringLiteral("victim")), QByteArray("untouched"));
        EXPECT_FALSE(QFileInfo::exists(fnSubmissionWorkFolder(subId)));
    }
    EXPECT_TRUE(registered().isEmpty());
}

// A mail met again after a check ended between its registration and its end: one marked kept is
// filed, never deleted; one without the mark is deleted as registered whole.
TEST_P(SubmissionMailTest, AKeptMailMetAgainIsFiledNotDeleted)
{
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "marked kept" : "not marked");
        const QString key = kept ? QStringLiteral("{M1}") : QStringLiteral("{M2}");
        deliver(key, submissionFiles(key));
        MailSession session;
        ASSERT_TRUE(session.Logon(QStringLiteral("Submissions")));
        QList<MailMessage> mails = session.Inbox();
        ASSERT_EQ(mails.size(), 1);
        SubLogRecord record;
        record.SubID = GetRecID(QStringLiteral("SUB"));
        record.KVNRef = key;
        if (kept) {
            ASSERT_TRUE(subMarkMailKept(mails[0], record.SubID));
        }
        ASSERT_TRUE(subStoreMailRow(mails[0], record, true, false));
        logged.clear();
        EXPECT_TRUE(subActionSubmissions(session, mails[0], false)) << loggedText().toStdString();
        EXPECT_TRUE(has(QStringLiteral(":The mail was registered before")));
        EXPECT_TRUE(inboxSubjects().isEmpty());
        EXPECT_EQ(subjectsIn(kMailKeptFolder).contains(key), kept);
    }
}

// Each Planning Portal mail whose described document can't be registered: nothing of it is
// registered (no submission row either), it gets no receipt and goes to "Kelvane Failure" with
// its files, and nothing it brought stays in the working folders; the same application sent
// again whole is registered.
TEST_P(SubmissionMailTest, APlanningPortalMailMissingADescribedDocumentRegistersNothing)
{
    struct Case {
        const char* name;
        const char* key;
        Attachments files;
        const char* line;
    };
    const QByteArray form = test::makeCabinet({{QStringLiteral("form.pdf"), "%PDF form"}});
    const QList<Case> cases = {
        {"its cabinet was not attached",
         "{PN1}",
         {{QStringLiteral("PLANNING.XML"), proposal()}, {QStringLiteral("FORM.CAB"), form}},
         "THE DOCUMENT PLAN.PDF IS DESCRIBED IN PLANS.CAB, WHICH WAS NOT ATTACHED(1002)"},
        {"its cabinet does not hold it",
         "{PN2}",
         {{QStringLiteral("PLANNING.XML"), proposal()},
          {QStringLiteral("FORM.CAB"), form},
          {QStringLiteral("PLANS.CAB"), test::makeCabinet({{QStringLiteral("other.pdf"), "%PDF other"}})}},
         "THE DOCUMENT PLAN.PDF DID NOT COME OUT OF PLANS.CAB(1002)"},
        {"it is described in a zip",
         "{PN3}",
         {{QStringLiteral("PLANNING.XML"), proposal(QStringLiteral("PLANS.ZIP"))},
          {QStringLiteral("FORM.CAB"), form},
          {QStringLiteral("PLANS.ZIP"), zip({{QStringLiteral("plan.pdf"), "%PDF plan"}})}},
         "THE DOCUMENT PLAN.PDF DID NOT COME OUT OF PLANS.ZIP(1002)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = QString::fromLatin1(c.key);
        deliver(key, c.files);
        logged.clear();
        EXPECT_FALSE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION")));
        EXPECT_TRUE(has(QStringLiteral("SUBACTIONSUBPLANNING ") + QString::fromLatin1(c.line)))
            << loggedText().toStdString();
        EXPECT_TRUE(subIdOf(key).isEmpty());
        EXPECT_TRUE(registered().isEmpty()) << registered().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(arrived(m_applicant).isEmpty());
        EXPECT_TRUE(subjectsIn(kMailFailureFolder).contains(key));
        EXPECT_TRUE(QDir(central.file(QStringLiteral("temp/TAVRO")))
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                        .isEmpty());
    }
    // Sent again whole, the first is registered.
    deliver(QStringLiteral("{PN1}"), planningFiles());
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
    EXPECT_FALSE(subIdOf(QStringLiteral("{PN1}")).isEmpty());
    EXPECT_EQ(arrived(m_applicant).size(), 1);
}

// A plain file beside the proposal, a cabinet nothing describes and the other file of a described
// cabinet stay unregistered: the mail is registered and answered, each file named in the log, and
// the mail kept; its working folder goes.
TEST_P(SubmissionMailTest, APlanningPortalMailWithFilesLeftUnregisteredIsKept)
{
    Attachments files = planningFiles();
    files[2].second =
        test::makeCabinet({{QStringLiteral("plan.pdf"), "%PDF plan"}, {QStringLiteral("extra.pdf"), "%PDF x"}});
    files << qMakePair(QStringLiteral("COVER.TXT"), QByteArray("cover"))
          << qMakePair(QStringLiteral("OTHER.CAB"), test::makeCabinet({{QStringLiteral("o.pdf"), "%PDF o"}}));
    deliver(QStringLiteral("{PU1}"), files);
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
    const QString subId = subIdOf(QStringLiteral("{PU1}"));
    ASSERT_FALSE(subId.isEmpty()) << loggedText().toStdString();
    EXPECT_EQ(registered().size(), 3);
    EXPECT_EQ(arrived(m_applicant).size(), 1);
    for (const char* file : {"PLANS.CAB/extra.pdf", "COVER.TXT", "OTHER.CAB"})
        EXPECT_TRUE(has(subId + QStringLiteral(":Left unregistered: ") + QString::fromLatin1(file)))
            << file << loggedText().toStdString();
    EXPECT_FALSE(has(QStringLiteral("Left unregistered: PLANNING.XML")));
    EXPECT_EQ(subjectsIn(kMailKeptFolder), QStringList{QStringLiteral("{PU1}")});
    EXPECT_TRUE(inboxSubjects().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fnSubmissionWorkFolder(subId)));
}

// With [CHECKSPOOLER], the wait for queued mail comes before a mailbox's start command.
TEST_P(SubmissionMailTest, TheSpoolerWaitComesBeforeTheStartCommand)
{
    mailClientSettings().gblnCheckSpooler = true;
    mailAccounts().gudtSubmissionsMailbox.Init = QStringLiteral("false");
    queueInOutbox();
    MailSession session;
    EXPECT_TRUE(subRetLoggedInCdoSession(session, QStringLiteral("SUBMISSION")));
    const auto at = [this](const QString& fragment) {
        return std::find_if(logged.begin(), logged.end(), [&](const QString& l) { return l.contains(fragment); })
               - logged.begin();
    };
    const auto wait = at(QStringLiteral("Waiting for MAPI Spooler"));
    EXPECT_LT(wait, logged.size()) << loggedText().toStdString();
    EXPECT_LT(wait, at(QStringLiteral("THE START COMMAND FAILED: FALSE"))) << loggedText().toStdString();
    EXPECT_EQ(arrived(m_applicant).size(), 1);
}

// With [CHECKSPOOLER], mail an earlier run left queued goes out before the check logs on.
TEST_P(SubmissionMailTest, QueuedMailLeavesBeforeTheCheckLogsOn)
{
    mailClientSettings().gblnCheckSpooler = true;
    mailClientSettings().gblnRunDelivery = false;
    queueInOutbox();

    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION")));
    const auto at = [this](const QString& fragment) {
        return std::find_if(logged.begin(), logged.end(), [&](const QString& l) { return l.contains(fragment); })
               - logged.begin();
    };
    EXPECT_LT(at(QStringLiteral("Waiting for MAPI Spooler")), at(QStringLiteral("Logged in with profile ")))
        << loggedText().toStdString();
    EXPECT_EQ(arrived(m_applicant).size(), 1);
    EXPECT_TRUE(subjectsIn(kOutboxName).isEmpty());
}

TAVRO_INSTANTIATE_BACKENDS(SubmissionMailTest);

}  // namespace
}  // namespace tavro
