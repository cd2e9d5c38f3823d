#include "tasks/decisions.h"

#include "datalayer/filehelpers.h"
#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "intake/blanks.h"
#include "intake/tags.h"
#include "intake/trackingtable.h"
#include "intake/websiteworkflow.h"
#include "mail/mailaddress.h"
#include "mail/mailsend.h"
#include "platform/clock.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/receiptlog.h"
#include "store/recordnumbers.h"
#include "store/resultlog.h"
#include "store/statuslog.h"

namespace tavro {

namespace {

enum class Decision { Approved, Rejected, Deleted, Unknown };

Decision fnDecisionOf(const QString& word)
{
    const auto is = [&word](const char* w) { return word.compare(QLatin1String(w), Qt::CaseInsensitive) == 0; };
    if (is("APPROVED"))
        return Decision::Approved;
    if (is("REJECTED"))
        return Decision::Rejected;
    if (is("DELETED"))
        return Decision::Deleted;
    return Decision::Unknown;
}

// The mail as the information mailbox sends it.
platform::SendResult fnSendFromInformation(CdoSendArgs& args)
{
    const MailAccount& info = mailAccounts().gudtInformationMailbox;
    args.profile = info.EmailUserName;
    args.senderAddress = info.EmailAddress;
    args.password = info.EmailPassword;
    args.mailKind = QStringLiteral("EMAIL");
    return SendCdoMessageToAnyone(args);
}

}  // namespace

bool SendResult(const QString& subId, const QString& decision)
{
    const auto error = [&subId](const QString& description) {
        subLogStatus(QStringLiteral("SendResult:(") + subId + QLatin1Char(')') + description, StatusWindow::None,
                     /*isError=*/true);
    };
    const GeneralSettings& g = generalSettings();

    // 1., 2. the submission
    subLogStatus(QStringLiteral("Sending Result Mail for ") + subId);
    const Decision word = fnDecisionOf(decision);
    if (word == Decision::Unknown) {
        error(QStringLiteral("Unknown decision ") + decision + QStringLiteral("; nothing was sent"));
        return false;
    }
    SubLogRecord submission;
    QString lookup = subId;
    QString bcRef;
    LoadSubLog(lookup, submission, bcRef);
    if (fnTrimNoNull(submission.SubID).isEmpty()) {
        subLogStatus(QStringLiteral("ERR:Task relating to unknown SubID ") + subId);
        return true;
    }

    // 3., 4. text, subject and document of the decision
    QString text;
    QString subject;
    QString loggedStem;
    QString type;
    QStringList attachments;
    const QString& org = g.gstrOrganisationName;
    if (word == Decision::Approved || word == Decision::Rejected) {
        const bool approved = word == Decision::Approved;
        text = approved ? g.gstrApproveText : g.gstrRejectText;
        subReplaceNoCase(text, QStringLiteral("[SUBID]"), subId);
        subReplaceNoCase(text, QStringLiteral("[CREATEDATE]"),
                         platform::Clock::now().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
        subReplaceSubTags(text, submission);
        submission.SubApproved = approved;
        loggedStem = approved ? org + QStringLiteral(" - Decision Notice for ") : org + QStringLiteral("Decision Notice for ");
        type = approved ? QStringLiteral("AP") : QStringLiteral("RE");
        subject = approved ? g.gstrApproveSubject : g.gstrRejectSubject;
        if (subject.isEmpty())
            subject = loggedStem + submission.SubID + QLatin1Char('(') + submission.BCREF + QLatin1Char(')');
        else
            subReplaceSubTags(subject, submission);
        subLogStatus(approved ? QStringLiteral("Decision notice for ") + subId
                              : QStringLiteral(" - Rejection of ") + subId);

        QString path;
        // A blank that could not be made (its template missing) is neither filled nor attached,
        // so a document left over from an earlier notice never goes out in its place.
        if (CreateResultBlank(submission, decision, path)) {
            BuildHTMLDoc(submission, path, QStringLiteral("RESULT"));
            if (!approved)
                subLogStatus(QStringLiteral("Attaching file ") + path);
            QString message;
            if (fnFileExists(path, message))
                attachments << path;
        } else {
            subLogStatus(QStringLiteral("BuildHTMLDoc:The decision document of %1 could not be made; the notice goes "
                                        "without it")
                             .arg(subId),
                         StatusWindow::None, /*isError=*/true);
        }
    } else {
        loggedStem = QStringLiteral("Application manually Deleted");
    }

    // 5. the notice
    CdoSendArgs notice;
    notice.name = submission.MailFrom;
    notice.address = submission.MailAddress;
    notice.subject = subject;
    notice.attachments = attachments;
    notice.body = org + kCrLf + text;
    const platform::SendResult sent = fnSendFromInformation(notice);
    if (!sent.sent) {
        if (!sent.error.isEmpty()) {
            // Tried again at the next run: nothing is recorded for a notice that did not go out.
            error(sent.error);
            return false;
        }
        error(QStringLiteral("The submitter \"%1\" has no address; the notice can't be sent").arg(submission.MailFrom));
    }

    // 6. the web site
    if (g.gblnSendWebSiteResults) {
        CdoSendArgs status;
        status.name = g.gstrConfirmWebsiteName;
        status.address = g.gstrConfirmWebsiteEmail;
        status.subject = submission.KVNRef;
        status.body = QStringLiteral("StatusID=4");
        const platform::SendResult statusSent = fnSendFromInformation(status);
        if (!statusSent.sent)
            error(statusSent.error.isEmpty() ? QStringLiteral("The web site status mail was not sent")
                                             : statusSent.error);

        WebReceiptRecord receipt;
        receipt.WebRecID = GetRecID(QStringLiteral("WEBREC"));
        receipt.WebRecDate = platform::Clock::now();
        receipt.WebRecTo = g.gstrConfirmWebsiteName;
        const MailClientSettings& mc = mailClientSettings();
        QString address;
        if (fnDefineMailAddress(mc.gstrInternetMail, mc.gblnSmtp, g.gstrConfirmWebsiteEmail, address,
                                QStringLiteral(" Send Result")))
            receipt.WebRecEmail = address;
        receipt.WebRecSubject = QStringLiteral("StatusID=4");
        receipt.SubID = subId;
        if (!SaveWebReceiptLog(receipt))
            error(QStringLiteral("The web receipt was not logged"));

        submission.SubComplete = true;
        if (!subSaveSubLog(submission))
            error(QStringLiteral("The submission was not saved"));
    }

    // 7. the result log
    subLogStatus(QStringLiteral("Logging Result for ") + subId);
    ResultRecord result;
    result.ResultID = GetRecID(QStringLiteral("RESULT"));
    result.ResultTo = submission.MailFrom;
    result.ResultDate = platform::Clock::now();
    result.ResultSubject = loggedStem + subId;
    result.ResultEmail = submission.MailAddress;
    result.ResultComment = text;
    result.SubID = subId;
    result.Type = type;
    if (!SaveResultLog(result))
        error(QStringLiteral("The result was not logged"));
    return true;
}

void BuildHTMLDoc(const SubLogRecord& submission, const QString& path, const QString& kind)
{
    subLogStatus(QStringLiteral("Building HTML Document ") + submission.SubID);
    const auto error = [](const QString& description) {
        subLogStatus(QStringLiteral("BuildHTMLDoc:") + description, StatusWindow::None, /*isError=*/true);
    };
    const bool filled = kind.compare(QLatin1String("RESULT"), Qt::CaseInsensitive) == 0
                        || kind.compare(QLatin1String("TRACKING"), Qt::CaseInsensitive) == 0;
    if (!filled)
        return;
    QString message;
    if (!fnFileExists(path, message)) {
        error(message.isEmpty() ? QStringLiteral("The document %1 is missing").arg(path) : message);
        return;
    }

    QString table;
    const Outcome<FormWorkflow> read = fnReadFormWorkflow(submission.SubID);
    if (!read) {
        error(read.error());
    } else if (read->hasEntries) {
        const WorkflowStates& s = read->states;
        table = CreateTrackingTableText(s.positions, s.stateNames, s.signBy, s.signDates, s.comments, s.signedStates);
    }
    // Logs its own failure as "UpdateTrackHTMLFile:<description>".
    (void)UpdateTrackHTMLFile(path, submission, table);
}

}  // namespace tavro
