// Never lose, never twice: a scheduled check is ended at its N-th file write, rename, delete or
// database statement, for N = 1, 2, … until a check runs to its end; after each crash a clean
// check runs and every application must be registered exactly once (one submission row, its
// documents and their files), or still be waiting (in the inbound folder or the mailbox), or be
// in FAILED/ with its reason; no submission number serves two packages, and no success line in
// the day's log stands for something that did not happen. Each N starts from the same
// installation (a sample installation laid out once and copied back; on PostgreSQL a database
// made afresh from a template), and the check runs in a child process (tavro-crashrun).
#include "intake/packageref.h"
#include "mail/mailsession.h"
#include "platform/db.h"
#include "platform/faultpoints.h"
#include "platform/mailstore.h"
#include "platform/settingsfile.h"
#include "platform/zipwriter.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlRecord>

#include <ostream>

using namespace tavro;

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// One application as its sender made it.
struct Application {
    QString ref;  // {NL-0001}
    QString packageName;  // {NL-0001}_APP.QVX
    QMap<QString, QByteArray> files;  // name in the package -> content (QVX.XML not included)
};

Application makeApplication(const QString& ref)
{
    Application a;
    a.ref = ref;
    a.packageName = ref + QStringLiteral("_APP.QVX");
    const QString form = QStringLiteral("AF") + ref + QStringLiteral("FORM.PDF");
    a.files.insert(form, QByteArray("%PDF-1.4 form of ") + ref.toLatin1());
    a.files.insert(QStringLiteral("PLAN1.PDF"), QByteArray("%PDF-1.4 plan of ") + ref.toLatin1());
    return a;
}

QByteArray packageBytes(const Application& a, const QString& folder)
{
    QString documents;
    for (auto it = a.files.cbegin(); it != a.files.cend(); ++it) {
        const bool form = it.key().startsWith(QLatin1String("AF"));
        documents += QStringLiteral("<PhysicalDocuments><FileName>%1</FileName><DocNo>%2</DocNo>%3</PhysicalDocuments>")
                         .arg(it.key(), form ? QStringLiteral("F") : QStringLiteral("PLAN1"),
                              form ? QString() : QStringLiteral("<SheetNo>01</SheetNo>"));
    }
    QList<platform::ZipEntry> entries;
    entries << platform::ZipEntry{QStringLiteral("QVX.XML"),
                                  QStringLiteral("<BuildingApplication><ApplicationDetails><SITE>1 High St</SITE>"
                                                 "<EMAIL>agent@plans.example</EMAIL></ApplicationDetails>"
                                                 "<APP_FORENAME>Ann</APP_FORENAME><APP_SURNAME>Lee</APP_SURNAME>%1"
                                                 "</BuildingApplication>")
                                      .arg(documents)
                                      .toUtf8()};
    for (auto it = a.files.cbegin(); it != a.files.cend(); ++it)
        entries << platform::ZipEntry{it.key(), it.value()};
    const QString path = folder + QStringLiteral("/.package");
    if (!platform::writeZip(path, entries, intake::packagePassword().toUtf8()))
        return {};
    QFile f(path);
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    QFile::remove(path);
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int run(const QString& program, const QStringList& args, const QProcessEnvironment& env, QByteArray* output = nullptr,
        int waitMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished();
        if (output)
            *output = p.readAll() + "\n<time limit>";
        return -1;
    }
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

struct Outcome {
    int status = -1;
    QByteArray output;
    qint64 points = -1;  // "points N" of a run that was not ended by the seam
};

class NeverLose : public test::BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_pg = GetParam() == platform::DbKind::Postgres;
        m_live = m_root.path() + QStringLiteral("/live");
        m_pristine = m_root.path() + QStringLiteral("/pristine");
        m_inst = m_live + QStringLiteral("/inst");
        m_inbound = m_inst + QStringLiteral("/central/QVX/QVXInbound");

        QStringList makeArgs{m_inst, QStringLiteral("--no-application")};
        if (m_pg) {
            const QString id = QStringLiteral("nl_%1_%2").arg(QCoreApplication::applicationPid()).arg(quintptr(this) % 100000);
            m_templateDb = id + QStringLiteral("_t");
            m_runDb = id + QStringLiteral("_r");
            ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + m_templateDb)) << db().lastError().text.toStdString();
            platform::PgParams params = testDb().params();
            params.schema.clear();
            params.database = m_templateDb;
            makeArgs << QStringLiteral("--server") << params.toConnectionText();
            m_runParams = params;
            m_runParams.database = m_runDb;
        }
        QByteArray output;
        ASSERT_EQ(run(QStringLiteral(TAVRO_MAKE_SAMPLE), makeArgs, baseEnv(), &output), 0) << output.toStdString();
        if (m_pg) {
            // The installation reaches the database made afresh for each run.
            const QString provider = m_inst + QStringLiteral("/user/Provider.Cfg");
            QByteArray text = readFile(provider);
            ASSERT_TRUE(text.contains(m_templateDb.toLatin1()));
            text.replace(m_templateDb.toLatin1(), m_runDb.toLatin1());
            ASSERT_TRUE(writeFile(provider, text));
        }
        for (const char* sub : {"xdg/config", "xdg/data", "xdg/run"})
            ASSERT_TRUE(QDir().mkpath(m_live + QLatin1Char('/') + QLatin1String(sub)));
        QFile::setPermissions(m_live + QStringLiteral("/xdg/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray env = readFile(m_inst + QStringLiteral("/tavro.env"));
        for (const QByteArray& line : env.split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq <= 0)
                continue;
            QByteArray value = line.mid(eq + 1);
            if (value.startsWith('\''))
                value = value.mid(1, value.size() - 2);
            m_installEnv.insert(QString::fromLatin1(line.left(eq)), QString::fromLocal8Bit(value));
        }
    }

    void TearDown() override
    {
        if (m_pg && !m_templateDb.isEmpty()) {
            db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + m_runDb + QStringLiteral(" WITH (FORCE)"));
            db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + m_templateDb + QStringLiteral(" WITH (FORCE)"));
        }
        BackendTest::TearDown();
    }

    QProcessEnvironment baseEnv() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_live + QStringLiteral("/xdg/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_live + QStringLiteral("/xdg/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_live + QStringLiteral("/xdg/run"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("TAVRO_FAULT_AT"));
        return env;
    }

    // Keeps the live installation as it stands as the start of every run.
    void keepAsPristine()
    {
        ASSERT_EQ(run(QStringLiteral("cp"), {QStringLiteral("-a"), m_live, m_pristine}, baseEnv()), 0);
    }

    void restorePristine()
    {
        ASSERT_TRUE(QDir(m_live).removeRecursively());
        ASSERT_EQ(run(QStringLiteral("cp"), {QStringLiteral("-a"), m_pristine, m_live}, baseEnv()), 0);
        if (m_pg) {
            ASSERT_TRUE(db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + m_runDb + QStringLiteral(" WITH (FORCE)")))
                << db().lastError().text.toStdString();
            ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + m_runDb + QStringLiteral(" TEMPLATE ") + m_templateDb))
                << db().lastError().text.toStdString();
        }
    }

    Outcome child(const QString& mode, qint64 faultAt)
    {
        QProcessEnvironment env = baseEnv();
        for (auto it = m_installEnv.cbegin(); it != m_installEnv.cend(); ++it)
            env.insert(it.key(), it.value());
        if (faultAt > 0)
            env.insert(QStringLiteral("TAVRO_FAULT_AT"), QString::number(faultAt));
        Outcome o;
        o.status = run(QStringLiteral(TAVRO_CRASHRUN), {mode}, env, &o.output);
        static const QRegularExpression points(QStringLiteral("^points (\\d+)$"), QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = points.match(QString::fromLocal8Bit(o.output));
        if (m.hasMatch())
            o.points = m.captured(1).toLongLong();
        return o;
    }

    // --- what the installation holds ---------------------------------------------------------

    QString serverTable(const QString& table) const { return m_pg ? table + QStringLiteral("-TAVRO") : table; }

    platform::Db serverDb()
    {
        if (m_pg)
            return platform::Db::postgres(QStringLiteral("neverlose-check"), m_runParams);
        return platform::Db::sqlite(QStringLiteral("neverlose-check"), m_inst + QStringLiteral("/data/Tavro.mdb"), false);
    }
    platform::Db registerDb()
    {
        if (m_pg)
            return platform::Db::postgres(QStringLiteral("neverlose-check-main"), m_runParams);
        return platform::Db::sqlite(QStringLiteral("neverlose-check-main"), m_inst + QStringLiteral("/data/HALDB.MDB"), false);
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

    QStringList failedEntries() const
    {
        return QDir(m_inbound + QStringLiteral("/FAILED")).entryList(QDir::Files, QDir::Name);
    }
    bool inFailed(const QString& packageName) const
    {
        for (const QString& name : failedEntries()) {
            if (!name.startsWith(packageName, Qt::CaseInsensitive) || name.endsWith(QLatin1String(".reason.txt")))
                continue;
            if (!readFile(m_inbound + QStringLiteral("/FAILED/") + name + QStringLiteral(".reason.txt")).trimmed().isEmpty())
                return true;
        }
        return false;
    }
    bool waiting(const QString& packageName) const
    {
        return QFileInfo::exists(m_inbound + QLatin1Char('/') + packageName);
    }

    QString dayLog() const
    {
        QString text;
        for (const QFileInfo& f : QDir(m_inst + QStringLiteral("/central")).entryInfoList({QStringLiteral("TAVROLOG*.TXT")}))
            text += QString::fromLatin1(readFile(f.filePath()));
        return text;
    }

    // The whole state against the applications: returns the faults found, one line each.
    QStringList judge(const QList<Application>& applications, const QSet<QString>& stillMailed)
    {
        QStringList faults;
        platform::Db server = serverDb();
        platform::Db reg = registerDb();
        if (!server.open() || !reg.open())
            return {QStringLiteral("the databases can't be opened: ") + server.lastError().text + reg.lastError().text};
        const QString subLog = server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG")));
        const QString attachLog = server.quoteName(serverTable(QStringLiteral("ATTACHLOG")));

        const auto c = [&server](const char* column) { return server.quoteName(QLatin1String(column)); };

        // No submission number serves two packages, and no package has two numbers: the form's
        // name ("AF{REF}...") tells which package an attachment row came from.
        static const QRegularExpression formRef(QStringLiteral("^AF(\\{[^}]*\\})"), QRegularExpression::CaseInsensitiveOption);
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
        for (const QVariantList& r : rows(server, QStringLiteral("SELECT %1, %2 FROM ").arg(c("SUBID"), c("KVNREF")) + subLog)) {
            const QSet<QString> refs = refsOfSub.value(r.at(0).toString());
            if (!refs.isEmpty() && !refs.contains(r.at(1).toString().toUpper()))
                faults << QStringLiteral("submission %1 of %2 holds the documents of another package")
                              .arg(r.at(0).toString(), r.at(1).toString());
        }

        QSet<QString> complete;
        for (const Application& a : applications) {
            const QList<QVariantList> subs = rows(
                server, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(c("SUBID"), subLog, c("KVNREF")), {a.ref});
            const bool kept = waiting(a.packageName) || inFailed(a.packageName) || stillMailed.contains(a.ref);
            if (subs.size() > 1) {
                faults << a.ref + QStringLiteral(" is registered %1 times").arg(subs.size());
                continue;
            }
            if (subsOfRef.value(a.ref).size() > 1)
                faults << a.ref + QStringLiteral(" has attachment rows under %1 submission numbers").arg(subsOfRef.value(a.ref).size());
            if (subs.isEmpty()) {
                if (!kept)
                    faults << a.ref + QStringLiteral(" is lost: not registered, not waiting, not in FAILED");
                continue;
            }
            const QString sub = subs.first().first().toString();
            const QString why = registeredWhole(server, reg, sub, a);
            if (why.isEmpty())
                complete.insert(a.packageName.toUpper());
            else if (!inFailed(a.packageName))
                faults << a.ref + QStringLiteral(" is registered as %1 but not whole (%2) and not in FAILED").arg(sub, why);
        }

        // A success line stands for a registration that happened.
        static const QRegularExpression fileFound(QStringLiteral("File found :(\\S+)"));
        QString current;
        for (const QString& line : dayLog().split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = fileFound.match(line);
            if (m.hasMatch())
                current = m.captured(1).trimmed().toUpper();
            else if (line.contains(QLatin1String("App processed successfully")) && !complete.contains(current))
                faults << QStringLiteral("the log says %1 was processed successfully, but it is not registered whole")
                              .arg(current);
        }
        server.remove();
        reg.remove();
        return faults;
    }

    // Empty when the submission holds the application's documents, each with its stored file.
    QString registeredWhole(platform::Db& server, platform::Db& reg, const QString& sub, const Application& a)
    {
        const QList<QVariantList> attached =
            rows(server, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                             .arg(server.quoteName(QStringLiteral("ATTACHNAME")),
                                  server.quoteName(serverTable(QStringLiteral("ATTACHLOG"))), server.quoteName(QStringLiteral("SUBID"))),
                 {sub});
        if (attached.size() != a.files.size())
            return QStringLiteral("%1 attachment rows").arg(attached.size());
        const auto c = [&reg](const char* column) { return reg.quoteName(QLatin1String(column)); };
        const QList<QVariantList> docs =
            rows(reg, QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE %5 = ?")
                          .arg(c("DWGNO"), c("FILEDESC"), c("EXT"), c("NEWMAIN"), c("XNUSER1")),
                 {sub});
        if (docs.size() != a.files.size())
            return QStringLiteral("%1 register documents").arg(docs.size());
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

    bool m_pg = false;
    test::TempDir m_root;
    QString m_live, m_pristine, m_inst, m_inbound;
    QString m_templateDb, m_runDb;
    platform::PgParams m_runParams;
    QMap<QString, QString> m_installEnv;
};

// The mail road: application mails in the submissions mailbox, the check ended at every point
// between reading a mail and deleting it. After a clean check each mail's application is
// registered once, or its mail is still in the Inbox, or its package waits or is in FAILED; a
// further clean check registers nothing twice.
TEST_P(NeverLose, AMailboxCheckEndedAtAnyPointLosesAndDoublesNothing)
{
    const QList<Application> applications{makeApplication(QStringLiteral("{NM-0001}")),
                                          makeApplication(QStringLiteral("{NM-0002}"))};
    const QString store = m_inst + QStringLiteral("/mail/Submissions");
    {
        test::EnvVars env;
        env.set("XDG_CONFIG_HOME", m_live + QStringLiteral("/xdg/config"));
        MailProfile profile;
        profile.name = QStringLiteral("Submissions");
        profile.store = store;
        profile.fromAddress = QStringLiteral("submissions@council.example");
        ASSERT_TRUE(fnSaveMailProfile(profile));
        ASSERT_TRUE(platform::SettingsFile::setValue(mailProfilesKey() + QStringLiteral("DefaultProfile"), profile.name));
    }
    platform::Maildir maildir(store);
    platform::MailError error;
    ASSERT_TRUE(maildir.open(error)) << error.description.toStdString();
    for (const Application& a : applications) {
        platform::MimeDraft d;
        d.from = {QStringLiteral("Agent"), QStringLiteral("agent@plans.example")};
        d.to << platform::MailRecipient{QString(), QStringLiteral("submissions@council.example")};
        d.subject = a.ref;
        d.text = QStringLiteral("Application ") + a.ref;
        d.attachments << platform::MimeAttachmentSource{a.packageName.toLower(), QString(), packageBytes(a, m_root.path())};
        const auto raw = platform::buildMimeMessage(d, error);
        ASSERT_TRUE(raw) << error.description.toStdString();
        ASSERT_FALSE(maildir.add(platform::Maildir::inboxName(), *raw, error).isEmpty()) << error.description.toStdString();
    }
    keepAsPristine();

    const auto stillMailed = [&] {
        QSet<QString> refs;
        for (const QString& id : maildir.messageIds(platform::Maildir::inboxName())) {
            const QByteArray raw = readFile(maildir.messagePath(platform::Maildir::inboxName(), id));
            for (const Application& a : applications)
                if (raw.contains("Subject: " + a.ref.toLatin1()))
                    refs.insert(a.ref);
        }
        return refs;
    };

    qint64 n = 1;
    for (; n < 2000; ++n) {
        restorePristine();
        const Outcome crashed = child(QStringLiteral("mail"), n);
        ASSERT_TRUE(crashed.status == platform::kFaultExitStatus || crashed.points >= 0)
            << "N=" << n << " status " << crashed.status << "\n" << crashed.output.toStdString();
        const Outcome clean = child(QStringLiteral("mail"), 0);
        ASSERT_GE(clean.points, 0) << "N=" << n << " the clean check did not finish\n" << clean.output.toStdString();
        QStringList faults = judge(applications, stillMailed());
        const Outcome again = child(QStringLiteral("mail"), 0);
        ASSERT_GE(again.points, 0) << "N=" << n << " the second clean check did not finish\n" << again.output.toStdString();
        faults << judge(applications, stillMailed());
        ASSERT_TRUE(faults.isEmpty()) << "ended at point " << n << ":\n"
                                      << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                      << crashed.output.toStdString();
        // The walk ended before point N: every later point lies in the folder processing.
        if (crashed.status != platform::kFaultExitStatus)
            break;
    }
    EXPECT_GT(n, 1) << "the walk passed no fault point";
    EXPECT_LT(n, 2000);
}

TAVRO_INSTANTIATE_BACKENDS(NeverLose);

}  // namespace
