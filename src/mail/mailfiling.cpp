/*
 * Moves a received mail into a named folder, or forwards it to a list of addresses. Both functions
 * work through the session layer and answer true only when the whole job is done. Their local
 * helper logs a description and returns false, so a failing step can log and leave in one
 * statement.
 */
#include "mail/mailfiling.h"

#include "datalayer/texthelpers.h"
#include "mail/mailaddress.h"
#include "store/mailclient.h"
#include "store/statuslog.h"

namespace tavro {

[[nodiscard]] bool MoveToCDOFolder(MailSession& session, MailMessage& message, const QString& folderName)
{
    const auto failed = [](const QString& description) {
        subLogStatus(QStringLiteral("MOVETOCDOFOLDER:There was a problem moving a message to a folder ") + description,
                     StatusWindow::None, true);
        return false;
    };
    if (!session.loggedOn())
        return failed(QStringLiteral("The mail session is not logged on"));
    for (const QString& store : session.InfoStores()) {
        if (store.compare(kPersonalFolders, Qt::CaseInsensitive) != 0)
            continue;
        QString found;
        // An existing folder is used under its own spelling, so asking for "done" finds "Done" and
        // creates no second folder.
        for (const QString& folder : session.Folders())
            if (folder.compare(folderName, Qt::CaseInsensitive) == 0)
                found = folder;
        if (found.isEmpty()) {
            if (auto added = session.addFolder(folderName); !added)
                return failed(added.error());
            found = folderName;
        }
        // The copy is made durable before the original is deleted (MoveTo).
        Outcome<MailMessage> moved = message.MoveTo(found);
        if (!moved)
            return failed(moved.error());
        // From here the caller's message is the copy in the new folder; the original it stood for
        // is gone.
        message = *moved;
        return true;
    }
    return false;
}

[[nodiscard]] bool subForwardMail(MailSession& /*session*/, const MailMessage& message, const QString& name,
                                  const QString& address)
{
    const auto failed = [](const QString& description) {
        subLogStatus(QStringLiteral("subForwardMail:") + description, StatusWindow::None, true);
        return false;
    };
    MailMessage forward = message.Forward();
    if (!forward.isValid())
        return failed(QStringLiteral("The forwarding message could not be made"));
    forward.Text = message.Text;
    forward.Subject = QStringLiteral("FW: ") + message.Subject;
    // The address is BADEMAILSTO, a list: each address of it is a recipient.
    const MailClientSettingsValues& mc = mailClientSettings();
    const QStringList addresses = fnAddressList(address);
    if (addresses.isEmpty())
        return failed(QStringLiteral("No mail address to forward to"));
    // All addresses are built before anything is sent, so a single one that can't be built stops
    // the forward for everyone on the list.
    for (const QString& one : addresses) {
        QString built;
        if (!fnDefineMailAddress(mc.gstrInternetMail, mc.gblnSmtp, one, built, QStringLiteral(" subForwardMail"))
            || !fnTemplateMadeAddress(one, built, QStringLiteral(" subForwardMail")))
            return failed(QStringLiteral("The address %1 can't be built").arg(one));
        MailRecipientEntry& to = forward.addRecipient();
        to.Name = addresses.size() == 1 ? name : one;
        to.Address = built;
    }
    if (const SendOutcome sent = forward.Send(true, false); !sent) {
        // The original stays for the next check, which forwards it again: a copy left queued in
        // the Outbox would reach the address a second time with the next Send/Receive.
        if (forward.folder() == kOutboxName) {
            // The helper is called here just to log; its answer is dropped, and the send's own
            // error is still reported below.
            if (auto withdrawn = forward.Delete(); !withdrawn)
                failed(QStringLiteral("The queued forward was not withdrawn: ") + withdrawn.error());
        }
        return failed(sent.error());
    }
    return true;
}

}  // namespace tavro
