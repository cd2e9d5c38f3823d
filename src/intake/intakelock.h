#pragma once
// The intake's lock across processes and computers: the mailbox check and the inbound folder
// scan hold it for their whole run, so a scan from the window, one from cron under another
// account and one on a second computer sharing the central folder never take the same package at
// once. It is a lock file in the inbound folder (".tavro-intake.lock", outside the scan
// patterns) and, on the server kind, also an advisory lock of the PostgreSQL database, which
// holds where the inbound folders are not one folder but the database is one.
//
// Within one process it is counted, so the mailbox check's own folder scan takes it again.

#include "platform/db.h"
#include "platform/filelock.h"
#include "platform/outcome.h"

#include <QString>

namespace tavro {

class IntakeLock {
public:
    IntakeLock() = default;
    ~IntakeLock();
    IntakeLock(IntakeLock&& other) noexcept;
    IntakeLock& operator=(IntakeLock&&) = delete;
    IntakeLock(const IntakeLock&) = delete;
    IntakeLock& operator=(const IntakeLock&) = delete;

    // Takes both locks without waiting: Fault::Busy when another run holds either.
    static Outcome<IntakeLock> acquire(const QString& inboundFolder);

private:
    platform::FileLock m_file;
    bool m_server = false;
};

// The lock file's path in an inbound folder.
QString intakeLockPath(const QString& inboundFolder);
// The advisory lock's key of the server kind's database: the same in every process and on every
// computer for one database and schema.
qint64 intakeServerLockKey(const platform::PgParams& params);

}  // namespace tavro
