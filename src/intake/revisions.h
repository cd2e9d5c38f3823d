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
#include <QStringList>

namespace tavro {

// Replaces (revise false) or revises (revise true) the documents the unpacked package lists for
// the application. Answers 1 when every document listed was replaced or revised (or already
// was), 0 when the package lists none, -1 when any document failed or the package could not be
// read (the caller keeps the package).
// The same with the reason of a failure (the documents and what failed, for the FAILED reason).
Outcome<qint16> addReplacementDocs(SubLogRecord& application, const QString& packageFolder, bool revise);
[[nodiscard]] qint16 AddReplacementDocs(SubLogRecord& application, const QString& packagePath,
                                        const QString& packageFolder, bool revise);

struct ReplacementResult {
    int documents = 0;  // PhysicalDocuments elements read
    int done = 0;  // replaced or revised, now or by an earlier run
    QStringList failed;  // one line per document that was not, and why
    QString aborted;  // the reading stopped here (error-log row "Replacement Aborted" written)
    bool ok() const { return failed.isEmpty() && aborted.isEmpty(); }
};

// Matches and replaces or revises every document the loaded description lists, in order.
[[nodiscard]] ReplacementResult ReplaceQVXAttachMentsXML(const QDomDocument& description, const QString& subId,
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
// file, its history, distribution and folder links follow the new revision. The new file is copied
// first; the earlier document is archived and deleted, and the revision saved, only once the copy
// is on disk. Any failure puts everything back: the earlier document stays current with its file,
// the archive holds nothing new, and false is returned with the reason in failure. A new revision
// already saved with this very file (a run that ended part-way) is carried on from there; another
// document under the new number is a failure. True with a non-empty failure: the revision is
// saved, but what it names (history, distribution, folder links) did not follow.
bool subImportNewRevAndArchiveOld(const DocumentRec& earlier, DocumentRec& revised, const QString& newRevision,
                                  const QString& newFile, QString& failure);

}  // namespace tavro
