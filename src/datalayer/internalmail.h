#pragma once
// Internal register messages: rows of MAILTBL in the main register database (logical name
// HALDB), the register's own mail for its users, keyed by ID (a fresh MAILREF number from
// GetNumber).

#include "platform/outcome.h"

#include <QDateTime>
#include <QString>

namespace tavro {

// Longest subject MAILTBL keeps.
inline constexpr int kMailTblSubjectSize = 30;

// Writes the MAILTBL row of the identifier, adding it when missing (a row with the identifier is
// overwritten in every column). The subject is stored as its first 30 characters as they stand
// when longer, otherwise trimmed; the message trimmed; Sent always true.
// Refused, with nothing written: the recipient is exactly "[REMOTE]" (case matters; no log line),
// or the identifier is empty (logged). A Database failure with a log line
// "subSaveMailTblMessage:<why>": the table can't be reached or the row was not written.
Outcome<void> subSaveMailTblMessage(const QString& id, const QString& to, const QString& cc, const QString& from,
                                    const QString& urgency, const QDateTime& timeSent, const QString& subject,
                                    const QString& message, const QString& attachment, bool read);

}  // namespace tavro
