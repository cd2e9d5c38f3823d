/*
 * Stores one internal message as a row of the register's mail table, in a single update-or-insert.
 * Two guards come first, so a refused message never opens the table. After them, a table that
 * can't be reached and a row that can't be written are both logged and handed back with the same
 * text, so the caller has the reason without reading the log.
 */
#include "datalayer/internalmail.h"

#include "datalayer/connections.h"
#include "platform/db.h"
#include "platform/notifier.h"

#include <QStringList>

namespace tavro {

using platform::DbConnection;
using platform::Query;

namespace {

}  // namespace

Outcome<void> subSaveMailTblMessage(const QString& id, const QString& to, const QString& cc, const QString& from,
                                    const QString& urgency, const QDateTime& timeSent, const QString& subject,
                                    const QString& message, const QString& attachment, bool read)
{
    // A remote recipient has no register mail: not stored, and nothing to log.
    if (to == QLatin1String("[REMOTE]"))
        return Failure::of(Fault::Refused, QStringLiteral("A remote recipient has no register mail"));
    // An empty identifier is what GetNumber gives when it could not issue a number: storing the
    // message under it would overwrite the last message that met the same failure.
    if (id.isEmpty()) {
        const QString why = QStringLiteral("The message to %1 has no identifier; it was not stored").arg(to);
        platform::logLine(QStringLiteral("subSaveMailTblMessage:") + why, true);
        return Failure::of(Fault::Refused, why);
    }

    DbTableAccess mail(QStringLiteral("HALDB"), QStringLiteral("MAILTBL"));
    if (!mail.ok()) {
        // The fallback text keeps the log line and the returned failure from being left without a
        // reason.
        const QString why =
            lastOpenFailure().isEmpty() ? QStringLiteral("The register could not be opened") : lastOpenFailure();
        platform::logLine(QStringLiteral("subSaveMailTblMessage:") + why, true);
        return Failure::of(Fault::Database, why);
    }
    const DbConnection& cn = mail.connection();

    // The length is measured before trimming: two blanks followed by 30 letters make 32
    // characters, so the row gets the two blanks and the first 28 letters, while the same text
    // with 20 letters is stored without its blanks.
    const QString storedSubject =
        subject.size() > kMailTblSubjectSize ? subject.left(kMailTblSubjectSize) : subject.trimmed();
    // Names and values are matched by position, so a column added or moved here needs the same
    // change in the list below. ID is not among them: it is passed apart, for the condition and
    // for a new row.
    const QStringList columns = {QStringLiteral("TO"),      QStringLiteral("cc"),         QStringLiteral("From"),
                                 QStringLiteral("urgency"), QStringLiteral("TimeSent"),   QStringLiteral("subject"),
                                 QStringLiteral("Message"), QStringLiteral("Attachment"), QStringLiteral("Read"),
                                 QStringLiteral("Sent")};
    const QVariantList values = {to,
                                 cc,
                                 from,
                                 urgency,
                                 timeSent,
                                 storedSubject,
                                 message.trimmed(),
                                 attachment,
                                 DbConnection::toDbBool(read),
                                 DbConnection::toDbBool(true)};

    if (!cn.updateOrInsert(mail.table(), cn.textEquals(QStringLiteral("ID")), {id}, columns, values,
                           {QStringLiteral("ID")}, {id})) {
        platform::logLine(QStringLiteral("subSaveMailTblMessage:") + cn.lastError().text, true);
        return Failure::of(Fault::Database, cn.lastError().text);
    }
    return {};
}

}  // namespace tavro
