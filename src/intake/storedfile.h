#pragma once
// Putting a file that came in with a package into the register's folders without ever leaving
// half a file, or a changed file that belongs to something else: the copy is written beside its
// target under a temporary name of its own and made durable, and only renamed into place once
// what it belongs to has been stored. Dropping it instead leaves the target as it was.

#include <QString>

namespace tavro {

struct StagedFile {
    QString temporary;  // the durable copy beside the target; empty once placed or dropped
    QString target;
};

// Copies source beside target (same folder, hidden name ending in tag and ".part") and writes it
// to disk. False, with the reason in failure and nothing left behind, when it was not copied.
bool fnStageCopy(const QString& source, const QString& target, const QString& tag, StagedFile& staged,
                 QString& failure);

// Gives the staged copy its target's name. A file already there is never replaced: file numbers
// map ".", "+" and "/" alike to "-", so the name may be another document's file. False, with the
// reason in failure and the staged copy removed, when the target exists or the rename failed.
bool fnPlaceStaged(StagedFile& staged, QString& failure);

// What stands at a stored file's target before a file is put there.
enum class StoredTarget { Free, SameFile, OtherFile };
StoredTarget fnStoredTargetState(const QString& target, const QString& source);

// A record saved by an earlier run whose file never reached target (the run ended between the
// save and the rename): the copy that run staged under tag is put in place when it holds the same
// bytes as source. Anything else fails, saying the file is missing, so the record is never left
// pointing at nothing without a word.
bool fnPlaceMissingFile(const QString& source, const QString& target, const QString& tag, QString& failure);

// Removes the staged copy, if any.
void fnDropStaged(StagedFile& staged);

// Copies source onto target in one step: target holds either its old or the whole new content.
// Only for a document's own file (a replacement); a new file goes through fnPlaceStaged.
bool fnReplaceFileWhole(const QString& source, const QString& target, QString& failure);

// True when both files can be read and hold the same bytes.
bool fnSameFileContents(const QString& first, const QString& second);

}  // namespace tavro
