// The task list and the workflow prompts as the shell runs them: START=CHECKTASK,
// START=CHECKCHASE and the Actions menu's Clear All Manual Tasks, with the services the start-up
// installs, on each backend.
#include "datalayer/connections.h"
#include "datalayer/runlock.h"
#include "shell/checkservices.h"
#include "shell/commands.h"
#include "shell/entry.h"
#include "shell/runstate.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"
#include "tasks/tasksdb.h"

#include <QApplication>
#include <QDomDocument>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tavro {
namespace {

// The subject header exactly, trailing blanks included (the mail reader trims them).
bool hasSubject(const QByteArray& raw, const char* subject)
{
    // The added line break lets a header on the very first line match as well. With CR LF turned
    // into LF, the search text can end in a line break, so "Approval Due Shortly " matches only
    // with its trailing blank.
    QByteArray text = "\n" + raw;
    text.replace("\r\n", "\n");
    return text.contains("\nSubject: " + QByteArray(subject) + "\n");
}

// Runs each test once for each database backend it is instantiated with. The tests fill the tables
// directly, run a start word as the shell would, and then read the tables, the log, the mails and
// the exit status.
class TaskStartTest : public test::TasksDbTest {
protected:
    void SetUp() override
    {
        TasksDbTest::SetUp();
        // The base's skip or fatal failure doesn't end this function, and without its database the
        // services below would have nothing to work on.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Clears the start word and exit status that an earlier test left in the process-wide
        // state.
        resetRunState();
        subInstallShellServices();
    }
    // The word is stored in the run state as well as passed on, so code that looks at either sees
    // the same run. The result only says whether the run succeeded; the exit status has to be read
    // from runState().
    bool start(const char* word)
    {
        runState().gstrStartWord = QLatin1String(word);
        return fnDispatchStartWord(QLatin1String(word));
    }
};

// With a window, the task list and the workflow prompts show the busy pointer while they run,
// and the normal pointer is back when they end.
TEST_P(TaskStartTest, TheTaskListAndThePromptsShowTheBusyPointerWhileTheyRun)
{
    QStringList seen;
    // The tap is called as each status line is written, so it catches the pointer in the middle of
    // a run. The texts must match the logged lines letter for letter, or nothing is collected.
    setStatusLineTap([&seen](const QString& line) {
        if (line != QLatin1String("Checking Task List") && line != QLatin1String("Checking Worklow Prompts"))
            return;
        // This is null when no override pointer is set. The line is then added without ": busy",
        // and the comparison below fails with a readable difference.
        const QCursor* shown = QApplication::overrideCursor();
        seen << line + (shown && shown->shape() == Qt::WaitCursor ? QStringLiteral(": busy") : QString());
    });
    start("CHECKTASK");
    start("CHECKCHASE");
    // The tap holds a reference to the local list, so it must be removed before that list goes out
    // of scope.
    setStatusLineTap({});
    EXPECT_EQ(seen, QStringList({"Checking Task List: busy", "Checking Worklow Prompts: busy"}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_P(TaskStartTest, CheckTaskSendsAPaymentRequestAndDeletesItsTask)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    // Fixes the time to the day after the request date stored below, so the result doesn't depend
    // on when the test runs.
    test::FixedClock clock(QDateTime(QDate(2024, 3, 16), QTime(10, 0)));
    generalSettings().gstrPaymentEmail = address(QStringLiteral("payments"));
    submission(QStringLiteral("S1"), address(QStringLiteral("ann")));
    for (const char* id : {"P1", "P2"}) {
        // P2 gets a null client name, the only difference between the two requests; it is the one
        // that can't be made later on.
        const bool nullName = QLatin1String(id) == QLatin1String("P2");
        ASSERT_TRUE(insert(server(QStringLiteral("PAYREQUESTLOG")),
                           {{QStringLiteral("KVN_SUBID"), QStringLiteral("S1")},
                            {QStringLiteral("PAYMENTUNIQUEID"), QLatin1String(id)},
                            {QStringLiteral("CLIENTNAME"), nullName ? QVariant() : QVariant(QStringLiteral("Ann"))},
                            {QStringLiteral("CLIENTEMAIL"), QStringLiteral("ann@example.org")},
                            {QStringLiteral("APPTYPENAME"), QStringLiteral("Full Plans")},
                            {QStringLiteral("PAYMENTNAME"), QStringLiteral("Plan fee")},
                            {QStringLiteral("PAYMENTDESC"), QStringLiteral("Fee")},
                            {QStringLiteral("PAYMENTVALUE"), QStringLiteral("1.25")},
                            {QStringLiteral("REQUESTDATE"), QDateTime(QDate(2024, 3, 15), QTime(14, 27))}}));
    }
    // Only P1 has a task at first, so the first run leaves P2 alone even though both requests are
    // in the table.
    task(QStringLiteral("T1"), QStringLiteral("PAYMENT"), QStringLiteral("S1"), QStringLiteral("P1"));

    EXPECT_TRUE(start("CHECKTASK")) << loggedText().toStdString();
    EXPECT_EQ(runState().exitStatus, kExitOk);
    EXPECT_TRUE(logged.contains(QStringLiteral("Tasks to do :1")));
    EXPECT_TRUE(taskIds().isEmpty());
    // A request that was sent is marked Y in its own row, besides losing its task.
    EXPECT_EQ(columnValues(server(QStringLiteral("PAYREQUESTLOG")), QStringLiteral("PROCESSSTATUS"),
                           db().textEquals(QStringLiteral("PAYMENTUNIQUEID")), {QStringLiteral("P1")}),
              QVariantList{"Y"});

    const QByteArray file = central.read(QStringLiteral("RFP/P1.XML"));
    QDomDocument doc;
    ASSERT_TRUE(bool(doc.setContent(file)));
    EXPECT_EQ(doc.documentElement().tagName(), QStringLiteral("NimbraRFP"));
    // The amount is written without its decimal point: 1.25 in the table becomes 125.
    EXPECT_TRUE(file.contains("<PaymentAmount Field_TYPE=\"STRING\">125</PaymentAmount>")) << file.toStdString();
    EXPECT_TRUE(file.contains("<DateOfRequest Field_TYPE=\"STRING\">20240315 2703</DateOfRequest>"));
    const auto mails = arrived(address(QStringLiteral("payments")));
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails.first().subject, QStringLiteral("Payment Request (P1)"));
    ASSERT_EQ(mails.first().attachments.size(), 1);
    EXPECT_EQ(mails.first().attachments.first().longName, QStringLiteral("P1.XML"));
    // The mail must carry the very bytes that were stored in the RFP folder, not a second
    // rendering of the request.
    EXPECT_EQ(mails.first().attachments.first().data, file);

    // A request that can't be made stays, with its task, and the scheduled run ends with 5.
    logged.clear();
    task(QStringLiteral("T2"), QStringLiteral("PAYMENT"), QStringLiteral("S1"), QStringLiteral("P2"));
    EXPECT_FALSE(start("CHECKTASK"));
    EXPECT_EQ(runState().exitStatus, kExitCheckFailed);
    EXPECT_EQ(linesWith(QStringLiteral("ER:ERRFNCREATEPAYREQUEST:(")).size(), 1) << loggedText().toStdString();
    // The failed task stays in the list, so a later run can try it again.
    EXPECT_EQ(taskIds(), QStringList{"T2"});
    // The status must still be null: marking the request before it was made would show it as sent.
    EXPECT_TRUE(columnValues(server(QStringLiteral("PAYREQUESTLOG")), QStringLiteral("PROCESSSTATUS"),
                             db().textEquals(QStringLiteral("PAYMENTUNIQUEID")), {QStringLiteral("P2")})
                    .value(0)
                    .isNull());
    // This counts all the mails to the address so far, so 1 means the failed request added none.
    EXPECT_EQ(arrived(address(QStringLiteral("payments"))).size(), 1);
}

TEST_P(TaskStartTest, CheckChasePromptsTheWaitingGroupThenTellsTheSupervisor)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    GeneralSettingsValues& g = generalSettings();
    g.gstrPromptText = QStringLiteral("Please sign by [OVERDUEDATE]");
    g.gstrOverdueText = QStringLiteral("Overdue since [OVERDUEDATE]");
    user(QStringLiteral("ANN"), address(QStringLiteral("ann")));
    user(QStringLiteral("BOB"));
    user(QStringLiteral("SUP"), address(QStringLiteral("sup")));
    // BOB is reachable twice, directly in G and through the nested group H, and must still get one
    // prompt. ANN has a mail address and BOB has none, so the two are reached by different ways.
    group(QStringLiteral("G"), {QStringLiteral("ANN"), QStringLiteral("BOB"), QStringLiteral("H")});
    group(QStringLiteral("H"), {QStringLiteral("BOB")});
    ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWS")), {{QStringLiteral("NAME"), QStringLiteral("W")},
                                                           {QStringLiteral("Supervisor"), QStringLiteral("SUP")}}));
    // With 10 days allowed and a prompt 3 days ahead, a document submitted on 1 March at 9:00 is
    // due on 11 March and prompted from 8 March.
    ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWPATHS")), {{QStringLiteral("NAME"), QStringLiteral("P")},
                                                               {QStringLiteral("StateName"), QStringLiteral("Check")},
                                                               {QStringLiteral("PROMPTDAYS"), 3},
                                                               {QStringLiteral("TIMESPANDAYS"), 10}}));
    // The document waits for the group and not for a named user, so the run has to work out the
    // members itself.
    ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWDOCS")),
                       {{QStringLiteral("DocId"), QStringLiteral("R1")},
                        {QStringLiteral("Workflow"), QStringLiteral("W")},
                        {QStringLiteral("WorkPath"), QStringLiteral("P")},
                        {QStringLiteral("WorkflowState"), QStringLiteral("Check")},
                        {QStringLiteral("DateSubMit"), QDateTime(QDate(2025, 3, 1), QTime(9, 0))},
                        {QStringLiteral("Document"), QStringLiteral("")},
                        {QStringLiteral("Waiting"), QStringLiteral("G ")},
                        {QStringLiteral("TavroEnabled"), -1},
                        {QStringLiteral("Complete"), 0}}));

    // One minute past seven full days after the submission, just inside the prompt period.
    test::FixedClock clock(QDateTime(QDate(2025, 3, 8), QTime(9, 1)));
    EXPECT_TRUE(start("CHECKCHASE")) << loggedText().toStdString();
    EXPECT_EQ(runState().exitStatus, kExitOk);
    QList<QByteArray> raw;
    const auto prompts = arrived(address(QStringLiteral("ann")), &raw);
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_TRUE(hasSubject(raw.first(), "Approval Due Shortly ")) << raw.first().toStdString();
    EXPECT_TRUE(prompts.first().text.contains(QStringLiteral("Please sign by 11/03/2025")));
    // A single row shows both that BOB's prompt went to the internal table for want of a mail
    // address, and that his double membership was reduced to one.
    EXPECT_EQ(columnValues(main(QStringLiteral("MAILTBL")), QStringLiteral("TO")), QVariantList{"BOB"});
    EXPECT_EQ(columnValues(main(QStringLiteral("MAILTBL")), QStringLiteral("urgency")),
              QVariantList{"Normal Priority"});
    EXPECT_EQ(columnValues(server(QStringLiteral("CHASELOG")), QStringLiteral("MAILTO")), QVariantList{"BOB"});
    EXPECT_EQ(columnValues(server(QStringLiteral("CHASELOG")), QStringLiteral("MAILADDRESS")),
              QVariantList{"NIMBRA:BOB"});

    // Three days on it is 11 March at 9:01, one minute past the ten days, so the document is now
    // overdue and no longer due shortly.
    clock.advance(3 * 24 * 3600);
    EXPECT_TRUE(start("CHECKCHASE"));
    // Emptied so that the first raw mail below is the supervisor's and not the prompt read
    // earlier.
    raw.clear();
    const auto overdue = arrived(address(QStringLiteral("sup")), &raw);
    ASSERT_EQ(overdue.size(), 1);
    EXPECT_TRUE(hasSubject(raw.first(), "Submission Overdue "));
    EXPECT_TRUE(overdue.first().text.contains(QStringLiteral("Overdue since 11/03/2025")));
    // Still the one prompt from the first run: the overdue notice goes to the supervisor and does
    // not prompt ANN again.
    EXPECT_EQ(arrived(address(QStringLiteral("ann"))).size(), 1);

    // Chasing switched off: nothing runs.
    g.gblnNoChasing = true;
    logged.clear();
    // Being switched off counts as success, so a scheduled run would not report a failure.
    EXPECT_TRUE(start("CHECKCHASE"));
    EXPECT_TRUE(linesWith(QStringLiteral("Checking Worklow Prompts")).isEmpty());
}

TEST_P(TaskStartTest, ClearAllManualTasksEmptiesTheListOnYes)
{
    task(QStringLiteral("1"), QStringLiteral("RESULT"));
    task(QStringLiteral("2"), QStringLiteral("SYNC"));
    test::RecordingNotifier boxes;
    // The answer is set before the click because the question is asked during the call. No must
    // leave both tasks, and the command still returns true, as declining is not an error.
    boxes.answerNext(platform::MsgAnswer::No);
    EXPECT_TRUE(mnuActionsClearTasks_Click());
    EXPECT_EQ(taskIds().size(), 2);
    boxes.answerNext(platform::MsgAnswer::Yes);
    EXPECT_TRUE(mnuActionsClearTasks_Click());
    EXPECT_TRUE(taskIds().isEmpty());
    EXPECT_EQ(boxes.texts().last(), QStringLiteral("Attempt to delete all tasks complete"));
}

// Another process running the task list or the prompts (cron beside the window, a second account
// or computer) holds the task lock file in the central folder, and on the server kind the
// database's advisory lock: either refuses START=CHECKTASK and START=CHECKCHASE here, visibly and
// with exit status 6, and nothing is mailed or deleted. The intake's lock held elsewhere refuses
// neither; once the holder lets go, the task runs.
TEST_P(TaskStartTest, AnotherRunsTaskLockRefusesCheckTaskAndCheckChase)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    submission(QStringLiteral("S1"), address(QStringLiteral("ann")));
    // A task that would send ann a mail if it ran, so an empty mailbox during the refusals means
    // something. The last part of the test shows that it does send one.
    task(QStringLiteral("T1"), QStringLiteral("RESULT"), QStringLiteral("S1"), QStringLiteral("DELETED"));
    generalSettings().gblnSendResults = true;
    // Tries both start words while the caller holds a lock. The run state and the log are cleared
    // before each, so the exit status and the refusal line belong to that run alone.
    const auto refusedBoth = [&](const char* holder) {
        SCOPED_TRACE(holder);
        for (const auto& [word, line] :
             {std::pair{"CHECKTASK", "ER:PERFORMTAVROTASK:A TASK LIST OR WORKFLOW PROMPT RUN IS "
                                     "ALREADY IN PROGRESS - TASK LIST NOT RUN"},
              std::pair{"CHECKCHASE", "ER:CHECKCHASING:A TASK LIST OR WORKFLOW PROMPT RUN IS "
                                      "ALREADY IN PROGRESS - WORKFLOW PROMPTS NOT RUN"}}) {
            resetRunState();
            logged.clear();
            EXPECT_FALSE(start(word)) << word;
            EXPECT_EQ(runState().exitStatus, kExitCheckLocked) << word;
            EXPECT_EQ(linesWith(QLatin1String(line)).size(), 1) << word << "\n" << loggedText().toStdString();
            EXPECT_TRUE(linesWith(QStringLiteral("Checking Task List")).isEmpty());
            EXPECT_TRUE(linesWith(QStringLiteral("Checking Worklow Prompts")).isEmpty());
        }
        EXPECT_EQ(taskIds(), QStringList{"T1"});
        EXPECT_TRUE(arrived(address(QStringLiteral("ann"))).isEmpty());
    };
    const auto holdFile = [](const QString& path) {
        // The folder may not exist yet, and open() creates the file but not the folders above it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // flock() of a second open file: what another process's lock looks like to this one.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0);
        // LOCK_NB makes a lock that is already taken fail at once instead of hanging the test.
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        // The lock lasts as long as this descriptor is open, so the caller must keep it and close
        // it itself.
        return fd;
    };
    {
        // Closed again before the next case; with the file still locked, a refusal there would say
        // nothing about the database's lock.
        const int fd = holdFile(runLockPath(RunLockKind::Tasks, central.path()));
        refusedBoth("the lock file");
        ::close(fd);
    }
    if (GetParam() == platform::DbKind::Postgres) {
        // It has to be a second connection: PostgreSQL grants an advisory lock again to the
        // session that already holds it, so only another session can show the refusal.
        platform::DbConnection other =
            platform::DbConnection::postgres(QStringLiteral("OtherComputer"), connections().sqlParams);
        ASSERT_TRUE(other.open());
        ASSERT_EQ(other.tryAdvisoryLock(runServerLockKey(RunLockKind::Tasks, connections().sqlParams)).valueOr(false),
                  true);
        refusedBoth("the database's lock");
        // Ending the session releases its advisory lock, which the successful run below depends
        // on.
        other.remove();
    }
    // The intake's lock is another lock: a mailbox check elsewhere does not stop the task list.
    const int intake = holdFile(runLockPath(RunLockKind::Intake, central.path() + QStringLiteral("/QVX/QVXInbound")));
    resetRunState();
    // The same task that was refused above now runs, mails and leaves the list, which also shows
    // that a refusal does no lasting harm to it.
    EXPECT_TRUE(start("CHECKTASK")) << loggedText().toStdString();
    EXPECT_EQ(runState().exitStatus, kExitOk);
    EXPECT_TRUE(taskIds().isEmpty());
    EXPECT_EQ(arrived(address(QStringLiteral("ann"))).size(), 1);
    ::close(intake);
}

// A run killed a moment ago holds the database's task lock until the server has seen its session
// end: the next run waits for that instead of being refused.
TEST_P(TaskStartTest, ALockOfASessionThatEndsAMomentLaterDoesNotRefuseTheNextRun)
{
    if (GetParam() != platform::DbKind::Postgres)
        GTEST_SKIP() << "only the server kind has a database lock";
    // A copy, so the thread below works with its own values and not with the shared connections.
    const platform::PgParams params = connections().sqlParams;
    const qint64 key = runServerLockKey(RunLockKind::Tasks, params);
    // Tells the main thread when the lock has been tried. Without it the acquire below could come
    // first and succeed without having waited for anything.
    std::promise<bool> held;
    std::thread endingRun([&] {
        platform::DbConnection other = platform::DbConnection::postgres(QStringLiteral("EndingRun"), params);
        const bool taken = other.open() && other.tryAdvisoryLock(key).valueOr(false);
        // Set whether or not the lock was taken, so the main thread never blocks on a failed
        // connection; the outcome is checked at the end.
        held.set_value(taken);
        // The lock stays held for 300 ms after the main thread has been let go, so the acquire
        // meets it while it is still taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.remove();
    });
    const bool taken = held.get_future().get();
    const Outcome<RunLock> lock = RunLock::acquire(RunLockKind::Tasks, QString());
    // Joined before the assertions: a failing one returns from the test, and destroying a thread
    // that is still joinable ends the whole process.
    endingRun.join();
    ASSERT_TRUE(taken);
    ASSERT_TRUE(lock) << lock.failure().text.toStdString();
}

// Parameterised tests run only once they are instantiated, so this line is what makes the tests
// above run for the backends.
TAVRO_INSTANTIATE_BACKENDS(TaskStartTest);

}  // namespace
}  // namespace tavro
