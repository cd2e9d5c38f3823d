/*
 * Sets up three installations side by side, runs checks on them that end at a chosen fault point,
 * and judges what the databases, folders and logs then hold. SetUp makes the live installations;
 * the test may register applications first, then keeps the result as pristine, and walkFaultPoints
 * restores from it before each group of fault points. Children are started through one run server,
 * their results stay in slot order, and the judges read through cached connections. Those
 * connections have to be closed before a slot's files or databases are replaced. On PostgreSQL a
 * template database plays the part that the pristine folder plays for the files.
 */
#include "support/crashwalk/crashwalk.h"

namespace tavro::crashwalk {

// Leaves the live folders ready but makes no pristine copy and, on PostgreSQL, no run database. A
// test that walks therefore calls keepAsPristine after its own preparations, since restoreSlots
// deletes the live folder and copies the pristine one back.
void NeverLose::SetUp()
{
    BackendTest::SetUp();
    // A skip or an ASSERT in the base SetUp returns from that function alone, so it has to be
    // asked about here. Going on would use a database connection that may not be there.
    if (IsSkipped() || HasFatalFailure())
        return;
    m_pg = GetParam() == platform::DbKind::Postgres;
    QList<std::tuple<QString, QStringList, QProcessEnvironment>> makes;
    for (int i = 0; i < kSlots; ++i) {
        Slot s;
        s.index = i;
        s.live = m_root.path() + QStringLiteral("/live%1").arg(i);
        s.pristine = m_root.path() + QStringLiteral("/pristine%1").arg(i);
        s.inst = s.live + QStringLiteral("/inst");
        s.inbound = s.inst + QStringLiteral("/central/QVX/QVXInbound");
        s.store = s.inst + QStringLiteral("/mail/Submissions");
        QStringList makeArgs{s.inst, QStringLiteral("--no-application")};
        if (m_pg) {
            // The process id keeps test processes that run at the same time apart, and the slot
            // number keeps the slots apart: process 4711, slot 2 gets nl_4711_2_t and nl_4711_2_r.
            // Lower-case letters, digits and underscores are also why the names can stand unquoted
            // in the statements.
            const QString id = QStringLiteral("nl_%1_%2").arg(QCoreApplication::applicationPid()).arg(i);
            s.templateDb = id + QStringLiteral("_t");
            s.runDb = id + QStringLiteral("_r");
            // Process ids come round again, so a run that was cut short can have left a database
            // of this very name, and the CREATE after it would then fail.
            ignoreOutcome(
                db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + s.templateDb + QStringLiteral(" WITH (FORCE)")));
            ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + s.templateDb))
                << db().lastError().text.toStdString();
            platform::PgParams params = backendDb().params();
            // The slot has a database to itself, so the schema of the backend's own connection is
            // not carried over.
            params.schema.clear();
            params.database = s.templateDb;
            makeArgs << QStringLiteral("--server") << params.toConnectionText();
            // The run parameters differ from the template's in the database name alone. The sample
            // is made in the template; the judges and the runs use the other.
            s.runParams = params;
            s.runParams.database = s.runDb;
        }
        // The slot is added as soon as its template exists, so that TearDown drops the template
        // even when a later slot or the making of the samples fails.
        m_slots << s;
        makes.append({QStringLiteral(TAVRO_MAKE_SAMPLE), makeArgs, baseEnv(s)});
    }
    // The samples are made in parallel and the answers come after all have ended, so one failure
    // does not leave another maker still writing into its folder.
    const auto made = runAll(makes);
    for (const auto& [status, output] : made)
        ASSERT_EQ(status, 0) << output.toStdString();

    for (Slot& s : m_slots) {
        {
            // On PostgreSQL the run database does not exist yet, so the settings go into the
            // template and reach each copy made of it. With SQLite templateDb is empty and
            // serverDb opens the installation's own file.
            platform::DbConnection server = serverDb(s, s.templateDb);
            ASSERT_TRUE(server.open()) << server.lastError().text.toStdString();
            prepareServer(server, s);
            // Closed before the failure check so that it goes on both ways out. PostgreSQL refuses
            // to copy a template that another session is connected to, and the slot's later look
            // uses the same connection name.
            server.remove();
            if (HasFatalFailure())
                return;
        }
        if (m_pg) {
            // The installation reaches the database made afresh for each run.
            const QString provider = s.inst + QStringLiteral("/user/Provider.Cfg");
            // The sample was made against the template, so its configuration names nl_4711_2_t;
            // after the replacement it names nl_4711_2_r. Were the name left, runs would write
            // into the template and every later restore would start from their leftovers. The
            // check that the name is present catches a configuration that was written differently.
            QByteArray text = readFile(provider);
            ASSERT_TRUE(text.contains(s.templateDb.toLatin1()));
            text.replace(s.templateDb.toLatin1(), s.runDb.toLatin1());
            ASSERT_TRUE(writeFile(provider, text));
        }
        // These folders lie under the live folder, beside the installation, so the pristine copy
        // takes them along and each restore brings them back empty of what a run wrote there.
        for (const char* sub : {"xdg/config", "xdg/data", "xdg/run"})
            ASSERT_TRUE(QDir().mkpath(s.live + QLatin1Char('/') + QLatin1String(sub)));
        // The XDG rules ask for a runtime folder that its owner alone can enter, and Qt complains
        // about other modes. The tree copy keeps modes, so setting this once is enough.
        QFile::setPermissions(s.live + QStringLiteral("/xdg/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Read once here and reused for all later runs of the slot; a test that changes the
        // installation's environment file afterwards has to update this map too.
        s.installEnv = test::installationEnvironment(s.inst);
    }
}

// The order matters: first the run server ends, then the judges' connections close, then the
// databases are dropped through the test's own connection, which the base TearDown may take away.
// After a skipped SetUp there are no slots and the loops do nothing.
void NeverLose::TearDown()
{
    m_runServer.reset();  // no run outlives the test
    for (const Slot& s : m_slots)
        closeLooks(s);
    if (m_pg) {
        for (const Slot& s : m_slots) {
            if (s.templateDb.isEmpty())
                continue;
            // The run database may never have been made, when no restore took place, hence IF
            // EXISTS. FORCE ends sessions that are still connected, which would otherwise make the
            // drop fail.
            ignoreOutcome(
                db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + s.runDb + QStringLiteral(" WITH (FORCE)")));
            ignoreOutcome(
                db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + s.templateDb + QStringLiteral(" WITH (FORCE)")));
        }
    }
    BackendTest::TearDown();
}

// An override replaces this setting unless it calls this version too. The ASSERT leaves this
// method alone, which is why SetUp asks HasFatalFailure after the call.
void NeverLose::prepareServer(platform::DbConnection& server, const Slot&)
{
    // Packages are deleted once registered, as installations run.
    ASSERT_TRUE(server.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                .arg(server.quoteName(serverTable(QStringLiteral("GENERALSETTINGS"))),
                                     server.quoteName(QStringLiteral("AUTOTEMPDELETE"))),
                            {platform::DbConnection::toDbBool(true)}))
        << server.lastError().text.toStdString();
}

// Starts from the test's own environment and then fixes what could make runs differ from one
// machine to another: settings folders, language and display. The folders point into the slot, so
// slots that run side by side don't share settings.
QProcessEnvironment NeverLose::baseEnv(const Slot& s)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), s.live + QStringLiteral("/xdg/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), s.live + QStringLiteral("/xdg/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), s.live + QStringLiteral("/xdg/run"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A fault point set in the shell that started the tests would otherwise end the clean runs as
    // well. children() puts the variable back for the slots it arms.
    env.remove(QStringLiteral("TAVRO_FAULT_AT"));
    return env;
}

int NeverLose::scheduledCheck(const Slot& s, const QString& server, const QString& startWord, QByteArray& output)
{
    return runScheduled(
        server, s, {QStringLiteral("[START=") + startWord + QLatin1Char(']'), QStringLiteral("[END=AUTO]")}, output);
}

// The installation's values are laid over the base ones, so where both name a variable, such as
// XDG_CONFIG_HOME, the installation's wins. saveMailProfile follows the same preference, so the
// profile lands where a run looks for it.
QProcessEnvironment NeverLose::runEnv(const Slot& s)
{
    QProcessEnvironment env = baseEnv(s);
    for (auto it = s.installEnv.cbegin(); it != s.installEnv.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

// Called once per test, after the last preparation, because the tree copy needs a target that does
// not exist yet. No run may be under way, or the copy could catch files half written. The
// databases on PostgreSQL are not part of it: their start state is the template.
void NeverLose::keepAsPristine()
{
    QList<std::pair<QString, QString>> copies;
    for (const Slot& s : m_slots)
        copies.append({s.live, s.pristine});
    const QStringList failures = copyTrees(copies);
    ASSERT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
}

void NeverLose::restorePristine(const Slot& s) { restoreSlots({s}); }

// Begins with a space because the callers append it straight after the new database's name. The
// source must have no other session connected while the copy is made.
QString NeverLose::copyOf(const QString& source)
{
    return QStringLiteral(" TEMPLATE ") + source + QStringLiteral(" STRATEGY FILE_COPY");
}

// Brings the slots back to the state the walk starts from, files first and then databases.
// Failures are ASSERTs, which end this method and not its caller, so a caller that goes on to run
// something checks HasFatalFailure.
void NeverLose::restoreSlots(const QList<Slot>& slots)
{
    QList<std::pair<QString, QString>> copies;
    for (const Slot& s : slots) {
        // An open SQLite connection would go on reading the deleted file and never see the new
        // one, so the look is dropped before the folder goes. The next look opens the restored
        // file.
        closeLooks(s);
        ASSERT_TRUE(QDir(s.live).removeRecursively());
        copies.append({s.pristine, s.live});
    }
    const QStringList failures = copyTrees(copies);
    ASSERT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    if (!m_pg)
        return;
    // The copied files hold everything for SQLite, while on PostgreSQL the state of the last run
    // sits in its database. It is dropped and copied from the template again, so nothing
    // registered at the previous N is left for the next.
    for (const Slot& s : slots) {
        ASSERT_TRUE(db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + s.runDb + QStringLiteral(" WITH (FORCE)")))
            << db().lastError().text.toStdString();
        ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + s.runDb + copyOf(s.templateDb)))
            << db().lastError().text.toStdString();
    }
}

QList<std::pair<int, QByteArray>> NeverLose::crashRuns(const QList<std::pair<QString, QProcessEnvironment>>& requests)
{
    // Started at the first request, so a test that makes no crash runs doesn't pay for a server.
    // It then stays until TearDown.
    if (!m_runServer)
        m_runServer = std::make_unique<CrashRunServer>();
    return m_runServer->runs(requests, m_root.path() + QStringLiteral("/runs"));
}

// Runs one child per slot and returns the outcomes in slot order, so outcome i belongs to
// m_slots.at(i). With count 2 the first two slots run; a count above the number of slots is cut to
// it, and a negative one means all of them.
QList<ChildRun> NeverLose::children(const QString& mode, const QList<qint64>& faultAt, qsizetype count)
{
    QList<std::pair<QString, QProcessEnvironment>> requests;
    for (int i = 0; i < (count < 0 ? m_slots.size() : std::min(count, m_slots.size())); ++i) {
        QProcessEnvironment env = baseEnv(m_slots.at(i));
        for (auto it = m_slots.at(i).installEnv.cbegin(); it != m_slots.at(i).installEnv.cend(); ++it)
            env.insert(it.key(), it.value());
        // value(i) gives 0 beyond the end of the list, so an empty list means a clean run in all
        // slots. For {7, 0, 9} slots 0 and 2 are armed at points 7 and 9, and slot 1 runs clean.
        if (faultAt.value(i) > 0)
            env.insert(QStringLiteral("TAVRO_FAULT_AT"), QString::number(faultAt.value(i)));
        requests.append({mode, env});
    }
    QList<ChildRun> outcomes;
    // The multi-line option lets the line stand anywhere in the output, between other messages.
    // "points 42" gives 42; without such a line points stays -1, which callers read as a run that
    // did not reach its end.
    static const QRegularExpression points(QStringLiteral("^points (\\d+)$"), QRegularExpression::MultilineOption);
    for (const auto& [status, output] : crashRuns(requests)) {
        ChildRun o;
        o.status = status;
        o.output = output;
        const QRegularExpressionMatch m = points.match(QString::fromLocal8Bit(output));
        if (m.hasMatch())
            o.points = m.captured(1).toLongLong();
        outcomes << o;
    }
    return outcomes;
}

// The program runs on its own here, not forked by the run server, so it passes through its real
// start-up. The call waits for it, up to the default limit of run().
int NeverLose::runScheduled(const QString& program, const Slot& slot, const QStringList& words, QByteArray& output)
{
    QProcessEnvironment env = runEnv(slot);
    env.insert(QStringLiteral("TAVRO_APP_DIR"), QFileInfo(program).absolutePath());
    // baseEnv sets QT_QPA_PLATFORM to offscreen for the crash runs. It is taken out again here,
    // with the two display variables, because a job started by cron has none of them and the
    // program must manage without.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return run(program, words, env, &output);
}

void NeverLose::putBackFailed(const Slot& slot)
{
    const QString failed = slot.inbound + QStringLiteral("/FAILED/");
    // The names are listed before the first move, so moving files out of the folder does not
    // disturb the loop.
    for (const QString& name : QDir(failed).entryList(QDir::Files)) {
        if (name.endsWith(QLatin1String(".reason.txt")) || name.endsWith(QLatin1String(".log.txt")))
            continue;
        // A second failure of one name was kept as "<name>.2": it goes back under its own name.
        const qsizetype end = name.lastIndexOf(QLatin1String(".QVX"), -1, Qt::CaseInsensitive);
        // For "{NL-0001}_APP.QVX.2" the last ".QVX" starts at 13, and the first 17 characters give
        // "{NL-0001}_APP.QVX". A name without that ending is kept as it is.
        const QString original = end < 0 ? name : name.left(end + 4);
        // QFile::rename does not overwrite. If the name is already taken in the inbound folder,
        // also by a twin put back a moment ago, this file stays in FAILED together with its
        // reason, which inFailed needs to count it.
        if (!QFile::rename(failed + name, slot.inbound + QLatin1Char('/') + original))
            continue;
        QFile::remove(failed + name + QStringLiteral(".reason.txt"));
        QFile::remove(failed + name + QStringLiteral(".log.txt"));
    }
}

// Judges a run that is already known to have finished. The table serves the message alone: status
// 2 gives "exit status 2 (another copy is already running) from a check that ran to its end", and
// a status outside it, such as -1, is called "not in the table".
QString NeverLose::exitStatusFault(const ChildRun& run, const QString& logged)
{
    static const QMap<int, QString> table{{0, QStringLiteral("the run ended normally")},
                                          {1, QStringLiteral("a fatal start-up message")},
                                          {2, QStringLiteral("another copy is already running")},
                                          {3, QStringLiteral("the manager login failed")},
                                          {4, QStringLiteral("the configuration check stopped the check")},
                                          {5, QStringLiteral("the check reported a failure")}};
    if (run.status == 0)
        return {};
    // Status 5 needs its evidence in the part of the log this run wrote; an ER: line from an
    // earlier run at the same N must not vouch for it.
    if (run.status == 5)
        return logged.contains(QLatin1String("ER:"))
                   ? QString()
                   : QStringLiteral("exit status 5 (the check reported a failure) with no ER: line in the day's log");
    return QStringLiteral("exit status %1 (%2) from a check that ran to its end")
        .arg(run.status)
        .arg(table.value(run.status, QStringLiteral("not in the table")));
}

// `at` is used for the messages alone: it tells at which N the slot's earlier run was ended. The
// runs themselves have no fault armed. The first slot with a fault ends the judging, and the
// caller is expected to stop on false.
bool NeverLose::cleanRuns(const QString& mode, const QList<qint64>& at, const char* what)
{
    QList<qsizetype> logBefore;
    // The log grows from run to run, so its length now marks where this run's lines will begin.
    // With 812 characters before and 1040 after, the last 228 are judged.
    for (const Slot& s : m_slots)
        logBefore << dayLog(s).size();
    const QList<ChildRun> runs = children(mode, {});
    for (int i = 0; i < runs.size(); ++i) {
        // Finishing is told by the "points" line and not by the exit status, since a check that
        // reports a failure also runs to its end, with status 5.
        if (runs.at(i).points < 0) {
            ADD_FAILURE() << "N=" << at.at(i) << ": " << what << " did not finish\n" << runs.at(i).output.toStdString();
            return false;
        }
        if (!m_checkExitStatus)
            continue;
        const QString fault = exitStatusFault(runs.at(i), dayLog(m_slots.at(i)).mid(logBefore.at(i)));
        if (!fault.isEmpty()) {
            ADD_FAILURE() << "N=" << at.at(i) << ": " << what << ": " << fault.toStdString() << "\n"
                          << runs.at(i).output.toStdString();
            return false;
        }
    }
    return true;
}

// Returns 0 when the walk failed. Otherwise it returns the lowest N of the group at which a run
// met no fault; where the walk samples, this can lie above the first such N, because the points
// skipped before it were not tried.
qint64 NeverLose::walkFaultPoints(const QString& mode, int clean, const std::function<QStringList(const Slot&)>& check)
{
    // With 25 dense points and three slots, n goes 1, 4, … 25, 28 in steps of 3. At 28 the step
    // becomes 3 * (1 + 27 / 25) = 6, so 28 to 30 are tried, 31 to 33 skipped, and 34 comes next;
    // from 52 the step is 9. m_densePoints is a divisor and must not be 0. The upper bound stops a
    // check that never gets through.
    for (qint64 n = 1; n < 5000; n += kSlots * (1 + (n - 1) / m_densePoints)) {
        restoreSlots(m_slots);
        if (HasFatalFailure())
            return 0;
        QList<qint64> at;
        for (const Slot& s : m_slots)
            at << n + s.index;
        // The slots get consecutive points, at n = 4 the points 4, 5 and 6, and each is judged
        // against its own start state, so the three say nothing about one another.
        const QList<ChildRun> crashed = children(mode, at);
        for (int c = 0; c < clean; ++c)
            if (!cleanRuns(mode, at, "the clean check"))
                return 0;
        bool ended = false;
        for (int i = 0; i < m_slots.size(); ++i) {
            const ChildRun& o = crashed.at(i);
            // A run has two accepted endings: at the armed point, or at its end with a count of
            // points. Anything else, such as a signal, the time limit or an early exit, is a
            // failure of its own and is reported before the state is judged.
            if (!o.faulted() && o.points < 0) {
                ADD_FAILURE() << "N=" << at.at(i) << ": status " << o.status << "\n" << o.output.toStdString();
                return 0;
            }
            // Slots that met no fault are judged as well, since the clean checks after them must
            // not register anything a second time.
            const QStringList faults = check(m_slots.at(i));
            if (!faults.isEmpty()) {
                ADD_FAILURE() << "ended at point " << at.at(i) << ":\n"
                              << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                              << o.output.toStdString() << dayLog(m_slots.at(i)).right(6000).toStdString();
                return 0;
            }
            if (!o.faulted() && !ended) {
                ended = true;
                // Slots are visited in rising N, so the first one without a fault gives the
                // lowest. Changing n here does not upset the loop, which returns at the end of
                // this pass.
                n = at.at(i);
            }
        }
        if (m_putBackFailed) {
            // The hook runs after the first judgement and before the put-back, so what it changes
            // in the installation is seen by the second judgement alone.
            if (m_beforePutBack)
                m_beforePutBack();
            if (HasFatalFailure())
                return 0;
            for (const Slot& s : m_slots)
                putBackFailed(s);
            // A plain scan is used whatever mode is being walked, because the packages put back
            // lie in the inbound folder.
            if (!cleanRuns(QStringLiteral("scan"), at, "the scan after the put-back"))
                return 0;
            for (int i = 0; i < m_slots.size(); ++i) {
                const QStringList faults = check(m_slots.at(i));
                if (!faults.isEmpty()) {
                    ADD_FAILURE() << "ended at point " << at.at(i) << ", after the put-back:\n"
                                  << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                  << dayLog(m_slots.at(i)).right(6000).toStdString();
                    return 0;
                }
            }
        }
        // The last group goes through the put-back like the others before the walk ends. Runs that
        // met no fault are then held to more than the judge asks: a package resting in FAILED
        // satisfies the judge, but m_complete still lists it.
        if (ended) {
            for (int i = 0; i < m_slots.size(); ++i)
                if (!crashed.at(i).faulted() && !m_complete(m_slots.at(i)).isEmpty())
                    ADD_FAILURE() << "the run that met no fault left unregistered: "
                                  << m_complete(m_slots.at(i)).join(QLatin1Char(' ')).toStdString();
            return n;
        }
    }
    ADD_FAILURE() << "the check never ran to its end";
    return 0;
}

// On PostgreSQL the server's tables share a database with the register's and carry a suffix, so
// SUBMISSIONLOG becomes SUBMISSIONLOG-TAVRO. The hyphen is not allowed in a bare SQL name, so the
// result has to go through quoteName.
QString NeverLose::serverTable(const QString& table) const { return m_pg ? table + QStringLiteral("-TAVRO") : table; }

// Makes the connection without opening it; callers open it and check the outcome. The name holds
// the slot's index, so connections of different slots can exist together. `database` replaces the
// run database on PostgreSQL and has no effect with SQLite.
platform::DbConnection NeverLose::serverDb(const Slot& slot, const QString& database)
{
    const QString name = QStringLiteral("neverlose-server-%1").arg(slot.index);
    if (m_pg) {
        platform::PgParams params = slot.runParams;
        if (!database.isEmpty())
            params.database = database;
        return platform::DbConnection::postgres(name, params);
    }
    // The file is opened as SQLite, whatever its ending suggests.
    return platform::DbConnection::sqlite(name, slot.inst + QStringLiteral("/data/Tavro.mdb"), false);
}

platform::DbConnection NeverLose::registerDb(const Slot& slot)
{
    const QString name = QStringLiteral("neverlose-main-%1").arg(slot.index);
    if (m_pg)
        return platform::DbConnection::postgres(name, slot.runParams);
    return platform::DbConnection::sqlite(name, slot.inst + QStringLiteral("/data/HALDB.MDB"), false);
}

platform::DbConnection& NeverLose::serverLook(const Slot& slot) { return look(slot, false); }

// On PostgreSQL this asks for the server's connection, so callers that hold both references hold
// the same object twice. With SQLite they are two connections to two files.
platform::DbConnection& NeverLose::registerLook(const Slot& slot) { return look(slot, !m_pg); }

// References handed out earlier by serverLook or registerLook for this slot are dead after this
// call; a new look has to be asked for. Calling it for a slot without connections does nothing.
void NeverLose::closeLooks(const Slot& slot)
{
    const auto it = m_looks.find(slot.index);
    if (it == m_looks.end())
        return;
    it->second.first.remove();
    it->second.second.remove();
    m_looks.erase(it);
}

// A failed statement fails the test but not fatally, and gives an empty list, the same as a query
// without rows. Callers for whom the two differ read a COUNT, which yields one row whenever the
// statement worked.
QList<QVariantList> NeverLose::rows(platform::DbConnection& db, const QString& sql, const QVariantList& values)
{
    QList<QVariantList> result;
    platform::Query q(db);
    if (!q.exec(sql, values)) {
        ADD_FAILURE() << sql.toStdString() << ": " << q.error().text.toStdString();
        return result;
    }
    const int columns = q.raw().record().count();
    while (q.next()) {
        QVariantList row;
        for (int c = 0; c < columns; ++c)
            row << q.value(c);
        result << row;
    }
    return result;
}

// A package counts as kept in FAILED when a reason with some text lies beside it; without one an
// operator could not tell what to mend. Matching by the start of the name also finds a second
// failure, "{NL-0001}_APP.QVX.2", whose reason is "{NL-0001}_APP.QVX.2.reason.txt".
bool NeverLose::inFailed(const Slot& slot, const QString& packageName)
{
    const QString failed = slot.inbound + QStringLiteral("/FAILED/");
    for (const QString& name : QDir(failed).entryList(QDir::Files, QDir::Name)) {
        if (!name.startsWith(packageName, Qt::CaseInsensitive) || name.contains(QLatin1String(".reason.txt"))
            || name.endsWith(QLatin1String(".log.txt")))
            continue;
        if (!readFile(failed + name + QStringLiteral(".reason.txt")).trimmed().isEmpty())
            return true;
    }
    return false;
}

bool NeverLose::waiting(const Slot& slot, const QString& packageName)
{
    return QFileInfo::exists(slot.inbound + QLatin1Char('/') + packageName);
}

// Joins all the day logs in the folder, so a walk that crosses midnight loses no lines. Latin-1
// maps each byte to one character, which keeps the lengths cleanRuns measures in step with the
// bytes written.
QString NeverLose::dayLog(const Slot& slot)
{
    QString text;
    for (const QFileInfo& f :
         QDir(slot.inst + QStringLiteral("/central")).entryInfoList({QStringLiteral("TAVROLOG*.TXT")}))
        text += QString::fromLatin1(readFile(f.filePath()));
    return text;
}

int NeverLose::serverRun(const Slot& slot, const QStringList& words, QByteArray& output)
{
    // The logs are emptied, not deleted, so that dayLog afterwards returns the lines of this run
    // and the files stay in place.
    for (const QFileInfo& f :
         QDir(slot.inst + QStringLiteral("/central")).entryInfoList({QStringLiteral("TAVROLOG*.TXT")}))
        QFile(f.filePath()).resize(0);
    return runScheduled(QStringLiteral(TAVRO_SERVER), slot, QStringList(words) << QStringLiteral("[END=AUTO]"), output);
}

// Can be called after a run cut off at any point: it asks not that everything be registered, but
// that nothing be lost, doubled or mixed up. `stillMailed` holds the references whose mail has not
// been fetched yet, which the folders can't show.
QStringList NeverLose::judge(const Slot& slot, const QList<Application>& applications, const QSet<QString>& stillMailed)
{
    QStringList faults;
    platform::DbConnection& server = serverLook(slot);
    platform::DbConnection& reg = registerLook(slot);
    if (!server.open() || !reg.open())
        return {QStringLiteral("the databases can't be opened: ") + server.lastError().text + reg.lastError().text};
    const QString subLog = server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG")));
    const QString attachLog = server.quoteName(serverTable(QStringLiteral("ATTACHLOG")));

    const auto c = [&server](const char* column) { return server.quoteName(QLatin1String(column)); };

    // No submission number serves two packages, and no package has two numbers: the form's
    // name ("AF{REF}...") tells which package an attachment row came from.
    static const QRegularExpression formRef(QStringLiteral("^AF(\\{[^}]*\\})"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Both maps are filled from one pass: "AF{nl-0001}.PDF" under submission 12 adds {NL-0001} to
    // refsOfSub[12] and 12 to subsOfRef[{NL-0001}]. References are stored in upper case, so the
    // lookups by a.ref below need it in upper case too.
    QMap<QString, QSet<QString>> refsOfSub;
    QMap<QString, QSet<QString>> subsOfRef;
    for (const QVariantList& r :
         rows(server, QStringLiteral("SELECT %1, %2 FROM ").arg(c("SUBID"), c("ATTACHNAME")) + attachLog)) {
        const QRegularExpressionMatch m = formRef.match(r.at(1).toString());
        if (!m.hasMatch())
            continue;
        refsOfSub[r.at(0).toString()].insert(m.captured(1).toUpper());
        subsOfRef[m.captured(1).toUpper()].insert(r.at(0).toString());
    }
    for (auto it = refsOfSub.cbegin(); it != refsOfSub.cend(); ++it)
        if (it.value().size() > 1)
            faults << QStringLiteral("submission %1 serves %2 packages").arg(it.key()).arg(it.value().size());
    for (const QVariantList& r :
         rows(server, QStringLiteral("SELECT %1, %2 FROM ").arg(c("SUBID"), c("KVNREF")) + subLog)) {
        const QSet<QString> refs = refsOfSub.value(r.at(0).toString());
        // A submission without a form row is passed over here, since nothing yet tells which
        // package its rows came from. If it is incomplete, the check per application finds it.
        if (!refs.isEmpty() && !refs.contains(r.at(1).toString().toUpper()))
            faults << QStringLiteral("submission %1 of %2 holds the documents of another package")
                          .arg(r.at(0).toString(), r.at(1).toString());
    }

    QSet<QString> complete;
    for (const Application& a : applications) {
        const QList<QVariantList> subs = rows(
            server, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(c("SUBID"), subLog, c("KVNREF")), {a.ref});
        // Three places can still hold an application that is not registered: the inbound folder,
        // FAILED with a reason, or the mailbox. In any of them a later check or an operator can
        // still take it up.
        const bool kept = waiting(slot, a.packageName) || inFailed(slot, a.packageName) || stillMailed.contains(a.ref);
        if (subs.size() > 1) {
            faults << a.ref + QStringLiteral(" is registered %1 times").arg(subs.size());
            continue;
        }
        if (subsOfRef.value(a.ref).size() > 1)
            faults << a.ref
                          + QStringLiteral(" has attachment rows under %1 submission numbers")
                                .arg(subsOfRef.value(a.ref).size());
        if (subs.isEmpty()) {
            if (!kept)
                faults << a.ref + QStringLiteral(" is lost: not registered, not waiting, not in FAILED");
            continue;
        }
        const QString sub = subs.first().first().toString();
        const QString why = registeredWhole(server, reg, sub, a);
        // A half registration is accepted only while the package lies in FAILED, where someone is
        // told of it. Waiting in the inbound folder is not enough here, unlike for an application
        // with no registration at all.
        if (why.isEmpty())
            complete.insert(a.packageName.toUpper());
        else if (!inFailed(slot, a.packageName))
            faults << a.ref + QStringLiteral(" is registered as %1 but not whole (%2) and not in FAILED").arg(sub, why);
    }

    // Every submission has exactly one receipt (sent or queued, its RECLOG row): none is lost
    // with a run that ended before its sending step, none goes twice.
    for (const QVariantList& r : rows(server, QStringLiteral("SELECT %1 FROM ").arg(c("SUBID")) + subLog)) {
        const QList<QVariantList> receipts =
            rows(server,
                 QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?")
                     .arg(server.quoteName(serverTable(QStringLiteral("RECLOG"))), c("SUBID")),
                 {r.at(0)});
        const qint64 n = receipts.isEmpty() ? -1 : receipts.first().first().toLongLong();
        if (n != 1)
            faults << QStringLiteral("submission %1 has %2 receipts").arg(r.at(0).toString()).arg(n);
    }

    // A success line stands for a registration that happened (an application registered
    // before the walk is judged by its own rules).
    QSet<QString> judged;
    for (const Application& a : applications)
        judged.insert(a.packageName.toUpper());
    static const QRegularExpression fileFound(QStringLiteral("File found :(\\S+)"));
    // A success line does not name its package, so the last "File found" line before it does.
    // After "File found :{NL-0001}_APP.QVX" a success line demands that this name be in
    // `complete`, which describes the state now, after all the runs in the log.
    QString current;
    for (const QString& line : dayLog(slot).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = fileFound.match(line);
        if (m.hasMatch())
            current = m.captured(1).trimmed().toUpper();
        else if (line.contains(QLatin1String("App processed successfully")) && judged.contains(current)
                 && !complete.contains(current))
            faults << QStringLiteral("the log says %1 was processed successfully, but it is not registered whole")
                          .arg(current);
    }
    return faults;
}

// Returns the first thing missing, or an empty string when the registration is whole. Rows and
// documents must match the number of files exactly, so a document registered twice is caught as
// well as one left out.
QString NeverLose::registeredWhole(platform::DbConnection& server, platform::DbConnection& reg, const QString& sub,
                                   const Application& a)
{
    const QList<QVariantList> attached = rows(server,
                                              QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                                  .arg(server.quoteName(QStringLiteral("ATTACHNAME")),
                                                       server.quoteName(serverTable(QStringLiteral("ATTACHLOG"))),
                                                       server.quoteName(QStringLiteral("SUBID"))),
                                              {sub});
    if (attached.size() != a.files.size())
        return QStringLiteral("%1 attachment rows").arg(attached.size());
    // The form is numbered "<sub>/<rev>", every other document "<sub>-<i>-<docno>/<rev>".
    const auto c = [&reg](const char* column) { return reg.quoteName(QLatin1String(column)); };
    QList<QVariantList> docs;
    // The character after the number keeps longer numbers out: for submission 12 the documents
    // "12/A" and "12-1-PLAN1/A" count, while "123/A" does not.
    for (const QVariantList& d :
         rows(reg, QStringLiteral("SELECT %1, %2, %3 FROM %4").arg(c("DWGNO"), c("FILEDESC"), c("EXT"), c("NEWMAIN"))))
        if (d.at(0).toString().startsWith(sub + QLatin1Char('/'))
            || d.at(0).toString().startsWith(sub + QLatin1Char('-')))
            docs << d;
    if (docs.size() != a.files.size())
        return QStringLiteral("%1 register documents").arg(docs.size());
    // Contents are compared as a set, without asking which document holds which file. The files of
    // a test application therefore need contents that differ, or one stored file would answer for
    // two.
    QSet<QByteArray> stored;
    for (const QVariantList& d : docs) {
        const QString file = d.at(1).toString().trimmed() + d.at(2).toString().trimmed();
        if (!QFileInfo::exists(file))
            return QStringLiteral("no file for ") + d.at(0).toString();
        stored.insert(readFile(file));
    }
    for (const QByteArray& content : a.files)
        if (!stored.contains(content))
            return QStringLiteral("a document's file does not hold what was sent");
    return {};
}

// Looks at the whole register and not at one submission, so it also finds rows left by packages
// the caller did not list. isFile() is asked because an empty path or a folder must not pass for a
// stored file.
QStringList NeverLose::documentsWithoutFile(const Slot& slot)
{
    platform::DbConnection& reg = registerLook(slot);
    if (!reg.open())
        return {QStringLiteral("the register can't be opened: ") + reg.lastError().text};
    const auto c = [&reg](const char* column) { return reg.quoteName(QLatin1String(column)); };
    QStringList faults;
    for (const QVariantList& d : rows(
             reg, QStringLiteral("SELECT %1, %2, %3 FROM %4").arg(c("DWGNO"), c("FILEDESC"), c("EXT"), c("NEWMAIN")))) {
        const QString file = d.at(1).toString().trimmed() + d.at(2).toString().trimmed();
        if (!QFileInfo(file).isFile())
            faults << QStringLiteral("document %1 is registered without its file (%2)")
                          .arg(d.at(0).toString().trimmed(), file);
    }
    return faults;
}

void NeverLose::saveMailProfile(const Slot& s, const QString& transport, int timeoutSeconds)
{
    // The installation's own settings folder when its environment file names one.
    test::EnvVars env;
    // The profile is written by this process, not by a child, so its own environment has to point
    // at the slot's settings first. The fallback is the folder baseEnv gives to the runs.
    env.set("XDG_CONFIG_HOME",
            s.installEnv.value(QStringLiteral("XDG_CONFIG_HOME"), s.live + QStringLiteral("/xdg/config")));
    MailProfile profile;
    profile.name = QStringLiteral("Submissions");
    profile.store = s.store;
    profile.fromAddress = QStringLiteral("submissions@council.example");
    // Without a transport the time limit is ignored as well and the profile keeps its defaults for
    // both.
    if (!transport.isEmpty()) {
        profile.transport = transport;
        profile.timeoutSeconds = timeoutSeconds;
    }
    ASSERT_TRUE(fnSaveMailProfile(profile));
    ASSERT_TRUE(platform::SettingsFile::setValue(mailProfilesKey() + QStringLiteral("DefaultProfile"), profile.name));
}

// Goes after SetUp and before keepAsPristine, so that the pristine files hold the registered
// applications and the mail profile. The run database is created without a drop, so no restore may
// have made it before.
void NeverLose::registerBeforehand(const QList<Application>& applications)
{
    for (const Slot& s : m_slots) {
        saveMailProfile(s);
        if (m_pg) {
            ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + s.runDb + copyOf(s.templateDb)))
                << db().lastError().text.toStdString();
        }
        for (const Application& a : applications)
            ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + a.packageName, packageBytes(a, m_root.path())));
    }
    // The outcomes of the scan are not looked at, because notRegistered judges the result more
    // strictly, and the log is printed when it finds something missing.
    children(QStringLiteral("scan"), {});
    for (const Slot& s : m_slots) {
        ASSERT_TRUE(notRegistered(s, applications).isEmpty()) << dayLog(s).toStdString();
        closeLooks(s);  // the run's database is copied: nobody may be connected to it
        if (m_pg) {
            // The template is replaced by the state after the scan. From here on restoreSlots
            // copies a database that already holds the applications, in step with the files kept
            // by keepAsPristine.
            ASSERT_TRUE(db().exec(QStringLiteral("DROP DATABASE ") + s.templateDb + QStringLiteral(" WITH (FORCE)")));
            ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + s.templateDb + copyOf(s.runDb)))
                << db().lastError().text.toStdString();
        }
    }
}

// Keys are the document number, a space and the sheet, such as "12-1-PLAN1/A 01"; values are the
// stored file's content and the ISSUE. Rows with the same number and sheet fall together into one
// entry. `sub` stays empty unless exactly one submission has the reference, and callers test that,
// not the map.
QMap<QString, std::pair<QByteArray, QString>> NeverLose::submissionDocuments(const Slot& slot, const QString& ref,
                                                                             QString& sub)
{
    sub.clear();
    platform::DbConnection& server = serverLook(slot);
    platform::DbConnection& reg = registerLook(slot);
    if (!server.open() || !reg.open())
        return {};
    const QList<QVariantList> subs = rows(server,
                                          QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                              .arg(server.quoteName(QStringLiteral("SUBID")),
                                                   server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG"))),
                                                   server.quoteName(QStringLiteral("KVNREF"))),
                                          {ref});
    if (subs.size() != 1)
        return {};
    sub = subs.first().first().toString().trimmed();
    const auto c = [&reg](const char* column) { return reg.quoteName(QLatin1String(column)); };
    QMap<QString, std::pair<QByteArray, QString>> docs;
    for (const QVariantList& d :
         rows(reg, QStringLiteral("SELECT %1, %2, %3, %4, %5 FROM %6")
                       .arg(c("DWGNO"), c("SHEETNO"), c("FILEDESC"), c("EXT"), c("ISSUE"), c("NEWMAIN")))) {
        const QString dwgNo = d.at(0).toString().trimmed();
        if (dwgNo.startsWith(sub + QLatin1Char('/')) || dwgNo.startsWith(sub + QLatin1Char('-')))
            docs.insert(
                dwgNo + QLatin1Char(' ') + d.at(1).toString().trimmed(),
                {readFile(d.at(2).toString().trimmed() + d.at(3).toString().trimmed()), d.at(4).toString().trimmed()});
    }
    return docs;
}

QList<QStringList> NeverLose::archivedDocuments(const Slot& slot)
{
    platform::DbConnection file;
    // With SQLite the archive is a file of its own, opened for this call and removed at the end,
    // so closeLooks has nothing of it to close. On PostgreSQL it is a further table in the
    // database that the register's look already serves.
    if (!m_pg)
        file = platform::DbConnection::sqlite(QStringLiteral("neverlose-arch-%1").arg(slot.index),
                                              slot.inst + QStringLiteral("/data/ARCHDB.MDB"), false);
    platform::DbConnection& arch = m_pg ? registerLook(slot) : file;
    QList<QStringList> docs;
    if (arch.open()) {
        const auto c = [&arch](const char* column) { return arch.quoteName(QLatin1String(column)); };
        for (const QVariantList& d :
             rows(arch, QStringLiteral("SELECT %1, %2, %3, %4 FROM %5")
                            .arg(c("DWGNO"), c("SHEETNO"), c("FILEDESC"), c("EXT"),
                                 arch.quoteName(m_pg ? QStringLiteral("NEWMAIN-ARCH") : QStringLiteral("NEWMAIN"))))) {
            QStringList values;
            for (const QVariant& v : d)
                values << v.toString().trimmed();
            docs << values;
        }
    } else {
        // An archive that can't be opened fails the test here, since the empty list returned would
        // look like an archive without documents.
        ADD_FAILURE() << "the archive can't be opened: " << arch.lastError().text.toStdString();
    }
    if (file.isValid())
        file.remove();
    return docs;
}

QStringList NeverLose::judgeRevisionAtItsLetter(const Slot& slot, const Application& a, const QByteArray& sent)
{
    QString sub;
    const auto docs = submissionDocuments(slot, a.ref, sub);
    if (sub.isEmpty())
        return {a.ref + QStringLiteral(" has no one submission")};
    const QByteArray registered = a.files.value(QStringLiteral("PLANR.PDF"));
    const QString name = a.ref + QStringLiteral("_REV.QVX");
    // The package has done its work once it is in neither place. Until then both the earlier and
    // the new file are acceptable, because the run may have ended on either side of the change.
    const bool done = !waiting(slot, name) && !inFailed(slot, name);
    QList<QByteArray> held;
    for (auto it = docs.cbegin(); it != docs.cend(); ++it)
        if (it.key().contains(QLatin1String("-PLANR/")))
            held << it->first;
    if (held.size() != 1)
        return {a.ref + QStringLiteral(": PLANR is registered %1 times").arg(held.size())};
    if (held.first() != registered && held.first() != sent)
        return {a.ref + QStringLiteral(": PLANR holds \"%1\"").arg(QString::fromLatin1(held.first()))};
    if (done && held.first() != sent)
        return {a.ref + QStringLiteral(": the revision at A is gone but PLANR holds the earlier file")};
    // Once the sent file is in the register, the earlier one must be in the archive exactly once,
    // even while the package is not done yet. Otherwise a run ended in between would have lost the
    // earlier file. When both files are equal the contents can't show whether the change took
    // place, so nothing is asked.
    if (held.first() == sent && sent != registered) {
        int archived = 0;
        for (const QStringList& d : archivedDocuments(slot))
            if (d.at(0).startsWith(sub + QLatin1Char('-')) && d.at(0).endsWith(QLatin1String("-PLANR/A"))
                && readFile(d.at(2) + d.at(3)) == registered)
                ++archived;
        if (archived != 1)
            return {a.ref
                    + QStringLiteral(": PLANR is revised at A, and the archive holds its earlier file %1 times")
                          .arg(archived)};
    }
    return {};
}

QStringList NeverLose::judgeFormAmongAdditional(const Slot& slot, const Application& a)
{
    QString sub;
    const auto docs = submissionDocuments(slot, a.ref, sub);
    if (sub.isEmpty())
        return {a.ref + QStringLiteral(" has no one submission")};
    const QString name = a.ref + QStringLiteral("_ADD.QVX");
    const bool done = !waiting(slot, name) && !inFailed(slot, name);
    // The form's sheet is AF, so for submission 12 the key in the map reads "12/B AF".
    const QString form = sub + QStringLiteral("/B AF");
    QStringList faults;
    if (done && !docs.contains(form))
        faults << a.ref + QStringLiteral(": the additional form is gone but not registered");
    if (docs.contains(form) && docs.value(form).second != QLatin1String("ISSUED"))
        faults << a.ref + QStringLiteral(": the additional form is ") + docs.value(form).second;
    platform::DbConnection& reg = registerLook(slot);
    const QList<QVariantList> headed =
        rows(reg,
             QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?")
                 .arg(reg.quoteName(QStringLiteral("FOLDERTBL")), reg.quoteName(QStringLiteral("Fdwgno"))),
             {sub + QStringLiteral("/B")});
    // A missing result counts as a fault too, so a failed query can't pass for a form without a
    // folder.
    if (headed.isEmpty() || headed.first().first().toLongLong() != 0)
        faults << a.ref + QStringLiteral(": the additional form heads a folder");
    return faults;
}

// The three packages are judged independently, since a run may end after one and before the next.
// Documents are recognised by content or number, so `added` must differ from the content of all
// other files of the application.
QStringList NeverLose::judgeFurtherDocuments(const Slot& slot, const Application& a, const QByteArray& added,
                                             const QByteArray& replaced)
{
    QStringList faults;
    platform::DbConnection& server = serverLook(slot);
    platform::DbConnection& reg = registerLook(slot);
    if (!server.open() || !reg.open())
        return {QStringLiteral("the databases can't be opened")};
    const auto c = [&server](const char* column) { return server.quoteName(QLatin1String(column)); };
    const auto done = [&](const char* kind) {
        const QString name = a.ref + QLatin1String(kind) + QStringLiteral(".QVX");
        return !waiting(slot, name) && !inFailed(slot, name);
    };
    const QList<QVariantList> subs = rows(
        server,
        QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = ?")
            .arg(c("SUBID"), c("NUMDOCS"), server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG"))), c("KVNREF")),
        {a.ref});
    if (subs.size() != 1)
        return {a.ref + QStringLiteral(" has %1 submissions").arg(subs.size())};
    const QString sub = subs.first().at(0).toString();
    const int numDocs = subs.first().at(1).toInt();

    const QList<QVariantList> plan2 =
        rows(server,
             QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ? AND UPPER(%3) = 'PLAN2.PDF'")
                 .arg(server.quoteName(serverTable(QStringLiteral("ATTACHLOG"))), c("SUBID"), c("ATTACHNAME")),
             {sub});
    const qint64 addedRows = plan2.isEmpty() ? 0 : plan2.first().first().toLongLong();
    if (addedRows > 1)
        faults << QStringLiteral("the additional document has %1 attachment rows").arg(addedRows);
    // The application was registered with three documents, and the additional one makes four.
    // Replacing and revising leave the number alone, so any other value means that a package was
    // counted twice or its count was lost.
    if (numDocs != 3 && numDocs != 4)
        faults << QStringLiteral("NUMDOCS of %1 is %2").arg(sub).arg(numDocs);
    if (done("_ADD") && numDocs != 4)
        faults << QStringLiteral("the additional documents are gone but NUMDOCS is %1").arg(numDocs);

    const auto rc = [&reg](const char* column) { return reg.quoteName(QLatin1String(column)); };
    int addedDocs = 0, revisedDocs = 0, unrevised = 0;
    QByteArray plan1;
    for (const QVariantList& d :
         rows(reg,
              QStringLiteral("SELECT %1, %2, %3 FROM %4").arg(rc("DWGNO"), rc("FILEDESC"), rc("EXT"), rc("NEWMAIN")))) {
        const QString dwgNo = d.at(0).toString();
        // The hyphen leaves out the form, numbered "<sub>/<rev>", and also the documents of
        // submissions whose numbers merely begin with the same digits.
        if (!dwgNo.startsWith(sub + QLatin1Char('-')))
            continue;
        const QByteArray content = readFile(d.at(1).toString().trimmed() + d.at(2).toString().trimmed());
        if (content == added)
            ++addedDocs;
        if (dwgNo.contains(QLatin1String("-PLAN1/")))
            plan1 = content;
        if (dwgNo.endsWith(QLatin1String("-PLANR/B")))
            ++revisedDocs;
        if (dwgNo.endsWith(QLatin1String("-PLANR/A")))
            ++unrevised;
    }
    // While the package is not done, 0 and 1 are both acceptable; afterwards it must be exactly 1.
    if (addedDocs > 1 || (done("_ADD") && addedDocs != 1))
        faults << QStringLiteral("the additional document is registered %1 times").arg(addedDocs);
    if (done("_REP") && plan1 != replaced)
        faults << QStringLiteral("the replacement is gone but PLAN1 holds \"%1\"").arg(QString::fromLatin1(plan1));
    // Revision B takes the place of A in the main register, so the two counts must add up to 1.
    // One at A is right until the package is done, one at B is right before and after; both at
    // once, or neither, is a fault at any time.
    if (revisedDocs > 1 || revisedDocs + unrevised != 1 || (done("_REV") && revisedDocs != 1))
        faults << QStringLiteral("PLANR: %1 at revision B, %2 at A").arg(revisedDocs).arg(unrevised);
    return faults;
}

// Stricter than judge: a package that waits or lies in FAILED is listed here as well. If the
// databases can't be opened the answer holds a message, so callers that test for an empty list
// don't take it for success.
QStringList NeverLose::notRegistered(const Slot& slot, const QList<Application>& applications)
{
    QStringList missing;
    platform::DbConnection& server = serverLook(slot);
    platform::DbConnection& reg = registerLook(slot);
    if (!server.open() || !reg.open())
        return {QStringLiteral("the databases can't be opened")};
    for (const Application& a : applications) {
        const QList<QVariantList> subs = rows(server,
                                              QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                                  .arg(server.quoteName(QStringLiteral("SUBID")),
                                                       server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG"))),
                                                       server.quoteName(QStringLiteral("KVNREF"))),
                                              {a.ref});
        if (subs.size() != 1 || !registeredWhole(server, reg, subs.first().first().toString(), a).isEmpty())
            missing << a.ref;
    }
    return missing;
}

platform::DbConnection& NeverLose::look(const Slot& slot, bool registerFile)
{
    // The first look at a slot creates an empty pair, and each connection is made when it is first
    // asked for. It is returned without being opened, so callers call open() at each look.
    // References to it last until closeLooks, as a map does not move its entries when others are
    // added.
    auto& [server, reg] = m_looks[slot.index];
    platform::DbConnection& db = registerFile ? reg : server;
    if (!db.isValid())
        db = registerFile ? registerDb(slot) : serverDb(slot);
    return db;
}

}  // namespace tavro::crashwalk
