// What another account of the installation's group can do to the run locks and the marks in the
// shared folders, played against the program's own runs: a lock file removed while runs work, and
// a FIFO planted at a keyed mail's mark in the shared store (a guessable name: the data set's id is
// group-readable), where the server no longer keeps its marks.
#include "platform/logger.h"
#include "taskinstall.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Removes the files again and again while it lives, as another account of the group (or a clean-up
// by hand) might while runs hold them.
class Remover {
public:
    explicit Remover(const QStringList& paths)
    {
        for (const QString& path : paths)
            m_paths << QFile::encodeName(path);
        m_thread = std::thread([this] {
            while (!m_stop) {
                for (const QByteArray& path : m_paths)
                    ::unlink(path.constData());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~Remover()
    {
        m_stop = true;
        m_thread.join();
    }
    Remover(const Remover&) = delete;
    Remover& operator=(const Remover&) = delete;

private:
    QList<QByteArray> m_paths;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class TasksBesideAnotherAccount : public TaskInstallation {};

// Two task runs started together on each installation while the task lock's file is removed again
// and again: a run whose lock another run took stops taking tasks, and the mail it is sending holds
// its mark, so each mail reaches the mail server once and each task's rows are written once. A
// clean run afterwards, as the next scheduled one, does what a stopped run left.
TEST_P(TasksBesideAnotherAccount, TwoTaskRunsWithTheLockFileRemovedSendEachMailOnce)
{
    keepAsPristine();
    ASSERT_FALSE(HasFatalFailure());
    for (int round = 0; round < 4; ++round) {
        restoreSlots(m_slots);
        ASSERT_FALSE(HasFatalFailure());
        QList<std::pair<QString, QProcessEnvironment>> requests;
        QStringList locks;
        for (const Slot& s : m_slots) {
            addressRound(s, round);
            ASSERT_FALSE(HasFatalFailure());
            requests.append({QStringLiteral("task"), envOf(s)});
            requests.append({QStringLiteral("task"), envOf(s)});
            locks << s.inst + QStringLiteral("/central/.tavro-tasks.lock");
        }
        QList<std::pair<int, QByteArray>> runs;
        {
            const Remover remover(locks);
            runs = crashRuns(requests);
        }
        for (const auto& [status, output] : runs)
            EXPECT_TRUE(status == 0 || status == 5 || status == 6) << "round " << round << ", status " << status << "\n"
                                                                   << output.toStdString();
        for (const ChildRun& clean : children(QStringLiteral("task"), {}))
            EXPECT_EQ(clean.status, 0) << clean.output.toStdString();
        for (const Slot& s : m_slots) {
            const QStringList faults = judgeRound(s, round);
            ASSERT_TRUE(faults.isEmpty()) << "round " << round << ", installation " << s.index << ":\n"
                                          << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                          << dayLog(s).right(6000).toStdString();
        }
    }
}

// The marks of keyed mails are the account's own, kept in a folder of its own: a FIFO at the
// payment request's mark in the shared store (a guessable name, where an older program kept the
// marks) is never opened to wait on or read. It is named in the day's log and left, the task list
// goes on and the request is mailed once; the next run mails nothing more.
TEST_P(TasksBesideAnotherAccount, AFifoAtAKeyedMailsMarkInTheSharedStoreHangsNothing)
{
    const Slot& s = m_slots.first();
    keepAsPristine();
    restorePristine(s);
    ASSERT_FALSE(HasFatalFailure());
    addressRound(s, 0);
    ASSERT_FALSE(HasFatalFailure());
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(writeFile(s.inst + QStringLiteral("/data/TavroDataSet.id"), id.toLatin1() + "\n"));
    ASSERT_TRUE(QDir().mkpath(s.store + QStringLiteral("/marks")));
    const QString mark = s.store + QStringLiteral("/marks/") + id + QStringLiteral("-T1-payment");
    ASSERT_EQ(::mkfifo(QFile::encodeName(mark).constData(), 0666), 0);

    QByteArray output;
    EXPECT_EQ(serverRun(s, {QStringLiteral("[START=CHECKTASK]")}, output), 0) << output.toStdString();
    EXPECT_TRUE(dayLog(s).contains(platform::typedWord(mark)
                                       + QStringLiteral(" of the mail T1-payment in the shared mail store is not "
                                                        "trusted"),
                                   Qt::CaseInsensitive))
        << dayLog(s).toStdString();
    EXPECT_TRUE(QFileInfo(mark).exists());
    readSink();
    EXPECT_EQ(mailsTo(address(s, 0, "pay")).size(), 1);

    EXPECT_EQ(serverRun(s, {QStringLiteral("[START=CHECKTASK]")}, output), 0) << output.toStdString();
    const QStringList faults = judgeRound(s, 0);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString() << dayLog(s).toStdString();
}

TAVRO_INSTANTIATE_BACKENDS(TasksBesideAnotherAccount);

class ScansBesideAnotherAccount : public NeverLose {};

// Two scans of one installation started together, round after round, while the intake lock's file
// is removed again and again: a scan whose lock the other took stops taking packages, and a
// package the other is handling is left to it, so every package is registered once with one
// receipt and none goes to FAILED. A clean scan afterwards takes what a stopped scan left.
TEST_P(ScansBesideAnotherAccount, TwoScansWithTheLockFileRemovedRegisterEachPackageOnce)
{
    const Slot& s = m_slots.first();
    saveMailProfile(s);  // the receipts wait in its Outbox
    keepAsPristine();
    restorePristine(s);  // on the server kind this makes the run's database
    ASSERT_FALSE(HasFatalFailure());
    const QProcessEnvironment env = runEnv(s);
    QList<Application> applications;
    for (int round = 1; round <= 4; ++round) {
        for (int k = 1; k <= 6; ++k) {
            applications << makeApplication(QStringLiteral("{LR-%1}").arg(round * 10 + k, 4, 10, QLatin1Char('0')),
                                            false);
            ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + applications.last().packageName,
                                  packageBytes(applications.last(), m_root.path())));
        }
        QList<std::pair<int, QByteArray>> runs;
        {
            const Remover remover({s.inbound + QStringLiteral("/.tavro-intake.lock")});
            runs = crashRuns({{QStringLiteral("scan"), env}, {QStringLiteral("scan"), env}});
        }
        for (const auto& [status, output] : runs)
            EXPECT_TRUE(status == 0 || status == 5 || status == 6) << "status " << status << "\n"
                                                                   << output.toStdString();
        for (const auto& [status, output] : crashRuns({{QStringLiteral("scan"), env}}))
            EXPECT_TRUE(status == 0 || status == 5) << "status " << status << "\n" << output.toStdString();
        QStringList faults = judge(s, applications, {});
        faults += notRegistered(s, applications);
        for (const Application& a : applications)
            if (inFailed(s, a.packageName))
                faults << a.packageName + QStringLiteral(" is in FAILED");
        ASSERT_TRUE(faults.isEmpty()) << "round " << round << ":\n"
                                      << faults.join(QLatin1Char('\n')).toStdString() << dayLog(s).toStdString();
    }
}

TAVRO_INSTANTIATE_BACKENDS(ScansBesideAnotherAccount);

}  // namespace
