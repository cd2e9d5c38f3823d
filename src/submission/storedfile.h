#pragma once
// Putting a file that came in with a package into the register's folders without ever leaving
// half a file, or a changed file that belongs to something else: the copy is written beside its
// target under a temporary name of its own and made durable, and only renamed into place once
// what it belongs to has been stored. Dropping it instead leaves the target as it was. Placing
// never replaces a file that is there, and syncs the folder that names the file.

#include "platform/outcome.h"

#include <QString>

namespace tavro {

struct StagedFile {
    QString temporary;  // the durable copy beside the target; empty once placed or dropped
    QString target;
};

// Copies source beside target (same folder, a fresh hidden name with tag, made exclusively) and
// writes it to disk, after removing what an earlier run staged there under tag. A failure leaves
// nothing behind.
[[nodiscard]] Outcome<void> fnStageCopy(const QString& source, const QString& target, const QString& tag,
                                        StagedFile& staged);

// Gives the staged copy its target's name. A file already there is never replaced: file numbers
// map ".", "+" and "/" alike to "-", so the name may be another document's file (Refused). The
// staged copy is removed when it was not placed.
[[nodiscard]] Outcome<void> fnPlaceStaged(StagedFile& staged);

// Removes the staged copy, if any.
void fnDropStaged(StagedFile& staged);

// Removes the copies staged for target under tag that an earlier run left (leftoversFor: only
// regular files of this account; a planted link or FIFO is never taken for one).
void fnDropStagedLeftovers(const QString& target, const QString& tag);

// What stands at a stored file's target before a file is put there.
enum class StoredTarget { Free, SameFile, OtherFile };
StoredTarget fnStoredTargetState(const QString& target, const QString& source);

// A record saved by an earlier run whose file never reached target (the run ended between the
// save and the rename): the copy that run staged under tag is put in place when it holds the same
// bytes as source. Anything else fails (NotFound), saying the file is missing, so the record is
// never left pointing at nothing without a word.
[[nodiscard]] Outcome<void> fnPlaceMissingFile(const QString& source, const QString& target, const QString& tag);

// The same for a file made by the run itself (a submission sheet filled from its template): the
// copy that run staged under tag was made durable before its record was saved, so it is the
// record's file and is put in place as it is. Without one it fails (NotFound), as above.
[[nodiscard]] Outcome<void> fnPlaceStagedLeftover(const QString& target, const QString& tag);

// Copies source onto target in one step: target holds either its old or the whole new content.
// Only for a document's own file (a replacement); a new file goes through fnPlaceStaged.
[[nodiscard]] Outcome<void> fnReplaceFileWhole(const QString& source, const QString& target);

// True when both are regular files that can be read and hold the same bytes (a link or FIFO at
// either name is never read through or waited on).
[[nodiscard]] bool fnSameFileContents(const QString& first, const QString& second);

}  // namespace tavro
