// The data set's id file an older version kept in the shared database folder, removed or replaced
// by another account of the installation's group between two runs, on installations updated from
// that version (the file there before the first run). One of them holds a package half registered
// (a scan ended part-way through it), a back-office registration sent and taken but not answered
// (BC-SYNC), and a task's mail that went while its task's rows did not (a run ended between the two:
// the payment request's mail in Sent Items and its mark kept, its task and processed mark not
// written). The id is the server database's, taken over from the file at the first start: after
// the tampering the package is registered once, no second request goes and the late reply is
// taken, the payment request's mail goes no second time, and every other task mail goes once.
#include "taskinstall.h"

namespace {

class IdFileBetweenRuns : public TaskInstallation {
protected:
    IdFileBetweenRuns() { m_allKinds = true; }

    static QString idFile(const Slot& s) { return s.inst + QStringLiteral("/data/TavroDataSet.id"); }
    static QString olderId(const Slot& s)
    {
        return QStringLiteral("00112233445566778899aabbccddee%1").arg(s.index, 2, 10, QLatin1Char('0'));
    }

    // Whether the account's own folder of registering marks holds the package's mark.
    static bool markLeft(const Slot& s, const QString& packageName)
    {
        QDirIterator marks(s.live + QStringLiteral("/xdg/data/tavro/Marks/Registering"),
                           {QLatin1Char('.') + packageName + QStringLiteral(".registering")},
                           QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        return marks.hasNext();
    }

    // The id the slot's server database holds.
    QString storedId(const Slot& s)
    {
        platform::DbConnection& server = serverLook(s);
        return rows(server, QStringLiteral("SELECT %1 FROM %2")
                                .arg(server.quoteName(QStringLiteral("DATASETID")),
                                     server.quoteName(serverTable(QStringLiteral("TAVRODATASET")))))
            .value(0)
            .value(0)
            .toString()
            .trimmed();
    }

    // A run ended between the payment request's mail and its task's rows: the mail and its mark
    // stay, the task and the request's processed mark are as they were before it.
    void cutOffPaymentMail(const Slot& s)
    {
        platform::DbConnection& server = serverLook(s);
        ASSERT_TRUE(server.open()) << server.lastError().text.toStdString();
        insertRow(server, serverTable(QStringLiteral("TASKLIST")),
                  {{"TASKID", QStringLiteral("T1")},
                   {"SUBID", QStringLiteral("R1")},
                   {"TaskDateTime", QDateTime(QDate(2024, 3, 1), QTime(9, 0))},
                   {"TaskType", QStringLiteral("PAYMENT")},
                   {"TaskSubType", QStringLiteral("PAY1")}});
        ASSERT_TRUE(server.exec(QStringLiteral("UPDATE %1 SET %2 = NULL, %3 = NULL")
                                    .arg(server.quoteName(serverTable(QStringLiteral("PAYREQUESTLOG"))),
                                         server.quoteName(QStringLiteral("PROCESSSTATUS")),
                                         server.quoteName(QStringLiteral("PROCESSEDDATE")))))
            << server.lastError().text.toStdString();
    }

    // What another account of the group does to the id file of slot s.
    void tamper(const Slot& s)
    {
        ASSERT_TRUE(QFile::remove(idFile(s)));
        if (s.index == 0)
            return;  // removed
        ASSERT_TRUE(writeFile(idFile(s), "fedcba9876543210fedcba9876543210\n"));  // another id
        if (s.index == 2) {
            ASSERT_TRUE(test::giveToAnotherAccount(idFile(s)));  // of another account
        }
    }

    QList<std::pair<int, QByteArray>> taskRuns()
    {
        QList<std::pair<QString, QProcessEnvironment>> requests;
        for (const Slot& s : m_slots)
            requests.append({QStringLiteral("tasks"), envOf(s)});
        return crashRuns(requests);
    }
};

TEST_P(IdFileBetweenRuns, RemovedOrReplacedItSendsAndRegistersNothingTwice)
{
    const Application a = makeApplication(QStringLiteral("{IDF-0001}"), false);
    for (const Slot& s : m_slots) {
        ASSERT_TRUE(writeFile(idFile(s), olderId(s).toLatin1() + "\n"));
        ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + a.packageName, packageBytes(a, m_root.path())));
    }
    keepAsPristine();
    ASSERT_FALSE(HasFatalFailure());

    // A scan ended part-way through the package: its registering mark left.
    restoreSlots(m_slots);
    ASSERT_FALSE(HasFatalFailure());
    const QList<ChildRun> whole = children(QStringLiteral("scan"), {1000000, 1000000, 1000000});
    ASSERT_GT(whole.first().points, 0) << whole.first().output.toStdString();
    bool halfRegistered = false;
    for (const int share : {50, 33, 67, 25, 75, 15, 85}) {
        restoreSlots(m_slots);
        ASSERT_FALSE(HasFatalFailure());
        const qint64 n = std::max<qint64>(1, whole.first().points * share / 100);
        (void)children(QStringLiteral("scan"), {n, n, n});  // ended at its fault point, as a kill ends it
        halfRegistered = std::all_of(m_slots.cbegin(), m_slots.cend(), [&](const Slot& s) {
            return markLeft(s, a.packageName) && waiting(s, a.packageName);
        });
        if (halfRegistered)
            break;
    }
    ASSERT_TRUE(halfRegistered) << "no scan ended with the package's registration under way";

    // The task list: the registration's request goes and waits, every task mail goes.
    auto peers = brokerPeers(0);
    for (auto& peer : peers)
        peer->holdReplies(true);
    for (const Slot& s : m_slots) {
        addressRound(s, 0);
        ASSERT_FALSE(HasFatalFailure());
    }
    for (const auto& [status, output] : taskRuns())
        EXPECT_TRUE(status == 0 || status == 5) << status << "\n" << output.toStdString();
    for (const Slot& s : m_slots) {
        SCOPED_TRACE(s.index);
        EXPECT_EQ(peers.at(s.index)->requestsWith(QStringLiteral("SUBID"), QStringLiteral("R5")), 1);
        EXPECT_EQ(storedId(s), olderId(s));  // taken over from the file
        cutOffPaymentMail(s);
        tamper(s);
        promptPass(s, 1);
        ASSERT_FALSE(HasFatalFailure());
    }

    // The next scan and task run, the reply still not come.
    for (const ChildRun& run : children(QStringLiteral("scan"), {}))
        EXPECT_TRUE(run.status == 0 || run.status == 5) << run.status << "\n" << run.output.toStdString();
    for (const auto& [status, output] : taskRuns())
        EXPECT_TRUE(status == 0 || status == 5) << status << "\n" << output.toStdString();
    readSink();
    for (const Slot& s : m_slots) {
        SCOPED_TRACE(s.index);
        EXPECT_EQ(peers.at(s.index)->requestsWith(QStringLiteral("SUBID"), QStringLiteral("R5")), 1);
        EXPECT_EQ(mailsTo(address(s, 0, "pay")).size(), 1);
        promptPass(s, 2);
        ASSERT_FALSE(HasFatalFailure());
    }

    // The reply comes: the next run takes it.
    for (auto& peer : peers)
        peer->holdReplies(false);
    for (const auto& [status, output] : taskRuns())
        EXPECT_TRUE(status == 0 || status == 5) << status << "\n" << output.toStdString();
    for (const Slot& s : m_slots) {
        SCOPED_TRACE(s.index);
        // The task list's submissions came with the installation, not through the intake (no
        // receipt), and the package's has no back-office id yet: each judge's rule of the other's
        // submissions is left out.
        static const QRegularExpression othersRules(
            QStringLiteral("^(submission R\\d has 0 receipts|the BCREF of \\d+ was blanked)$"));
        QStringList faults = judgeRound(s, 0, peers.at(s.index).get()) + judge(s, {a}, {}) + notRegistered(s, {a});
        faults.removeIf([](const QString& fault) { return othersRules.match(fault).hasMatch(); });
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                      << dayLog(s).right(8000).toStdString();
        EXPECT_EQ(storedId(s), olderId(s));
    }
}

TAVRO_INSTANTIATE_BACKENDS(IdFileBetweenRuns);

}  // namespace
