// Never lose, never twice, for the per-mail check: a submission mail and a Planning Portal mail in
// the submissions mailbox, the check ended at its N-th file write, rename, delete or database
// statement, then a clean check. Each mail must end registered once and whole, or still in the
// Inbox, or in "Kelvane Failure"; no mail is registered twice, and no register document stands
// without its submission row.
//
// The points are sampled: a clean armed run counts the check's points T, and the walk ends the
// check at T*k/(S+1) for k = 1..S (S = TAVRO_CRASHWALK_SAMPLES, default 24; 0 walks every point),
// three installations side by side. Each N starts from the same installation (laid out once and
// copied back; on PostgreSQL a database made afresh from a template).
#include "cabinets.h"
#include "mail/mailsession.h"
#include "platform/db.h"
#include "platform/faultpoints.h"
#include "platform/mailstore.h"
#include "platform/settingsfile.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlRecord>

#include <memory>
#include <ostream>
#include <tuple>
#include <vector>

using namespace tavro;

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using Files = QList<std::pair<QString, QByteArray>>;

struct Mail {
    QString key;  // the subject, the key alone
    Files attachments;
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

Mail submissionMail()
{
    const QString key = QStringLiteral("{OS-0001}");
    return {key,
            {{key + QStringLiteral(".CSV"), "1 High St,Town,PC1 1AA,Ann Lee,agent@sample.invalid,Extension\r\n"},
             {key + QStringLiteral(".INV"), "PLAN1.PDF,P1,01,A,Site plan\r\nFORM.PDF,F,01,A,Form\r\n"},
             {QStringLiteral("PLAN1.PDF"), "%PDF plan of OS-0001"},
             {QStringLiteral("FORM.PDF"), "%PDF form of OS-0001"}}};
}

Mail planningMail()
{
    const QByteArray proposal =
        "<Proposal xmlns:pType=\"urn:p\" xmlns:apd=\"urn:a\"><RefNum>987</RefNum><FormattedRefNum>PP-987</FormattedRefNum>"
        "<Forms><ApplicationForm><CABFilename>FORM.CAB</CABFilename><DrawingNumber>AF</DrawingNumber>"
        "<FileName>form.pdf</FileName></ApplicationForm></Forms>"
        "<Plans><FileAttachment><CABFilename>PLANS.CAB</CABFilename><DrawingNumber>PL1</DrawingNumber>"
        "<FileName>plan.pdf</FileName><Description>Site plan</Description></FileAttachment></Plans>"
        "<ApplicantAddress><ContactDetails><pType:EmailTelephoneFax><apd:Email>"
        "<apd:EmailAddress>agent@sample.invalid</apd:EmailAddress></apd:Email></pType:EmailTelephoneFax>"
        "</ContactDetails></ApplicantAddress></Proposal>";
    return {QStringLiteral("{OS-0002}"),
            {{QStringLiteral("PLANNING.XML"), proposal},
             {QStringLiteral("FORM.CAB"), test::makeCabinet({{QStringLiteral("form.pdf"), "%PDF form of OS-0002"}})},
             {QStringLiteral("PLANS.CAB"), test::makeCabinet({{QStringLiteral("plan.pdf"), "%PDF plan of OS-0002"}})}}};
}

struct ChildRun {
    int status = -1;
    QByteArray output;
    qint64 points = -1;  // "points N" of a run the seam did not end
    bool faulted() const { return status == platform::kFaultExitStatus; }
};

struct Slot {
    int index = 0;
    QString live, pristine, inst, store;
    QString templateDb, runDb;  // PostgreSQL
    platform::PgParams runParams;
    QMap<QString, QString> installEnv;
};

QList<std::pair<int, QByteArray>> runAll(const QList<std::tuple<QString, QStringList, QProcessEnvironment>>& commands)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const auto& [program, args, env] : commands) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(program, args);
        processes.push_back(std::move(p));
    }
    QList<std::pair<int, QByteArray>> results;
    for (auto& p : processes) {
        if (!p->waitForFinished(120000)) {
            p->kill();
            p->waitForFinished();
            results.append({-1, p->readAll() + "\n<time limit>"});
            continue;
        }
        results.append({p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1, p->readAll()});
    }
    return results;
}

class NeverLoseOlder : public test::BackendTest {
protected:
    static constexpr int kSlots = 3;

    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_pg = GetParam() == platform::DbKind::Postgres;
        m_mails = {submissionMail(), planningMail()};
        QList<std::tuple<QString, QStringList, QProcessEnvironment>> makes;
        for (int i = 0; i < kSlots; ++i) {
            Slot s;
            s.index = i;
            s.live = m_root.path() + QStringLiteral("/live%1").arg(i);
            s.pristine = m_root.path() + QStringLiteral("/pristine%1").arg(i);
            s.inst = s.live + QStringLiteral("/inst");
            s.store = s.inst + QStringLiteral("/mail/Submissions");
            QStringList makeArgs{s.inst, QStringLiteral("--no-application")};
            if (m_pg) {
                const QString id = QStringLiteral("nlo_%1_%2").arg(QCoreApplication::applicationPid()).arg(i);
                s.templateDb = id + QStringLiteral("_t");
                s.runDb = id + QStringLiteral("_r");
                db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + s.templateDb + QStringLiteral(" WITH (FORCE)"));
                ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + s.templateDb)) << db().lastError().text.toStdString();
                platform::PgParams params = testDb().params();
                params.schema.clear();
                params.database = s.templateDb;
                makeArgs << QStringLiteral("--server") << params.toConnectionText();
                s.runParams = params;
                s.runParams.database = s.runDb;
            }
            m_slots << s;
            makes.append({QStringLiteral(TAVRO_MAKE_SAMPLE), makeArgs, baseEnv(s)});
        }
        for (const auto& [status, output] : runAll(makes))
            ASSERT_EQ(status, 0) << output.toStdString();
        for (Slot& s : m_slots) {
            configure(s);
            if (HasFatalFailure())
                return;
        }
        for (const Slot& s : m_slots)
            ASSERT_EQ(run({QStringLiteral("cp"), QStringLiteral("-a"), s.live, s.pristine}), 0);
    }

    void TearDown() override
    {
        if (m_pg) {
            for (const Slot& s : m_slots) {
                db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + s.runDb + QStringLiteral(" WITH (FORCE)"));
                db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + s.templateDb + QStringLiteral(" WITH (FORCE)"));
            }
        }
        BackendTest::TearDown();
    }

    // The intake's working folder, the attachment map, the mail profile and the two mails.
    void configure(Slot& s)
    {
        {
            platform::Db server = serverDb(s, s.templateDb);
            ASSERT_TRUE(server.open()) << server.lastError().text.toStdString();
            ASSERT_TRUE(server.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                        .arg(server.quoteName(serverTable(QStringLiteral("GENERALSETTINGS"))),
                                             server.quoteName(QStringLiteral("TEMPDIR"))),
                                    {s.inst + QStringLiteral("/temp/")}))
                << server.lastError().text.toStdString();
            int number = 0;
            for (const auto& [role, xnField] : {std::pair{"FILENAME", ""}, {"DWGNO", "DWGNO"}, {"SHEETNO", "SHEETNO"},
                                                {"REVD", "REVDESCRIPTION"}, {"TITLE", "TITLE"}})
                ASSERT_TRUE(server.exec(QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (?, ?, ?)")
                                            .arg(server.quoteName(serverTable(QStringLiteral("ATTACHMAP"))),
                                                 server.quoteName(QStringLiteral("FIELDNO")),
                                                 server.quoteName(QStringLiteral("SYSFIELD")),
                                                 server.quoteName(QStringLiteral("XNFIELD"))),
                                        {++number, QLatin1String(role), QLatin1String(xnField)}))
                    << server.lastError().text.toStdString();
            server.remove();
        }
        if (m_pg) {
            const QString provider = s.inst + QStringLiteral("/user/Provider.Cfg");
            QByteArray text = readFile(provider);
            ASSERT_TRUE(text.contains(s.templateDb.toLatin1()));
            text.replace(s.templateDb.toLatin1(), s.runDb.toLatin1());
            ASSERT_TRUE(writeFile(provider, text));
        }
        // Keys may repeat: a mail met again is then known by its own row alone.
        {
            const QString options = s.inst + QStringLiteral("/user/MAILCLIENT.INI");
            ASSERT_TRUE(writeFile(options, readFile(options) + "\r\n[UNIQUEGUID] 0\r\n"));
        }
        for (const char* sub : {"xdg/config", "xdg/data", "xdg/run"})
            ASSERT_TRUE(QDir().mkpath(s.live + QLatin1Char('/') + QLatin1String(sub)));
        QFile::setPermissions(s.live + QStringLiteral("/xdg/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (const QByteArray& line : readFile(s.inst + QStringLiteral("/tavro.env")).split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq <= 0)
                continue;
            QByteArray value = line.mid(eq + 1);
            if (value.startsWith('\''))
                value = value.mid(1, value.size() - 2);
            s.installEnv.insert(QString::fromLatin1(line.left(eq)), QString::fromLocal8Bit(value));
        }
        {
            test::EnvVars env;
            env.set("XDG_CONFIG_HOME", s.installEnv.value(QStringLiteral("XDG_CONFIG_HOME"), s.live + QStringLiteral("/xdg/config")));
            MailProfile profile;
            profile.name = QStringLiteral("Submissions");
            profile.store = s.store;
            profile.fromAddress = QStringLiteral("submissions@council.example");
            ASSERT_TRUE(fnSaveMailProfile(profile));
            ASSERT_TRUE(platform::SettingsFile::setValue(mailProfilesKey() + QStringLiteral("DefaultProfile"), profile.name));
        }
        platform::Maildir maildir(s.store);
        platform::MailError error;
        ASSERT_TRUE(maildir.open(error)) << error.description.toStdString();
        for (const QString& id : maildir.messageIds(platform::Maildir::inboxName()))
            ASSERT_TRUE(maildir.remove(platform::Maildir::inboxName(), id, error));
        for (const Mail& m : m_mails) {
            platform::MimeDraft d;
            d.from = {QStringLiteral("Agent"), QStringLiteral("agent@sample.invalid")};  // an accepted sender
            d.to << platform::MailRecipient{QString(), QStringLiteral("submissions@council.example")};
            d.subject = m.key;
            d.text = QStringLiteral("Application ") + m.key;
            for (const auto& [name, data] : m.attachments)
                d.attachments << platform::MimeAttachmentSource{name, QString(), data};
            const auto raw = platform::buildMimeMessage(d, error);
            ASSERT_TRUE(raw) << error.description.toStdString();
            ASSERT_FALSE(maildir.add(platform::Maildir::inboxName(), *raw, error).isEmpty());
        }
    }

    static QProcessEnvironment baseEnv(const Slot& s)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), s.live + QStringLiteral("/xdg/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), s.live + QStringLiteral("/xdg/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), s.live + QStringLiteral("/xdg/run"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("TAVRO_FAULT_AT"));
        return env;
    }

    static int run(const QStringList& command)
    {
        QProcess p;
        p.start(command.first(), command.mid(1));
        if (!p.waitForFinished(120000))
            return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    void restorePristine(const Slot& s)
    {
        ASSERT_TRUE(QDir(s.live).removeRecursively());
        ASSERT_EQ(run({QStringLiteral("cp"), QStringLiteral("-a"), s.pristine, s.live}), 0);
        if (m_pg) {
            ASSERT_TRUE(db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + s.runDb + QStringLiteral(" WITH (FORCE)")));
            ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + s.runDb + QStringLiteral(" TEMPLATE ") + s.templateDb))
                << db().lastError().text.toStdString();
        }
    }

    // The check in each slot side by side; faultAt[i] arms slot i (0: a clean run).
    QList<ChildRun> children(const QList<qint64>& faultAt)
    {
        QList<std::tuple<QString, QStringList, QProcessEnvironment>> commands;
        for (int i = 0; i < faultAt.size(); ++i) {
            QProcessEnvironment env = baseEnv(m_slots.at(i));
            for (auto it = m_slots.at(i).installEnv.cbegin(); it != m_slots.at(i).installEnv.cend(); ++it)
                env.insert(it.key(), it.value());
            if (faultAt.at(i) > 0)
                env.insert(QStringLiteral("TAVRO_FAULT_AT"), QString::number(faultAt.at(i)));
            commands.append({QStringLiteral(TAVRO_CRASHRUN), {QStringLiteral("older")}, env});
        }
        static const QRegularExpression points(QStringLiteral("^points (\\d+)$"), QRegularExpression::MultilineOption);
        QList<ChildRun> outcomes;
        for (const auto& [status, output] : runAll(commands)) {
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

    QString serverTable(const QString& table) const { return m_pg ? table + QStringLiteral("-TAVRO") : table; }
    platform::Db serverDb(const Slot& slot, const QString& database = {})
    {
        const QString name = QStringLiteral("nlo-server-%1").arg(slot.index);
        if (m_pg) {
            platform::PgParams params = slot.runParams;
            if (!database.isEmpty())
                params.database = database;
            return platform::Db::postgres(name, params);
        }
        return platform::Db::sqlite(name, slot.inst + QStringLiteral("/data/Tavro.mdb"), false);
    }
    platform::Db registerDb(const Slot& slot)
    {
        const QString name = QStringLiteral("nlo-main-%1").arg(slot.index);
        if (m_pg)
            return platform::Db::postgres(name, slot.runParams);
        return platform::Db::sqlite(name, slot.inst + QStringLiteral("/data/HALDB.MDB"), false);
    }
    static QList<QVariantList> rows(platform::Db& db, const QString& sql, const QVariantList& values = {})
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

    // Whether a mail of the key is in the folder of the slot's store.
    static bool mailIn(const Slot& s, const QString& folder, const QString& key)
    {
        const platform::Maildir maildir(s.store);
        for (const QString& id : maildir.messageIds(folder))
            if (readFile(maildir.messagePath(folder, id)).contains("Subject: " + key.toLatin1()))
                return true;
        return false;
    }

    // The faults of the slot, one line each; `registeredWhole` lists the keys registered whole.
    QStringList judge(const Slot& s, QStringList* registeredWhole = nullptr)
    {
        QStringList faults;
        platform::Db server = serverDb(s);
        platform::Db reg = registerDb(s);
        if (!server.open() || !reg.open())
            return {QStringLiteral("the databases can't be opened: ") + server.lastError().text + reg.lastError().text};
        const auto c = [&server](const char* column) { return server.quoteName(QLatin1String(column)); };
        const QString subLog = server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG")));
        QSet<QString> knownSubs;
        for (const QVariantList& r : rows(server, QStringLiteral("SELECT %1 FROM %2").arg(c("SUBID"), subLog)))
            knownSubs.insert(r.at(0).toString());
        // Every register document belongs to a submission whose row is stored.
        QList<std::pair<QString, QString>> documents;  // number, stored file
        for (const QVariantList& d : rows(reg, QStringLiteral("SELECT %1, %2, %3 FROM %4")
                                                   .arg(reg.quoteName(QStringLiteral("DWGNO")),
                                                        reg.quoteName(QStringLiteral("FILEDESC")),
                                                        reg.quoteName(QStringLiteral("EXT")),
                                                        reg.quoteName(QStringLiteral("NEWMAIN"))))) {
            const QString number = d.at(0).toString().trimmed();
            documents.append({number, d.at(1).toString().trimmed() + d.at(2).toString().trimmed()});
            static const QRegularExpression subOf(QStringLiteral("^([^/-]+)[/-]"));
            const QString sub = subOf.match(number).captured(1);
            if (!knownSubs.contains(sub))
                faults << QStringLiteral("document %1 has no submission row").arg(number);
        }
        for (const Mail& m : m_mails) {
            const QList<QVariantList> subs = rows(
                server, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(c("SUBID"), subLog, c("KVNREF")), {m.key});
            if (subs.size() > 1) {
                faults << m.key + QStringLiteral(" is registered %1 times").arg(subs.size());
                continue;
            }
            bool whole = false;
            if (subs.size() == 1) {
                const QString sub = subs.first().first().toString();
                int ofSub = 0;
                bool filesThere = true;
                for (const auto& [number, file] : documents) {
                    if (!number.startsWith(sub + QLatin1Char('/')) && !number.startsWith(sub + QLatin1Char('-')))
                        continue;
                    ++ofSub;
                    filesThere = filesThere && QFileInfo(file).isFile();
                }
                whole = ofSub == 3 && filesThere;  // the sheet and the two documents
            }
            if (whole && registeredWhole)
                *registeredWhole << m.key;
            const bool kept = mailIn(s, platform::Maildir::inboxName(), m.key)
                              || mailIn(s, QStringLiteral("Kelvane Failure"), m.key);
            if (!whole && !kept)
                faults << m.key + QStringLiteral(" is neither registered whole nor kept in the Inbox or the failure folder");
            // A mail ended as registered got its receipt once: not lost to a check that ended
            // before sending it, not sent again by the next.
            if (subs.size() == 1) {
                const int receipts =
                    int(rows(server, QStringLiteral("SELECT %1 FROM %2 WHERE %1 = ?")
                                         .arg(c("SUBID"), server.quoteName(serverTable(QStringLiteral("RECLOG")))),
                             {subs.first().first()})
                            .size());
                if (receipts > 1 || (whole && !kept && receipts != 1))
                    faults << m.key + QStringLiteral(" has %1 receipts").arg(receipts);
            }
        }
        server.remove();
        reg.remove();
        return faults;
    }

    bool m_pg = false;
    test::TempDir m_root;
    QList<Slot> m_slots;
    QList<Mail> m_mails;
};

TEST_P(NeverLoseOlder, APerMailCheckEndedAtAnyPointRegistersEachMailOnceOrKeepsIt)
{
    // The check that meets no fault registers both and counts its points.
    for (const Slot& s : m_slots)
        restorePristine(s);
    ASSERT_FALSE(HasFatalFailure());
    const ChildRun baseline = children({0}).first();
    ASSERT_GT(baseline.points, 0) << baseline.output.toStdString();
    QStringList whole;
    EXPECT_TRUE(judge(m_slots.first(), &whole).isEmpty());
    EXPECT_EQ(whole, (QStringList{QStringLiteral("{OS-0001}"), QStringLiteral("{OS-0002}")})) << baseline.output.toStdString();
    EXPECT_FALSE(mailIn(m_slots.first(), platform::Maildir::inboxName(), QStringLiteral("{OS")));

    const qint64 total = baseline.points;
    const int samples = qEnvironmentVariableIsSet("TAVRO_CRASHWALK_SAMPLES")
                            ? qEnvironmentVariableIntValue("TAVRO_CRASHWALK_SAMPLES")
                            : 24;
    QList<qint64> points;
    if (samples <= 0 || samples >= total) {
        for (qint64 n = 1; n <= total; ++n)
            points << n;
    } else {
        for (int k = 1; k <= samples; ++k)
            if (const qint64 n = std::max<qint64>(1, total * k / (samples + 1)); points.isEmpty() || points.last() != n)
                points << n;
    }
    for (qsizetype first = 0; first < points.size(); first += kSlots) {
        const QList<qint64> at = points.mid(first, kSlots);
        for (int i = 0; i < at.size(); ++i)
            restorePristine(m_slots.at(i));
        ASSERT_FALSE(HasFatalFailure());
        const QList<ChildRun> crashed = children(at);
        const QList<ChildRun> clean = children(QList<qint64>(at.size(), 0));
        for (int i = 0; i < at.size(); ++i) {
            ASSERT_TRUE(crashed.at(i).faulted() || crashed.at(i).points >= 0)
                << "N=" << at.at(i) << ": status " << crashed.at(i).status << "\n" << crashed.at(i).output.toStdString();
            ASSERT_GE(clean.at(i).points, 0) << "N=" << at.at(i) << ": the clean check did not finish\n"
                                             << clean.at(i).output.toStdString();
            const QStringList faults = judge(m_slots.at(i));
            ASSERT_TRUE(faults.isEmpty()) << "ended at point " << at.at(i) << " of " << total << ":\n"
                                          << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                          << crashed.at(i).output.toStdString();
        }
    }
}

TAVRO_INSTANTIATE_BACKENDS(NeverLoseOlder);

}  // namespace
