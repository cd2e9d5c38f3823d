#include "mailintake/unreadablemail.h"

#include "mailintake/mailfolders.h"
#include "platform/claimant.h"
#include "platform/durablefile.h"
#include "platform/mimeshape.h"
#include "platform/paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace tavro {

namespace {

QString markFolder() { return platform::userDataFolder() + QStringLiteral("/Reading"); }

}  // namespace

MailReadingMark::MailReadingMark(const QString& store, const QString& folder, const QString& id)
{
    const QByteArray named =
        (QFileInfo(store).absoluteFilePath() + QLatin1Char('\n') + folder.toCaseFolded() + QLatin1Char('\n') + id)
            .toUtf8();
    m_path = markFolder() + QLatin1Char('/')
             + QString::fromLatin1(QCryptographicHash::hash(named, QCryptographicHash::Sha256).toHex());
}

bool MailReadingMark::leftUnfinished() const
{
    // The folder is the account's own (mode 0700): no other account can have put a mark there.
    QFile mark(m_path);
    if (!platform::durable::openRegular(mark))
        return false;
    const QString claimant = QString::fromUtf8(mark.read(1024)).trimmed();
    return platform::claimantState(claimant) != platform::ClaimantState::AliveHere;
}

Outcome<void> MailReadingMark::write() const
{
    if (auto own = platform::ownFolder(markFolder()); !own)
        return own.failure();
    remove();
    // Not synced: a run that ends keeps what it wrote, and a mark lost with the power only has
    // the mail read again, which did not end that run.
    return platform::durable::append(m_path, platform::claimantName().toUtf8() + '\n', {},
                                     platform::durable::Sharing::Private);
}

void MailReadingMark::remove() const { ::unlink(QFile::encodeName(m_path).constData()); }

bool fnSetMailAside(MailSession& session, const QString& id, const QString& reason, const MailboxErrorSink& error)
{
    const QString inbox = platform::Maildir::inboxName();
    platform::Maildir* store = session.store();
    QString subject;
    if (QFile file(store ? store->messagePath(inbox, id) : QString()); platform::durable::openRegular(file))
        subject = platform::rawMimeSubject(file);
    const QString named = QStringLiteral("The mail \"%1\" (%2) can't be read: %3").arg(subject, id, reason);
    const Outcome<void> moved = store ? store->move(inbox, id, kMailUnreadableFolder)
                                      : Failure::of(Fault::Mail, QStringLiteral("the mailbox is not open"));
    if (!moved) {
        error(named + QStringLiteral("; it stays in the Inbox, as it can't be set aside: ") + moved.error());
        return false;
    }
    error(named + QStringLiteral("; it is set aside in \"%1\" of the mailbox").arg(kMailUnreadableFolder));
    return true;
}

}  // namespace tavro
