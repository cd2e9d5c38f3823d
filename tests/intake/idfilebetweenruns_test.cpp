// The data set's id file an older version kept in the shared database folder, removed or replaced
// by another account of the installation's group between two runs, on installations updated from
// that version (the file there before the first run). One of them holds a package half registered
// (a scan ended part-way through it), a back-office registration sent and taken but not answered
// (BC-SYNC), and a task's mail that went while its task's rows did not (a run ended between the two:
// the payment request's mail in Sent Items and its mark kept, its task and processed mark not
// written). The id is the server database's, taken over from the file at the first start: after
// the tampering the package is registered once, no second request goes and the late reply is
// taken, the payment request's mail goes no second time, and every other task mail goes once.
// The id in the server database itself changed instead: the marks' work waits for the operator.
// The same database named otherwise between two runs (its folder through a link, with "/./" or
// "//", the server by another host name or its schema named), on installations with the same work
// under way: nothing goes or is registered twice, whether the marks were made by this version or
// kept by an earlier one under the database as the configuration spelled it.
#include "datalayer/configfiles.h"
#include "taskinstall.h"

#include <QCryptographicHash>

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

    // The id the slot's server database holds set to `id` (as a database restored from before its
    // id was made, or its row rewritten, has another; as the operator puts it back).
    void setStoredId(const Slot& s, const QString& id)
    {
        platform::DbConnection& server = serverLook(s);
        ASSERT_TRUE(server.open()) << server.lastError().text.toStdString();
        ASSERT_TRUE(server.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                    .arg(server.quoteName(serverTable(QStringLiteral("TAVRODATASET"))),
                                         server.quoteName(QStringLiteral("DATASETID"))),
                                {id}))
            << server.lastError().text.toStdString();
    }

    // Installations updated from an older version (its id file in the database folder), each
    // holding the package half registered (a scan ended part-way through it), a BC-SYNC sent and
    // taken but not answered (m_peers hold their replies) and the payment request's mail cut off.
    void leaveWorkUnderWay(const Application& a)
    {
        for (const Slot& s : m_slots) {
            ASSERT_TRUE(writeFile(idFile(s), olderId(s).toLatin1() + "\n"));
            ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + a.packageName, packageBytes(a, m_root.path())));
        }
        keepAsPristine();
        ASSERT_FALSE(HasFatalFailure());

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
        m_peers = brokerPeers(0);
        for (auto& peer : m_peers)
            peer->holdReplies(true);
        for (const Slot& s : m_slots) {
            addressRound(s, 0);
            ASSERT_FALSE(HasFatalFailure());
        }
        for (const auto& [status, output] : taskRuns())
            EXPECT_TRUE(status == 0 || status == 5) << status << "\n" << output.toStdString();
        for (const Slot& s : m_slots) {
            SCOPED_TRACE(s.index);
            EXPECT_EQ(m_peers.at(s.index)->requestsWith(QStringLiteral("SUBID"), QStringLiteral("R5")), 1);
            EXPECT_EQ(storedId(s), olderId(s));  // taken over from the file
            cutOffPaymentMail(s);
        }
    }

    // The scan and the task list run again, with the reply still held: the request went no
    // second time, the payment request's mail neither.
    void runAgainUnanswered()
    {
        for (const ChildRun& run : children(QStringLiteral("scan"), {}))
            EXPECT_TRUE(run.status == 0 || run.status == 5) << run.status << "\n" << run.output.toStdString();
        for (const auto& [status, output] : taskRuns())
            EXPECT_TRUE(status == 0 || status == 5) << status << "\n" << output.toStdString();
        readSink();
        for (const Slot& s : m_slots) {
            SCOPED_TRACE(s.index);
            EXPECT_EQ(m_peers.at(s.index)->requestsWith(QStringLiteral("SUBID"), QStringLiteral("R5")), 1);
            EXPECT_EQ(mailsTo(address(s, 0, "pay")).size(), 1);
        }
    }

    // The reply comes and the task list runs: each installation holds every task's work once and
    // the package registered once.
    void answerAndJudge(const Application& a)
    {
        for (auto& peer : m_peers)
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
            QStringList faults =
                judgeRound(s, 0, m_peers.at(s.index).get()) + judge(s, {a}, {}) + notRegistered(s, {a});
            faults.removeIf([](const QString& fault) { return othersRules.match(fault).hasMatch(); });
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                          << dayLog(s).right(8000).toStdString();
            EXPECT_EQ(storedId(s), olderId(s));
        }
    }

    // The runs after the work under way was left and something changed: no second request while
    // the first is open, whose task's line says so; no second payment mail; the package registered
    // once; every task's work once.
    void runAgainAndJudge(const Application& a)
    {
        for (const Slot& s : m_slots) {
            promptPass(s, 1);
            ASSERT_FALSE(HasFatalFailure());
        }
        runAgainUnanswered();
        for (const Slot& s : m_slots) {
            SCOPED_TRACE(s.index);
            EXPECT_TRUE(
                dayLog(s).contains(QStringLiteral(" for BC-SYNC T5 / R5 is still open: its reply is waited for")))
                << dayLog(s).right(8000).toStdString();
            promptPass(s, 2);
            ASSERT_FALSE(HasFatalFailure());
        }
        answerAndJudge(a);
    }

    QList<std::pair<int, QByteArray>> taskRuns()
    {
        QList<std::pair<QString, QProcessEnvironment>> requests;
        for (const Slot& s : m_slots)
            requests.append({QStringLiteral("tasks"), envOf(s)});
        return crashRuns(requests);
    }

    std::vector<std::unique_ptr<test::TestResponder>> m_peers;
};

TEST_P(IdFileBetweenRuns, RemovedOrReplacedItSendsAndRegistersNothingTwice)
{
    const Application a = makeApplication(QStringLiteral("{IDF-0001}"), false);
    leaveWorkUnderWay(a);
    ASSERT_FALSE(HasFatalFailure());
    for (const Slot& s : m_slots) {
        tamper(s);
        ASSERT_FALSE(HasFatalFailure());
    }
    runAgainAndJudge(a);
}

// The id in the server database changed while the account's marks of the work under way were
// made under the earlier one: an ER line names the marks' folder, and nothing is registered or
// sent from their work (the package waits, no second request, no second mail), never from a fresh
// start. Once the operator puts the id back, the work goes on from its marks, each thing once.
TEST_P(IdFileBetweenRuns, AChangedIdHoldsTheMarksWorkBackUntilTheOperatorPutsItBack)
{
    const Application a = makeApplication(QStringLiteral("{IDF-0002}"), false);
    leaveWorkUnderWay(a);
    ASSERT_FALSE(HasFatalFailure());
    for (const Slot& s : m_slots) {
        setStoredId(s, QStringLiteral("fedcba9876543210fedcba9876543210"));
        promptPass(s, 1);
        ASSERT_FALSE(HasFatalFailure());
    }
    runAgainUnanswered();
    for (const Slot& s : m_slots) {
        SCOPED_TRACE(s.index);
        const QString log = dayLog(s);
        EXPECT_TRUE(waiting(s, a.packageName) && markLeft(s, a.packageName)) << log.toStdString();
        EXPECT_FALSE(inFailed(s, a.packageName)) << log.toStdString();
        for (const QString& kind : {QStringLiteral("Registering"), QStringLiteral("Broker"), QStringLiteral("Mail")}) {
            EXPECT_TRUE(log.contains(QRegularExpression(
                QStringLiteral(
                    "ER:[^\\n]*THE MARKS IN '[^\\n']*/Marks/%1/[0-9A-Fa-f]{32}' WERE MADE UNDER THE DATA SET'S ID '%2'")
                    .arg(kind, olderId(s)),
                QRegularExpression::MultilineOption)))
                << kind.toStdString() << "\n"
                << log.toStdString();
        }
        setStoredId(s, olderId(s));
        promptPass(s, 2);
        ASSERT_FALSE(HasFatalFailure());
    }
    for (const ChildRun& run : children(QStringLiteral("scan"), {}))
        EXPECT_TRUE(run.status == 0 || run.status == 5) << run.status << "\n" << run.output.toStdString();
    answerAndJudge(a);
}

TAVRO_INSTANTIATE_BACKENDS(IdFileBetweenRuns);

class RespelledBetweenRuns : public IdFileBetweenRuns {
protected:
    static QString providerFile(const Slot& s) { return s.inst + QStringLiteral("/user/Provider.Cfg"); }

    // The slot's configuration names the same database otherwise from now on: its folder through a
    // link (0), with "/./" and "//" (1), through a link at a level above and with a closing '/'
    // (2); on the server kind the server also by "localhost" where it said 127.0.0.1 (0, 2) and
    // the schema its tables are in named (1, 2). Answers the database folder as now spelled.
    QString respell(const Slot& s)
    {
        QString data;
        if (s.index == 0) {
            data = s.live + QStringLiteral("/datalink");
            EXPECT_TRUE(QFile::link(s.inst + QStringLiteral("/data"), data));
        } else if (s.index == 1) {
            data = s.live + QStringLiteral("//inst/./data");
        } else {
            EXPECT_TRUE(QFile::link(s.inst, s.live + QStringLiteral("/instlink")));
            data = s.live + QStringLiteral("/instlink/data/");
        }
        const QString config = s.inst + QStringLiteral("/config/VELPATW1.CFG");
        ConfigItems items;
        const Outcome<void> read = fnReadConfigFile(config, items);
        EXPECT_TRUE(read) << read.error().toStdString();
        items.dataPath = data;
        const Outcome<void> written = fnWriteConfigFile(config, items);
        EXPECT_TRUE(written) << written.error().toStdString();
        if (m_pg) {
            QByteArray text = readFile(providerFile(s));
            const qsizetype end = text.indexOf("\r\n");  // its first line, the connection
            QByteArray connection = text.left(end);
            if (s.index != 1) {
                EXPECT_TRUE(connection.contains("host=127.0.0.1")) << connection.toStdString();
                connection.replace("host=127.0.0.1", "host=localhost");
            }
            if (s.index != 0)
                connection += " schema=public";
            EXPECT_TRUE(writeFile(providerFile(s), connection + text.mid(end)));
        }
        return data;
    }

    // The folders of marks left as an earlier version kept them for the database folder spelled
    // `data` (and the server connection the configuration spells): named by the shared folder's
    // path and the spelling, without what they are about written down.
    void keepAsAnEarlierVersionDid(const Slot& s, const QString& data)
    {
        QString place = QDir::cleanPath(QDir(data).absolutePath());
        if (m_pg) {
            const QByteArray text = readFile(providerFile(s));
            const Outcome<platform::PgParams> p =
                platform::PgParams::fromConnectionText(QString::fromUtf8(text.left(text.indexOf("\r\n"))));
            ASSERT_TRUE(p) << p.error().toStdString();
            place += QLatin1Char('\n') + p->host + QLatin1Char(':') + QString::number(p->port) + QLatin1Char('/')
                     + p->database + QLatin1Char('/') + p->schema;
        }
        const QString marks = s.live + QStringLiteral("/xdg/data/tavro/Marks/");
        for (const auto& [kind, about] :
             {std::pair{QStringLiteral("Registering"), s.inbound}, std::pair{QStringLiteral("Broker"), brokerFolder(s)},
              std::pair{QStringLiteral("Mail"), s.store}}) {
            SCOPED_TRACE(kind.toStdString());
            const QStringList folders = QDir(marks + kind).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            ASSERT_EQ(folders.size(), 1) << folders.join(QLatin1Char(' ')).toStdString();
            const QString folder = marks + kind + QLatin1Char('/') + folders.first();
            ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/.DataSet.place")));
            const QString earlier =
                marks + kind + QLatin1Char('/')
                + QString::fromLatin1(
                    QCryptographicHash::hash((about + QLatin1Char('\n') + place).toUtf8(), QCryptographicHash::Sha256)
                        .toHex()
                        .left(32));
            // A spelling that is the real path once cleaned names the one folder either way.
            ASSERT_TRUE(earlier == folder || QDir().rename(folder, earlier)) << earlier.toStdString();
        }
    }
};

// The configuration respelled between the runs: the marks are of the database, not of how it is
// spelled, and hold.
TEST_P(RespelledBetweenRuns, TheDatabaseNamedOtherwiseSendsAndRegistersNothingTwice)
{
    const Application a = makeApplication(QStringLiteral("{IDF-0003}"), false);
    leaveWorkUnderWay(a);
    ASSERT_FALSE(HasFatalFailure());
    for (const Slot& s : m_slots) {
        (void)respell(s);
        ASSERT_FALSE(HasFatalFailure());
    }
    runAgainAndJudge(a);
}

// An installation updated with its work under way, whose earlier version kept the marks under
// the database as its configuration spelled it (not its real place): the first run of this version
// takes them over, and nothing goes or is registered twice.
TEST_P(RespelledBetweenRuns, MarksAnEarlierVersionKeptUnderTheSpellingHoldAfterTheUpdate)
{
    const Application a = makeApplication(QStringLiteral("{IDF-0004}"), false);
    leaveWorkUnderWay(a);
    ASSERT_FALSE(HasFatalFailure());
    for (const Slot& s : m_slots) {
        keepAsAnEarlierVersionDid(s, respell(s));
        ASSERT_FALSE(HasFatalFailure());
    }
    runAgainAndJudge(a);
}

TAVRO_INSTANTIATE_BACKENDS(RespelledBetweenRuns);

}  // namespace
