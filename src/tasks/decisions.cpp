#include "tasks/decisions.h"

#include "datalayer/filehelpers.h"
#include "datalayer/names.h"
#include "datalayer/textfiles.h"
#include "datalayer/texthelpers.h"
#include "mail/mailaddress.h"
#include "mail/mailsend.h"
#include "mailintake/blanks.h"
#include "mailintake/trackingtable.h"
#include "mailintake/trackingtags.h"
#include "platform/clock.h"
#include "platform/logger.h"
#include "store/generalsettings.h"
#include "store/logreader.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/receiptlog.h"
#include "store/recordnumbers.h"
#include "store/resultlog.h"
#include "store/statuslog.h"
#include "submission/tags.h"
#include "submission/websiteworkflow.h"

#include <algorithm>

namespace tavro {

namespace {

enum class Decision { Approved, Rejected, Deleted, Unknown };

// The logged subject of a removal notice, before the Sub ID.
const QString kRemovalStem = QStringLiteral("Application manually Deleted");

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
SendOutcome fnSendFromInformation(CdoSendArgs& args)
{
    const MailAccount& info = mailAccounts().gudtInformationMailbox;
    args.profile = info.EmailUserName;
    args.senderAddress = info.EmailAddress;
    args.password = info.EmailPassword;
    args.mailKind = QStringLiteral("EMAIL");
    return SendCdoMessageToAnyone(args);
}

// What the decision says and how it is logged. `content` is what makes it this notice under its
// task's key (CdoSendArgs::onceContent): the decision, and its subject, text and document's table
// as they are built without the moment of the run.
struct Notice {
    QString text;
    QString subject;
    QString loggedStem;
    QString type;
    QStringList attachments;
    QString content;
};

// The tags that take the moment a run fills them in: a re-run fills them anew.
constexpr const char* kRunTimeTags[] = {"[CREATEDATE]", "[PAY_PROCESSEDDATE]"};

QString withoutRunTimes(QString text)
{
    for (const char* tag : kRunTimeTags)
        subReplaceNoCase(text, QLatin1String(tag), QString());
    return text;
}

// The approval's or rejection's text of the settings with its tags filled for the submission.
QString noticeText(QString text, const QString& subId, const SubLogRecord& submission)
{
    subReplaceNoCase(text, QStringLiteral("[SUBID]"), subId);
    subReplaceNoCase(text, QStringLiteral("[CREATEDATE]"),
                     platform::Clock::now().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    subReplaceSubTags(text, submission);
    return text;
}

QString subjectText(QString text, const SubLogRecord& submission)
{
    subReplaceSubTags(text, submission);
    return text;
}

// Fills the document (BuildHTMLDoc). Answers what it was filled from but the moment: the blank's
// text and the workflow's table (empty when the document could not be read).
QString fillDocument(const SubLogRecord& submission, const QString& path, const QString& kind)
{
    subLogStatus(QStringLiteral("Building HTML Document ") + submission.SubID);
    const auto error = [](const QString& description) {
        subLogStatus(QStringLiteral("BuildHTMLDoc:") + description, StatusWindow::None, /*isError=*/true);
    };
    const bool filled = kind.compare(QLatin1String("RESULT"), Qt::CaseInsensitive) == 0
                        || kind.compare(QLatin1String("TRACKING"), Qt::CaseInsensitive) == 0;
    QString message;
    if (!fnFileExists(path, message)) {
        error(message.isEmpty() ? QStringLiteral("The document %1 is missing").arg(platform::typedWord(path))
                                : message);
        return {};
    }

    QString table;
    if (filled) {
        const Outcome<FormWorkflow> read = fnReadFormWorkflow(submission.SubID);
        if (!read) {
            error(read.error());
        } else if (read->hasEntries) {
            const WorkflowStates& s = read->states;
            table =
                CreateTrackingTableText(s.positions, s.stateNames, s.signBy, s.signDates, s.comments, s.signedStates);
        }
    }
    // The whole text is written back in the code page it was read in, followed by a line end;
    // another kind of document keeps its text and gains only the line end.
    TextFile document;
    if (const Outcome<void> read = fnReadTextFile(path, document); !read) {
        error(path + QLatin1Char(' ') + read.error());
        return {};
    }
    const QString filledFrom = document.text + QLatin1Char('\n') + table;
    if (filled)
        UpdateTrackHTMLString(document.text, submission, table);
    document.text += kCrLf;
    if (const Outcome<void> written = fnWriteTextFile(path, document); !written)
        error(path + QLatin1Char(' ') + written.error());
    return filledFrom;
}

// The text, subject and document of an approval or rejection; a deletion has only
// its logged stem.
Notice composeNotice(const QString& subId, const QString& decision, Decision word, SubLogRecord& submission)
{
    Notice notice;
    if (word != Decision::Approved && word != Decision::Rejected) {
        notice.loggedStem = kRemovalStem;
        return notice;
    }
    const GeneralSettingsValues& g = generalSettings();
    const QString& org = g.gstrOrganisationName;
    const bool approved = word == Decision::Approved;
    const QString& text = approved ? g.gstrApproveText : g.gstrRejectText;
    notice.text = noticeText(text, subId, submission);
    submission.SubApproved = approved;
    notice.loggedStem =
        approved ? org + QStringLiteral(" - Decision Notice for ") : org + QStringLiteral("Decision Notice for ");
    notice.type = approved ? QStringLiteral("AP") : QStringLiteral("RE");
    const QString& subject = approved ? g.gstrApproveSubject : g.gstrRejectSubject;
    notice.subject = subject.isEmpty()
                         ? notice.loggedStem + submission.SubID + QLatin1Char('(') + submission.BCREF + QLatin1Char(')')
                         : subjectText(subject, submission);
    notice.content = decision.toUpper() + QLatin1Char('\n')
                     + (subject.isEmpty() ? notice.subject : subjectText(withoutRunTimes(subject), submission))
                     + QLatin1Char('\n') + noticeText(withoutRunTimes(text), subId, submission);
    subLogStatus(approved ? QStringLiteral("Decision notice for ") + subId
                          : QStringLiteral(" - Rejection of ") + subId);

    QString path;
    // A blank that could not be made (its template missing) is neither filled nor attached,
    // so a document left over from an earlier notice never goes out in its place.
    if (CreateResultBlank(submission, decision, path)) {
        notice.content += QLatin1Char('\n') + fillDocument(submission, path, QStringLiteral("RESULT"));
        if (!approved)
            subLogStatus(QStringLiteral("Attaching file ") + path);
        QString message;
        if (fnFileExists(path, message))
            notice.attachments << path;
    } else {
        subLogStatus(QStringLiteral("BuildHTMLDoc:The decision document of %1 could not be made; the notice goes "
                                    "without it")
                         .arg(subId),
                     StatusWindow::None, /*isError=*/true);
    }
    return notice;
}

// The notice. Fails when the mail did not go out, so it is tried again at the next run;
// a submitter without an address is logged and the decision recorded all the same.
Outcome<void> sendNotice(const QString& subId, const SubLogRecord& submission, const Notice& notice,
                         const QString& taskId)
{
    CdoSendArgs mail;
    mail.onNotSent = OnNotSent::Withdraw;  // the task stays and its retry sends it
    if (!taskId.isEmpty()) {
        mail.onceKey = taskId + QStringLiteral("-notice");
        mail.onceContent = notice.content;
    }
    mail.name = submission.MailFrom;
    mail.address = submission.MailAddress;
    mail.subject = notice.subject;
    mail.attachments = notice.attachments;
    mail.body = generalSettings().gstrOrganisationName + kCrLf + notice.text;
    const SendOutcome sent = fnSendFromInformation(mail);
    if (sent)
        return {};
    if (!sent.error().isEmpty())
        return Failure::of(Fault::Mail, sent.error());
    subLogStatus(
        QStringLiteral("SendResult:(") + subId + QLatin1Char(')')
            + QStringLiteral("The submitter \"%1\" has no address; the notice can't be sent").arg(submission.MailFrom),
        StatusWindow::None, /*isError=*/true);
    return {};
}

// The web site's status mail, its receipt, and the submission completed.
void reportToWebSite(const QString& subId, SubLogRecord& submission, const QString& taskId)
{
    const GeneralSettingsValues& g = generalSettings();
    CdoSendArgs status;
    if (!taskId.isEmpty())
        status.onceKey = taskId + QStringLiteral("-status");
    status.name = g.gstrConfirmWebsiteName;
    status.address = g.gstrConfirmWebsiteEmail;
    status.addressSetting = QStringLiteral("ConfirmWebsiteEmail");
    status.subject = submission.KVNRef;
    status.body = QStringLiteral("StatusID=4");
    const SendOutcome statusSent = fnSendFromInformation(status);
    if (!statusSent)
        subLogStatus(QStringLiteral("SendResult:(") + subId + QLatin1Char(')')
                         + (platform::fateOf(statusSent) == SendFate::Queued
                                ? QStringLiteral("The web site status mail stays queued: ")
                                : QStringLiteral("The web site status mail was not sent: "))
                         + statusSent.error(),
                     StatusWindow::None, /*isError=*/true);

    WebReceiptRecord receipt;
    receipt.WebRecID = GetRecID(QStringLiteral("WEBREC"));
    receipt.WebRecDate = platform::Clock::now();
    receipt.WebRecTo = g.gstrConfirmWebsiteName;
    const MailClientSettingsValues& mc = mailClientSettings();
    QString address;
    if (fnDefineMailAddress(mc.gstrInternetMail, mc.gblnSmtp, g.gstrConfirmWebsiteEmail, address,
                            QStringLiteral(" Send Result")))
        receipt.WebRecEmail = address;
    receipt.WebRecSubject = QStringLiteral("StatusID=4");
    receipt.SubID = subId;
    if (!SaveWebReceiptLog(receipt))
        subLogStatus(QStringLiteral("SendResult:(") + subId + QLatin1Char(')')
                         + QStringLiteral("The web receipt was not logged"),
                     StatusWindow::None, /*isError=*/true);

    submission.SubComplete = true;
    if (!subSaveSubLog(submission))
        subLogStatus(QStringLiteral("SendResult:(") + subId + QLatin1Char(')')
                         + QStringLiteral("The submission was not saved"),
                     StatusWindow::None, /*isError=*/true);
}

// The result log.
void logResult(const QString& subId, const SubLogRecord& submission, const Notice& notice)
{
    subLogStatus(QStringLiteral("Logging Result for ") + subId);
    ResultRecord result;
    result.ResultID = GetRecID(QStringLiteral("RESULT"));
    result.ResultTo = submission.MailFrom;
    result.ResultDate = platform::Clock::now();
    result.ResultSubject = notice.loggedStem + subId;
    result.ResultEmail = submission.MailAddress;
    result.ResultComment = notice.text;
    result.SubID = subId;
    result.Type = notice.type;
    if (!SaveResultLog(result))
        subLogStatus(QStringLiteral("SendResult:(") + subId + QLatin1Char(')')
                         + QStringLiteral("The result was not logged"),
                     StatusWindow::None, /*isError=*/true);
}

}  // namespace

[[nodiscard]] bool SendResult(const QString& subId, const QString& decision, const QString& taskId)
{
    // The submission and its decision
    subLogStatus(QStringLiteral("Sending Result Mail for ") + subId);
    const Decision word = fnDecisionOf(decision);
    if (word == Decision::Unknown) {
        subLogStatus(QStringLiteral("SendResult:(") + subId + QLatin1Char(')') + QStringLiteral("Unknown decision ")
                         + decision + QStringLiteral("; nothing was sent"),
                     StatusWindow::None, /*isError=*/true);
        return false;
    }
    const Outcome<std::optional<SubLogRecord>> loaded = LoadSubLog(subId);
    if (!loaded) {
        // Not a submission that is not there: the task stays, and the next run sends the notice.
        subLogStatus(QStringLiteral("SendResult:(") + subId + QLatin1Char(')') + loaded.error(), StatusWindow::None,
                     /*isError=*/true);
        return false;
    }
    SubLogRecord submission = loaded->value_or(SubLogRecord{});
    if (fnTrimNoNull(submission.SubID).isEmpty()) {
        subLogStatus(QStringLiteral("ERR:Task relating to unknown SubID ") + subId);
        return true;
    }

    const Notice notice = composeNotice(subId, decision, word, submission);
    if (const Outcome<void> sent = sendNotice(subId, submission, notice, taskId); !sent) {
        // Tried again at the next run: nothing is recorded for a notice that did not go out.
        subLogStatus(QStringLiteral("SendResult:(") + subId + QLatin1Char(')') + sent.error(), StatusWindow::None,
                     /*isError=*/true);
        return false;
    }
    if (generalSettings().gblnSendWebSiteResults)
        reportToWebSite(subId, submission, taskId);
    logResult(subId, submission, notice);
    return true;
}

Outcome<bool> fnRemovalNoticeLogged(const QString& subId)
{
    const Outcome<LogRows> read = fnReadLogRows(QStringLiteral("RESULTSLOG"), QStringLiteral("SubId"), subId, {});
    if (!read)
        return read.failure().within(QStringLiteral("fnRemovalNoticeLogged"));
    return std::any_of(read->rows.cbegin(), read->rows.cend(), [&subId](const QSqlRecord& row) {
        return fnTrimNoNull(row.value(QStringLiteral("RESULTSUBJECT"))) == kRemovalStem + subId;
    });
}

void BuildHTMLDoc(const SubLogRecord& submission, const QString& path, const QString& kind)
{
    fillDocument(submission, path, kind);
}

}  // namespace tavro
