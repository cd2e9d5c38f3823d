#pragma once
// An exclusive lock that holds across processes and computers: flock() on a lock file, which
// the kernel lets go when the holder ends in any way (a crash included), so a lock is never
// left behind. On a network file system the client turns it into a lock the server keeps, so
// two computers sharing one folder see each other's lock.
//
// Within one process the lock is counted: a routine holding it may call another that takes the
// same lock (the mailbox check runs the folder scan) without refusing itself.

#include "platform/durablefile.h"
#include "platform/outcome.h"

#include <QString>

namespace tavro::platform {

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;

    // Takes the lock on `path` without waiting: Fault::Busy when another process holds it. The
    // file is made when missing, mode 0600, or for a lock the installation's accounts share
    // (Group) with the folder's group and mode 0660; a link, FIFO or device at the name is
    // Refused, never followed.
    static Outcome<FileLock> tryLock(const QString& path, durable::Sharing sharing = durable::Sharing::Private);

    [[nodiscard]] bool held() const { return !m_path.isEmpty(); }
    void release();

private:
    QString m_path;
};

}  // namespace tavro::platform
