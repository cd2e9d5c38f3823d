// Decision notices: the notice and its document as they reach the SMTP server, the web-site
// status mail and the rows that follow, and the notices that are not sent, on each backend.
#include "store/fieldmaps.h"
#include "store/generalsettings.h"
#include "store/templates.h"
#include "support/statementfaults.h"
#include "tasks/decisions.h"
#include "tasksdb.h"

namespace tavro {
namespace {

class DecisionTest : public test::TasksDbTest {
protected:
    void SetUp() override
    {
        TasksDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        GeneralSettingsValues& g = generalSettings();
        g.gstrXnSubIDField = QStringLiteral("XNUSER1");
        g.gstrTempDir = central.file(QStringLiteral("temp"));
        g.gstrApproveText = QStringLiteral("[SUBID] is approved ([BCID]).");
        g.gstrRejectText = QStringLiteral("[subid] is refused.");
        g.gstrConfirmWebsiteName = QStringLiteral("Web Site");
        g.gstrConfirmWebsiteEmail = address(QStringLiteral("web"));
        for (auto [record, name] : {std::pair{&templates().gudtApproveTemplate, "approve.htm"},
                                    std::pair{&templates().gudtRejectTemplate, "reject.htm"}}) {
            ASSERT_TRUE(central.write(QStringLiteral("BORDERS/") + QLatin1String(name),
                                      "<html>[D^:SUBID] [D^:TRACKTABLE]</html>"));
            record->PATH = central.file(QStringLiteral("BORDERS/"));
            record->FILENAME = QLatin1String(name);
            record->TEMPLATEFORMAT = QStringLiteral(".HTM");
        }
        fieldMaps().gudtTrackingColumns = {
            TrackingColumnRecord{0, QStringLiteral("State"), QStringLiteral("STATENAME"), 100}};
        applicant = address(QStringLiteral("ann"));
        submission(QStringLiteral("S1"), applicant);
    }

    // The application form of S1 in the register, in a workflow run with one state.
    void registered()
    {
        ASSERT_TRUE(insert(main(QStringLiteral("NEWMAIN")), {{QStringLiteral("DWGNO"), QStringLiteral("S1/A")},
                                                             {QStringLiteral("SHEETNO"), QStringLiteral("AF")},
                                                             {QStringLiteral("EXT"), QStringLiteral(".PDF")},
                                                             {QStringLiteral("DBSOURCE"), QStringLiteral("MAIN")},
                                                             {QStringLiteral("XNUSER1"), QStringLiteral("S1")},
                                                             {QStringLiteral("REV"), 0},
                                                             {QStringLiteral("ARCHIVE"), 0}}));
        ASSERT_TRUE(
            insert(main(QStringLiteral("WORKFLOWDOCS")), {{QStringLiteral("DocId"), QStringLiteral("R1")},
                                                          {QStringLiteral("Document"), QStringLiteral("S1/A,AF,MAIN")},
                                                          {QStringLiteral("Complete"), 0}}));
        ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWENTRIES")),
                           {{QStringLiteral("DocId"), QStringLiteral("R1")},
                            {QStringLiteral("Position"), 1},
                            {QStringLiteral("StateName"), QStringLiteral("Plan check")},
                            {QStringLiteral("SignDate"), QDateTime(QDate(1900, 1, 1), QTime(0, 0))},
                            {QStringLiteral("Signed"), QStringLiteral("Pending")}}));
    }

    QVariantList results(const char* column)
    {
        return columnValues(server(QStringLiteral("RESULTSLOG")), QLatin1String(column));
    }
    QVariantList webReceipts()
    {
        return columnValues(server(QStringLiteral("WEBRECEIPT")), QStringLiteral("WEBRECSUBJECT"));
    }
    QVariantList subFlags()
    {
        return {columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBAPPROVED")).value(0).toInt(),
                columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBCOMPLETE")).value(0).toInt()};
    }
    QString acceptance() const { return central.file(QStringLiteral("temp/TAVRO/S1/S1_ACCEPTANCE.HTM")); }

    QString applicant;
};

TEST_P(DecisionTest, AnAcceptanceGoesWithItsDocumentAndTheWebSiteIsTold)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    registered();
    generalSettings().gblnSendWebSiteResults = true;

    EXPECT_TRUE(SendResult(QStringLiteral("S1"), QStringLiteral("approved"))) << loggedText().toStdString();

    const auto notices = arrived(applicant);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().subject, QStringLiteral("Testshire Council - Decision Notice for S1(BC1)"));
    EXPECT_EQ(notices.first().text.trimmed().replace(QLatin1String("\r\n"), QLatin1String("\n")),
              QStringLiteral("Testshire Council\nS1 is approved (BC1)."));
    ASSERT_EQ(notices.first().attachments.size(), 1);
    EXPECT_EQ(notices.first().attachments.first().longName, QStringLiteral("S1_ACCEPTANCE.HTM"));
    EXPECT_EQ(notices.first().attachments.first().data,
              QByteArray("<html>S1 <table border='1' width='100%'>\r\n"
                         "<tr> <td WIDTH='100%'><strong>State</strong></td> </tr> "
                         "<tr> <td WIDTH='100%'>Plan check</td></tr> </table> </html>\r\n"));

    const auto status = arrived(address(QStringLiteral("web")));
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status.first().subject, QStringLiteral("{K1}"));
    EXPECT_EQ(status.first().text.trimmed(), QStringLiteral("StatusID=4"));

    EXPECT_EQ(webReceipts(), QVariantList{"StatusID=4"});
    EXPECT_EQ(subFlags(), (QVariantList{-1, -1}));
    EXPECT_EQ(results("TYPE"), QVariantList{"AP"});
    EXPECT_EQ(results("RESULTSUBJECT"), QVariantList{"Testshire Council - Decision Notice for S1"});
    EXPECT_EQ(results("RESULTCOMMENT"), QVariantList{"S1 is approved (BC1)."});
}

TEST_P(DecisionTest, SubjectsTypesAndWhatTheWebSiteSettingChanges)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    const struct {
        const char* word;
        const char* approveSubject;
        const char* rejectSubject;
        const char* mailSubject;
        const char* logged;
        const char* type;
        bool attached;
    } cases[] = {
        {"REJECTED", "", "", "Testshire CouncilDecision Notice for S1(BC1)", "Testshire CouncilDecision Notice for S1",
         "RE", true},
        {"Rejected", "Yes [SUBID]", "No [SUBID]/[BCID]", "No S1/BC1", "Testshire CouncilDecision Notice for S1", "RE",
         true},
        {"APPROVED", "Yes [SUBID]", "No", "Yes S1", "Testshire Council - Decision Notice for S1", "AP", true},
        {"DELETED", "Yes", "No", "", "Application manually DeletedS1", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + c.approveSubject);
        ASSERT_TRUE(
            db().exec(QStringLiteral("DELETE FROM %1").arg(db().quoteName(server(QStringLiteral("RESULTSLOG"))))));
        unique = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        applicant = address(QStringLiteral("ann"));
        submission(QStringLiteral("S1"), applicant);
        generalSettings().gstrApproveSubject = QLatin1String(c.approveSubject);
        generalSettings().gstrRejectSubject = QLatin1String(c.rejectSubject);

        EXPECT_TRUE(SendResult(QStringLiteral("S1"), QLatin1String(c.word))) << loggedText().toStdString();
        const auto notices = arrived(applicant);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices.first().subject, QLatin1String(c.mailSubject));
        EXPECT_EQ(notices.first().attachments.size(), c.attached ? 1 : 0);
        EXPECT_EQ(results("RESULTSUBJECT"), QVariantList{QLatin1String(c.logged)});
        EXPECT_EQ(results("TYPE").value(0).toString(), QLatin1String(c.type));
        // Web-site results off: the submission row is not written, nothing goes to the web site.
        EXPECT_EQ(subFlags(), (QVariantList{0, 0}));
        EXPECT_TRUE(webReceipts().isEmpty());
    }

    // On, the submission is complete whatever the word.
    generalSettings().gblnSendWebSiteResults = true;
    EXPECT_TRUE(SendResult(QStringLiteral("S1"), QStringLiteral("DELETED")));
    EXPECT_EQ(subFlags(), (QVariantList{0, -1}));
    EXPECT_EQ(webReceipts().size(), 1);
}

TEST_P(DecisionTest, ANoticeNotSentOrAnUnknownWordWritesNothing)
{
    generalSettings().gblnSendWebSiteResults = true;
    useTransport(test::kClosedPort);
    EXPECT_FALSE(SendResult(QStringLiteral("S1"), QStringLiteral("APPROVED")));
    EXPECT_EQ(linesWith(QStringLiteral("ER:SENDRESULT:(S1)")).size(), 1) << loggedText().toStdString();

    logged.clear();
    EXPECT_FALSE(SendResult(QStringLiteral("S1"), QStringLiteral("APPROVE")));
    EXPECT_EQ(linesWith(QStringLiteral("ER:SENDRESULT:(S1)")).size(), 1);
    EXPECT_FALSE(QFile::exists(central.file(QStringLiteral("temp/TAVRO/S1/S1_REJECTION.HTM"))));

    EXPECT_TRUE(results("TYPE").isEmpty());
    EXPECT_TRUE(webReceipts().isEmpty());
    EXPECT_EQ(subFlags(), (QVariantList{0, 0}));

    // No row: one status line and nothing else.
    logged.clear();
    EXPECT_TRUE(SendResult(QStringLiteral("S9"), QStringLiteral("APPROVED")));
    EXPECT_EQ(linesWith(QStringLiteral("ERR:Task relating to unknown SubID S9")).size(), 1);
    EXPECT_TRUE(linesWith(QStringLiteral("ER:")).isEmpty());
    EXPECT_TRUE(results("TYPE").isEmpty());
}

// A RESULT task run while the server is down, then again with it back, after one killed between
// its mails and its RESULTSLOG row: the notice and the web site's status mail reach the server
// once each, and the row is written once.
TEST_P(DecisionTest, FailedAndKilledRunsOfATaskSendItsNoticeOnce)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    generalSettings().gblnSendWebSiteResults = true;
    useTransport(test::kClosedPort);
    for (int run = 0; run < 2; ++run)
        EXPECT_FALSE(SendResult(QStringLiteral("S1"), QStringLiteral("APPROVED"), QStringLiteral("T1")));
    EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kOutboxName), QStringList());
    useTransport(smtpUrl());
    EXPECT_TRUE(SendResult(QStringLiteral("S1"), QStringLiteral("APPROVED"), QStringLiteral("T1")));
    EXPECT_EQ(arrived(applicant).size(), 1);
    EXPECT_EQ(results("TYPE"), QVariantList{"AP"});

    // T2's killed run sent both of its mails and ended before its rows were committed: the next
    // run writes the rows and mails nothing.
    EXPECT_TRUE(SendResult(QStringLiteral("S1"), QStringLiteral("REJECTED"), QStringLiteral("T2")));
    platform::Query undo(db());
    ASSERT_TRUE(undo.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = 'RE'")
                              .arg(db().quoteName(server(QStringLiteral("RESULTSLOG"))), db().quoteName("TYPE"))))
        << undo.error().text.toStdString();
    EXPECT_TRUE(SendResult(QStringLiteral("S1"), QStringLiteral("REJECTED"), QStringLiteral("T2")));
    EXPECT_EQ(arrived(applicant).size(), 2);
    EXPECT_EQ(arrived(address(QStringLiteral("web"))).size(), 2);
    EXPECT_EQ(results("TYPE"), (QVariantList{"AP", "RE"}));
    EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kOutboxName), QStringList());
}

TEST_P(DecisionTest, ASubmitterWhoCanNotBeReachedIsLoggedAndDone)
{
    submission(QStringLiteral("S2"), QString());
    EXPECT_TRUE(SendResult(QStringLiteral("S2"), QStringLiteral("REJECTED")));
    EXPECT_EQ(linesWith(QStringLiteral("ER:SENDRESULT:(S2)THE SUBMITTER \"\" HAS NO ADDRESS")).size(), 1)
        << loggedText().toStdString();
    EXPECT_EQ(results("TYPE"), QVariantList{"RE"});
}

TEST_P(DecisionTest, WithoutItsTemplateTheNoticeGoesWithoutADocument)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    // A document left from an earlier notice must not go out in place of the new one.
    ASSERT_TRUE(central.write(QStringLiteral("temp/TAVRO/S1/S1_ACCEPTANCE.HTM"), "old notice"));
    ASSERT_TRUE(QFile::remove(central.file(QStringLiteral("BORDERS/approve.htm"))));

    EXPECT_TRUE(SendResult(QStringLiteral("S1"), QStringLiteral("APPROVED")));
    EXPECT_EQ(linesWith(QStringLiteral("ER:BUILDHTMLDOC:")).size(), 1) << loggedText().toStdString();
    const auto notices = arrived(applicant);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().attachments.isEmpty());
    EXPECT_EQ(results("TYPE"), QVariantList{"AP"});
}

// The document is written back whole in the code page it was read in ("\xA3" is a pound sign of
// Windows-1252), followed by CR LF: filled for a result or tracking document, with an empty table
// when the form is not in the register; any other kind only gains the line end.
TEST_P(DecisionTest, TheDocumentIsWrittenBackInItsCodePageWithALineEnd)
{
    SubLogRecord s;
    s.SubID = QStringLiteral("S1");
    const struct {
        const char* kind;
        QByteArray written;
    } cases[] = {
        {"result", QByteArray("<p>....|S1 \xA3</p>\r\n")},
        {"TRACKING", QByteArray("<p>....|S1 \xA3</p>\r\n")},
        {"NOTICE", QByteArray("<p>[D^:TRACKTABLE]|[D^:subid] \xA3</p>\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(central.write(QStringLiteral("doc.htm"), "<p>[D^:TRACKTABLE]|[D^:subid] \xA3</p>"));
        BuildHTMLDoc(s, central.file(QStringLiteral("doc.htm")), QLatin1String(c.kind));
        EXPECT_EQ(central.read(QStringLiteral("doc.htm")), c.written);
    }

    logged.clear();
    BuildHTMLDoc(s, central.file(QStringLiteral("missing.htm")), QStringLiteral("RESULT"));
    EXPECT_EQ(linesWith(QStringLiteral("ER:BUILDHTMLDOC:")).size(), 1);
    EXPECT_FALSE(QFile::exists(central.file(QStringLiteral("missing.htm"))));
}

// A submission log that can't be read under the run is no unknown submission: the RESULT task
// stays with nothing mailed or written, and the run after the log is back sends the notice once.
TEST_P(DecisionTest, ADecisionWhoseSubmissionLogCannotBeReadKeepsItsTask)
{
    // The case's database lacks the table SUBMISSIONLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    registered();
    generalSettings().gblnSendResults = true;
    task(QStringLiteral("T1"), QStringLiteral("RESULT"), QStringLiteral("S1"), QStringLiteral("APPROVED"));
    const QString log = server(QStringLiteral("SUBMISSIONLOG"));
    ASSERT_TRUE(renameTable(log, log + QStringLiteral("AWAY")));

    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(taskIds(), QStringList{"T1"});
    EXPECT_TRUE(linesWith(QStringLiteral("unknown SubID")).isEmpty()) << loggedText().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("ER:SENDRESULT:(S1)LOADSUBLOG:")).size(), 1);
    EXPECT_TRUE(arrived(applicant).isEmpty());
    EXPECT_TRUE(results("RESULTID").isEmpty());

    ASSERT_TRUE(renameTable(log + QStringLiteral("AWAY"), log));
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    EXPECT_EQ(taskIds(), QStringList());
    EXPECT_EQ(arrived(applicant).size(), 1);
    EXPECT_EQ(results("TYPE"), QVariantList{"AP"});
}

// A restored database issues task T1 again for S1 with a changed notice (the submission's
// back-office number is new): the same recipient, subject and document name, but it is another
// notice, and it goes. Each run of one task again (its date and the document's filled anew an
// hour later) sends nothing more.
TEST_P(DecisionTest, ANoticeIssuedAgainUnderAReusedTaskIdGoesAndARerunDoesNot)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    registered();
    GeneralSettingsValues& g = generalSettings();
    g.gblnSendResults = true;
    g.gstrApproveSubject = QStringLiteral("Decision on [SUBID]");
    g.gstrApproveText = QStringLiteral("[SUBID] is approved ([BCID]) on [CREATEDATE].");
    ASSERT_TRUE(central.write(QStringLiteral("BORDERS/approve.htm"), "<html>[D^:TRACKDATE] [D^:TRACKTABLE]</html>"));
    test::FixedClock clock(QDateTime(QDate(2024, 3, 16), QTime(10, 0)));
    const auto runTask = [&] {
        task(QStringLiteral("T1"), QStringLiteral("RESULT"), QStringLiteral("S1"), QStringLiteral("APPROVED"));
        EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
        EXPECT_EQ(taskIds(), QStringList());
        clock.advance(3600);
    };
    runTask();
    runTask();
    ASSERT_EQ(arrived(applicant).size(), 1);

    const Outcome<std::optional<SubLogRecord>> read = LoadSubLog(QStringLiteral("S1"));
    ASSERT_TRUE(read && read->has_value());
    SubLogRecord changed = **read;
    changed.BCREF = QStringLiteral("BC2");
    ASSERT_TRUE(subSaveSubLog(changed));
    runTask();
    runTask();
    const auto notices = arrived(applicant);
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices.at(0).subject, notices.at(1).subject);
    EXPECT_TRUE(notices.at(0).text.contains(QStringLiteral("(BC1) on 16/03/2024 10:00:00")));
    EXPECT_TRUE(notices.at(1).text.contains(QStringLiteral("(BC2) on 16/03/2024 12:00:00")));
    EXPECT_EQ(linesWith(QStringLiteral("WAS USED BEFORE FOR ANOTHER MAIL")).size(), 1) << loggedText().toStdString();
    EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kOutboxName), QStringList());
}

TAVRO_INSTANTIATE_BACKENDS(DecisionTest);

}  // namespace
}  // namespace tavro
