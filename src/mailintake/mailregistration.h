#pragma once
// A mail's attachments into the register, each filed under the mail's submission sheet once the
// sheet is registered. A submission mail's attachments are described by its description file
// (numbers, sheets and revisions already on their records); a Planning Portal mail's are the
// documents expanded from its cabinets, described by the proposal. No workflow starts here: the
// sheet carries the submission's.
//
// Each document goes through the one routine that registers a document (registration.h): a
// refused save leaves the file that holds the number as it was and files nothing; a document whose
// file is missing is not saved. A project without a folder refuses the whole registration. The
// failure has one line per document that was not registered, filed or logged, each naming the
// document and the step; the other documents are registered all the same.

#include "intake/registration.h"
#include "register/documentrec.h"
#include "store/attachlog.h"
#include "store/attachmentlist.h"

#include <QList>
#include <QString>

namespace tavro {

// The positions (from 1; 0 for none) of the description files among the mail's attachments.
struct DescriptionPositions {
    int csv = 0;
    int inv = 0;
    int xml = 0;
};

// A submission mail: attachment i is attachments[i - 1] (its saved file in AttachPath), its record
// documents[i - 1]. Every described attachment with a number is registered as "<number>/<REV>",
// filed under the sheet and its attachment-log row updated with the project; the log keeps the
// number without the revision.
[[nodiscard]] Outcome<Registered> subRegisterAttachMents(const RegistrationRequest& request,
                                                         const DescriptionPositions& descriptions,
                                                         const DocumentRec& sheet, QList<AttachLogRecord>& attachments,
                                                         QList<DocumentRec>& documents, const QString& projectFolder);

// A Planning Portal mail: every cabinet or zip entry of the list that the proposal numbered is
// registered from its expanded file as "<sub>/<number>/<REV>". Documents that belong to no
// application (the forms) are filed under the sheet; each other document under the registered
// form of every application it names (the form's document type), and nowhere when none is
// registered. A file name in the proposal with a folder part fails the document.
[[nodiscard]] Outcome<Registered> subRegisterAttachMentClasses(const RegistrationRequest& request,
                                                               const QString& projectFolder, const DocumentRec& sheet,
                                                               const clsAttachment& attachments);

}  // namespace tavro
