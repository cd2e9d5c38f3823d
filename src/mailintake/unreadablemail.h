#pragma once
// A mail the mailbox checks can't read never stops them: it is set aside into the mailbox's folder
// "Kelvane Unreadable" (kMailUnreadableFolder) with an error line naming it, and the check goes on
// with the other mails. That is a mail the reader refuses (it nests deeper or holds more parts
// than the reader's bounds allow, its structure can't be read safely, it is not a regular file),
// and a mail whose reading ended the run that read it (a crash in the parser, a read that never
// ended and was killed).
//
// The second is told by a mark: while a check reads a mail, a mark names it in the account's own
// data folder (<data>/tavro/Reading/, one small file per mail named by a digest of the store, the
// folder and the mail's id); it goes once the reading ended. A check that meets the mark of an
// earlier run reads the mail first in a reader apart (platform::readMimeMessageFileApart, limited
// by Limits/MailReadSeconds): a mail that ends that reader too, or does not let it end, is set
// aside; one it reads to its end (the earlier run was killed from outside) is read as any other.

#include "mail/mailsession.h"
#include "mailintake/mailboxcheck.h"
#include "platform/outcome.h"

#include <QString>

namespace tavro {

// The mark of one mail of a store's folder while it is read.
class MailReadingMark {
public:
    MailReadingMark(const QString& store, const QString& folder, const QString& id);

    // Whether the mark stands, left by a run that has ended: it never finished reading the mail.
    [[nodiscard]] bool leftUnfinished() const;
    // Puts this run's mark in place of any other; a failure when it can't be written.
    Outcome<void> write() const;
    // Takes it away. One left behind only has the next check read the mail apart first.
    void remove() const;

private:
    QString m_path;
};

// Moves the mail of the Inbox into kMailUnreadableFolder and writes an error line through `error`
// naming it (its Subject as its header holds it, and its id) with the reason; false when it could
// not be moved (it stays in the Inbox, and the line says so).
[[nodiscard]] bool fnSetMailAside(MailSession& session, const QString& id, const QString& reason,
                                  const MailboxErrorSink& error);

}  // namespace tavro
