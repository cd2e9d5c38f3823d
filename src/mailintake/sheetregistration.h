#pragma once
// Registering the submission sheet of the per-mail intake: the workbook is copied from its
// template and filled (blanks.h, subsheets.h), placed in the project's folder under its file
// number, saved as a new register document, made the header of the submission's folder, given
// the register's workflow and saved once more. The submission's attachments are filed under it
// afterwards.
//
// Nothing half-registered is left: a workbook that was not copied or filled, a project without a
// folder, or a new save the register refuses registers nothing (the copy waits beside its target
// until the save and is dropped then) and fails, with a "REGISTRATION" row in the error log.

#include "platform/outcome.h"
#include "register/documentrec.h"
#include "store/attachlog.h"
#include "store/attachmentlist.h"
#include "store/sublog.h"

#include <QList>
#include <QString>

namespace tavro {

// The sheet of a submission mail: number <SUBID>/A, kind "Full Plan Submission" (with a
// description file: the local name of its root element, rootName, at most 30 characters).
// sheet arrives as a copy of the register defaults and leaves as saved.
Outcome<void> SubcreateXLSubDoc(const QString& subId, DocumentRec& sheet, const SubLogRecord& submission,
                                const QList<AttachLogRecord>& attachments, const QString& project,
                                const QString& projectFolder, bool xmlSubmission, const QString& rootName = QString());

// The sheet of a Planning Portal mail: number <SUBID>/<PPREF>/A, kind "Planning Application",
// titled by the proposal's description.
Outcome<void> subCreateXLPlanDoc(const QString& subId, DocumentRec& sheet, const SubLogRecord& submission,
                                 const QString& project, const QString& projectFolder, const QString& description,
                                 const clsAttachment& attachments, bool xmlSubmission,
                                 const QString& rootName = QString());

// The Planning Portal sheet's title: the description, "(", the number, " Submission from:" and the
// sender's name (MailFrom when MailAddress is set, else AgentName when AgentEmail is), ")"; the
// description alone when neither address is set.
QString fnPlanSheetTitle(const QString& description, const QString& subId, const SubLogRecord& submission);

}  // namespace tavro
