#include "datalayer/syshelpers.h"

#include "datalayer/filehelpers.h"
#include "datalayer/texthelpers.h"
#include "platform/clock.h"
#include "platform/settingsfile.h"

#include <QFile>
#include <QSysInfo>

namespace tavro {

namespace {
const QString kProfilesKey =
    QStringLiteral("Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles\\");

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

    QFile file(central + QStringLiteral("/ErrorLog.txt"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(line.toUtf8());
    file.close();
}

}  // namespace tavro
