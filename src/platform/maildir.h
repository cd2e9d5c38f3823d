#pragma once
// A maildir message store.
//
// Store layout (Courier style, what an MTA or an SMTP sink delivers into): the store folder itself
// is the Inbox (ROOT/{tmp,new,cur}); every other folder is ROOT/.<Name>/ with its own tmp, new
// and cur and a "maildirfolder" marker. Folder names compare without regard to case and keep the
// case they were created with. Messages are files; a message's id is its file name up to the
// maildir info (":2,…"). Messages are ordered by delivery: the file's modification time, then the
// name. A message is written to tmp/, flushed to disk and renamed into new/, so a half-written file
// is never seen as a message. There is no move: a copy is made durable first, then the original
// is removed.
//
// A sender claims a queued message before it sends it: one rename to a name of its own in cur/
// ("<id>:sending,<claimed at>,<claimant>"). Of two senders (processes, or computers on one store)
// only one rename succeeds, so only one sends the message. The claimant's name carries its
// process id, the process's start time and its computer's own id (platform/claimant.h): a claim
// whose claimant this computer sees alive is never taken over, whatever the clock says; one whose
// claimant on this computer has ended is taken over at once; any other claim (another computer's,
// or a name of an older form) once it is older than its limit. A claimed message is
// still listed under its id. Just before the server is told the mail is complete, its claim is
// renamed to "<id>:handing,<claimed at>,<claimant>": a sender that takes over such a claim must
// not send the mail again, the server may have it. A sent mail goes from its claim to Sent Items
// in one rename.

#include "platform/mimemessage.h"
#include "platform/outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace tavro::platform {

// ---- the store ------------------------------------------------------------------------------
// A routine of the store that fails answers NotFound (no such message or folder), Busy (another
// sender holds the message), Refused (the store can't be opened) or Mail (anything else).

class Maildir {
public:
    // The folder name of the store's own messages.
    static QString inboxName() { return QStringLiteral("Inbox"); }

    explicit Maildir(QString root) : m_root(std::move(root)) {}
    const QString& root() const { return m_root; }

    // Creates the root's tmp/new/cur when missing.
    Outcome<void> open();
    // The folders other than the Inbox, in name order, with their stored case.
    QStringList folderNames() const;
    // The folder's directory, or empty when the folder does not exist ("Inbox" is the root).
    QString folderPath(const QString& folder) const;
    // Creates the folder when missing; answers its directory. Fails when the name is not a usable
    // folder name ('/', a leading '.', control characters) or it can't be made.
    Outcome<QString> ensureFolder(const QString& folder);

    // Ids of the folder's messages, oldest delivery first.
    QStringList messageIds(const QString& folder) const;
    // The message file's path, or empty.
    QString messagePath(const QString& folder, const QString& id) const;
    // Stores the raw message in the folder (tmp, flush, rename into new). Answers the id. A given
    // delivery time is kept as the file's time.
    Outcome<QString> addMessage(const QString& folder, const QByteArray& raw, const QDateTime& delivered = {});
    // Stores the message `produce` hands over piece by piece as addMessage does, never holding it
    // whole. Nothing is written before its first piece; the producer's failure is answered as it
    // is, and nothing of the message is left.
    Outcome<QString> addMessageFrom(const QString& folder, const MimeProducer& produce,
                                    const QDateTime& delivered = {});
    // Copies a message into another folder (keeping its delivery time) and answers the new id.
    Outcome<QString> copy(const QString& folder, const QString& id, const QString& target);
    // Moves a message into another folder under its id in one rename (its delivery time kept),
    // making the folder when missing: no run can find it in both folders, or in neither.
    Outcome<void> move(const QString& folder, const QString& id, const QString& target);
    Outcome<void> remove(const QString& folder, const QString& id);

    // Claims the message for this sender (see the file header). Answers the claimed file's path;
    // fails Busy while a sender of this computer that holds it runs, or another computer's claim
    // is younger than `limitSecs` (by the clock seam); NotFound when the message is gone. An older
    // claim of another computer, or one whose sender on this computer has ended, is taken over,
    // in the state it was in.
    Outcome<QString> claim(const QString& folder, const QString& id, qint64 limitSecs);
    // Marks this sender's claim as being handed to the server (one rename), just before the
    // server is told the mail is complete. Answers the new path. The mark is durable only once
    // syncHanding ran: the sender calls it as soon as the end of the mail went, while the server
    // answers.
    Outcome<QString> markHanding(const QString& claimedPath);
    Outcome<void> syncHanding(const QString& handingPath);
    // True when the claim says an earlier sender was handing the mail to the server.
    [[nodiscard]] static bool beingHanded(const QString& claimedPath);
    // Puts a claimed message back under its id, queued as before.
    Outcome<void> release(const QString& folder, const QString& id, const QString& claimedPath);
    // Renames a claimed message into the folder under its id, in one step (its delivery time
    // kept): a sent mail's move to Sent Items, so no run can find it queued after that step.
    Outcome<void> moveClaimed(const QString& claimedPath, const QString& id, const QString& target);
    // Writes a claimed message anew in place of its claim, in one rename (its delivery time kept):
    // `prefix` (header lines) before it, without the lines of the `dropped` header fields. Whatever
    // ends the process meanwhile, the claim holds the message as it was or as it is now. The file
    // is copied as far as the size it had when it was opened; one that grew shorter meanwhile fails
    // Mail, and the claim stays as it was.
    Outcome<void> rewriteClaimed(const QString& claimedPath, const QByteArray& prefix,
                                 const QList<QByteArray>& dropped);
    // Copies the file of a message into the folder piece by piece, keeping its delivery time, with
    // `prefix` (header lines) before it and without the lines of the `dropped` header fields, as
    // far as the size it had when it was opened (as rewriteClaimed copies it); the new id.
    Outcome<QString> copyFile(const QString& path, const QString& target, const QByteArray& prefix = {},
                              const QList<QByteArray>& dropped = {});
    // Removes the file of a message (a claimed one).
    Outcome<void> removeFile(const QString& path);
    // Ids of the folder's messages that a sender has claimed (whether or not it is still alive).
    QStringList claimedIds(const QString& folder) const;

private:
    QString m_root;
};

}  // namespace tavro::platform
