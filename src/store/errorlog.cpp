#include "store/errorlog.h"

#include "datalayer/texthelpers.h"
#include "platform/mailsender.h"
#include "platform/notifier.h"
#include "store/generalsettings.h"
#include "store/logtable.h"
#include "store/mailaccounts.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"

namespace tavro {

namespace {

constexpr int kActionLength = 50;

// Mails the event to the ReportErrorsTo addresses (the setting is a list). Only the mail's copy
// carries the organisation's name in front, so the record and its row stay as they were and a
// second save mails the same text. The sender counts a mail that can't go as a failure of the run.
void mailErrorReport(const ErrorRecord& record, const QStringList& reportTo)
{
    const QString organisation = generalSettings().gstrOrganisationName;
    const QString type = organisation + QLatin1Char('-') + record.ErrorType;
    const QString description = organisation + QLatin1Char('-') + record.ErrorDescription;
    const MailAccount& from = mailAccounts().gudtInformationMailbox;

    platform::OutgoingMail mail;
    mail.profile = from.EmailUserName;
    mail.password = from.EmailPassword;
    for (const QString& address : reportTo)
        mail.to.append({address, address});
    mail.subject = type;
    mail.body = description + QStringLiteral("\r\n") + record.ErrorAction + QStringLiteral("\r\n")
                + record.ErrorTime.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    const platform::SendOutcome result = platform::sendMail(mail);
    if (!result)
        logRoutineError(QStringLiteral("SaveErrorLog"), QStringLiteral("The error was not mailed to %1: %2")
                                                            .arg(reportTo.join(QStringLiteral(", ")), result.error()));
}

}  // namespace

void subLogError(const QString& type, const QString& description, const QDateTime& time, const QString& subId,
                 const QString& action)
{
    ErrorRecord record;
    // A number that can't be issued is logged by GetRecID; SaveErrorLog then refuses the row.
    record.ErrorID = GetRecID(QStringLiteral("ERROR"));
    record.SubID = subId;
    record.ErrorType = type;
    record.ErrorDescription = description;
    record.ErrorAction = action;
    record.ErrorTime = time;
    // The row only records a failure its caller deals with already, so the caller has nothing to
    // act on; an event whose row could not be stored is kept in the day's log instead.
    if (!SaveErrorLog(record))
        logRoutineError(
            QStringLiteral("subLogError"),
            QStringLiteral("The error row was not stored: %1 %2 (%3) of %4 at %5")
                .arg(type, description, action, subId, time.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))));
}

[[nodiscard]] bool SaveErrorLog(ErrorRecord& record)
{
    const QString writer = QStringLiteral("SaveErrorLog");
    if (record.ErrorAction.size() > kActionLength)
        record.ErrorAction.truncate(kActionLength);
    subLogStatus(QStringLiteral("Logging Error ") + record.ErrorDescription);

    bool written = false;
    if (!refuseEmptyKey(writer, record.ErrorID)) {
        LogTable table(QStringLiteral("ERRORLOG"));
        written = upsertLogRow(table, writer, QStringLiteral("ERRORID"), record.ErrorID,
                               {
                                   {QStringLiteral("SUBID"), record.SubID},
                                   {QStringLiteral("ERRORTYPE"), record.ErrorType},
                                   {QStringLiteral("ERRORDESCRIPTION"), record.ErrorDescription},
                                   {QStringLiteral("ERRORACTION"), record.ErrorAction},
                                   {QStringLiteral("ERRORTIME"), record.ErrorTime},
                               })
                      .ok();
    }

    // A row that could not be written is all the more reason to tell someone.
    const QStringList reportTo = fnAddressList(generalSettings().gstrReportErrorsTo);
    if (!reportTo.isEmpty())
        mailErrorReport(record, reportTo);
    return written;
}

int ClearErrorLog()
{
    subLogStatus(QStringLiteral("Clearing Error Log"));
    int deleted = 0;
    {
        LogTable table(QStringLiteral("ERRORLOG"));
        if (!table.ok()) {
            subLogStatus(QStringLiteral("ClearErrorLog:The server database could not be opened"));
        } else {
            platform::Query q(table.connection());
            if (q.exec(QStringLiteral("DELETE FROM %1").arg(table.connection().quoteName(table.table()))))
                deleted = qMax(0, q.numRowsAffected());
            else
                subLogStatus(QStringLiteral("ClearErrorLog:") + describe(q.error()));
        }
    }
    platform::msgBox(QString::number(deleted) + QStringLiteral(" Records Deleted"), platform::MsgButtons::Ok,
                     platform::MsgIcon::Information, QStringLiteral("Tavro Server"));
    return deleted;
}

}  // namespace tavro
