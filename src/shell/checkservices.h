#pragma once
// The checks that the shell starts, as the shell reaches them. Each one belongs to a library
// below the shell (the mailbox check, the inbound package folder, the task list, the workflow
// prompts, the application-number update, the spooler); every member is the real routine unless
// a test installed a recorder in its place with setCheckServices().

#include "platform/outcome.h"
#include "tasks/broker.h"

#include <QString>

#include <functional>

namespace tavro {

struct ShellRoutines {
    // The current mailbox check for a mail type ("SUBMISSION", "TRACKING", "PLANNING", "").
    std::function<bool(const QString& mailType)> subCheckMailBox;
    // The older per-mail intake for one mail type.
    std::function<bool(const QString& mailType)> subCheckMailBoxByMailType;
    // The inbound package folder, without an open mail session.
    std::function<bool()> subProcessQVXFolder;
    // The task list.
    std::function<bool()> PerformTavroTask;
    // The workflow prompts.
    std::function<bool()> CheckChasing;
    // Replaces an application number; the code -1 success, 1 nothing found or failed, 8 no such
    // submission.
    std::function<BrokerAnswer(const QString& requestType, const QString& oldNumber, const QString& newNumber)>
        fnUpdateID;
    // Writes UpdateResult.txt in the local work folder with the result code.
    std::function<bool(BrokerAnswer result)> subSaveUpdateResult;
    // Delivers queued mail through the default profile (false) or the profile the submissions
    // mailbox is reached through (true, as [CLIENTNAME] says).
    std::function<bool(bool allAccounts)> subRunSpooler;
    // Deletes one task, or every task with allRows.
    std::function<Outcome<void>(const QString& taskId, bool allRows)> DeleteTask;
    // Deletes every error-log row and reports the count.
    std::function<bool()> ClearErrorLog;
    // The spooler wait at the end of a run, on the Outbox of the profile the submissions mailbox is
    // reached through (as [CLIENTNAME] says): until the queued mail has gone, or its time limit.
    std::function<void()> spoolerWait;
    // The Email Support command: asks for a query and mails it to the support address.
    std::function<void()> subEmailSupport;
};

// The routines the shell runs; every member is set.
ShellRoutines& checkServices();
// Installs the members that are set (a test's recorders); members left empty keep what is
// installed.
void setCheckServices(const ShellRoutines& services);
// Back to the real routines.
void resetCheckServices();

}  // namespace tavro
