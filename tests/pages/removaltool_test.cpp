// The submission removal tool on a submission with rows in every log, a task, documents in the
// register (one in a workflow run) and a decision notice to send: what each mode removes or
// archives, what stays, the order that lets the notice go out, and the box that names the
// steps that failed.
#include "datalayer/serversettings.h"
#include "intake/revisions.h"
#include "pages/removalactions.h"
#include "pages/removaltool.h"
#include "platform/faultpoints.h"
#include "register/readdoc.h"
#include "register/savedoc.h"
#include "store/logreader.h"
#include "support/data/sampledatabases.h"
#include "support/statementfaults.h"
#include "tasks/tasksdb.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableWidget>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

namespace tavro {
namespace {

using test::RecordingNotifier;

class RemovalToolTest : public test::TasksDbTest {
protected:
    void SetUp() override
    {
        TasksDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (GetParam() == platform::DbKind::Sqlite) {
            const QString archive = central.path() + QStringLiteral("/data/ARCHDB.MDB");
            const QString parts = central.path() + QStringLiteral("/data/HALPART.MDB");
            ASSERT_TRUE(test::makeSqliteFile(archive, registerSchema(RegisterDb::Arch)));
            ASSERT_TRUE(test::makeSqliteFile(parts, registerSchema(RegisterDb::Parts)));
            prepareConnection(Conn::Arch, archive);
            prepareConnection(Conn::Parts, parts);
        } else {
            for (const auto& [logical, which] :
                 {std::pair{"ARCH", RegisterDb::Arch}, std::pair{"PARTSDB", RegisterDb::Parts}})
                ASSERT_TRUE(createTables(db(), registerSchema(which), [logical](const QString& t) {
                    return ReturnSQLTableName(QLatin1String(logical), t);
                }));
        }
        project = central.path() + QStringLiteral("/projects/BC");
        ASSERT_TRUE(QDir().mkpath(project));
        ASSERT_TRUE(insert(main(QStringLiteral("PROJECTBL")), {{QStringLiteral("Project"), QStringLiteral("BC")},
                                                               {QStringLiteral("Path"), project},
                                                               {QStringLiteral("ENABLED"), QStringLiteral("True")}}));
        generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
        generalSettings().gstrTempDir = central.file(QStringLiteral("temp"));
        applicant = address(QStringLiteral("ann"));
        for (const char* id : {"S1", "S2"}) {
            const QString subId = QLatin1String(id);
            submission(subId, applicant);
            ASSERT_TRUE(insert(server("ATTACHLOG"), {{"ATTACHID", "A" + subId}, {"SUBID", subId}}));
            ASSERT_TRUE(insert(server("WEBRECEIPT"), {{"WEBRECID", "W" + subId}, {"SUBID", subId}}));
            ASSERT_TRUE(insert(server("TRACKINGLOG"), {{"TRACKID", "T" + subId}, {"MAILSUBID", subId}}));
            ASSERT_TRUE(insert(server("TRACKLOGOUT"), {{"TRACKOUTID", "O" + subId}, {"MAILSUBID", subId}}));
            ASSERT_TRUE(insert(server("CHASELOG"), {{"CHASEID", "C" + subId}, {"MAILSUBID", subId}}));
            task("K" + subId, QStringLiteral("RESULT"), subId, QStringLiteral("APPROVED"));
        }
    }

    // A document of the main register with its stored file and a history row; its file number is
    // DRG<n> unless given (an intake document's, at revision A).
    void document(const QString& dwgNo, const QString& sheetNo, const QString& issue, const QString& subId,
                  const QString& fileNo = QString())
    {
        ++files;
        const QString drgNo = fileNo.isEmpty() ? QStringLiteral("DRG%1").arg(files) : fileNo;
        QFile f(project + QLatin1Char('/') + drgNo + QStringLiteral(".pdf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("pdf");
        f.close();
        DocumentRec doc;
        doc.DWGNO = dwgNo;
        doc.SHEETNO = sheetNo;
        doc.DBSOURCE = QStringLiteral("MAIN");
        doc.DRGNO = drgNo;
        doc.FILEDESC = project + QLatin1Char('/') + drgNo;
        doc.EXT = QStringLiteral(".pdf");
        doc.PROJECT = QStringLiteral("BC");
        doc.ISSUE = issue;
        doc.XNUSER1 = subId;
        if (!fileNo.isEmpty())
            doc.REVDESCRIPTION = QStringLiteral("A");
        QString key = dwgNo, sheet = sheetNo, reg = QStringLiteral("MAIN");
        const Outcome<QString> saved = fnSaveDoc(key, sheet, QStringLiteral("NEW"), reg, doc);
        ASSERT_TRUE(saved) << saved.error().toStdString();
        ASSERT_TRUE(insert(main(QStringLiteral("HISTORY")), {{"DWGNO", dwgNo}, {"SHEETNO", sheetNo}, {"REVTO", "A"}}));
    }
    // The submission document, the form and a plan of the submission, each under the file number
    // the intake gives it (at revision A).
    void intakeDocuments(const QString& subId)
    {
        document(subId + QStringLiteral("/A"), QStringLiteral("01"), QString(), subId, subId + QStringLiteral("_01_A"));
        document(subId + QStringLiteral("/A"), QStringLiteral("AF"), QString(), subId, subId + QStringLiteral("_AF_A"));
        document(subId + QStringLiteral("-2-PLAN1/A"), QStringLiteral("01"), QString(), subId,
                 subId + QStringLiteral("-2-PLAN1_01_A"));
    }
    // S1's form (in a workflow run), its submission document and two plans; a document of S2.
    void documents(const QString& formIssue)
    {
        document(QStringLiteral("S1/A"), QStringLiteral("01"), formIssue, QStringLiteral("S1"));
        document(QStringLiteral("S1/A"), QStringLiteral("AF"), QString(), QStringLiteral("S1"));
        document(QStringLiteral("S1-2/A"), QStringLiteral("01"), QStringLiteral("ISSUED"), QStringLiteral("S1"));
        document(QStringLiteral("S1-3/A"), QStringLiteral("01"), QString(), QStringLiteral("S1"));
        document(QStringLiteral("S2/A"), QStringLiteral("01"), QString(), QStringLiteral("S2"));
        ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWDOCS")),
                           {{"DocId", "R1"}, {"Document", "S1/A,AF,MAIN"}, {"Complete", 0}}));
        ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWENTRIES")),
                           {{"DocId", "R1"}, {"Position", 1}, {"StateName", "Check"}}));
    }

    QStringList keysOf(const char* table, const char* column)
    {
        QStringList out;
        for (const QVariant& v : columnValues(server(QLatin1String(table)), QLatin1String(column)))
            out << v.toString().trimmed();
        out.sort();
        return out;
    }
    // Who is left in the seven tables the tool clears.
    QStringList leftInLogs()
    {
        QStringList out;
        for (const auto& [table, column] :
             {std::pair{"SUBMISSIONLOG", "SUBID"}, std::pair{"ATTACHLOG", "SUBID"}, std::pair{"WEBRECEIPT", "SUBID"},
              std::pair{"TRACKINGLOG", "MAILSUBID"}, std::pair{"TRACKLOGOUT", "MAILSUBID"},
              std::pair{"CHASELOG", "MAILSUBID"}, std::pair{"TASKLIST", "SUBID"}})
            out << QLatin1String(table) + QLatin1Char('=') + keysOf(table, column).join(QLatin1Char(','));
        return out;
    }
    QStringList docsIn(const QString& logical, const QString& table = QStringLiteral("NEWMAIN"))
    {
        DbTableAccess access(logical, table);
        EXPECT_TRUE(access.ok());
        QStringList out;
        platform::Query q(access.connection());
        const platform::DbConnection& cn = access.connection();
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1, %2 FROM %3")
                               .arg(cn.quoteName(QStringLiteral("DWGNO")), cn.quoteName(QStringLiteral("SHEETNO")),
                                    access.quotedTable())));
        while (q.next())
            out << q.value(0).toString().trimmed() + QLatin1Char(' ') + q.value(1).toString().trimmed();
        out.sort();
        return out;
    }
    // The stored files (base and extension) of the archive's records of the submission's documents.
    QStringList archivedFiles(const QString& subId)
    {
        DbTableAccess access(QStringLiteral("ARCH"), QStringLiteral("NEWMAIN"));
        EXPECT_TRUE(access.ok());
        const platform::DbConnection& cn = access.connection();
        platform::Query q(cn);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1, %2, %3 FROM %4")
                               .arg(cn.quoteName(QStringLiteral("DWGNO")), cn.quoteName(QStringLiteral("FILEDESC")),
                                    cn.quoteName(QStringLiteral("EXT")), access.quotedTable())));
        QStringList out;
        while (q.next())
            if (ofSubmission(q.value(0).toString().trimmed(), subId))
                out << q.value(1).toString().trimmed() + q.value(2).toString().trimmed();
        return out;
    }
    static bool ofSubmission(const QString& name, const QString& subId)
    {
        return name.startsWith(subId + QLatin1Char('/')) || name.startsWith(subId + QLatin1Char('-'))
               || name.startsWith(subId + QLatin1Char('_'));
    }
    static QStringList ofSubmission(const QStringList& names, const QString& subId)
    {
        QStringList out;
        for (const QString& name : names)
            if (ofSubmission(name, subId))
                out << name;
        return out;
    }

    // GO of a removal tool in a child process that ends at its n-th fault point (a power cut or a
    // kill there); the child's exit status. The program's connections are closed first, so that
    // the child opens its own: one connection shared by two processes would carry the statements
    // of both.
    static int goInChild(const QString& mode, const QString& subId, qint64 n)
    {
        for (const Conn c :
             {Conn::Main, Conn::Arch, Conn::Scan, Conn::Parts, Conn::Log, Conn::Desktop, Conn::Tavro, Conn::Sql})
            if (connectionOf(c).isValid())
                connectionOf(c).close();
        const pid_t pid = ::fork();
        if (pid == 0) {
            platform::armFaultAt(n);
            frmSubDelete tool(mode, subId);
            tool.btnGO_Click();
            ::_exit(0);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    QString ticks(const frmSubDelete& tool)
    {
        QString out;
        for (int r = 0; r < tool.grdRemove()->rowCount(); ++r)
            out += tool.ticked(r) ? QLatin1Char('1') : QLatin1Char('0');
        return out;
    }

    QString project;
    QString applicant;
    int files = 0;
};

const QStringList kS2Left = {"SUBMISSIONLOG=S2", "ATTACHLOG=S2", "WEBRECEIPT=S2", "TRACKINGLOG=S2",
                             "TRACKLOGOUT=S2",   "CHASELOG=S2",  "TASKLIST=S2"};

TEST_P(RemovalToolTest, DeleteRemovesEverythingTellsThePortalFirstAndKeepsAnIssuedForm)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    documents(QStringLiteral("ISSUED"));
    frmSubDelete tool(QStringLiteral("DELETE"), QStringLiteral("S1"));
    QStringList keys;
    for (int r = 0; r < tool.grdRemove()->rowCount(); ++r)
        keys << tool.actionKey(r);
    EXPECT_EQ(keys, QStringList({"DELSUB", "DELATT", "DELETEXNATTACH", "DELWEBREC", "DELTRACKLOG", "DELTRACKRESPONSE",
                                 "DELCHASELOG", "DELWORKFLOWDOC", "DELETEORIGINALDOC", "DELTASK", "TELLKVN"}));
    EXPECT_EQ(tool.grdRemove()->item(8, 0)->text(), "DELETE Original Submission Document");
    EXPECT_TRUE(tool.grdRemove()->isColumnHidden(2));
    EXPECT_EQ(ticks(tool), "11111111111");

    RecordingNotifier boxes;
    tool.btnGO_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"DELETE Operation Complete"})) << loggedText().toStdString();
    EXPECT_EQ(ticks(tool), "00000000000");
    // The notice went out while the submission log still had its row.
    EXPECT_EQ(columnValues(server(QStringLiteral("RESULTSLOG")), QStringLiteral("RESULTSUBJECT")),
              QVariantList{"Application manually DeletedS1"});
    EXPECT_EQ(arrived(applicant).size(), 1);
    EXPECT_EQ(leftInLogs(), kS2Left);
    // The issued form went to the archive; the others are gone with their files, their history kept.
    EXPECT_EQ(docsIn(QStringLiteral("MAIN")), QStringList({"S2/A 01"}));
    EXPECT_EQ(docsIn(QStringLiteral("ARCH")), QStringList({"S1/A 01"}));
    EXPECT_EQ(columnValues(main(QStringLiteral("WORKFLOWDOCS")), QStringLiteral("DocId")), QVariantList());
    QStringList history = docsIn(QStringLiteral("MAIN"), QStringLiteral("HISTORY"));
    EXPECT_EQ(history, QStringList({"S1-2/A 01", "S1-3/A 01", "S1/A AF", "S2/A 01"}));
    EXPECT_EQ(QDir(project).entryList(QDir::Files), QStringList({"DRG5.pdf"}));

    // Nothing ticked: GO runs nothing and says so again.
    boxes.clear();
    tool.btnGO_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"DELETE Operation Complete"}));
    EXPECT_EQ(columnValues(server(QStringLiteral("RESULTSLOG")), QStringLiteral("RESULTSUBJECT")).size(), 1);
}

TEST_P(RemovalToolTest, OnlyTheExactIssueWordProtectsTheSubmissionDocument)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    documents(QStringLiteral("issued"));
    frmSubDelete tool(QStringLiteral("DELETE"), QStringLiteral("S1"));
    RecordingNotifier boxes;
    tool.btnGO_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"DELETE Operation Complete"})) << loggedText().toStdString();
    EXPECT_EQ(docsIn(QStringLiteral("MAIN")), QStringList({"S2/A 01"}));
    EXPECT_EQ(docsIn(QStringLiteral("ARCH")), QStringList());
    // Its history went with it; the plans' stays.
    EXPECT_EQ(docsIn(QStringLiteral("MAIN"), QStringLiteral("HISTORY")),
              QStringList({"S1-2/A 01", "S1-3/A 01", "S1/A AF", "S2/A 01"}));
}

TEST_P(RemovalToolTest, ArchiveModeArchivesEveryDocument)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    documents(QString());
    frmSubDelete tool(QStringLiteral("ARCHIVE"), QStringLiteral("S1"));
    RecordingNotifier boxes;
    tool.btnGO_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"ARCHIVE Operation Complete"})) << loggedText().toStdString();
    EXPECT_EQ(docsIn(QStringLiteral("MAIN")), QStringList({"S2/A 01"}));
    EXPECT_EQ(docsIn(QStringLiteral("ARCH")), QStringList({"S1-2/A 01", "S1-3/A 01", "S1/A 01", "S1/A AF"}));
    EXPECT_EQ(leftInLogs(), kS2Left);
}

// With real file names the archived files are named by their file numbers, which are the numbers
// the intake gave them: each document goes to the archive under its own number, while a number
// another live document holds is still refused.
TEST_P(RemovalToolTest, ArchiveModeWithRealNamesArchivesTheIntakesDocuments)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    gudtServerSettings().RealNames = true;
    intakeDocuments(QStringLiteral("S1"));
    document(QStringLiteral("S1-3-PLAN2/A"), QStringLiteral("01"), QString(), QStringLiteral("S1"),
             QStringLiteral("S1-3-PLAN2_01_A"));
    // Another live document holds the number the last plan's archived file would take.
    document(QStringLiteral("S2-3-PLAN2/A"), QStringLiteral("01"), QString(), QStringLiteral("S2"),
             QStringLiteral("S1-3-PLAN2_01_A.PDF"));
    frmSubDelete tool(QStringLiteral("ARCHIVE"), QStringLiteral("S1"));
    RecordingNotifier boxes;
    tool.btnGO_Click();
    ASSERT_FALSE(boxes.texts().isEmpty());
    EXPECT_EQ(boxes.texts().filter(QStringLiteral("It is being prevented")).size(), 1)
        << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(boxes.texts().last().startsWith(QStringLiteral("ARCHIVE Operation Incomplete")));
    EXPECT_EQ(docsIn(QStringLiteral("ARCH")), QStringList({"S1-2-PLAN1/A 01", "S1/A 01", "S1/A AF"}));
    EXPECT_EQ(docsIn(QStringLiteral("MAIN")), QStringList({"S1-3-PLAN2/A 01", "S2-3-PLAN2/A 01"}));
    const QString archive = central.path() + QStringLiteral("/OLDIDG");
    EXPECT_EQ(QDir(archive).entryList(QDir::Files), QStringList({"S1-2-PLAN1_01_A.pdf", "S1_01_A.pdf", "S1_AF_A.pdf"}));
}

// A plan revised at its own letter with a new file leaves its earlier file in the archive under
// the plain file number and the new one live under the number with its version mark; archiving
// the submission with real file names then gives the plan's archived file a number the archive
// does not hold, and completes: every document in the archive with its own file, none left live.
TEST_P(RemovalToolTest, ArchiveAfterARevisionAtItsOwnLetterCompletes)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    gudtServerSettings().RealNames = true;
    intakeDocuments(QStringLiteral("S1"));
    QString reg = QStringLiteral("MAIN");
    const Outcome<std::optional<DocumentRec>> plan = ReadRdb(QStringLiteral("S1-2-PLAN1/A"), QStringLiteral("01"), reg);
    ASSERT_TRUE(plan && plan->has_value());
    const QString newFile = central.file(QStringLiteral("rev/PLAN1.PDF"));
    ASSERT_TRUE(central.write(QStringLiteral("rev/PLAN1.PDF"), "plan 1 corrected"));
    DocumentRec revised;
    const Outcome<void> imported = subImportNewRevAndArchiveOld(**plan, revised, QStringLiteral("A"), newFile);
    ASSERT_TRUE(imported) << imported.error().toStdString();
    ASSERT_TRUE(revised.DRGNO.startsWith(QStringLiteral("S1-2-PLAN1_01_A-"))) << revised.DRGNO.toStdString();

    frmSubDelete tool(QStringLiteral("ARCHIVE"), QStringLiteral("S1"));
    RecordingNotifier boxes;
    tool.btnGO_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"ARCHIVE Operation Complete"})) << loggedText().toStdString();
    EXPECT_EQ(docsIn(QStringLiteral("MAIN")), QStringList());
    EXPECT_EQ(docsIn(QStringLiteral("ARCH")),
              QStringList({"S1-2-PLAN1/A 01", "S1-2-PLAN1/A 01", "S1/A 01", "S1/A AF"}));
    // Each version keeps its own file in the archive: the earlier under the plain number, the
    // revised one under its own marked number.
    const QDir archive(central.path() + QStringLiteral("/OLDIDG"));
    EXPECT_EQ(archive.entryList(QDir::Files), QStringList({revised.DRGNO + QStringLiteral(".PDF"),
                                                           "S1-2-PLAN1_01_A.pdf", "S1_01_A.pdf", "S1_AF_A.pdf"}));
    EXPECT_EQ(central.read(QStringLiteral("OLDIDG/") + revised.DRGNO + QStringLiteral(".PDF")), "plan 1 corrected");
    EXPECT_EQ(QDir(project).entryList(QDir::Files), QStringList());
    EXPECT_EQ(leftInLogs(), kS2Left);
}

// An archive ended at any point of its GO (a fault point: the process ends there): the submission
// stays listed on the reports page while anything of it is left (its log row goes last, and only
// when every other step ran), and the tool opened for it again finishes the archive: every
// document in the archive once, each with its file, none left live or in the project's folder,
// the logs cleared, and the portal told once.
TEST_P(RemovalToolTest, AnArchiveEndedAtAnyPointIsFinishedByTheNextOne)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    gudtServerSettings().RealNames = true;
    RecordingNotifier boxes;
    bool finished = false;
    int reopened = 0;
    int halfArchived = 0;
    for (qint64 n = 1; !finished && n < 3000; ++n) {
        SCOPED_TRACE(n);
        const QString subId = QStringLiteral("W%1").arg(n);
        const QString who = address(subId.toLower());
        submission(subId, who);
        ASSERT_TRUE(insert(server("ATTACHLOG"), {{"ATTACHID", "A" + subId}, {"SUBID", subId}}));
        intakeDocuments(subId);
        ASSERT_FALSE(HasFatalFailure());

        const int status = goInChild(QStringLiteral("ARCHIVE"), subId, n);
        ASSERT_TRUE(status == 0 || status == platform::kFaultExitStatus) << "status " << status;
        finished = status == 0;
        const Outcome<LogRows> listed = fnReadSubmissionReport(0, subId);
        ASSERT_TRUE(listed) << listed.error().toStdString();
        const bool reachable = std::any_of(listed->rows.cbegin(), listed->rows.cend(), [&subId](const QSqlRecord& r) {
            return r.value(QStringLiteral("SUBID")).toString().trimmed() == subId;
        });
        // A document in the archive and still live: its archiving ended part-way.
        for (const QString& doc : ofSubmission(docsIn(QStringLiteral("ARCH")), subId))
            halfArchived += docsIn(QStringLiteral("MAIN")).contains(doc) ? 1 : 0;
        if (reachable) {
            ++reopened;
            boxes.clear();
            frmSubDelete again(QStringLiteral("ARCHIVE"), subId);
            again.btnGO_Click();
            EXPECT_EQ(boxes.texts(), QStringList({"ARCHIVE Operation Complete"})) << loggedText().toStdString();
        }
        EXPECT_EQ(ofSubmission(docsIn(QStringLiteral("MAIN")), subId), QStringList());
        EXPECT_EQ(ofSubmission(docsIn(QStringLiteral("ARCH")), subId),
                  QStringList({subId + "-2-PLAN1/A 01", subId + "/A 01", subId + "/A AF"}));
        QStringList stored;
        for (const QString& file : archivedFiles(subId)) {
            EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
            stored << QFileInfo(file).fileName();
        }
        stored.sort();
        EXPECT_EQ(ofSubmission(QDir(central.path() + QStringLiteral("/OLDIDG")).entryList(QDir::Files), subId), stored);
        EXPECT_EQ(ofSubmission(QDir(project).entryList(QDir::Files), subId), QStringList());
        EXPECT_EQ(keysOf("SUBMISSIONLOG", "SUBID").filter(QRegularExpression(QStringLiteral("^%1$").arg(subId))),
                  QStringList());
        EXPECT_EQ(columnValues(server(QStringLiteral("RESULTSLOG")), QStringLiteral("RESULTSUBJECT"),
                               db().textEquals(QStringLiteral("SUBID")), {subId})
                      .size(),
                  1);
        EXPECT_EQ(arrived(who).size(), 1);
        if (HasFailure())
            return;
    }
    EXPECT_TRUE(finished);  // the walk reached a GO that was not ended
    EXPECT_GT(reopened, 0);
    EXPECT_GT(halfArchived, 0);  // and GOs ended in the middle of a document's archiving
}

TEST_P(RemovalToolTest, ADocumentWhoseRegisterCannotBeReadIsNotTakenAsArchived)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    documents(QString());
    ASSERT_TRUE(
        db().exec(QStringLiteral("UPDATE %1 SET %2 = 'NOREG' WHERE %3 = 'S1-3/A'")
                      .arg(db().quoteName(main(QStringLiteral("NEWMAIN"))), db().quoteName(QStringLiteral("DBSOURCE")),
                           db().quoteName(QStringLiteral("DWGNO")))));
    frmSubDelete tool(QStringLiteral("ARCHIVE"), QStringLiteral("S1"));
    RecordingNotifier boxes;
    tool.btnGO_Click();
    ASSERT_FALSE(boxes.texts().isEmpty());
    EXPECT_TRUE(boxes.texts().last().startsWith(QStringLiteral("ARCHIVE Operation Incomplete")))
        << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(docsIn(QStringLiteral("MAIN")).contains(QStringLiteral("S1-3/A 01")));
}

TEST_P(RemovalToolTest, FailedStepsKeepTheirTicksAndAreNamedInTheBox)
{
    // The case's database lacks the table TASKLIST: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    documents(QString());
    generalSettings().gstrXnSubIDField.clear();
    ASSERT_TRUE(db().exec(QStringLiteral("DROP TABLE %1").arg(db().quoteName(server(QStringLiteral("TASKLIST"))))));
    useTransport(test::kClosedPort);  // the notice can't go out
    frmSubDelete tool(QStringLiteral("DELETE"), QStringLiteral("S1"));
    RecordingNotifier boxes;
    tool.btnGO_Click();
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked()[0].text.toStdString(), "DELETE Operation Incomplete\r\nDelete Submission Log\r\n"
                                                   "DELETE Attachments in Nimbra & folder\r\n"
                                                   "DELETE any manual tasks involved\r\nTell Kelvane its complete");
    EXPECT_EQ(boxes.asked()[0].icon, platform::MsgIcon::Exclamation);
    // The notice did not go, so the row it is made from stays for the next GO.
    EXPECT_EQ(ticks(tool), "10100000011");
    EXPECT_EQ(keysOf("SUBMISSIONLOG", "SUBID"), QStringList({"S1", "S2"}));
    EXPECT_FALSE(linesWith(QStringLiteral("ER:SUBDELXNATTACHMENTS:THE XNSUBIDFIELD SETTING IS EMPTY")).isEmpty())
        << loggedText().toStdString();
    EXPECT_FALSE(linesWith(QStringLiteral("ER:SUBDELSUBTASKS:")).isEmpty());
    // The plans stay in the register; the form and its submission document went by their numbers.
    EXPECT_EQ(docsIn(QStringLiteral("MAIN")), QStringList({"S1-2/A 01", "S1-3/A 01", "S1/A AF", "S2/A 01"}));
}

// A notice that could not go out keeps the submission log row; the next GO, with the mail
// server back, tells the portal from that row (its RESULTSLOG row written) and only then deletes it.
TEST_P(RemovalToolTest, ANoticeNotSentKeepsTheSubmissionLogUntilTheNextGoSendsIt)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    useTransport(test::kClosedPort);
    frmSubDelete tool(QStringLiteral("DELETE"), QStringLiteral("S1"));
    RecordingNotifier boxes;
    tool.btnGO_Click();
    EXPECT_EQ(ticks(tool), "10000000001");
    EXPECT_TRUE(columnValues(server(QStringLiteral("RESULTSLOG")), QStringLiteral("RESULTSUBJECT")).isEmpty());

    useTransport(smtpUrl());
    boxes.clear();
    tool.btnGO_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"DELETE Operation Complete"})) << loggedText().toStdString();
    EXPECT_EQ(ticks(tool), "00000000000");
    EXPECT_EQ(columnValues(server(QStringLiteral("RESULTSLOG")), QStringLiteral("RESULTSUBJECT")),
              QVariantList{"Application manually DeletedS1"});
    EXPECT_EQ(arrived(applicant).size(), 1);
    EXPECT_EQ(leftInLogs(), kS2Left);
}

// A removal whose document step failed (the setting that finds the documents is empty) keeps the
// submission log row, so the submission stays listed; the tool opened again once the setting is
// mended finishes it, and the portal, told by the first GO, is not told again.
TEST_P(RemovalToolTest, AnIncompleteRemovalKeepsTheSubmissionListedUntilTheToolFinishesIt)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    documents(QString());
    generalSettings().gstrXnSubIDField.clear();
    RecordingNotifier boxes;
    {
        frmSubDelete tool(QStringLiteral("DELETE"), QStringLiteral("S1"));
        tool.btnGO_Click();
        EXPECT_EQ(boxes.texts(), QStringList({"DELETE Operation Incomplete\r\nDelete Submission Log\r\n"
                                              "DELETE Attachments in Nimbra & folder"}));
        EXPECT_EQ(ticks(tool), "10100000000");
    }
    const Outcome<LogRows> listed = fnReadSubmissionReport(0, QStringLiteral("S1"));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->rows.size(), 1);
    EXPECT_EQ(listed->rows[0].value(QStringLiteral("SUBID")).toString().trimmed(), QStringLiteral("S1"));
    EXPECT_EQ(arrived(applicant).size(), 1);

    generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
    boxes.clear();
    frmSubDelete again(QStringLiteral("DELETE"), QStringLiteral("S1"));
    again.btnGO_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"DELETE Operation Complete"})) << loggedText().toStdString();
    EXPECT_EQ(leftInLogs(), kS2Left);
    EXPECT_EQ(docsIn(QStringLiteral("MAIN")), QStringList({"S2/A 01"}));
    EXPECT_EQ(arrived(applicant).size(), 1);
    EXPECT_EQ(columnValues(server(QStringLiteral("RESULTSLOG")), QStringLiteral("RESULTSUBJECT")),
              QVariantList{"Application manually DeletedS1"});
}

// Telling the portal of a submission whose log row has gone (deleted by an earlier GO with the
// tell unticked) fails that step: no notice, no RESULTSLOG row, and the box says so.
TEST_P(RemovalToolTest, TellingWithoutTheSubmissionLogRowFails)
{
    frmSubDelete tool(QStringLiteral("DELETE"), QStringLiteral("S1"));
    for (int r = 1; r < tool.grdRemove()->rowCount(); ++r)
        tool.setTicked(r, false);
    RecordingNotifier boxes;
    tool.btnGO_Click();
    ASSERT_EQ(keysOf("SUBMISSIONLOG", "SUBID"), QStringList({"S2"}));

    tool.setTicked(10, true);
    boxes.clear();
    tool.btnGO_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"DELETE Operation Incomplete\r\nTell Kelvane its complete"}));
    EXPECT_EQ(ticks(tool), "00000000001");
    EXPECT_EQ(linesWith(QStringLiteral("ER:SENDRESULT:THE SUBMISSION LOG HAS NO ROW FOR S1")).size(), 1)
        << loggedText().toStdString();
    EXPECT_TRUE(columnValues(server(QStringLiteral("RESULTSLOG")), QStringLiteral("RESULTSUBJECT")).isEmpty());
}

// An empty or blank Sub No would reach the rows and documents keyed ''; nothing runs, whatever is
// ticked, and every action key refuses it on its own too.
TEST_P(RemovalToolTest, AnEmptySubNoRemovesNothing)
{
    documents(QString());
    ASSERT_TRUE(insert(server("ATTACHLOG"), {{"ATTACHID", "A-EMPTY"}, {"SUBID", ""}}));
    document(QStringLiteral("X1"), QStringLiteral("01"), QString(), QString());
    const QStringList logsBefore = leftInLogs();
    const QStringList docsBefore = docsIn(QStringLiteral("MAIN"));
    for (const char* subNo : {"", "  "}) {
        SCOPED_TRACE(subNo);
        frmSubDelete tool(QStringLiteral("DELETE"), QLatin1String(subNo));
        RecordingNotifier boxes;
        tool.btnGO_Click();
        EXPECT_EQ(boxes.texts(),
                  QStringList({"DELETE Operation Incomplete\r\nNo Sub No was given; nothing was removed"}));
        EXPECT_EQ(ticks(tool), "11111111111");
        for (int r = 0; r < tool.grdRemove()->rowCount(); ++r)
            EXPECT_EQ(subDoAction(tool.actionKey(r), QLatin1String(subNo)).kind(), Fault::Refused)
                << tool.actionKey(r).toStdString();
    }
    EXPECT_EQ(leftInLogs(), logsBefore);
    EXPECT_EQ(docsIn(QStringLiteral("MAIN")), docsBefore);
    EXPECT_EQ(keysOf("ATTACHLOG", "ATTACHID"), QStringList({"A-EMPTY", "AS1", "AS2"}));
}

TAVRO_INSTANTIATE_BACKENDS(RemovalToolTest);

}  // namespace
}  // namespace tavro
