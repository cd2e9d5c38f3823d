#include "datalayer/runlock.h"

#include "datalayer/connections.h"
#include "platform/paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <map>

namespace tavro {

namespace {

int g_refusals = 0;

struct KindNames {
    QString file;  // the lock file's name
    QString connection;  // the lock session's connection name
    QString keySuffix;  // added to the database and schema's name before it is hashed
    QString busy;  // the refusal's text
};

const KindNames& namesOf(RunLockKind kind)
{
    static const KindNames intake{QStringLiteral(".tavro-intake.lock"), QStringLiteral("TavroIntakeLock"), QString(),
                                  QStringLiteral("another run holds the database's intake lock")};
    static const KindNames tasks{QStringLiteral(".tavro-tasks.lock"), QStringLiteral("TavroTasksLock"),
                                 QStringLiteral("/tasks"),
                                 QStringLiteral("another run holds the database's task lock")};
    return kind == RunLockKind::Tasks ? tasks : intake;
}

// How long a lock held in the database is tried again before the run is refused, and how often.
constexpr int kServerLockGraceMs = 5000;
constexpr unsigned long kServerLockRetryMs = 100;

// The server kind's lock of one kind: one session of its own, so a reconnect of the working
// connection never drops it unnoticed, counted for nested holders.
struct ServerLock {
    platform::DbConnection db;
    qint64 key = 0;
    int count = 0;
};

ServerLock& serverLockOf(RunLockKind kind)
{
    static std::map<RunLockKind, ServerLock> locks;
    return locks[kind];
}

Outcome<void> takeServerLock(RunLockKind kind)
{
    ServerLock& lock = serverLockOf(kind);
    if (lock.count > 0) {
        ++lock.count;
        return {};
    }
    const platform::PgParams& params = connections().sqlParams;
    lock.db.remove();
    lock.db = platform::DbConnection::postgres(namesOf(kind).connection, params);
    if (!lock.db.open())
        return Failure::of(Fault::Database, QStringLiteral("can't open the lock session: ") + lock.db.lastError().text);
    lock.key = runServerLockKey(kind, params);
    Outcome<bool> taken = lock.db.tryAdvisoryLock(lock.key);
    // A run that was killed a moment ago still holds the lock until the server has seen its
    // session end; a live holder still holds it after the wait.
    const QDeadlineTimer deadline(kServerLockGraceMs);
    while (taken && !*taken && !deadline.hasExpired()) {
        QThread::msleep(kServerLockRetryMs);
        taken = lock.db.tryAdvisoryLock(lock.key);
    }
    if (!taken) {
        const QString why = lock.db.lastError().text;
        lock.db.remove();
        return Failure::of(Fault::Database, QStringLiteral("can't take the database lock: ") + why);
    }
    if (!*taken) {
        lock.db.remove();
        return Failure::of(Fault::Busy, namesOf(kind).busy);
    }
    lock.count = 1;
    return {};
}

void releaseServerLock(RunLockKind kind)
{
    ServerLock& lock = serverLockOf(kind);
    if (lock.count <= 0 || --lock.count > 0)
        return;
    lock.db.unlockAdvisory(lock.key);
    lock.db.remove();
}

}  // namespace

// Two installations sharing a PostgreSQL server don't block each other: the key is the database
// and schema's name hashed (FNV-1a, the same in every process, unlike qHash). The host is left
// out, as two computers may name one server differently.
qint64 runServerLockKey(RunLockKind kind, const platform::PgParams& params)
{
    const QByteArray name = (params.database + QLatin1Char('/') + params.schema + namesOf(kind).keySuffix).toUtf8();
    quint64 hash = 14695981039346656037ULL;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return static_cast<qint64>(hash & 0x7fffffffffffffffULL);
}

int runLockRefusals() { return g_refusals; }

QString runLockPath(RunLockKind kind, const QString& folder) { return platform::joinPath(folder, namesOf(kind).file); }

Outcome<RunLock> RunLock::acquire(RunLockKind kind, const QString& folder)
{
    const auto refused = [](const Failure& failure) {
        if (failure.kind == Fault::Busy)
            ++g_refusals;
        return failure;
    };
    RunLock lock;
    lock.m_kind = kind;
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        Outcome<platform::FileLock> file =
            platform::FileLock::tryLock(runLockPath(kind, folder), platform::durable::Sharing::Group);
        if (!file)
            return refused(file.failure());
        lock.m_file = std::move(*file);
    }
    if (isSqlKind() && connections().gcnSql.isValid()) {
        if (auto server = takeServerLock(kind); !server)
            return refused(server.failure());
        lock.m_server = true;
    }
    return lock;
}

Outcome<void> RunLock::confirm() const
{
    if (!m_file.held())
        return {};
    return m_file.confirm();
}

RunLock::RunLock(RunLock&& other) noexcept
    : m_file(std::move(other.m_file)), m_kind(other.m_kind), m_server(other.m_server)
{
    other.m_server = false;
}

RunLock::~RunLock()
{
    if (m_server)
        releaseServerLock(m_kind);
}

}  // namespace tavro
