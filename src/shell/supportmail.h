#pragma once
// The configuration check's support mail: the configuration report GenSetReport.txt with the
// mail-client options file, the local configuration file in use and today's daily log, mailed
// through the submissions mailbox's profile with a Send/Receive before and after. With
// [CHECKSPOOLER] the spooler wait runs before anything else, again before the mailbox's start
// command, and after the mail. The installation settings file (passwords, keys) is never attached.

#include <QString>
#include <QStringList>

namespace tavro {

// The mail layer's version text, written as the report's "CDO Version=".
QString fnMailLayerVersion();

// The attachments in order: index 0 empty; 1 MAILCLIENT.INI of the user path or empty; then each
// of the local configuration file, today's daily log and the report that exists.
QStringList fnSupportAttachments(const QString& reportPath);

// Writes the report and sends the mail (recipient display name, address, body). A mailbox check
// that is running stops it at once with an error-log row of type "Config Check". The first
// spooler wait comes before the busy flag is set: a mailbox check begun during it stops this one
// the same way.
void subCreateSupportEmail(const QString& name, QString& address, const QString& body);

}  // namespace tavro
