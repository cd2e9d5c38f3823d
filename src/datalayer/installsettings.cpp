#include "datalayer/installsettings.h"

#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/secretbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTextStream>

namespace tavro {

namespace {

const char* const kPasswordKey = "register/password";
const char* const kLoginKey = "register/sqlLogin";
const char* const kSupportKey = "support/address";
const char* const kConfigProgramKey = "workstation/configProgram";
const char* const kSecretKeyKey = "secrets/key";

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// One INI value, quoted so that QSettings reads back exactly what was written.
QString iniValue(const QString& value)
{
    QString v = value;
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    v.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

}  // namespace

QString installSettingsPath()
{
    const QString overridden = qEnvironmentVariable("TAVRO_INSTALL_SETTINGS");
    if (!overridden.isEmpty())
        return overridden;
    return platform::joinPath(platform::userConfigFolder(), QStringLiteral("installation.ini"));
}

InstallSettings loadInstallSettings()
{
    InstallSettings s;
    const QString path = installSettingsPath();
    const QFileInfo info(path);
    if (!info.isFile())
        return s;
    const auto others =
        QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (info.permissions() & others)
        platform::logLine(
            QStringLiteral("Installation settings file %1 can be read by other users; it should be mode 0600")
                .arg(path),
            true);

    QSettings ini(path, QSettings::IniFormat);
    s.registerPassword = ini.value(QLatin1String(kPasswordKey), s.registerPassword).toString();
    s.sqlLoginName = ini.value(QLatin1String(kLoginKey), s.sqlLoginName).toString();
    s.supportAddress = ini.value(QLatin1String(kSupportKey), s.supportAddress).toString();
    s.configProgram = ini.value(QLatin1String(kConfigProgramKey), s.configProgram).toString();
    s.secretKey = ini.value(QLatin1String(kSecretKeyKey), s.secretKey).toString();
    return s;
}

bool saveInstallSettings(const InstallSettings& settings)
{
    const QString path = installSettingsPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder))
            return false;
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Written by hand rather than through QSettings so that the secret never sits in a file that
    // others could read, not even for a moment: the temporary file is made 0600 before the
    // password goes into it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!file.setPermissions(kOwnerOnly)) {
        file.cancelWriting();
        return false;
    }
    QTextStream out(&file);
    out << "[register]\n"
        << "password=" << iniValue(settings.registerPassword) << '\n'
        << "sqlLogin=" << iniValue(settings.sqlLoginName) << '\n'
        << "\n[support]\n"
        << "address=" << iniValue(settings.supportAddress) << '\n'
        << "\n[workstation]\n"
        << "configProgram=" << iniValue(settings.configProgram) << '\n';
    if (!settings.secretKey.isEmpty())
        out << "\n[secrets]\n"
            << "key=" << iniValue(settings.secretKey) << '\n';
    out.flush();
    if (out.status() != QTextStream::Ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QByteArray installSecretKey(bool create)
{
    InstallSettings settings = loadInstallSettings();
    if (!settings.secretKey.isEmpty()) {
        const auto key =
            QByteArray::fromBase64Encoding(settings.secretKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!key || key.decoded.size() != platform::kSecretKeyBytes) {
            platform::logLine(QStringLiteral("The password key in %1 is damaged").arg(installSettingsPath()), true);
            return {};
        }
        return key.decoded;
    }
    if (!create)
        return {};
    const QByteArray key = platform::newSecretKey();
    if (key.isEmpty())
        return {};
    settings.secretKey = QString::fromLatin1(key.toBase64());
    if (!saveInstallSettings(settings) || loadInstallSettings().secretKey != settings.secretKey) {
        platform::logLine(QStringLiteral("The password key could not be saved in %1").arg(installSettingsPath()), true);
        return {};
    }
    return key;
}

}  // namespace tavro
