#pragma once
// One document into the register, the same way on every road that registers documents (package
// documents, a submission mail's attachments, a Planning Portal mail's expanded documents): the
// record completed, its file number formed, its file copied into the project folder, the record
// saved as a new document of the main register, and the file put in place only once the record
// is saved.

#include "platform/outcome.h"
#include "register/documentrec.h"

#include <QString>

namespace tavro {

// The project's folder, made when missing; a project without one refuses the registration, and
// so does one with a link at any level of its path or one that is not absolute
// (fnRefuseRelativeProjectFolder).
[[nodiscard]] Outcome<QString> fnReadyProjectFolder(const QString& project, const QString& path);

// A project folder that is not an absolute path here (a drive letter, a UNC name or a relative
// path an office kept) would be made below whatever folder the run started in: refused, with the
// project and the value as the register holds it. Never made.
[[nodiscard]] Outcome<void> fnRefuseRelativeProjectFolder(const QString& project, const QString& path);

// The values every registered document gets: today's DATE and ISSDATE, ISSUEBY, PROJECT, ONLINE
// "ONLINE", USE "NO".
void fnStampDocument(DocumentRec& doc, const QString& project, const QString& issuedBy);

struct DocumentSource {
    QString path;  // the file to store; empty or missing: the document is not saved
    QString appWhenNone;  // APP when the register names no application for EXT
};

enum class DocumentSaved { Now, Earlier };

// One completed record into the main register: the fields named by XnSubIDField and XnBcIDField,
// APP, the file number (DRGNO, FILEDESC, DSIZE "UNKNOWN" when empty), the file staged beside
// <folder>/<file number><EXT> (the name the register finds it by, EXT's letter case included),
// the save as a NEW document, and only then the file put in place. A refused save drops the
// staged copy, so the file of the document that holds the number stays as it was. Earlier: a run
// before registered this very file under this number. A failure has been logged and says which
// document and why.
[[nodiscard]] Outcome<DocumentSaved> fnRegisterDocument(const QString& subId, const QString& bcRef,
                                                        const QString& folder, DocumentRec& doc,
                                                        const DocumentSource& source);

}  // namespace tavro
