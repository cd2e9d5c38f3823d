// tavro-bench-intake [--packages N] [--mail] [--prefill N] [--pg CONNECTION] [--dir FOLDER]
//
// Measures the intake against the floor of the same work done without it. It lays out a fresh
// sample installation (SQLite files; with --pg, or $TAVRO_TEST_PG, the server kind in a schema of
// its own that is dropped at the end), makes N packages like the ones senders post (a form PDF
// and eight documents, about 6 MiB together, encrypted with the package password) and
//   folder mode: drops them into the inbound folder and times one scan; the floor is unzipping
//                the same packages, copying their files into a project folder and syncing them;
//   --mail:      puts N application mails (one package each) into the submissions mailbox and
//                times one whole mailbox check (the walk and the folder processing); the floor
//                is reading the same mails, writing their attachments and syncing them, then the
//                folder floor above.
// With --prefill N, the register's NEWMAIN and FOLDERTBL and the server's ATTACHLOG and
// SUBMISSIONLOG hold N rows each before the timed run, as a register in use for years does (on
// PostgreSQL vacuumed and analysed, as the server's own upkeep has long done with such rows).
// It prints milliseconds per package for both, their ratio, and the database statements,
// commits and syncs per package of the timed run (SQLite: syncs of its files; PostgreSQL: the
// server's WAL syncs, so run it on a server of its own). The installation sends its receipts
// through a loopback SMTP server the benchmark starts (Debian's python3 with python3-aiosmtpd)
// into a maildir of the work folder. It ends 0 when the run registered every package and every
// receipt left the Outbox, 1 otherwise.
// Nothing outside the work folder is written (a temporary folder unless --dir names one, which
// is then kept).

#include "datalayer/connections.h"
#include "intake/inboundfolder.h"
#include "intake/packageref.h"
#include "mail/mailsession.h"
#include "mailintake/mailboxcheck.h"
#include "platform/db.h"
#include "platform/maildir.h"
#include "platform/mimebuild.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/settingsfile.h"
#include "platform/zipreader.h"
#include "platform/zipwriter.h"
#include "shell/checkservices.h"
#include "shell/entry.h"
#include "shell/runstate.h"
#include "shell/startup.h"
#include "store/statuslog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavro;

namespace {

QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream& err()
{
    static QTextStream s(stderr);
    return s;
}

class Host final : public ShellHost {};

// Bytes that do not compress, headed like the file type they stand for.
QByteArray fileBytes(const QByteArray& head, qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    data.replace(0, head.size(), head);
    return data;
}

QString refOf(int i) { return QStringLiteral("{BENCH-%1}").arg(i, 4, 10, QLatin1Char('0')); }

// One new-application package: QVX.XML, the form and eight documents, about 6 MiB.
QList<platform::ZipEntry> packageEntries(int i)
{
    const QString ref = refOf(i);
    const QString form = QStringLiteral("AF") + ref + QStringLiteral("FORM.PDF");
    QList<platform::ZipEntry> entries;
    entries << platform::ZipEntry{form, fileBytes("%PDF-1.4\n", 1200 * 1024, quint32(i) * 16)};
    QString documents = QStringLiteral("<PhysicalDocuments><FileName>%1</FileName><DocNo>F</DocNo>"
                                       "<Description>Application form</Description></PhysicalDocuments>")
                            .arg(form);
    for (int d = 1; d <= 8; ++d) {
        const QString name = QStringLiteral("PLAN%1.PDF").arg(d);
        entries << platform::ZipEntry{name, fileBytes("%PDF-1.4\n", 620 * 1024, quint32(i) * 16 + quint32(d))};
        documents += QStringLiteral("<PhysicalDocuments><FileName>%1</FileName><DocNo>PLAN%2</DocNo>"
                                    "<SheetNo>01</SheetNo><Description>Plan %2</Description></PhysicalDocuments>")
                         .arg(name)
                         .arg(d);
    }
    const QString xml = QStringLiteral("<?xml version=\"1.0\"?><BuildingApplication><ApplicationDetails>"
                                       "<SITE>%1 High Street</SITE><EMAIL>agent%1@sample.invalid</EMAIL>"
                                       "</ApplicationDetails><APP_TITLE>Ms</APP_TITLE><APP_FORENAME>Ann</APP_FORENAME>"
                                       "<APP_SURNAME>Lee</APP_SURNAME>%2</BuildingApplication>")
                            .arg(i)
                            .arg(documents);
    entries.prepend(platform::ZipEntry{QStringLiteral("QVX.XML"), xml.toUtf8()});
    return entries;
}

[[nodiscard]] bool syncFd(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

[[nodiscard]] bool writeSynced(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size() || !f.flush())
        return false;
    return ::fsync(f.handle()) == 0;
}

// The floor of one package: unzip it, copy its files into the project folder, sync them.
[[nodiscard]] bool floorOfPackage(const QString& package, const QString& work, const QString& project)
{
    const QString name = QFileInfo(package).completeBaseName();
    const QString folder = work + QLatin1Char('/') + name;
    const Outcome<QStringList> r = platform::unzipInto(package, folder, intake::packagePassword());
    if (!r) {
        err() << "floor: " << package << ": " << r.error() << Qt::endl;
        return false;
    }
    for (const QString& file : *r) {
        QFile in(folder + QLatin1Char('/') + file);
        if (!in.open(QIODevice::ReadOnly) || !writeSynced(project + QLatin1Char('/') + name + file, in.readAll()))
            return false;
    }
    return syncFd(project, O_RDONLY | O_DIRECTORY);
}

struct Figures {
    double ms = 0;
    platform::DbCountTotals counts;
};

// N rows of plausible keys in each of the four tables the intake looks keys up in, in one
// transaction per table.
[[nodiscard]] bool prefill(int rows)
{
    struct Fill {
        const char* logicalName;
        const char* table;
        QStringList columns;
        std::function<QVariantList(int)> values;
    };
    const QString prefix = QStringLiteral("PRE");
    const QList<Fill> fills = {
        {"MAIN",
         "NEWMAIN",
         {QStringLiteral("DWGNO"), QStringLiteral("SHEETNO"), QStringLiteral("TITLE")},
         [&](int i) -> QVariantList {
             return {QStringLiteral("%1%2-1-PLAN/A").arg(prefix).arg(i), QStringLiteral("01"),
                     QStringLiteral("Plan of an older application")};
         }},
        {"MAIN",
         "FOLDERTBL",
         {QStringLiteral("Fdwgno"), QStringLiteral("Fsheetno"), QStringLiteral("cDwgNo"), QStringLiteral("cSheetNo")},
         [&](int i) -> QVariantList {
             return {QStringLiteral("%1%2/A").arg(prefix).arg(i), QStringLiteral("AF"),
                     QStringLiteral("%1%2-1-PLAN/A").arg(prefix).arg(i), QStringLiteral("01")};
         }},
        {"TAVRODB",
         "ATTACHLOG",
         {QStringLiteral("AttachID"), QStringLiteral("SubId"), QStringLiteral("AttachName"), QStringLiteral("DWGNO"),
          QStringLiteral("SHEETNO")},
         [&](int i) -> QVariantList {
             return {QStringLiteral("%1A%2").arg(prefix).arg(i), QStringLiteral("%1%2").arg(prefix).arg(i),
                     QStringLiteral("PLAN.PDF"), QStringLiteral("%1%2-1-PLAN/A").arg(prefix).arg(i),
                     QStringLiteral("01")};
         }},
        {"TAVRODB",
         "SUBMISSIONLOG",
         {QStringLiteral("SubID"), QStringLiteral("KVNREF"), QStringLiteral("BCREF")},
         [&](int i) -> QVariantList {
             return {QStringLiteral("%1%2").arg(prefix).arg(i), QStringLiteral("{PREFILL-%1}").arg(i),
                     QStringLiteral("BC/%1").arg(i)};
         }},
    };
    for (const Fill& fill : fills) {
        DbTableAccess table(QString::fromLatin1(fill.logicalName), QString::fromLatin1(fill.table));
        if (!table.ok()) {
            err() << "prefill: " << fill.table << " could not be reached" << Qt::endl;
            return false;
        }
        platform::DbConnection& db = table.connection();
        QStringList names;
        for (const QString& c : fill.columns)
            names << db.quoteName(c);
        const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(table.quotedTable(), names.join(QStringLiteral(", ")),
                                     QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
        if (!db.transaction()) {
            err() << "prefill: " << db.lastError().text << Qt::endl;
            return false;
        }
        platform::Query q(db);
        for (int i = 1; i <= rows; ++i) {
            if (!q.exec(sql, fill.values(i))) {
                err() << "prefill: " << fill.table << ": " << q.error().text << Qt::endl;
                ignoreOutcome(db.rollback());  // the failure reported is the insert's
                return false;
            }
        }
        if (!db.commit()) {
            err() << "prefill: " << db.lastError().text << Qt::endl;
            return false;
        }
        // A register of this size on a server has long been vacuumed and analysed; done here, so
        // the server's own upkeep of the rows just added doesn't fall into the timed run.
        if (db.kind() == platform::DbKind::Postgres) {
            platform::Query upkeep(db);
            if (!upkeep.exec(QStringLiteral("VACUUM (ANALYZE) %1").arg(table.quotedTable()))) {
                err() << "prefill: " << fill.table << ": " << upkeep.error().text << Qt::endl;
                return false;
            }
        }
    }
    return true;
}

// The server's WAL syncs so far (PostgreSQL 14 and later), or nothing.
std::optional<qint64> walSyncs(const platform::PgParams& params)
{
    platform::DbConnection db = platform::DbConnection::postgres(QStringLiteral("bench-wal"), params);
    std::optional<qint64> result;
    if (db.open()) {
        platform::Query q(db);
        if (q.exec(QStringLiteral("SELECT wal_sync FROM pg_stat_wal")) && q.next())
            result = q.value(0).toLongLong();
    }
    db.remove();
    return result;
}

// A port on loopback nobody listens on now: the kernel's pick for a socket bound to port 0.
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

[[nodiscard]] bool acceptsConnections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// The receipts' way out: an SMTP server on loopback that drops every mail into a maildir.
class LoopbackSmtp {
public:
    ~LoopbackSmtp() { stop(); }

    // The transport URL, or an empty text with the reason in `why`.
    QString start(const QString& sink, QString& why)
    {
        for (const char* sub : {"tmp", "new", "cur"})
            QDir().mkpath(sink + QLatin1Char('/') + QLatin1String(sub));
        m_sink = sink;
        const int port = freeLoopbackPort();
        if (port == 0) {
            why = QStringLiteral("no free port on loopback");
            return {};
        }
        // Debian's python3: one earlier on PATH may not see python3-aiosmtpd.
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-m"), QStringLiteral("aiosmtpd"), QStringLiteral("-n"), QStringLiteral("-l"),
                        QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-c"),
                        QStringLiteral("aiosmtpd.handlers.Mailbox"), sink});
        if (!m_server.waitForStarted(10000)) {
            why = QStringLiteral("/usr/bin/python3 -m aiosmtpd did not start: ") + m_server.errorString();
            return {};
        }
        for (int i = 0; i < 200; ++i) {
            if (acceptsConnections(port))
                return QStringLiteral("smtp://127.0.0.1:%1").arg(port);
            if (m_server.waitForFinished(50)) {
                why = QStringLiteral("the SMTP server ended: ") + QString::fromLocal8Bit(m_server.readAll());
                return {};
            }
        }
        why = QStringLiteral("the SMTP server did not listen within 10 seconds");
        stop();
        return {};
    }

    qsizetype delivered() const
    {
        return m_sink.isEmpty() ? 0 : QDir(m_sink + QStringLiteral("/new")).entryList(QDir::Files).size();
    }

    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

private:
    QProcess m_server;
    QString m_sink;
};

[[nodiscard]] bool loadEnvFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const qsizetype eq = raw.indexOf('=');
        if (eq <= 0)
            continue;
        QByteArray value = raw.mid(eq + 1);
        if (value.startsWith('\'') && value.endsWith('\''))
            value = value.mid(1, value.size() - 2).replace("'\\''", "'");
        qputenv(raw.left(eq).constData(), value);
    }
    return true;
}

struct Options {
    int packages = 10;
    int prefillRows = 0;
    bool mail = false;
    QString pg = qEnvironmentVariable("TAVRO_TEST_PG");
    QString dir;
};

// The command line, or nothing after the usage line.
std::optional<Options> parseOptions(const QStringList& args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--packages") && i + 1 < args.size()) {
            o.packages = args.at(++i).toInt();
        } else if (a == QLatin1String("--prefill") && i + 1 < args.size()) {
            o.prefillRows = args.at(++i).toInt();
        } else if (a == QLatin1String("--mail")) {
            o.mail = true;
        } else if (a == QLatin1String("--pg") && i + 1 < args.size()) {
            o.pg = args.at(++i);
        } else if (a == QLatin1String("--sqlite")) {
            o.pg.clear();
        } else if (a == QLatin1String("--dir") && i + 1 < args.size()) {
            o.dir = args.at(++i);
        } else {
            err() << "usage: tavro-bench-intake [--packages N] [--mail] [--prefill N] [--pg CONNECTION | --sqlite] "
                     "[--dir FOLDER]"
                  << Qt::endl;
            return std::nullopt;
        }
    }
    o.packages = std::max(o.packages, 1);
    return o;
}

// The server-kind installation's schema, dropped again when the benchmark ends (after the
// program's shutdown has closed its connections).
class SchemaGuard {
public:
    SchemaGuard() = default;
    SchemaGuard(const SchemaGuard&) = delete;
    SchemaGuard& operator=(const SchemaGuard&) = delete;
    ~SchemaGuard()
    {
        if (!params)
            return;
        platform::DbConnection db = platform::DbConnection::postgres(QStringLiteral("bench-drop"), *params);
        if (!db.open() || !db.exec(QStringLiteral("DROP SCHEMA IF EXISTS ") + schema + QStringLiteral(" CASCADE")))
            err() << "Could not drop the schema " << schema << ": " << db.lastError().text << Qt::endl;
        db.remove();
    }

    std::optional<platform::PgParams> params;
    QString schema;
};

// One run of the benchmark: its folders, the installation, the packages and what it measured.
struct Bench {
    Options options;
    QString root;
    QString inst;
    QString inbound;
    QString mailStore;
    QStringList made;
    qint64 bytes = 0;
    SchemaGuard server;
    LoopbackSmtp smtp;
    MailProfile profile;
    Figures floor;
    Figures intake;
    bool ok = false;
};

void layOutFolders(Bench& b)
{
    b.root = QDir(b.options.dir).absolutePath();
    b.inst = b.root + QStringLiteral("/inst");
    b.inbound = b.inst + QStringLiteral("/central/QVX/QVXInbound/");
    b.mailStore = b.inst + QStringLiteral("/mail/Submissions");
    for (const char* sub :
         {"packages", "floor/unzip", "floor/project", "floor/mail", "xdg/config", "xdg/data", "xdg/run"})
        QDir().mkpath(b.root + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(b.root + QStringLiteral("/xdg/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A fresh sample installation by tavro-make-sample (the server kind in a schema of its own with a
// connection text), and its environment for this process. The exit status on failure.
std::optional<int> makeInstallation(Bench& b)
{
    QStringList makeArgs{b.inst, QStringLiteral("--no-application")};
    if (!b.options.pg.isEmpty()) {
        const Outcome<platform::PgParams> params = platform::PgParams::fromConnectionText(b.options.pg);
        if (!params) {
            err() << "Not a PostgreSQL connection text: " << params.error() << Qt::endl;
            return 2;
        }
        b.server.params = *params;
        b.server.schema = QStringLiteral("bench_%1").arg(QCoreApplication::applicationPid());
        makeArgs << QStringLiteral("--server") << b.options.pg + QStringLiteral(" schema=") + b.server.schema;
    }
    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    make.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tavro-make-sample"), makeArgs);
    if (!make.waitForFinished(120000) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
        err() << "tavro-make-sample failed" << Qt::endl;
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(b.root + QStringLiteral("/xdg/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(b.root + QStringLiteral("/xdg/data")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(b.root + QStringLiteral("/xdg/run")));
    if (!loadEnvFile(b.inst + QStringLiteral("/tavro.env"))) {
        err() << "No environment file in " << b.inst << Qt::endl;
        return 1;
    }
    return std::nullopt;
}

// The packages, kept aside for the floor.
[[nodiscard]] bool makePackages(Bench& b)
{
    for (int i = 1; i <= b.options.packages; ++i) {
        const QString path = b.root + QStringLiteral("/packages/") + refOf(i) + QStringLiteral("_APP.QVX");
        if (auto made = platform::writeZip(path, packageEntries(i), intake::packagePassword().toUtf8()); !made) {
            err() << "Could not make " << path << ": " << made.error() << Qt::endl;
            return false;
        }
        b.made << path;
        b.bytes += QFileInfo(path).size();
    }
    return true;
}

// The mail profile both modes need: the receipts of the folder scan go out through it too.
[[nodiscard]] bool setUpMailProfile(Bench& b)
{
    b.profile.name = QStringLiteral("Submissions");
    b.profile.store = b.mailStore;
    b.profile.fromAddress = QStringLiteral("submissions@council.example");
    QString why;
    b.profile.transport = b.smtp.start(b.root + QStringLiteral("/sink"), why);
    if (b.profile.transport.isEmpty()) {
        err() << "No mail transport for the receipts: " << why << Qt::endl;
        return false;
    }
    if (!fnSaveMailProfile(b.profile)
        || !platform::SettingsFile::setValue(mailProfilesKey() + QStringLiteral("DefaultProfile"), b.profile.name)) {
        err() << "Could not write the mail profile" << Qt::endl;
        return false;
    }
    return true;
}

// Only the measured mails in the Inbox: one application mail a package.
[[nodiscard]] bool fillInbox(const Bench& b)
{
    platform::Maildir store(b.mailStore);
    if (auto opened = store.open(); !opened) {
        err() << opened.error() << Qt::endl;
        return false;
    }
    for (const QString& id : store.messageIds(platform::Maildir::inboxName()))  // a mail left is counted, not lost
        ignoreOutcome(store.remove(platform::Maildir::inboxName(), id));
    for (int i = 1; i <= b.options.packages; ++i) {
        platform::MimeDraft d;
        d.from = {QStringLiteral("Agent"), QStringLiteral("agent@sample.invalid")};  // the sample's accepted senders
        d.to << platform::MailRecipient{QString(), b.profile.fromAddress};
        d.subject = refOf(i);
        d.text = QStringLiteral("Application ") + refOf(i);
        d.attachments << platform::MimeAttachmentSource{QFileInfo(b.made.at(i - 1)).fileName(), b.made.at(i - 1), {}};
        const Outcome<QByteArray> raw = platform::buildMimeMessage(d);
        const Outcome<QString> added =
            raw ? store.addMessage(platform::Maildir::inboxName(), *raw) : Outcome<QString>(raw.failure());
        if (!added) {
            err() << "Could not put a mail into the Inbox: " << added.error() << Qt::endl;
            return false;
        }
    }
    return true;
}

[[nodiscard]] bool fillInboundOrInbox(const Bench& b)
{
    if (b.options.mail)
        return fillInbox(b);
    for (const QString& p : b.made)
        QFile::copy(p, b.inbound + QFileInfo(p).fileName());
    return true;
}

// The start-up of a scheduled run that dispatches nothing; the check runs later.
[[nodiscard]] bool startUp(const Bench& b)
{
    installStatusLogSink();
    subInstallShellServices();
    RunStateValues& rs = runState();
    rs.gstrStartWord = QStringLiteral("BENCH");
    rs.gstrEndWord = QStringLiteral("AUTO");
    platform::setStartWordRun(true);
    platform::setInteractiveRun(false);
    Host host;
    frmServices_Load(host);
    if (rs.gblnStartupIncomplete) {
        err() << "The start-up did not complete (see the day's log in " << b.inst << "/central)" << Qt::endl;
        return false;
    }
    return true;
}

// The same file work without the intake: the mails' attachments written and synced (mail mode),
// then every package unzipped, its files copied into a project folder and synced.
[[nodiscard]] bool runFloor(Bench& b)
{
    QElapsedTimer t;
    t.start();
    if (b.options.mail) {
        MailSession session;
        if (!session.Logon(QStringLiteral("Submissions")))
            return false;
        for (const MailMessage& m : session.Inbox()) {
            // Decoded piece by piece into its file and synced, as the mailbox check writes it.
            for (const MailAttachmentEntry& a : m.Attachments())
                if (!m.WriteToFile(a.Index, b.root + QStringLiteral("/floor/mail"),
                                   m.Subject + QStringLiteral("_APP.QVX")))
                    return false;
        }
        session.Logoff();
        if (!syncFd(b.root + QStringLiteral("/floor/mail"), O_RDONLY | O_DIRECTORY))
            return false;
    }
    for (const QString& p : b.made)
        if (!floorOfPackage(p, b.root + QStringLiteral("/floor/unzip"), b.root + QStringLiteral("/floor/project")))
            return false;
    b.floor.ms = double(t.nsecsElapsed()) / 1e6;
    return true;
}

// The timed run: one whole mailbox check, or one scan of the inbound folder.
void runIntake(Bench& b)
{
    const std::optional<platform::PgParams>& params = b.server.params;
    const std::optional<qint64> walBefore = params ? walSyncs(*params) : std::nullopt;
    platform::resetDbCounts();
    QElapsedTimer t;
    t.start();
    b.ok = b.options.mail ? checkServices().subCheckMailBox(QStringLiteral("SUBMISSION"))
                          : checkServices().subProcessQVXFolder();
    b.intake.ms = double(t.nsecsElapsed()) / 1e6;
    b.intake.counts = platform::dbCounts();
    if (walBefore) {
        const std::optional<qint64> walAfter = walSyncs(*params);
        b.intake.counts.syncs = walAfter ? *walAfter - *walBefore : -1;
    }
}

// What the run left: packages still in the inbound folder, mails still queued, mails the
// server took and submissions registered beyond the prefilled ones.
struct Results {
    int left = 0;
    qsizetype queued = -1;
    qsizetype delivered = 0;
    qint64 registered = -1;
};

Results collectResults(Bench& b)
{
    Results r;
    r.left = int(QDir(b.inbound).entryList({QStringLiteral("*.QVX")}, QDir::Files).size());
    {
        platform::Maildir store(b.mailStore);
        if (store.open())
            r.queued = store.messageIds(kOutboxName).size();
    }
    r.delivered = b.smtp.delivered();
    b.smtp.stop();
    DbTableAccess log(QStringLiteral("TAVRODB"), QStringLiteral("SUBMISSIONLOG"));
    platform::Query q(log.connection());
    if (log.ok() && q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(log.quotedTable())) && q.next())
        r.registered = q.value(0).toLongLong() - b.options.prefillRows;
    return r;
}

void printFigures(const Bench& b, const Results& r)
{
    const double n = b.options.packages;
    const Figures& intake = b.intake;
    out() << (b.options.mail ? "mailbox check" : "folder scan") << " on " << (b.server.params ? "PostgreSQL" : "SQLite")
          << ": " << b.options.packages << " packages of " << QString::number(double(b.bytes) / n / (1 << 20), 'f', 1)
          << " MiB" << (b.ok ? "" : " (the check reported a failure; see the day's log)") << Qt::endl;
    if (r.left > 0)
        out() << "  " << r.left << " packages are still in the inbound folder" << Qt::endl;
    out() << "  intake      " << QString::number(intake.ms / n, 'f', 1) << " ms per package" << Qt::endl;
    out() << "  floor       " << QString::number(b.floor.ms / n, 'f', 1) << " ms per package" << Qt::endl;
    out() << "  ratio       " << QString::number(b.floor.ms > 0 ? intake.ms / b.floor.ms : 0, 'f', 2) << Qt::endl;
    out() << "  statements  " << QString::number(double(intake.counts.statements) / n, 'f', 1) << " per package"
          << Qt::endl;
    out() << "  commits     " << QString::number(double(intake.counts.commits) / n, 'f', 1) << " per package"
          << Qt::endl;
    out() << "  syncs       "
          << (intake.counts.syncs < 0 ? QStringLiteral("unknown")
                                      : QString::number(double(intake.counts.syncs) / n, 'f', 1)
                                            + (b.server.params ? QStringLiteral(" WAL syncs") : QString()))
          << " per package" << Qt::endl;
    out() << "  mails sent  " << r.delivered << Qt::endl;
    if (r.queued != 0)
        out() << "  " << r.queued << " mails stay in the Outbox" << Qt::endl;
    if (r.registered != b.options.packages)
        out() << "  " << r.registered << " of " << b.options.packages << " packages were registered" << Qt::endl;
}

// Everything after the installation exists: the packages, the mail set-up, the start-up, the
// floor and the timed run, in the order the measurement needs. The exit status.
int measure(Bench& b)
{
    if (!makePackages(b) || !setUpMailProfile(b) || !fillInboundOrInbox(b) || !startUp(b))
        return 1;
    if (b.options.prefillRows > 0 && !prefill(b.options.prefillRows)) {
        subShutdown();
        return 1;
    }
    // The floor first for the mail mode (the check deletes the mails), after the check otherwise.
    if (b.options.mail && !runFloor(b)) {
        err() << "The floor could not be measured" << Qt::endl;
        return 1;
    }
    runIntake(b);
    if (!b.options.mail && !runFloor(b)) {
        err() << "The floor could not be measured" << Qt::endl;
        return 1;
    }
    const Results r = collectResults(b);
    subShutdown();
    printFigures(b, r);
    return b.ok && r.left == 0 && r.queued == 0 && r.registered == b.options.packages ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    platform::keepFreedMemoryForReuse();  // as the program's entry does
    QCoreApplication app(argc, argv);
    app.setApplicationName(platform::kApplicationName);
    platform::countDatabaseSyncs();
    const std::optional<Options> options = parseOptions(app.arguments());
    if (!options)
        return 2;
    // The work folder outlives the run's servers and installation, which end with `b`.
    std::optional<QTemporaryDir> temporary;
    Bench b;
    b.options = *options;
    if (b.options.dir.isEmpty()) {
        temporary.emplace(QDir::tempPath() + QStringLiteral("/tavro-bench-XXXXXX"));
        b.options.dir = temporary->path();
    }
    layOutFolders(b);
    if (const std::optional<int> failed = makeInstallation(b))
        return *failed;
    return measure(b);
}
