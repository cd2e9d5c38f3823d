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
    // (Group) with the folder's group and mode 0660; a link, FIFO or device at the name, or a file
    // append would refuse (a hard link, another account's), is Refused, never followed. The file
    // locked is the one at the name when it returns (durable::lockKept).
    static Outcome<FileLock> tryLock(const QString& path, durable::Sharing sharing = durable::Sharing::Private);

    // Whether the lock still holds: the file locked is still the one at the name. A lock file
    // removed or replaced meanwhile (by hand, by another account) no longer keeps a run that
    // starts now away, so the name is locked again; Fault::Busy when a run that started since
    // holds it: this run must stop taking new work. A holder calls it before each item it takes.
    Outcome<void> confirm() const;

    [[nodiscard]] bool held() const { return !m_path.isEmpty(); }
    void release();

private:
    QString m_path;
};

}  // namespace tavro::platform
