#pragma once
// The check commands of the main window's menus and of the START word, with the configuration
// gate in front of the ones that need it. None of them draws: a box goes through the notifier,
// so the same commands run from a menu, from the command line and from tests.
//
// Commands never run inside one another: the message loop runs while a check works, so an
// operator could start a second one from the menu; one busy guard refuses it with a log line.

#include <QList>
#include <QString>

#include <functional>

namespace tavro {

// How a failed gate's "CONFIG CHECK FAILED" is written.
enum class GateLine { Plain, Error };

// The configuration gate: runs the check in check mode; on failure writes "CONFIG CHECK FAILED"
// (plain or as an error line), shows the report in a box titled "Tavro Server" only when no
// START word was given, notes exit status 4 for a START run and returns false.
[[nodiscard]] bool fnConfigGate(GateLine line);

// Holds the busy flag of the check commands for its lifetime. When another command holds it,
// acquired() is false and the refusal has been logged as
// "ER:A PREVIOUS CHECK IS ALREADY IN PROGRESS - <COMMAND> NOT RUN".
class CommandGuard {
public:
    explicit CommandGuard(const QString& command);
    ~CommandGuard();
    CommandGuard(const CommandGuard&) = delete;
    CommandGuard& operator=(const CommandGuard&) = delete;
    [[nodiscard]] bool acquired() const { return m_acquired; }

private:
    bool m_acquired = false;
};

// --- the commands (each returns false when it did not run or its work reported failure) -----

[[nodiscard]] bool mnuAtcionsCheck_Click();  // Full Check: gate, mailbox "SUBMISSION", task list, chasing
[[nodiscard]] bool mnuActionsWorkflowCheck_Click();  // Workflow Check
[[nodiscard]] bool mnuActionMailBox_Click();  // MailBox Check (hidden)
[[nodiscard]] bool mnuActionsCheckSubMissions_Click();  // Check Submissions (hidden; the older intake)
[[nodiscard]] bool mnuActionsCheckSubMissionsNew_Click();  // Check Submissions New
[[nodiscard]] bool mnuActionsCheckTracingRequests_Click();  // Check Tracking Requests (hidden)
[[nodiscard]] bool subCheckPlanningMail();  // no menu item
[[nodiscard]] bool mnuActionsScanQVXFolder_Click();  // Scan App Folder (no gate)
[[nodiscard]] bool mnuActionsTaskCheck_Click();  // Manual Task Check
[[nodiscard]] bool mnuActionSpoolOpen_Click();  // Run Mail Spooler (Open Account)
[[nodiscard]] bool mnuActionSpoolAll_Click();  // Run Mail Spooler (All Accounts)
[[nodiscard]] bool mnuActionsClearTasks_Click();  // Clear All Manual Tasks (asks first; No is the default)
[[nodiscard]] bool mnuActionsClearLog_Click();  // Clear Error log
// Config Check: the check in report mode (with the support mail), then the box
// "Config Check Report Complete" + CR LF + the report, whatever the result. Returns the result.
[[nodiscard]] bool mnuOptionsConfigCheck_Click();

// One row of the START dispatch: the word (exact case), what it runs, whether the configuration
// check comes first.
struct StartDispatch {
    QString word;
    QString runs;
    bool configCheckFirst = false;
    std::function<bool()> run;
};
// CHECKSUBS, CHECKALL, CHECKTRACKING, CHECKCHASE, CHECKTASK, CHECKQVX, UPDATEID in that order.
QList<StartDispatch> startDispatchTable();

// Runs the row whose word equals startWord with exact case; any other word runs nothing and
// returns true (nothing failed). The row's result otherwise; a check refused because another run
// held its lock notes exit status 6, any other failure 5.
[[nodiscard]] bool fnDispatchStartWord(const QString& startWord);

}  // namespace tavro
