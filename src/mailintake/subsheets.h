#pragma once
// Filling the submission sheet: the copy CreateXLBlank made is filled through the run's workbook
// filler (platform/workbookfiller.h) with the submission's values, by named range on every sheet
// that has the name. The status lines keep the names the operators know from the old office
// automation ("excel").

#include "platform/outcome.h"
#include "platform/workbookfiller.h"
#include "store/attachlog.h"
#include "store/attachmentlist.h"

#include <QList>
#include <QString>

namespace tavro {

// The attachment lines of the sheet: "<name> - <title>" CR LF per listed attachment, both
// cleaned as a document text. Listed are the records whose DwgNo is not empty after trimming
// (a NUL counts as empty), with AttachName and Title.
QString fnSheetAttachmentText(const QList<AttachLogRecord>& attachments);
// The same over the entries of the list that are compressed, with FileName and Title.
QString fnSheetAttachmentText(const clsAttachment& attachments);

// The values written, in order: every FIELDNAME of the submission field map with its Value,
// "AppNo" with the submission number, "Attachments" with the lines, and (when ppRef is given)
// "PPREF" with the Planning Portal reference.
platform::WorkbookValues fnSheetValues(const QString& subId, const QString& attachmentText,
                                       const QString* ppRef = nullptr);

// Fills the workbook at path; fails when it was not opened, filled and stored.
Outcome<void> subBuildSubmissionSheet(const QString& path, const QList<AttachLogRecord>& attachments,
                                      const QString& subId);
// The Planning Portal sheet: the compressed entries of the list, then "PPREF".
Outcome<void> subBuildSubmissionSheetEx(const QString& path, const clsAttachment& attachments, const QString& subId,
                                        const QString& ppRef);

// The program's end: "About to close excel" and the office ended, when one is up.
void subEndSheetOffice();

}  // namespace tavro
