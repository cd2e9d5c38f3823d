// The task list run: order, retries after a success, tasks that stay, rows that go away during a
// run, one run at a time, and the small table routines, on each backend.
#include "datalayer/runlock.h"
#include "store/generalsettings.h"
#include "submission/websiteworkflow.h"
#include "support/statementfaults.h"
#include "tasksdb.h"

#include <QDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavro {
namespace {

class TaskListTest : public test::TasksDbTest {
protected:
    QStringList runOrder() const
    {
        QStringList order;
        for (const QString& l : logged) {
            if (l.startsWith(QLatin1String("Success Processing Task ID :"))
                || l.startsWith(QLatin1String("Failure Processing Task ID :")))
                order << l.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ') + l.section(QLatin1Char(':'), 1);
        }
        return order;
    }
};

TEST_P(TaskListTest, AnEmptyListLogsNoTaskAndSucceeds)
{
    EXPECT_TRUE(PerformTavroTask());
    EXPECT_EQ(logged, (QStringList{QStringLiteral("------------------"), QStringLiteral("Checking Task List"),
                                   QStringLiteral("Tasks to do :0"), QStringLiteral("Completed Task List"),
                                   QStringLiteral("------------------")}));
}

TEST_P(TaskListTest, TasksRunInTextOrderAndAFailedOneIsTriedAgainAfterEachSuccess)
{
    // "10" sorts before "9" as text; its type has a trailing blank and matches nothing.
    task(QStringLiteral("10"), QStringLiteral("RESULT "), QStringLiteral("S1"), QStringLiteral("APPROVED"));
    task(QStringLiteral("9"), QStringLiteral("result"), QStringLiteral("S1"), QStringLiteral("APPROVED"));
    task(QStringLiteral("91"), QStringLiteral("NO-SUCH-TYPE"));
    // Types compare without regard to case: the payment request runs and finds no request.
    task(QStringLiteral("92"), QStringLiteral("payment"), QStringLiteral("S1"), QStringLiteral("P1"));
    // Results switched off: the RESULT task is done without a mail.
    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(runOrder(), (QStringList{"Failure 10", "Success 9", "Failure 10", "Failure 91", "Failure 92"}));
    EXPECT_TRUE(logged.contains(QStringLiteral("Tasks to do :4")));
    EXPECT_EQ(linesWith(QStringLiteral("Unable to find request in pay request log")).size(), 1);
    EXPECT_TRUE(logged.contains(QStringLiteral("Unable to send result as Result emails are switched off")));
    EXPECT_EQ(taskIds(), (QStringList{"10", "91", "92"}));
    EXPECT_EQ(logged.last(), QStringLiteral("------------------"));
}

TEST_P(TaskListTest, AResultTaskWhoseNoticeWasNotSentStays)
{
    generalSettings().gblnSendResults = true;
    useTransport(test::kClosedPort);
    submission(QStringLiteral("S1"), address(QStringLiteral("ann")));
    task(QStringLiteral("1"), QStringLiteral("RESULT"), QStringLiteral("S1"), QStringLiteral("DELETED"));
    task(QStringLiteral("2"), QStringLiteral("RESULT"), QStringLiteral("S1"), QVariant());
    task(QStringLiteral("3"), QStringLiteral("RESULT"), QStringLiteral("S9"), QStringLiteral("APPROVED"));
    EXPECT_FALSE(PerformTavroTask());
    // A submission without a row can never be answered: its task is done.
    EXPECT_EQ(runOrder(), (QStringList{"Failure 1", "Failure 2", "Success 3", "Failure 1", "Failure 2"}));
    EXPECT_EQ(taskIds(), (QStringList{"1", "2"}));
    EXPECT_TRUE(columnValues(server(QStringLiteral("RESULTSLOG")), QStringLiteral("RESULTID")).isEmpty());
}

// A web-site update whose run ended after its mail went but before its task was removed: the
// re-run finds the mail by the task's key and removes the task without mailing it again.
TEST_P(TaskListTest, AWebSiteUpdateMailedByAnEarlierRunIsNotMailedAgain)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    GeneralSettingsValues& g = generalSettings();
    g.gblnSendWebsiteReceipts = true;
    g.gstrConfirmWebsiteEmail = address(QStringLiteral("web"));
    g.gstrXnSubIDField = QStringLiteral("XNUSER1");
    SubLogRecord s;
    s.SubID = QStringLiteral("S1");
    s.KVNRef = QStringLiteral("{ab12-cd34}");
    s.MailDate = QDateTime(QDate(2024, 3, 1), QTime(9, 0));
    registerForm(s, QStringLiteral("ISN-1"));
    ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWENTRIES")),
                       {{QStringLiteral("DocId"), QStringLiteral("ISN-1")},
                        {QStringLiteral("Position"), 1},
                        {QStringLiteral("StateName"), QStringLiteral("Received")},
                        {QStringLiteral("SignBy"), QStringLiteral("Tavro Server")},
                        {QStringLiteral("SignDate"), QDateTime(QDate(2024, 3, 1), QTime(10, 0))},
                        {QStringLiteral("Comment"), QString()},
                        {QStringLiteral("Signed"), QStringLiteral("Complete")}}));
    task(QStringLiteral("T1"), QStringLiteral("WF-UPDATE"), QStringLiteral("S1"));

    // What the earlier run did before it ended.
    const Outcome<void> earlier =
        fnCreateWebsiteWFUpdate(QStringLiteral("S1"), OnNotSent::Withdraw, QStringLiteral("T1-wfupdate"));
    ASSERT_TRUE(earlier) << earlier.error().toStdString();
    ASSERT_EQ(arrived(address(QStringLiteral("web"))).size(), 1);

    EXPECT_TRUE(PerformTavroTask());
    EXPECT_EQ(arrived(address(QStringLiteral("web"))).size(), 1);
    EXPECT_EQ(taskIds(), QStringList());
    EXPECT_EQ(linesWith(QStringLiteral("of an earlier run is not sent again")).size(), 1);
}

TEST_P(TaskListTest, BrokerTasksStayWhileTheBrokerIsOff)
{
    task(QStringLiteral("7"), QStringLiteral("SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));
    task(QStringLiteral("8"), QStringLiteral("BC-SYNC"), QStringLiteral("S1"), QStringLiteral("ANN"));
    EXPECT_FALSE(PerformTavroTask());
    EXPECT_TRUE(logged.contains(QStringLiteral("ER:TASK=7 UNABLE TO SYNC CORVIX IS NOT ACTIVE")));
    EXPECT_TRUE(logged.contains(QStringLiteral("ER:PERFORMTAVROTASK:ATTEMPT TO USE CORVIX (NOT AVAILABLE)S1")));
    EXPECT_EQ(taskIds(), (QStringList{"7", "8"}));

    // With the broker up its actions get the whole task.
    tasksState().gblnCorvixAvailable = true;
    QList<TaskRec> seen;
    tasksState().broker.sync = [&seen](const TaskRec& t) {
        seen << t;
        return true;
    };
    tasksState().broker.bcSync = [&seen](const TaskRec& t) {
        seen << t;
        return false;
    };
    EXPECT_FALSE(PerformTavroTask());
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen.at(0).TaskID, QStringLiteral("7"));
    EXPECT_EQ(seen.at(0).SubID, QStringLiteral("S1"));
    EXPECT_EQ(seen.at(0).TaskSubType, QStringLiteral("ANN"));
    EXPECT_EQ(seen.at(0).TaskDateTime, QDateTime(QDate(2024, 3, 15), QTime(8, 0)));
    EXPECT_EQ(taskIds(), QStringList{"8"});
}

TEST_P(TaskListTest, ARowDeletedDuringTheRunIsPassedOverAndOneRunGoesAtATime)
{
    task(QStringLiteral("1"), QStringLiteral("SYNC"), QStringLiteral("S1"));
    task(QStringLiteral("2"), QStringLiteral("RESULT"), QStringLiteral("S1"));
    task(QStringLiteral("3"), QStringLiteral("RESULT"), QStringLiteral("S1"));
    tasksState().gblnCorvixAvailable = true;
    bool secondRun = true;
    tasksState().broker.sync = [&secondRun](const TaskRec&) {
        secondRun = PerformTavroTask();
        return DeleteTask(QStringLiteral("2"), false).ok();
    };
    EXPECT_TRUE(PerformTavroTask());
    EXPECT_FALSE(secondRun);
    EXPECT_TRUE(logged.contains(QStringLiteral("ER:PERFORMTAVROTASK:A PREVIOUS TASK LIST RUN IS STILL IN PROGRESS")));
    EXPECT_EQ(runOrder(), (QStringList{"Success 1", "Success 3"}));
    EXPECT_TRUE(taskIds().isEmpty());
    // The refused run did not end the first one's guard.
    EXPECT_FALSE(tasksState().gblnTaskRunBusy);
}

TEST_P(TaskListTest, ADoneTaskWhoseRowCanNotBeDeletedEndsTheRun)
{
    task(QStringLiteral("1"), QStringLiteral("RESULT"), QStringLiteral("S1"));
    task(QStringLiteral("2"), QStringLiteral("CHECKSUBS!"), QStringLiteral("S1"));
    const QString table = db().quoteName(server(QStringLiteral("TASKLIST")));
    if (GetParam() == platform::DbKind::Sqlite) {
        ASSERT_TRUE(db().exec(QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON %1 BEGIN SELECT RAISE(ABORT, "
                                             "'tasks are kept'); END")
                                  .arg(table)));
    } else {
        ASSERT_TRUE(db().exec(QStringLiteral("CREATE FUNCTION keep_tasks() RETURNS trigger AS $$ BEGIN RETURN NULL; "
                                             "END $$ LANGUAGE plpgsql")));
        ASSERT_TRUE(db().exec(
            QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON %1 FOR EACH ROW EXECUTE FUNCTION keep_tasks()")
                .arg(table)));
    }
    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(linesWith(QStringLiteral("ER:DELETETASK:")).size(), 1) << loggedText().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("<<< Start Task ID :1>>>")).size(), 1);
    EXPECT_EQ(runOrder(), QStringList{"Failure 2"});
    EXPECT_EQ(taskIds(), (QStringList{"1", "2"}));
}

// A check task is done whatever its check found (what the check could not take waits for the next
// one), but a check that failed fails the run, so a scheduled run's exit status says so.
TEST_P(TaskListTest, ACheckTaskWhoseCheckFailedIsDoneAndFailsTheRun)
{
    test::TempDir central;
    const QString inbound = central.path() + QStringLiteral("/QVXInbound/");
    ASSERT_TRUE(QDir().mkpath(inbound));
    generalSettings().gstrQVXInboundPath = inbound;
    task(QStringLiteral("1"), QStringLiteral("CHECKQVX"));
    {
        // Another process's scan holds the inbound folder: this run's scan is refused.
        const int fd =
            ::open(QFile::encodeName(runLockPath(RunLockKind::Intake, inbound)).constData(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_FALSE(PerformTavroTask());
        ::close(fd);
    }
    EXPECT_EQ(linesWith(QStringLiteral("ER:A PREVIOUS INBOUND APP FOLDER SCAN IS ALREADY IN PROGRESS")).size(), 1)
        << loggedText().toStdString();
    EXPECT_EQ(runOrder(), QStringList{"Success 1"});
    EXPECT_TRUE(taskIds().isEmpty());

    task(QStringLiteral("2"), QStringLiteral("CHECKQVX"));
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    EXPECT_TRUE(taskIds().isEmpty());
}

// The full check's task counts its workflow prompts as the menu's full check does: prompts that
// can't be read fail the run, the task is done all the same.
TEST_P(TaskListTest, AFullCheckTaskWhosePromptsFailedIsDoneAndFailsTheRun)
{
    // The case's database lacks the table WORKFLOWDOCS: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    generalSettings().gblnNoChasing = false;
    task(QStringLiteral("1"), QStringLiteral("CHECKALL"));
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();

    ASSERT_TRUE(db().dropTable(main(QStringLiteral("WORKFLOWDOCS"))));
    task(QStringLiteral("2"), QStringLiteral("CHECKALL"));
    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(linesWith(QStringLiteral("ER:CHECKCHASING:")).size(), 1) << loggedText().toStdString();
    EXPECT_EQ(runOrder(), (QStringList{"Success 1", "Success 2"}));
    EXPECT_TRUE(taskIds().isEmpty());

    // With chasing off the prompts are not read, and the check passes.
    generalSettings().gblnNoChasing = true;
    task(QStringLiteral("3"), QStringLiteral("CHECKALL"));
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
}

TEST_P(TaskListTest, ATaskListThatCanNotBeReadFailsTheRun)
{
    // The case's database lacks the table TASKLIST: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    ASSERT_TRUE(db().dropTable(server(QStringLiteral("TASKLIST"))));
    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(linesWith(QStringLiteral("ER:PERFORMTAVROTASK:ERROR IN PERFORMTAVROTASK")).size(), 1);
    EXPECT_TRUE(linesWith(QStringLiteral("Tasks to do")).isEmpty());
    EXPECT_TRUE(logged.contains(QStringLiteral("Completed Task List")));
}

TEST_P(TaskListTest, TaskDocumentsAreReadAndDeletedApartFromTheirTasks)
{
    // The case's database lacks the tables TASKDOC, TASKLIST: the statements that need them are refused.
    const test::ExpectStatementFaults refused;
    task(QStringLiteral("1"), QStringLiteral("SYNC"));
    task(QStringLiteral("2"), QStringLiteral("SYNC"));
    for (const char* sheet : {"01", "02"}) {
        ASSERT_TRUE(insert(server(QStringLiteral("TASKDOC")), {{QStringLiteral("TASKID"), QStringLiteral("1")},
                                                               {QStringLiteral("DWGNO"), QStringLiteral(" D1 ")},
                                                               {QStringLiteral("SHEETNO"), QLatin1String(sheet)},
                                                               {QStringLiteral("DBSOURCE"), QVariant()}}));
    }
    const Outcome<std::optional<RegisterDocKey>> first = ReadTaskDoc(QStringLiteral("1"));
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ((*first)->dwgNo, QStringLiteral("D1"));
    EXPECT_FALSE((*first)->sheetNo.isEmpty());
    EXPECT_EQ((*first)->dbSource, QString());
    const Outcome<std::optional<RegisterDocKey>> none = ReadTaskDoc(QStringLiteral("2"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    EXPECT_TRUE(DeleteTaskDoc(QStringLiteral("1"), QStringLiteral(" D1 "), QStringLiteral("01")));
    EXPECT_EQ(columnValues(server(QStringLiteral("TASKDOC")), QStringLiteral("SHEETNO")), QVariantList{"02"});

    EXPECT_TRUE(DeleteTask(QStringLiteral("2"), false));
    EXPECT_EQ(taskIds(), QStringList{"1"});
    // With the all-flag the id does not count; the documents stay.
    EXPECT_TRUE(DeleteTask(QStringLiteral("no such id"), true));
    EXPECT_TRUE(taskIds().isEmpty());
    EXPECT_EQ(columnValues(server(QStringLiteral("TASKDOC")), QStringLiteral("SHEETNO")).size(), 1);

    // A task document table that can't be read is no task without a document.
    ASSERT_TRUE(renameTable(server(QStringLiteral("TASKDOC")), server(QStringLiteral("TASKDOCAWAY"))));
    const Outcome<std::optional<RegisterDocKey>> unread = ReadTaskDoc(QStringLiteral("1"));
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.kind(), Fault::Database);
    EXPECT_EQ(linesWith(QStringLiteral("ER:READTASKDOC:")).size(), 1) << loggedText().toStdString();

    ASSERT_TRUE(db().dropTable(server(QStringLiteral("TASKLIST"))));
    EXPECT_FALSE(DeleteTask(QStringLiteral("1"), true));
    EXPECT_EQ(linesWith(QStringLiteral("ER:DELETETASK:")).size(), 1);
}

TAVRO_INSTANTIATE_BACKENDS(TaskListTest);

}  // namespace
}  // namespace tavro
