// Never twice through the package record: a package of documents met again (a second copy, a
// scan that ended at its delete, a mail read again after it was linked) changes nothing; a new
// application stopped part-way carries on under its number when put back, with one receipt; a
// receipt due when a scan ended is sent by the next one, once.
#include "inboundfixture.h"
#include "store/fieldmaps.h"
#include "store/receiptlog.h"
#include "submission/packagerecord.h"
#include "submission/receipts.h"
#include "support/statementfaults.h"

#include <functional>

namespace tavro {
namespace {

class PackageRecordTest : public InboundFolderTest {
protected:
    void SetUp() override
    {
        InboundFolderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        addArchiveRegister();
        sendReceipts();
    }

    // What the register and the logs hold, to compare before and after.
    QStringList registered()
    {
        QStringList state;
        for (const QVariant& v :
             columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("DWGNO"), QStringLiteral("1=1 ORDER BY 1")))
            state << QStringLiteral("doc ") + v.toString();
        for (const QVariant& v : columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("DWGNO"),
                                              QStringLiteral("1=1 ORDER BY 1")))
            state << QStringLiteral("row ") + v.toString();
        for (const QVariant& v : columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("NUMDOCS")))
            state << QStringLiteral("numdocs ") + v.toString();
        for (const QString& f : tree(projectFolder))
            state << QStringLiteral("file ") + f;
        return state;
    }
    int receiptMails() const
    {
        const QList<QByteArray> mails = sentMails();
        return int(std::count_if(mails.begin(), mails.end(),
                                 [](const QByteArray& m) { return m.contains("To: ann@example.org"); }));
    }
    QStringList waiting() const { return inboundTree().filter(QRegularExpression(QStringLiteral("\\.QVX$"))); }
    int receiptRows() { return int(columnValues(server(QStringLiteral("RECLOG")), QStringLiteral("SUBID")).size()); }
    QString onlySubId()
    {
        const QVariantList ids = columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID"));
        return ids.size() == 1 ? ids.first().toString() : QString();
    }
    QByteArray reasonOf(const QString& name)
    {
        QFile f(inbound + QStringLiteral("FAILED/") + name + QStringLiteral(".reason.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A submission S<n> of ann's whose receipt is due; its SubID is empty when it was not saved.
    SubLogRecord dueReceipt(int n)
    {
        SubLogRecord s;
        s.SubID = QStringLiteral("S%1").arg(n);
        s.KVNRef = QStringLiteral("{AB12-Q%1}").arg(n);
        s.MailAddress = QStringLiteral("SMTP:ann@example.org");
        s.MailDate = QDateTime::currentDateTime();
        PackageRecord r;
        r.subId = s.SubID;
        r.hash = QStringLiteral("h%1").arg(n);
        r.reference = s.KVNRef;
        r.kind = QStringLiteral("_APP");
        r.receiptDue = true;
        if (!saveWithPackageRecord(&s, r).ok())
            s.SubID.clear();
        return s;
    }
    void putBack(const QString& name)
    {
        ASSERT_TRUE(QFile::rename(inbound + QStringLiteral("FAILED/") + name, inbound + name));
        for (const char* tail : {".reason.txt", ".log.txt"})
            QFile::remove(inbound + QStringLiteral("FAILED/") + name + QLatin1String(tail));
    }
};

QByteArray revisedPlan(const char* revision)
{
    return QByteArray("<BuildingApplication><ApplicationDetails/><PhysicalDocuments><FileName>PLAN1.PDF</FileName>"
                      "<DocNo>PLAN1</DocNo><SheetNo>01</SheetNo><RevNo>")
           + revision + "</RevNo></PhysicalDocuments></BuildingApplication>";
}

// The same package of documents met a second time: after a finished scan, or again after a scan
// that ended before its delete, or linked again from a mail that was read twice. It is removed as
// done and nothing it registered is registered again.
TEST_P(PackageRecordTest, APackageOfDocumentsMetAgainIsRemovedAsDone)
{
    struct Case {
        const char* kind;
        QList<platform::ZipEntry> entries;
    };
    const Case cases[] = {
        {"_ADD",
         {{QStringLiteral("QVX.XML"), description(QString(), {QStringLiteral("PLAN2.PDF")})},
          {QStringLiteral("PLAN2.PDF"), "plan two"}}},
        {"_REP",
         {{QStringLiteral("QVX.XML"), description(QString(), {QStringLiteral("PLAN1.PDF")})},
          {QStringLiteral("PLAN1.PDF"), "new plan"}}},
        {"_REV", {{QStringLiteral("QVX.XML"), revisedPlan("B")}, {QStringLiteral("PLAN1.PDF"), "revised plan"}}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const QString ref = QStringLiteral("{AB12-M%1}").arg(++round);
        drop(ref + QStringLiteral("_APP.QVX"), goodPackage(ref));
        ASSERT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        const QString name = ref + QLatin1String(c.kind) + QStringLiteral(".QVX");
        drop(name, c.entries);
        const QByteArray bytes = [&] {
            QFile f(inbound + name);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        ASSERT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        const QStringList once = registered();
        ASSERT_EQ(inboundTree(), QStringList());

        logged.clear();
        dropBytes(name, bytes);
        EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        EXPECT_EQ(registered(), once);
        EXPECT_EQ(linesWith(QStringLiteral(" already; removed as done")), 1) << loggedText().toStdString();
        EXPECT_EQ(inboundTree(), QStringList());
        EXPECT_EQ(receiptRows(), round);
    }
}

// A package log made before additional packages kept their running numbers is given the column
// at its first use: an _ADD then registers and records its numbers, and met again is done.
TEST_P(PackageRecordTest, AnOlderPackageLogIsGivenTheColumnOfTheRunningNumbers)
{
    ASSERT_TRUE(db().dropColumn(server(QStringLiteral("PACKAGELOG")), QStringLiteral("FirstDocNo")))
        << db().lastError().text.toStdString();
    resetPackageRecordState();
    const QString ref = QStringLiteral("{AB12-M9}");
    drop(ref + QStringLiteral("_APP.QVX"), goodPackage(ref));
    ASSERT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    const QString name = ref + QStringLiteral("_ADD.QVX");
    drop(name, {{QStringLiteral("QVX.XML"), description(QString(), {QStringLiteral("PLAN2.PDF")})},
                {QStringLiteral("PLAN2.PDF"), "plan two"}});
    const QByteArray bytes = [&] {
        QFile f(inbound + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    EXPECT_EQ(columnValues(server(QStringLiteral("PACKAGELOG")), QStringLiteral("FirstDocNo"),
                           db().textEquals(QStringLiteral("Kind")), {QStringLiteral("_ADD")}),
              QVariantList{3});
    const QStringList once = registered();
    dropBytes(name, bytes);
    EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    EXPECT_EQ(registered(), once);
    EXPECT_EQ(linesWith(QStringLiteral(" already; removed as done")), 1) << loggedText().toStdString();
}

// Documents that fail leave the new application registered partly: it keeps its number, its row
// and its one receipt, and waits in FAILED. Put back as it is it fails again the same way; put
// back once the cause is mended it carries on under the same number, and no second receipt goes.
TEST_P(PackageRecordTest, AnApplicationRegisteredPartlyCarriesOnUnderItsNumberWhenPutBack)
{
    const QString name = QStringLiteral("{AB12-H1}_APP.QVX");
    ASSERT_TRUE(
        db().exec(QStringLiteral("UPDATE %1 SET %2 = ''")
                      .arg(db().quoteName(main(QStringLiteral("PROJECTBL"))), db().quoteName(QStringLiteral("Path")))));
    drop(name, goodPackage(QStringLiteral("{AB12-H1}")));
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    const QString subId = onlySubId();
    ASSERT_FALSE(subId.isEmpty());
    EXPECT_TRUE(reasonOf(name).contains("registered partly: 0 of 2 documents")) << reasonOf(name).constData();
    EXPECT_EQ(receiptMails(), 1);
    EXPECT_EQ(receiptRows(), 1);

    putBack(name);
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(onlySubId(), subId);
    EXPECT_TRUE(reasonOf(name).contains("registered partly: 0 of 2 documents"));
    EXPECT_EQ(linesWith(QStringLiteral(" was registered partly; carrying on under Tavro App ID ") + subId), 1);

    ASSERT_TRUE(
        db().exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                      .arg(db().quoteName(main(QStringLiteral("PROJECTBL"))), db().quoteName(QStringLiteral("Path"))),
                  {projectFolder}));
    putBack(name);
    EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    EXPECT_EQ(onlySubId(), subId);
    EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("NUMDOCS")), QVariantList{2});
    EXPECT_EQ(columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("DWGNO")).size(), 2);
    EXPECT_EQ(tree(projectFolder).size(), 2);
    EXPECT_EQ(waiting(), QStringList());
    EXPECT_EQ(receiptMails(), 1);
    EXPECT_EQ(receiptRows(), 1);

    // Registered whole now: a further copy is the duplicate it always was.
    drop(name, goodPackage(QStringLiteral("{AB12-H1}")));
    EXPECT_TRUE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(waiting(), QStringList());
    EXPECT_EQ(onlySubId(), subId);
    EXPECT_EQ(receiptMails(), 1);
}

// An application registered partly and put back, whose submission log can't be read when its
// reference is looked up or its row read to carry on: it waits where it is, neither removed as
// registered nor counted as a start, and the scan after the log is back carries it on under its
// number with no second receipt.
TEST_P(PackageRecordTest, AnApplicationRegisteredPartlyWaitsWhileItsSubmissionCannotBeRead)
{
    // The case's database lacks the table SUBMISSIONLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    const QString name = QStringLiteral("{AB12-H2}_APP.QVX");
    const auto setProjectPath = [&](const QString& path) {
        return db().exec(
            QStringLiteral("UPDATE %1 SET %2 = ?")
                .arg(db().quoteName(main(QStringLiteral("PROJECTBL"))), db().quoteName(QStringLiteral("Path"))),
            {path});
    };
    ASSERT_TRUE(setProjectPath(QString()));
    drop(name, goodPackage(QStringLiteral("{AB12-H2}")));
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    const QString subId = onlySubId();
    ASSERT_FALSE(subId.isEmpty());
    ASSERT_EQ(receiptMails(), 1);
    ASSERT_TRUE(setProjectPath(projectFolder));
    putBack(name);

    const QString log = server(QStringLiteral("SUBMISSIONLOG"));
    for (const char* failingRead : {" exists as sub ", "SLL:"}) {
        SCOPED_TRACE(failingRead);
        // Under SQLite the existence check still holds its statement, and so the file, while it
        // writes its line: the table can be renamed there only on the server.
        if (GetParam() == platform::DbKind::Sqlite && failingRead[0] == ' ')
            continue;
        loseTableAtLine(QLatin1String(failingRead), log);
        EXPECT_FALSE(subProcessQVXFolder(nullptr));
        EXPECT_EQ(linesWith(QStringLiteral("ER:PACKAGE ") + name.toUpper() + QStringLiteral(" LEFT FOR THE NEXT SCAN")),
                  1)
            << loggedText().toStdString();
        ASSERT_TRUE(putTableBack(log));
        EXPECT_EQ(waiting(), QStringList{name});
        EXPECT_FALSE(QFile::exists(inbound + QLatin1Char('.') + name + QStringLiteral(".registering")));
        logged.clear();
    }

    EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral(" was registered partly; carrying on under Tavro App ID ") + subId), 1);
    EXPECT_EQ(onlySubId(), subId);
    EXPECT_EQ(tree(projectFolder).size(), 2);
    EXPECT_EQ(waiting(), QStringList());
    EXPECT_EQ(receiptMails(), 1);
    EXPECT_EQ(receiptRows(), 1);
}

// A scan that ended after a registration and before its sending step left the receipt due: the
// next scan sends it, once; one that ended after the receipt was logged but before the submission
// was saved with its number sends none.
TEST_P(PackageRecordTest, AReceiptDueIsSentOnceByTheNextScan)
{
    struct Case {
        const char* name;
        bool logged;  // the receipt log holds the receipt already
        int mails;
    };
    const Case cases[] = {{"not sent yet", false, 1}, {"logged, number not saved", true, 0}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SubLogRecord s = dueReceipt(++round);
        ASSERT_FALSE(s.SubID.isEmpty());
        if (c.logged) {
            ReceiptRecord receipt;
            receipt.SubRecID = QStringLiteral("R%1").arg(round);
            receipt.SubID = s.SubID;
            ASSERT_TRUE(SaveReceiptLog(receipt).ok());
        }
        const int mailsBefore = receiptMails();
        const int rowsBefore = receiptRows();
        EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        EXPECT_TRUE(subProcessQVXFolder(nullptr));
        EXPECT_EQ(receiptMails() - mailsBefore, c.mails);
        EXPECT_EQ(receiptRows() - rowsBefore, c.logged ? 0 : 1);
        const auto due = receiptsDue();
        ASSERT_TRUE(due.ok());
        EXPECT_TRUE(due->isEmpty());
    }
}

// A receipt that did not go for a fault of the installation (a file where the RECEIPTS folder
// should be, the template gone) is not recorded: the scan fails and the receipt stays due; the
// first scan after the mend sends it, once, with one receipt row and the number in its submission.
TEST_P(PackageRecordTest, AReceiptThatDidNotGoStaysDueAndGoesOnceAfterTheMend)
{
    const QString templateFile = central.file(QStringLiteral("BORDERS/RECEIPT.HTM"));
    const struct {
        const char* fault;
        std::function<bool()> spoil;
        std::function<bool()> mend;
    } cases[] = {
        {"RECEIPTS is a file", [&] { return central.write(QStringLiteral("RECEIPTS"), "not a folder"); },
         [&] { return QFile::remove(central.file(QStringLiteral("RECEIPTS"))); }},
        {"the template is gone", [&] { return QFile::rename(templateFile, templateFile + QStringLiteral(".away")); },
         [&] { return QFile::rename(templateFile + QStringLiteral(".away"), templateFile); }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const SubLogRecord s = dueReceipt(++round);
        ASSERT_FALSE(s.SubID.isEmpty());
        const int mailsBefore = receiptMails();
        const int rowsBefore = receiptRows();
        ASSERT_TRUE(c.spoil());
        logged.clear();
        EXPECT_FALSE(subProcessQVXFolder(nullptr));
        EXPECT_FALSE(subProcessQVXFolder(nullptr));
        EXPECT_EQ(receiptMails(), mailsBefore);
        EXPECT_EQ(receiptRows(), rowsBefore);
        EXPECT_EQ(receiptsDue().valueOr({}), QStringList{s.SubID});
        const auto stored = LoadSubLog(s.SubID);
        ASSERT_TRUE(stored.ok() && stored->has_value());
        EXPECT_TRUE((*stored)->ReceiptRef.isEmpty());

        ASSERT_TRUE(c.mend());
        logged.clear();
        EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        EXPECT_TRUE(subProcessQVXFolder(nullptr));
        EXPECT_EQ(receiptMails() - mailsBefore, 1);
        EXPECT_EQ(receiptRows() - rowsBefore, 1);
        EXPECT_EQ(receiptsDue().valueOr({QStringLiteral("unread")}), QStringList());
        const auto sent = LoadSubLog(s.SubID);
        ASSERT_TRUE(sent.ok() && sent->has_value());
        EXPECT_EQ(columnValues(server(QStringLiteral("RECLOG")), QStringLiteral("SUBRECID"),
                               db().textEquals(QStringLiteral("SUBID")), {s.SubID}),
                  QVariantList{(*sent)->ReceiptRef});
    }
}

// A submission prefix an office may type with a separator (APP\\ or APP/): the application is
// registered, its documents and its receipt file named with a '-' in its place, and its receipt
// goes once; after the prefix is mended nothing goes again. A receipt an earlier version left due
// for such a number is sent once, its file named the same way.
TEST_P(PackageRecordTest, APrefixWithASeparatorRegistersAndAnswersOnce)
{
    const auto setPrefix = [this](const QString& prefix) {
        ASSERT_TRUE(db().exec(
            QStringLiteral("UPDATE %1 SET %2 = ?")
                .arg(db().quoteName(server(QStringLiteral("COUNTERS"))), db().quoteName(QStringLiteral("SUBPREFIX"))),
            {prefix}));
    };
    int n = 0;
    for (const QString& prefix : {QStringLiteral("APP\\"), QStringLiteral("APP/")}) {
        SCOPED_TRACE(prefix.toStdString());
        setPrefix(prefix);
        const int mailsBefore = receiptMails();
        const QString file = QStringLiteral("{AB12-X%1}_APP.QVX").arg(++n);
        drop(file, goodPackage(QStringLiteral("{AB12-X%1}").arg(n)));
        EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        setPrefix(QString());
        EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();

        EXPECT_EQ(waiting(), QStringList());
        const QVariantList ids =
            columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID"),
                         db().textEquals(QStringLiteral("KVNREF")), {QStringLiteral("{AB12-X%1}").arg(n)});
        ASSERT_EQ(ids.size(), 1);
        const QString subId = ids.first().toString();
        EXPECT_TRUE(subId.startsWith(prefix)) << subId.toStdString();
        const QString dashed = QString(subId).replace(prefix, QStringLiteral("APP-"));
        EXPECT_EQ(tree(projectFolder)
                      .filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(dashed) + "[-_]"))
                      .size(),
                  2)
            << tree(projectFolder).join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(QFile::exists(central.file(QStringLiteral("RECEIPTS/") + dashed + QStringLiteral(".HTM"))));
        EXPECT_EQ(receiptMails() - mailsBefore, 1);
        EXPECT_EQ(receiptsDue().valueOr({QStringLiteral("unread")}), QStringList());
    }

    SubLogRecord earlier = dueReceipt(9);
    ASSERT_FALSE(earlier.SubID.isEmpty());
    ASSERT_TRUE(db().exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3")
                              .arg(db().quoteName(server(QStringLiteral("SUBMISSIONLOG"))),
                                   db().quoteName(QStringLiteral("SUBID")), db().textEquals(QStringLiteral("SUBID"))),
                          {QStringLiteral("OLD\\9"), earlier.SubID}));
    ASSERT_TRUE(db().exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3")
                              .arg(db().quoteName(server(QStringLiteral("PACKAGELOG"))),
                                   db().quoteName(QStringLiteral("SubID")), db().textEquals(QStringLiteral("SubID"))),
                          {QStringLiteral("OLD\\9"), earlier.SubID}));
    const int mailsBefore = receiptMails();
    EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    EXPECT_TRUE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(receiptMails() - mailsBefore, 1);
    EXPECT_TRUE(QFile::exists(central.file(QStringLiteral("RECEIPTS/OLD-9.HTM"))));
    EXPECT_EQ(receiptsDue().valueOr({QStringLiteral("unread")}), QStringList());
}

// A profile whose From is empty (typed so, or `From=` left by an edit) makes no receipt mail: the
// line names the profile's From, the receipt stays due, and once the From is mended the next scan
// sends it, once.
TEST_P(PackageRecordTest, AReceiptAnEmptyFromHeldBackGoesOnceTheFromIsMended)
{
    const QString from = mailProfilesKey() + QStringLiteral("Submissions/From");
    const QString sender = platform::SettingsFile::value(from).toString();
    ASSERT_FALSE(sender.isEmpty());
    const SubLogRecord s = dueReceipt(1);
    ASSERT_FALSE(s.SubID.isEmpty());
    ASSERT_TRUE(platform::SettingsFile::setValue(from, QString()));
    logged.clear();
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    EXPECT_GE(linesWith(QStringLiteral("THE MAIL PROFILE SUBMISSIONS GIVES NO SENDER ADDRESS")), 1)
        << loggedText().toStdString();
    EXPECT_GE(linesWith(QStringLiteral("PROFILES\\SUBMISSIONS/FROM")), 1) << loggedText().toStdString();
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(receiptMails(), 0);
    EXPECT_EQ(receiptRows(), 0);
    EXPECT_EQ(receiptsDue().valueOr({}), QStringList{s.SubID});

    ASSERT_TRUE(platform::SettingsFile::setValue(from, sender));
    logged.clear();
    EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
    EXPECT_TRUE(subProcessQVXFolder(nullptr));
    EXPECT_EQ(receiptMails(), 1);
    EXPECT_EQ(receiptRows(), 1);
    EXPECT_EQ(receiptsDue().valueOr({QStringLiteral("unread")}), QStringList());
}

// A receipt log that can't be read says nothing of an earlier receipt, and a submission log that
// can't be read nothing of the submission: the receipt stays due, unsent, the scan fails, and the
// scan after the log is back sends it once.
TEST_P(PackageRecordTest, AReceiptWhoseLogsCannotBeReadStaysDueUntilTheyCanBe)
{
    // The case's database lacks the tables RECLOG, SUBMISSIONLOG: the statements that need them are refused.
    const test::ExpectStatementFaults refused;
    const struct {
        const char* table;
        const char* line;
    } cases[] = {{"RECLOG", "ITS RECEIPT LOG COULD NOT BE READ"}, {"SUBMISSIONLOG", "STAYS DUE: LOADSUBLOG:"}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        ASSERT_FALSE(dueReceipt(++round).SubID.isEmpty());
        const int mailsBefore = receiptMails();
        const int rowsBefore = receiptRows();
        const QString table = server(QLatin1String(c.table));
        ASSERT_TRUE(renameTable(table, table + QStringLiteral("AWAY")));
        logged.clear();
        EXPECT_FALSE(subProcessQVXFolder(nullptr));
        EXPECT_EQ(receiptMails(), mailsBefore);
        EXPECT_EQ(linesWith(QLatin1String(c.line)), 1) << loggedText().toStdString();
        ASSERT_TRUE(renameTable(table + QStringLiteral("AWAY"), table));
        ASSERT_TRUE(receiptsDue().ok());
        EXPECT_EQ(receiptsDue()->size(), 1);

        EXPECT_TRUE(subProcessQVXFolder(nullptr)) << loggedText().toStdString();
        EXPECT_TRUE(subProcessQVXFolder(nullptr));
        EXPECT_EQ(receiptMails() - mailsBefore, 1);
        EXPECT_EQ(receiptRows() - rowsBefore, 1);
        ASSERT_TRUE(receiptsDue().ok());
        EXPECT_TRUE(receiptsDue()->isEmpty());
    }
}

// A package the mailbox check of this run wrote whole is damaged as it stands: it goes to FAILED
// at once instead of waiting out the settle time.
TEST_P(PackageRecordTest, APackageWrittenWholeByThisRunDoesNotWaitToSettle)
{
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Intake/SettleSeconds"), 60));
    const QString name = QStringLiteral("{AB12-W1}_APP.QVX");
    dropBytes(name, QByteArray("PK\x03\x04 not a zip", 16));
    EXPECT_TRUE(fnPackageMayStillArrive(inbound + name));
    fnNotePackageWrittenWhole(inbound + name);
    EXPECT_FALSE(subProcessQVXFolder(nullptr));
    EXPECT_TRUE(reasonOf(name).contains("Damaged package")) << reasonOf(name).constData();
    // Forgotten at the end of that scan: another package of the name waits again.
    dropBytes(name, QByteArray("PK\x03\x04 not a zip", 16));
    EXPECT_TRUE(fnPackageMayStillArrive(inbound + name));
}

TAVRO_INSTANTIATE_BACKENDS(PackageRecordTest);

}  // namespace
}  // namespace tavro
