/*
 * Writes, mails and logs the receipt of a submission, and mails a confirmation to the web site.
 * SendReceipt takes a receipt number, checks the template and the file name, and builds one
 * ReceiptRecord that then feeds the file, the mail and the log row, so all three agree. The file
 * comes before the mail because it is the attachment. A failed mail is recorded and turns the
 * result false, but does not keep the log row from being saved. SendWebsiteConfirmation shares the
 * recording of failed mails and follows the same order of mail first, log after.
 */
#include "intake/receipts.h"

#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "datalayer/names.h"
#include "datalayer/textfiles.h"
#include "datalayer/texthelpers.h"
#include "intake/htmltext.h"
#include "intake/tags.h"
#include "mail/mailsend.h"
#include "platform/clock.h"
#include "platform/mailstore.h"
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

namespace tavro {

namespace {

void status(const QString& line) { subLogStatus(line); }

// A mail that did not go out stays on record: an error line and an ERRORLOG row of the submission.
void recordFailedMail(const char* routine, const QString& subId, const QString& description, const QString& action)
{
    logRoutineError(QString::fromLatin1(routine), description);
    subLogError(QString::fromLatin1(routine), description, platform::Clock::now(), subId, action);
}

// The template's full name: PATH followed directly by FILENAME, each trimmed (the templates page
// keeps PATH with its closing separator).
QString receiptTemplatePath()
{
    const TemplateRecord& t = templates().gudtSubRecTemplate;
    return t.PATH.trimmed() + t.FILENAME.trimmed();
}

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
    // A copy, so filling the tags leaves the setting as it is for the next receipt.
    QString text = generalSettings().gstrReceiptText;
    // [SUBPPREF] and [PPREF] give the same value. The opening bracket is part of each tag, so
    // [PPREF] can't match inside [SUBPPREF] and the order of the two does not matter. [CREATEDATE]
    // is the moment this text is built, not the date of the submission's mail.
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
    // The organisation's name is put in front after the replacing, so nothing in it is taken for a
    // tag.
    return generalSettings().gstrOrganisationName + kCrLf + text;
}

QString receiptSubject(const SubLogRecord& s)
{
    // A subject from the settings wins and has its tags filled. Without one, the subject names
    // PPREF, or SubID when PPREF is empty.
    QString subject = generalSettings().gstrReceiptSubject;
    if (!subject.isEmpty())
        subReplaceSubTags(subject, s);
    else if (!s.PPREF.isEmpty())
        subject = QStringLiteral("Your Planning Portal application ") + s.PPREF + QStringLiteral(" Receipt");
    else
        subject = QStringLiteral("Your Building Regulation application ") + s.SubID + QStringLiteral(" Receipt");
    // The subject becomes a mail header and may carry values of the submission, so it is brought
    // to one line whichever way it was made.
    return fnOneLine(subject);
}

// Text and subject are filled in here, once, so the log row holds the same words that the mail
// carries.
ReceiptRecord receiptRecordOf(const SubLogRecord& s, const QString& receiptId)
{
    ReceiptRecord r;
    r.SubRecID = receiptId;
    r.SubRecComment = receiptMailText(s);
    r.SubRecDate = s.MailDate;
    r.KVNRef = s.KVNRef;
    // One test picks both name and address, so a sender's name is never paired with the agent's
    // address. If both addresses are empty, RecEmail is empty and mailReceipt sends nothing.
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
// encoding, followed by a line break.
bool writeReceiptFile(const QString& templatePath, const QString& receiptPath, const ReceiptRecord& record)
{
    TextFile file;
    QString error;
    // Each step runs only if the one before it worked, and a failed one leaves its reason in
    // error. Only a finished write returns early; everything else ends at the one error line
    // below.
    if (!subMakePath(receiptPath))
        error = QStringLiteral("The folder of %1 can't be made").arg(receiptPath);
    else if (fnReadTextFile(templatePath, file, &error)) {
        UpdateRecHTMLString(file.text, record);
        file.text += kCrLf;
        if (fnWriteTextFile(receiptPath, file, &error))
            return true;
    }
    logRoutineError(QStringLiteral("SendReceipt"), error);
    return false;
}

// The copies of receipts: ForwardReceiptsTo, then NOTIFY; each serves as name and address.
QStringList receiptCopies(const QString& subId)
{
    const GeneralSettings& g = generalSettings();
    QStringList copies;
    if (!g.gstrForwardReceiptsTo.isEmpty())
        copies << g.gstrForwardReceiptsTo;
    if (!g.gstrNotify.isEmpty()) {
        copies << g.gstrNotify;
        status(subId + QStringLiteral(":Notifying ") + g.gstrNotify);
    }
    return copies;
}

// Mails the receipt when one is due. False when it was refused or failed (recorded).
bool mailReceipt(MailSession& session, const ReceiptRecord& record, const QString& receiptPath)
{
    const QStringList copies = receiptCopies(record.SubID);
    // No address means no receipt is due, which counts as success. The copies don't go out either,
    // as they are only sent along with a receipt to the applicant.
    if (record.RecEmail.isEmpty())
        return true;

    // The address came with the package: the applicant gets the receipt at it when it is one
    // plain address, never a list or anything more that a mail header could make of it.
    if (fnPlainReceiptAddress(record.RecEmail).isEmpty()) {
        recordFailedMail(
            "SendReceipt", record.SubID,
            QStringLiteral("Receipt not sent: %1 is not one plain mail address").arg(fnOneLine(record.RecEmail)),
            QStringLiteral("Receipt not sent"));
        return false;
    }

    CdoSendArgs args;
    // The name comes from the submission and ends up in a mail header, so it is brought to one
    // line.
    args.name = fnOneLine(record.RecTo);
    args.address = record.RecEmail;
    args.ccNames = copies;
    args.ccAddresses = copies;
    args.subject = record.RecSubject;
    args.attachments = {receiptPath};
    args.body = record.SubRecComment;
    const platform::SendResult sent = SendCdoMessageBySession(session, args);
    if (sent.sent)
        return true;
    recordFailedMail("SendReceipt", record.SubID,
                     QStringLiteral("Receipt to %1 not sent: %2")
                         .arg(fnOneLine(record.RecEmail),
                              sent.error.isEmpty() ? QStringLiteral("the mail could not be sent") : sent.error),
                     QStringLiteral("Receipt not sent"));
    return false;
}

}  // namespace

// Answers the bare address, or an empty text when the input is anything else. A leading "SMTP:" in
// any case is dropped first, with the blanks around it.
QString fnPlainReceiptAddress(const QString& address)
{
    QString given = address.trimmed();
    if (given.startsWith(QLatin1String("SMTP:"), Qt::CaseInsensitive))
        given = given.mid(5).trimmed();
    const QString bare = platform::wireAddress(given);
    // Everything after the first '@'. Without an '@' this is empty and fails the test for a dot
    // below.
    const QString domain = bare.section(QLatin1Char('@'), 1);
    // An input that wireAddress would change is refused, not shortened to the part it found. The
    // domain needs a dot with something on both sides: "localhost", ".org", "example." and
    // "a..org" all fail.
    if (bare.isEmpty() || bare != given || !domain.contains(QLatin1Char('.')) || domain.startsWith(QLatin1Char('.'))
        || domain.endsWith(QLatin1Char('.')) || domain.contains(QLatin1String("..")))
        return {};
    return bare;
}

// True only when the file was written, no due mail failed and the log row was saved. False
// therefore does not mean that nothing happened: the applicant may have the receipt while only the
// log row is missing.
bool SendReceipt(MailSession& session, SubLogRecord& submission)
{
    // Set in the caller's record before any check, so the submission carries a receipt number even
    // when this method goes on to answer false.
    submission.ReceiptRef = GetRecID(QStringLiteral("RECEIPT"));

    const QString templatePath = receiptTemplatePath();
    QString message;
    // The blank file name is tested first, because the path would then be the template folder
    // alone.
    if (templates().gudtSubRecTemplate.FILENAME.trimmed().isEmpty() || !fnFileExists(templatePath, message)) {
        reportMissingTemplate();
        return false;
    }
    status(submission.SubID + QStringLiteral(":Compiling Customer Receipt "));

    const ReceiptRecord record = receiptRecordOf(submission, submission.ReceiptRef);
    // The two parts are joined as they are, so the format has to bring its own dot: "S100" and
    // ".htm" give "S100.htm". The file is named after the submission, not the receipt number, so a
    // second receipt of one submission goes to the same path.
    const QString receiptName = submission.SubID + templates().gudtSubRecTemplate.TEMPLATEFORMAT;
    const QString central = localConfig().gstrCentralPath.trimmed();
    // The number is the server's own, its prefix a setting: still, it names a file.
    if (central.isEmpty() || !platform::isPlainEntryName(receiptName)) {
        logRoutineError(
            QStringLiteral("SendReceipt"),
            QStringLiteral("%1 can't name a receipt file in the central folder \"%2\"").arg(receiptName, central));
        // Ends before the mail and the log, as the missing template does: neither exit saves a
        // receipt row.
        return false;
    }
    const QString receiptPath = central + QStringLiteral("/RECEIPTS/") + receiptName;
    const bool written = writeReceiptFile(templatePath, receiptPath, record);

    // Stays true when receipts are switched off or no address is known, so neither counts as a
    // failure. A file that was not written is recorded below if a mail was due, and makes the
    // result false through written.
    bool mailed = true;
    if (generalSettings().gblnSendReceipts) {
        if (written)
            mailed = mailReceipt(session, record, receiptPath);
        else if (!record.RecEmail.isEmpty())
            recordFailedMail("SendReceipt", record.SubID,
                             QStringLiteral("Receipt not sent: the receipt file was not written"),
                             QStringLiteral("Receipt not sent"));
    }

    // Saved whether or not the file and the mail worked. A value here is the reason it was not
    // logged, hence the negation in the result.
    const std::optional<QString> notLogged = SaveReceiptLog(record);
    return written && mailed && !notLogged;
}

bool SendWebsiteConfirmation(const SubLogRecord& submission, const QStringList& lines, MailSession* session,
                             const QString& attachmentPath)
{
    const GeneralSettings& g = generalSettings();
    // Switched off counts as success, and is tested before a number is taken so that none is used
    // up.
    if (!g.gblnSendWebsiteReceipts)
        return true;

    WebReceiptRecord record;
    record.WebRecID = GetRecID(QStringLiteral("WEBREC"));
    record.WebRecDate = platform::Clock::now();
    record.WebRecTo = g.gstrConfirmWebsiteEmail;
    record.WebRecEmail = g.gstrConfirmWebsiteEmail;
    record.WebRecSubject = submission.KVNRef;
    record.SubID = submission.SubID;
    status(submission.SubID + QStringLiteral(":Sending Website Receipt to ") + g.gstrConfirmWebsiteEmail);

    QStringList copies;
    if (!g.gstrForwardReceiptsTo.isEmpty()) {
        copies << g.gstrForwardReceiptsTo;
        status(submission.SubID + QStringLiteral(":Forward Website Receipt to ") + g.gstrForwardReceiptsTo);
    }
    QString text = g.gstrOrganisationName;
    for (const QString& line : lines)
        text += kCrLf + line;
    status(submission.SubID + QStringLiteral(":About to website update with Standard Mail Unit"));

    CdoSendArgs args;
    args.name = record.WebRecTo;
    args.address = record.WebRecEmail;
    args.ccNames = copies;
    args.ccAddresses = copies;
    // Only the mail's subject is brought to one line; the record keeps KVNRef as it is for the
    // log.
    args.subject = fnOneLine(record.WebRecSubject);
    if (!attachmentPath.isEmpty())
        args.attachments = {attachmentPath};
    args.body = text;

    platform::SendResult sent;
    // With no address set neither way of sending is tried. The reason goes where a failed send
    // leaves its own, so the recording below handles both alike.
    if (record.WebRecEmail.trimmed().isEmpty()) {
        sent.error = QStringLiteral("No address of the web site is set (ConfirmWebsiteEmail)");
    } else if (session) {
        sent = SendCdoMessageBySession(*session, args);
    } else {
        // Without an open session the mail goes out under the information mailbox, whose name,
        // address and password are needed only here.
        const MailAccount& info = mailAccounts().gudtInformationMailbox;
        args.profile = info.EmailUserName;
        args.senderAddress = info.EmailAddress;
        args.password = info.EmailPassword;
        sent = SendCdoMessageToAnyone(args);
    }
    if (!sent.sent)
        recordFailedMail("SendWebsiteConfirmation", submission.SubID,
                         QStringLiteral("Website receipt not sent: %1")
                             .arg(sent.error.isEmpty() ? QStringLiteral("the mail could not be sent") : sent.error),
                         QStringLiteral("Website receipt not sent"));

    // Saved after a failed mail too: the call stands on its own line because inside the && below
    // it would be skipped when sent.sent is false.
    const bool logged = SaveWebReceiptLog(record);
    status(submission.SubID + QStringLiteral(":Web Receipt Finished"));
    return sent.sent && logged;
}

}  // namespace tavro
