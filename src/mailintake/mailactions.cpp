/*
 * Carries the steps that every intake mail goes through around its registration: reading the
 * sender and attachments, sending receipts, recording the mail and ending it. The steps share a
 * MailActionState, whose flags are only ever worsened here: a failure is logged where it happens
 * and clears accepted or sets bad or cancelled, and the caller decides from the flags. A mail is
 * recognised later by a hash of its id, stored as a package record. subMailMetAgain reads that
 * record to end or resume a mail seen before, and subSendDueMailReceipts serves the receipts still
 * marked due.
 */
#include "mailintake/mailactions.h"

#include "datalayer/filehelpers.h"
#include "datalayer/unitofwork.h"
#include "mail/mailfiling.h"
#include "mailintake/blanks.h"
#include "mailintake/mailfolders.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "store/generalsettings.h"
#include "store/mailclient.h"
#include "store/statuslog.h"
#include "submission/packagerecord.h"
#include "submission/receipts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace tavro {

void subLogMailStep(const MailActionState& state, const QString& text, bool isError)
{
    subLogStatus(state.subId + text, StatusWindow::None, isError);
}

// Looks only at the kind of the error and never touches state.bad, so a caller that must mark the
// submission bad does that itself. The failed call is not repeated here, not even after a new
// logon succeeds; accepted then keeps the value it had.
void subMailErrorTable(MailSession& session, MailActionState& state, const MailError& error)
{
    switch (error.kind) {
    case MailErrorKind::None:
    case MailErrorKind::NotFound:
        return;
    case MailErrorKind::UserCancel:
        subLogStatus(QStringLiteral("You cancelled"));
        state.cancelled = true;
        return;
    case MailErrorKind::LogonFailed:
        subLogStatus(QStringLiteral("Your Profiles are not configured correctly"), StatusWindow::None, true);
        state.accepted = false;
        return;
    case MailErrorKind::Busy:
    case MailErrorKind::Failed:
        subLogStatus(QStringLiteral("There is a problem with this system delivering mail") + error.description,
                     StatusWindow::None, true);
        // The mail system's own profile choice, as a logon without arguments.
        if (auto logon = session.Logon(); !logon) {
            const MailError failed = mailErrorOf(logon.failure());
            subLogStatus(state.routine + failed.description
                             + QStringLiteral("(%1)").arg(platform::mailErrorNumber(failed.kind)),
                         StatusWindow::None, true);
            state.accepted = false;
        }
        return;
    }
}

// The switch has no default, so a compiler can warn when a new Fault kind gets no number. The
// return after it covers a value outside the enumeration.
int fnMailStepErrorNumber(Fault kind)
{
    switch (kind) {
    case Fault::Failed:
        return 1000;
    case Fault::Refused:
        return 1001;
    case Fault::NotFound:
        return 1002;
    case Fault::Database:
        return 1003;
    case Fault::File:
        return 1004;
    case Fault::Mail:
        return 1005;
    case Fault::TimedOut:
        return 1006;
    case Fault::Busy:
        return 1007;
    case Fault::Deferred:
        return 1008;
    case Fault::Damaged:
        return 1009;
    case Fault::WrongPassword:
        return 1010;
    case Fault::OverLimit:
        return 1011;
    case Fault::Undeliverable:
        return 1012;
    case Fault::Unanswered:
        return 1013;
    }
    return 1000;
}

void subMailStepFailed(MailActionState& state, const QString& description, Fault kind)
{
    // Nothing is put between the routine and the description, so the routine has to bring its own
    // colon: "subActionSubmissions:" with the text "disk full" and Fault::File logs
    // "subActionSubmissions:disk full(1004)".
    subLogStatus(state.routine + description + QStringLiteral("(%1)").arg(fnMailStepErrorNumber(kind)),
                 StatusWindow::None, true);
    state.accepted = false;
}

void subMailStepFailed(MailActionState& state, const Failure& failure)
{
    subMailStepFailed(state, failure.text, failure.kind);
}

QString fnReadMailSenderAddress(MailSession& session, const MailMessage& mail, MailActionState& state)
{
    const double configured = mailClientSettings().gdblSenderEmail;
    // A configured tag above zero takes the place of the standard property; zero or less means
    // none is configured.
    const quint32 tag = configured > 0 ? static_cast<quint32>(configured) : PR_SENDER_EMAIL_ADDRESS;
    const Outcome<QString> address = mail.Fields(tag);
    if (address)
        return *address;
    // Only a missing property leads on to the sender's name. Another failure goes to the error
    // table and answers empty, without a second read from a mail system that is already failing.
    if (address.kind() != Fault::NotFound) {
        subMailErrorTable(session, state, mailErrorOf(address.failure()));
        return {};
    }
    subLogStatus(QStringLiteral("Couldn't find sender email address. Trying sender name"), StatusWindow::None, true);
    // The flag is cleared even when a name is found, so a non-empty answer alone doesn't mean the
    // mail can be accepted.
    state.accepted = false;
    return mail.Fields(PR_SENDER_NAME).valueOr(QString());
}

QString fnReadMailAttachmentName(MailSession& session, const MailMessage& mail, qint32 index, MailActionState& state)
{
    const double configured = mailClientSettings().gdblAttachLongName;
    const quint32 tag = configured > 0 ? static_cast<quint32>(configured) : PR_ATTACH_LONG_FILENAME;
    const Outcome<QString> name = mail.attachmentName(index, tag);
    if (!name)
        subMailErrorTable(session, state, mailErrorOf(name.failure()));
    // A name that can't be read comes back empty, and when the property is merely not found the
    // error table logs nothing, so the caller has to look at the answer itself.
    return name.valueOr(QString()).toUpper();
}

QString fnMailAttachmentFolder(const QString& subId)
{
    return fnSubmissionWorkFolder(subId) + QStringLiteral(".mail/");
}

// The checks run before anything touches the disk: first the name, then duplicates, then the
// folders. An empty answer always comes with state.bad set, whichever step failed.
QString fnSaveMailAttachment(MailSession& session, const MailMessage& mail, qint32 index, const QString& name,
                             QStringList& namesSeen, MailActionState& state)
{
    const auto refuse = [&state](const QString& why) {
        subLogMailStep(state, QStringLiteral(":") + why, true);
        state.bad = true;
        return QString();
    };
    const std::optional<QString> safe = fnSafeAttachmentName(name);
    // The name must already equal its safe form. One that would need changing is refused rather
    // than saved under a name the mail didn't give.
    if (!safe || *safe != name)
        return refuse(QStringLiteral("The attachment name \"%1\" is not a file name").arg(name));
    if (namesSeen.contains(name, Qt::CaseInsensitive))
        return refuse(QStringLiteral("Two attachments are named %1").arg(name));
    // Noted before the write, so a name whose save fails still counts as taken and a second
    // attachment of that name is refused.
    namesSeen << name;
    // The mail's own folder, closed to other accounts, inside its working folder.
    const QString folder = fnMailAttachmentFolder(state.subId);
    const Outcome<QString> work = fnReadySubmissionWorkFolder(state.subId);
    // The folder inside is made only once the working folder above it is ready; otherwise the
    // first failure is carried on as the reason.
    const Outcome<void> ready = work ? platform::ownFolder(folder) : Outcome<void>(work.failure());
    if (!ready)
        return refuse(
            QStringLiteral("The folder %1 can't be made: %2").arg(platform::typedWord(folder), ready.error()));
    // An earlier file of the name is replaced; one that can't be is never taken for this mail's.
    const Outcome<QString> path = mail.WriteToFile(index, folder, name);
    if (!path) {
        // Set here because the error table leaves bad alone and does nothing at all for a property
        // not found.
        state.bad = true;
        subMailErrorTable(session, state, mailErrorOf(path.failure()));
        return {};
    }
    return *path;
}

// The two answers are independent. A receipt that went but whose row could not be saved gives ok
// false and receiptWent true, so ok false is no reason to send the receipt again.
MailReceiptsSent subSendMailReceipts(MailSession& session, SubLogRecord& submission, const MailActionState& state,
                                     bool progressLines)
{
    if (progressLines)
        subLogMailStep(state, QStringLiteral(":Sending Client Receipt"));
    // Each failure is logged where it happens.
    const ReceiptOutcome receipt = SendReceipt(session, submission, EarlierReceiptMail::Reuse);
    if (!receipt.went())
        return {false, false};
    bool ok = receipt.ok();
    // A failed save is remembered but doesn't hold back the web-site confirmation, as the receipt
    // has already gone.
    if (!subSaveSubLog(submission))
        ok = false;
    if (generalSettings().gblnSendWebsiteReceipts) {
        if (progressLines)
            subLogMailStep(state, QStringLiteral(":Sending Website Receipt"));
        if (!SendWebsiteConfirmation(submission, {QString(), QStringLiteral("StatusID=3")}, &session, QString()))
            ok = false;
    }
    return {ok, true};
}

void subRemoveIntakeWorkFiles(const MailActionState& state)
{
    if (auto removed = fnRemoveSubmissionWorkFolder(state.subId); !removed)
        subLogMailStep(state, QStringLiteral(":The working folder can't be removed: ") + removed.error(), true);
}

// For a mail registered whole, the two settings give four cases. Filing on and the move done:
// filed, not deleted. Filing on and the move failed: neither, and false. Filing off with deletion
// on: deleted. Both off: the mail stays where it is and the answer is true.
[[nodiscard]] bool subFileIntakeMail(MailSession& session, MailMessage& mail, const MailActionState& state, bool whole)
{
    const MailClientSettingsValues& options = mailClientSettings();
    if (!whole) {
        const bool filed = MoveToCDOFolder(session, mail, kMailFailureFolder);
        subLogStatus(QStringLiteral("About to Delete Mail after unsuccessfull process") + state.subId);
        return filed;
    }
    bool ok = true;
    bool filed = false;
    if (options.gblnFileMessages) {
        filed = MoveToCDOFolder(session, mail, kMailSuccessFolder);
        ok = filed;
    }
    subLogStatus(QStringLiteral("About to Delete Mail after successfull process") + state.subId);
    // ok is tested as well as filed, so that a mail whose move failed is not deleted in place of
    // being filed.
    if (options.gblnDelete && !filed && ok) {
        if (auto deleted = mail.Delete(); !deleted) {
            subLogStatus(state.routine + deleted.error(), StatusWindow::None, true);
            ok = false;
        }
    }
    return ok;
}

namespace {

// The kinds keep a mail's two records apart: MAIL holds its registration and whether a receipt is
// due, KEPT only marks that it must not be deleted. receiptsDue is asked for the MAIL kind alone.
const QString kMailKind = QStringLiteral("MAIL");
const QString kKeptKind = QStringLiteral("KEPT");

QString mailIdHash(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The prefixes give one mail id two different hashes, so the registration and the kept mark can't
// be taken for each other. Changing either prefix would make mails recorded earlier look new.
QString mailHash(const MailMessage& mail) { return mailIdHash(QStringLiteral("mail:") + mail.id()); }
QString keptHash(const MailMessage& mail) { return mailIdHash(QStringLiteral("kept:") + mail.id()); }

}  // namespace

// The closing error line is written even for an empty list, as "0 file(s)", so call this only when
// files were left over.
void subLogUnregisteredFiles(const MailActionState& state, const QStringList& files)
{
    for (const QString& file : files)
        subLogMailStep(state, QStringLiteral(":Left unregistered: ") + file);
    subLogMailStep(state,
                   QStringLiteral(":%1 file(s) left unregistered; the mail is kept in ").arg(files.size())
                       + kMailKeptFolder,
                   true);
}

// No submission row goes with this record. If a check ends after this mark but before
// subStoreMailRow, subMailMetAgain finds no MAIL record and the mail still counts as new.
Outcome<void> subMarkMailKept(const MailMessage& mail, const QString& subId)
{
    PackageRecord r;
    r.subId = subId;
    r.hash = keptHash(mail);
    r.kind = kKeptKind;
    r.complete = true;
    r.receiptDue = false;
    return saveWithPackageRecord(nullptr, r);
}

[[nodiscard]] bool subKeepIntakeMail(MailSession& session, MailMessage& mail, const MailActionState& state)
{
    const bool filed = MoveToCDOFolder(session, mail, kMailKeptFolder);
    subLogMailStep(state, QStringLiteral(":The mail is kept in ") + kMailKeptFolder);
    return filed;
}

// With whole false, the record makes a later subMailMetAgain answer this submission's number to
// carry on under; with whole true, the mail is only ended.
Outcome<void> subStoreMailRow(const MailMessage& mail, const SubLogRecord& submission, bool whole, bool receiptDue)
{
    PackageRecord r;
    r.subId = submission.SubID;
    r.hash = mailHash(mail);
    r.reference = submission.KVNRef;
    r.kind = kMailKind;
    r.complete = whole;
    r.receiptDue = receiptDue;
    return saveWithPackageRecord(&submission, r);
}

// Answers one of three things: both members empty for a mail without a record, carryOnUnder set
// for one registered partly, or ended set when there is nothing left to register.
MailMetAgain subMailMetAgain(MailSession& session, MailMessage& mail, MailActionState& state)
{
    const Outcome<std::optional<PackageRecord>> before = findRecordByHash(mailHash(mail), kMailKind);
    if (!before) {
        // Without the look-up it is unknown whether the mail was registered, so it is neither
        // ended nor treated as new.
        subMailStepFailed(state, before.failure());
        return {false, {}};
    }
    if (!*before)
        return {};
    const PackageRecord& known = **before;
    // Set before the log lines and the filing below, which take the submission number from the
    // state.
    state.subId = known.subId;
    if (!known.complete) {
        subLogMailStep(state, QStringLiteral(":The mail was registered partly; carrying on under Tavro App ID ")
                                  + known.subId);
        return {std::nullopt, known.subId};
    }
    subLogMailStep(state, QStringLiteral(":The mail was registered before"));
    // A mail that is kept, or whose mark can't be read, is filed and never deleted.
    const Outcome<std::optional<PackageRecord>> kept = findRecordByHash(keptHash(mail), kKeptKind);
    if (!kept)
        subMailStepFailed(state, kept.failure());
    // An unreadable mark is treated as kept, since filing loses nothing and deleting might. The
    // answer is still false then, even when the filing worked, so the failure isn't lost.
    if (!kept || *kept)
        return {subKeepIntakeMail(session, mail, state) && kept.ok(), {}};
    return {subFileIntakeMail(session, mail, state, true), {}};
}

// A failure is only logged: the mark then stays and the receipt comes up again among the due ones.
void subMailReceiptDealtWith(const QString& subId)
{
    if (auto cleared = clearReceiptDue(subId); !cleared)
        subLogStatus(QStringLiteral("subSendDueMailReceipts:") + cleared.error(), StatusWindow::None, true);
}

namespace {

// The row and the due mark are stored together, so a submission without its row was removed
// since (the removal tool, or by hand): there is nothing to send a receipt from, ever. The mark
// goes, with a line that says so; false when it could not be cleared.
[[nodiscard]] bool dropReceiptOfRemovedSubmission(const QString& subId)
{
    subLogStatus(QStringLiteral("subSendDueMailReceipts:The receipt of ") + subId
                     + QStringLiteral(" is not sent: the submission log has no row for it any more"),
                 StatusWindow::None, true);
    const Outcome<bool> cleared = clearReceiptDue(subId);
    if (!cleared)
        subLogStatus(QStringLiteral("subSendDueMailReceipts:") + cleared.error(), StatusWindow::None, true);
    return cleared.ok();
}

}  // namespace

// A failure with one submission doesn't stop the others: the loop goes on and ok remembers it for
// the answer.
[[nodiscard]] bool subSendDueMailReceipts(MailSession& session)
{
    const Outcome<QStringList> due = receiptsDue(kMailKind);
    if (!due) {
        subLogStatus(QStringLiteral("subSendDueMailReceipts:") + due.error(), StatusWindow::None, true);
        return false;
    }
    bool ok = true;
    for (const QString& subId : *due) {
        // A submission that can't be read stays due and fails the check.
        const Outcome<std::optional<SubLogRecord>> read = LoadSubLog(subId);
        if (!read) {
            subLogStatus(QStringLiteral("subSendDueMailReceipts:The receipt of ") + subId
                             + QStringLiteral(" stays due: ") + read.error(),
                         StatusWindow::None, true);
            ok = false;
            continue;
        }
        // A record without a submission number counts as no row, just like a missing one.
        if (!read->has_value() || (*read)->SubID.isEmpty()) {
            if (!dropReceiptOfRemovedSubmission(subId))
                ok = false;
            continue;
        }
        SubLogRecord entry = **read;
        // Answers whether the receipt went, not whether all went well: a failed confirmation after
        // a receipt that went makes the whole run false through ok, yet still reports the receipt
        // as gone.
        const auto send = [&](SubLogRecord& due) -> std::optional<bool> {
            MailActionState state;
            state.routine = QStringLiteral("subActionSubmissions:");
            state.subId = due.SubID;
            const MailReceiptsSent sent = subSendMailReceipts(session, due, state, false);
            if (!sent.ok)
                ok = false;
            return sent.receiptWent;  // one that did not go stays due; its failure is logged there
        };
        if (serveDueReceipt(entry, QStringLiteral("subSendDueMailReceipts:"), send).failed)
            ok = false;
    }
    return ok;
}

}  // namespace tavro
