#include "submission/receipts.h"

#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "datalayer/names.h"
#include "datalayer/textfiles.h"
#include "datalayer/texthelpers.h"
#include "mail/mailaddress.h"
#include "mail/mailsend.h"
#include "platform/clock.h"
#include "platform/logger.h"
#include "platform/maildir.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "platform/zipreader.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/logtable.h"
#include "store/mailaccounts.h"
#include "store/receiptlog.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"
#include "store/templates.h"
#include "submission/htmltext.h"
#include "submission/tags.h"

#include <QFileInfo>

#include <algorithm>

namespace tavro {

namespace {

// A mail that did not go out stays on record: an error line and an ERRORLOG row of the submission.
void recordFailedMail(const char* routine, const QString& subId, const QString& description, const QString& action)
{
    logRoutineError(QString::fromLatin1(routine), description);
    subLogError(QString::fromLatin1(routine), description, platform::Clock::now(), subId, action);
}

// The template's full name: PATH followed directly by FILENAME, each trimmed (the templates page
// keeps PATH with its closing separator), the name found without regard to case.
QString receiptTemplatePath() { return fnTemplateFile(templates().gudtSubRecTemplate); }

// Shown to the operator; in a run without one (a START word) written as an error line, so the
// run never waits.
void reportMissingTemplate()
{
    const QString text = QStringLiteral("Template for Receipt does not exist");
    if (platform::isStartWordRun())
        subLogStatus(text, StatusWindow::None, true);
    else
        platform::msgBox(text, platform::MsgButtons::Ok, platform::MsgIcon::Exclamation);
}

// The receipt mail's text: the receipt text with the submission's text tags, under the
// organisation's name.
QString receiptMailText(const SubLogRecord& s)
{
    QString text = generalSettings().gstrReceiptText;
    const std::pair<const char*, QString> tags[] = {
        {"[SUBID]", s.SubID},
        {"[BCID]", s.BCREF},
        {"[SUBPPREF]", s.PPREF},
        {"[PPREF]", s.PPREF},
        {"[CREATEDATE]", platform::Clock::now().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))},
        {"[LOC_ADD1]", s.LOC_ADD1},
        {"[LOC_ADD2]", s.LOC_ADD2},
        {"[LOC_ADD3]", s.LOC_ADD3},
        {"[LOC_ADD4]", s.LOC_ADD4},
        {"[LOC_POSTCODE]", s.LOC_POSTCODE},
        {"[KVN-REF]", s.KVNRef},
    };
    for (const auto& [tag, value] : tags)
        subReplaceNoCase(text, QString::fromLatin1(tag), value);
    return generalSettings().gstrOrganisationName + kCrLf + text;
}

QString receiptSubject(const SubLogRecord& s)
{
    QString subject = generalSettings().gstrReceiptSubject;
    if (!subject.isEmpty())
        subReplaceSubTags(subject, s);
    else if (!s.PPREF.isEmpty())
        subject = QStringLiteral("Your Planning Portal application ") + s.PPREF + QStringLiteral(" Receipt");
    else
        subject = QStringLiteral("Your Building Regulation application ") + s.SubID + QStringLiteral(" Receipt");
    return fnOneLine(subject);
}

ReceiptRecord receiptRecordOf(const SubLogRecord& s, const QString& receiptId)
{
    ReceiptRecord r;
    r.SubRecID = receiptId;
    r.SubRecComment = receiptMailText(s);
    r.SubRecDate = s.MailDate;
    r.KVNRef = s.KVNRef;
    const bool ownAddress = !s.MailAddress.isEmpty();
    r.RecTo = ownAddress ? s.MailFrom : s.AgentName;
    r.RecEmail = ownAddress ? s.MailAddress : s.AgentEmail;
    r.RecSubject = receiptSubject(s);
    r.SubID = s.SubID;
    r.SubPPRef = s.PPREF;
    r.BcID = s.BCREF;
    r.LOC_ADD1 = s.LOC_ADD1;
    r.LOC_ADD2 = s.LOC_ADD2;
    r.LOC_ADD3 = s.LOC_ADD3;
    r.LOC_ADD4 = s.LOC_ADD4;
    r.LOC_POSTCODE = s.LOC_POSTCODE;
    return r;
}

// The template with its tags filled, written whole to the receipt file in the template's own
// encoding, followed by a line break. Answers that encoding's charset name, which its mail names.
Outcome<QString> writeReceiptFile(const QString& templatePath, const QString& receiptPath, const ReceiptRecord& record)
{
    TextFile file;
    QString error;
    if (!subMakePath(receiptPath))
        error = QStringLiteral("The folder of %1 can't be made").arg(platform::typedWord(receiptPath));
    else if (const Outcome<void> read = fnReadTextFile(templatePath, file); !read)
        error = read.error();
    else {
        UpdateRecHTMLString(file.text, record);
        file.text += kCrLf;
        const Outcome<void> written = fnWriteTextFile(receiptPath, file);
        if (written)
            return file.encoding == TextEncoding::Utf8 ? QStringLiteral("utf-8") : QStringLiteral("windows-1252");
        error = written.error();
    }
    logRoutineError(QStringLiteral("SendReceipt"), error);
    return Failure::of(Fault::File, QStringLiteral("SendReceipt:") + error);
}

// The receipt file's name for the submission number: as a document's stored name, a separator
// (an office's prefix may hold one, APP\ or APP/) or any other character a file name can't hold
// becomes '-': the receipt of APP\1 is kept as APP-1.
QString receiptFileName(const QString& subId)
{
    QString name = subId;
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
            c = QLatin1Char('-');
    }
    return name;
}

// The copies of receipts: ForwardReceiptsTo, then NOTIFY; each serves as name and address, and
// each is a list (the sender reads it); one of blanks alone is no copy.
QStringList receiptCopies(const QString& subId)
{
    const GeneralSettingsValues& g = generalSettings();
    QStringList copies;
    if (!fnAddressList(g.gstrForwardReceiptsTo).isEmpty())
        copies << g.gstrForwardReceiptsTo.trimmed();
    if (!fnAddressList(g.gstrNotify).isEmpty()) {
        copies << g.gstrNotify.trimmed();
        subLogStatus(subId + QStringLiteral(":Notifying ") + g.gstrNotify.trimmed());
    }
    return copies;
}

// A receipt mail that did not go now: recorded and said, unless it stays queued behind a server
// held back this run, which the session's line already names (it goes with a later Send/Receive).
// The failure keeps the send's kind.
Outcome<void> receiptNotSent(const ReceiptRecord& record, const SendOutcome& sent, const QString& reason)
{
    if (!sent.heldBack())
        recordFailedMail("SendReceipt", record.SubID, reason, QStringLiteral("Receipt not sent"));
    return Failure::of(sent.kind(), QStringLiteral("SendReceipt:") + reason);
}

// What is said of a receipt that did not go and stays due.
const QString kStaysDue = QStringLiteral("; the receipt stays due and a later run sends it");

// Mails the receipt when one is due. A failure (refused or not sent) is recorded and said: the
// applicant's address refused or put off is one, whatever the copies did. The receipt went once
// its mail is in the Outbox, which owns it from then on, or when it can never go to the address
// the package gave; a mail that could not be built or queued leaves it due.
ReceiptOutcome mailReceipt(MailSession& session, const ReceiptRecord& record, const QString& receiptPath,
                           const QString& charset)
{
    const QStringList copies = receiptCopies(record.SubID);
    if (record.RecEmail.isEmpty())
        return {{}, true};

    // The address came with the package: the applicant gets the receipt at it when it is one
    // plain address, never a list or anything more that a mail header could make of it.
    if (fnPlainMailAddress(record.RecEmail).isEmpty()) {
        const QString reason =
            QStringLiteral("Receipt not sent: %1 is not one plain mail address").arg(fnOneLine(record.RecEmail));
        recordFailedMail("SendReceipt", record.SubID, reason, QStringLiteral("Receipt not sent"));
        return {Failure::of(Fault::Refused, QStringLiteral("SendReceipt:") + reason), true};
    }

    CdoSendArgs args;
    args.name = fnOneLine(record.RecTo);
    args.address = record.RecEmail;
    args.ccNames = copies;
    args.ccAddresses = copies;
    args.subject = record.RecSubject;
    args.attachments = {receiptPath};
    args.attachmentCharsets = {charset};
    args.body = record.SubRecComment;
    args.reference = record.SubID;
    const SendOutcome sent = SendCdoMessageBySession(session, args);
    if (sent)
        return {{}, true};
    const QString reason =
        QStringLiteral("Receipt to %1 not sent: %2%3")
            .arg(fnOneLine(record.RecEmail),
                 sent.error().isEmpty() ? QStringLiteral("the mail could not be sent") : sent.error(),
                 args.queued ? QString() : kStaysDue);
    return {receiptNotSent(record, sent, reason), args.queued};
}

// How far before an earlier receipt file its mail is looked for: the central folder may be a
// share whose clock is not the mail store's.
constexpr qint64 kEarlierMailSlackSecs = 3600;

struct QueuedMail {
    QString folder;
    QString id;
};

// The receipt mail a run that ended before its commit left: in the Outbox or Sent Items, stored
// no earlier than the receipt file that run wrote just before it, addressed to the receipt's
// address with the receipt file attached. Only the mails stored since the file are read.
std::optional<QueuedMail> earlierQueuedReceipt(MailSession& session, const ReceiptRecord& record,
                                               const QString& receiptPath, const QDateTime& fileWritten)
{
    platform::Maildir* store = session.store();
    const QString address = fnPlainMailAddress(record.RecEmail);
    if (!store || address.isEmpty())
        return std::nullopt;
    const QString attachment = QFileInfo(receiptPath).fileName();
    const QDateTime since = fileWritten.addSecs(-kEarlierMailSlackSecs);
    for (const QString& folder : {kOutboxName, kSentItemsName}) {
        const QStringList ids = store->messageIds(folder);
        for (auto id = ids.crbegin(); id != ids.crend(); ++id) {
            if (QFileInfo(store->messagePath(folder, *id)).lastModified() < since)
                break;  // oldest delivery first: the rest are older still
            const Outcome<MailMessage> loaded = session.readInReader(folder, *id);
            if (!loaded)
                continue;  // gone since the look
            const MailMessage& mail = *loaded;
            const bool addressed =
                std::any_of(mail.Recipients().cbegin(), mail.Recipients().cend(),
                            [&](const auto& r) { return r.Address.compare(address, Qt::CaseInsensitive) == 0; });
            const bool attached =
                std::any_of(mail.Attachments().cbegin(), mail.Attachments().cend(), [&](const auto& a) {
                    return a.longName.compare(attachment, Qt::CaseInsensitive) == 0
                           || a.shortName.compare(attachment, Qt::CaseInsensitive) == 0;
                });
            if (addressed && attached)
                return QueuedMail{folder, *id};
        }
    }
    return std::nullopt;
}

// The receipt mail an earlier run put in the Outbox is that run's, not a second one: one still
// queued is transmitted now, one in Sent Items has gone. Either way the receipt went.
Outcome<void> finishEarlierReceiptMail(MailSession& session, const ReceiptRecord& record, const QueuedMail& mail)
{
    subLogStatus(record.SubID + QStringLiteral(":The receipt mailed by an earlier run is not mailed again"));
    if (mail.folder != kOutboxName)
        return {};
    const SendOutcome sent = session.transmitQueued(mail.id);
    if (sent)
        return {};
    const QString reason = QStringLiteral("Receipt to %1 not sent: %2").arg(fnOneLine(record.RecEmail), sent.error());
    return receiptNotSent(record, sent, reason);
}

// Writes the receipt file and mails it (when receipts are sent): the two the receipt's database
// rows stand for. A first receipt whose file is there already tells of a run that ended after
// writing it, and perhaps after queueing its mail, before its rows were committed (or of a run
// whose mail could not be queued): the mail it queued is used, not doubled. A receipt whose file
// was not written did not go.
ReceiptOutcome writeAndMailReceipt(MailSession& session, const ReceiptRecord& record, bool firstReceipt,
                                   const QString& templatePath, const QString& receiptPath)
{
    const QFileInfo earlier(receiptPath);
    if (firstReceipt && earlier.exists() && generalSettings().gblnSendReceipts) {
        if (const std::optional<QueuedMail> mailed =
                earlierQueuedReceipt(session, record, receiptPath, earlier.lastModified()))
            return {finishEarlierReceiptMail(session, record, *mailed), true};
    }
    const Outcome<QString> written = writeReceiptFile(templatePath, receiptPath, record);
    if (written && !generalSettings().gblnSendReceipts)
        return {{}, true};
    if (written)
        return mailReceipt(session, record, receiptPath, *written);
    if (generalSettings().gblnSendReceipts && !record.RecEmail.isEmpty())
        recordFailedMail("SendReceipt", record.SubID,
                         QStringLiteral("Receipt not sent: the receipt file was not written") + kStaysDue,
                         QStringLiteral("Receipt not sent"));
    return {written.failure(), false};
}

}  // namespace

ReceiptOutcome SendReceipt(MailSession& session, SubLogRecord& submission, EarlierReceiptMail earlierMail)
{
    const bool firstReceipt = earlierMail == EarlierReceiptMail::Reuse && fnTrimNoNull(submission.ReceiptRef).isEmpty();
    submission.ReceiptRef = GetRecID(QStringLiteral("RECEIPT"));
    const auto stillDue = [](const Failure& failure) { return ReceiptOutcome(failure, false); };

    const QString templatePath = receiptTemplatePath();
    QString message;
    if (templates().gudtSubRecTemplate.FILENAME.trimmed().isEmpty() || !fnFileExists(templatePath, message)) {
        reportMissingTemplate();
        return stillDue(Failure::of(Fault::NotFound, QStringLiteral("SendReceipt:Template for Receipt does not exist: ")
                                                         + templatePath));
    }
    subLogStatus(submission.SubID + QStringLiteral(":Compiling Customer Receipt "));

    const ReceiptRecord record = receiptRecordOf(submission, submission.ReceiptRef);
    const QString receiptName = receiptFileName(submission.SubID) + templates().gudtSubRecTemplate.TEMPLATEFORMAT;
    const QString central = localConfig().gstrCentralPath.trimmed();
    // The number is the server's own, its prefix a setting: still, it names a file.
    if (central.isEmpty() || !platform::isPlainEntryName(receiptName)) {
        const QString reason =
            QStringLiteral("%1 can't name a receipt file in the central folder %2 (the submission number %3 "
                           "is made with the prefix SUBPREFIX of COUNTERS; the file's extension is the receipt "
                           "template's format)")
                .arg(platform::typedWord(receiptName), platform::typedWord(central),
                     platform::typedWord(submission.SubID));
        logRoutineError(QStringLiteral("SendReceipt"), reason);
        return stillDue(Failure::of(Fault::Refused, QStringLiteral("SendReceipt:") + reason));
    }
    const QString receiptPath = central + QStringLiteral("/RECEIPTS/") + receiptName;
    const ReceiptOutcome sent = writeAndMailReceipt(session, record, firstReceipt, templatePath, receiptPath);
    if (!sent.went())
        return stillDue(sent.failure());
    // The row says the receipt went: its mail is queued (or none was due, or none can ever go).
    const Outcome<void> logged = SaveReceiptLog(record);
    if (!sent)
        return sent;
    return {logged, true};
}

Outcome<void> SendWebsiteConfirmation(const SubLogRecord& submission, const QStringList& lines, MailSession* session,
                                      const QString& attachmentPath, OnNotSent onNotSent, const QString& onceKey)
{
    const GeneralSettingsValues& g = generalSettings();
    if (!g.gblnSendWebsiteReceipts)
        return {};

    WebReceiptRecord record;
    record.WebRecID = GetRecID(QStringLiteral("WEBREC"));
    record.WebRecDate = platform::Clock::now();
    record.WebRecTo = g.gstrConfirmWebsiteEmail;
    record.WebRecEmail = g.gstrConfirmWebsiteEmail;
    record.WebRecSubject = submission.KVNRef;
    record.SubID = submission.SubID;
    subLogStatus(submission.SubID + QStringLiteral(":Sending Website Receipt to ") + g.gstrConfirmWebsiteEmail);

    QStringList copies;
    if (!fnAddressList(g.gstrForwardReceiptsTo).isEmpty()) {
        copies << g.gstrForwardReceiptsTo.trimmed();
        subLogStatus(submission.SubID + QStringLiteral(":Forward Website Receipt to ")
                     + g.gstrForwardReceiptsTo.trimmed());
    }
    QString text = g.gstrOrganisationName;
    for (const QString& line : lines)
        text += kCrLf + line;
    subLogStatus(submission.SubID + QStringLiteral(":About to website update with Standard Mail Unit"));

    CdoSendArgs args;
    args.name = record.WebRecTo;
    args.address = record.WebRecEmail;
    args.addressSetting = QStringLiteral("ConfirmWebsiteEmail");
    args.ccNames = copies;
    args.ccAddresses = copies;
    args.subject = fnOneLine(record.WebRecSubject);
    if (!attachmentPath.isEmpty())
        args.attachments = {attachmentPath};
    args.body = text;
    args.onNotSent = onNotSent;
    args.onceKey = onceKey;
    args.reference = submission.SubID;

    const SendOutcome sent = [&]() -> SendOutcome {
        if (record.WebRecEmail.trimmed().isEmpty())
            return Failure::of(Fault::NotFound,
                               QStringLiteral("No address of the web site is set (ConfirmWebsiteEmail)"));
        if (session)
            return SendCdoMessageBySession(*session, args);
        const MailAccount& info = mailAccounts().gudtInformationMailbox;
        args.profile = info.EmailUserName;
        args.senderAddress = info.EmailAddress;
        args.password = info.EmailPassword;
        return SendCdoMessageToAnyone(args);
    }();
    const QString notSent =
        QStringLiteral("Website receipt not sent: %1")
            .arg(sent.error().isEmpty() ? QStringLiteral("the mail could not be sent") : sent.error());
    // One queued behind a server held back this run is named by the session's line.
    if (!sent && !(session && sent.heldBack()))
        recordFailedMail("SendWebsiteConfirmation", submission.SubID, notSent,
                         QStringLiteral("Website receipt not sent"));

    const bool logged = SaveWebReceiptLog(record);
    subLogStatus(submission.SubID + QStringLiteral(":Web Receipt Finished"));
    if (!sent)
        return Failure::of(sent.kind(), QStringLiteral("SendWebsiteConfirmation:") + notSent);
    if (!logged)
        return Failure::of(Fault::Database,
                           QStringLiteral("SendWebsiteConfirmation:The web receipt log row was not written"));
    return {};
}

}  // namespace tavro
