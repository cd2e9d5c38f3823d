#include "intake/packageref.h"

#include "platform/durablefile.h"
#include "platform/paths.h"
#include "platform/settingsfile.h"
#include "store/generalsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavro::intake {

QString packagePassword()
{
    return platform::SettingsFile::value(QStringLiteral("Software/Tavro/Intake/PackagePassword"),
                                         QStringLiteral("mBQWZk5HJX73"))
        .toString();
}

namespace {

QString folderPrefix(const QString& checkedRef) { return QLatin1Char('.') + checkedRef + QLatin1Char('.'); }

QString packageFoldersRoot() { return fnIntakeTempFolder() + QStringLiteral("TAVRO"); }

}  // namespace

Outcome<void> removePackageFolders(const QString& checkedRef)
{
    const QString rootPath = packageFoldersRoot();
    // Under a TEMPDIR that is no absolute folder no package folder was ever made.
    if (checkedRef.isEmpty() || !fnAbsoluteWorkFolder() || !QFileInfo::exists(rootPath))
        return {};
    // Only in the account's own folder: each there was made by one of its runs, and the scan holds
    // the intake lock, so no other scan is using one.
    if (auto own = platform::ownFolder(rootPath); !own)
        return own.failure();
    const QString prefix = folderPrefix(checkedRef);
    const QDir root(rootPath);
    Outcome<void> result;
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!name.startsWith(prefix) || name.size() != prefix.size() + platform::kFreshFolderDigits)
            continue;
        if (auto removed = platform::durable::removeFolder(root.filePath(name)); !removed && result)
            result = removed;
    }
    return result;
}

Outcome<QString> makePackageFolder(const QString& checkedRef)
{
    if (checkedRef.isEmpty() || !platform::isPlainEntryName(checkedRef))
        return Failure::of(Fault::Refused, QStringLiteral("The reference '%1' can't name a folder").arg(checkedRef));
    if (auto work = fnAbsoluteWorkFolder(); !work)
        return work.failure();
    const QString root = packageFoldersRoot();
    if (auto own = platform::ownFolder(root); !own)
        return own.failure();
    ignoreOutcome(removePackageFolders(checkedRef));  // what stays goes at the reference's next unpacking
    return platform::freshOwnFolder(root, folderPrefix(checkedRef));
}

Outcome<QStringList> expandPackage(const QString& packagePath, const QString& folder)
{
    // The package stays in the inbound folder until what it became is committed, so its unpacked
    // files need no fsync of their own: a crash unpacks it again.
    return platform::unzipInto(packagePath, folder, packagePassword(), platform::ZipLimits::fromSettings(),
                               platform::UnpackedFiles::Scratch);
}

std::optional<QString> movePackageToFailed(const QString& inboundFolder, const QString& packagePath,
                                           const QString& reason)
{
    const QDir inbound(inboundFolder);
    // FAILED must be a real folder of the inbound folder: a link there would carry packages away.
    const QFileInfo failedInfo(inbound.filePath(kFailedFolderName));
    if (failedInfo.isSymLink() || (failedInfo.exists() && !failedInfo.isDir()))
        return std::nullopt;
    if (!inbound.mkpath(kFailedFolderName))
        return std::nullopt;
    const QString failed = inbound.filePath(kFailedFolderName);
    const QString name = QFileInfo(packagePath).fileName();
    QString target = failed + QLatin1Char('/') + name;
    const auto taken = [](const QString& name) {
        return QFileInfo::exists(name) || QFileInfo::exists(name + QStringLiteral(".reason.txt"))
               || QFileInfo::exists(name + QStringLiteral(".log.txt"));
    };
    for (int n = 2; taken(target); ++n)
        target = failed + QLatin1Char('/') + name + QLatin1Char('.') + QString::number(n);

    // The reason first: a package in FAILED always has its reason beside it.
    if (auto noted = platform::durable::writeNew(target + QStringLiteral(".reason.txt"), reason.toUtf8() + "\r\n");
        !noted)
        return std::nullopt;
    if (auto moved = platform::durable::move(packagePath, target); !moved)
        return std::nullopt;
    return target;
}

Outcome<QString> movePackageToDone(const QString& inboundFolder, const QString& packagePath)
{
    const QDir inbound(inboundFolder);
    // DONE must be a real folder of the inbound folder: a link there would carry packages away.
    const QFileInfo doneInfo(inbound.filePath(kDoneFolderName));
    if (doneInfo.isSymLink() || (doneInfo.exists() && !doneInfo.isDir()))
        return Failure::of(Fault::Refused,
                           QStringLiteral("%1 of the inbound folder is not a folder of its own").arg(kDoneFolderName));
    if (!inbound.mkpath(kDoneFolderName))
        return Failure::of(Fault::File, QStringLiteral("the folder %1 can't be made").arg(kDoneFolderName));
    const QString done = inbound.filePath(kDoneFolderName);
    const QString name = QFileInfo(packagePath).fileName();
    QString target = done + QLatin1Char('/') + name;
    for (int n = 2; QFileInfo(target).exists() || QFileInfo(target).isSymLink(); ++n)
        target = done + QLatin1Char('/') + name + QLatin1Char('.') + QString::number(n);
    if (auto moved = platform::durable::move(packagePath, target); !moved)
        return moved.failure();
    return target;
}

}  // namespace tavro::intake

namespace tavro {

QString fnIntakeTempFolder() { return fnWorkFolder(); }

}  // namespace tavro
