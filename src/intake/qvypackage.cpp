/*
 * Opens a password-protected document package into a folder named after it and passes that folder
 * on to the import step. fnCollectQVYApplication settles the temp folder, sets both paths on a
 * clsQVY3 and calls OpenQVY, which must answer an empty text before the import is started. OpenQVY
 * works through a staging folder, the removal of an older target and a rename, in that order.
 * Errors travel as texts, and r_strAppID is set only at the very end.
 */
#include "intake/qvypackage.h"

#include "datalayer/filehelpers.h"
#include "intake/inboundfolder.h"
#include "platform/durablefile.h"
#include "platform/paths.h"
#include "platform/settingsfile.h"
#include "platform/zipreader.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"

#include <QDir>
#include <QFileInfo>

namespace tavro {

namespace {

// Puts the kind of failure into words for the operator. A wrong password is told without the
// failure's own text; the other kinds add it, and a kind not listed falls through to the general
// sentence.
QString unzipText(const Failure& failure)
{
    switch (failure.kind) {
    case Fault::WrongPassword:
        return QStringLiteral("The package password is wrong");
    case Fault::Damaged:
        return QStringLiteral("The package is damaged: ") + failure.text;
    case Fault::Refused:
        return QStringLiteral("The package holds an entry that may not be unpacked: ") + failure.text;
    case Fault::NotFound:
        return QStringLiteral("The package cannot be opened: ") + failure.text;
    case Fault::OverLimit:
        return QStringLiteral("The package is too large: ") + failure.text;
    default:
        break;
    }
    return QStringLiteral("The package could not be unpacked: ") + failure.text;
}

void removeFolder(const QString& folder)
{
    ignoreOutcome(platform::durable::removeFolder(folder));  // clutter only: the next unpacking empties it
}

}  // namespace

QString fnDocumentPackagePassword()
{
    return platform::SettingsFile::value(QStringLiteral("Software/Tavro/Intake/DocumentPackagePassword"),
                                         QStringLiteral("2PP5kel7ur"))
        .toString();
}

QString clsQVY3::OpenQVY(QString& r_strAppID)
{
    if (strTempPath.isEmpty())
        return QStringLiteral("No temp path set");
    QString folder, fileName, baseName, extension;
    subParsePath(strFilePath, folder, fileName, baseName, extension);
    // For a bare file name the base is worked out here: "case2.final.zip" gives "CASE2.FINAL", as
    // only the last extension is cut off.
    if (!strFilePath.contains(QLatin1Char('/')))
        baseName = QFileInfo(strFilePath).completeBaseName().toUpper();
    // The base name becomes a folder that the unpacking empties: it must be a name of its own.
    if (baseName.isEmpty() || baseName == QLatin1String(".") || baseName == QLatin1String("..")
        || baseName.contains(QLatin1Char('\\')) || baseName.contains(QChar(0)))
        return QStringLiteral("The package name '") + fileName + QStringLiteral("' can't name a folder");

    const QString target = platform::joinPath(strTempPath, baseName);
    // For the base AB12 the staging folder is ".AB12.unpacking" beside the target AB12. With one
    // parent for both, the later rename needs no copying between file systems.
    const QString staging =
        platform::joinPath(strTempPath, QStringLiteral(".") + baseName + QStringLiteral(".unpacking"));
    // The link test stands on its own because exists() follows a link: one that points at nothing
    // would pass as a free name, and one that points at a folder would pass isDir().
    if (QFileInfo(target).isSymLink() || (QFileInfo::exists(target) && !QFileInfo(target).isDir()))
        return QStringLiteral("The folder ") + target + QStringLiteral(" is not a folder of its own");
    // The folder may be in a shared TEMPDIR: it must be this account's own, closed to others, with
    // no link at any level, so no other account can place or swap a name in it.
    if (auto own = platform::ownFolder(strTempPath); !own)
        return QStringLiteral("The folder ") + strTempPath + QStringLiteral(" could not be made: ") + own.error();

    const Outcome<QStringList> unpacked = platform::unzipInto(strFilePath, staging, fnDocumentPackagePassword());
    if (!unpacked) {
        // A failed unpacking may have written some of the files already, so the staging folder
        // goes before the reason is answered.
        removeFolder(staging);
        return unzipText(unpacked.failure());
    }
    // An earlier unpacking of the same package gives way to this one.
    if (!platform::durable::removeFolder(target)) {
        removeFolder(staging);
        return QStringLiteral("The folder ") + target + QStringLiteral(" could not be emptied");
    }
    // A rename does not replace a folder that holds files, so the old target had to go first. If
    // the rename fails, there is no earlier unpacking left to fall back on.
    if (!QDir().rename(staging, target)) {
        removeFolder(staging);
        return QStringLiteral("The folder ") + target + QStringLiteral(" could not be made");
    }
    // The rename is durable only once the parent folder is synced. If that fails, the target is in
    // place but the id stays unset and the error text keeps the caller from importing.
    if (auto synced = platform::durable::syncFolder(strTempPath); !synced)
        return synced.error();
    r_strAppID = baseName;
    return {};
}

qint32 clsQVY3::QVYFileList(const QString&) const { return 0; }

QString fnCollectQVYApplication(const QString& packagePath)
{
    clsQVY3 package;
    package.strFilePath = packagePath;
    const QString tempDir = generalSettings().gstrTempDir.trimmed();
    // An empty setting skips this check and leaves strTempPath empty below, so OpenQVY answers "No
    // temp path set" and that text is logged like its other errors.
    if (!tempDir.isEmpty()) {
        if (const Outcome<QString> work = fnAbsoluteWorkFolder(); !work) {
            subLogStatus(QStringLiteral("Collect QVY Application:") + work.error(), StatusWindow::None, true);
            return work.error();
        }
    }
    package.strTempPath = tempDir.isEmpty() ? QString() : platform::joinPath(tempDir, QStringLiteral("Tavro"));
    QString appId;
    const QString answer = package.OpenQVY(appId);
    if (!answer.isEmpty()) {
        subLogStatus(QStringLiteral("Collect QVY Application:") + answer, StatusWindow::None, true);
        return answer;
    }
    // appId is the base name OpenQVY used, so this joins to the very target folder it has just
    // renamed into place.
    subImportQVYApplication(platform::joinPath(package.strTempPath, appId), appId);
    return {};
}

}  // namespace tavro
