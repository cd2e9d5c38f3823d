// The task list's crash walk: a run of the task list and the workflow prompts ended at its N-th
// fault point, for every N near the start and sampled beyond, then clean task runs. Whatever the
// point, each payment request and decision notice reaches the mail server at most once, and
// exactly once unless the run ended while it handed that mail to the server (then the mail is in
// Sent Items and the day's log asks the operator to check it arrived); the request is marked
// processed once, each notice leaves one RESULTSLOG row, no task that succeeded is left and
// nothing waits in the Outbox, queued or claimed.
#include "taskinstall.h"

#include <iostream>

namespace {

class TaskWalk : public TaskInstallation {};

// The clean runs follow the killed one at once: a claim the killed run left on an Outbox mail is
// taken back because its sender has ended, never by the claim's time limit.
TEST_P(TaskWalk, ATaskRunEndedAtAnyPointThenRunCleanSendsEachMailOnce)
{
    keepAsPristine();
    ASSERT_FALSE(HasFatalFailure());
    for (qint64 n = 1; n < 5000; n += kSlots * (1 + (n - 1) / m_densePoints)) {
        restoreSlots(m_slots);
        ASSERT_FALSE(HasFatalFailure());
        const int round = int(n);
        QList<std::pair<QString, QProcessEnvironment>> requests;
        for (const Slot& s : m_slots) {
            addressRound(s, round);
            ASSERT_FALSE(HasFatalFailure());
            QProcessEnvironment env = envOf(s);
            env.insert(QStringLiteral("TAVRO_FAULT_AT"), QString::number(n + s.index));
            requests.append({QStringLiteral("tasks"), env});
        }
        const QList<std::pair<int, QByteArray>> crashed = crashRuns(requests);
        // Two clean runs: the first finds what the crash left, the second must find nothing more.
        for (int clean = 0; clean < 2; ++clean) {
            QList<std::pair<QString, QProcessEnvironment>> cleanRequests;
            for (const Slot& s : m_slots)
                cleanRequests.append({QStringLiteral("task"), envOf(s)});
            for (const auto& [status, output] : crashRuns(cleanRequests))
                ASSERT_TRUE(status == 0 || status == 5) << "N=" << n << ": a clean run ended with " << status << "\n"
                                                        << output.toStdString();
        }
        bool ended = false;
        for (const Slot& s : m_slots) {
            const auto& [status, output] = crashed.at(s.index);
            ASSERT_TRUE(status == platform::kFaultExitStatus || status == 0 || status == 5)
                << "N=" << n + s.index << ": status " << status << "\n"
                << output.toStdString();
            const QStringList faults = judgeRound(s, round);
            ASSERT_TRUE(faults.isEmpty()) << "ended at point " << n + s.index << ":\n"
                                          << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                          << output.toStdString() << dayLog(s).right(6000).toStdString();
            ended = ended || status != platform::kFaultExitStatus;
        }
        if (ended) {
            if (!m_handedOver.isEmpty())
                std::cout << "handed over and not sent again: " << m_handedOver.join(QStringLiteral(", ")).toStdString()
                          << "\n";
            return;
        }
    }
    ADD_FAILURE() << "the task run never ran to its end";
}

TAVRO_INSTANTIATE_BACKENDS(TaskWalk);

}  // namespace
