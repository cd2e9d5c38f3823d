/*
 * Answers registry-style lookups from the settings file and keeps the data layer's error file. A
 * root key, subkey and value name are joined into one settings key, and what is stored there comes
 * back as text or a 32-bit integer; the mail profile lookup takes the same path. An error record
 * is put together from the clock, the computer's name and the caller's texts, then appended in the
 * central folder, so localConfig() must already hold that folder for a record to be written.
 */
#include "datalayer/syshelpers.h"

#include "datalayer/filehelpers.h"
#include "datalayer/texthelpers.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/settingsfile.h"

#include <QFile>
#include <QSysInfo>

namespace tavro {

namespace {
// ReadRegValue adds '/' and the value name after the closing backslash, so both characters are
// part of the key that is looked up.
const QString kProfilesKey =
    QStringLiteral("Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles\\");

// Treats the text as a NUL-terminated buffer: "ab", NUL, "cd" gives "ab", and a text without a NUL
// passes unchanged.
QString upToNul(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}
}  // namespace

QString fnComputerName()
{
    // The old buffer held 1024 characters.
    return upToNul(QSysInfo::machineHostName()).left(1024);
}

QVariant ReadRegValue(const QString& rootKey, const QString& subKey, const QString& valueName)
{
    // Both spellings of the user root lead to the same settings key, because that root is left out
    // of it.
    const bool currentUser = rootKey.compare(QLatin1String("HKEY_CURRENT_USER"), Qt::CaseInsensitive) == 0
                             || rootKey.compare(QLatin1String("HKCU"), Qt::CaseInsensitive) == 0;
    QString key = subKey + QLatin1Char('/') + valueName;
    if (!currentUser)
        key = rootKey + QLatin1Char('/') + key;

    const QVariant value = platform::SettingsFile::value(key);
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        if (text.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
            bool ok = false;
            // The digits after the six characters of "dword:" are read as unsigned and then
            // reinterpreted as signed, so dword:ffffffff gives -1. Digits that are no hexadecimal
            // number, or one beyond 32 bits, clear ok and give the empty text.
            const quint32 number = text.mid(6).trimmed().toUInt(&ok, 16);
            if (!ok)
                return QString();
            return static_cast<qint32>(number);
        }
        if (text.startsWith(QLatin1String("hex"), Qt::CaseInsensitive) && text.contains(QLatin1Char(':')))
            return QString();  // binary, expandable or multi-line: not read
        return upToNul(text);
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Narrowed to 32 bits like the dword form: a stored 4294967295 also comes back as -1.
        return static_cast<qint32>(value.toLongLong());
    default:
        return QString();
    }
}

QString fnReturnDefaultProfile()
{
    const QString first =
        ReadRegValue(QStringLiteral("HKEY_CURRENT_USER"), kProfilesKey, QStringLiteral("DefaultProfile")).toString();
    if (!first.isEmpty())
        return first;
    return ReadRegValue(QStringLiteral("HKEY_CURRENT_USER"), kProfilesKey, QStringLiteral("DefaultProfile")).toString();
}

void subWriteErrorLog(const QString& source, const std::optional<ErrInfo>& error, const QString& message)
{
    const QString sep = QStringLiteral("','");
    // Each separator closes one quoted field and opens the next, so the first and last quotes
    // complete the row. In the Qt format MM is the month and mm the minutes.
    const QString line = QLatin1Char('\'') + platform::Clock::now().toString(QStringLiteral("dd/MM/yy HH:mm:ss")) + sep
                         + fnLogSafeText(fnComputerName()) + sep + fnLogSafeText(source) + sep + fnLogSafeText(message)
                         + sep + QString::number(error ? error->number : 0) + sep
                         + fnLogSafeText(error ? error->description : QStringLiteral("Not an error"))
                         + QStringLiteral("'\r\n");

    const QString central = localConfig().gstrCentralPath;
    const QString trimmed = central.trimmed();
    // The bare drive or root is never a central folder: nothing is scattered there.
    if (trimmed.isEmpty() || trimmed.compare(QLatin1String("C:"), Qt::CaseInsensitive) == 0
        || trimmed == QLatin1String("/"))
        return;

    // Shared by the installation's accounts; a link, FIFO or device at the name is never written
    // through: the day's log says so instead, naming it. A central folder that is not there stays quiet.
    const QString path = central + QStringLiteral("/ErrorLog.txt");
    // Failures other than Fault::Refused are dropped here, and the caller isn't told of them.
    if (auto appended = platform::durable::append(path, line.toUtf8(), {}, platform::durable::Sharing::Group);
        !appended && appended.kind() == Fault::Refused)
        platform::writeStatus(QStringLiteral("The error file can't be written: ") + appended.error(), true, true);
}

}  // namespace tavro
