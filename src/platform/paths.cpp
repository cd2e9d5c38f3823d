#include "platform/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro::platform {

QString userConfigFolder()
{
    return joinPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), kApplicationName);
}

QString userDataFolder()
{
    return joinPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), kApplicationName);
}

QString defaultWorkFolder() { return joinPath(userDataFolder(), QStringLiteral("Temp/")); }

namespace {

QString lookupErrorText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The absolute path's levels, from the first below "/" to the folder itself.
QStringList levelsOf(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList levels;
    QString path;
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        levels << path;
    }
    return levels;
}

}  // namespace

Outcome<void> refuseLinks(const QString& folder)
{
    for (const QString& level : levelsOf(folder)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(level).constData(), &st) != 0) {
            if (errno == ENOENT)
                return {};
            return Failure::of(Fault::File, QStringLiteral("can't look at ") + level + QStringLiteral(": ")
                                                + lookupErrorText(errno));
        }
        if (S_ISLNK(st.st_mode))
            return Failure::of(Fault::Refused, QStringLiteral("the folder ") + folder + QStringLiteral(" is refused: ")
                                                   + level + QStringLiteral(" is a link"));
        if (!S_ISDIR(st.st_mode))
            return Failure::of(Fault::Refused, QStringLiteral("the folder ") + folder + QStringLiteral(" is refused: ")
                                                   + level + QStringLiteral(" is not a folder"));
    }
    return {};
}

namespace {

Failure refusedFolder(const QString& folder, const QString& why)
{
    return Failure::of(Fault::Refused, QStringLiteral("the folder ") + folder + QStringLiteral(" is refused: ") + why);
}

// Refused when another account could put something else in the level's place: the folder that
// holds it belongs to another account (root aside), or others may write in it, unless it is sticky
// (as /tmp is) and the level belongs to this account or root.
Outcome<void> refuseReplaceableLevel(const QString& folder, const QString& level, const struct stat& holder,
                                     const struct stat& st)
{
    const uid_t me = ::geteuid();
    const bool holderTrusted = holder.st_uid == me || holder.st_uid == 0;
    const bool openToOthers = (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool levelTrusted = st.st_uid == me || st.st_uid == 0;
    if (holderTrusted && (!openToOthers || ((holder.st_mode & S_ISVTX) != 0 && levelTrusted)))
        return {};
    return refusedFolder(folder, QStringLiteral("another account can replace ") + level
                                     + QStringLiteral(" (the folder holding it is open to others)"));
}

// Walks the folder's levels from the first below "/": each must be a folder, never a link, that no
// other account can replace (refuseReplaceableLevel). `make`: a missing level is made, mode 0700;
// otherwise the walk ends at the first missing one, well when its name can't be taken by another
// account first. Answers what the last level looked at is.
Outcome<struct stat> walkLevels(const QString& folder, bool make)
{
    struct stat holder {};
    if (::lstat("/", &holder) != 0)
        return Failure::of(Fault::File, QStringLiteral("can't look at /: ") + lookupErrorText(errno));
    for (const QString& level : levelsOf(folder)) {
        const QByteArray name = QFile::encodeName(level);
        if (make && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return Failure::of(Fault::File,
                               QStringLiteral("can't make ") + level + QStringLiteral(": ") + lookupErrorText(errno));
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0) {
            if (errno == ENOENT && !make) {
                // A level still to be made: it would be this account's, if no other can take its name first.
                st.st_uid = ::geteuid();
                if (auto kept = refuseReplaceableLevel(folder, level, holder, st); !kept)
                    return kept.failure();
                return holder;
            }
            return Failure::of(Fault::File, QStringLiteral("can't look at ") + level + QStringLiteral(": ")
                                                + lookupErrorText(errno));
        }
        if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
            return refusedFolder(
                folder,
                level + (S_ISLNK(st.st_mode) ? QStringLiteral(" is a link") : QStringLiteral(" is not a folder")));
        if (auto kept = refuseReplaceableLevel(folder, level, holder, st); !kept)
            return kept.failure();
        holder = st;
    }
    return holder;
}

}  // namespace

Outcome<void> refuseReplaceable(const QString& folder)
{
    if (auto walked = walkLevels(folder, false); !walked)
        return walked.failure();
    return {};
}

Outcome<void> ownFolder(const QString& folder)
{
    const QStringList levels = levelsOf(folder);
    if (levels.isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("the root folder can't be a working folder"));
    const Outcome<struct stat> last = walkLevels(folder, true);
    if (!last)
        return last.failure();
    if (last->st_uid != ::geteuid())
        return refusedFolder(folder, QStringLiteral("it belongs to another account"));
    if ((last->st_mode & 0077) != 0 && ::chmod(QFile::encodeName(levels.last()).constData(), 0700) != 0)
        return Failure::of(Fault::File, QStringLiteral("can't close ") + levels.last()
                                            + QStringLiteral(" to other accounts: ") + lookupErrorText(errno));
    return {};
}

QString privateMarksPath(const QString& kind, const QString& about)
{
    const QByteArray digest = QCryptographicHash::hash(about.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return joinPath(userDataFolder(), QStringLiteral("Marks/") + kind + QLatin1Char('/') + QString::fromLatin1(digest));
}

Outcome<QString> privateMarksFolder(const QString& kind, const QString& about)
{
    const QString folder = privateMarksPath(kind, about);
    if (auto own = ownFolder(folder); !own)
        return own.failure();
    return folder;
}

Outcome<QString> freshOwnFolder(const QString& root, const QString& prefix)
{
    if (auto own = ownFolder(root); !own)
        return own.failure();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString random = QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), kFreshFolderDigits,
                                                        16, QLatin1Char('0'));
        const QString folder = joinPath(root, prefix + random);
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0)
            return folder + QLatin1Char('/');
        if (errno != EEXIST)
            return Failure::of(Fault::File,
                               QStringLiteral("The folder %1 can't be made: %2").arg(folder, lookupErrorText(errno)));
    }
    return Failure::of(Fault::File, QStringLiteral("No fresh folder could be made in ") + root);
}

QString joinPath(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

}  // namespace tavro::platform
