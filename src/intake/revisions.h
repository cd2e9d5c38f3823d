#pragma once
// Replacement and revised documents for an application already registered.
//
// Each document the package lists is matched to one of the application's earlier documents
// through its attachment log (same sheet, same document number after the submission number and
// running number, both without regard to case). A replacement overwrites the matched document's
// stored file and changes nothing else; a revision archives the matched document and registers
// the new file as its next revision under the same number with the new revision suffix.
//
// A document that cannot be replaced or revised fails its package, and the register stays as it
// was for it. What was done for the others stays done and is recognised again: a stored file that
// already holds the new content is not replaced again, a document already at the new revision is
// not revised again. So a package kept after a failure can be run again without doubling anything.

#include "platform/outcome.h"
#include "register/documentrec.h"
#include "store/sublog.h"

#include <QDomDocument>
#include <QString>

namespace tavro {

// Replaces (revise false) or revises (revise true) the documents the unpacked package lists for
// the application. Answers 1 when every document listed was replaced or revised (or already
// was), 0 when the package lists none, a failure when any document failed or the package could
// not be read (the caller keeps the package), with its reason (the documents and what failed, for
// the FAILED reason).
Outcome<qint16> AddReplacementDocs(SubLogRecord& application, const QString& packageFolder, bool revise);

// What a pass over a package's documents did when every document was replaced or revised.
struct Replaced {
    int documents = 0;  // PhysicalDocuments elements read
    int done = 0;  // replaced or revised, now or by an earlier run
};

// Matches and replaces or revises every document the loaded description lists, in order. A
// document that can't be matched or replaced fails the package and the others go on; a revision
// that fails ends the pass (error-log row "Replacement Aborted"). The failure holds one line per
// document that was not done, each naming the document and the step that failed.
[[nodiscard]] Outcome<Replaced> ReplaceQVXAttachMentsXML(const QDomDocument& description, const QString& subId,
                                                         const QString& packageFolder, bool revise);

// The comparable part of an earlier document number: the text after the second "-" of the number
// without its "/<revision>" suffix. lacksSuffix is true when the number does not end in
// "/<revision>" (an application of the older intake). Empty, lacksSuffix false, when "/<revision>"
// is at least as long as the number.
[[nodiscard]] QString fnReturnBaseDocNo(const QString& dwgNo, const QString& revision, bool& lacksSuffix);

// Makes the new file the next revision of the earlier document: the revised record (a copy of the
// earlier one on entry) gets the number with the new revision suffix, a new file number in the
// earlier document's project folder, the new file's extension and application, a title marked as
// revised, and is saved into the main register; the earlier document goes to the archive with its
// file. The new file is copied first; the earlier document is archived and deleted, and the
// revision saved, only once the copy is on disk. Any failure puts everything back: the earlier
// document stays current with its file, the archive holds nothing new, and the failure names the
// step. A new revision already saved with this very file (a run that ended part-way) is carried on
// from there; another document under the new number is a failure.
// A revision equal to the earlier one's keeps the number: the earlier document is archived and
// its main-register record is updated to the new revision in one statement. The archive keeps one
// record per stored file, so a number revised at its own letter again and again has one archived
// version for each file it had; and a revision's file number never names another stored file
// (fnUnusedFileNo: the plain one, else a version mark of the new file's content), so each version
// keeps its own file name, in the project folder and in the archive.
Outcome<void> subImportNewRevAndArchiveOld(const DocumentRec& earlier, DocumentRec& revised, const QString& newRevision,
                                           const QString& newFile);

// What belonged to the earlier revision (history, distribution, folder links) follows the revised
// one. A failure leaves the revision standing (it is registered, and its attachment row is still
// due) and says what did not follow.
Outcome<void> subCarryOverToRevision(const DocumentRec& earlier, const DocumentRec& revised);

}  // namespace tavro
