#pragma once
// The error log: ERRORLOG in the server database (logical name TAVRODB), key ERRORID (kind
// ERROR). Failures that must stay on record, and some events of the checks, become rows here;
// when the general setting ReportErrorsTo holds an address each stored row is also mailed there
// at once through the process's mail sender (platform/mailsender.h), from the information
// mailbox's account, with the organisation's name in front of subject and description.

#include <QDateTime>
#include <QString>

namespace tavro {

struct ErrorRecord {
    QString ErrorID;  // the key
    QString SubID;  // the submission concerned or any reference; may be empty
    QString ErrorType;  // the step or check that reports
    QString ErrorDescription;
    QString ErrorAction;  // at most 50 characters
    QDateTime ErrorTime;
};

// Gives the event a new ERROR record number and stores it through SaveErrorLog. A number that
// can't be issued is logged by GetRecID; the row is then not written, the mail still goes. A row
// not stored leaves the event in the day's log: "subLogError:The error row was not stored: <type>
// <description> (<action>) of <subId> at <time>".
void subLogError(const QString& type, const QString& description, const QDateTime& time, const QString& subId,
                 const QString& action);

// Cuts ErrorAction to 50 characters (the caller's record keeps the cut), writes the status line
// "Logging Error <description>", adds or rewrites the row, and mails it when ReportErrorsTo is set:
// subject "<organisation>-<type>", body "<organisation>-<description>" CR LF action CR LF time.
// Only the mail carries the prefix; the record and the row never do. An empty ErrorID is
// refused (logged, not stored; the mail still goes). Failures are logged as
// "SaveErrorLog:<description>". False when the row was not stored.
[[nodiscard]] bool SaveErrorLog(ErrorRecord& record);

// Deletes every row of ERRORLOG and shows "<n> Records Deleted" (information icon, title
// "Tavro Server"). Returns the number deleted.
int ClearErrorLog();

}  // namespace tavro
