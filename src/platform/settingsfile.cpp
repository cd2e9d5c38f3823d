#include "platform/settingsfile.h"

#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace tavro::platform {

namespace {
QString normalKey(const QString& keyPath)
{
    QString key = keyPath;
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (key.contains(QStringLiteral("//")))
        key.replace(QStringLiteral("//"), QStringLiteral("/"));
    while (key.startsWith(QLatin1Char('/')))
        key.remove(0, 1);
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return key;
}
}  // namespace

QString SettingsFile::filePath() { return joinPath(userConfigFolder(), QStringLiteral("tavro-settings.ini")); }

QVariant SettingsFile::value(const QString& keyPath, const QVariant& defaultValue)
{
    QSettings settings(filePath(), QSettings::IniFormat);
    return settings.value(normalKey(keyPath), defaultValue);
}

bool SettingsFile::setValue(const QString& keyPath, const QVariant& value)
{
    QDir().mkpath(QFileInfo(filePath()).absolutePath());
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.setValue(normalKey(keyPath), value);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool SettingsFile::remove(const QString& keyPath)
{
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.remove(normalKey(keyPath));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QStringList SettingsFile::childGroups(const QString& keyPath)
{
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.beginGroup(normalKey(keyPath));
    return settings.childGroups();
}

int SettingsFile::limitSeconds(const QString& name, int defaultSeconds)
{
    bool ok = false;
    const int seconds = value(QStringLiteral("Limits/") + name).toString().trimmed().toInt(&ok);
    return ok && seconds > 0 ? seconds : defaultSeconds;
}

qint64 SettingsFile::positiveNumber(const QString& keyPath, qint64 defaultValue)
{
    bool ok = false;
    const qint64 number = value(keyPath).toString().trimmed().toLongLong(&ok);
    return ok && number > 0 ? number : defaultValue;
}

}  // namespace tavro::platform
