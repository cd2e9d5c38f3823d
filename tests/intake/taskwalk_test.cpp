// The task list's crash walk: a run of the task list and the workflow prompts ended at its N-th
// fault point, for every N, then clean runs of both. Whatever
// the point, each payment request, decision notice and web-site update reaches the mail server at
// most once, and exactly once unless the run ended while it handed that mail to the server (then
// the mail is in Sent Items and the day's log asks the operator to check it arrived); the request
// is marked processed once, each notice leaves one RESULTSLOG row, the update one WEBRECEIPT row;
// the back office registers the submission at most once and no stored id is blanked; no task that
// succeeded is left and nothing waits in the Outbox, queued or claimed, but a prompt the ended run
// queued. Each pass of the prompts mails each due prompt once and logs it once (the ended pass at
// most once, and never logs one that did not go).
#include "taskinstall.h"

#include <QElapsedTimer>

#include <iostream>
#include <limits>

namespace {

class TaskWalk : public TaskInstallation {
protected:
    TaskWalk() { m_allKinds = true; }
};

// The clean runs follow the killed one at once: a claim the killed run left on an Outbox mail is
// taken back because its sender has ended, never by the claim's time limit.
TEST_P(TaskWalk, ATaskRunEndedAtAnyPointThenRunCleanSendsEachMailOnce)
{
    QElapsedTimer took;
    took.start();
    m_densePoints = std::numeric_limits<qint64>::max();  // every point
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
        // The broker's peer serves every installation while the round's runs go on.
        const auto peers = brokerPeers(round);
        const QList<std::pair<int, QByteArray>> crashed = crashRuns(requests);
        // Two clean runs of the task list and the prompts: the first finds what the crash left,
        // the second must find nothing more. Each pass of the prompts has its own recipients.
        for (int clean = 0; clean < 2; ++clean) {
            QList<std::pair<QString, QProcessEnvironment>> cleanRequests;
            for (const Slot& s : m_slots) {
                promptPass(s, clean + 1);
                ASSERT_FALSE(HasFatalFailure());
                cleanRequests.append({QStringLiteral("tasks"), envOf(s)});
            }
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
            const QStringList faults = judgeRound(s, round, peers.at(s.index).get());
            ASSERT_TRUE(faults.isEmpty()) << "ended at point " << n + s.index << ":\n"
                                          << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                          << output.toStdString() << dayLog(s).right(6000).toStdString();
            ended = ended || status != platform::kFaultExitStatus;
        }
        if (ended) {
            if (!m_handedOver.isEmpty())
                std::cout << "handed over and not sent again: " << m_handedOver.join(QStringLiteral(", ")).toStdString()
                          << "\n";
            // The walk's own time, for the record (not a rule).
            std::cout << "the task walk on " << (m_pg ? "PostgreSQL" : "SQLite") << " took " << took.elapsed() / 1000.0
                      << " s\n";
            return;
        }
    }
    ADD_FAILURE() << "the task run never ran to its end";
}

TAVRO_INSTANTIATE_BACKENDS(TaskWalk);

// The task list alone (the payment request and the two decisions), ended at each point in turn.
// A decision's rows and its task's removal are one unit: a run ended between them (its day log
// has the decision's result being logged and no task's success after it) leaves none of them,
// and the next run writes them once: one RESULTSLOG row each, and the rest of the walk's rules.
class DecisionWalk : public TaskInstallation {};

TEST_P(DecisionWalk, ADecisionEndedBetweenItsRowsAndItsTasksRemovalWritesThemOnce)
{
    keepAsPristine();
    ASSERT_FALSE(HasFatalFailure());
    int betweenRowsAndRemoval = 0;
    for (qint64 n = 1; n < 5000; n += kSlots) {
        restoreSlots(m_slots);
        ASSERT_FALSE(HasFatalFailure());
        const int round = int(n);
        QList<std::pair<QString, QProcessEnvironment>> killed;
        QList<std::pair<QString, QProcessEnvironment>> clean;
        for (const Slot& s : m_slots) {
            addressRound(s, round);
            ASSERT_FALSE(HasFatalFailure());
            QProcessEnvironment env = envOf(s);
            clean.append({QStringLiteral("task"), env});
            env.insert(QStringLiteral("TAVRO_FAULT_AT"), QString::number(n + s.index));
            killed.append({QStringLiteral("task"), env});
        }
        const QList<std::pair<int, QByteArray>> crashed = crashRuns(killed);
        QList<bool> inStretch;
        for (const Slot& s : m_slots) {
            const QString log = dayLog(s);
            const qsizetype logging = log.lastIndexOf(QStringLiteral("Logging Result for "));
            inStretch << (crashed.at(s.index).first == platform::kFaultExitStatus && logging >= 0
                          && !log.mid(logging).contains(QStringLiteral("Success Processing Task ID")));
        }
        for (const auto& [status, output] : crashRuns(clean))
            ASSERT_TRUE(status == 0 || status == 5) << "N=" << n << ": a clean run ended with " << status << "\n"
                                                    << output.toStdString();
        bool ended = false;
        for (const Slot& s : m_slots) {
            const QStringList faults = judgeRound(s, round);
            ASSERT_TRUE(faults.isEmpty()) << "ended at point " << n + s.index << ":\n"
                                          << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                          << dayLog(s).right(6000).toStdString();
            betweenRowsAndRemoval += inStretch.at(s.index) ? 1 : 0;
            ended = ended || crashed.at(s.index).first != platform::kFaultExitStatus;
        }
        if (ended)
            break;
    }
    EXPECT_GT(betweenRowsAndRemoval, 0);  // the walk met the stretch it is about
}

TAVRO_INSTANTIATE_BACKENDS(DecisionWalk);

}  // namespace
