/*
 * Answers mails that ask how a submission stands, and opens the mailboxes this needs. A request
 * whose subject starts with a braced key is traced to a submission number and logged, then the
 * submission's workflow and its row are read. If the workflow has runs, a filled document is
 * mailed to the address in that row and the reply is logged. The request is deleted only after
 * these steps succeeded, so a failure on the way leaves it in the mailbox. Replies leave through
 * the information mailbox, or through the request's own session when a single profile is set or
 * that mailbox does not open.
 */
#include "mailintake/trackingrequest.h"

#include "datalayer/filehelpers.h"
#include "datalayer/texthelpers.h"
#include "mail/mailaddress.h"
#include "mail/spooler.h"
#include "mailintake/blanks.h"
#include "mailintake/subjectkey.h"
#include "mailintake/trackingtable.h"
#include "mailintake/trackingtags.h"
#include "platform/clock.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"
#include "store/sublog.h"
#include "store/tracklog.h"
#include "submission/lookups.h"
#include "submission/receipts.h"
#include "submission/websiteworkflow.h"

#include <QDateTime>
#include <QFileInfo>

namespace tavro {

namespace {

// Logs the reason and returns false, so a caller can end with it in one statement. The line
// carries the prefix subActionTracking whichever function failed.
[[nodiscard]] bool failed(const QString& description)
{
    subLogStatus(QStringLiteral("subActionTracking:") + description, StatusWindow::None, true);
    return false;
}

// The filled blank, mailed to the applicant, then the reply row. False when the
// reply did not go out (nothing is logged as sent then).
[[nodiscard]] bool sendTrackingReply(MailSession& session, SubLogRecord& submission, const QString& bcRef,
                                     const WorkflowStates& states)
{
    const QString subId = submission.SubID;
    subLogStatus(QStringLiteral("Producing tracking result"));
    QString path;
    if (!CreateTrackBlank(subId, path))
        return failed(QStringLiteral("the tracking blank was not made for ") + subId);
    const QString table = CreateTrackingTableText(states.positions, states.stateNames, states.signBy, states.signDates,
                                                  states.comments, states.signedStates);
    subLogStatus(QStringLiteral("Building Tracking reply Doc"));
    if (auto filled = updateTrackHtmlFile(path, submission, table); !filled)
        return failed(QStringLiteral("the tracking reply document was not filled: ") + filled.error());

    const GeneralSettingsValues& settings = generalSettings();
    const MailClientSettingsValues& options = mailClientSettings();
    // A copy, because the placeholders are filled per reply while the setting serves every later
    // one. With number 123, "App [SUBID]" becomes "App 123".
    QString replyText = settings.gstrTrackText;
    subReplaceNoCase(replyText, QStringLiteral("[SUBID]"), subId);
    subReplaceNoCase(replyText, QStringLiteral("[BC-ID]"), bcRef);
    subReplaceNoCase(replyText, QStringLiteral("[CREATEDATE]"),
                     platform::Clock::now().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));

    // The reply goes to the address the submission was registered with, and only when that is
    // one plain address: the stored value came from outside.
    if (fnPlainMailAddress(submission.MailAddress).isEmpty())
        return failed(QStringLiteral("the submission ") + subId + QStringLiteral(" has no plain address to reply to: ")
                      + submission.MailAddress);
    // The address to send to is made from the gstrInternetMail template and then checked against
    // the stored one. Both calls must accept it before a mail is created.
    QString address;
    if (!fnDefineMailAddress(options.gstrInternetMail, options.gblnSmtp, submission.MailAddress, address,
                             QStringLiteral(" Check Tracking"))
        || !fnTemplateMadeAddress(submission.MailAddress, address, QStringLiteral(" Check Tracking")))
        return false;
    // Set only now, since the checks above need the address as it was stored. This changes the
    // caller's record in memory and writes nothing to the log row.
    submission.MailAddress = address;

    // Declared before sender and reply because sender may refer to the session held here, which
    // must outlive both.
    std::unique_ptr<MailSession> own;
    MailSession& sender = subReturnOutBox(session, own);
    MailMessage reply = sender.newMessage();
    MailRecipientEntry& to = reply.addRecipient();
    to.Address = address;
    // With the name style DUPLICATE, in any case, the recipient's name repeats the address;
    // otherwise it is the party stored with the submission.
    to.Name = options.gstrNameStyle.compare(QStringLiteral("DUPLICATE"), Qt::CaseInsensitive) == 0
                  ? address
                  : submission.MailFrom;
    to.Type = 1;
    reply.Subject = settings.gstrOrganisationName + QStringLiteral("- Tracking Information");
    reply.Text = settings.gstrOrganisationName + QStringLiteral("\r\n") + replyText;
    // The attachment is placed at the last character of the text, so the text must be complete by
    // now: 120 characters give position 119. The CR LF added above keeps the position from going
    // below zero.
    reply.addAttachment(QFileInfo(path).fileName(), qint32(reply.Text.size()) - 1, path);
    if (const SendOutcome sent = reply.Send(true, false); !sent)
        return failed(QStringLiteral("the reply to ") + address + QStringLiteral(" was not sent: ") + sent.error());

    TrackLogRecord out;
    out.ID = GetRecID(QStringLiteral("TRACKOUT"));
    out.MailParty = submission.MailFrom;
    out.MailDate = platform::Clock::now();
    out.MailSubject = QStringLiteral("Kelvane-Track App No. ") + subId;
    out.MailAddress = address;
    out.MailSubID = subId;
    subLogStatus(QStringLiteral("Saving Tracking Reply Log"));
    // A failure here counts as a failed request although the reply has left, so the request mail
    // is not deleted.
    if (!SaveTrackOutLog(out))
        return failed(QStringLiteral("the reply to ") + subId + QStringLiteral(" went out but was not logged"));
    return true;
}

// A keyed request answered from the tracking table: true when the request may be deleted.
[[nodiscard]] bool answerRequest(MailSession& session, MailMessage& request, bool& deletable)
{
    // The result says whether the steps went through; deletable alone releases the mail. It is set
    // only at the very end, so each earlier return, including the successful one for an
    // unregistered submission, keeps the request.
    const QString subject = request.Subject;
    // A request without recipients gets an empty entry, as constFirst must not be called on an
    // empty list. Its row then has no party and no address.
    const MailRecipientEntry first =
        request.Recipients().isEmpty() ? MailRecipientEntry{} : request.Recipients().constFirst();

    TrackLogRecord in;
    in.ID = GetRecID(QStringLiteral("TRACK"));
    in.MailParty = first.Name;
    in.MailDate = request.TimeReceived();
    in.MailSubject = subject;
    in.MailAddress = first.Address;
    in.MailText = generalSettings().gstrOrganisationName + QStringLiteral("\r\n") + request.Text;

    // A key with a brace is looked up to find its submission number; a key without one is taken as
    // the number itself.
    const QString key = ResolveSubject(subject.trimmed()).key;
    subLogStatus(QStringLiteral("Original Subject was ") + key);
    // A submission log that can't be read keeps the request for the next check, unlogged.
    const Outcome<std::optional<QString>> found =
        key.contains(QLatin1Char('{')) ? FindSubIDfromGUID(key) : std::optional<QString>(key);
    if (!found)
        return failed(found.error());
    // A key that matches no submission gives an empty number, and the request is still logged with
    // it.
    const QString subId = found->value_or(QString());
    in.MailSubID = subId;
    subLogStatus(QStringLiteral("That relates to sub Id of ") + subId);
    subLogStatus(QStringLiteral("Logging tracking request"));
    // Logged before the workflow is read, so the request has its row even when a later step fails.
    if (!SaveTrackLog(in))
        return failed(QStringLiteral("the request was not logged"));

    const Outcome<FormWorkflow> read = fnReadFormWorkflow(subId);
    if (!read)
        return failed(read.error());
    if (read->form.dwgNo.isEmpty()) {
        subLogError(QStringLiteral("TRACKING"), QStringLiteral("Tracking request made for submission not in Nimbra"),
                    platform::Clock::now(), subId, QStringLiteral("Info"));
        return true;  // kept: the submission may be registered later
    }
    subLogStatus(QStringLiteral("The entry in Nimbra is ") + read->form.dwgNo + QLatin1Char(',') + read->form.sheetNo);
    subLogStatus(read->documentFound ? QStringLiteral("The Nimbra record was found")
                                     : QStringLiteral("The Nimbra record was not found"));

    // A submission that can't be read keeps the request for the next check: its reply would go
    // out without the submission's address and references.
    const Outcome<std::optional<SubLogRecord>> loaded = LoadSubLog(subId);
    if (!loaded)
        return failed(loaded.error());
    // A read that worked but found no row gives an empty record. The number is put in because the
    // reply takes it from the record.
    SubLogRecord submission = loaded->value_or(SubLogRecord{});
    if (submission.SubID.isEmpty())
        submission.SubID = subId;
    // The substitute wording goes into the mail text only; the record passed on for the reply
    // document keeps its blank BCREF.
    QString bcRef = submission.BCREF;
    if (bcRef.trimmed().isEmpty())
        bcRef = QStringLiteral("To be advised");

    // Without runs no reply is sent, and the request still counts as dealt with. A reply that
    // failed returns before deletable is set.
    if (read->hasRuns && !sendTrackingReply(session, submission, bcRef, read->states))
        return false;
    deletable = true;
    return true;
}

}  // namespace

// The mailbox type is compared in upper case, so "info" selects INFO. Any other type leaves the
// account and the start command empty, and the logon is then tried with an empty name and
// password.
[[nodiscard]] bool subRetLoggedInCdoSession(MailSession& session, const QString& mailboxType)
{
    const MailAccountsValues& accounts = mailAccounts();
    const MailClientSettingsValues& options = mailClientSettings();
    const QString type = mailboxType.toUpper();
    MailAccount account;
    QString init;
    if (type == QStringLiteral("SUBMISSION")) {
        account = accounts.gudtSubmissionsMailbox;
        init = options.gstrSubInit;
    } else if (type == QStringLiteral("TRACKING")) {
        account = accounts.gudtTrackingMailbox;
        init = options.gstrTrackInit;
    } else if (type == QStringLiteral("INFO")) {
        account = accounts.gudtInformationMailbox;
        init = options.gstrInfoInit;
    }
    // A start command of the account itself takes precedence over the one set for the mailbox
    // type.
    if (!account.Init.isEmpty())
        init = account.Init;
    if (account.EmailUserName.isEmpty())
        account.EmailPassword.clear();  // the default profile
    // A blank command skips the spooler wait, the command and the pause together.
    if (!init.trimmed().isEmpty()) {
        // With [CHECKSPOOLER], what the mailbox has queued leaves before the start command runs.
        if (options.gblnCheckSpooler) {
            // A session of its own, since the caller's is logged on only after the command has
            // run. If this logon fails the wait is skipped and the work goes on.
            MailSession queued;
            if (queued.Logon(account.EmailUserName, account.EmailPassword)) {
                ignoreOutcome(subSpoolerWait(queued));  // a mail left queued is logged by the wait and goes later
                queued.Logoff();
            }
        }
        // A failed start command is only logged; the logon below decides the result.
        if (!subRunAndWait(init))
            subLogStatus(QStringLiteral("subRetLoggedInCdoSession:the start command failed: ") + init,
                         StatusWindow::None, true);
        subWaitSeconds(3);
    }
    const Outcome<void> logon = session.Logon(account.EmailUserName, account.EmailPassword);
    if (logon)
        return true;
    subLogStatus(QStringLiteral("subRetLoggedInCdoSession:") + logon.error(), StatusWindow::None, true);
    return false;
}

// The returned reference may point into own, so the caller must keep own alive while using it.
// With a single profile own is left untouched.
MailSession& subReturnOutBox(MailSession& session, std::unique_ptr<MailSession>& own)
{
    if (mailClientSettings().gblnSingleProfile)
        return session;
    own = std::make_unique<MailSession>();
    if (subRetLoggedInCdoSession(*own, QStringLiteral("INFO")))
        return *own;
    subLogStatus(QStringLiteral("subReturnOutBox:the information mailbox is not open, replying through ")
                     + session.Name(),
                 StatusWindow::None, true);
    // The session that did not open is dropped, and the reply goes through the request's session
    // instead.
    own.reset();
    return session;
}

[[nodiscard]] bool subActionTracking(MailSession& session, MailMessage& request)
{
    subLogStatus(QStringLiteral("Performing Tracking operation"));
    const QString subject = request.Subject;
    bool ok = true;
    // The subject is tested untrimmed and must begin with the brace: "{AB12}" is answered, "Re:
    // {AB12}" is not. A mail passed over stays where it is and counts as success.
    if (subject.startsWith(QLatin1Char('{')) && subject.contains(QLatin1Char('}'))) {
        bool deletable = false;
        ok = answerRequest(session, request, deletable);
        // A test run answers but leaves the request, so the same mail can be asked again.
        if (ok && deletable && !statusLog().gblnTestingMode && mailClientSettings().gblnDelete) {
            if (auto deleted = request.Delete(); !deleted)
                ok = failed(deleted.error());
        }
    }
    subLogStatus(QStringLiteral("Completed Tracking Operation ")
                 + platform::Clock::now().toString(QStringLiteral("hh:mm:ss")));
    // Runs after a failed or passed-over request too, and its outcome does not change the result.
    if (mailClientSettings().gblnCheckSpooler)
        ignoreOutcome(subSpoolerWait(session));  // a mail left queued is logged by the wait and goes later
    return ok;
}

}  // namespace tavro
