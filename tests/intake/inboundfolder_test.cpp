// The inbound package folder on each backend: the five passes and their lines, the MODE patterns,
// what becomes of each package (registered and removed, kept, or moved to FAILED with its reason
// and one problem mail), hostile packages, and one scan at a time. Packages are real zip files
// with the package password; mails go out through the loopback SMTP server and are read back from
// the profile's "Sent Items".
#include "inboundfixture.h"
#include "intake/package.h"
#include "mailreader/mimeparse.h"
#include "platform/logger.h"
#include "support/smtpscript.h"
#include "support/statementfaults.h"

namespace tavro {
namespace {

TEST_P(InboundFolderTest, AnEmptyFolderLogsEachPassAndSendsNothing)
{
    EXPECT_TRUE(subProcessQVXFolder(nullptr));
    const QStringList expected{
        ">>Starting Processing Inbound App Folder",     "1. Looking for New Applications",
        ">>Scanning Inbound Folder " + inbound,         "No New Applications found",
        "1. Finished Processing New Applications",      "2. Looking for Replacement Documents",
        ">>Scanning Inbound Folder " + inbound,         "No Replacement Documents found",
        "2. Finished Processing Replacement Documents", "3. Looking for Additional Documents",
        ">>Scanning Inbound Folder " + inbound,         "No Additional Documents found",
        "3. Finished Processing Additional Documents",  "4. Looking for Revised Documents",
        ">>Scanning Inbound Folder " + inbound,         "No Revised Documents found",
        "4. Finished Processing Revised Documents",     "5. Looking for Loopback Test",
        ">>Scanning Inbound Folder " + inbound,         "No Loopback Test found",
        "5. Finished Processing Loopback Test",         ">>Finished Processing Inbound App Folder"};
    EXPECT_EQ(logged, expected);
    EXPECT_TRUE(sentMails().isEmpty());
}

TEST_P(InboundFolderTest, ANewApplicationIsRegisteredOnceAndItsPackageRemoved)
{
    drop(QStringLiteral("{AB12-CD34}_APP.QVX"), goodPackage(QStringLiteral("{AB12-CD34}")));
    EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    EXPECT_EQ(subRows(), 1);
    EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("KVNREF")),
              QVariantList{QStringLiteral("{AB12-CD34}")});
    EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("RECEIPTREF")),
              QVariantList{QStringLiteral("Disabled")});
    EXPECT_EQ(tree(projectFolder).size(), 2);
    EXPECT_EQ(inboundTree(), QStringList());
    for (const char* line : {"There are 1 x New Applications QVX File/s to process", "File found :{AB12-CD34}_APP.QVX",
                             "App processed successfully", "About to send delayed Client Receipts or Loopback",
                             "Receipts is switched off"})
        EXPECT_EQ(linesWith(QLatin1String(line)), 1) << line;
    EXPECT_EQ(logged.filter(QRegularExpression(QStringLiteral("^Assigning Tavro App ID of :\\S+$"))).size(), 1);

    // The same application again: refused as registered, its package removed, nothing doubled.
    drop(QStringLiteral("{ab12-cd34}_app.qvx"), goodPackage(QStringLiteral("{AB12-CD34}")));
    EXPECT_TRUE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(linesWith(QStringLiteral("App with reference {AB12-CD34} already exists. Unable to reprocess...")), 1);
    EXPECT_EQ(subRows(), 1);
    EXPECT_EQ(inboundTree(), QStringList());
    EXPECT_TRUE(sentMails().isEmpty());
}

// A submission table row that was not written leaves the application incomplete: the scan says
// so, never "App processed successfully", and keeps the package in FAILED with the reason.
TEST_P(InboundFolderTest, ASubmissionTableRowNotWrittenFailsTheApplication)
{
    struct Case {
        const char* name;
        const char* table;
        const char* reference;
    };
    const Case cases[] = {{"no such table", "NoSuchTable", "{T1}"}, {"no table set", "", "{T2}"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        generalSettings().gstrTavroSubTable = QString::fromUtf8(c.table);
        const QString file = QString::fromUtf8(c.reference) + QStringLiteral("_APP.QVX");
        drop(file, goodPackage(QString::fromUtf8(c.reference)));
        logged.clear();
        EXPECT_FALSE(subProcessQVXFolder(nullptr));
        EXPECT_EQ(linesWith(QStringLiteral("App processed successfully")), 0);
        EXPECT_EQ(linesWith(QStringLiteral("ERR:App processing failed")), 1) << loggedText().toStdString();
        QFile reason(inbound + QStringLiteral("FAILED/") + file + QStringLiteral(".reason.txt"));
        ASSERT_TRUE(reason.open(QIODevice::ReadOnly));
        EXPECT_TRUE(reason.readAll().contains("submission table row")) << reason.fileName().toStdString();
    }
}

TEST_P(InboundFolderTest, WithoutAutoTempDeleteAProcessedPackageStaysWithAWarning)
{
    generalSettings().gblnAutoTempDelete = false;
    drop(QStringLiteral("{K1}_APP.QVX"), goodPackage(QStringLiteral("{K1}")));
    EXPECT_TRUE(subProcessQVXFolder(nullptr));
    EXPECT_TRUE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(subRows(), 1);
    // Kept aside in DONE, the package is not met again by the second scan.
    EXPECT_EQ(linesWith(QStringLiteral("WARN:Option chosen not to delete file after processing")), 1);
    EXPECT_EQ(inboundTree(), (QStringList{QStringLiteral("DONE"), QStringLiteral("DONE/{K1}_APP.QVX")}));

    // The same package again is done already: it is kept beside the first, and the line says so.
    logged.clear();
    drop(QStringLiteral("{K1}_APP.QVX"), goodPackage(QStringLiteral("{K1}")));
    EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    EXPECT_EQ(subRows(), 1);
    EXPECT_EQ(linesWith(QStringLiteral("removed as done")), 0);
    EXPECT_EQ(linesWith(QStringLiteral("Package {K1}_APP.QVX kept in DONE as {K1}_APP.QVX.2")), 1)
        << loggedText().toStdString();
    EXPECT_EQ(inboundTree(), (QStringList{QStringLiteral("DONE"), QStringLiteral("DONE/{K1}_APP.QVX"),
                                          QStringLiteral("DONE/{K1}_APP.QVX.2")}));
}

// The web-site update after a new application: one whose look-up the register refuses (XnSubIDField
// naming no field of it) is not made, which fails the scan with a line; a form with no workflow
// has nothing to tell and fails nothing.
TEST_P(InboundFolderTest, AWebSiteUpdateThatCouldNotBeMadeFailsTheScan)
{
    const struct {
        const char* field;
        bool passes;
    } cases[] = {{"XNUSER1", true}, {"SUBNO", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        logged.clear();
        generalSettings().gstrXnSubIDField = QLatin1String(c.field);
        // The register refuses the look-up by a field it lacks: that is the case.
        std::optional<test::ExpectStatementFaults> refused;
        if (!c.passes)
            refused.emplace();
        const QString ref = QStringLiteral("{W%1}").arg(++n);
        drop(ref + QStringLiteral("_APP.QVX"), goodPackage(ref));
        EXPECT_EQ(subProcessQVXFolder(nullptr), c.passes) << loggedText().toStdString();
        EXPECT_EQ(linesWith(QStringLiteral("SUBPROCESSQVXFOLDER:THE WEB-SITE UPDATE OF ")), c.passes ? 0 : 1)
            << loggedText().toStdString();
    }
}

// A TEMPDIR that is no absolute folder (one kept from a Windows server) is refused as it is met:
// the package is not unpacked anywhere, it waits with an error line, and the scan fails; once the
// setting is mended it is registered.
TEST_P(InboundFolderTest, ATempDirThatIsNotAbsoluteIsRefused)
{
    const QString kept = generalSettings().gstrTempDir;
    generalSettings().gstrTempDir = QStringLiteral("C:\\TEMP\\");
    drop(QStringLiteral("{T1}_APP.QVX"), goodPackage(QStringLiteral("{T1}")));
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(linesWith(QStringLiteral("TEMPDIR OF GENERALSETTINGS DOES NOT NAME AN ABSOLUTE FOLDER: 'C:\\TEMP\\'")), 1)
        << loggedText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("C:\\TEMP\\"))));
    EXPECT_TRUE(inboundTree().contains(QStringLiteral("{T1}_APP.QVX")));

    generalSettings().gstrTempDir = kept;
    logged.clear();
    EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    EXPECT_EQ(subRows(), 1);
    EXPECT_EQ(inboundTree(), QStringList());
}

// MODE picks the new-application pattern; the other kind is never picked up and stays, which one
// line a scan says, so an office that switched modes notices it.
TEST_P(InboundFolderTest, ModeChoosesWhichNewApplicationsAreListed)
{
    struct Case {
        const char* mode;
        const char* passText;
        const char* taken;
        const char* left;
        const char* modeSaid;
    };
    const Case cases[] = {
        {"", "1. Looking for New Applications", "{M1}_APP.QVX", "{M2}_1AP.QVX", "BC"},
        {"BC", "1. Looking for New Applications", "{M1}_APP.QVX", "{M2}_1AP.QVX", "BC"},
        {"dc", "1. Looking for 1App Planning Applications", "{M2}_1AP.QVX", "{M1}_APP.QVX", "DC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        QDir(inbound).removeRecursively();
        QDir().mkpath(inbound);
        logged.clear();
        generalSettings().gstrMode = QLatin1String(c.mode);
        drop(QStringLiteral("{M1}_APP.QVX"), goodPackage(QStringLiteral("{M1}")));
        drop(QStringLiteral("{M2}_1AP.QVX"), goodPackage(QStringLiteral("{M2}")));
        EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        EXPECT_EQ(linesWith(QLatin1String(c.passText)), 1);
        EXPECT_EQ(linesWith(QStringLiteral("File found :") + QLatin1String(c.taken)), 1);
        EXPECT_EQ(linesWith(QStringLiteral("File found :") + QLatin1String(c.left)), 0);
        EXPECT_EQ(inboundTree(), QStringList{QLatin1String(c.left)});
        const QString said = QStringLiteral("WARN:1 new application package(s) of the other mode wait in the inbound "
                                            "folder and are not taken under MODE %1: %2")
                                 .arg(QLatin1String(c.modeSaid), QLatin1String(c.left));
        EXPECT_EQ(linesWith(said), 1) << loggedText().toStdString();
        logged.clear();
        EXPECT_TRUE(subProcessQVXFolder(nullptr));
        EXPECT_EQ(linesWith(said), 1);
    }
}

// MODE "DC" in any letter case picks the planning packages and registers them as such: the
// Planning Portal reference is read from the description.
TEST_P(InboundFolderTest, ModeDcInAnyCaseRegistersThePlanningReference)
{
    int taken = 0;
    for (const char* mode : {"DC", "dc", "Dc"}) {
        SCOPED_TRACE(mode);
        generalSettings().gstrMode = QLatin1String(mode);
        const QString ref = QStringLiteral("{D%1}").arg(++taken);
        QList<platform::ZipEntry> package = goodPackage(ref);
        package[0].data.replace("</BuildingApplication>", "<FORMATTEDREFNUM>PP-004" + QByteArray::number(taken)
                                                              + "</FORMATTEDREFNUM></BuildingApplication>");
        drop(ref + QStringLiteral("_1AP.QVX"), package);
        EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("PPREF"),
                               db().textEquals(QStringLiteral("KVNREF")), {ref}),
                  QVariantList{QStringLiteral("PP-004%1").arg(taken)});
    }
}

// Packages that cannot be handled leave the scan patterns for FAILED with their reason, get one
// problem mail, and nothing of them is written outside the inbound folder.
TEST_P(InboundFolderTest, PackagesThatCannotBeHandledGoToFailedWithTheirReason)
{
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Unzip/MaxEntries"), 4));
    struct Case {
        const char* name;
        std::function<void(InboundFolderTest&, const QString& file)> make;
        const char* reason;  // a text of FAILED/<file>.reason.txt
    };
    const QString file = QStringLiteral("{H1}_APP.QVX");
    const Case cases[] = {
        {"wrong password",
         [](InboundFolderTest& t, const QString& f) {
             t.drop(f, goodPackage(QStringLiteral("{H1}")), "not-the-password");
         },
         "Wrong package password"},
        {"damaged file",
         [](InboundFolderTest& t, const QString& f) { t.dropBytes(f, QByteArray("PK\x03\x04 this is no zip", 22)); },
         "Damaged package"},
        {"zip-slip",
         [](InboundFolderTest& t, const QString& f) {
             t.dropRaw(f, {{"QVX.XML", "x"}, {"../../evil.txt", "evil"}});
         },
         "Refused entry"},
        {"absolute name",
         [](InboundFolderTest& t, const QString& f) {
             t.dropRaw(f, {{"QVX.XML", "x"}, {"/tmp/evil.txt", "evil"}});
         },
         "Refused entry"},
        {"backslash folder",
         [](InboundFolderTest& t, const QString& f) {
             t.dropRaw(f, {{"QVX.XML", "x"}, {"..\\evil.txt", "evil"}});
         },
         "Refused entry"},
        {"nested folder",
         [](InboundFolderTest& t, const QString& f) {
             t.dropRaw(f, {{"QVX.XML", "x"}, {"docs/plan.pdf", "p"}});
         },
         "Refused entry"},
        {"link",
         [](InboundFolderTest& t, const QString& f) {
             t.dropRaw(f, {{"QVX.XML", "x"}, {"link", "/etc/passwd", S_IFLNK | 0777}});
         },
         "Refused entry"},
        {"entry bomb",
         [](InboundFolderTest& t, const QString& f) {
             t.dropRaw(f, {{"QVX.XML", "x"}, {"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}});
         },
         "too large"},
        {"no description",
         [](InboundFolderTest& t, const QString& f) {
             t.drop(f, {{QStringLiteral("PLAN1.PDF"), "p"}});
         },
         "holds no QVX.XML"},
        {"registration fails",
         [](InboundFolderTest& t, const QString& f) {
             t.drop(f,
                    {{QStringLiteral("QVX.XML"), description(QStringLiteral("{H1}"), {QStringLiteral("GONE.PDF")})}});
         },
         "registered partly: 0 of 1 documents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(central.path() + QStringLiteral("/QVX")).removeRecursively();
        QDir(m_store.path()).removeRecursively();
        QDir().mkpath(m_store.path());  // an empty mailbox again: a Store that is not there is refused
        QDir().mkpath(inbound);
        c.make(*this, file);
        EXPECT_FALSE(subProcessQVXFolder(nullptr));
        EXPECT_EQ(inboundTree(), (QStringList{QStringLiteral("FAILED"), QStringLiteral("FAILED/") + file,
                                              QStringLiteral("FAILED/") + file + QStringLiteral(".log.txt"),
                                              QStringLiteral("FAILED/") + file + QStringLiteral(".reason.txt")}));
        EXPECT_EQ(tree(central.path() + QStringLiteral("/QVX")).filter(QStringLiteral("evil")), QStringList());
        EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/evil.txt")));
        QFile reason(inbound + QStringLiteral("FAILED/") + file + QStringLiteral(".reason.txt"));
        ASSERT_TRUE(reason.open(QIODevice::ReadOnly));
        const QByteArray why = reason.readAll();
        EXPECT_TRUE(why.contains(c.reason)) << why.constData();
        const QList<QByteArray> mails = sentMails();
        ASSERT_EQ(mails.size(), 1);
        EXPECT_TRUE(mails[0].contains("Subject: Tavro Server had a problem processing a new application"));
        // FAILED is outside the patterns: a second scan meets nothing and mails nothing.
        logged.clear();
        EXPECT_TRUE(subProcessQVXFolder(nullptr));
        EXPECT_EQ(linesWith(QStringLiteral("File found :")), 0);
        EXPECT_EQ(sentMails().size(), 1);
    }
}

// NOTIFY, the problem mail's recipient, is read as a list as every setting that names recipients
// is; blanks alone name nobody, which a line of its own says, and the scan fails.
TEST_P(InboundFolderTest, TheProblemMailGoesToEachNotifyAddressAndBlanksAreSaid)
{
    const struct {
        const char* notify;
        QList<QByteArray> to;
    } cases[] = {
        {" notify@council.example; duty@council.example,", {"notify@council.example", "duty@council.example"}},
        {"                              ", {}},
    };
    const QString file = QStringLiteral("{N1}_APP.QVX");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notify);
        QDir(central.path() + QStringLiteral("/QVX")).removeRecursively();
        QDir(m_store.path()).removeRecursively();
        QDir().mkpath(m_store.path());  // an empty mailbox again: a Store that is not there is refused
        QDir().mkpath(inbound);
        logged.clear();
        generalSettings().gstrNotify = QLatin1String(c.notify);
        drop(file, {{QStringLiteral("OTHER.TXT"), "x"}});
        EXPECT_FALSE(subProcessQVXFolder(nullptr));
        EXPECT_TRUE(inboundTree().contains(QStringLiteral("FAILED/") + file));
        const QList<QByteArray> mails = sentMails();
        EXPECT_EQ(linesWith(QStringLiteral("ER:SENDCDOMESSAGE:RECIPIENT: NOTIFY NAMES NO MAIL ADDRESS")),
                  c.to.isEmpty() ? 1 : 0)
            << loggedText().toStdString();
        if (c.to.isEmpty()) {
            EXPECT_TRUE(mails.isEmpty());
            continue;
        }
        ASSERT_EQ(mails.size(), 1);
        const QByteArray head = mails[0].left(mails[0].indexOf("\r\n\r\n"));
        const QByteArray toLine =
            head.mid(head.indexOf("\nTo: "), head.indexOf("\nSubject: ") - head.indexOf("\nTo: "));
        for (const QByteArray& address : c.to)
            EXPECT_TRUE(toLine.contains(address)) << head.constData();
    }
}

// A package still being written reads as damaged: while it is fresh it waits, afterwards it goes
// to FAILED like any damaged package.
TEST_P(InboundFolderTest, AFreshDamagedPackageWaitsForTheNextScan)
{
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Intake/SettleSeconds"), 60));
    QByteArray half;
    {
        const QString whole = m_config.file("whole.qvx");
        ASSERT_TRUE(platform::writeZip(whole, goodPackage(QStringLiteral("{S1}")), intake::packagePassword().toUtf8()));
        QFile f(whole);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        half = f.readAll().left(40);
    }
    dropBytes(QStringLiteral("{S1}_APP.QVX"), half);
    EXPECT_TRUE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(linesWith(QStringLiteral("Package {S1}_APP.QVX may still be arriving, left for the next scan")), 1);
    EXPECT_TRUE(inboundTree().contains(QStringLiteral("{S1}_APP.QVX")));
    EXPECT_TRUE(sentMails().isEmpty());

    QFile f(inbound + QStringLiteral("{S1}_APP.QVX"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
    f.close();
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    EXPECT_TRUE(inboundTree().contains(QStringLiteral("FAILED/{S1}_APP.QVX")));
    EXPECT_EQ(sentMails().size(), 1);
}

// FAILED is a real folder of the inbound folder: a link in its place carries nothing away, and
// the package stays where it is.
TEST_P(InboundFolderTest, ALinkNamedFailedIsNotFollowed)
{
    test::TempDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), inbound + QStringLiteral("FAILED")));
    drop(QStringLiteral("{L1}_APP.QVX"), goodPackage(QStringLiteral("{L1}")), "wrong");
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    EXPECT_TRUE(QFile::exists(inbound + QStringLiteral("{L1}_APP.QVX")));
    EXPECT_EQ(tree(elsewhere.path()), QStringList());
    EXPECT_EQ(linesWith(QStringLiteral(
                  "ER:PACKAGE {L1}_APP.QVX COULD NOT BE MOVED TO FAILED AND STAYS IN THE INBOUND FOLDER")),
              1);
}

// A package put back that fails again finds its earlier reason and log in FAILED: it lies there
// under the next number, and its line (in the day's log and in its own log) names it so.
TEST_P(InboundFolderTest, APackageThatFailsAgainIsNamedAsItLiesInFailed)
{
    const QString file = QStringLiteral("{W1}_APP.QVX");
    drop(file, goodPackage(QStringLiteral("{W1}")), "wrong");
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(linesWith(QStringLiteral("ER:PACKAGE {W1}_APP.QVX MOVED TO FAILED: WRONG PACKAGE PASSWORD")), 1)
        << loggedText().toStdString();

    ASSERT_TRUE(QFile::rename(inbound + QStringLiteral("FAILED/") + file, inbound + file));  // put back
    logged.clear();
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(linesWith(QStringLiteral("ER:PACKAGE {W1}_APP.QVX MOVED TO FAILED AS {W1}_APP.QVX.2: WRONG PACKAGE")), 1)
        << loggedText().toStdString();
    EXPECT_EQ(inboundTree(), (QStringList{"FAILED", "FAILED/{W1}_APP.QVX.2", "FAILED/{W1}_APP.QVX.2.log.txt",
                                          "FAILED/{W1}_APP.QVX.2.reason.txt", "FAILED/{W1}_APP.QVX.log.txt",
                                          "FAILED/{W1}_APP.QVX.reason.txt"}));
    QFile lines(inbound + QStringLiteral("FAILED/{W1}_APP.QVX.2.log.txt"));
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(lines.readAll())
                    .contains(QStringLiteral("moved to FAILED as {W1}_APP.QVX.2:"), Qt::CaseInsensitive));
}

TEST_P(InboundFolderTest, TheProblemMailCarriesOnlyItsPackagesLines)
{
    drop(QStringLiteral("{GOOD-1}_APP.QVX"), goodPackage(QStringLiteral("{GOOD-1}")));
    drop(QStringLiteral("{BAD-2}_APP.QVX"), goodPackage(QStringLiteral("{BAD-2}")), "wrong");
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(subRows(), 1);
    const QList<QByteArray> mails = sentMails();
    ASSERT_EQ(mails.size(), 1);
    const QByteArray& mail = mails[0];
    EXPECT_TRUE(mail.contains("To: notify@council.example"))  // bare: it has no display name
        << mail.left(1500).constData();
    EXPECT_TRUE(mail.contains("Cc: support@maker.example")) << mail.left(1500).constData();
    EXPECT_TRUE(mail.contains("{BAD-2}_APP.QVX.log.txt"));

    QFile lines(inbound + QStringLiteral("FAILED/{BAD-2}_APP.QVX.log.txt"));
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    const QByteArray text = lines.readAll();
    EXPECT_TRUE(text.contains("\tFile found :{BAD-2}_APP.QVX\r\n")) << text.constData();
    EXPECT_TRUE(text.contains("WRONG PACKAGE PASSWORD")) << text.constData();
    EXPECT_FALSE(text.contains("GOOD-1")) << text.constData();
}

TEST_P(InboundFolderTest, ProblemMailTexts)
{
    SubLogRecord application;
    application.SubID = QStringLiteral("S7");
    application.BCREF = QStringLiteral("BC/7");
    const QString tail = QStringLiteral("Tavro Server will have attempted to notify Halvern of the problem\r\n\r\n"
                                        "To make sure the issue is being dealt with please call 0100 000000\r\n\r\n"
                                        "Problem occured at Borough in Department:BC");
    struct Case {
        PackageProblem problem;
        const char* subject;
        QString body;
    };
    const Case cases[] = {
        {PackageProblem::NewApplication, "application",
         QStringLiteral("Tavro server was processing a new application identified as {R}\r\n"
                        "When it encountered a problem which needs investigation.\r\n")
             + tail},
        {PackageProblem::AdditionalDocument, "additional document",
         QStringLiteral("Tavro server was processing a new additional document against an application S7\r\n"
                        "This has a back office ID of BC/7\r\nIt encountered a problem which needs investigation.\r\n")
             + tail},
        {PackageProblem::RevisedDocument, "revised document",
         QStringLiteral("Tavro server was processing a new revised document against an application S7\r\n"
                        "This has a back office ID of BC/7\r\nIt encountered a problem which needs investigation.\r\n")
             + tail},
        {PackageProblem::ReplacementDocument, "replacement document",
         QStringLiteral("Tavro server was processing a new replacement document against an application S7\r\n"
                        "This has a back office ID of BC/7\r\nIt encountered a problem which needs investigation.\r\n")
             + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        const MailJobRecord job =
            fnPackageProblemMail(c.problem, QStringLiteral("{R}"), application, QStringLiteral("/x.log"));
        EXPECT_EQ(job.Subject,
                  QStringLiteral("Tavro Server had a problem processing a new ") + QLatin1String(c.subject));
        EXPECT_EQ(job.Body, c.body);
        EXPECT_EQ(job.ToAddress, QStringLiteral("notify@council.example"));
        EXPECT_EQ(job.CcAddress, QStringLiteral("support@maker.example"));
        EXPECT_EQ(job.AttachmentPath, QStringLiteral("/x.log"));
    }
}

// Packages for applications already registered: what the scan does before the kind's handler.
TEST_P(InboundFolderTest, DocumentsForAnApplicationThatIsNotThereWait)
{
    drop(QStringLiteral("{NOPE-1}_ADD.QVX"), goodPackage(QStringLiteral("{NOPE-1}")));
    dropBytes(QStringLiteral("NOBRACES_REP.QVX"), "x");
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(linesWith(QStringLiteral("ERR: Application matching KVN Ref-{NOPE-1} Not found.")), 1);
    EXPECT_EQ(linesWith(QStringLiteral("WARN:Package name not accepted, file left in place: NOBRACES_REP.QVX")), 1);
    EXPECT_EQ(inboundTree(), (QStringList{QStringLiteral("NOBRACES_REP.QVX"), QStringLiteral("{NOPE-1}_ADD.QVX")}));
    EXPECT_TRUE(sentMails().isEmpty());
}

TEST_P(InboundFolderTest, ReferencesThatCouldLeaveTheFolderAreRefused)
{
    const QStringList names{QStringLiteral("{A\\..\\B}_APP.QVX"), QStringLiteral("{}_APP.QVX"),
                            QStringLiteral("{a b}_APP.QVX")};
    for (const QString& name : names)
        dropBytes(name, "x");
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    for (const QString& name : names)
        EXPECT_EQ(linesWith(QStringLiteral("Package name not accepted, file left in place: ") + name), 1)
            << name.toStdString();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(inboundTree(), expected);
    EXPECT_EQ(tree(central.path() + QStringLiteral("/QVX")).size(), names.size() + 1);
}

TEST_P(InboundFolderTest, ASecondScanWhileOneRunsIsRefused)
{
    mailClientSettings().gblnLogFiles = true;
    localConfig().gstrCentralPath = central.path();
    bool inner = true;
    setActivityListSink([&](const QString& line) {
        logged << line.section(QLatin1Char('\t'), 1);
        if (line.endsWith(QLatin1String("1. Looking for New Applications")))
            inner = subProcessQVXFolder(nullptr);
    });
    EXPECT_TRUE(subProcessQVXFolder(nullptr));
    EXPECT_FALSE(inner);
    QFile daily(fnDailyLogPath());
    ASSERT_TRUE(daily.open(QIODevice::ReadOnly));
    EXPECT_EQ(daily.readAll().count("\tER:A PREVIOUS INBOUND APP FOLDER SCAN IS ALREADY IN PROGRESS\r\n"), 1);
    EXPECT_EQ(linesWith(QStringLiteral(">>Starting Processing Inbound App Folder")), 1);
    // Once it ended, the next scan runs.
    EXPECT_TRUE(subProcessQVXFolder(nullptr));
}

// Another process scanning (cron beside the window, a second computer on the same central folder)
// holds the lock file in the inbound folder, and on the server kind the database's advisory lock;
// either refuses this process's scan and mailbox check and leaves the package alone.
TEST_P(InboundFolderTest, AScanOrMailboxCheckOfAnotherProcessRefusesThisOne)
{
    drop(QStringLiteral("{BC-1}_APP.QVX"), goodPackage(QStringLiteral("{BC-1}")));
    const auto refusedBoth = [&](const char* holder) {
        SCOPED_TRACE(holder);
        logged.clear();
        EXPECT_FALSE(subProcessQVXFolder(nullptr));
        EXPECT_EQ(logged
                      .filter(QStringLiteral("A previous Inbound App Folder scan is already in progress"),
                              Qt::CaseInsensitive)
                      .size(),
                  1);
        EXPECT_FALSE(subCheckMailBox(QStringLiteral("SUBMISSION")));
        EXPECT_EQ(linesWith(QStringLiteral("Checking MailBox")), 0);
        EXPECT_EQ(subRows(), 0);
        EXPECT_TRUE(QFile::exists(inbound + QStringLiteral("{BC-1}_APP.QVX")));
    };
    {
        // flock() of a second open file: what another process's lock looks like to this one.
        const int fd =
            ::open(QFile::encodeName(runLockPath(RunLockKind::Intake, inbound)).constData(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        refusedBoth("the lock file");
        ::close(fd);
    }
    if (GetParam() == platform::DbKind::Postgres) {
        platform::DbConnection other =
            platform::DbConnection::postgres(QStringLiteral("OtherComputer"), connections().sqlParams);
        ASSERT_TRUE(other.open());
        ASSERT_EQ(other.tryAdvisoryLock(runServerLockKey(RunLockKind::Intake, connections().sqlParams)).valueOr(false),
                  true);
        refusedBoth("the database's lock");
        other.remove();
    }
    logged.clear();
    EXPECT_TRUE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(subRows(), 1);
}

// The run locks in the central folder are shared by the installation's accounts: they are made
// with the folder's group and mode 0660, so another account of that group is refused only while a
// run holds the lock. A lock an earlier version left 0600 keeps its mode: a file the run did not
// make is never opened up.
TEST_P(InboundFolderTest, TheRunLocksTakeTheCentralFoldersGroup)
{
    const gid_t group = 4242;
    ASSERT_TRUE(QDir().mkpath(inbound));
    for (const QString& folder : {central.path(), inbound})
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), static_cast<uid_t>(-1), group), 0);
    const QString intakeLock = runLockPath(RunLockKind::Intake, inbound);
    const int old = ::open(QFile::encodeName(intakeLock).constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(old, 0);
    ::close(old);

    EXPECT_TRUE(subProcessQVXFolder(nullptr));
    const QString tasksLock = runLockPath(RunLockKind::Tasks, central.path());
    {
        const Outcome<RunLock> held = RunLock::acquire(RunLockKind::Tasks, central.path());
        ASSERT_TRUE(held.ok()) << held.error().toStdString();
    }
    for (const auto& [lock, mode, owner] :
         {std::tuple{intakeLock, 0600u, gid_t(::getegid())}, std::tuple{tasksLock, 0660u, group}}) {
        SCOPED_TRACE(lock.toStdString());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(lock).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_gid, owner);
    }
}

// A link or FIFO planted at the intake lock's name is never followed or waited on: the scan is
// refused with the lock named, the package stays and the outside file keeps its bytes.
TEST_P(InboundFolderTest, ALinkOrFifoAtTheIntakeLockRefusesTheScan)
{
    drop(QStringLiteral("{BC-2}_APP.QVX"), goodPackage(QStringLiteral("{BC-2}")));
    const QString lock = runLockPath(RunLockKind::Intake, inbound);
    const QString outside = central.path() + QStringLiteral("/outside.txt");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("outside") == 7);
    }
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        QFile::remove(lock);
        ASSERT_TRUE(fifo ? ::mkfifo(QFile::encodeName(lock).constData(), 0666) == 0 : QFile::link(outside, lock));
        logged.clear();
        EXPECT_FALSE(subProcessQVXFolder(nullptr));
        EXPECT_TRUE(loggedText().contains(lock, Qt::CaseInsensitive)) << loggedText().toStdString();
        EXPECT_EQ(subRows(), 0);
        EXPECT_TRUE(QFile::exists(inbound + QStringLiteral("{BC-2}_APP.QVX")));
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "outside");
    }
    ASSERT_TRUE(QFile::remove(lock));
    EXPECT_TRUE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(subRows(), 1);
}

// Registering marks are the account's own, kept in its own folder. Whatever stands at a mark's
// name in the shared inbound folder (where an older program kept them) is never read through,
// waited on, replaced or trusted: a link, a FIFO, another account's file, or a file of the
// server's own account that another account renamed there and wrote (an issued number, two
// interrupted runs). Each is logged and left as it is, and its package registers as a new arrival.
TEST_P(InboundFolderTest, AMarkInTheSharedInboundFolderIsNeverTrusted)
{
    issueSubmissionNumbers(5);
    const QString outside = central.path() + QStringLiteral("/outside.txt");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("2\r\n2\r\n") == 6);
    }
    enum class Kind { Link, Fifo, Ours, Theirs };
    const struct {
        const char* reference;
        Kind kind;
    } cases[] = {{"{BC-3}", Kind::Link}, {"{BC-4}", Kind::Fifo}, {"{BC-5}", Kind::Ours}, {"{BC-6}", Kind::Theirs}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        const QString file = QLatin1String(c.reference) + QStringLiteral("_APP.QVX");
        drop(file, goodPackage(QLatin1String(c.reference)));
        const QString mark = inbound + QLatin1Char('.') + file + intake::kRegisteringMarkSuffix;
        if (c.kind == Kind::Link || c.kind == Kind::Fifo) {
            ASSERT_TRUE(test::plant(c.kind == Kind::Link ? test::Plant::Link : test::Plant::Fifo, mark, outside));
        } else {
            ASSERT_TRUE(QFile::copy(outside, mark));
            ASSERT_TRUE(c.kind == Kind::Ours || test::giveToAnotherAccount(mark));
        }
        const int rows = subRows();
        logged.clear();
        EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        EXPECT_EQ(subRows(), rows + 1);
        EXPECT_TRUE(loggedText().contains(mark + QStringLiteral(" is not trusted"), Qt::CaseInsensitive))
            << loggedText().toStdString();
        EXPECT_EQ(linesWith(QStringLiteral("Assigning Tavro App ID of :2")), 0);
        EXPECT_FALSE(inboundTree().contains(QStringLiteral("FAILED/") + file)) << loggedText().toStdString();
        EXPECT_FALSE(inboundTree().contains(file));
        EXPECT_TRUE(QFileInfo(mark).isSymLink() || QFileInfo::exists(mark));
    }
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "2\r\n2\r\n");
}

// Receipts wait for the end of the pass that registered them and leave with its problem mails;
// a failed package in pass 1 and another in pass 3 give one mail each, at the end of each pass.
TEST_P(InboundFolderTest, ReceiptsAndProblemMailsLeaveAtTheEndOfTheirPass)
{
    sendReceipts();
    ASSERT_FALSE(HasFatalFailure());

    drop(QStringLiteral("{AB12-R1}_APP.QVX"), goodPackage(QStringLiteral("{AB12-R1}")));
    drop(QStringLiteral("{R2}_APP.QVX"), goodPackage(QStringLiteral("{R2}")), "wrong");
    drop(QStringLiteral("{AB12-R1}_ADD.QVX"),
         {{QStringLiteral("QVX.XML"), description(QStringLiteral("{AB12-R1}"), {QStringLiteral("GONE.PDF")})}});
    EXPECT_FALSE(subProcessQVXFolder(nullptr));

    const auto at = [this](const QString& line) { return logged.indexOf(line); };
    EXPECT_LT(at(QStringLiteral("App processed successfully")),
              at(QStringLiteral("About to send delayed Client Receipts or Loopback")));
    EXPECT_LT(at(QStringLiteral("Sending error/loopback emails")),
              at(QStringLiteral("1. Finished Processing New Applications")));
    EXPECT_LT(at(QStringLiteral("Problem processing Additional Docs")),
              logged.lastIndexOf(QStringLiteral("Sending error/loopback emails")));
    EXPECT_EQ(linesWith(QStringLiteral("Sending error/loopback emails")), 2);
    EXPECT_EQ(linesWith(QStringLiteral("Receipts is switched off")), 0);

    const QList<QByteArray> mails = sentMails();
    ASSERT_EQ(mails.size(), 3) << loggedText().toStdString();
    EXPECT_EQ(std::count_if(mails.begin(), mails.end(),
                            [](const QByteArray& m) { return m.contains("To: ann@example.org"); }),
              1);
    EXPECT_EQ(std::count_if(mails.begin(), mails.end(),
                            [](const QByteArray& m) { return m.contains("problem processing a new application"); }),
              1);
    EXPECT_EQ(
        std::count_if(mails.begin(), mails.end(),
                      [](const QByteArray& m) { return m.contains("problem processing a new additional document"); }),
        1);
    const QVariantList receipts = columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("RECEIPTREF"));
    ASSERT_EQ(receipts.size(), 1);
    EXPECT_FALSE(receipts[0].toString().isEmpty());
    EXPECT_NE(receipts[0].toString(), QStringLiteral("Disabled"));
    EXPECT_EQ(inboundTree().filter(QRegularExpression(QStringLiteral("^FAILED/[^/]*\\.QVX$"))),
              (QStringList{QStringLiteral("FAILED/{AB12-R1}_ADD.QVX"), QStringLiteral("FAILED/{R2}_APP.QVX")}));
}

// A receipt whose applicant's address the mail server refused, the office's copy taken, is not
// sent: the scan fails (a scheduled run ends with status 5) and the submission has its "Receipt not
// sent" row, as for a receipt that did not go at all.
TEST_P(InboundFolderTest, AReceiptTheApplicantDidNotGetFailsTheScan)
{
    sendReceipts();
    ASSERT_FALSE(HasFatalFailure());
    test::ScriptedSmtpServer smtp;
    ASSERT_TRUE(smtp.listening());
    openMailbox(smtp.url());
    const struct {
        const char* ref;
        const char* address;
        bool scanned;
    } cases[] = {{"{AB12-R7}", "ann@example.org", true}, {"{AB12-R8}", "refused.ann@example.org", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        QList<platform::ZipEntry> package = goodPackage(QLatin1String(c.ref));
        package[0].data.replace("ann@example.org", c.address);
        drop(QLatin1String(c.ref) + QStringLiteral("_APP.QVX"), package);
        EXPECT_EQ(subProcessQVXFolder(nullptr), c.scanned) << loggedText().toStdString();
        const QVariantList subId = columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID"),
                                                db().textEquals(QStringLiteral("KVNREF")), {QLatin1String(c.ref)});
        ASSERT_EQ(subId.size(), 1);
        const QVariantList rows = columnValues(server(QStringLiteral("ERRORLOG")), QStringLiteral("ERRORTYPE"),
                                               db().textEquals(QStringLiteral("SUBID")), {subId.first()});
        EXPECT_EQ(rows.count(QStringLiteral("SendReceipt")), c.scanned ? 0 : 1);
        ASSERT_FALSE(smtp.mails().isEmpty());
        EXPECT_TRUE(smtp.mails().last().recipients.contains(QStringLiteral("notify@council.example")));
        EXPECT_EQ(smtp.mails().last().recipients.contains(QLatin1String(c.address)), c.scanned);
    }
}

// A new application whose description can't be read keeps the number it was given: its row is
// stored, its receipt made (file and RECLOG row, no mail without an address) and its package kept
// in FAILED. Put back, it carries on under the same number: no second number, no second receipt.
TEST_P(InboundFolderTest, AnUnreadableApplicationKeepsItsNumberAndIsAnsweredOnce)
{
    sendReceipts();
    ASSERT_FALSE(HasFatalFailure());
    const QString file = QStringLiteral("{U1}_APP.QVX");
    drop(file,
         {{QStringLiteral("QVX.XML"), "<A><PhysicalDocuments><FileName>PLAN1.PDF</FileName></PhysicalDocuments></A>"},
          {QStringLiteral("PLAN1.PDF"), "plan"}});
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    for (const char* line : {"ER:UNABLE TO READ APPLICATION DETAILS UNDER APPLICATIONDETAILS IN XML FILE",
                             "ER:APPLICATION INVALID SO NOT PROCESSED", "ERR:App processing failed"})
        EXPECT_EQ(linesWith(QLatin1String(line)), 1) << line << "\n" << loggedText().toStdString();
    const QVariantList subIds = columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID"));
    ASSERT_EQ(subIds.size(), 1);
    const QString subId = subIds[0].toString();
    EXPECT_EQ(linesWith(QStringLiteral("Assigning Tavro App ID of :") + subId), 1);
    const auto receiptLog = [this](const char* column) {
        return columnValues(server(QStringLiteral("RECLOG")), QLatin1String(column));
    };
    EXPECT_EQ(receiptLog("SUBID"), QVariantList{subId});
    for (const char* empty : {"RECTO", "RECEMAIL", "KVNREF"})
        EXPECT_EQ(receiptLog(empty).value(0).toString(), QString()) << empty;
    EXPECT_TRUE(receiptLog("SUBRECDATE").value(0).toDateTime().isValid());  // when its number was issued
    EXPECT_EQ(receiptLog("RECSUBJECT"), QVariantList{QStringLiteral("Your Building Regulation application ") + subId
                                                     + QStringLiteral(" Receipt")});
    EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("RECEIPTREF")),
              receiptLog("SUBRECID"));
    EXPECT_TRUE(QFile::exists(central.path() + QStringLiteral("/RECEIPTS/") + subId + QStringLiteral(".HTM")));
    const QList<QByteArray> mails = sentMails();
    ASSERT_EQ(mails.size(), 1);  // the problem mail alone
    EXPECT_TRUE(mails[0].contains("problem processing a new application"));
    ASSERT_TRUE(inboundTree().contains(QStringLiteral("FAILED/") + file));

    // Put back by an operator.
    ASSERT_TRUE(QFile::rename(inbound + QStringLiteral("FAILED/") + file, inbound + file));
    logged.clear();
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(linesWith(QStringLiteral("Assigning Tavro App ID")), 0) << loggedText().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("carrying on under Tavro App ID ") + subId), 1);
    EXPECT_EQ(subRows(), 1);
    EXPECT_EQ(receiptLog("SUBID"), QVariantList{subId});
    EXPECT_EQ(linesWith(QStringLiteral("ER:LOADSUBLOG")), 0);  // the kept row reads whole
    EXPECT_TRUE(inboundTree().contains(QStringLiteral("FAILED/") + file + QStringLiteral(".2")));
}

// Further documents for an application the scan registered: a complete package is done and
// removed; the application's number of documents grows once.
TEST_P(InboundFolderTest, AdditionalDocumentsJoinTheApplicationOnce)
{
    drop(QStringLiteral("{AB12-D1}_APP.QVX"), goodPackage(QStringLiteral("{AB12-D1}")));
    ASSERT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    drop(QStringLiteral("{AB12-D1}_ADD.QVX"),
         {{QStringLiteral("QVX.XML"), description(QStringLiteral("{AB12-D1}"), {QStringLiteral("PLAN2.PDF")})},
          {QStringLiteral("PLAN2.PDF"), "plan two"}});
    EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    EXPECT_TRUE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("NUMDOCS")), QVariantList{3});
    EXPECT_EQ(inboundTree(), QStringList());
    EXPECT_EQ(tree(projectFolder).size(), 3);
    EXPECT_TRUE(sentMails().isEmpty());
}

// A package done before its unpacked folder went (the run ended between its commit and the
// removal): met again it is removed as registered, and the folder that run left goes with it.
TEST_P(InboundFolderTest, AFolderLeftByAnEndedRunGoesWithItsPackage)
{
    drop(QStringLiteral("{AB12-G1}_APP.QVX"), goodPackage(QStringLiteral("{AB12-G1}")));
    ASSERT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    const QString left = fnIntakeTempFolder() + QStringLiteral("TAVRO/.{AB12-G1}.0123456789abcdef");
    ASSERT_TRUE(QDir().mkpath(left));
    QFile unpacked(left + QStringLiteral("/QVX.XML"));
    ASSERT_TRUE(unpacked.open(QIODevice::WriteOnly));
    unpacked.close();

    drop(QStringLiteral("{AB12-G1}_APP.QVX"), goodPackage(QStringLiteral("{AB12-G1}")));
    EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    EXPECT_EQ(inboundTree(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(subRows(), 1);
}

// A further-documents package that lists no documents is neither done nor worth waiting for: it
// goes to FAILED with its reason, whatever its kind.
TEST_P(InboundFolderTest, FurtherDocumentsThatListNothing)
{
    drop(QStringLiteral("{AB12-E1}_APP.QVX"), goodPackage(QStringLiteral("{AB12-E1}")));
    ASSERT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    const QByteArray empty = "<BuildingApplication><ApplicationDetails/></BuildingApplication>";
    for (const char* kind : {"_REP", "_ADD", "_REV"}) {
        SCOPED_TRACE(kind);
        const QString name = QStringLiteral("{AB12-E1}") + QLatin1String(kind) + QStringLiteral(".QVX");
        drop(name, {{QStringLiteral("QVX.XML"), empty}});
        EXPECT_FALSE(subProcessQVXFolder(nullptr));
        EXPECT_FALSE(inboundTree().contains(name)) << loggedText().toStdString();
        QFile reason(inbound + QStringLiteral("FAILED/") + name + QStringLiteral(".reason.txt"));
        ASSERT_TRUE(reason.open(QIODevice::ReadOnly));
        EXPECT_TRUE(reason.readAll().contains("the package lists no documents"));
    }
    EXPECT_EQ(subRows(), 1);
    EXPECT_EQ(sentMails().size(), 3);
}

// A scan that ended part-way through a registration left its mark: the next scan keeps the
// package for an operator instead of deleting it as registered or registering it again.
TEST_P(InboundFolderTest, ARegistrationThatEndedPartWayIsKeptNotRepeated)
{
    drop(QStringLiteral("{P1}_APP.QVX"), goodPackage(QStringLiteral("{P1}")));
    ASSERT_TRUE(insert(server(QStringLiteral("SUBMISSIONLOG")), {{QStringLiteral("SUBID"), QStringLiteral("9")},
                                                                 {QStringLiteral("KVNREF"), QStringLiteral("{P1}")}}));
    issueSubmissionNumbers(9);
    QFile mark(markOf(QStringLiteral("{P1}_APP.QVX")));
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    mark.write("9\r\n1\r\n");
    mark.close();

    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(subRows(), 1);
    EXPECT_TRUE(inboundTree().contains(QStringLiteral("FAILED/{P1}_APP.QVX")));
    EXPECT_FALSE(inboundTree().contains(QStringLiteral("{P1}")));
    QFile reason(inbound + QStringLiteral("FAILED/{P1}_APP.QVX.reason.txt"));
    ASSERT_TRUE(reason.open(QIODevice::ReadOnly));
    EXPECT_TRUE(reason.readAll().contains("The registration of 9 ended part-way"));
    EXPECT_EQ(sentMails().size(), 1);
    EXPECT_FALSE(mark.exists());
}

// A run that ended part-way (stopped, or the handling threw) leaves the package's mark beside it.
// The next scan carries the registration on under the number the mark holds, never issuing
// another; a package whose registration ended part-way twice goes to FAILED untouched.
TEST_P(InboundFolderTest, ARegistrationEndedPartWayCarriesOnUnderItsNumberOnceThenFails)
{
    drop(QStringLiteral("{AB12-I1}_APP.QVX"), goodPackage(QStringLiteral("{AB12-I1}")));
    ASSERT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    const QString registered =
        columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID")).value(0).toString();
    struct Case {
        const char* file;
        QString subId;  // in the mark
        const char* attempts;
        bool carriedOn;
    };
    // Numbers the counter issued to runs that ended before their submission row was stored.
    issueSubmissionNumbers(80);
    const Case cases[] = {
        {"{N1}_APP.QVX", QStringLiteral("77"), "1", true},
        {"{N2}_APP.QVX", QStringLiteral("78"), "2", false},
        {"{AB12-I1}_ADD.QVX", registered, "2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = QString::fromUtf8(c.file);
        drop(file, goodPackage(file.section(QLatin1Char('_'), 0, 0)));
        QFile mark(markOf(file));
        ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
        mark.write(c.subId.toUtf8() + "\r\n" + c.attempts + "\r\n");
        mark.close();
        const int rowsBefore = subRows();
        logged.clear();

        EXPECT_EQ(subProcessQVXFolder(nullptr), c.carriedOn) << loggedText().toStdString();
        EXPECT_FALSE(mark.exists());
        if (c.carriedOn) {
            EXPECT_EQ(linesWith(QStringLiteral("Assigning Tavro App ID of :") + c.subId), 1);
            EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID"),
                                   db().textEquals(QStringLiteral("KVNREF")), {file.section(QLatin1Char('_'), 0, 0)}),
                      QVariantList{c.subId});
            EXPECT_FALSE(inboundTree().contains(file));
        } else {
            EXPECT_EQ(linesWith(QStringLiteral("Assigning Tavro App ID")), 0);
            EXPECT_EQ(subRows(), rowsBefore);
            EXPECT_TRUE(inboundTree().contains(QStringLiteral("FAILED/") + file));
            QFile reason(inbound + QStringLiteral("FAILED/") + file + QStringLiteral(".reason.txt"));
            ASSERT_TRUE(reason.open(QIODevice::ReadOnly));
            EXPECT_TRUE(reason.readAll().contains("ended part-way twice"));
        }
    }
}

// A mark's number that another submission holds meanwhile (a rolled-back run's number is issued
// again by the counter) is not the package's: the package takes a number of its own, and the
// other submission's attachment rows stay.
TEST_P(InboundFolderTest, AMarkedNumberHeldByAnotherSubmissionIsNotTakenOrCleared)
{
    drop(QStringLiteral("{AB12-J1}_APP.QVX"), goodPackage(QStringLiteral("{AB12-J1}")));
    ASSERT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    const QString held =
        columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID")).value(0).toString();
    ASSERT_FALSE(held.isEmpty());
    const auto attachRows = [&](const QString& subId) {
        return columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("ATTACHID"),
                            db().textEquals(QStringLiteral("SUBID")), {subId})
            .size();
    };
    const qsizetype heldRows = attachRows(held);
    ASSERT_GT(heldRows, 0);

    const QString file = QStringLiteral("{AB12-J2}_APP.QVX");
    drop(file, goodPackage(QStringLiteral("{AB12-J2}")));
    QFile mark(markOf(file));
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    mark.write(held.toUtf8() + "\r\n1\r\n");
    mark.close();
    logged.clear();

    EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    const QVariantList mine = columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID"),
                                           db().textEquals(QStringLiteral("KVNREF")), {QStringLiteral("{AB12-J2}")});
    ASSERT_EQ(mine.size(), 1);
    EXPECT_NE(mine.value(0).toString(), held);
    EXPECT_EQ(attachRows(held), heldRows);
    EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID"),
                           db().textEquals(QStringLiteral("SUBID")), {held})
                  .size(),
              1);
}

// A submission log that can't be read at the look-up of a mark's number tells nothing of who
// holds it: the package waits where it is, the rows of the submission that holds the number stay
// and its number is not taken, whether the read fails at the check before the registration or at
// the one after a number was issued. The next scan registers the package under a number of its own.
TEST_P(InboundFolderTest, AMarkedNumberIsNeitherClearedNorTakenWhileTheSubmissionLogCannotBeRead)
{
    // The case's database lacks the table SUBMISSIONLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    const QString submissionLog = server(QStringLiteral("SUBMISSIONLOG"));
    const auto attachRows = [&](const QString& subId) {
        return columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("ATTACHID"),
                            db().textEquals(QStringLiteral("SUBID")), {subId})
            .size();
    };
    for (const int failingRead : {1, 2}) {
        SCOPED_TRACE(failingRead);
        const QString ref = QStringLiteral("{AB12-L%1}").arg(failingRead);
        drop(ref + QStringLiteral("_APP.QVX"), goodPackage(ref));
        ASSERT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        const QString held =
            columnValues(submissionLog, QStringLiteral("SUBID"), db().textEquals(QStringLiteral("KVNREF")), {ref})
                .value(0)
                .toString();
        const qsizetype heldRows = attachRows(held);
        ASSERT_GT(heldRows, 0);

        const QString other = ref.chopped(1) + QStringLiteral("X}");
        const QString file = other + QStringLiteral("_APP.QVX");
        drop(file, goodPackage(other));
        QFile mark(markOf(file));
        const QByteArray marked = held.toUtf8() + "\r\n1\r\n";
        ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
        mark.write(marked);
        mark.close();
        loseTableAtLine(QStringLiteral("SLL:"), submissionLog, failingRead);

        EXPECT_FALSE(subProcessQVXFolder(nullptr));
        EXPECT_EQ(linesWith(QStringLiteral("ER:PACKAGE ") + file.toUpper() + QStringLiteral(" LEFT FOR THE NEXT SCAN")),
                  1)
            << loggedText().toStdString();
        ASSERT_TRUE(putTableBack(submissionLog));
        EXPECT_EQ(attachRows(held), heldRows);
        EXPECT_TRUE(inboundTree().contains(file));
        EXPECT_FALSE(inboundTree().contains(QStringLiteral("FAILED/") + file));
        ASSERT_TRUE(mark.open(QIODevice::ReadOnly));
        EXPECT_EQ(mark.readAll(), marked);  // no start was counted
        mark.close();

        EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        const QVariantList mine =
            columnValues(submissionLog, QStringLiteral("SUBID"), db().textEquals(QStringLiteral("KVNREF")), {other});
        ASSERT_EQ(mine.size(), 1);
        EXPECT_NE(mine.value(0).toString(), held);
        EXPECT_EQ(attachRows(held), heldRows);
        EXPECT_EQ(
            columnValues(submissionLog, QStringLiteral("KVNREF"), db().textEquals(QStringLiteral("SUBID")), {held}),
            QVariantList{ref});
        EXPECT_FALSE(inboundTree().contains(file));
    }
}

// Further documents whose application can't be read at the moment (the look-up of its reference
// or the read of its row): the package waits where it is (no FAILED, no problem mail) and the scan
// fails; the next scan adds the documents once.
TEST_P(InboundFolderTest, FurtherDocumentsWaitWhileTheirApplicationCannotBeRead)
{
    // The case's database lacks the table SUBMISSIONLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    const QString submissionLog = server(QStringLiteral("SUBMISSIONLOG"));
    int round = 0;
    for (const char* failingRead : {"File found :", "SLL:"}) {
        SCOPED_TRACE(failingRead);
        const QString ref = QStringLiteral("{AB12-M%1}").arg(++round);
        drop(ref + QStringLiteral("_APP.QVX"), goodPackage(ref));
        ASSERT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        const QString file = ref + QStringLiteral("_ADD.QVX");
        drop(file, {{QStringLiteral("QVX.XML"), description(ref, {QStringLiteral("PLAN2.PDF")})},
                    {QStringLiteral("PLAN2.PDF"), "plan two"}});
        const qsizetype mailsBefore = sentMails().size();
        const qsizetype filesBefore = tree(projectFolder).size();
        loseTableAtLine(QLatin1String(failingRead) + (round == 1 ? file : QString()), submissionLog);

        EXPECT_FALSE(subProcessQVXFolder(nullptr));
        EXPECT_EQ(linesWith(QStringLiteral("ER:PACKAGE ") + file.toUpper() + QStringLiteral(" LEFT FOR THE NEXT SCAN")),
                  1)
            << loggedText().toStdString();
        ASSERT_TRUE(putTableBack(submissionLog));
        EXPECT_EQ(inboundTree(), QStringList{file});
        EXPECT_EQ(sentMails().size(), mailsBefore);
        const auto numDocs = [&] {
            return columnValues(submissionLog, QStringLiteral("NUMDOCS"), db().textEquals(QStringLiteral("KVNREF")),
                                {ref});
        };
        EXPECT_EQ(numDocs(), QVariantList{2});

        EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        EXPECT_EQ(numDocs(), QVariantList{3});
        EXPECT_EQ(inboundTree(), QStringList());
        EXPECT_EQ(tree(projectFolder).size(), filesBefore + 1);
    }
}

// A loopback request is answered in pass 5 even with receipts and AutoTempDelete off, and the
// request file goes whatever AutoTempDelete says.
TEST_P(InboundFolderTest, ALoopbackRequestIsAnsweredInTheLastPass)
{
    generalSettings().gblnAutoTempDelete = false;
    generalSettings().gstrSubsRootDir = central.path() + QStringLiteral("/subs/");
    ASSERT_TRUE(QDir().mkpath(central.path() + QStringLiteral("/subs")));
    ASSERT_TRUE(platform::SettingsFile::setValue(acceptedSendersKey(), QStringLiteral("@council.example")));
    dropBytes(QStringLiteral("LOOPBACK.TXT"), "UNIQUEID=ID-7\r\nEMAILRETURN== ops@council.example\r\n");
    EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    EXPECT_EQ(inboundTree(), QStringList());
    EXPECT_LT(logged.indexOf(QStringLiteral("5. Looking for Loopback Test")),
              logged.indexOf(QStringLiteral("File found :LOOPBACK.TXT")));
    const QList<QByteArray> mails = sentMails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0].contains("Subject: TAVRO Loopback reply from Borough"));
    EXPECT_TRUE(mails[0].contains("\r\nTVQ Version-") || mails[0].contains("\nTVQ Version-"));
}

// Without a folder for its XML (a new installation has no SUBSROOTDIR) the reply still goes, without
// the XML; the error line says why and the scan fails.
TEST_P(InboundFolderTest, ALoopbackReplyWhoseXmlCannotBeWrittenGoesWithoutIt)
{
    generalSettings().gstrSubsRootDir.clear();
    ASSERT_TRUE(platform::SettingsFile::setValue(acceptedSendersKey(), QStringLiteral("@council.example")));
    dropBytes(QStringLiteral("LOOPBACK.TXT"), "UNIQUEID=ID-8\r\nEMAILRETURN== ops@council.example\r\n");
    EXPECT_FALSE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    EXPECT_EQ(inboundTree(), QStringList());
    EXPECT_EQ(linesWith(QStringLiteral("ER:SUBREADLOOPBACKFILE:SUBSROOTDIR OF GENERALSETTINGS DOES NOT NAME AN "
                                       "ABSOLUTE FOLDER; THE LOOPBACK REPLY GOES WITHOUT IT")),
              1)
        << loggedText().toStdString();
    const QList<QByteArray> mails = sentMails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0].contains("Subject: TAVRO Loopback reply from Borough"));
    EXPECT_FALSE(mails[0].contains(".xml")) << "no XML attached";
}

// A package whose second document the register refuses goes to FAILED; its reason file and its
// problem mail name that document and the step that refused it, not only the application.
TEST_P(InboundFolderTest, TheReasonNamesTheDocumentAndTheStepThatFailed)
{
    // The scan's submission number is the one after this; its plan's number is taken already.
    const QString issued = GetRecID(QStringLiteral("SUB"));
    static const QRegularExpression lastDigits(QStringLiteral("(\\d+)$"));
    const QRegularExpressionMatch m = lastDigits.match(issued);
    ASSERT_TRUE(m.hasMatch()) << issued.toStdString();
    const QString next = issued.left(m.capturedStart(1)) + QString::number(m.captured(1).toLongLong() + 1);
    const QString plan = next + QStringLiteral("-2-PLAN1/A");
    ASSERT_TRUE(insert(main(QStringLiteral("NEWMAIN")), {{QStringLiteral("DWGNO"), plan},
                                                         {QStringLiteral("SHEETNO"), QStringLiteral("01")},
                                                         {QStringLiteral("DBSOURCE"), QStringLiteral("MAIN")}}));
    drop(QStringLiteral("{R2}_APP.QVX"), goodPackage(QStringLiteral("{R2}")));
    EXPECT_FALSE(subProcessQVXFolder(nullptr));

    QFile reasonFile(inbound + QStringLiteral("FAILED/{R2}_APP.QVX.reason.txt"));
    ASSERT_TRUE(reasonFile.open(QIODevice::ReadOnly)) << inboundTree().join(QLatin1Char(' ')).toStdString();
    const QString reason = QString::fromUtf8(reasonFile.readAll());
    EXPECT_TRUE(reason.contains(QStringLiteral("fnSaveDoc:") + plan + QStringLiteral(": not saved")))
        << reason.toStdString();
    const QList<QByteArray> mails = sentMails();
    ASSERT_EQ(mails.size(), 1);
    const QString text = mailreader::parseMimeMessage(mails[0]).text;
    EXPECT_TRUE(text.contains(QStringLiteral("fnSaveDoc:") + plan + QStringLiteral(": not saved")))
        << text.toStdString();
}

// A project folder kept from another system (a drive letter, a UNC name, a relative path) is not
// made below the folder the run started in: the package goes to FAILED with a reason naming the
// project and the folder as the register keeps it, and nothing is written where the run started.
TEST_P(InboundFolderTest, AProjectFolderThatIsNotAbsoluteIsRefusedNeverMade)
{
    test::TempDir started;
    const struct Back {
        QString to = QDir::currentPath();
        ~Back() { QDir::setCurrent(to); }
    } back;
    ASSERT_TRUE(QDir::setCurrent(started.path()));
    const struct {
        const char* folder;
    } cases[] = {{"N:\\TAVRO\\PROJECTS\\SAMPLE\\"}, {"PROJECTS/SAMPLE/"}, {"\\\\server\\share\\SAMPLE"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = QString::fromLatin1(c.folder);
        ASSERT_TRUE(db().exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                  .arg(db().quoteName(main(QStringLiteral("PROJECTBL"))), db().quoteName("Path")),
                              {folder}));
        const QString file = QStringLiteral("{AB12-P%1}_APP.QVX").arg(++n);
        drop(file, goodPackage(QStringLiteral("{AB12-P%1}").arg(n)));
        EXPECT_FALSE(subProcessQVXFolder(nullptr));

        EXPECT_EQ(tree(started.path()), QStringList());
        EXPECT_EQ(tree(projectFolder), QStringList());
        QFile reasonFile(inbound + QStringLiteral("FAILED/") + file + QStringLiteral(".reason.txt"));
        ASSERT_TRUE(reasonFile.open(QIODevice::ReadOnly)) << inboundTree().join(QLatin1Char(' ')).toStdString();
        const QString reason = QString::fromUtf8(reasonFile.readAll());
        EXPECT_TRUE(reason.contains(
            QStringLiteral("The folder %1 of project BC is not an absolute path").arg(platform::typedWord(folder))))
            << reason.toStdString();
    }
}

// A revision the register refuses fails its package the same way: the reason file and the problem
// mail name the earlier document and the step that refused its new revision, which is not made.
TEST_P(InboundFolderTest, ARefusedRevisionNamesTheDocumentAndTheStep)
{
    addArchiveRegister();  // where the file numbers in use are looked up, and the earlier revision goes
    ASSERT_FALSE(HasFatalFailure());
    drop(QStringLiteral("{AB12-V1}_APP.QVX"), goodPackage(QStringLiteral("{AB12-V1}")));
    ASSERT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    const QString plan =
        columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID")).value(0).toString()
        + QStringLiteral("-2-PLAN1");
    struct Case {
        const char* name;
        const char* revision;
        std::function<void()> arrange;
        QString expected;  // a text of the reason and the mail
    };
    const Case cases[] = {
        {"new number taken", "B",
         [&] {
             ASSERT_TRUE(
                 insert(main(QStringLiteral("NEWMAIN")), {{QStringLiteral("DWGNO"), plan + QStringLiteral("/B")},
                                                          {QStringLiteral("SHEETNO"), QStringLiteral("01")},
                                                          {QStringLiteral("DBSOURCE"), QStringLiteral("MAIN")}}));
         },
         plan + QStringLiteral("/A: not revised: subImportNewRevAndArchiveOld:") + plan
             + QStringLiteral("/B sheet 01 is already registered")},
        {"new file can't be stored", "C",
         [&] { ASSERT_TRUE(QDir().mkpath(projectFolder + QLatin1Char('/') + plan + QStringLiteral("_01_C.PDF"))); },
         plan + QStringLiteral("/A: not revised: fnStageCopy:")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const QString name = QStringLiteral("{AB12-V1}_REV.QVX");
        const QByteArray xml = QByteArray("<R><PhysicalDocuments><FileName>PLAN1.PDF</FileName><DocNo>PLAN1</DocNo>"
                                          "<SheetNo>01</SheetNo><RevNo>")
                               + c.revision + "</RevNo></PhysicalDocuments></R>";
        drop(name, {{QStringLiteral("QVX.XML"), xml}, {QStringLiteral("PLAN1.PDF"), "revised plan"}});
        const qsizetype mailsBefore = sentMails().size();
        EXPECT_FALSE(subProcessQVXFolder(nullptr));

        QFile reasonFile(inbound + QStringLiteral("FAILED/") + name + QStringLiteral(".reason.txt"));
        ASSERT_TRUE(reasonFile.open(QIODevice::ReadOnly)) << inboundTree().join(QLatin1Char(' ')).toStdString();
        const QString reason = QString::fromUtf8(reasonFile.readAll());
        EXPECT_TRUE(reason.contains(c.expected)) << reason.toStdString();
        const QList<QByteArray> mails = sentMails();
        ASSERT_EQ(mails.size(), mailsBefore + 1);
        const QString text = mailreader::parseMimeMessage(mails.last()).text;
        EXPECT_TRUE(text.contains(c.expected)) << text.toStdString();
        EXPECT_EQ(columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("DWGNO"),
                               db().textEquals(QStringLiteral("DWGNO")), {plan + QStringLiteral("/A")}),
                  QVariantList{plan + QStringLiteral("/A")});
        ASSERT_TRUE(QFile::remove(inbound + QStringLiteral("FAILED/") + name));
        reasonFile.close();
        ASSERT_TRUE(QFile::remove(reasonFile.fileName()));
        QFile::remove(inbound + QStringLiteral("FAILED/") + name + QStringLiteral(".log.txt"));
    }
}

TAVRO_INSTANTIATE_BACKENDS(InboundFolderTest);

}  // namespace
}  // namespace tavro
