#include "mailintake/mailboxcheck.h"

#include "datalayer/filehelpers.h"
#include "datalayer/runlock.h"
#include "datalayer/syshelpers.h"
#include "datalayer/unitofwork.h"
#include "datalayer/winhelpers.h"
#include "intake/inboundfolder.h"
#include "mail/mailcheckstate.h"
#include "mail/spooler.h"
#include "mail/submissionslogon.h"
#include "mailintake/checkstate.h"
#include "mailintake/loopbackmail.h"
#include "mailintake/subjectkey.h"
#include "mailintake/unreadablemail.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/version.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/mailclient.h"
#include "store/statuslog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace tavro {

namespace {

InboundFolderProcessor& folderProcessor()
{
    static InboundFolderProcessor processor;
    return processor;
}

QSet<QString>& refusedLogged()
{
    static QSet<QString> ids;
    return ids;
}

// Writes attachment `index` of the mail as `name` into the folder so that it is durable before
// the caller deletes the mail: a temporary name, the size checked, synced, then linked to its
// name, which fails when a file of that name is already there. False with a logged reason.
[[nodiscard]] bool savePackageDurably(const MailMessage& mail, qint32 index, const QString& folder, const QString& name)
{
    const QString target = QDir(folder).filePath(name);
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        logLine(QStringLiteral("Package ") + name + QStringLiteral(" is already waiting in the inbound folder"), true);
        return false;
    }
    // A fresh, unguessable name in the shared folder: no link or FIFO can be waiting there for it.
    const QString tempName = QFileInfo(platform::durable::temporaryNameFor(target)).fileName();
    const Outcome<QString> writtenFile = mail.WriteToFile(index, folder, tempName);
    if (!writtenFile) {
        logLine(QStringLiteral("fnSaveEmailAttachments:") + writtenFile.error(), true);
        return false;
    }
    const QString written = *writtenFile;
    auto fail = [&](const QString& reason) {
        ignoreOutcome(platform::durable::remove(written));  // gone already when place() refused
        logLine(QStringLiteral("fnSaveEmailAttachments:") + name + QStringLiteral(" - ") + reason, true);
        return false;
    };
    const qint64 expected = mail.Attachments().at(index - 1).size;
    if (QFileInfo(written).size() != expected)
        return fail(QStringLiteral("the written file is %1 bytes, the attachment %2")
                        .arg(QFileInfo(written).size())
                        .arg(expected));
    // place() never replaces an existing name: a package that arrived meanwhile is kept.
    if (auto placed = platform::durable::place(written, target); !placed)
        return fail(placed.kind() == Fault::Refused ? QStringLiteral("a package of that name is already waiting")
                                                    : placed.error());
    fnNotePackageWrittenWhole(target);
    return true;
}

[[nodiscard]] bool keyedSubject(const QString& subject)
{
    return subject.startsWith(QLatin1Char('{')) && subject.contains(QLatin1Char('}'));
}

[[nodiscard]] bool loopbackSubject(const QString& subject)
{
    return subject.contains(QStringLiteral("[[LOOPBACKTEST]]"), Qt::CaseInsensitive);
}

// The attachment's name as the sender wrote it, upper-cased and trimmed; one the tag reads empty
// falls back to the file name.
QString rawAttachmentName(const MailMessage& mail, qint32 index, quint32 tag)
{
    return mail.attachmentName(index, tag).valueOr(QString()).toUpper().trimmed();
}

// Only the file name of what the sender wrote is ever used.
QString packageFileName(const QString& raw) { return fnSafeAttachmentName(raw).value_or(QString()); }

[[nodiscard]] bool isPackageName(const QString& name)
{
    return fnReturnExtension(name).compare(QStringLiteral(".QVX"), Qt::CaseInsensitive) == 0;
}

// Whether the mail is for the server as fnSaveEmailAttachments judges it, told without saving
// anything: a keyed mail with a package attachment, or a loopback request.
[[nodiscard]] bool mailIsForServer(const MailMessage& mail)
{
    const QString subject = mail.Subject.trimmed();
    if (!keyedSubject(subject))
        return loopbackSubject(subject);
    const quint32 tag = fnAttachNameTag();
    for (qint32 i = 1; i <= mail.Attachments().size(); ++i)
        if (isPackageName(packageFileName(rawAttachmentName(mail, i, tag))))
            return true;
    return false;
}

}  // namespace

// --- the folder processor hook -----------------------------------------------------------------

void setInboundFolderProcessor(InboundFolderProcessor processor) { folderProcessor() = std::move(processor); }

void resetInboundFolderProcessor() { folderProcessor() = {}; }

// --- what both mailbox checks share ------------------------------------------------------------

[[nodiscard]] bool subWarnAcceptedSenders()
{
    if (!fnAcceptedSenders().isEmpty())
        return false;
    // The day's log whatever [LOGFILES] says, and the run's output: an office that meant to list its
    // senders reads it after any scheduled run.
    platform::logBoxLine(QStringLiteral("No accepted senders are set for the submissions mailbox (")
                             + acceptedSendersKey() + QStringLiteral("): mail from every sender is taken in"),
                         false);
    return true;
}

[[nodiscard]] bool fnMailSenderAccepted(const MailMessage& mail)
{
    const QString address = mail.Fields(PR_SENDER_EMAIL_ADDRESS).valueOr(QString());
    if (fnSenderAccepted(address))
        return true;
    if (!refusedLogged().contains(mail.id())) {
        refusedLogged().insert(mail.id());
        logLine(QStringLiteral("Mail from ") + (address.isEmpty() ? QStringLiteral("(no sender)") : address)
                    + QStringLiteral(" is not from an accepted sender so leaving in place: ")
                    + fnMailText(mail.Subject.trimmed()),
                true);
    }
    return false;
}

quint32 fnAttachNameTag()
{
    const double tag = mailClientSettings().gdblAttachLongName;
    return tag > 0 ? static_cast<quint32>(tag) : PR_ATTACH_LONG_FILENAME;
}

Outcome<IntakeLock> takeIntakeLock(const QString& checkType)
{
    auto busy = std::make_unique<MailCheckBusy>();
    if (!busy->acquired()) {
        const QString text = QStringLiteral("A previous In-Box Check is already in progress");
        subLogError(checkType, text, platform::Clock::now(), QStringLiteral("n/a"),
                    QStringLiteral("InBox Check Aborted"));
        return Failure::of(Fault::Busy, text);
    }
    // The same across processes and computers: a check elsewhere takes the same mails, and the
    // folder scan at the check's end takes this lock too.
    Outcome<RunLock> lock = RunLock::acquire(RunLockKind::Intake, generalSettings().gstrQVXInboundPath);
    if (!lock) {
        subLogError(checkType,
                    lock.kind() == Fault::Busy ? QStringLiteral("A previous In-Box Check is already in progress")
                                               : lock.error(),
                    platform::Clock::now(), QStringLiteral("n/a"), QStringLiteral("InBox Check Aborted"));
        return lock.failure();
    }
    return IntakeLock{std::move(busy), std::move(*lock)};
}

void subLogCheckStart(const QString& checkType)
{
    logLine(QStringLiteral("Checking MailBox with version ") + platform::versionText());
    (void)subWarnAcceptedSenders();  // only whether it said so
    const QString type = checkType.toUpper();
    if (type == QStringLiteral("SUBMISSION"))
        logLine(QStringLiteral("Starting a check for Submissions"));
    else if (type == QStringLiteral("TRACKING"))
        logLine(QStringLiteral("Starting a check for Tracking Requests"));
    else if (type.isEmpty())
        logLine(QStringLiteral("Starting a full MailBox Check"));
}

void subRunMailboxStartCommand(const MailboxErrorSink& error)
{
    const MailClientSettingsValues& options = mailClientSettings();
    if (options.gstrSubInit.trimmed().isEmpty())
        return;
    if (!subRunAndWait(options.gstrSubInit))
        error(QStringLiteral("the start command failed: ") + options.gstrSubInit);
    subWaitSeconds(3);
}

namespace {

// Send/Receive of the check's session. Each mail it did not send (left queued, refused, set aside)
// and a failed receive step were named by the session's own line (the mails a held-back server
// keeps, once a run): they fail the check without another line. A session not logged on said
// nothing.
void deliverQueued(MailSession& session, const MailboxErrorSink& error)
{
    if (auto delivered = session.DeliverNow(); !delivered)
        error(session.loggedOn() ? QString() : delivered.error());
}

// What the Outbox holds is sent by Send/Receive ([RUNDELIVERY]) or by the spooler wait
// ([CHECKSPOOLER]); with both off nothing else here would ever send what an earlier run left
// queued (a receipt whose server was down), where the mail client's own spooler sent it in the
// background of any session. The check's session stands in for that spooler: it sends the Outbox
// as the Inbox opens, before the walk, and once more as the Inbox closes, after what the walk
// queued.
[[nodiscard]] bool spoolerSendsInBackground()
{
    const MailClientSettingsValues& options = mailClientSettings();
    return !options.gblnRunDelivery && !options.gblnCheckSpooler;
}

void backgroundSend(MailSession& session, const MailboxErrorSink& error)
{
    logLine(QStringLiteral("Sending the Outbox of ") + session.Name()
            + QStringLiteral(" as the mail spooler does (Send/Receive is off)"));
    deliverQueued(session, error);
}

}  // namespace

QStringList subOpenInbox(MailSession& session, const MailboxErrorSink& error)
{
    const MailClientSettingsValues& options = mailClientSettings();
    logLine(QStringLiteral("Opened Inbox :") + session.Name());
    if (options.gblnRunDelivery) {
        logLine(QStringLiteral("Running Delivery :") + session.Name());
        deliverQueued(session, error);
        logLine(QStringLiteral("Just run Send/Receive "));
    } else if (spoolerSendsInBackground()) {
        backgroundSend(session, error);
    } else {
        logLine(QStringLiteral("Send/Receive is off: the spooler wait sends the Outbox of ") + session.Name());
    }
    QStringList inbox = session.messageIds(platform::Maildir::inboxName());
    if (inbox.size() > 32767)
        inbox.resize(32767);
    if (!inbox.isEmpty())
        logLine(QStringLiteral("There are ") + QString::number(inbox.size()) + QStringLiteral(" items in the inbox"));
    else
        logLine(QStringLiteral("No messages for ") + session.Name());
    return inbox;
}

std::optional<MailMessage> subReadInboxMail(MailSession& session, const QString& id, const MailboxErrorSink& error)
{
    const LoadedMail loaded = session.readInReaderNamed(platform::Maildir::inboxName(), id);
    const Outcome<MailMessage>& mail = loaded.mail;
    if (mail)
        return *mail;
    if (mail.kind() == Fault::NotFound)
        // Gone since the Inbox was listed (another client took it): nothing of it to judge.
        logLine(QStringLiteral("Mail item no longer in the Inbox: ") + mail.error());
    else if (!platform::mailItselfAtFault(mail.failure()))
        error(QStringLiteral("The mail ") + platform::typedWord(id)
              + QStringLiteral(" is left in the Inbox for a later check, as it can't be read now: ") + mail.error());
    else if (!fnSetMailAside(session, id, loaded.unreadSubject, mail.error(), error))
        logLine(QStringLiteral("The mail ") + platform::typedWord(id)
                + QStringLiteral(" is tried again by the next check"));
    return std::nullopt;
}

QString fnMailText(const QString& text)
{
    return text.size() <= kMailTextShown ? text : text.left(kMailTextShown) + QStringLiteral("...");
}

void subLogAttachmentsNotNamed(qsizetype attachments)
{
    if (attachments > kAttachmentsNamed)
        logLine(QString::number(attachments - kAttachmentsNamed)
                + QStringLiteral(" more attachments of the mail are not named here"));
}

void subCloseInbox(MailSession& session, const MailboxErrorSink& error)
{
    const MailClientSettingsValues& options = mailClientSettings();
    if (options.gblnRunDelivery)
        deliverQueued(session, error);
    else if (spoolerSendsInBackground())
        backgroundSend(session, error);
    if (options.gblnCheckSpooler)
        ignoreOutcome(subSpoolerWait(session));  // a mail left queued is logged by the wait and goes later
    session.Logoff();
}

// --- the refused-sender log --------------------------------------------------------------------

void resetRefusedSenderLog() { refusedLogged().clear(); }

// --- one mail -----------------------------------------------------------------------------------

namespace {

// Saves package attachment `index` of the mail under `name` into the inbound folder, once per
// name; a save that fails marks the mail.
void savePackage(const MailMessage& mail, qint32 index, const QString& name, QSet<QString>& savedNames,
                 SavedAttachments& saved)
{
    const QString inbound = generalSettings().gstrQVXInboundPath;
    const QString target = inbound + name;
    if (savedNames.contains(name.toCaseFolded())) {
        logLine(QStringLiteral("Attachment ") + fnMailText(name)
                + QStringLiteral(" skipped: this mail already gave a package of that name"));
        return;
    }
    // Without the inbound folder nothing can be saved: the mail stays for a later check.
    if (!subMakePath(target)) {
        logLine(QStringLiteral("fnSaveEmailAttachments:The inbound folder ") + inbound
                    + QStringLiteral(" can't be made; ") + fnMailText(name) + QStringLiteral(" was not saved"),
                true);
        saved.saveFailed = true;
        return;
    }
    QString message;
    if (savePackageDurably(mail, index, inbound, name) && fnFileExists(target, message)) {
        ++saved.count;
        savedNames.insert(name.toCaseFolded());
    } else {
        saved.saveFailed = true;
    }
}

}  // namespace

SavedAttachments fnSaveEmailAttachments(MailMessage& mail)
{
    SavedAttachments saved;
    const QString inbound = generalSettings().gstrQVXInboundPath;
    const QString subject = mail.Subject.trimmed();
    logLine(QStringLiteral("Calculating Mailtype -") + fnMailText(subject));

    if (keyedSubject(subject)) {
        logLine(QStringLiteral("Mail appears to be for Tavro {}"));
        logLine(QStringLiteral("Resolved subject =") + fnMailText(ResolveSubject(subject).key));
        const qsizetype n = mail.Attachments().size();
        if (n == 0)
            return saved;
        logLine(QStringLiteral("There are ") + QString::number(n) + QStringLiteral(" Attachments"));
        const quint32 tag = fnAttachNameTag();
        // A name this mail already gave a package is the same package again (names are taken in
        // upper case): saving it would fail as "already waiting" and keep the mail, whose next
        // check would then bring the first package a second time.
        QSet<QString> savedNames;
        for (qint32 i = 1; i <= n; ++i) {
            const bool named = i <= kAttachmentsNamed;
            const QString raw = rawAttachmentName(mail, i, tag);
            if (named)
                logLine(QStringLiteral("Attachment Name:") + fnMailText(raw) + QStringLiteral("-Using Field:")
                        + QString::number(tag));
            const QString name = packageFileName(raw);
            if (isPackageName(name)) {
                saved.notForServer = false;
                savePackage(mail, i, name, savedNames, saved);
                continue;
            }
            if (!named)
                continue;
            if (fnReturnExtension(name).compare(QStringLiteral(".CAB"), Qt::CaseInsensitive) == 0)
                logLine(QStringLiteral("***** This is an old style application and not handled by this version  ****"),
                        true);
            else
                logLine(QStringLiteral("Invalid File Type attachment...It has been ignored"));
            logLine(QStringLiteral("File not extracted"));
        }
        subLogAttachmentsNotNamed(n);
        return saved;
    }

    if (loopbackSubject(subject)) {
        const QString path = inbound + QStringLiteral("LOOPBACK.TXT");
        // A request still waiting is never replaced (the file is made exclusively): this mail stays
        // until it has been answered.
        const Outcome<void> written = !subMakePath(path)
                                          ? Failure::of(Fault::File, QStringLiteral("the inbound folder ") + inbound
                                                                         + QStringLiteral(" can't be made"))
                                          : subWriteLoopbackFile(path, subject, mail.Text);
        if (written) {
            logLine(QStringLiteral("Loopback Call File Created"));
            saved.notForServer = false;
        } else {
            logLine(QStringLiteral("ERR:Loopback call file extract/creation failed: ") + written.error());
            saved.saveFailed = true;
        }
    }
    return saved;
}

// --- the check ----------------------------------------------------------------------------------

namespace {

// Deletes a mail once what it became is committed; a failed commit keeps it for the next check.
void deleteMail(MailMessage& mail, UnitOfWork& work, CheckState& check)
{
    if (auto committed = work.commit(); !committed) {
        check.error(committed.error());
        return;
    }
    if (auto deleted = mail.Delete(); !deleted)
        check.error(deleted.error());
}

// One mail of the Inbox: saved and deleted, left in place, or deleted as not for the server.
// Its database work is one unit, committed before the mail goes.
void judgeMail(MailMessage& mail, CheckState& check)
{
    UnitOfWork work;
    // The sender rule judges only mails for the server: a foreign mail in a shared mailbox is
    // left in place (or deleted with [DELETEALLMAILS]) as not for the server, without an error.
    if (mailIsForServer(mail) && !fnMailSenderAccepted(mail)) {
        ignoreOutcome(work.commit());  // the refusal's log rows
        return;
    }
    const SavedAttachments saved = fnSaveEmailAttachments(mail);
    if (saved.saveFailed) {
        logLine(QStringLiteral("Extract failed so leaving email in place"));
        check.ok = false;
    } else if (saved.notForServer) {
        if (mailClientSettings().gblnDeleteAllMails) {
            logLine(QStringLiteral("Mail is not for TVQ, option is set to Delete"));
            deleteMail(mail, work, check);
        } else {
            logLine(QStringLiteral("Mail is not for TVQ so leaving in place"));
        }
    } else {
        logLine(QStringLiteral("Deleting email on successfull process"));
        deleteMail(mail, work, check);
    }
    ignoreOutcome(work.commit());  // what a kept mail's steps wrote (its log rows) stays
}

// Send/Receive, the walk of the Inbox from its last mail, Send/Receive again, and the log-off.
void walkInbox(MailSession& session, CheckState& check)
{
    const MailboxErrorSink error = [&check](const QString& description) { check.error(description); };
    logLine(QStringLiteral("Using mail profile ") + session.Name());
    const QStringList inbox = subOpenInbox(session, error);
    for (qsizetype i = inbox.size(); i >= 1; --i) {
        logLine(QStringLiteral("Selecting mail item (") + QString::number(i) + QLatin1Char(')'));
        // One mail read at a time, and let go before the next: a full Inbox costs one mail's memory.
        if (std::optional<MailMessage> mail = subReadInboxMail(session, inbox.at(i - 1), error))
            judgeMail(*mail, check);
    }
    subCloseInbox(session, error);
}

}  // namespace

[[nodiscard]] bool subCheckMailBox(const QString& checkType)
{
    const Outcome<IntakeLock> lock = takeIntakeLock(checkType);
    if (!lock)
        return false;
    // With [CHECKSPOOLER], what the submissions mailbox still has queued leaves first (the wait has
    // its limit, and a run without a window only logs it).
    subSpoolerWaitForSubmissions();
    const CheckWindowBusy busy;  // the main window in front, busy to the end of the folder scan
    CheckState check{checkType};
    subLogCheckStart(checkType);
    if (!mailClientSettings().gstrSubInit.trimmed().isEmpty())
        subSpoolerWaitForSubmissions();
    subRunMailboxStartCommand([&check](const QString& description) { check.error(description); });
    MailSession session;
    if (auto logon = logOnToSubmissions(session))
        walkInbox(session, check);
    else
        check.error(logon.error());
    logLine(QStringLiteral("Completed MailBox check ") + platform::Clock::now().toString(QStringLiteral("hh:mm:ss")));

    logLine(QStringLiteral("About to process QVX Inbound Folder"));
    const bool processed = folderProcessor() ? folderProcessor()(session) : subProcessQVXFolder(&session);
    if (!processed)
        check.ok = false;
    logLine(QStringLiteral("Submission Mailbox Check Complete"));
    return check.ok;
}

}  // namespace tavro
