#include "platform/claimant.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QSysInfo>

#include <optional>
#include <unistd.h>

namespace tavro::platform {

namespace {

// The start time of a running process (clock ticks since boot); nothing when no such process
// runs (a zombie has ended) or /proc can't tell.
std::optional<QByteArray> processStart(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    const qsizetype nameEnd = stat.lastIndexOf(')');  // the command name may hold blanks
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');  // from field 3, the state
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X")
        return std::nullopt;
    return fields.at(19);
}

// The hex digits of the first line of a file, lower-case; empty when unreadable or none.
QString hexOfFile(const char* path)
{
    QFile file{QString::fromLatin1(path)};
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString hex;
    for (const char c : file.readLine(256).trimmed().toLower())
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            hex += QLatin1Char(c);
    return hex;
}

QString hostTag()
{
    QString host = QSysInfo::machineHostName();
    host.replace(QLatin1Char('/'), QStringLiteral("\\057"))
        .replace(QLatin1Char(':'), QStringLiteral("\\072"))
        .replace(QLatin1Char(','), QStringLiteral("\\054"));
    return host.isEmpty() ? QStringLiteral("localhost") : host;
}

// True when a process of that id and start time runs here.
[[nodiscard]] bool runsHere(const QString& pid, const QString& start)
{
    const auto now = processStart(pid.toLongLong());
    return now && QString::fromLatin1(*now) == start;
}

}  // namespace

QString machineId()
{
    static const QString id = [] {
        QString found = hexOfFile("/etc/machine-id");
        if (found.size() < 16)
            found = hexOfFile("/proc/sys/kernel/random/boot_id");
        if (found.size() < 16)
            found = QString::fromLatin1(QSysInfo::machineHostName().toUtf8().toHex());
        return found.isEmpty() ? QStringLiteral("0") : found;
    }();
    return id;
}

QString claimantName()
{
    const qint64 pid = ::getpid();
    if (const auto start = processStart(pid))
        return QStringLiteral("P%1S%2M%3").arg(pid).arg(QString::fromLatin1(*start), machineId());
    return {};
}

ClaimantState claimantState(const QString& claimant)
{
    if (!processStart(::getpid()))
        return ClaimantState::Elsewhere;  // without /proc nothing here can be judged
    static const QRegularExpression current(QStringLiteral("^P(\\d+)S(\\d+)M([0-9a-f]+)$"));
    if (const QRegularExpressionMatch m = current.match(claimant); m.hasMatch()) {
        if (m.captured(3) != machineId())
            return ClaimantState::Elsewhere;
        return runsHere(m.captured(1), m.captured(2)) ? ClaimantState::AliveHere : ClaimantState::EndedHere;
    }
    static const QRegularExpression older(QStringLiteral("^P(\\d+)S(\\d+)\\.(.+)$"));
    if (const QRegularExpressionMatch m = older.match(claimant);
        m.hasMatch() && m.captured(3) == hostTag() && runsHere(m.captured(1), m.captured(2)))
        return ClaimantState::AliveHere;
    return ClaimantState::Elsewhere;
}

}  // namespace tavro::platform
