#include "intake/inboundsending.h"

#include "datalayer/unitofwork.h"
#include "mail/mailsend.h"
#include "mail/submissionslogon.h"
#include "platform/version.h"
#include "store/generalsettings.h"
#include "submission/packagerecord.h"
#include "submission/receipts.h"
#include "submission/websiteworkflow.h"

#include <algorithm>
#include <memory>

namespace tavro::intake {

namespace {

[[nodiscard]] bool logOnForSending(Scan& scan)
{
    if (!scan.session) {
        scan.ownSession = std::make_unique<MailSession>();
        scan.session = scan.ownSession.get();
    } else if (scan.session->loggedOn()) {
        scan.session->Logoff();
    }
    const Outcome<void> logon = logOnToSubmissions(*scan.session);
    scan.sessionOpened = true;
    if (!logon)
        logInbound(QStringLiteral("subProcessQVXFolder:") + logon.error(), true);
    return logon.ok();
}

// The receipts to send: every submission whose receipt is due (this pass's, and those of a run
// that ended before its sending step), each as this pass filled it when it did (the site address
// is not stored), otherwise as stored.
QList<SubLogRecord> dueReceipts(Scan& scan)
{
    const Outcome<QStringList> due = receiptsDue();
    if (!due) {
        scan.failed = true;
        logInbound(QStringLiteral("subProcessQVXFolder:") + due.error(), true);
        return scan.receipts;  // this pass's own, at least
    }
    QList<SubLogRecord> entries;
    for (const QString& subId : *due) {
        const auto filled = std::find_if(scan.receipts.cbegin(), scan.receipts.cend(), [&](const SubLogRecord& e) {
            return e.SubID.compare(subId, Qt::CaseInsensitive) == 0;
        });
        if (filled != scan.receipts.cend()) {
            entries << *filled;
            continue;
        }
        // A submission that can't be read stays due, and the scan says it failed.
        const Outcome<std::optional<SubLogRecord>> read = LoadSubLog(subId);
        if (!read) {
            scan.failed = true;
            logInbound(QStringLiteral("subProcessQVXFolder:The receipt of ") + subId + QStringLiteral(" stays due: ")
                           + read.error(),
                       true);
        } else if (read->has_value() && !(*read)->SubID.isEmpty()) {
            entries << **read;
        }
    }
    return entries;
}

// One due receipt (serveDueReceipt): its number, its RECLOG row, the submission's receipt fields
// and the cleared flag. A receipt that did not go keeps its flag (what its failure wrote, the
// error rows, is committed) and the next scan sends it. The web-site update follows the commit of
// one that went.
void serveReceipt(Scan& scan, SubLogRecord& entry, bool loggedOn)
{
    const GeneralSettingsValues& settings = generalSettings();
    bool went = true;
    const auto send = [&](SubLogRecord& due) -> std::optional<bool> {
        if (settings.gblnSendReceipts) {
            if (!loggedOn)
                return std::nullopt;  // still due: the next scan sends it
            const ReceiptOutcome sent = SendReceipt(*scan.session, due, EarlierReceiptMail::Reuse);
            if (!sent)
                scan.failed = true;
            if (!sent.went()) {
                went = false;
                return false;
            }
        } else {
            logInbound(QStringLiteral("Receipts is switched off"));
            due.ReceiptRef = QStringLiteral("Disabled");
        }
        if (subSaveSubLog(due))
            return true;
        scan.failed = true;
        return false;
    };
    const DueReceiptServed served = serveDueReceipt(entry, QStringLiteral("subProcessQVXFolder:"), send);
    if (served.failed)
        scan.failed = true;
    if (!served.sentNow || !went)
        return;
    // An update that could not be made (the register's look-up refused, as under an XnSubIDField
    // that names no field of it; its file or mail failed) fails the scan: the web site is not
    // told of the application. One whose form has no workflow or is not in the register has
    // nothing to tell.
    UnitOfWork update;
    if (auto updated = fnCreateWebsiteWFUpdate(entry.SubID); !updated && updated.kind() != Fault::NotFound) {
        logInbound(QStringLiteral("subProcessQVXFolder:The web-site update of ") + entry.SubID
                       + QStringLiteral(" was not made: ") + updated.error(),
                   true);
        scan.failed = true;
    }
    if (auto committed = update.commit(); !committed)
        logInbound(QStringLiteral("subProcessQVXFolder:") + committed.error(), true);
}

}  // namespace

void sendingStep(Scan& scan, bool newApplications)
{
    QList<SubLogRecord> receipts = newApplications ? dueReceipts(scan) : QList<SubLogRecord>();
    if (receipts.isEmpty() && !scan.loopbackSeen && scan.mails.isEmpty()) {
        scan.receipts.clear();
        return;
    }
    logInbound(QStringLiteral("About to send delayed Client Receipts or Loopback"));
    const GeneralSettingsValues& settings = generalSettings();
    bool loggedOn = false;
    if ((settings.gblnSendReceipts && !receipts.isEmpty()) || scan.loopbackSeen || !scan.mails.isEmpty())
        loggedOn = logOnForSending(scan);

    for (SubLogRecord& entry : receipts) {
        if (!entry.SubID.isEmpty())
            serveReceipt(scan, entry, loggedOn);
    }
    if (settings.gblnSendReceipts && !loggedOn && !receipts.isEmpty())
        scan.failed = true;

    if (!scan.mails.isEmpty()) {
        logInbound(QStringLiteral("Sending error/loopback emails"));
        for (MailJobRecord& job : scan.mails) {
            job.Body += QStringLiteral("\r\nTVQ Version-") + platform::versionText();
            if (!loggedOn) {
                scan.failed = true;
                continue;
            }
            CdoSendArgs args;
            args.name = job.ToName;
            args.address = job.ToAddress;
            args.addressSetting = job.toSetting;
            if (!job.CcAddress.isEmpty()) {
                args.ccNames << job.CcAddress;
                args.ccAddresses << job.CcAddress;
            }
            args.subject = job.Subject;
            if (!job.AttachmentPath.isEmpty())
                args.attachments << job.AttachmentPath;
            args.body = job.Body;
            args.noSpoolerWait = true;
            if (!SendCdoMessageBySession(*scan.session, args))
                scan.failed = true;
        }
    }
    scan.receipts.clear();
    scan.mails.clear();
}

}  // namespace tavro::intake
