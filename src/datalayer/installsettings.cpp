#include "datalayer/installsettings.h"

#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/secretbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>

namespace tavro {

namespace {

const char* const kPasswordKey = "register/password";
const char* const kLoginKey = "register/sqlLogin";
const char* const kSupportKey = "support/address";
const char* const kConfigProgramKey = "workstation/configProgram";
const char* const kSecretKeyKey = "secrets/key";

// One INI value, quoted so that QSettings reads back exactly what was written.
QString iniValue(const QString& value)
{
    QString v = value;
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    v.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

// One "key=value" line of the file with its group; `raw` is the value as written.
struct IniLine {
    QString group;
    QString key;
    QString raw;
};

// The file's values read by hand: QSettings takes a value holding ',' for a list (read back as
// nothing) and cuts one at ';', so a password like "a,b;c" written by hand would be lost.
// A file that is not there has no lines; one that can't be read (a link or FIFO at its name
// included, never followed or waited on) is a failure, never taken for an empty file.
Outcome<QList<IniLine>> readIniLines(const QString& path)
{
    QList<IniLine> lines;
    const Outcome<QByteArray> read = platform::durable::readRegular(path);
    if (!read) {
        if (read.kind() == Fault::NotFound)
            return lines;
        return read.failure();
    }
    QString group;
    for (const QString& whole : QString::fromUtf8(*read).split(QLatin1Char('\n'))) {
        const QString line = whole.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        lines << IniLine{group, line.left(eq).trimmed(), line.mid(eq + 1).trimmed()};
    }
    return lines;
}

// A value as written: a quoted one loses its quotes and escapes, any other is taken as it stands.
QString iniText(const QString& raw)
{
    if (raw.size() < 2 || !raw.startsWith(QLatin1Char('"')) || !raw.endsWith(QLatin1Char('"')))
        return raw;
    QString out;
    const QString inner = raw.mid(1, raw.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size())
            ++i;
        out += inner.at(i);
    }
    return out;
}

// "group/key" of one line, as the key constants name them.
QString fullKey(const IniLine& line) { return line.group + QLatin1Char('/') + line.key; }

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
    const Outcome<QList<IniLine>> lines = readIniLines(path);
    if (!lines) {
        // Said once a run: the settings are read at many places.
        static QSet<QString> said;
        if (!said.contains(lines.error())) {
            said.insert(lines.error());
            platform::logLine(QStringLiteral("The installation settings can't be read: ") + lines.error(), true);
        }
        return s;
    }
    const QFileInfo info(path);
    if (!info.isFile())
        return s;
    const auto others =
        QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (info.permissions() & others)
        platform::logLine(
            QStringLiteral("Installation settings file %1 can be read by other users; it should be mode 0600")
                .arg(platform::typedWord(path)),
            true);

    for (const IniLine& line : *lines) {
        const QString key = fullKey(line);
        const QString value = iniText(line.raw);
        if (key.compare(QLatin1String(kPasswordKey), Qt::CaseInsensitive) == 0)
            s.registerPassword = value;
        else if (key.compare(QLatin1String(kLoginKey), Qt::CaseInsensitive) == 0)
            s.sqlLoginName = value;
        else if (key.compare(QLatin1String(kSupportKey), Qt::CaseInsensitive) == 0)
            s.supportAddress = value;
        else if (key.compare(QLatin1String(kConfigProgramKey), Qt::CaseInsensitive) == 0)
            s.configProgram = value;
        else if (key.compare(QLatin1String(kSecretKeyKey), Qt::CaseInsensitive) == 0)
            s.secretKey = value;
    }
    return s;
}

Outcome<void> saveInstallSettings(const InstallSettings& settings)
{
    const QString path = installSettingsPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists()) {
        if (auto made = platform::makePrivatePath(folder); !made)
            return made.failure();
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Written by hand rather than through QSettings so that the secret never sits in a file that
    // others could read, not even for a moment: the temporary file is 0600 before the password
    // goes into it.
    // Keys this program does not know (written by hand, or by a newer version) stay as they are.
    const QStringList known{QLatin1String(kPasswordKey), QLatin1String(kLoginKey), QLatin1String(kSupportKey),
                            QLatin1String(kConfigProgramKey), QLatin1String(kSecretKeyKey)};
    // Keys of a file that can't be read would be lost: it is not written over.
    const Outcome<QList<IniLine>> lines = readIniLines(path);
    if (!lines)
        return lines.failure();
    QList<IniLine> others;
    for (const IniLine& line : *lines)
        if (!known.contains(fullKey(line), Qt::CaseInsensitive))
            others << line;
    QByteArray text;
    QTextStream out(&text);
    QStringList groups{QStringLiteral("register"), QStringLiteral("support"), QStringLiteral("workstation")};
    if (!settings.secretKey.isEmpty())
        groups << QStringLiteral("secrets");
    for (const IniLine& line : others)
        if (!groups.contains(line.group, Qt::CaseInsensitive))
            groups << line.group;
    for (const QString& group : groups) {
        if (group != groups.first())
            out << '\n';
        out << '[' << group << "]\n";
        if (group == QLatin1String("register"))
            out << "password=" << iniValue(settings.registerPassword) << '\n'
                << "sqlLogin=" << iniValue(settings.sqlLoginName) << '\n';
        else if (group == QLatin1String("support"))
            out << "address=" << iniValue(settings.supportAddress) << '\n';
        else if (group == QLatin1String("workstation"))
            out << "configProgram=" << iniValue(settings.configProgram) << '\n';
        else if (group == QLatin1String("secrets"))
            out << "key=" << iniValue(settings.secretKey) << '\n';
        for (const IniLine& line : others)
            if (line.group.compare(group, Qt::CaseInsensitive) == 0)
                out << line.key << '=' << line.raw << '\n';
    }
    out.flush();
    if (out.status() != QTextStream::Ok)
        return Failure::of(Fault::Failed,
                           QStringLiteral("The text of %1 could not be made").arg(platform::typedWord(path)));
    return platform::durable::writeReplace(path, text, platform::durable::FileAccess::OwnerOnly);
}

QByteArray installSecretKey(bool create)
{
    InstallSettings settings = loadInstallSettings();
    if (!settings.secretKey.isEmpty()) {
        const auto key =
            QByteArray::fromBase64Encoding(settings.secretKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!key || key.decoded.size() != platform::kSecretKeyBytes) {
            platform::logLine(
                QStringLiteral("The password key in %1 is damaged").arg(platform::typedWord(installSettingsPath())),
                true);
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
    const Outcome<void> saved = saveInstallSettings(settings);
    if (!saved || loadInstallSettings().secretKey != settings.secretKey) {
        platform::logLine(
            QStringLiteral("The password key could not be saved in %1").arg(platform::typedWord(installSettingsPath()))
                + (saved ? QString() : QStringLiteral(": ") + saved.error()),
            true);
        return {};
    }
    return key;
}

}  // namespace tavro
