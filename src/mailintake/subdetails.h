#pragma once
// The details a submission mail or a Planning Portal mail gives about its application, carried
// into the submission value list (the Value of each SUBMAP row), the submission record and the
// register record of the submission sheet before the sheet is built and registered.
//
// A submission mail describes the application in an information file (<KEY>.CSV, one item per
// SUBMAP row in row order) or a forms info file (<KEY>.XML, the children of its first Details
// element by name); a Planning Portal mail through its applicant and agent. Both files lie in the
// submission's working folder. The caller has cleared the values beforehand.
//
// A description file that is missing, can't be read to its end or (XML) has no Details makes the
// submission bad: the failure is logged, written to the error log with the action "Submission
// Aborted", and returned, so the mail's action registers nothing from it.

#include "mail/contact.h"
#include "platform/outcome.h"
#include "register/documentrec.h"
#include "store/sublog.h"

#include <QDomDocument>
#include <QString>

namespace tavro {

// Every row's Value of the submission value list (submission/values.h) becomes the empty text.
void subClearSubFieldValues();

// The information file: the sheet's fields named by XnSubIDField, XnBcIDField and KVNREFField
// take the submission number, the back-office id and the record's KVNRef; then each item fills
// its row's value, role, site address line and register field. The roles: KVNREF, APPNO (SubID
// becomes the back-office id, or the submission number when that is empty), APPNAME, APPEMAIL
// and AGENTEMAIL ("SMTP:" in front unless the address holds it; a status line when the stored
// address is longer than 50 characters, the address kept whole).
[[nodiscard]] Outcome<void> RegisterSubDetails(SubLogRecord& record, const QString& fileName, DocumentRec& doc,
                                               const QString& subId, const QString& bcId);

// The forms info file, loaded into description (the caller's, for the sheet template and the
// document reader that follow); a document type declaration is refused. Each child of the first
// Details element replaces the value of the rows of its name (a repeated name: the later wins);
// then every row applies its role (no AGENTEMAIL, no length warning), site address line and
// register field.
[[nodiscard]] Outcome<void> RegisterSubDetailsXML(SubLogRecord& record, const QString& fileName, DocumentRec& doc,
                                                  const QString& subId, const QString& bcId, QDomDocument& description);

// The rows named APP_... take the applicant's values and AGE_... the agent's (title, fore name,
// surname, address lines, post code, telephone, e-mail). APP_ADD1 reads PAON, SAON, a comma and
// the street ("12 Flat 2,High Street"); AGE_ADD1 SAON, PAON and the street with blanks ("Flat 2
// 12 High Street"). The record and document are not used. True when every row was handled.
[[nodiscard]] bool RegisterSubDetailsPlanning(SubLogRecord& record, const clsContact& applicant,
                                              const clsContact& agent, DocumentRec& doc, const QString& subId,
                                              const QString& unused);

}  // namespace tavro
