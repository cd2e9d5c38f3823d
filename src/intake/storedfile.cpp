/*
 * Moves a file to its stored place in two steps that share a StagedFile: staging writes a
 * temporary beside the target, then placing renames it or dropping removes it. A non-empty
 * temporary field is the sign that a copy is waiting, so placing, dropping and a failed staging
 * all clear it. Recovery after an interrupted run fills the same record from a leftover copy and
 * joins the normal placing step.
 */
#include "intake/storedfile.h"

#include "platform/durablefile.h"

#include <QFile>
#include <QFileInfo>

namespace tavro {
namespace {

// Files are compared 1 MiB (1,048,576 bytes) at a time, so a large one is never held in memory
// whole.
constexpr qint64 kChunk = 1 << 20;

}  // namespace

bool fnStageCopy(const QString& source, const QString& target, const QString& tag, StagedFile& staged, QString& failure)
{
    // The target is set before anything can fail, because the messages of fnPlaceStaged name it.
    staged.target = target;
    staged.temporary = platform::durable::temporaryNameFor(target, tag);
    if (auto copied = platform::durable::stage(source, staged.temporary); !copied) {
        failure = copied.error();
        staged.temporary.clear();
        return false;
    }
    return true;
}

bool fnPlaceStaged(StagedFile& staged, QString& failure)
{
    if (staged.temporary.isEmpty()) {
        failure = QStringLiteral("Nothing was staged for ") + staged.target;
        return false;
    }
    const Outcome<void> placed = platform::durable::place(staged.temporary, staged.target);
    if (!placed)
        ignoreOutcome(platform::durable::remove(staged.temporary));  // a leftover is replaced by the next stage
    // Cleared after success and failure alike, so a second call stops at the check above instead
    // of renaming a file that is gone.
    staged.temporary.clear();
    if (!placed) {
        failure = placed.kind() == Fault::Refused
                      ? QStringLiteral("The stored name ") + staged.target + QStringLiteral(" is taken by another file")
                      : QStringLiteral("The file could not be put in place as ") + staged.target + QStringLiteral(": ")
                            + placed.error();
        return false;
    }
    return true;
}

StoredTarget fnStoredTargetState(const QString& target, const QString& source)
{
    const QFileInfo info(target);
    // exists() follows links and is false for one that points nowhere; the link test keeps such a
    // name from counting as free.
    if (!info.exists() && !info.isSymLink())
        return StoredTarget::Free;
    // A link counts as another file even when the bytes behind it match the source.
    return !info.isSymLink() && fnSameFileContents(source, target) ? StoredTarget::SameFile : StoredTarget::OtherFile;
}

bool fnPlaceMissingFile(const QString& source, const QString& target, const QString& tag, QString& failure)
{
    const QString leftover = platform::durable::temporaryNameFor(target, tag);
    if (!QFileInfo(leftover).isFile() || !fnSameFileContents(source, leftover)) {
        failure = QStringLiteral("The register holds this document but its file ") + target
                  + QStringLiteral(" is missing, and no copy of this file waits to take its place");
        return false;
    }
    // The run that wrote the leftover may have ended before its bytes reached the disk, so they
    // are synced before the rename.
    if (auto synced = platform::durable::syncFile(leftover); !synced) {
        failure = synced.error();
        return false;
    }
    StagedFile staged{leftover, target};
    return fnPlaceStaged(staged, failure);
}

void fnDropStaged(StagedFile& staged)
{
    if (!staged.temporary.isEmpty())
        ignoreOutcome(platform::durable::remove(staged.temporary));  // a leftover is replaced by the next stage
    staged.temporary.clear();
}

bool fnReplaceFileWhole(const QString& source, const QString& target, QString& failure)
{
    StagedFile staged;
    if (!fnStageCopy(source, target, QStringLiteral("new"), staged, failure))
        return false;
    const Outcome<void> replaced = platform::durable::replace(staged.temporary, staged.target);
    if (!replaced)
        failure = QStringLiteral("The file could not be put in place as ") + target + QStringLiteral(": ") + replaced.error();
    return replaced.ok();
}

bool fnSameFileContents(const QString& first, const QString& second)
{
    QFile a(first);
    QFile b(second);
    // Equal sizes are settled here, so the loop below need only watch the end of the first file.
    // Two empty files skip the loop and count as the same.
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    while (!a.atEnd()) {
        const QByteArray left = a.read(kChunk);
        const QByteArray right = b.read(kChunk);
        // An empty chunk before the end means a failed read. Without this test two failing reads
        // would compare as equal.
        if (left.isEmpty() || left != right)
            return false;
    }
    return true;
}

}  // namespace tavro
