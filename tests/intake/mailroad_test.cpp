// The live road end to end, on each backend: application mails in a maildir Inbox go through the
// mailbox check, the inbound folder scan, the registration and the receipt, which reaches a real
// SMTP server on loopback. Each test's applicant and loopback addresses are its own, so the mails
// of parallel runs in the shared sink are told apart.
#include "intake/inboundfolder.h"
#include "intake/packageref.h"
#include "intakedb.h"
#include "mail/mailcheckstate.h"
#include "mail/mailsession.h"
#include "mailbox.h"
#include "mailintake/mailboxcheck.h"
#include "platform/maildir.h"
#include "platform/mimemessage.h"
#include "platform/settingsfile.h"
#include "platform/zipwriter.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace tavro {
namespace {

// Runs mailbox checks against an installation laid out under `central` and judges them by what
// they leave behind. SetUp fills the databases, folders, settings and receipt template and
// installs the folder scan. A test then puts mails in the Inbox, calls subCheckMailBox and
// compares the Inbox, the inbound folder, the tables, the project folder and the mails in the SMTP
// sink. The settings objects are shared with the checked code, so a test changes a setting before
// the check that is to see it. The applicant's address travels inside the package and is what
// finds the receipt again in the sink.
class MailRoad : public test::IntakeDbTest, protected test::Mailbox {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        // A skip or a fatal failure inside the base SetUp only returns from that function, so it
        // has to be asked for here; otherwise the steps below would run on a half-built fixture.
        if (IsSkipped() || HasFatalFailure())
            return;
        openSubmissionsMailbox();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(12);
        m_applicant = QStringLiteral("ann.") + tag + QStringLiteral("@applicants.example");
        m_loopbackReply = QStringLiteral("ops.") + tag + QStringLiteral("@portal.example");

        // The same name that the tests pass to subCheckMailBox.
        mailClientSettings().gstrClientName = QStringLiteral("SUBMISSION");
        mailClientSettings().gblnRunDelivery = true;
        mailAccounts().gudtInformationMailbox.EmailUserName = QStringLiteral("Submissions");

        // Both paths keep their closing slash because file and folder names are appended to them
        // directly, as in m_inbound + "DONE".
        m_inbound = central.path() + QStringLiteral("/QVX/QVXInbound/");
        m_project = central.path() + QStringLiteral("/projects/BC/");
        ASSERT_TRUE(QDir().mkpath(m_inbound));
        ASSERT_TRUE(QDir().mkpath(m_project));
        // The project's code matches gstrDefaultProject below, and its Path is the folder where
        // projectFiles() looks for the stored documents.
        ASSERT_TRUE(insert(main(QStringLiteral("PROJECTBL")), {{QStringLiteral("Project"), QStringLiteral("BC")},
                                                               {QStringLiteral("Path"), m_project},
                                                               {QStringLiteral("ENABLED"), QStringLiteral("True")}}));
        // Besides SUBID, the columns carry the same names as the entries of gudtSubFields below; a
        // field added to one has to be added to the other.
        ASSERT_TRUE(db().createTable(
            platform::TableDef{server(QStringLiteral("APPDETAILS")),
                               {platform::ColumnDef{QStringLiteral("SUBID"), platform::ColumnType::Text, 50},
                                platform::ColumnDef{QStringLiteral("SITE"), platform::ColumnType::Text, 100},
                                platform::ColumnDef{QStringLiteral("APPNAME"), platform::ColumnType::Text, 100},
                                platform::ColumnDef{QStringLiteral("EMAIL"), platform::ColumnType::Text, 100}}}));

        GeneralSettingsValues& g = generalSettings();
        g.gstrQVXInboundPath = m_inbound;
        g.gstrDefaultProject = QStringLiteral("BC");
        g.gstrTavroSubTable = QStringLiteral("AppDetails");
        g.gstrSubFrom = QStringLiteral("[SUB:APPNAME]");
        g.gstrSubFromEmail = QStringLiteral("[SUB:EMAIL]");
        g.gblnSendReceipts = true;
        g.gblnAutoTempDelete = true;
        g.gstrNotify = QStringLiteral("office@council.example");
        g.gstrOrganisationName = QStringLiteral("Council Building Control");
        g.gstrReceiptText = QStringLiteral("Your application [KVN-REF] is [SUBID].");
        g.gstrSubsRootDir = central.path() + QStringLiteral("/SUBS/");
        g.gstrTempDir = central.path() + QStringLiteral("/TEMP/");
        // One name serves as both FIELDNAME and APPFIELD, so the element in QVX.XML and the column
        // in APPDETAILS are spelled alike. The role goes to SYSFIELD and may be empty, as it is
        // for APPNAME.
        const auto field = [](const char* name, const char* role) {
            SubFieldRecord f;
            f.FIELDNAME = QString::fromLatin1(name);
            f.APPFIELD = QString::fromLatin1(name);
            f.SYSFIELD = QString::fromLatin1(role);
            return f;
        };
        fieldMaps().gudtSubFields = {field("SITE", "LOC_ADD1"), field("APPNAME", ""), field("EMAIL", "APPEMAIL")};

        const QString borders = central.path() + QStringLiteral("/BORDERS/");
        ASSERT_TRUE(QDir().mkpath(borders));
        QFile receiptTemplate(borders + QStringLiteral("receipt.html"));
        ASSERT_TRUE(receiptTemplate.open(QIODevice::WriteOnly));
        receiptTemplate.write("<html><body>[D_:SUBID] [D_:KVNREF] [D_:RECTO]</body></html>\r\n");
        // Closing writes out the buffered text before a check reads the template.
        receiptTemplate.close();
        TemplateRecord& rec = templates().gudtSubRecTemplate;
        rec.TEMPLATETYPE = QStringLiteral("SUBRECTEMPLATE");
        rec.PATH = borders;
        rec.FILENAME = QStringLiteral("receipt.html");
        rec.TEMPLATEFORMAT = QStringLiteral(".HTM");

        // The shell installs the folder scan as the end of every mailbox check.
        setInboundFolderProcessor([](MailSession& session) { return subProcessQVXFolder(&session); });
    }
    void TearDown() override
    {
        // The processor was installed through a free function, not on this object, so it would
        // outlast the test if it were not reset here.
        resetInboundFolderProcessor();
        IntakeDbTest::TearDown();
    }

    // A package as senders post it: the description, the form and a plan, zipped with the
    // package password.
    QByteArray package(const QString& reference)
    {
        // For {AB12-CD34} this is AF{AB12-CD34}FORM.PDF. The XML and the zip entry both use it, so
        // the description and the packed file agree.
        const QString form = QStringLiteral("AF") + reference + QStringLiteral("FORM.PDF");
        const QByteArray xml =
            (QStringLiteral("<BuildingApplication><ApplicationDetails><SITE>1 High St</SITE>"
                            "<APPNAME>Ann Lee</APPNAME><EMAIL>%1</EMAIL></ApplicationDetails>"
                            "<PhysicalDocuments><FileName>%2</FileName><DocNo>F</DocNo></PhysicalDocuments>"
                            "<PhysicalDocuments><FileName>PLAN1.PDF</FileName><DocNo>PLAN1</DocNo>"
                            "<SheetNo>01</SheetNo></PhysicalDocuments></BuildingApplication>")
                 .arg(m_applicant, form))
                .toUtf8();
        test::TempDir work;
        const QString path = work.file(QStringLiteral("p.qvx"));
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value. After a failed write the test carries on with whatever the read below
        // yields.
        EXPECT_TRUE(platform::writeZip(path,
                                       {{QStringLiteral("QVX.XML"), xml},
                                        {form, QByteArray("%PDF form")},
                                        {QStringLiteral("PLAN1.PDF"), QByteArray("%PDF plan")}},
                                       intake::packagePassword().toUtf8()));
        QFile f(path);
        // The bytes are in memory before `work` goes out of scope, so the caller needs nothing
        // from the folder. A file that can't be opened gives an empty package.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The reference is the mail's whole subject. The attachment's name carries it in lower case,
    // {ab12-cd34}_app.qvx, while the tests expect KVNREF in upper case, so the road has to cope
    // with the difference.
    void deliverApplication(const QString& reference)
    {
        deliver(reference, {{reference.toLower() + QStringLiteral("_app.qvx"), package(reference)}});
    }

    QStringList inboundEntries() const
    {
        // Folders and hidden entries are listed too, so a leftover working file fails an emptiness
        // check, and the DONE folder shows up when packages are kept.
        QStringList names =
            QDir(m_inbound).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        names.removeAll(QStringLiteral(".tavro-intake.lock"));  // the check's lock stays between checks
        return names;
    }
    // Sorted by name, so a test can compare the list with a literal one; hidden files count, which
    // would reveal a partly stored document.
    QStringList projectFiles() const { return QDir(m_project).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // The mails the SMTP server took for the address.
    QList<platform::MimeMessage> arrivedFor(const QString& address) const
    {
        QList<platform::MimeMessage> found;
        // Only the To recipients are compared, so a copy sent to the address by Cc is not found.
        // The sink also holds mails of earlier checks in the same test, so the sizes are totals
        // and not those of the last check.
        for (const test::SinkMail& mail : test::sinkMails())
            for (const platform::MailRecipient& to : mail.message.to)
                if (to.address.compare(address, Qt::CaseInsensitive) == 0)
                    found << mail.message;
        return found;
    }

    QVariantList submissions(const char* column)
    {
        return columnValues(server(QStringLiteral("SUBMISSIONLOG")), QString::fromLatin1(column));
    }
    // Counts rows by reading their DWGNO values, so it works only for tables that have that
    // column, such as ATTACHLOG and NEWMAIN.
    int count(const QString& storedTable) { return int(columnValues(storedTable, QStringLiteral("DWGNO")).size()); }

    QString m_inbound;
    QString m_project;
    QString m_applicant;
    QString m_loopbackReply;
};

TEST_P(MailRoad, AKeyedPackageMailIsRegisteredAndAnswered)
{
    deliverApplication(QStringLiteral("{AB12-CD34}"));

    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();

    EXPECT_TRUE(inboxSubjects().isEmpty());
    // Fatal, because the SUBID read below names the files, the receipt and the rows that the rest
    // of the test looks for.
    ASSERT_EQ(submissions("KVNREF"), QVariantList{QStringLiteral("{AB12-CD34}")}) << loggedText().toStdString();
    // The form and the plan count; QVX.XML, the third entry of the zip, does not.
    EXPECT_EQ(submissions("NUMDOCS"), QVariantList{2});
    const QString subId = submissions("SUBID").value(0).toString();
    EXPECT_FALSE(subId.isEmpty());
    EXPECT_EQ(columnValues(server(QStringLiteral("APPDETAILS")), QStringLiteral("SUBID")), QVariantList{subId});
    EXPECT_EQ(count(server(QStringLiteral("ATTACHLOG"))), 2);
    EXPECT_EQ(count(main(QStringLiteral("NEWMAIN"))), 2);
    // The plan's name is built from its DocNo PLAN1 and SheetNo 01, not from its file name; the
    // closing A comes from nothing in the package. The plan is listed first because '-' sorts
    // before '_'.
    EXPECT_EQ(projectFiles(),
              (QStringList{subId + QStringLiteral("-2-PLAN1_01_A.PDF"), subId + QStringLiteral("_AF_A.PDF")}));
    EXPECT_TRUE(inboundEntries().isEmpty()) << inboundEntries().join(QLatin1Char(' ')).toStdString();  // AutoTempDelete

    // The extension follows the template's TEMPLATEFORMAT, .HTM, and not the .html of the
    // template's own file name.
    const QString receiptFile = central.path() + QStringLiteral("/RECEIPTS/") + subId + QStringLiteral(".HTM");
    EXPECT_TRUE(QFileInfo::exists(receiptFile));
    EXPECT_EQ(columnValues(server(QStringLiteral("RECLOG")), QStringLiteral("SUBID")), QVariantList{subId});
    const QList<platform::MimeMessage> receipts = arrivedFor(m_applicant);
    ASSERT_EQ(receipts.size(), 1) << loggedText().toStdString();
    const platform::MimeMessage& receipt = receipts.first();
    EXPECT_EQ(receipt.subject,
              QStringLiteral("Your Building Regulation application ") + subId + QStringLiteral(" Receipt"));
    // The copy goes to the gstrNotify address set in SetUp.
    ASSERT_EQ(receipt.cc.size(), 1);
    EXPECT_EQ(receipt.cc.first().address, QStringLiteral("office@council.example"));
    ASSERT_EQ(receipt.attachments.size(), 1);
    // The template written in SetUp has a [D_:SUBID] field, so finding the number here shows that
    // the fields were filled in.
    EXPECT_TRUE(receipt.attachments.first().data.contains(subId.toUtf8()));
    // gstrReceiptText with both placeholders replaced: [KVN-REF] by the mail's key and [SUBID] by
    // the new submission's number.
    EXPECT_TRUE(receipt.text.contains(QStringLiteral("Your application {AB12-CD34} is ") + subId));
}

TEST_P(MailRoad, TheSameMailAgainRegistersNothingAndItsPackageIsDeleted)
{
    deliverApplication(QStringLiteral("{AB12-CD34}"));
    ASSERT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
    ASSERT_EQ(submissions("SUBID").size(), 1);
    const QStringList storedFiles = projectFiles();
    // Cleared so that the message looked for below can only come from the second check.
    logged.clear();

    deliverApplication(QStringLiteral("{AB12-CD34}"));
    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();

    EXPECT_TRUE(loggedText().contains(QStringLiteral("App with reference {AB12-CD34} already exists")))
        << loggedText().toStdString();
    EXPECT_TRUE(inboxSubjects().isEmpty());  // the mail's package was saved, so the mail went
    EXPECT_TRUE(inboundEntries().isEmpty()) << inboundEntries().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(submissions("SUBID").size(), 1);
    EXPECT_EQ(count(server(QStringLiteral("ATTACHLOG"))), 2);
    EXPECT_EQ(count(main(QStringLiteral("NEWMAIN"))), 2);
    EXPECT_EQ(projectFiles(), storedFiles);
    EXPECT_EQ(arrivedFor(m_applicant).size(), 1);  // no second receipt
}

// The receipt's copy settings as an office keeps them, NOTIFY all blanks and ForwardReceiptsTo two
// addresses joined by a comma: the applicant's receipt goes once with a copy to each. A receipt
// that could not go in its run (RECEIPTS a file there) stays due and the next check sends it, once.
TEST_P(MailRoad, AReceiptWithTheOfficesCopySettingsGoesOnceAlsoWhenItWasDue)
{
    // mid(4) drops the leading "ann.", so the copy addresses keep this run's tag:
    // a.<tag>@applicants.example and b.<tag>@applicants.example.
    const QString a = QStringLiteral("a.") + m_applicant.mid(4);
    const QString b = QStringLiteral("b.") + m_applicant.mid(4);
    // Sixty blanks must count as no address at all: the copies compared below are exactly a and b.
    generalSettings().gstrNotify = QString(60, QLatin1Char(' '));
    generalSettings().gstrForwardReceiptsTo = a + QStringLiteral(",") + b;
    const QString receipts = central.path() + QStringLiteral("/RECEIPTS");
    // A plain file holds the name of the receipts folder, so the folder can't be made and the
    // receipt can't be stored.
    QFile blocking(receipts);
    ASSERT_TRUE(blocking.open(QIODevice::WriteOnly));
    blocking.close();

    deliverApplication(QStringLiteral("{AB12-CC01}"));
    // The check reports failure, yet the submission stays registered; only the receipt is
    // outstanding.
    EXPECT_FALSE(subCheckMailBox(QStringLiteral("SUBMISSION")));
    EXPECT_EQ(submissions("SUBID").size(), 1);
    EXPECT_TRUE(arrivedFor(m_applicant).isEmpty());

    ASSERT_TRUE(QFile::remove(receipts));
    // No new mail is delivered here. Run 0 sends the receipt that was due; run 1 must add nothing,
    // so the total stays at one.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        logged.clear();
        EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
        const QList<platform::MimeMessage> mails = arrivedFor(m_applicant);
        ASSERT_EQ(mails.size(), 1) << loggedText().toStdString();
        QStringList copies;
        for (const auto& cc : mails.first().cc)
            copies << cc.address;
        EXPECT_EQ(copies, (QStringList{a, b}));
    }
    EXPECT_EQ(columnValues(server(QStringLiteral("RECLOG")), QStringLiteral("SUBID")).size(), 1);
}

// Without AutoTempDelete a done package is kept in DONE, never at its name in the inbound folder:
// a second additional-documents package of the same name, which the mailbox check never writes
// over a waiting one, is taken in and registered like the first.
TEST_P(MailRoad, WithoutAutoTempDeleteEachPackageOfOneNameIsRegistered)
{
    // Set before the first check, so the application's own package is kept as well and makes up
    // the third file in DONE.
    generalSettings().gblnAutoTempDelete = false;
    const QString reference = QStringLiteral("{AB12-AD01}");
    deliverApplication(reference);
    ASSERT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
    for (const char* plan : {"PLAN2", "PLAN3"}) {
        SCOPED_TRACE(plan);
        const QString file = QLatin1String(plan) + QStringLiteral(".PDF");
        // ApplicationDetails is empty: the package brings one more document for a reference that
        // is already registered, not a new application.
        const QByteArray xml = QStringLiteral("<BuildingApplication><ApplicationDetails/><PhysicalDocuments>"
                                              "<FileName>%1</FileName><DocNo>%2</DocNo><SheetNo>01</SheetNo>"
                                              "</PhysicalDocuments></BuildingApplication>")
                                   .arg(file, QLatin1String(plan))
                                   .toUtf8();
        test::TempDir work;
        ASSERT_TRUE(platform::writeZip(work.file(QStringLiteral("a.qvx")),
                                       {{QStringLiteral("QVX.XML"), xml}, {file, QByteArray("%PDF ") + plan}},
                                       intake::packagePassword().toUtf8()));
        QFile zipped(work.file(QStringLiteral("a.qvx")));
        ASSERT_TRUE(zipped.open(QIODevice::ReadOnly));
        // Both passes use the same attachment name, {AB12-AD01}_ADD.QVX; only the plan inside
        // differs.
        deliver(reference, {{reference + QStringLiteral("_ADD.QVX"), zipped.readAll()}});
        logged.clear();
        EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
        EXPECT_TRUE(inboxSubjects().isEmpty());
    }
    // Two documents from the application, then one from each additional package: 2 + 1 + 1 = 4,
    // still in a single submission row.
    EXPECT_EQ(submissions("NUMDOCS"), QVariantList{4});
    EXPECT_EQ(count(main(QStringLiteral("NEWMAIN"))), 4);
    EXPECT_EQ(inboundEntries(), QStringList{QStringLiteral("DONE")});
    const QStringList done = QDir(m_inbound + QStringLiteral("DONE")).entryList(QDir::Files);
    EXPECT_EQ(done.size(), 3) << done.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(done.contains(reference + QStringLiteral("_ADD.QVX")));
    // The first additional package already has the plain name in DONE, so the second is kept under
    // the next free one, with .2 added.
    EXPECT_TRUE(done.contains(reference + QStringLiteral("_ADD.QVX.2")));
    // The log was cleared before the last check, so this line comes from the PLAN3 pass. The one
    // arg() call fills both %1 places.
    EXPECT_TRUE(loggedText().contains(QStringLiteral("Package %1_ADD.QVX kept in DONE as %1_ADD.QVX.2").arg(reference)))
        << loggedText().toStdString();
}

// Mails the check must leave where they are: nothing of them is saved or registered.
TEST_P(MailRoad, MailsNotForTheServerStay)
{
    const struct {
        const char* name;
        const char* subject;
        const char* from;
    } cases[] = {
        {"no key in the subject", "Application AB12", "agent@plans.example"},
        {"a sender the setting refuses", "{AB12-CD34}", "someone@elsewhere.example"},
    };
    // Each case fails on one point alone: the first mail comes from an accepted sender but has no
    // key, the second has a proper key but a refused sender.
    ASSERT_TRUE(platform::SettingsFile::setValue(acceptedSendersKey(), QStringLiteral("@plans.example")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(QString::fromLatin1(c.subject),
                {{QStringLiteral("{AB12-CD34}_APP.QVX"), package(QStringLiteral("{AB12-CD34}"))}},
                QStringLiteral("body"), QString::fromLatin1(c.from));
        // Leaving a mail where it is does not count as a failure of the check.
        EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
        EXPECT_EQ(inboxSubjects(), QStringList{QString::fromLatin1(c.subject)});
        EXPECT_TRUE(inboundEntries().isEmpty());
        EXPECT_TRUE(submissions("SUBID").isEmpty());
        EXPECT_TRUE(projectFiles().isEmpty());
        // Out of the way for the next case.
        platform::Maildir dir(m_store.path());
        // Without this the second case would find the first mail's subject in the Inbox as well.
        for (const QString& id : dir.messageIds(platform::Maildir::inboxName()))
            ignoreOutcome(dir.remove(platform::Maildir::inboxName(), id));
    }
    EXPECT_TRUE(arrivedFor(m_applicant).isEmpty());
}

TEST_P(MailRoad, ALoopbackRequestGetsItsReply)
{
    // The subject carries the identifier after the equals sign and the body carries the reply
    // address between [EMAILRETURN= and the closing bracket; the text around it must not end up in
    // the address.
    deliver(QStringLiteral("[[LOOPBACKTEST]]=ID42"), {},
            QStringLiteral("Please answer [EMAILRETURN=") + m_loopbackReply + QStringLiteral("] soon"));

    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();

    EXPECT_TRUE(inboxSubjects().isEmpty());
    // The request must leave no LOOPBACK.TXT in the inbound folder once it is answered.
    EXPECT_FALSE(QFileInfo::exists(m_inbound + QStringLiteral("LOOPBACK.TXT")));
    const QList<platform::MimeMessage> replies = arrivedFor(m_loopbackReply);
    ASSERT_EQ(replies.size(), 1) << loggedText().toStdString();
    EXPECT_EQ(replies.first().subject, QStringLiteral("TAVRO Loopback reply from Council Building Control"));
    ASSERT_EQ(replies.first().attachments.size(), 1);
    // The identifier from the request's subject comes back in the attachment, which ties the reply
    // to its request.
    EXPECT_TRUE(replies.first().attachments.first().data.contains("ID42"));
}

TEST_P(MailRoad, ACheckWhileOneRunsIsRefusedAndTouchesNothing)
{
    deliverApplication(QStringLiteral("{AB12-CD34}"));
    {
        // Stands in for a running check by holding the busy mark until the inner block ends; the
        // last check of the test succeeds only because it has been released by then.
        MailCheckBusy running;
        // If the mark had not been taken, the refusal below would prove nothing.
        ASSERT_TRUE(running.acquired());
        EXPECT_FALSE(subCheckMailBox(QStringLiteral("SUBMISSION")));
    }
    EXPECT_EQ(inboxSubjects(), QStringList{QStringLiteral("{AB12-CD34}")});
    EXPECT_TRUE(inboundEntries().isEmpty());
    EXPECT_TRUE(submissions("SUBID").isEmpty());
    EXPECT_TRUE(loggedText().contains(QStringLiteral("A previous In-Box Check is already in progress")));

    // Once the first check is over, the next one takes the mail in.
    EXPECT_TRUE(subCheckMailBox(QStringLiteral("SUBMISSION"))) << loggedText().toStdString();
    EXPECT_EQ(submissions("KVNREF"), QVariantList{QStringLiteral("{AB12-CD34}")});
}

// GoogleTest runs TEST_P bodies only for an instantiated suite, so without this line none of the
// tests above would run.
TAVRO_INSTANTIATE_BACKENDS(MailRoad);

}  // namespace
}  // namespace tavro
