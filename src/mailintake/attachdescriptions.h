#pragma once
// The descriptions of a submission mail's documents: the attachment list <KEY>.INV (one item per
// ATTACHMAP row, rows counted in items) or the Document elements of the forms info file. Each
// described document becomes a description row (file name, number, sheet, revision, project,
// title and a record of register values); rows are matched to the mail's attachments by base
// name, and a matched attachment takes the row's values and its attachment-log row. The number of
// described documents is checked against the number matched and becomes the submission's
// NUMDOCS.
//
// The mail's attachments and their register records share positions: attachment i is
// attachments[i - 1], its record documents[i - 1].

#include "platform/outcome.h"
#include "register/documentrec.h"
#include "store/attachlog.h"
#include "store/sublog.h"

#include <QDomDocument>
#include <QList>
#include <QString>
#include <QStringList>

namespace tavro {

// The count check goes by name: every row counts as described, and as arrived when its file name
// matched an attachment. `missing`, when given, receives the file names of the rows that matched
// none (a described document that did not come).
//
// The attachment list named invFile in the submission's working folder. An empty name (the mail
// carried none) matches nothing and sets NUMDOCS to 0. A list that is not there, can't be read to
// its end or holds no items makes the submission bad: error-log row "AssignAttachMents", action
// "Submission Aborted", NUMDOCS unchanged, and the failure is returned. So does a row with a blank
// document number (it could never be registered): the failure names its file, and no row is
// matched.
[[nodiscard]] Outcome<void> AssignAttachMents(const QString& subId, QList<AttachLogRecord>& attachments,
                                              const QString& invFile, QList<DocumentRec>& documents,
                                              SubLogRecord& record, QStringList* missing = nullptr);

// The Document elements of the forms info file the caller loaded. A row whose attachment-log
// row can't be stored is written to the error log and the others go on; the failure is returned
// at the end.
[[nodiscard]] Outcome<void> AssignAttachMentsXML(const QString& subId, QList<AttachLogRecord>& attachments,
                                                 QList<DocumentRec>& documents, SubLogRecord& record,
                                                 const QDomDocument& description, QStringList* missing = nullptr);

// Copies the filled-in register values of source onto target: text fields that are not empty
// once trimmed, and REV, DATE and ISSDATE always.
void subCopySetDocValues(const DocumentRec& source, DocumentRec& target);

}  // namespace tavro
