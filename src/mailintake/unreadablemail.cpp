#include "mailintake/unreadablemail.h"

#include "mailintake/mailfolders.h"
#include "platform/logger.h"

namespace tavro {

bool fnSetMailAside(MailSession& session, const QString& id, const QString& subject, const QString& reason,
                    const MailboxErrorSink& error)
{
    const QString inbox = platform::Maildir::inboxName();
    platform::Maildir* store = session.store();
    const QString named =
        QStringLiteral("The mail \"%1\" (%2) can't be read: %3").arg(subject, platform::typedWord(id), reason);
    const Outcome<void> moved = store ? store->move(inbox, id, kMailUnreadableFolder)
                                      : Failure::of(Fault::Mail, QStringLiteral("the mailbox is not open"));
    if (!moved) {
        error(named + QStringLiteral("; it stays in the Inbox, as it can't be set aside: ") + moved.error());
        return false;
    }
    error(named
          + QStringLiteral("; it is set aside in %1 of the mailbox").arg(platform::typedWord(kMailUnreadableFolder)));
    return true;
}

}  // namespace tavro
