#include "platform/filelock.h"

#include "platform/durablefile.h"

#include <QHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavro::platform {

namespace {

struct HeldLock {
    int fd = -1;
    int count = 0;
};

// The locks this process holds, by path, with how many holders share each.
QHash<QString, HeldLock>& heldLocks()
{
    static QHash<QString, HeldLock> locks;
    return locks;
}

}  // namespace

Outcome<FileLock> FileLock::tryLock(const QString& path, durable::Sharing sharing)
{
    auto found = heldLocks().find(path);
    if (found != heldLocks().end()) {
        ++found->count;
        FileLock lock;
        lock.m_path = path;
        return lock;
    }
    const Outcome<int> opened = durable::openKept(path, sharing);
    if (!opened)
        return Failure::of(opened.kind() == Fault::Refused ? Fault::Refused : Fault::File,
                           QStringLiteral("can't open the lock file %1: %2").arg(path, opened.error()));
    const int fd = *opened;
    int status;
    do {
        status = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Failure::of(Fault::Busy, QStringLiteral("another run holds the lock ") + path);
        return Failure::of(Fault::File,
                           QStringLiteral("can't lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    heldLocks().insert(path, HeldLock{fd, 1});
    FileLock lock;
    lock.m_path = path;
    return lock;
}

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

void FileLock::release()
{
    if (m_path.isEmpty())
        return;
    auto found = heldLocks().find(m_path);
    if (found != heldLocks().end() && --found->count <= 0) {
        // The file stays: removing it would let a third run lock a new file while a second one
        // still waits on the old.
        ::close(found->fd);
        heldLocks().erase(found);
    }
    m_path.clear();
}

}  // namespace tavro::platform
