/*
 * Supplies what the test programs share: temporary files, environment changes, recorders in place
 * of process-wide services, test databases and lookups in the delivered mail. Many helpers are
 * objects that install something in their constructor and take it away in their destructor; the
 * recorders then leave an empty service, not the one before, so two of a kind do not nest.
 * BackendTest ties the database part together: it resets the process state, opens a TestDb for its
 * parameter and closes it at the end. Outside servers are named by environment variables, and one
 * that is missing fails the case under CI and only makes it unavailable elsewhere.
 */
#include "support/testsupport.h"

#include "mailreader/mimeparse.h"
#include "platform/maildir.h"
#include "platform/paths.h"
#include "platform/workbookfiller.h"
#include "support/processstate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <atomic>
#include <ctime>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro::test {

bool plant(Plant kind, const QString& path, const QString& outside)
{
    // The link is made at `path` and points to `outside`; the other kind is a FIFO, which has no
    // use for `outside`.
    if (kind == Plant::Link)
        return QFile::link(outside, path);
    return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0;
}

bool giveToAnotherAccount(const QString& path)
{
    constexpr uid_t kNobody = 65534;
    // lchown() changes a link itself and not what it points to. An ordinary account may not give
    // files away, so the result is false unless the test runs with that privilege.
    return ::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
}

// --- TempDir ---------------------------------------------------------------------------------

TempDir::TempDir() : m_dir(QDir::tempPath() + QStringLiteral("/tavro-test-XXXXXX")) {}

bool TempDir::write(const QString& relative, const QByteArray& content) const
{
    // Missing parent folders are made first, because opening a file for writing does not create
    // them. A file already there is replaced.
    const QString path = file(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    return f.write(content) == content.size();
}

QByteArray TempDir::read(const QString& relative) const
{
    // A file that cannot be opened gives the same empty result as an empty file.
    QFile f(file(relative));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// --- EnvVars ---------------------------------------------------------------------------------

EnvVars::~EnvVars()
{
    // A saved nullopt means the variable did not exist, so it is removed again; one that was set
    // but empty comes back as empty.
    for (const auto& [name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void EnvVars::set(const char* name, const QString& value)
{
    save(name);
    qputenv(name, value.toUtf8());
}

void EnvVars::unset(const char* name)
{
    save(name);
    qunsetenv(name);
}

// Has to run before each change. With X=1 at the start, set to 2 and then to 3, the first call
// keeps 1, the second finds the name already saved, and the destructor puts 1 back.
void EnvVars::save(const char* name)
{
    // Only the value from before the test is worth keeping.
    if (m_saved.count(name) == 0)
        m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
}

// --- RecordingNotifier -----------------------------------------------------------------------

namespace {
// The notifier is owned by the platform layer; this forwards to the test's recorder.
class ForwardingNotifier final : public platform::Notifier {
public:
    explicit ForwardingNotifier(RecordingNotifier* target) : m_target(target) {}
    platform::MsgAnswer ask(const platform::Message& message) override { return m_target->ask(message); }
    bool interactive() const override { return m_target->interactive(); }

private:
    // Not owned: the recorder is the test's object, and its destructor removes this forwarder
    // before the pointer goes stale.
    RecordingNotifier* m_target;
};
}  // namespace

RecordingNotifier::RecordingNotifier() { platform::setNotifier(std::make_unique<ForwardingNotifier>(this)); }

RecordingNotifier::~RecordingNotifier() { platform::setNotifier(nullptr); }

platform::MsgAnswer RecordingNotifier::ask(const platform::Message& message)
{
    // The question is recorded before it is answered, whichever answer it gets. Prepared answers
    // are used up in order: with one queued, the first question takes it and the second gets its
    // message's own default.
    m_asked << message;
    if (m_answers.empty())
        return message.defaultAnswer;
    const platform::MsgAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

QStringList RecordingNotifier::texts() const
{
    QStringList out;
    for (const auto& m : m_asked)
        out << m.text;
    return out;
}

// --- LogCapture ------------------------------------------------------------------------------

LogCapture::LogCapture()
{
    // The sink holds `this`, so the destructor has to remove it before the lines go. Errors are
    // kept with "ER:" in front, which lets contains() look for an error in particular.
    platform::setLogSink(
        [this](const QString& line, bool isError) { m_lines << (isError ? QStringLiteral("ER:") : QString()) + line; });
}

LogCapture::~LogCapture() { platform::setLogSink({}); }

bool LogCapture::contains(const QString& fragment) const
{
    for (const QString& line : m_lines) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

// --- EndGuard --------------------------------------------------------------------------------

void useSharedGroup()
{
    // Whatever id is asked for, the books answer with the caller's own effective group, and they
    // describe that group with the caller's id and a second one 1000 above it. The values are
    // captured by copy, since the books stay in use after this function returns.
    const uid_t me = ::geteuid();
    const gid_t group = ::getegid();
    platform::AccountBooks books;
    books.account = [=](uid_t) -> Outcome<platform::AccountEntry> {
        return platform::AccountEntry{QStringLiteral("server"), group};
    };
    books.group = [=](gid_t) -> Outcome<platform::GroupEntry> {
        return platform::GroupEntry{{QStringLiteral("server")}, {me, me + 1000}, {me}};
    };
    platform::setAccountBooks(std::move(books));
}

EndGuard::EndGuard()
{
    // Throwing instead of ending the process lets a case catch the status and go on, while the
    // code after the program's end is still not run.
    platform::setEndHandler([](int status) { throw platform::ProgramEnded{status}; });
}

EndGuard::~EndGuard() { platform::setEndHandler({}); }

// --- databases -------------------------------------------------------------------------------

std::optional<platform::PgParams> testServer()
{
    const QString text = qEnvironmentVariable("TAVRO_TEST_PG");
    if (text.isEmpty())
        return std::nullopt;
    // A connection text that cannot be parsed counts as no server, just like an unset variable.
    const Outcome<platform::PgParams> params = platform::PgParams::fromConnectionText(text);
    return params ? std::optional<platform::PgParams>(*params) : std::nullopt;
}

bool requirePostgres()
{
    if (testServer())
        return true;
    // Under CI a missing server must not pass as a quiet skip, so the case is marked failed here.
    // False is returned all the same, because the failure is not fatal and the caller still has to
    // stop.
    if (qEnvironmentVariable("CI") == QLatin1String("true"))
        ADD_FAILURE() << "TAVRO_TEST_PG is not set: the PostgreSQL cases must run under CI";
    return false;
}

std::optional<SmtpServer> testSmtpServer()
{
    const QString hostPort = qEnvironmentVariable("TAVRO_TEST_SMTP");
    const QString sink = qEnvironmentVariable("TAVRO_TEST_SMTP_SINK");
    // Both are needed: the server to send through and the folder in which the delivered mail is
    // looked up.
    if (hostPort.isEmpty() || sink.isEmpty())
        return std::nullopt;
    return SmtpServer{hostPort, sink};
}

bool requireSmtp()
{
    // Follows the same rule as requirePostgres(): false for the caller to stop on, and under CI a
    // failure as well.
    if (testSmtpServer())
        return true;
    if (qEnvironmentVariable("CI") == QLatin1String("true"))
        ADD_FAILURE() << "TAVRO_TEST_SMTP and TAVRO_TEST_SMTP_SINK are not set: the SMTP cases must run under CI";
    return false;
}

namespace {

// When this test program started, give or take the file system's clock: a mail stored before
// it was sent by another program of the suite, never by this one.
const std::time_t programStart = std::time(nullptr) - 2;

// The suite's sink holds the mail of every test before this one (thousands once the long walks
// have run): reading and parsing them all at each test's first look cost a minute on a loaded
// machine, so only the mails that came after this program started are read.
[[nodiscard]] bool storedBeforeThisProgram(const QString& path)
{
    struct stat status {};
    // With a start time of 998, a mail stored at 997 is left out and one stored at 998 is read.
    // When stat() fails the answer is false, so the caller goes on and its own attempt to open the
    // file decides.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && status.st_mtime < programStart;
}

}  // namespace

QList<SinkMail> sinkMails(const QString& sink)
{
    QList<SinkMail> mails;
    // An empty argument means the suite's own sink; when that is not configured either, the result
    // is an empty list and not a failure.
    const QString folder = !sink.isEmpty() ? sink : testSmtpServer() ? testSmtpServer()->sink : QString();
    if (folder.isEmpty())
        return mails;
    // The sink keeps every mail of the suite and a mail's file never changes once delivered: each
    // is read and parsed once per test program, so a test that looks often stays quick however
    // many mails the other tests sent.
    static QMutex guard;
    // Keyed by the full path, so mails of different sinks do not mix. Only mails read without an
    // error go in; the others are tried again at the next call.
    static QHash<QString, SinkMail> parsed;
    const platform::Maildir store(folder);
    for (const QString& id : store.messageIds(QStringLiteral("Inbox"))) {
        const QString path = store.messagePath(QStringLiteral("Inbox"), id);
        if (storedBeforeThisProgram(path))
            continue;
        {
            // The lock covers the lookup and, further down, the insert, but not the reading and
            // parsing between them. Two threads may therefore parse the same mail at once; the
            // later insert then replaces an equal entry.
            const QMutexLocker lock(&guard);
            if (const auto known = parsed.constFind(path); known != parsed.cend()) {
                mails << *known;
                continue;
            }
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray raw = f.readAll();
        // readAll() returns what it got before an error, so without this check half a mail could
        // be parsed and kept for the rest of the run.
        if (f.error() != QFileDevice::NoError)
            continue;
        const SinkMail mail{mailreader::parseMimeMessage(raw), raw};
        const QMutexLocker lock(&guard);
        parsed.insert(path, mail);
        mails << mail;
    }
    return mails;
}

QList<platform::MimeMessage> sinkMailsTo(const QString& address, const QString& sink)
{
    QList<platform::MimeMessage> found;
    // Only the first To address counts, and it must match exactly, upper and lower case included.
    // A mail without recipients is passed over before first() is called, which needs a list that
    // is not empty.
    for (const SinkMail& mail : sinkMails(sink))
        if (!mail.message.to.isEmpty() && mail.message.to.first().address == address)
            found << mail.message;
    return found;
}

QList<platform::MimeMessage> sinkMailsWithSubject(const QString& subject, const QString& sink)
{
    QList<platform::MimeMessage> found;
    // The whole subject has to be equal; a part of it does not match.
    for (const SinkMail& mail : sinkMails(sink))
        if (mail.message.subject == subject)
            found << mail.message;
    return found;
}

bool requireOffice()
{
    QString missing;
    // The checks run one after the other and stop at the first thing missing, so the slowest,
    // starting Python, comes last. execute() returns a negative number when the interpreter cannot
    // be started, which also counts as missing.
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        missing = QStringLiteral("soffice is not on the path");
    else if (!QFileInfo(platform::OfficeOptions::fromSettings().helper).isFile())
        missing = QStringLiteral("the workbook helper is not beside the test program");
    else if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import uno")})
             != 0)
        missing = QStringLiteral("/usr/bin/python3 has no uno module (python3-uno)");
    if (missing.isEmpty())
        return true;
    if (qEnvironmentVariable("CI") == QLatin1String("true"))
        ADD_FAILURE() << missing.toStdString() << ": the office cases must run under CI";
    return false;
}

namespace {
QString uniqueName(const QString& prefix)
{
    // The process id keeps programs that share the test server apart, and the counter keeps names
    // within one program apart: process 4711 gets testdb_4711_0, then testdb_4711_1 if that is the
    // next call. The counter is shared by all prefixes.
    static std::atomic<int> counter{0};
    return QStringLiteral("%1_%2_%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(counter.fetch_add(1));
}
}  // namespace

TestDb::TestDb(platform::DbKind kind, const QString& connectionName) : m_kind(kind)
{
    const QString conn = connectionName.isEmpty() ? uniqueName(QStringLiteral("testdb")) : connectionName;
    if (kind == platform::DbKind::Sqlite) {
        m_file = m_dir.file(QStringLiteral("test.db"));
        m_db = platform::DbConnection::sqlite(conn, m_file);
        m_ok = m_db.open().ok();
        return;
    }
    const auto server = testServer();
    // Leaves m_pgName empty, which tells the destructor that there is no schema to drop.
    if (!server)
        return;
    // A schema of its own in the test server's database: as good as a new database, and quick.
    // The test's own connection makes it (its search path names it from the start) and drops it
    // at the end: a connection costs the server more than the statements of many tests.
    m_pgName = uniqueName(QStringLiteral("tavro_t")).toLower();
    m_params = *server;
    m_params.schema = m_pgName;
    m_db = platform::DbConnection::postgres(conn, m_params);
    m_ok = m_db.open() && m_db.exec(QStringLiteral("CREATE SCHEMA \"%1\"").arg(m_pgName));
}

TestDb::~TestDb()
{
    if (m_kind != platform::DbKind::Postgres || m_pgName.isEmpty()) {
        m_db.remove();
        return;
    }
    // A test may leave its connection closed, lost or inside a transaction that closing takes
    // back: then a connection of its own drops the schema, so that none is left behind.
    const QString drop = QStringLiteral("DROP SCHEMA IF EXISTS \"%1\" CASCADE").arg(m_pgName);
    // The order matters: the drop is tried on the test's connection only when that is open and in
    // no transaction. After a case that left a transaction open, `dropped` is false and the second
    // connection below does the work.
    const bool dropped = m_db.isOpen() && !m_db.inTransaction() && !m_db.inWork() && m_db.exec(drop);
    // Has to come before the second connection's drop: locks held by a transaction still open here
    // would keep that drop waiting.
    m_db.remove();
    if (dropped)
        return;
    // A server was found when m_pgName was given its value, so one is expected here too. These
    // parameters do not name the test's schema, and IF EXISTS covers a schema whose creation
    // failed.
    platform::DbConnection admin = platform::DbConnection::postgres(uniqueName(QStringLiteral("drop")), *testServer());
    if (admin.open())
        ignoreOutcome(admin.exec(drop));
    admin.remove();
}

::testing::AssertionResult BackendTest::setRowValue(const QString& storedTable, const QString& column,
                                                    const QVariant& value)
{
    // There is no WHERE, so every row of the table gets the value.
    if (!db().exec(QStringLiteral("UPDATE %1 SET %2 = ?").arg(db().quoteName(storedTable), db().quoteName(column)),
                   {value}))
        return ::testing::AssertionFailure() << db().lastError().text.toStdString();
    return ::testing::AssertionSuccess();
}

QVariant BackendTest::rowValue(const QString& storedTable, const QString& column)
{
    platform::Query q(db());
    // The text sets a missing row apart from a NULL cell, but a failed query gives it too. Without
    // an ORDER BY the row is whichever comes first, so the result is certain only for a table with
    // one row.
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2").arg(db().quoteName(column), db().quoteName(storedTable)))
        || !q.next())
        return QStringLiteral("<no row>");
    return q.value(0);
}

void BackendTest::SetUp()
{
    resetProcessState();
    // The skip leaves this function with m_db still empty, so a derived fixture has to check
    // IsSkipped() before it uses the database.
    if (GetParam() == platform::DbKind::Postgres && !requirePostgres())
        GTEST_SKIP() << "no PostgreSQL server for this run (set TAVRO_TEST_PG)";
    m_db = std::make_unique<TestDb>(GetParam());
    // A failure here also returns only from this function; derived fixtures look at
    // HasFatalFailure() for it.
    ASSERT_TRUE(m_db->ok()) << m_db->db().lastError().text.toStdString();
}

void BackendTest::TearDown()
{
    // Before the database goes, so no connection of the program still holds it.
    resetProcessState();
    m_db.reset();
}

std::string backendName(const ::testing::TestParamInfo<platform::DbKind>& info)
{
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    return info.param == platform::DbKind::Sqlite ? "SQLite" : "PostgreSQL";
}

// Held by both the recorder and the sender given to the platform, so it stays valid whichever of
// them goes first.
struct RecordingMailSender::Shared {
    QList<platform::OutgoingMail> sent;
    QString failure;
};

namespace {

class ForwardingSender final : public platform::MailSender {
public:
    explicit ForwardingSender(std::shared_ptr<RecordingMailSender::Shared> shared) : m_shared(std::move(shared)) {}
    platform::SendOutcome send(const platform::OutgoingMail& mail) override
    {
        // A mail refused on purpose is not recorded, so sent() lists only those reported as sent.
        if (!m_shared->failure.isEmpty())
            return Failure::of(Fault::Mail, m_shared->failure);
        m_shared->sent.append(mail);
        return platform::SendFate::Sent;
    }

private:
    std::shared_ptr<RecordingMailSender::Shared> m_shared;
};

}  // namespace

RecordingMailSender::RecordingMailSender() : m_shared(std::make_shared<Shared>())
{
    platform::setMailSender(std::make_unique<ForwardingSender>(m_shared));
}

RecordingMailSender::~RecordingMailSender() { platform::setMailSender(nullptr); }

const QList<platform::OutgoingMail>& RecordingMailSender::sent() const { return m_shared->sent; }

// Holds for every later mail until it is changed; an empty reason lets mails through again, since
// send() takes that as no failure.
void RecordingMailSender::failWith(const QString& reason) { m_shared->failure = reason; }

// Forgets the mails but leaves a reason set by failWith() in force.
void RecordingMailSender::clear() { m_shared->sent.clear(); }

QMap<QString, QString> installationEnvironment(const QString& installation)
{
    QMap<QString, QString> variables;
    QFile file(QDir(installation).filePath(QStringLiteral("tavro.env")));
    if (!file.open(QIODevice::ReadOnly))
        return variables;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Passes over lines without an equals sign and lines with no name before it. The first
        // sign splits the line, so A=b=c gives A the value b=c.
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1);
        // Undoes shell quoting: 'it'\''s' loses its outer quotes and the inner '\'' becomes one
        // quote, giving it's. The size check keeps a lone quote, which both starts and ends the
        // value, from being taken for a pair.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
            value = value.mid(1, value.size() - 2).replace(QStringLiteral("'\\''"), QStringLiteral("'"));
        // When a name occurs twice, the later line wins.
        variables.insert(line.left(eq), value);
    }
    return variables;
}

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // The port in `addr` is still 0, which asks the system to choose a free one; getsockname()
    // then tells which. The socket is closed afterwards so that the caller can bind the port
    // itself. A result of 0 means none was found.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

QByteArray nestedMail(int depth, const QString& subject)
{
    QByteArrayList lines{"From: Nest <nest@sample.invalid>",
                         "To: submissions@sample.invalid",
                         "Subject: " + subject.toUtf8(),
                         "MIME-Version: 1.0",
                         "Content-Type: multipart/mixed; boundary=\"n0\"",
                         ""};
    // Each round opens a part in the multipart before it and declares the next boundary. For depth
    // 3 the header declares n0, the rounds open n0 declaring n1 and n1 declaring n2, and the text
    // sits in n2. The depth has to be at least 1, since the text part uses boundary depth - 1.
    for (int i = 1; i < depth; ++i)
        lines << "--n" + QByteArray::number(i - 1)
              << "Content-Type: multipart/mixed; boundary=\"n" + QByteArray::number(i) + '"' << "";
    lines << "--n" + QByteArray::number(depth - 1) << "Content-Type: text/plain"
          << ""
          << "deep";
    // Closes from the inside out, n2, n1, n0 for depth 3, because an outer boundary met first
    // would end the inner parts too.
    for (int i = depth - 1; i >= 0; --i)
        lines << "--n" + QByteArray::number(i) + "--";
    return lines.join("\r\n") + "\r\n";
}

QByteArray nestedGroupMail(int depth, const QString& subject)
{
    return "From: Building Control <submissions@council.example>\r\nTo: " + QByteArray("g:").repeated(depth)
           + "a@b.example;\r\nSubject: " + subject.toUtf8() + "\r\nMIME-Version: 1.0\r\n\r\nbody\r\n";
}

SmallStack::SmallStack(qint64 bytes)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0)
        return;
    m_before = qint64(limit.rlim_cur);
    // Only the soft limit is changed. A process may move that up and down below its hard limit
    // without privileges, and child processes started meanwhile inherit it.
    limit.rlim_cur = rlim_t(bytes);
    if (::setrlimit(RLIMIT_STACK, &limit) != 0)
        m_before = -1;
}

SmallStack::~SmallStack()
{
    // Read again so that setrlimit() gets the hard limit as it is now and changes only the soft
    // one.
    rlimit limit{};
    if (m_before < 0 || ::getrlimit(RLIMIT_STACK, &limit) != 0)
        return;
    limit.rlim_cur = rlim_t(m_before);
    (void)::setrlimit(RLIMIT_STACK, &limit);  // the limit the process had; nothing to do when it stays low
}

}  // namespace tavro::test
