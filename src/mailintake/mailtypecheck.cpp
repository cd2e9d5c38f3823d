/*
 * Runs one pass over a mailbox and passes each mail to the function held for its kind.
 * subCheckMailBoxByMailType takes the lock, lets queued mail leave, logs on and walks the Inbox;
 * TavroReturnMailType sorts each mail by its subject and attachment names, and dispatch decides
 * whether this check type acts on it. The functions come from one shared table that can be
 * replaced. A CheckState carries the result through the pass, so a mail that fails lowers the
 * answer without ending the loop.
 */
#include "mailintake/mailtypecheck.h"

#include "datalayer/runlock.h"
#include "datalayer/texthelpers.h"
#include "datalayer/winhelpers.h"
#include "mail/mailcheckstate.h"
#include "mail/mailfiling.h"
#include "mail/spooler.h"
#include "mailintake/checkstate.h"
#include "mailintake/mailactions.h"
#include "mailintake/mailboxcheck.h"
#include "mailintake/planningmail.h"
#include "mailintake/subjectkey.h"
#include "mailintake/submissionmail.h"
#include "mailintake/trackingrequest.h"
#include "platform/clock.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/statuslog.h"

#include <QDateTime>

namespace tavro {

namespace {

// The submission action takes a third argument that the table's signature has no room for, so a
// lambda supplies it.
MailTypeActions defaultActions()
{
    MailTypeActions actions;
    // Receipts go once the mail has been filed.
    actions.submission = [](MailSession& session, MailMessage& mail) {
        return subActionSubmissions(session, mail, true);
    };
    actions.planning = subActionSubPlanning;
    actions.tracking = subActionTracking;
    return actions;
}

// The table is built on first use and returned by reference, so what the set and reset functions
// change is what dispatch calls next.
MailTypeActions& actions()
{
    static MailTypeActions current = defaultActions();
    return current;
}

// The profile by check type; the default profile for the others and for an account
// without one.
const MailAccount* checkAccount(const QString& type)
{
    const MailAccountsValues& accounts = mailAccounts();
    const MailAccount* account = nullptr;
    // The comparison is exact, so callers pass the type in upper case. An empty type shares the
    // submissions mailbox, while "PLANNING" matches no branch and gets the default profile.
    if (type == QStringLiteral("SUBMISSION") || type.isEmpty())
        account = &accounts.gudtSubmissionsMailbox;
    else if (type == QStringLiteral("TRACKING"))
        account = &accounts.gudtTrackingMailbox;
    else if (type == QStringLiteral("INFO"))
        account = &accounts.gudtInformationMailbox;
    // An account with a blank user name counts as none.
    return account && !account->EmailUserName.isEmpty() ? account : nullptr;
}

// The spooler wait and the check both log on through here, so they reach the same mailbox for the
// same type.
Outcome<void> logOnToMailbox(MailSession& session, const QString& type)
{
    if (const MailAccount* account = checkAccount(type))
        return session.Logon(account->EmailUserName, account->EmailPassword);
    return session.Logon();
}

// With [CHECKSPOOLER], what the mailbox still has queued leaves before the check logs on, so a
// mail queued by an earlier run goes out once, before this run queues anything.
void spoolerWaitBeforeLogon(const QString& type)
{
    if (!mailClientSettings().gblnCheckSpooler)
        return;
    // The wait has a session of its own, logged off before the check's session logs on.
    MailSession queued;
    if (!logOnToMailbox(queued, type))
        return;  // the check's own logon reports it
    ignoreOutcome(subSpoolerWait(queued));  // a mail left queued is logged by the wait and goes later
    queued.Logoff();
}

[[nodiscard]] bool isLoopbackRequest(const MailMessage& mail)
{
    // The marker may stand anywhere in the subject and in any case.
    return mail.Subject.trimmed().contains(QStringLiteral("[[LOOPBACKTEST]]"), Qt::CaseInsensitive);
}

// An unknown mail: forwarded to BADEMAILSTO and deleted once the forward went; kept otherwise.
void forwardUnknown(MailSession& session, MailMessage& mail, CheckState& check)
{
    const QString to = generalSettings().gstrBadEmailsTo.trimmed();
    // With no address to forward to, the mail stays where it is and the check doesn't fail for it.
    if (fnAddressList(to).isEmpty())
        return;  // blanks alone name nobody
    if (!subForwardMail(session, mail, to, to)) {
        check.ok = false;
        logLine(QStringLiteral("The mail was not forwarded to ") + to + QStringLiteral(" so leaving in place"));
        return;
    }
    // Reached only after the forward went, so a failed forward can't lose the mail.
    if (auto deleted = mail.Delete(); !deleted)
        check.error(deleted.error());
}

// The dispatch table.
void dispatch(MailSession& session, MailMessage& mail, const QString& mailType, const MailTypeFlags& flags,
              CheckState& check)
{
    // Several mails are left alone without counting as failures: those of a kind this check type
    // doesn't act on, and those whose sender isn't accepted.
    const QString type = check.checkType.toUpper();
    const bool all = type.isEmpty();
    // The live check takes these from the same Inbox; they are never answered here.
    if (flags.package || isLoopbackRequest(mail)) {
        logLine(QStringLiteral("Mail is for the In-Box Check so leaving in place"));
        return;
    }
    // Starts true so that a mail no action was called for doesn't lower the result.
    bool handled = true;
    if (mailType == kMailTypePlanning) {
        // Planning mails are also taken by the "SUBMISSION" check, not just by their own type.
        if (type == QStringLiteral("SUBMISSION") || type == QStringLiteral("PLANNING") || all) {
            if (fnMailSenderAccepted(mail))
                handled = actions().planning(session, mail);
        }
    } else if (mailType == kMailTypeSubmission) {
        if (type == QStringLiteral("SUBMISSION") || all) {
            if (fnMailSenderAccepted(mail))
                handled = actions().submission(session, mail);
        }
    } else if (mailType == kMailTypeTracking) {
        if (type == QStringLiteral("TRACKING") || all)
            handled = actions().tracking(session, mail);
    } else {
        // No check type is asked for here, so an "INFO" check, which matches none of the branches
        // above, still forwards unknown mails.
        forwardUnknown(session, mail, check);
    }
    if (!handled)
        check.ok = false;
}

}  // namespace

// An empty function means the default, not the one now in place: setting just tracking also puts
// submission and planning back to their defaults.
void setMailTypeActions(MailTypeActions replacement)
{
    MailTypeActions& current = actions();
    const MailTypeActions fallback = defaultActions();
    current.submission = replacement.submission ? replacement.submission : fallback.submission;
    current.planning = replacement.planning ? replacement.planning : fallback.planning;
    current.tracking = replacement.tracking ? replacement.tracking : fallback.tracking;
}

void resetMailTypeActions() { actions() = defaultActions(); }

// The flags are gathered in a local and copied out on each way out, so the caller's flags are set
// whatever the kind, and a null pointer is allowed.
void TavroReturnMailType(const MailMessage& mail, QString& mailType, MailTypeFlags* flagsOut)
{
    MailTypeFlags flags;
    const QString subject = mail.Subject.trimmed();
    logLine(QStringLiteral("Calculating Mailtype -") + fnMailText(subject));
    // The brace must be the first character after trimming: "Re: {AB12}" is UNKNOWN. Attachments
    // aren't looked at then, so the flags stay false, package included.
    if (!subject.startsWith(QLatin1Char('{')) || !subject.contains(QLatin1Char('}'))) {
        mailType = kMailTypeUnknown;
        if (flagsOut)
            *flagsOut = flags;
        return;
    }
    logLine(QStringLiteral("Mail appears to be for Tavro {}"));
    const SubjectKey key = ResolveSubject(subject);
    logLine(QStringLiteral("Resolved subject =") + fnMailText(key.key));
    if (!key.amendOption.isEmpty())
        logLine(QStringLiteral("Amend Option =") + fnMailText(key.amendOption));
    // The description files must bear the key as their name: for key "ab12" they are AB12.INV,
    // AB12.CSV and AB12.XML.
    const QString inv = key.key.toUpper() + QStringLiteral(".INV");
    const QString csv = key.key.toUpper() + QStringLiteral(".CSV");
    const QString xml = key.key.toUpper() + QStringLiteral(".XML");
    const QString planning = QStringLiteral("PLANNING.XML");

    const qsizetype count = mail.Attachments().size();
    // A key with no attachments is a tracking request, settled before any names are read.
    if (count <= 0) {
        mailType = kMailTypeTracking;
        if (flagsOut)
            *flagsOut = flags;
        return;
    }
    logLine(QStringLiteral("There are ") + QString::number(count) + QStringLiteral(" Attachments"));
    const quint32 tag = fnAttachNameTag();
    for (qint32 i = 1; i <= count; ++i) {
        // Every attachment counts; only the first are named in the log.
        const auto line = [named = i <= kAttachmentsNamed](const QString& text, bool isError = false) {
            if (named)
                logLine(text, isError);
        };
        const Outcome<QString> field = mail.attachmentName(i, tag);
        if (!field)
            line(QStringLiteral("TavroReturnMailType:") + field.error(), true);
        // A name that can't be read becomes empty and matches nothing, so the kind is then decided
        // by the other attachments alone.
        const QString raw = field.valueOr(QString());
        line(QStringLiteral("Attachment Name:") + fnMailText(raw) + QStringLiteral("-Using Field:")
             + QString::number(tag));
        const QString name = raw.toUpper().trimmed();
        auto is = [&name](const QString& wanted) { return name.compare(wanted, Qt::CaseInsensitive) == 0; };
        if (is(inv)) {
            flags.inv = true;
            line(QStringLiteral("INV FileExists"));
        } else if (is(csv)) {
            flags.csv = true;
            line(QStringLiteral("Original Information file exists"));
        } else if (is(xml)) {
            flags.xml = true;
            line(QStringLiteral("Forms Info File Exists"));
        } else if (is(planning)) {
            flags.planning = true;
            line(QStringLiteral("Planning Info File Found"));
        } else if (name.endsWith(QStringLiteral(".QVX"))) {
            // A package sets its flag without changing the kind; dispatch reads the flag before it
            // looks at the kind.
            flags.package = true;
        }
    }
    subLogAttachmentsNotNamed(count);
    // INV and CSV count only together, while XML is enough alone, and a submission wins over
    // planning. INV alone gives TRACKING; INV with PLANNING.XML gives PLANNING.
    if ((flags.inv && flags.csv) || flags.xml) {
        mailType = kMailTypeSubmission;
    } else if (flags.planning) {
        mailType = kMailTypePlanning;
    } else {
        mailType = kMailTypeTracking;
        logLine(QStringLiteral("Type is TRACKING by default"), true);
    }
    if (flagsOut)
        *flagsOut = flags;
}

// Answers true only if the lock was had and nothing lowered check.ok on the way.
[[nodiscard]] bool subCheckMailBoxByMailType(const QString& checkType)
{
    const Outcome<IntakeLock> lock = takeIntakeLock(checkType);
    // A refused check ends here, before any logon and without a SUBCHECK row.
    if (!lock)
        return false;
    spoolerWaitBeforeLogon(checkType.toUpper());
    const CheckWindowBusy busy;  // the main window in front, busy to the end of the folder scan
    CheckState check{checkType};
    // The sink holds a reference to check, so it must not be kept beyond this function.
    const MailboxErrorSink error = [&check](const QString& description) { check.error(description); };
    MailSession session;
    subLogCheckStart(checkType);
    if (!mailClientSettings().gstrSubInit.trimmed().isEmpty())
        spoolerWaitBeforeLogon(checkType.toUpper());
    subRunMailboxStartCommand(error);
    if (auto logon = logOnToMailbox(session, checkType.toUpper())) {
        logLine(QStringLiteral("Logged in with profile ") + session.Name());
        // Receipts an earlier check left due go first, once.
        const QString type = checkType.toUpper();
        // A receipt that can't be sent lowers the result, but the Inbox is still read.
        if ((type.isEmpty() || type == QStringLiteral("SUBMISSION")) && !subSendDueMailReceipts(session))
            check.ok = false;
        const QStringList inbox = subOpenInbox(session, error);
        // i counts from 1 for the log, hence i - 1 as the index: three mails are taken as 3, 2, 1.
        // The list was taken beforehand, so a mail moved or deleted on the way doesn't shift it.
        for (qsizetype i = inbox.size(); i >= 1; --i) {
            logLine(QStringLiteral("Selecting mail item (") + QString::number(i) + QLatin1Char(')'));
            std::optional<MailMessage> read = subReadInboxMail(session, inbox.at(i - 1), error);
            // A mail that can't be read ends its own turn only.
            if (!read)
                continue;
            MailMessage& mail = *read;
            QString mailType;
            MailTypeFlags flags;
            TavroReturnMailType(mail, mailType, &flags);
            logLine(QStringLiteral("Message is of type ") + mailType);
            dispatch(session, mail, mailType, flags, check);
        }
        subCloseInbox(session, error);
    } else {
        check.error(logon.error());
    }
    logLine(QStringLiteral("Completed MailBox check ") + platform::Clock::now().toString(QStringLiteral("hh:mm:ss")));
    // Written after a failed logon too, so the row shows that the check ran, not that it
    // succeeded.
    subLogError(QStringLiteral("SUBCHECK"), QStringLiteral("Submission Check Complete"), platform::Clock::now(),
                QStringLiteral("Checked on Profile ") + checkType, QStringLiteral("None"));
    return check.ok;
}

}  // namespace tavro
