#include "platform/durablefile.h"

#include "platform/faultpoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro::platform::durable {
namespace {

constexpr qint64 kChunk = 1 << 20;

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

Failure fileFailure(const QString& what, const QString& path, int err)
{
    return Failure::of(Fault::File, what + QStringLiteral(" ") + path + QStringLiteral(": ") + errnoText(err));
}

QByteArray native(const QString& path) { return QFile::encodeName(path); }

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

QString folderOf(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    return folder.isEmpty() ? QStringLiteral(".") : folder;
}

// Writes all of `data` to the open descriptor.
bool writeAll(int fd, const char* data, qint64 size)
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

// Creates `temporary` (replacing a leftover of an earlier run), fills it through `fill` and
// fsyncs it. The temporary file is removed when anything fails.
template <typename Fill>
Outcome<void> writeTemporary(const QString& temporary, Fill&& fill, FileAccess access = FileAccess::Shared)
{
    faultPoint(FaultKind::FileWrite);
    const bool ownerOnly = access == FileAccess::OwnerOnly;
    const int fd =
        ::open(native(temporary).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ownerOnly ? 0600 : 0644);
    if (fd < 0)
        return fileFailure(QStringLiteral("can't create"), temporary, errno);
    // A leftover keeps its mode through O_TRUNC: a secret goes in only once the mode is the owner's.
    if (ownerOnly && ::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(native(temporary).constData());
        return fileFailure(QStringLiteral("can't restrict"), temporary, error);
    }
    Outcome<void> filled = fill(fd);
    if (filled && ::fsync(fd) != 0)
        filled = fileFailure(QStringLiteral("can't sync"), temporary, errno);
    if (::close(fd) != 0 && filled)
        filled = fileFailure(QStringLiteral("can't close"), temporary, errno);
    if (!filled)
        ::unlink(native(temporary).constData());
    return filled;
}

Outcome<void> fillWith(int fd, const QByteArray& data, const QString& path)
{
    if (!writeAll(fd, data.constData(), data.size()))
        return fileFailure(QStringLiteral("can't write"), path, errno);
    return {};
}

Outcome<void> fillFrom(int fd, const QString& source, const QString& path)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return Failure::of(Fault::File,
                           QStringLiteral("can't read ") + source + QStringLiteral(": ") + in.errorString());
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

// Gives `from` the name `to`, never over an existing `to`: link then unlink, or rename with
// RENAME_NOREPLACE on a file system without hard links.
Outcome<void> linkNoReplace(const QString& from, const QString& to)
{
    faultPoint(FaultKind::FileRename);
    if (::link(native(from).constData(), native(to).constData()) == 0) {
        faultPoint(FaultKind::FileDelete);
        ::unlink(native(from).constData());
        return {};
    }
    const int err = errno;
    if (err == EEXIST)
        return Failure::of(Fault::Refused, QStringLiteral("a file named ") + to + QStringLiteral(" is already there"));
    if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP)
        return fileFailure(QStringLiteral("can't name"), to, err);
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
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

QString temporaryNameFor(const QString& path, const QString& tag)
{
    const QFileInfo info(path);
    QString name = QStringLiteral(".~") + info.fileName();
    if (!tag.isEmpty())
        name += QLatin1Char('.') + tag;
    return QDir(folderOf(path)).filePath(name + QStringLiteral(".part"));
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

Outcome<void> writeNew(const QString& path, const QByteArray& data)
{
    const QString temporary = temporaryNameFor(path);
    if (auto written = writeTemporary(temporary, [&](int fd) { return fillWith(fd, data, temporary); }); !written)
        return written;
    return place(temporary, path);
}

Outcome<void> writeReplace(const QString& path, const QByteArray& data, FileAccess access)
{
    const QString temporary = temporaryNameFor(path);
    if (auto written = writeTemporary(
            temporary, [&](int fd) { return fillWith(fd, data, temporary); }, access);
        !written)
        return written;
    return replace(temporary, path);
}

Outcome<void> stage(const QString& source, const QString& temporary)
{
    return writeTemporary(temporary, [&](int fd) { return fillFrom(fd, source, temporary); });
}

Outcome<void> copyNew(const QString& source, const QString& target)
{
    const QString temporary = temporaryNameFor(target);
    if (auto staged = stage(source, temporary); !staged)
        return staged;
    return place(temporary, target);
}

Outcome<void> copyReplace(const QString& source, const QString& target)
{
    const QString temporary = temporaryNameFor(target);
    if (auto staged = stage(source, temporary); !staged)
        return staged;
    return replace(temporary, target);
}

Outcome<void> place(const QString& from, const QString& to, FolderSync sync)
{
    if (auto named = linkNoReplace(from, to); !named) {
        if (named.kind() == Fault::Refused)
            ::unlink(native(from).constData());
        return named;
    }
    return syncFolders(from, to, sync);
}

namespace {

// Renames over `to` without syncing anything.
Outcome<void> renameOver(const QString& from, const QString& to)
{
    faultPoint(FaultKind::FileRename);
    if (std::rename(native(from).constData(), native(to).constData()) != 0) {
        const int err = errno;
        ::unlink(native(from).constData());
        return fileFailure(QStringLiteral("can't rename to"), to, err);
    }
    return {};
}

}  // namespace

Outcome<void> replace(const QString& from, const QString& to, FolderSync sync)
{
    if (auto renamed = renameOver(from, to); !renamed)
        return renamed;
    return syncFolders(from, to, sync);
}

Outcome<void> stageData(const QByteArray& data, const QString& temporary)
{
    return writeTemporary(temporary, [&](int fd) { return fillWith(fd, data, temporary); });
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
    if (auto emptied = emptyFolder(path); !emptied)
        return emptied;
    if (!QFileInfo::exists(path))
        return {};
    faultPoint(FaultKind::FileDelete);
    if (::rmdir(native(path).constData()) != 0 && errno != ENOENT)
        return fileFailure(QStringLiteral("can't remove"), folder, errno);
    return syncFolder(folderOf(path));
}

Writer::Writer(QString path) : m_path(std::move(path)), m_temporary(temporaryNameFor(m_path)) {}

Writer::~Writer() { drop(); }

Outcome<void> Writer::open()
{
    drop();
    faultPoint(FaultKind::FileWrite);
    m_fd = ::open(native(m_temporary).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return fileFailure(QStringLiteral("can't create"), m_temporary, errno);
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

Outcome<void> Writer::finish(bool sync)
{
    if (m_fd < 0)
        return Failure::of(Fault::File, m_temporary + QStringLiteral(" is not open"));
    Outcome<void> done;
    if (sync && ::fsync(m_fd) != 0)
        done = fileFailure(QStringLiteral("can't sync"), m_temporary, errno);
    if (::close(m_fd) != 0 && done)
        done = fileFailure(QStringLiteral("can't close"), m_temporary, errno);
    m_fd = -1;
    if (!done)
        ::unlink(native(m_temporary).constData());
    return done;
}

Outcome<void> Writer::placeNew()
{
    if (auto done = finish(); !done)
        return done;
    return place(m_temporary, m_path);
}

Outcome<void> Writer::placeReplace()
{
    if (auto done = finish(); !done)
        return done;
    return replace(m_temporary, m_path);
}

Outcome<void> Writer::placeScratch()
{
    if (auto done = finish(false); !done)
        return done;
    return renameOver(m_temporary, m_path);
}

void Writer::drop()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(native(m_temporary).constData());
}

Outcome<void> remove(const QString& path)
{
    faultPoint(FaultKind::FileDelete);
    if (::unlink(native(path).constData()) != 0) {
        if (errno == ENOENT)
            return {};
        return fileFailure(QStringLiteral("can't remove"), path, errno);
    }
    return syncFolder(folderOf(path));
}

Outcome<void> rename(const QString& from, const QString& to)
{
    faultPoint(FaultKind::FileRename);
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) != 0) {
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
    if (::link(native(from).constData(), native(to).constData()) == 0
        || ::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0) {
        if (QFileInfo::exists(from)) {
            faultPoint(FaultKind::FileDelete);
            ::unlink(native(from).constData());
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

}  // namespace tavro::platform::durable
