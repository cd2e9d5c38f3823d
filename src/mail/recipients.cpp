/*
 * Hands the mail senders two callbacks, one to look up a user and one to store an internal
 * message; nothing is read or saved until a callback runs.
 */
#include "mail/recipients.h"

#include "datalayer/internalmail.h"
#include "datalayer/registercounters.h"
#include "datalayer/users.h"
#include "mail/mailsend.h"
#include "platform/clock.h"

namespace tavro {

void installRegisterRecipients()
{
    RecipientServices services;
    services.getEmailProps = [](const QString& name, QString& mailType, QString& address) {
        QString lookedUp = name;
        QString preferences;
        GetEmailProps(lookedUp, mailType, address, preferences, QString(), QString());
        // Normalised for the caller, so " Internal " comes back as "INTERNAL".
        mailType = mailType.trimmed().toUpper();
    };
    services.saveInternalMessage = [](const QString& to, const QString& from, const QString& subject,
                                      const QString& body, const QStringList& attachments) {
        const QString id = GetNumber(QStringLiteral("MAILREF"));
        // The caller learns only whether the save succeeded, not why it failed; attachments a and
        // b are stored as "a;b".
        return subSaveMailTblMessage(id, to, QString(), from, QStringLiteral("Normal Priority"), platform::Clock::now(),
                                     subject, body, attachments.join(QLatin1Char(';')), false)
            .ok();
    };
    setRecipientServices(std::move(services));
}

}  // namespace tavro
