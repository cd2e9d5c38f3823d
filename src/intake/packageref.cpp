#include "intake/packageref.h"

#include "platform/durablefile.h"
#include "platform/settingsfile.h"

#include <QDir>
#include <QFileInfo>

namespace tavro::intake {

QString packagePassword()
{
    return platform::SettingsFile::value(QStringLiteral("Software/Tavro/Intake/PackagePassword"),
                                         QStringLiteral("mBQWZk5HJX73"))
        .toString();
}

std::optional<QString> packageFolder(const QString& inboundFolder, const QString& checkedRef)
{
    const QString inbound = QFileInfo(inboundFolder).canonicalFilePath();
    if (inbound.isEmpty() || checkedRef.isEmpty() || !platform::isPlainEntryName(checkedRef))
        return std::nullopt;
    const QString folder = inbound + QLatin1Char('/') + checkedRef;
    const QFileInfo info(folder);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return std::nullopt;
    if (info.exists() && QFileInfo(info.canonicalFilePath()).absolutePath() != inbound)
        return std::nullopt;
    return folder;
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
    for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral(".reason.txt")); ++n)
        target = failed + QLatin1Char('/') + name + QLatin1Char('.') + QString::number(n);

    // The reason first: a package in FAILED always has its reason beside it.
    if (auto noted = platform::durable::writeNew(target + QStringLiteral(".reason.txt"), reason.toUtf8() + "\r\n");
        !noted)
        return std::nullopt;
    if (auto moved = platform::durable::move(packagePath, target); !moved)
        return std::nullopt;
    return target;
}

}  // namespace tavro::intake
