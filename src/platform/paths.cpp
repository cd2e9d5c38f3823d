#include "platform/paths.h"

#include <QDir>
#include <QFile>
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

Outcome<void> ownFolder(const QString& folder)
{
    const QStringList levels = levelsOf(folder);
    if (levels.isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("the root folder can't be a working folder"));
    for (const QString& level : levels) {
        const QByteArray name = QFile::encodeName(level);
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return Failure::of(Fault::File,
                               QStringLiteral("can't make ") + level + QStringLiteral(": ") + lookupErrorText(errno));
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0)
            return Failure::of(Fault::File, QStringLiteral("can't look at ") + level + QStringLiteral(": ")
                                                + lookupErrorText(errno));
        if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
            return Failure::of(
                Fault::Refused,
                QStringLiteral("the folder ") + folder + QStringLiteral(" is refused: ") + level
                    + (S_ISLNK(st.st_mode) ? QStringLiteral(" is a link") : QStringLiteral(" is not a folder")));
        if (level != levels.last())
            continue;
        if (st.st_uid != ::geteuid())
            return Failure::of(Fault::Refused, QStringLiteral("the folder ") + folder
                                                   + QStringLiteral(" is refused: it belongs to another account"));
        if ((st.st_mode & 0077) != 0 && ::chmod(name.constData(), 0700) != 0)
            return Failure::of(Fault::File, QStringLiteral("can't close ") + level
                                                + QStringLiteral(" to other accounts: ") + lookupErrorText(errno));
    }
    return {};
}

QString joinPath(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

}  // namespace tavro::platform
