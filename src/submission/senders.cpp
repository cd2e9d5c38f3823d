/*
 * Decides whether an address is on the configured sender list, reading and splitting the setting
 * afresh on each call and comparing trimmed, lower-cased text.
 */
#include "submission/senders.h"

#include "platform/settingsfile.h"

#include <QRegularExpression>

namespace tavro {

QString acceptedSendersKey() { return QStringLiteral("Intake/AcceptedSenders"); }

QStringList fnAcceptedSenders()
{
    const QString raw = platform::SettingsFile::value(acceptedSendersKey()).toString();
    // Entries are split on blanks, commas and semicolons; quotes around one are no part of it.
    static const QRegularExpression separators(QStringLiteral("[;,\"\\s]+"));
    QStringList entries;
    for (const QString& e : raw.split(separators, Qt::SkipEmptyParts))
        entries << e.trimmed().toLower();
    return entries;
}

[[nodiscard]] bool fnSenderAccepted(const QString& address)
{
    const QStringList entries = fnAcceptedSenders();
    if (entries.isEmpty())
        return true;
    const QString a = address.trimmed().toLower();
    // Once entries are set, a blank address matches none and is refused.
    if (a.isEmpty())
        return false;
    for (const QString& e : entries) {
        if (e.startsWith(QLatin1Char('@'))) {
            if (a.endsWith(e) && a.indexOf(QLatin1Char('@')) == a.size() - e.size())
                return true;
        } else if (a == e) {
            return true;
        }
    }
    return false;
}

}  // namespace tavro
