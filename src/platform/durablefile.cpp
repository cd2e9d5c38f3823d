#include "platform/durablefile.h"

#include "platform/faultpoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavro::platform::durable {
namespace {

constexpr qint64 kChunk = 1 << 20;

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

Failure fileFailure(const QString& what, const QString& path, int err)
{
    return Failure::of(Fault::File, what + QStringLiteral(" ") + path + QStringLiteral(": ") + errnoText(err));
}

QByteArray native(const QString& path) { return QFile::encodeName(path); }

QByteArray nameOf(const QString& path) { return QFile::encodeName(QFileInfo(path).fileName()); }

QString folderOf(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    return folder.isEmpty() ? QStringLiteral(".") : folder;
}

// A folder opened once, every name of one step taken relative to it: a folder swapped for a link
// meanwhile can't lead the step elsewhere.
class OpenFolder {
public:
    explicit OpenFolder(int fd) : m_fd(fd) {}
    ~OpenFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFolder(OpenFolder&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    OpenFolder& operator=(OpenFolder&&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The folder that names `path`, opened as a folder and never through a link as its last part.
Outcome<OpenFolder> openFolderOf(const QString& path)
{
    const QString folder = folderOf(path);
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return OpenFolder(fd);
    if (errno == ELOOP || errno == ENOTDIR)
        return Failure::of(Fault::Refused, QStringLiteral("the folder ") + folder
                                               + QStringLiteral(" is a link or not a folder: it is never followed"));
    return fileFailure(QStringLiteral("can't open"), folder, errno);
}

// Removes the name `path` from its folder, opened never through a link as its last part, so a
// folder swapped for a link meanwhile leads the removal nowhere else; unlinkat's answer (0, or -1
// with errno).
int unlinkName(const QString& path, int flags = 0)
{
    const int folder = ::open(native(folderOf(path)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return -1;
    const int result = ::unlinkat(folder, nameOf(path).constData(), flags);
    const int err = errno;
    ::close(folder);
    errno = err;
    return result;
}

// A new file of this process: made exclusively, never through a link or into a FIFO. It stays
// locked (flock) while it is open, so another process clearing what ended writes left never takes
// a file still being written or placed (see freshTemporaryFor). A clearing that met the file
// between its making and its lock holds the lock a moment and removes it: the lock is waited for
// briefly, and a file so removed is made again under its name. A name that holds another file once
// the lock is held is a failure (EBUSY), as is a lock some other holder keeps.
int createIn(const OpenFolder& folder, const QString& path, mode_t mode)
{
    const QByteArray name = nameOf(path);
    constexpr int kAttempts = 100;
    constexpr int kLockTries = 5000;  // a millisecond apart
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = ::openat(folder.fd(), name.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        if (fd < 0)
            return fd;
        bool locked = false;
        for (int tries = 0; tries < kLockTries && !(locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0); ++tries) {
            if (errno != EWOULDBLOCK)
                break;
            ::usleep(1000);
        }
        struct stat opened {};
        struct stat named {};
        if (locked && ::fstat(fd, &opened) == 0) {
            if (::fstatat(folder.fd(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
                const bool removed = errno == ENOENT;
                ::close(fd);
                if (removed)
                    continue;  // removed by a clearing before it was locked
                break;
            }
            if (opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
                return fd;
        }
        ::close(fd);
        break;
    }
    errno = EBUSY;
    return -1;
}

Failure occupied(const QString& path)
{
    return Failure::of(Fault::Refused,
                       QStringLiteral("the name ") + path
                           + QStringLiteral(" is taken by something this program did not make (a link, FIFO, device or "
                                            "another file): it is left as it is"));
}

Failure createFailure(const QString& path, int err)
{
    if (err == EEXIST)
        return occupied(path);
    return fileFailure(QStringLiteral("can't create"), path, err);
}

// What stands at `name` in the folder: absent (false), a regular file (true), or Refused for a link,
// FIFO, device or folder, which is never read through, written through or replaced.
Outcome<bool> regularAt(const OpenFolder& folder, const QString& path)
{
    struct stat st {};
    if (::fstatat(folder.fd(), nameOf(path).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        return fileFailure(QStringLiteral("can't look at"), path, errno);
    }
    if (!S_ISREG(st.st_mode))
        return Failure::of(Fault::Refused, path
                                               + QStringLiteral(" is not a regular file (a link, FIFO or device is "
                                                                "never followed, placed or replaced)"));
    return true;
}

// `from` must be a regular file: what is placed is never a link, FIFO or device.
Outcome<void> refuseUnlessRegular(const OpenFolder& folder, const QString& from)
{
    const Outcome<bool> regular = regularAt(folder, from);
    if (!regular)
        return regular.failure();
    if (!*regular)
        return Failure::of(Fault::NotFound, QStringLiteral("%1 is no longer there").arg(from));
    return {};
}

Outcome<void> syncPath(const QString& path, int flags)
{
    const int fd = ::open(native(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return fileFailure(QStringLiteral("can't open"), path, errno);
    const bool ok = ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok)
        return fileFailure(QStringLiteral("can't sync"), path, err);
    return {};
}

// One file given a new name: both folders opened, `from` a regular file, both names relative.
struct Naming {
    OpenFolder source;
    OpenFolder target;
    QByteArray fromName;
    QByteArray toName;
    int from() const { return source.fd(); }
    int to() const { return target.fd(); }
};

Outcome<Naming> openNaming(const QString& from, const QString& to)
{
    Outcome<OpenFolder> source = openFolderOf(from);
    if (!source)
        return source.failure();
    Outcome<OpenFolder> target = openFolderOf(to);
    if (!target)
        return target.failure();
    if (auto regular = refuseUnlessRegular(*source, from); !regular)
        return regular.failure();
    return Naming{std::move(*source), std::move(*target), nameOf(from), nameOf(to)};
}

// Writes all of `data` to the open descriptor.
[[nodiscard]] bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Creates `temporary` exclusively (a name already there, a link or FIFO among them, is refused and
// left alone), fills it through `fill` and fsyncs it. What it created is removed when anything fails.
template <typename Fill>
Outcome<void> writeTemporary(const QString& temporary, Fill&& fill, FileAccess access = FileAccess::Shared,
                             int* held = nullptr)
{
    faultPoint(FaultKind::FileWrite);
    const Outcome<OpenFolder> folder = openFolderOf(temporary);
    if (!folder)
        return folder.failure();
    const int fd = createIn(*folder, temporary, access == FileAccess::OwnerOnly ? 0600 : 0644);
    if (fd < 0)
        return createFailure(temporary, errno);
    Outcome<void> filled = fill(fd);
    if (filled && ::fsync(fd) != 0)
        filled = fileFailure(QStringLiteral("can't sync"), temporary, errno);
    if (filled && held) {
        *held = fd;
        return filled;
    }
    if (::close(fd) != 0 && filled)
        filled = fileFailure(QStringLiteral("can't close"), temporary, errno);
    if (!filled)
        ::unlinkat(folder->fd(), nameOf(temporary).constData(), 0);
    return filled;
}

// The open temporary file of a whole write, locked until it is placed and then closed.
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

Outcome<void> fillWith(int fd, const QByteArray& data, const QString& path)
{
    if (!writeAll(fd, data.constData(), data.size()))
        return fileFailure(QStringLiteral("can't write"), path, errno);
    return {};
}

// The source may lie in a shared folder (a template, an unpacked package): it is read only as a
// regular file, never through a link.
Outcome<void> fillFrom(int fd, const QString& source, const QString& path)
{
    QFile in(source);
    if (auto opened = openRegular(in); !opened)
        return Failure::of(opened.kind() == Fault::Refused ? Fault::Refused : Fault::File, opened.error());
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kChunk);
        if (chunk.isEmpty() && in.error() != QFile::NoError)
            return Failure::of(Fault::File,
                               QStringLiteral("can't read ") + source + QStringLiteral(": ") + in.errorString());
        if (!writeAll(fd, chunk.constData(), chunk.size()))
            return fileFailure(QStringLiteral("can't write"), path, errno);
    }
    return {};
}

// Gives `from` the name `to`, never over an existing `to` (a link or FIFO there included): link
// then unlink, or rename with RENAME_NOREPLACE on a file system without hard links. `from` must be
// a regular file.
Outcome<void> linkNoReplace(const QString& from, const QString& to)
{
    faultPoint(FaultKind::FileRename);
    const Outcome<Naming> naming = openNaming(from, to);
    if (!naming)
        return naming.failure();
    if (::linkat(naming->from(), naming->fromName.constData(), naming->to(), naming->toName.constData(), 0) == 0) {
        faultPoint(FaultKind::FileDelete);
        ::unlinkat(naming->from(), naming->fromName.constData(), 0);
        return {};
    }
    const int err = errno;
    if (err == EEXIST)
        return Failure::of(Fault::Refused, QStringLiteral("a file named ") + to + QStringLiteral(" is already there"));
    if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP)
        return fileFailure(QStringLiteral("can't name"), to, err);
    if (::renameat2(naming->from(), naming->fromName.constData(), naming->to(), naming->toName.constData(),
                    RENAME_NOREPLACE)
        == 0)
        return {};
    if (errno == EEXIST)
        return Failure::of(Fault::Refused, QStringLiteral("a file named ") + to + QStringLiteral(" is already there"));
    return fileFailure(QStringLiteral("can't name"), to, errno);
}

// The folders waiting for the open scope's flush, in the order they were met; depth 0: no scope.
struct PendingFolderSyncs {
    int depth = 0;
    QStringList folders;
};

PendingFolderSyncs& pendingSyncs()
{
    thread_local PendingFolderSyncs pending;
    return pending;
}

Outcome<void> syncFolderAs(const QString& folder, FolderSync sync)
{
    PendingFolderSyncs& pending = pendingSyncs();
    if (sync == FolderSync::Now || pending.depth == 0)
        return syncFolder(folder);
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    if (!pending.folders.contains(absolute))
        pending.folders << absolute;
    return {};
}

Outcome<void> syncFolders(const QString& a, const QString& b, FolderSync sync = FolderSync::Now)
{
    const QString first = folderOf(a);
    const QString second = folderOf(b);
    if (auto synced = syncFolderAs(first, sync); !synced)
        return synced;
    if (second != first)
        return syncFolderAs(second, sync);
    return {};
}

}  // namespace

namespace {

constexpr int kRandomLength = 16;

// The tag as it goes into a name: ASCII letters, digits, '.', '-' and '_' kept, every other
// character (a separator among them) a '-', so whatever a caller passes the temporary stays a
// name in its target's own folder.
QString safeTag(const QString& tag)
{
    QString safe = tag;
    for (QChar& c : safe) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
                          || u == '-' || u == '_';
        if (!kept)
            c = QLatin1Char('-');
    }
    return safe;
}

// The hidden name beside `path` that its temporary names start with: ".~NAME." or ".~NAME.TAG.".
QString temporaryPrefix(const QString& path, const QString& tag)
{
    QString prefix = QStringLiteral(".~") + QFileInfo(path).fileName() + QLatin1Char('.');
    if (!tag.isEmpty())
        prefix += safeTag(tag) + QLatin1Char('.');
    return prefix;
}

[[nodiscard]] bool isRandomPart(QStringView part)
{
    if (part.size() != kRandomLength)
        return false;
    for (const QChar c : part)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

}  // namespace

QString temporaryNameFor(const QString& path, const QString& tag)
{
    const QString random =
        QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), kRandomLength, 16, QLatin1Char('0'));
    return QDir(folderOf(path)).filePath(temporaryPrefix(path, tag) + random + QStringLiteral(".part"));
}

QStringList leftoversFor(const QString& path, const QString& tag)
{
    const QString prefix = temporaryPrefix(path, tag);
    const QString suffix = QStringLiteral(".part");
    struct stat named {};
    const bool hasTarget = ::lstat(native(path).constData(), &named) == 0;
    const QDir folder(folderOf(path));
    struct Found {
        QString path;
        qint64 modified;
    };
    QList<Found> found;
    // Only the fixed start filters: the file's own name may hold wildcard characters ("[", "?").
    for (const QString& name : folder.entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden | QDir::System)) {
        if (!name.startsWith(prefix) || !name.endsWith(suffix)
            || !isRandomPart(QStringView(name).mid(prefix.size(), name.size() - prefix.size() - suffix.size())))
            continue;
        struct stat st {};
        const QString leftover = folder.filePath(name);
        if (::lstat(native(leftover).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // A second name is only `path` itself: a run that ended between naming the file and
        // removing its temporary name.
        const bool linkedAsTarget = hasTarget && named.st_dev == st.st_dev && named.st_ino == st.st_ino;
        if (st.st_nlink != 1 && !(st.st_nlink == 2 && linkedAsTarget))
            continue;
        found.append({leftover, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.modified > b.modified; });
    QStringList paths;
    for (const Found& f : std::as_const(found))
        paths << f.path;
    return paths;
}

Outcome<void> syncFile(const QString& path) { return syncPath(path, O_RDONLY); }

std::function<void(const QString&)>& folderSyncWatcher()
{
    static std::function<void(const QString&)> watcher;
    return watcher;
}

void watchFolderSyncs(std::function<void(const QString& folder)> watcher) { folderSyncWatcher() = std::move(watcher); }

Outcome<void> syncFolder(const QString& folder)
{
    Outcome<void> synced = syncPath(folder, O_RDONLY | O_DIRECTORY);
    if (synced && folderSyncWatcher())
        folderSyncWatcher()(QFileInfo(folder).absoluteFilePath());
    return synced;
}

DeferredFolderSyncs::DeferredFolderSyncs() { ++pendingSyncs().depth; }

DeferredFolderSyncs::~DeferredFolderSyncs()
{
    PendingFolderSyncs& pending = pendingSyncs();
    if (pending.depth == 1)
        ignoreOutcome(flush());  // a scope left without its flush (a failure) still syncs what it placed
    --pending.depth;
}

Outcome<void> DeferredFolderSyncs::flush()
{
    PendingFolderSyncs& pending = pendingSyncs();
    Outcome<void> result;
    // A folder that failed stays pending, so a second flush tries it again.
    QStringList failed;
    for (const QString& folder : std::as_const(pending.folders)) {
        if (auto synced = syncFolder(folder); !synced) {
            failed << folder;
            if (result)
                result = synced;
        }
    }
    pending.folders = failed;
    return result;
}

Outcome<void> syncFolderWithScope(const QString& folder) { return syncFolderAs(folder, FolderSync::WithScope); }

namespace {

// A new temporary name for a whole write of `path`, after removing what an ended run's write of
// it left (the write is done again whole, as a fixed name truncated once would have it). A file
// another process is still writing or placing is locked by it (createIn) and is left alone. The
// name is removed only while it still holds the file whose lock was taken: another clearing may
// have removed that file meanwhile and its writer made a new one under the same name.
QString freshTemporaryFor(const QString& path)
{
    const Outcome<OpenFolder> folder = openFolderOf(path);
    if (!folder)
        return temporaryNameFor(path);
    for (const QString& leftover : leftoversFor(path)) {
        const QByteArray name = nameOf(leftover);
        const int fd = ::openat(folder->fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat locked {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0
            && ::fstatat(folder->fd(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
            ::unlinkat(folder->fd(), name.constData(), 0);
        ::close(fd);
    }
    return temporaryNameFor(path);
}

}  // namespace

namespace {

// A whole write of `data` to `path` (placed new, or replacing), its file kept open and locked
// until it is named; `kept` takes the descriptor instead of closing it.
Outcome<void> writeWhole(const QString& path, const QByteArray& data, bool replacing, FileAccess access,
                         int* kept = nullptr)
{
    const QString temporary = freshTemporaryFor(path);
    HeldFile held;
    if (auto written = writeTemporary(
            temporary, [&](int fd) { return fillWith(fd, data, temporary); }, access, &held.fd);
        !written)
        return written;
    Outcome<void> named = replacing ? replace(temporary, path) : place(temporary, path);
    if (named && kept)
        *kept = std::exchange(held.fd, -1);
    return named;
}

}  // namespace

Outcome<void> writeNew(const QString& path, const QByteArray& data)
{
    return writeWhole(path, data, false, FileAccess::Shared);
}

Outcome<void> writeReplace(const QString& path, const QByteArray& data, FileAccess access)
{
    return writeWhole(path, data, true, access);
}

Outcome<int> writeNewLocked(const QString& path, const QByteArray& data)
{
    int fd = -1;
    if (auto written = writeWhole(path, data, false, FileAccess::Shared, &fd); !written)
        return written.failure();
    return fd;
}

Outcome<int> writeReplaceLocked(const QString& path, const QByteArray& data)
{
    int fd = -1;
    if (auto written = writeWhole(path, data, true, FileAccess::Shared, &fd); !written)
        return written.failure();
    return fd;
}

Outcome<void> stage(const QString& source, const QString& temporary)
{
    return writeTemporary(temporary, [&](int fd) { return fillFrom(fd, source, temporary); });
}

Outcome<void> copyNew(const QString& source, const QString& target)
{
    const QString temporary = freshTemporaryFor(target);
    HeldFile held;
    if (auto staged = writeTemporary(
            temporary, [&](int fd) { return fillFrom(fd, source, temporary); }, FileAccess::Shared, &held.fd);
        !staged)
        return staged;
    return place(temporary, target);
}

Outcome<void> copyReplace(const QString& source, const QString& target)
{
    const QString temporary = freshTemporaryFor(target);
    HeldFile held;
    if (auto staged = writeTemporary(
            temporary, [&](int fd) { return fillFrom(fd, source, temporary); }, FileAccess::Shared, &held.fd);
        !staged)
        return staged;
    return replace(temporary, target);
}

Outcome<void> place(const QString& from, const QString& to, FolderSync sync)
{
    if (auto named = linkNoReplace(from, to); !named) {
        struct stat st {};
        if (named.kind() == Fault::Refused && ::lstat(native(from).constData(), &st) == 0 && S_ISREG(st.st_mode))
            unlinkName(from);
        return named;
    }
    return syncFolders(from, to, sync);
}

namespace {

// Renames the regular file `from` over `to` without syncing anything; a `to` that is not a regular
// file (a link, FIFO or device) is never replaced. `from` is removed when the rename fails.
Outcome<void> renameOver(const QString& from, const QString& to)
{
    faultPoint(FaultKind::FileRename);
    const Outcome<Naming> naming = openNaming(from, to);
    if (!naming)
        return naming.failure();
    Outcome<void> renamed;
    if (const Outcome<bool> there = regularAt(naming->target, to); !there)
        renamed = there.failure();
    else if (::renameat(naming->from(), naming->fromName.constData(), naming->to(), naming->toName.constData()) != 0)
        renamed = fileFailure(QStringLiteral("can't rename to"), to, errno);
    if (!renamed)
        ::unlinkat(naming->from(), naming->fromName.constData(), 0);
    return renamed;
}

}  // namespace

Outcome<void> replace(const QString& from, const QString& to, FolderSync sync)
{
    if (auto renamed = renameOver(from, to); !renamed)
        return renamed;
    return syncFolders(from, to, sync);
}

Outcome<void> stageData(const QByteArray& data, const QString& temporary, FileAccess access)
{
    return writeTemporary(
        temporary, [&](int fd) { return fillWith(fd, data, temporary); }, access);
}

namespace {

// Removes everything inside the open folder `fd` (named `path` for messages), each name taken
// relative to it and never through a link: a linked entry is removed as the link, a subfolder is
// opened without following links and emptied the same way before it goes.
Outcome<void> emptyOpenFolder(int fd, const QString& path)
{
    const int listFd = ::dup(fd);
    if (listFd < 0)
        return fileFailure(QStringLiteral("can't read"), path, errno);
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        const int err = errno;
        ::close(listFd);
        return fileFailure(QStringLiteral("can't read"), path, err);
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    Outcome<void> result;
    for (const QByteArray& name : names) {
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat st {};
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && result)
                result = fileFailure(QStringLiteral("can't look at"), entryPath, errno);
            continue;
        }
        Outcome<void> gone;
        int flags = 0;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                gone = fileFailure(QStringLiteral("can't open"), entryPath, errno);
            } else {
                gone = emptyOpenFolder(sub, entryPath);
                ::close(sub);
            }
            flags = AT_REMOVEDIR;
        }
        if (gone) {
            faultPoint(FaultKind::FileDelete);
            if (::unlinkat(fd, name.constData(), flags) != 0 && errno != ENOENT)
                gone = fileFailure(QStringLiteral("can't remove"), entryPath, errno);
        }
        if (!gone && result)
            result = gone;
    }
    return result;
}

// The folder opened as a folder, never through a link as its last part; -1 and errno when not.
int openFolderNoLink(const QString& folder)
{
    return ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

Outcome<void> emptyFolder(const QString& folder)
{
    // A trailing '/' would make the open follow a link as the last part.
    QString path = folder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const int fd = openFolderNoLink(path);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        if (errno == ELOOP || errno == ENOTDIR)
            return Failure::of(Fault::Refused, folder + QStringLiteral(" is not a folder (a link is never followed)"));
        return fileFailure(QStringLiteral("can't open"), folder, errno);
    }
    Outcome<void> emptied = emptyOpenFolder(fd, path);
    ::close(fd);
    if (!emptied)
        return emptied;
    // The removals inside a removed subfolder need no sync of their own: its name went from here.
    return syncFolder(path);
}

Outcome<void> removeFolder(const QString& folder)
{
    QString path = folder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // The folder is opened from the folder that holds it, and removed from there, never through a
    // link: one swapped for a link is refused as it stands, and nothing it leads to is touched.
    const int holder = ::open(native(folderOf(path)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int fd =
        holder < 0 ? -1 : ::openat(holder, nameOf(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    Outcome<void> removed;
    if (fd < 0) {
        if (err != ENOENT)
            removed = err == ELOOP || err == ENOTDIR ? Failure::of(
                          Fault::Refused, folder + QStringLiteral(" is not a folder (a link is never followed)"))
                                                     : fileFailure(QStringLiteral("can't open"), folder, err);
    } else {
        removed = emptyOpenFolder(fd, path);
        ::close(fd);
        if (removed) {
            faultPoint(FaultKind::FileDelete);
            if (::unlinkat(holder, nameOf(path).constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                removed = fileFailure(QStringLiteral("can't remove"), folder, errno);
            else
                removed = syncFolder(folderOf(path));
        }
    }
    if (holder >= 0)
        ::close(holder);
    return removed;
}

Writer::Writer(QString path) : m_path(std::move(path)) {}

Writer::~Writer() { drop(); }

Outcome<void> Writer::open()
{
    drop();
    faultPoint(FaultKind::FileWrite);
    m_temporary = temporaryNameFor(m_path);
    const Outcome<OpenFolder> folder = openFolderOf(m_temporary);
    if (!folder)
        return folder.failure();
    m_fd = createIn(*folder, m_temporary, 0644);
    if (m_fd < 0)
        return createFailure(m_temporary, errno);
    return {};
}

Outcome<void> Writer::write(const char* data, qint64 size)
{
    if (m_fd < 0)
        return Failure::of(Fault::File, m_temporary + QStringLiteral(" is not open"));
    if (!writeAll(m_fd, data, size))
        return fileFailure(QStringLiteral("can't write"), m_temporary, errno);
    return {};
}

// Syncs the written file; it stays open, and so locked, until it is named (closeNamed).
Outcome<void> Writer::finish(bool sync)
{
    if (m_fd < 0)
        return Failure::of(Fault::File, m_temporary + QStringLiteral(" is not open"));
    if (sync && ::fsync(m_fd) != 0) {
        const Failure failed = fileFailure(QStringLiteral("can't sync"), m_temporary, errno);
        drop();
        return failed;
    }
    return {};
}

Outcome<void> Writer::closeNamed(Outcome<void> named)
{
    ::close(m_fd);
    m_fd = -1;
    return named;
}

Outcome<void> Writer::placeNew()
{
    if (auto done = finish(); !done)
        return done;
    return closeNamed(place(m_temporary, m_path));
}

Outcome<void> Writer::placeReplace()
{
    if (auto done = finish(); !done)
        return done;
    return closeNamed(replace(m_temporary, m_path));
}

Outcome<void> Writer::placeScratch()
{
    if (auto done = finish(false); !done)
        return done;
    return closeNamed(renameOver(m_temporary, m_path));
}

void Writer::drop()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    unlinkName(m_temporary);
}

Outcome<void> remove(const QString& path)
{
    faultPoint(FaultKind::FileDelete);
    if (unlinkName(path) != 0) {
        if (errno == ENOENT)
            return {};
        if (errno == ELOOP || errno == ENOTDIR)
            return Failure::of(Fault::Refused,
                               QStringLiteral("the folder of ") + path
                                   + QStringLiteral(" is a link or not a folder: it is never followed"));
        return fileFailure(QStringLiteral("can't remove"), path, errno);
    }
    return syncFolder(folderOf(path));
}

Outcome<void> rename(const QString& from, const QString& to)
{
    faultPoint(FaultKind::FileRename);
    const Outcome<Naming> naming = openNaming(from, to);
    if (!naming)
        return naming.failure();
    if (::renameat2(naming->from(), naming->fromName.constData(), naming->to(), naming->toName.constData(),
                    RENAME_NOREPLACE)
        != 0) {
        const int err = errno;
        if (err == ENOENT && !QFileInfo::exists(from))
            return Failure::of(Fault::NotFound, QStringLiteral("%1 is no longer there").arg(from));
        if (err == EEXIST)
            return Failure::of(Fault::Refused,
                               QStringLiteral("a file named ") + to + QStringLiteral(" is already there"));
        return fileFailure(QStringLiteral("can't rename to"), to, err);
    }
    return syncFolders(from, to);
}

Outcome<void> move(const QString& from, const QString& to)
{
    faultPoint(FaultKind::FileRename);
    const Outcome<Naming> naming = openNaming(from, to);
    if (!naming)
        return naming.failure();
    if (::linkat(naming->from(), naming->fromName.constData(), naming->to(), naming->toName.constData(), 0) == 0
        || ::renameat2(naming->from(), naming->fromName.constData(), naming->to(), naming->toName.constData(),
                       RENAME_NOREPLACE)
               == 0) {
        if (QFileInfo::exists(from)) {
            faultPoint(FaultKind::FileDelete);
            ::unlinkat(naming->from(), naming->fromName.constData(), 0);
        }
        return syncFolders(from, to);
    }
    const int err = errno;
    if (err == EEXIST)
        return Failure::of(Fault::Refused, QStringLiteral("a file named ") + to + QStringLiteral(" is already there"));
    if (err != EXDEV)
        return fileFailure(QStringLiteral("can't move to"), to, err);
    if (auto copied = copyNew(from, to); !copied)
        return copied;
    return remove(from);
}

namespace {

// Gives a file this call made for the installation's group the folder's group and mode 0660, so
// another account of that group can use it.
void shareWithGroup(int fd, const OpenFolder& folder)
{
    struct stat own {};
    struct stat dir {};
    if (::fstat(fd, &own) != 0 || ::fstat(folder.fd(), &dir) != 0)
        return;
    if (own.st_gid != dir.st_gid && ::fchown(fd, static_cast<uid_t>(-1), dir.st_gid) != 0)
        return;  // not a member of the folder's group: the file stays the account's own
    if ((own.st_mode & 07777) != 0660)
        ::fchmod(fd, 0660);
}

// A file found at a kept name is used only when it has that one name (a hard link would lead the
// writes or the lock to a file elsewhere, the installation's own settings among them) and this
// account made it, or, where the installation's accounts share the file (Group), an account of
// the folder's group did.
Outcome<void> refuseForeign(const struct stat& st, const OpenFolder& folder, Sharing sharing, const QString& path)
{
    if (st.st_nlink != 1)
        return Failure::of(
            Fault::Refused,
            path + QStringLiteral(" has another name too (a hard link): it is never used and left as it is"));
    if (st.st_uid == ::geteuid())
        return {};
    struct stat dir {};
    if (sharing == Sharing::Group && ::fstat(folder.fd(), &dir) == 0 && st.st_gid == dir.st_gid)
        return {};
    return Failure::of(Fault::Refused,
                       path + QStringLiteral(" belongs to another account: it is never used and left as it is"));
}

// How a kept name is opened: made when missing, or only a file already there, of this account (as
// refuseForeign has it) or of anyone (what outside systems deliver).
enum class Opening { MakeOrOpen, OpenOwn, OpenAny };

// Opens the file at `path` (making it when missing, as `opening` says) with `flags`, never through a
// link and never waiting on a FIFO; what is opened must be a regular file. `made` tells whether this
// call made it; only a file it made is given the folder's group and mode (Sharing::Group).
Outcome<int> openMadeOrThere(const QString& path, int flags, Sharing sharing, bool& made,
                             Opening opening = Opening::MakeOrOpen)
{
    const Outcome<OpenFolder> folder = openFolderOf(path);
    if (!folder)
        return folder.failure();
    const QByteArray name = nameOf(path);
    const int open = flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const mode_t mode = sharing == Sharing::Group ? 0660 : (sharing == Sharing::Private ? 0600 : 0666);
    const bool create = opening == Opening::MakeOrOpen;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        made = create;
        if (create) {
            fd = ::openat(folder->fd(), name.constData(), open | O_CREAT | O_EXCL, mode);
            if (fd >= 0 || errno != EEXIST)
                break;
        }
        made = false;
        fd = ::openat(folder->fd(), name.constData(), open);
        if (fd < 0 && (errno != ENOENT || !create))
            break;  // ENOENT: removed meanwhile, made again
    }
    if (fd < 0) {
        if (errno == ELOOP || errno == ENXIO)
            return occupied(path);  // a link (never followed), or a FIFO nobody reads
        if (errno == ENOENT && !create)
            return Failure::of(Fault::NotFound, path + QStringLiteral(" is not there"));
        return fileFailure(QStringLiteral("can't open"), path, errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return occupied(path);
    }
    if (!made && opening != Opening::OpenAny) {
        if (auto trusted = refuseForeign(st, *folder, sharing, path); !trusted) {
            ::close(fd);
            return trusted.failure();
        }
    }
    if (made && sharing == Sharing::Group)
        shareWithGroup(fd, *folder);
    return fd;
}

// Takes the lock (flock, without waiting) of the file `open` opens at `path`, and makes sure the
// file locked is the one at the name: one removed or replaced between its open and its lock is
// let go and the name opened again.
template <typename Open> Outcome<int> lockAtName(const QString& path, Open&& open)
{
    constexpr int kAttempts = 20;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const Outcome<int> opened = open();
        if (!opened)
            return opened;
        int status;
        do {
            status = ::flock(*opened, LOCK_EX | LOCK_NB);
        } while (status != 0 && errno == EINTR);
        if (status != 0) {
            const int err = errno;
            ::close(*opened);
            if (err == EWOULDBLOCK)
                return Failure::of(Fault::Busy, QStringLiteral("another run holds ") + path);
            return fileFailure(QStringLiteral("can't lock"), path, err);
        }
        if (stillNamed(*opened, path))
            return opened;
        ::close(*opened);
    }
    return Failure::of(Fault::File, path + QStringLiteral(" was removed or replaced each time it was locked"));
}

}  // namespace

Outcome<void> append(const QString& path, const QByteArray& data, const QByteArray& header, Sharing sharing)
{
    bool made = false;
    const Outcome<int> opened = openMadeOrThere(path, O_WRONLY | O_APPEND, sharing, made);
    if (!opened)
        return opened.failure();
    const QByteArray out = made ? header + data : data;
    Outcome<void> written;
    if (!writeAll(*opened, out.constData(), out.size()))
        written = fileFailure(QStringLiteral("can't write"), path, errno);
    if (::close(*opened) != 0 && written)
        written = fileFailure(QStringLiteral("can't close"), path, errno);
    return written;
}

namespace {

// What a file type is called when a read refuses it.
QString notRegularText(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

Failure readRefused(const QString& path, const QString& what)
{
    return Failure::of(Fault::Refused, path + QStringLiteral(" is ") + what
                                           + QStringLiteral(": only a regular file is read at that name; it is left "
                                                            "as it is"));
}

// The descriptor of the regular file at `path`, opened as openRegular describes.
Outcome<int> openRegularAt(const QString& path, Owner owner)
{
    const Outcome<OpenFolder> folder = openFolderOf(path);
    if (!folder) {
        if (folder.kind() == Fault::File && !QFileInfo::exists(folderOf(path)))
            return Failure::of(Fault::NotFound, path + QStringLiteral(" is not there"));
        return folder.failure();
    }
    const int fd = ::openat(folder->fd(), nameOf(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return Failure::of(Fault::NotFound, path + QStringLiteral(" is not there"));
        if (errno == ELOOP)
            return readRefused(path, QStringLiteral("a link"));
        return fileFailure(QStringLiteral("can't open"), path, errno);
    }
    struct stat st {};
    Outcome<int> opened = fd;
    if (::fstat(fd, &st) != 0)
        opened = fileFailure(QStringLiteral("can't look at"), path, errno);
    else if (!S_ISREG(st.st_mode))
        opened = readRefused(path, notRegularText(st.st_mode));
    else if (owner == Owner::ThisAccount && st.st_uid != ::geteuid())
        opened = readRefused(path, QStringLiteral("a file of another account"));
    if (!opened)
        ::close(fd);
    return opened;
}

}  // namespace

Outcome<void> openRegular(QFile& file, Owner owner)
{
    const Outcome<int> fd = openRegularAt(file.fileName(), owner);
    if (!fd)
        return fd.failure();
    if (!file.open(*fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(*fd);
        return Failure::of(Fault::File,
                           QStringLiteral("can't read ") + file.fileName() + QStringLiteral(": ") + file.errorString());
    }
    return {};
}

Outcome<QByteArray> readRegular(const QString& path, Owner owner)
{
    QFile file(path);
    if (auto opened = openRegular(file, owner); !opened)
        return opened.failure();
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Failure::of(Fault::File,
                           QStringLiteral("can't read ") + path + QStringLiteral(": ") + file.errorString());
    return bytes;
}

Outcome<int> openKept(const QString& path, Sharing sharing)
{
    bool made = false;
    return openMadeOrThere(path, O_RDWR, sharing, made);
}

[[nodiscard]] bool stillNamed(int fd, const QString& path)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(native(path).constData(), &named) == 0 && held.st_dev == named.st_dev
           && held.st_ino == named.st_ino;
}

Outcome<int> lockKept(const QString& path, Sharing sharing)
{
    return lockAtName(path, [&] { return openKept(path, sharing); });
}

namespace {

// Removes the temporary name a whole write of `path` left as the file's second name (a run ended
// between naming the file and removing that name); whether there was one.
[[nodiscard]] bool dropSecondNames(const QString& path)
{
    struct stat named {};
    if (::lstat(native(path).constData(), &named) != 0)
        return false;
    bool dropped = false;
    for (const QString& leftover : leftoversFor(path)) {
        struct stat st {};
        if (::lstat(native(leftover).constData(), &st) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino)
            dropped = unlinkName(leftover) == 0 || dropped;
    }
    return dropped;
}

}  // namespace

Outcome<int> openLocked(const QString& path, MadeBy madeBy)
{
    const Opening opening = madeBy == MadeBy::ThisAccount ? Opening::OpenOwn : Opening::OpenAny;
    return lockAtName(path, [&] {
        bool made = false;
        Outcome<int> opened = openMadeOrThere(path, O_RDONLY, Sharing::Private, made, opening);
        if (!opened && opened.kind() == Fault::Refused && opening == Opening::OpenOwn && dropSecondNames(path))
            opened = openMadeOrThere(path, O_RDONLY, Sharing::Private, made, opening);
        return opened;
    });
}

}  // namespace tavro::platform::durable
