#include "intake/intakelock.h"

#include "datalayer/connections.h"
#include "platform/paths.h"

#include <QDir>

namespace tavro {

namespace {

const QString kLockConnection = QStringLiteral("TavroIntakeLock");

// The server kind's lock: one session of its own, so a reconnect of the working connection never
// drops it unnoticed, counted for nested holders.
struct ServerLock {
    platform::Db db;
    qint64 key = 0;
    int count = 0;
};

ServerLock& serverLock()
{
    static ServerLock lock;
    return lock;
}

Outcome<void> takeServerLock()
{
    ServerLock& lock = serverLock();
    if (lock.count > 0) {
        ++lock.count;
        return {};
    }
    const platform::PgParams& params = connections().sqlParams;
    lock.db.remove();
    lock.db = platform::Db::postgres(kLockConnection, params);
    if (!lock.db.open())
        return Failure::of(Fault::Database, QStringLiteral("can't open the lock session: ") + lock.db.lastError().text);
    lock.key = intakeServerLockKey(params);
    const std::optional<bool> taken = lock.db.tryAdvisoryLock(lock.key);
    if (!taken) {
        const QString why = lock.db.lastError().text;
        lock.db.remove();
        return Failure::of(Fault::Database, QStringLiteral("can't take the database lock: ") + why);
    }
    if (!*taken) {
        lock.db.remove();
        return Failure::of(Fault::Busy, QStringLiteral("another run holds the database's intake lock"));
    }
    lock.count = 1;
    return {};
}

void releaseServerLock()
{
    ServerLock& lock = serverLock();
    if (lock.count <= 0 || --lock.count > 0)
        return;
    lock.db.unlockAdvisory(lock.key);
    lock.db.remove();
}

}  // namespace

// Two installations sharing a PostgreSQL server don't block each other: the key is the database
// and schema's name hashed (FNV-1a, the same in every process, unlike qHash). The host is left
// out, as two computers may name one server differently.
qint64 intakeServerLockKey(const platform::PgParams& params)
{
    const QByteArray name = (params.database + QLatin1Char('/') + params.schema).toUtf8();
    quint64 hash = 14695981039346656037ULL;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return static_cast<qint64>(hash & 0x7fffffffffffffffULL);
}

QString intakeLockPath(const QString& inboundFolder)
{
    return platform::joinPath(inboundFolder, QStringLiteral(".tavro-intake.lock"));
}

Outcome<IntakeLock> IntakeLock::acquire(const QString& inboundFolder)
{
    IntakeLock lock;
    if (!inboundFolder.isEmpty()) {
        QDir().mkpath(inboundFolder);
        Outcome<platform::FileLock> file = platform::FileLock::tryLock(intakeLockPath(inboundFolder));
        if (!file)
            return file.failure();
        lock.m_file = std::move(*file);
    }
    if (isSqlKind() && connections().gcnSql.isValid()) {
        if (auto server = takeServerLock(); !server)
            return server.failure();
        lock.m_server = true;
    }
    return lock;
}

IntakeLock::IntakeLock(IntakeLock&& other) noexcept : m_file(std::move(other.m_file)), m_server(other.m_server)
{
    other.m_server = false;
}

IntakeLock::~IntakeLock()
{
    if (m_server)
        releaseServerLock();
}

}  // namespace tavro
