#include "platform/filelock.h"

#include "platform/durablefile.h"
#include "platform/logger.h"

#include <QHash>

#include <unistd.h>

namespace tavro::platform {

namespace {

struct HeldLock {
    int fd = -1;
    int count = 0;
    durable::Sharing sharing = durable::Sharing::Private;
};

// The locks this process holds, by path, with how many holders share each.
QHash<QString, HeldLock>& heldLocks()
{
    static QHash<QString, HeldLock> locks;
    return locks;
}

Failure lockFailure(const QString& path, const Failure& failure)
{
    if (failure.kind == Fault::Busy)
        return Failure::of(Fault::Busy, QStringLiteral("another run holds the lock ") + path);
    return Failure::of(failure.kind == Fault::Refused ? Fault::Refused : Fault::File,
                       QStringLiteral("can't lock %1: %2").arg(typedWord(path), failure.text));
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
    const Outcome<int> locked = durable::lockKept(path, sharing);
    if (!locked)
        return lockFailure(path, locked.failure());
    heldLocks().insert(path, HeldLock{*locked, 1, sharing});
    FileLock lock;
    lock.m_path = path;
    return lock;
}

Outcome<void> FileLock::confirm() const
{
    auto found = heldLocks().find(m_path);
    if (m_path.isEmpty() || found == heldLocks().end())
        return Failure::of(Fault::Failed, QStringLiteral("no lock is held"));
    if (durable::stillNamed(found->fd, m_path))
        return {};
    // Removed or replaced: the name is locked again, so that a run starting later is refused again.
    // The file held so far stays locked until then.
    const Outcome<int> again = durable::lockKept(m_path, found->sharing);
    if (!again) {
        const Failure failed = lockFailure(m_path, again.failure());
        return Failure::of(failed.kind,
                           QStringLiteral("the lock file %1 was removed or replaced while this run held it; "
                                          "%2")
                               .arg(typedWord(m_path), failed.text));
    }
    ::close(found->fd);
    found->fd = *again;
    return {};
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
