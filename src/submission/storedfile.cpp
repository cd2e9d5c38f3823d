/*
 * Stores a file in two steps: a copy is staged under a temporary name formed from target and tag,
 * then given the target's name, with StagedFile carrying both names from one step to the next. An
 * empty temporary means no copy is waiting, and placing and dropping both go by that. The two
 * recovery functions look for copies staged earlier under the same tag and send the chosen one
 * through the same placing step. The content comparison decides which leftover belongs to a source
 * and what already stands at a target.
 */
#include "submission/storedfile.h"

#include "platform/durablefile.h"

#include <QFile>
#include <QFileInfo>

namespace tavro {
namespace {

// Files are compared 1,048,576 bytes at a time, so a large one is not held in memory whole.
constexpr qint64 kChunk = 1 << 20;

}  // namespace

Outcome<void> fnStageCopy(const QString& source, const QString& target, const QString& tag, StagedFile& staged)
{
    // Set before anything can fail, so that fnPlaceStaged can still name the target when the copy
    // was not made.
    staged.target = target;
    fnDropStagedLeftovers(target, tag);  // one staged copy per target and tag at a time
    staged.temporary = platform::durable::temporaryNameFor(target, tag);
    if (auto copied = platform::durable::stage(source, staged.temporary); !copied) {
        // Without a name left here, fnDropStaged does nothing and fnPlaceStaged fails instead of
        // renaming a copy that was not completed.
        staged.temporary.clear();
        return copied.failure().within(QStringLiteral("fnStageCopy"));
    }
    return {};
}

Outcome<void> fnPlaceStaged(StagedFile& staged)
{
    if (staged.temporary.isEmpty())
        return Failure::of(Fault::Failed, QStringLiteral("Nothing was staged for ") + staged.target);
    // The folder is synced once for the whole package, before its commit (UnitOfWork).
    const Outcome<void> placed =
        platform::durable::place(staged.temporary, staged.target, platform::durable::FolderSync::WithScope);
    if (!placed)
        ignoreOutcome(platform::durable::remove(staged.temporary));  // a leftover is replaced by the next stage
    // Cleared on success and failure alike: a second placing then fails with "Nothing was staged",
    // and a later fnDropStaged has nothing to remove.
    staged.temporary.clear();
    if (placed)
        return {};
    if (placed.kind() == Fault::Refused)
        return Failure::of(Fault::Refused, QStringLiteral("The stored name ") + staged.target
                                               + QStringLiteral(" is taken by another file"));
    return Failure::of(placed.kind(), QStringLiteral("The file could not be put in place as ") + staged.target
                                          + QStringLiteral(": ") + placed.error());
}

void fnDropStagedLeftovers(const QString& target, const QString& tag)
{
    for (const QString& leftover : platform::durable::leftoversFor(target, tag))
        ignoreOutcome(platform::durable::remove(leftover));  // clutter only: a failure changes nothing
}

void fnDropStaged(StagedFile& staged)
{
    if (!staged.temporary.isEmpty())
        ignoreOutcome(platform::durable::remove(staged.temporary));  // a leftover is replaced by the next stage
    staged.temporary.clear();
}

StoredTarget fnStoredTargetState(const QString& target, const QString& source)
{
    const QFileInfo info(target);
    // exists() follows a link and is false when the link points nowhere, so the link test is
    // needed to keep such a name from counting as free.
    if (!info.exists() && !info.isSymLink())
        return StoredTarget::Free;
    // A source or target that can't be read also gives OtherFile, as the comparison is then false.
    return !info.isSymLink() && fnSameFileContents(source, target) ? StoredTarget::SameFile : StoredTarget::OtherFile;
}

namespace {

Failure missingFile(const QString& target)
{
    return Failure::of(Fault::NotFound,
                       QStringLiteral("The register holds this document but its file ") + target
                           + QStringLiteral(" is missing, and no copy of this file waits to take its place"));
}

Outcome<void> placeLeftover(const QString& leftover, const QString& target)
{
    // This run did not write the copy, so its bytes are synced again before the rename gives them
    // the target's name.
    if (auto synced = platform::durable::syncFile(leftover); !synced)
        return synced;
    StagedFile staged{leftover, target};
    return fnPlaceStaged(staged);
}

}  // namespace

Outcome<void> fnPlaceMissingFile(const QString& source, const QString& target, const QString& tag)
{
    // The first leftover with the source's content decides: if placing it fails, that failure is
    // returned and no further one is tried.
    for (const QString& leftover : platform::durable::leftoversFor(target, tag))
        if (fnSameFileContents(source, leftover))
            return placeLeftover(leftover, target);
    return missingFile(target);
}

Outcome<void> fnPlaceStagedLeftover(const QString& target, const QString& tag)
{
    // The newest: the copy staged last, before the record was saved.
    const QStringList leftovers = platform::durable::leftoversFor(target, tag);
    if (leftovers.isEmpty())
        return missingFile(target);
    return placeLeftover(leftovers.first(), target);
}

Outcome<void> fnReplaceFileWhole(const QString& source, const QString& target)
{
    StagedFile staged;
    if (auto copied = fnStageCopy(source, target, QStringLiteral("new"), staged); !copied)
        return copied;
    // The rename onto the target is the only step that touches it, so a failed copy above leaves
    // the old content in place.
    if (auto replaced =
            platform::durable::replace(staged.temporary, staged.target, platform::durable::FolderSync::WithScope);
        !replaced)
        return Failure::of(replaced.kind(), QStringLiteral("The file could not be put in place as ") + target
                                                + QStringLiteral(": ") + replaced.error());
    return {};
}

[[nodiscard]] bool fnSameFileContents(const QString& first, const QString& second)
{
    QFile a(first);
    QFile b(second);
    // Files of different sizes are told apart here without reading either.
    if (!platform::durable::openRegular(a) || !platform::durable::openRegular(b) || a.size() != b.size())
        return false;
    while (!a.atEnd()) {
        const QByteArray left = a.read(kChunk);
        const QByteArray right = b.read(kChunk);
        // An empty read before the end means reading failed. Without this test two failing reads
        // would compare as equal.
        if (left.isEmpty() || left != right)
            return false;
    }
    return true;
}

}  // namespace tavro
