// tavro-crashrun serve, which the crash walks' runs are forked from: each run takes its request's
// environment and no other, ends with its own status, is held to the time limit, runs side by
// side with the others, and is answered once what it started is gone.
#include "support/crashwalk/crashwalk.h"

#include <csignal>
#include <sys/stat.h>

namespace {

class CrashRunServe : public NeverLose {
protected:
    void SetUp() override
    {
        NeverLose::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const Slot& s : m_slots)
            saveMailProfile(s);
        keepAsPristine();
        restoreSlots(m_slots);  // on the server kind this makes the runs' databases
    }

    // What the walk gives a run of the slot; `faultAt` > 0 arms the fault seam.
    QProcessEnvironment runEnv(const Slot& s, qint64 faultAt = 0) const
    {
        QProcessEnvironment env = baseEnv(s);
        for (auto it = s.installEnv.cbegin(); it != s.installEnv.cend(); ++it)
            env.insert(it.key(), it.value());
        if (faultAt > 0)
            env.insert(QStringLiteral("TAVRO_FAULT_AT"), QString::number(faultAt));
        return env;
    }

    static int threadsOf(qint64 pid)
    {
        static const QRegularExpression threads(QStringLiteral("^Threads:\\s*(\\d+)$"),
                                                QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m =
            threads.match(QString::fromLatin1(readFile(QStringLiteral("/proc/%1/status").arg(pid))));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

    QString runs() const { return m_root.path() + QStringLiteral("/runs"); }
};

// A run ended by the fault seam answers the seam's status; the runs after it, and the server's
// own environment, arm nothing: each run's environment is its request's alone.
TEST_P(CrashRunServe, ARunTakesItsRequestsEnvironmentAndNoOther)
{
    QProcessEnvironment serverEnv = CrashRunServer::environment();
    serverEnv.insert(QStringLiteral("TAVRO_FAULT_AT"), QStringLiteral("1"));
    CrashRunServer server({}, serverEnv);
    const Slot& s = m_slots.first();

    const auto faulted = server.runs({{QStringLiteral("scan"), runEnv(s, 1)}}, runs());
    ASSERT_EQ(faulted.size(), 1);
    EXPECT_EQ(faulted.first().first, platform::kFaultExitStatus) << faulted.first().second.toStdString();
    EXPECT_TRUE(faulted.first().second.contains("fault point 1 ")) << faulted.first().second.toStdString();

    for (int round = 0; round < 2; ++round) {
        const auto clean = server.runs({{QStringLiteral("scan"), runEnv(s)}}, runs());
        ASSERT_EQ(clean.size(), 1);
        EXPECT_EQ(clean.first().first, 0) << clean.first().second.toStdString();
        EXPECT_TRUE(clean.first().second.contains("points ")) << clean.first().second.toStdString();
    }
    // Mode checked as the program on its own checks it.
    const auto unknown = server.runs({{QStringLiteral("sweep"), runEnv(s)}}, runs());
    EXPECT_EQ(unknown.first().first, 2);
    EXPECT_TRUE(unknown.first().second.contains("usage: tavro-crashrun")) << unknown.first().second.toStdString();
    // Nothing in the server started a thread, which would make its forks unsafe.
    EXPECT_EQ(threadsOf(server.processId()), 1);
}

// A run held up (its output is a pipe no one reads yet) does not hold up the one sent after it,
// and each answer names its own run.
TEST_P(CrashRunServe, RunsGoSideBySideEachAnsweredByItsId)
{
    CrashRunServer server;
    const QString fifo = runs() + QStringLiteral("/held");
    ASSERT_TRUE(QDir().mkpath(runs()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(server.send(QStringLiteral("held"), QStringLiteral("scan"), runEnv(m_slots.at(0), 1), fifo));
    ASSERT_TRUE(server.send(QStringLiteral("free"), QStringLiteral("scan"), runEnv(m_slots.at(1)),
                            runs() + QStringLiteral("/free")));

    const auto first = server.next(QDeadlineTimer(60000));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->first, QStringLiteral("free"));
    EXPECT_EQ(first->second, 0) << readFile(runs() + QStringLiteral("/free")).toStdString();

    // Reading the pipe lets the held run go on (the server's time limit bounds this read).
    QFile pipe(fifo);
    ASSERT_TRUE(pipe.open(QIODevice::ReadOnly));
    const QByteArray output = pipe.readAll();
    const auto second = server.next(QDeadlineTimer(60000));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->first, QStringLiteral("held"));
    EXPECT_EQ(second->second, platform::kFaultExitStatus) << output.toStdString();
}

// A run over the time limit is killed and answered as a program that would not end: status -1,
// "<time limit>" after its output; the server goes on answering.
TEST_P(CrashRunServe, ARunOverTheTimeLimitIsKilled)
{
    CrashRunServer server({QStringLiteral("--time-limit-ms"), QStringLiteral("1")});
    for (int round = 0; round < 2; ++round) {
        const auto killed = server.runs({{QStringLiteral("scan"), runEnv(m_slots.first())}}, runs());
        ASSERT_EQ(killed.size(), 1);
        EXPECT_EQ(killed.first().first, -1) << killed.first().second.toStdString();
        EXPECT_TRUE(killed.first().second.endsWith("\n<time limit>")) << killed.first().second.toStdString();
    }
}

// A run killed while a program it started still runs is answered only once that program is gone
// as well: a killed check's helper not yet past its exec holds the check's lock file, and the
// next run would take it for a check still running and take nothing. Here the mailbox's start
// command kills the check that started it and stays.
TEST_P(CrashRunServe, AKilledRunIsAnsweredOnceWhatItStartedIsGone)
{
    const Slot& s = m_slots.first();
    const QString pidFile = m_root.path() + QStringLiteral("/helper.pid");
    const QString options = s.inst + QStringLiteral("/user/MAILCLIENT.INI");
    ASSERT_TRUE(writeFile(options, readFile(options) + "\r\n[SUBINIT] sh -c \"echo $$ > " + QFile::encodeName(pidFile)
                                       + "; kill -9 $PPID; exec sleep 60\"\r\n"));
    CrashRunServer server;
    const auto killed = server.runs({{QStringLiteral("older"), runEnv(s)}}, runs());
    ASSERT_EQ(killed.size(), 1);
    EXPECT_EQ(killed.first().first, -1) << killed.first().second.toStdString();
    bool read = false;
    const qint64 helper = readFile(pidFile).trimmed().toLongLong(&read);
    ASSERT_TRUE(read && helper > 0) << killed.first().second.toStdString();
    errno = 0;
    EXPECT_TRUE(::kill(pid_t(helper), 0) != 0 && errno == ESRCH) << "the start command the killed run left still runs";
}

// What the server does with a run is the same whichever database the installation names.
// A slot is put back as cp -a would: contents, modes and times of files and folders, links as
// links, a run's socket or pipe made anew; a copy never lands on a folder that is there already.
TEST(CopyTree, CopiesWhatCpDashACopies)
{
    test::TempDir root;
    const QString from = root.path() + QStringLiteral("/from");
    ASSERT_TRUE(writeFile(from + QStringLiteral("/data/Tavro.mdb"), QByteArray("tables")));
    ASSERT_TRUE(writeFile(from + QStringLiteral("/empty"), QByteArray()));
    const std::string f = QFile::encodeName(from).toStdString();
    ASSERT_EQ(::chmod((f + "/data/Tavro.mdb").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((f + "/data").c_str(), 0750), 0);
    ASSERT_EQ(::symlink("data/Tavro.mdb", (f + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((f + "/pipe").c_str(), 0600), 0);
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (f + "/data/Tavro.mdb").c_str(), old, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (f + "/data").c_str(), old, 0), 0);

    const QString to = root.path() + QStringLiteral("/to");
    ASSERT_EQ(copyTrees({{from, to}}), QStringList());
    const std::string t = QFile::encodeName(to).toStdString();
    EXPECT_EQ(readFile(to + QStringLiteral("/data/Tavro.mdb")), QByteArray("tables"));
    EXPECT_TRUE(QFileInfo(to + QStringLiteral("/empty")).isFile());
    struct stat st {};
    ASSERT_EQ(::stat((t + "/data/Tavro.mdb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    ASSERT_EQ(::stat((t + "/data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(QFileInfo(to + QStringLiteral("/link")).symLinkTarget(), to + QStringLiteral("/data/Tavro.mdb"));
    ASSERT_EQ(::lstat((t + "/pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    const QStringList again = copyTrees({{from, to}});
    ASSERT_EQ(again.size(), 1);
    EXPECT_TRUE(again.first().contains(QLatin1String("exists"))) << again.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, CrashRunServe, ::testing::Values(platform::DbKind::Sqlite), test::backendName);

}  // namespace
