/*
 * Checks the shell's commands, as an operator's menu picks and as START words of a scheduled run.
 * The routines behind the commands are replaced by ones that record into calls or by small
 * lambdas, so the cases see which checks ran, in what order, what was logged into lines, which
 * boxes were asked and with which exit status the run would end. Run state, settings and routines
 * are shared, so loops over several cases clear or reset what the previous pass left.
 */
#include "mail/mailsession.h"
#include "shell/commands.h"
#include "shell/startup.h"
#include "shellfixture.h"
#include "support/smtpscript.h"

#include <stdexcept>

namespace tavro {
namespace {

using platform::MsgAnswer;
using test::RecordingNotifier;
using test::ShellTest;

class CommandsTest : public ShellTest {};

TEST_F(CommandsTest, StartWordsDispatchTheirCheck)
{
    const struct {
        const char* word;
        bool noChasing;
        // The routines expected, in order. An empty list means the word is accepted but runs
        // nothing.
        QStringList calls;
    } cases[] = {
        {"CHECKSUBS", false, {"mailbox:SUBMISSION"}},
        {"CHECKALL", false, {"mailbox:SUBMISSION", "task", "chase"}},
        {"CHECKALL", true, {"mailbox:SUBMISSION", "task"}},
        {"CHECKTRACKING", false, {"mailbox:TRACKING"}},
        {"CHECKCHASE", false, {"chase"}},
        {"CHECKCHASE", true, {}},
        {"CHECKTASK", false, {"task"}},
        {"CHECKQVX", false, {"qvx"}},
        {"UPDATEID", false, {"update:COMM-LINE,OLD1,NEW1", "save:-1"}},
        {"checkall", false, {}},  // the comparison keeps case
        {"CHECKSUBS ", false, {}},
        {"OTHER", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + (c.noChasing ? " NOCHASING" : ""));
        // Both lists grow across passes; without clearing them, a row would also see the calls and
        // log lines of the rows before it.
        calls.clear();
        lines.clear();
        runState().gstrStartWord = QLatin1String(c.word);
        // Set for every row, though only UPDATEID uses them: it updates OLD1 to NEW1 and then
        // saves the result, giving "update:COMM-LINE,OLD1,NEW1" and "save:-1".
        runState().gstrUpdateIdFrom = QStringLiteral("OLD1");
        runState().gstrUpdateIdTo = QStringLiteral("NEW1");
        generalSettings().gblnNoChasing = c.noChasing;
        // An unknown word also returns true: having nothing to do is no failure.
        EXPECT_TRUE(fnDispatchStartWord(QLatin1String(c.word)));
        EXPECT_EQ(calls, c.calls);
        // Only CHECKALL runs the configuration check first.
        EXPECT_EQ(lines.contains(QStringLiteral("Starting Config Check")), QLatin1String(c.word) == "CHECKALL");
        // CHECKCHASE with chasing off runs and logs nothing about chasing.
        EXPECT_EQ(lines.contains(QStringLiteral("Chasing is disabled")),
                  QLatin1String(c.word) == "CHECKALL" && c.noChasing);
    }
    // A busy flag left set would make the next command be refused as running inside another.
    EXPECT_FALSE(runState().gblnCommandBusy);
}

TEST_F(CommandsTest, ScheduledFullCheckWithFailingConfigurationOnlyLogs)
{
    RecordingNotifier boxes;
    // A blank gstrSubFrom is enough to fail the configuration check, which CHECKALL runs before
    // its other steps.
    generalSettings().gstrSubFrom.clear();
    runState().gstrStartWord = QStringLiteral("CHECKALL");
    EXPECT_FALSE(fnDispatchStartWord(QStringLiteral("CHECKALL")));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(lines.contains(QStringLiteral("ER:CONFIG CHECK FAILED")));
    // With a start word set nobody is there to answer, so the report isn't shown in a box; the
    // same failure from a menu command does show one.
    EXPECT_TRUE(boxes.asked().isEmpty());
    EXPECT_EQ(runState().exitStatus, kExitConfigCheckFailed);
}

TEST_F(CommandsTest, GateFailureLineAndBoxByCommand)
{
    // The first three commands log the failed gate as an error with "ER:", the other five as a
    // plain line.
    const struct {
        const char* name;
        bool (*command)();
        const char* line;
    } cases[] = {
        {"Full Check", mnuAtcionsCheck_Click, "ER:CONFIG CHECK FAILED"},
        {"Manual Task Check", mnuActionsTaskCheck_Click, "ER:CONFIG CHECK FAILED"},
        {"Workflow Check", mnuActionsWorkflowCheck_Click, "ER:CONFIG CHECK FAILED"},
        {"Check Submissions New", mnuActionsCheckSubMissionsNew_Click, "CONFIG CHECK FAILED"},
        {"MailBox Check", mnuActionMailBox_Click, "CONFIG CHECK FAILED"},
        {"Check Submissions", mnuActionsCheckSubMissions_Click, "CONFIG CHECK FAILED"},
        {"Check Tracking Requests", mnuActionsCheckTracingRequests_Click, "CONFIG CHECK FAILED"},
        {"Planning mail", subCheckPlanningMail, "CONFIG CHECK FAILED"},
    };
    // Needed for the Workflow Check row: with prompting off that command skips the gate and
    // succeeds.
    generalSettings().gblnPromptEnabled = true;
    // Breaks exactly one setting, so the report in the box has a single warning that can be
    // compared in full.
    generalSettings().gstrXnSubIDField.clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each pass, so that exactly one box can be expected each time.
        RecordingNotifier boxes;
        lines.clear();
        calls.clear();
        EXPECT_FALSE(c.command());
        EXPECT_TRUE(calls.isEmpty());
        EXPECT_TRUE(lines.contains(QLatin1String(c.line)));
        // The other spelling must be missing. contains() on a string list compares whole entries,
        // so "CONFIG CHECK FAILED" isn't found within "ER:CONFIG CHECK FAILED".
        EXPECT_FALSE(
            lines.contains(QLatin1String(c.line[0] == 'E' ? "CONFIG CHECK FAILED" : "ER:CONFIG CHECK FAILED")));
        ASSERT_EQ(boxes.asked().size(), 1);  // interactive: the report in a box
        EXPECT_EQ(boxes.asked().at(0).title, QStringLiteral("Tavro Server"));
        EXPECT_EQ(boxes.asked().at(0).text,
                  QStringLiteral("The following configuration errors were found \r\n\r\n"
                                 "GENERAL SETTINGS WARNING -The Nimbra Sub ID field is blank"));
    }
    EXPECT_EQ(runState().exitStatus, kExitOk);  // an operator's failed command is not the run's end status
}

TEST_F(CommandsTest, CommandsWithoutGateAndWorkflowCheckWithPromptingOff)
{
    generalSettings().gstrSubFrom.clear();  // the gate would fail
    EXPECT_TRUE(mnuActionsScanQVXFolder_Click());
    EXPECT_TRUE(mnuActionSpoolOpen_Click());
    EXPECT_TRUE(mnuActionSpoolAll_Click());
    EXPECT_TRUE(mnuActionsWorkflowCheck_Click());  // PromptEnabled off: no gate, no chasing
    // Neither a mailbox check nor "chase" appears: the workflow check only logs that chasing is
    // disabled and still returns true.
    EXPECT_EQ(calls, QStringList({"qvx", "spool:open", "spool:all"}));
    EXPECT_TRUE(lines.contains(QStringLiteral("Prompting/chasing disabled")));
    EXPECT_FALSE(lines.contains(QStringLiteral("Starting Config Check")));
}

TEST_F(CommandsTest, ChecksNeverRunInsideOneAnother)
{
    ShellRoutines inner;
    // Starts as true, so the EXPECT_FALSE below holds only if the inner command was really called
    // and refused.
    bool nested = true;
    inner.subCheckMailBox = [&](const QString&) {
        nested = mnuActionsScanQVXFolder_Click();  // an operator's menu command while the check lets events run
        return true;
    };
    setCheckServices(inner);
    // The refusal of the inner command doesn't fail the outer check, which still returns true.
    EXPECT_TRUE(mnuActionsCheckSubMissionsNew_Click());
    EXPECT_FALSE(nested);
    EXPECT_FALSE(calls.contains(QStringLiteral("qvx")));
    EXPECT_TRUE(lines.contains(QStringLiteral("ER:A PREVIOUS CHECK IS ALREADY IN PROGRESS - SCAN APP FOLDER NOT RUN")));
    EXPECT_TRUE(mnuActionsScanQVXFolder_Click());  // free again afterwards
}

// A START word's check that reported a failure, or was broken off by an error, ends a scheduled
// run with 5; a status of its own (the failed gate's 4, the start-up's 1) is kept.
TEST_F(CommandsTest, AFailedCheckSetsTheRunsExitStatus)
{
    // The three ways a check can end: it reports success, reports failure, or is broken off by an
    // exception.
    enum class Check { Passes, Fails, Throws };
    struct Case {
        const char* word;
        Check check;
        bool gatePasses;
        bool startupIncomplete;
        int status;
    };
    // The CHECKALL rows differ only in the gate: with it passed the failing check gives 5, with it
    // failed the check never runs and 4 stands. In the last row the check passes, yet the earlier
    // 1 stays.
    const Case cases[] = {
        {"CHECKQVX", Check::Passes, true, false, kExitOk},
        {"CHECKQVX", Check::Fails, true, false, kExitCheckFailed},
        {"CHECKQVX", Check::Throws, true, false, kExitCheckFailed},
        {"CHECKALL", Check::Fails, true, false, kExitCheckFailed},
        {"CHECKALL", Check::Fails, false, false, kExitConfigCheckFailed},
        {"UPDATEID", Check::Passes, true, false, kExitOk},
        {"UPDATEID", Check::Fails, true, false, kExitCheckFailed},  // the number update notes no check
        {"CHECKQVX", Check::Passes, true, true, kExitStartupFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " check " + std::to_string(int(c.check)));
        // A noted exit status is kept, so without this reset the first failing row would decide
        // the status of the rows after it.
        resetRunState();
        RecordingNotifier boxes;
        runState().gstrStartWord = QLatin1String(c.word);
        if (c.startupIncomplete) {
            // Acts out a start-up that went wrong before the start word ran: the flag is set and
            // its status is already noted.
            runState().gblnStartupIncomplete = true;
            noteExitStatus(kExitStartupFailed);
        }
        const auto run = [&c] {
            if (c.check == Check::Throws)
                throw std::runtime_error("the check broke off");
            // Notes the result for the run and passes it on, as a real check does; the throwing
            // row never gets here.
            return fnNoteCheckResult(c.check == Check::Passes);
        };
        ShellRoutines s;
        s.subProcessQVXFolder = run;
        s.subCheckMailBox = [&run](const QString&) { return run(); };
        // Gives only an answer code, kDone or 1, so the run's status must come from whoever reads
        // that answer.
        s.fnUpdateID = [&c](const QString&, const QString&, const QString&) {
            return BrokerAnswer{c.check == Check::Passes ? corvix::kDone : 1};
        };
        setCheckServices(s);
        // Has to come before the blanking below: it fills in a valid configuration, from which one
        // setting is then taken away.
        passingConfiguration();
        if (!c.gatePasses)
            generalSettings().gstrSubFrom.clear();
        // True needs both a passing check and a complete start-up, so the last row expects false
        // although its check passes.
        EXPECT_EQ(subRunStartWord(QLatin1String(c.word)), c.check == Check::Passes && !c.startupIncomplete);
        EXPECT_EQ(runState().exitStatus, c.status);
        EXPECT_EQ(boxes.texts().contains(QStringLiteral("Error loading form \r\nthe check broke off")),
                  c.check == Check::Throws);
        // The busy flag must be released even when the check threw, or no later command could run.
        EXPECT_FALSE(runState().gblnCommandBusy);
    }
}

// A check that left a mail sent-but-unconfirmed (its server took the whole mail and never answered
// the end), or whose mail's copy address the server refused (an error line says so), ends the
// START run with the status of a failed check, though the check itself passed.
TEST_F(CommandsTest, AMailLeftUnconfirmedOrAnAddressRefusedFailsTheRun)
{
    // Each row has one problem only: either the server stays silent after the mail, or it answers
    // but refuses the copy address.
    const struct {
        const char* name;
        bool answersTheEnd;
        const char* copy;
        SendFate fate;
    } cases[] = {{"unconfirmed", false, "", SendFate::Unconfirmed},
                 {"a refused copy address", true, "refused.office@council.example", SendFate::Sent}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetRunState();
        test::TempDir config;
        test::TempDir store;
        test::EnvVars env;
        // Points the user's configuration folder at a temporary one, so the profile saved below
        // doesn't touch real settings.
        env.set("XDG_CONFIG_HOME", config.path());
        test::ScriptedSmtpServer server({test::ScriptedSmtpServer::Options{}.extensions, c.answersTheEnd, {}});
        ASSERT_TRUE(server.listening());
        MailProfile profile;
        profile.name = QStringLiteral("Submissions");
        profile.store = store.path();
        profile.transport = server.url();
        profile.fromAddress = QStringLiteral("submissions@council.example");
        profile.timeoutSeconds = 1;
        ASSERT_TRUE(fnSaveMailProfile(profile));
        // Together with the profile's one-second timeout this keeps the row whose server never
        // answers the end short. The wait applies beyond this pass, so it is set back to 0 at the
        // end of each.
        setFinalReplyWait(1);
        runState().gstrStartWord = QStringLiteral("CHECKQVX");
        checkServices().subProcessQVXFolder = [&c] {
            MailSession session;
            // A failed logon makes the check itself fail, so the case can't pass for the wrong
            // reason: subRunStartWord would return false.
            if (!session.Logon(QStringLiteral("Submissions")))
                return fnNoteCheckResult(false);
            MailMessage receipt = session.newMessage();
            receipt.addRecipient().Address = QStringLiteral("ann@applicant.example");
            // Only the second row has a copy address; for the other the first character is the
            // terminating zero and no recipient is added.
            if (*c.copy) {
                MailRecipientEntry& copy = receipt.addRecipient();
                copy.Address = QLatin1String(c.copy);
                copy.Type = 2;
            }
            receipt.Subject = QStringLiteral("Receipt 9");
            // The check passes when the mail had the expected fate. The failed exit status below
            // can then only come from the mail, not from the check's result.
            return fnNoteCheckResult(platform::fateOf(receipt.Send()) == c.fate);
        };
        EXPECT_TRUE(subRunStartWord(QStringLiteral("CHECKQVX")));
        EXPECT_EQ(runState().exitStatus, kExitCheckFailed);
        // In both rows the server has received the mail once: an unconfirmed mail isn't sent
        // again, and a refused copy doesn't stop the main recipient's.
        EXPECT_EQ(server.mails().size(), 1);
        setFinalReplyWait(0);
    }
}

// CLOSE.DAT is written before the daily file's option is read: a record that could not be written
// must still leave its error line in the daily file, the only trace of why the run ended.
TEST_F(CommandsTest, ACloseDatThatCannotBeWrittenLeavesItsErrorInTheDailyFile)
{
    // A plain file given as the user folder: CLOSE.DAT can't be created beneath it.
    ASSERT_TRUE(dir.write(QStringLiteral("afile"), "x"));
    const QString folders[] = {dir.file(QStringLiteral("user")), QString(), dir.file(QStringLiteral("afile"))};
    ASSERT_TRUE(QDir().mkpath(folders[0]));
    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        // Removes the log of the previous pass, so an error line found below belongs to this
        // folder.
        QFile::remove(fnDailyLogPath());
        localConfig().gstrUserPath = folder;
        EXPECT_EQ(subWriteCloseDat(QStringLiteral("[X=1]")), folder == folders[0]);
        QFile daily(fnDailyLogPath());
        // A daily file that can't be opened counts as empty, which is fine for the good folder,
        // where no error line is expected.
        const QByteArray logged = daily.open(QIODevice::ReadOnly) ? daily.readAll() : QByteArray();
        EXPECT_EQ(logged.contains("\tER:ERROR LOADING FORM:"), folder != folders[0]) << logged.toStdString();
    }
    // The command line is put between equals signs, so "[X=1]" is recorded as "=[X=1]=".
    EXPECT_TRUE(dir.read(QStringLiteral("user/CLOSE.DAT")).endsWith("\r\nCommand Line =[X=1]=\r\n"));
}

TEST_F(CommandsTest, ClearAllTasksAsksFirstAndNoIsTheDefault)
{
    RecordingNotifier boxes;
    // No answer is queued, so the recorder gives the default. Declining isn't a failure: the
    // command returns true and deletes nothing.
    EXPECT_TRUE(mnuActionsClearTasks_Click());  // default answer: No
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked().at(0).defaultAnswer, MsgAnswer::No);
    boxes.answerNext(MsgAnswer::Yes);
    EXPECT_TRUE(mnuActionsClearTasks_Click());
    EXPECT_EQ(calls, QStringList({"delete:all"}));
    // The last box, after the question, reports the end of the deletion.
    EXPECT_EQ(boxes.texts().last(), QStringLiteral("Attempt to delete all tasks complete"));
}

TEST_F(CommandsTest, ConfigCheckCommandShowsTheReportWhateverTheResult)
{
    RecordingNotifier boxes;
    EXPECT_TRUE(mnuOptionsConfigCheck_Click());
    ASSERT_EQ(boxes.asked().size(), 1);
    // With no warnings the report is the heading alone, and it is still shown.
    EXPECT_EQ(boxes.asked().at(0).text, QStringLiteral("Config Check Report Complete\r\n"));
    generalSettings().gblnSendWebsiteReceipts = false;
    // The warnings follow the report's own order: the subtable comes first although receipts were
    // switched off before it.
    generalSettings().gstrTavroSubTable.clear();
    EXPECT_FALSE(mnuOptionsConfigCheck_Click());
    // Index 1, because the same recorder already holds the first command's box.
    EXPECT_EQ(
        boxes.asked().at(1).text,
        QStringLiteral("Config Check Report Complete\r\n\r\nGENERAL SETTINGS WARNING -The Subtable setting is blank"
                       "\r\nGENERAL SETTINGS WARNING -Sending web receipts is disabled"));
}

}  // namespace
}  // namespace tavro
