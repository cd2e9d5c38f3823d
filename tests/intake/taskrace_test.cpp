// Two task runs at once on one installation, as cron beside the window or two computers on one
// central folder start them: a payment request and two decision notices to send, both runs started
// together, round after round. Whatever the order in which they meet, each mail reaches the mail
// server once, each request is marked processed once, each notice leaves one RESULTSLOG row and no
// task stays; the run that found the task lock taken ends with status 6 and says so in the log.
#include "taskinstall.h"

namespace {

class TaskRace : public TaskInstallation {};

TEST_P(TaskRace, TwoTaskRunsAtOnceSendEachMailOnce)
{
    keepAsPristine();
    ASSERT_FALSE(HasFatalFailure());
    static const QString refusal = QStringLiteral(
        "ER:PERFORMTAVROTASK:A TASK LIST OR WORKFLOW PROMPT RUN IS ALREADY IN PROGRESS - TASK LIST NOT RUN");
    int refused = 0;
    // Twenty pairs of runs: a pair in every installation at each round.
    for (int round = 0; round * kSlots < 20; ++round) {
        restoreSlots(m_slots);
        ASSERT_FALSE(HasFatalFailure());
        QList<std::pair<QString, QProcessEnvironment>> requests;
        for (const Slot& s : m_slots) {
            addressRound(s, round);
            ASSERT_FALSE(HasFatalFailure());
            requests.append({QStringLiteral("task"), envOf(s)});
            requests.append({QStringLiteral("task"), envOf(s)});
        }
        const QList<std::pair<int, QByteArray>> runs = crashRuns(requests);
        for (const Slot& s : m_slots) {
            const QString log = dayLog(s);
            const int refusedHere = int(log.count(refusal));
            refused += refusedHere;
            for (int i = 0; i < 2; ++i) {
                const auto& [status, output] = runs.at(2 * s.index + i);
                // 0: it ran (alone, or after the other had ended); 6: it found the other running.
                EXPECT_TRUE(status == 0 || status == 6) << "round " << round << ", status " << status << "\n"
                                                        << output.toStdString() << log.right(4000).toStdString();
            }
            const int locked = int(std::count_if(runs.begin() + 2 * s.index, runs.begin() + 2 * s.index + 2,
                                                 [](const auto& r) { return r.first == 6; }));
            EXPECT_EQ(locked, refusedHere) << "round " << round << ": every refused run says so in the log";
            const QStringList faults = judgeRound(s, round);
            ASSERT_TRUE(faults.isEmpty()) << "round " << round << ", installation " << s.index << ":\n"
                                          << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                          << log.right(6000).toStdString();
        }
    }
    // Not a rule (the runs may well meet one after the other), only what the rounds exercised.
    RecordProperty("runsRefusedByTheTaskLock", refused);
}

TAVRO_INSTANTIATE_BACKENDS(TaskRace);

}  // namespace
