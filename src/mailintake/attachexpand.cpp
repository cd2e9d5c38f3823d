/*
 * Brings one attachment into the submission's working folder and points its record at the file to
 * register. subExpandAttachment makes the folder ready and picks the way by the path's last four
 * characters: a ZIP or cabinet is unpacked into a folder named by the attachment number, anything
 * else is copied. After unpacking, the folder is walked in name order, the first file becomes the
 * document and the rest are handed back as other files. Failures go through bad, which writes the
 * error-log row and makes the failure for the caller.
 */
#include "mailintake/attachexpand.h"

#include "datalayer/texthelpers.h"
#include "mailintake/blanks.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/paths.h"
#include "platform/zipreader.h"
#include "register/docfields.h"
#include "store/errorlog.h"
#include "store/statuslog.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace tavro {

namespace {

// A name from the mail or the record that becomes one folder or file name of the working folder.
[[nodiscard]] bool isPlainName(const QString& name)
{
    // An attachment number of ".." would otherwise make freshFolder empty the folder above. Dots
    // inside a name, as in "a..b", are allowed.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// The submission is bad: the row in the error log and the failure for the caller.
Failure bad(const QString& type, const QString& description, const QString& subId, const QString& action,
            Fault kind = Fault::Failed)
{
    subLogError(type, description, platform::Clock::now(), subId, action);
    return Failure::of(kind, QStringLiteral("subExpandAttachment:") + description);
}

Failure aborted(const QString& why, const QString& subId)
{
    return bad(QStringLiteral("EMAIL ATTACHMENTS"), QStringLiteral("There was a problem with the attachments .") + why,
               subId, QStringLiteral("Submission Aborted"));
}

// An empty folder of its own for the attachment's contents (an earlier attempt's files go).
Outcome<void> freshFolder(const QString& folder)
{
    // Leftovers would be listed by fnFilesByName as contents of the new archive, so the folder
    // must be empty before unpacking.
    if (auto own = platform::ownFolder(folder); !own)
        return Failure::of(Fault::File, QStringLiteral("the folder ") + folder + QStringLiteral(" could not be made: ")
                                            + own.error());
    if (!platform::durable::emptyFolder(folder))
        return Failure::of(Fault::File,
                           QStringLiteral("the folder ") + folder + QStringLiteral(" could not be emptied"));
    return {};
}

Outcome<void> copyInto(const QString& source, const QString& target)
{
    // An attachment that already lies at its target is left alone rather than copied onto itself.
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(target).canonicalFilePath())
        return {};
    if (auto made = platform::makePrivatePath(QFileInfo(target).absolutePath()); !made)
        return made.failure();
    return platform::durable::copyReplace(source, target);
}

// Unpacks the archive within the cap and what is left of the mail's budget, and spends what it
// unpacked; a refusal for the budget's sake says so.
Outcome<QStringList> unzipWithin(const QString& archive, const QString& folder, platform::UnpackBudget* budget)
{
    const platform::ZipLimits cap = platform::ZipLimits::fromSettings();
    if (!budget)
        return platform::unzipInto(archive, folder, QString(), cap);
    if (budget->left() == 0)
        return budget->exhausted(archive);
    const platform::ZipLimits limits = budget->limitsFor(cap);
    const Outcome<QStringList> unzipped = platform::unzipInto(archive, folder, QString(), limits);
    // Tells whose limit was hit. If the cap is 500 and the budget brought it down to 200, the
    // refusal is the budget's; with equal limits the archive broke the cap and its own failure is
    // returned.
    if (!unzipped && unzipped.kind() == Fault::OverLimit && limits.maxUnpackedBytes < cap.maxUnpackedBytes)
        return budget->exhausted(archive);
    // Spends the sizes the files have on disk. After a failed unpacking the list is empty and
    // nothing is spent; folder must end in "/" for the names to join on.
    for (const QString& name : unzipped.valueOr(QStringList()))
        budget->spend(QFileInfo(folder + name).size());
    return unzipped;
}

Outcome<void> expandZip(AttachLogRecord& record, const QString& subId, const QString& work, QStringList* others,
                        platform::UnpackBudget* budget)
{
    subLogStatus(subId + QStringLiteral(":Decompressing attachments"));
    const QString folder = work + record.AttachID + QLatin1Char('/');
    if (auto made = freshFolder(folder); !made)
        return aborted(made.error(), subId);
    const Outcome<QStringList> unzipped = unzipWithin(record.AttachPath, folder, budget);
    if (!unzipped) {
        // The reason goes to the status log here, because the error-log row and the failure carry
        // just the archive's path.
        subLogStatus(QStringLiteral("subExpandAttachment:") + unzipped.error(), StatusWindow::None, true);
        return bad(QStringLiteral("ATTACHMENT"), QStringLiteral("A unzipping failed ") + record.AttachPath, subId,
                   QStringLiteral("Submission Terminated"));
    }
    // Listed in name order, so of "a/z.pdf" and "b.pdf" the record gets the first and others the
    // second. The empty check must stay ahead of takeFirst, which needs an element.
    QStringList files = fnFilesByName(folder);
    if (files.isEmpty())
        return aborted(QStringLiteral("The archive ") + record.AttachPath + QStringLiteral(" holds no file"), subId);
    // AttachName and OriginalName stay as they were, unlike with a cabinet.
    record.AttachPath = folder + files.takeFirst();
    if (others)
        *others = files;
    return {};
}

Outcome<void> expandCabinet(AttachLogRecord& record, const QString& subId, const QString& work, const QString& file,
                            int limitSeconds, QStringList* others, platform::UnpackBudget* budget)
{
    subLogStatus(subId + QStringLiteral(":Decompressing Attachments"));
    const QString folder = work + record.AttachID + QLatin1Char('/');
    // Beside the folder, not in it: the walk for the contents doesn't come across it.
    const QString copy = work + record.AttachID + QStringLiteral(".CAB");
    if (auto made = freshFolder(folder); !made)
        return aborted(made.error(), subId);
    if (auto copied = copyInto(record.AttachPath, copy); !copied)
        return aborted(copied.error(), subId);
    subLogStatus(subId + QStringLiteral(":Expanding File ") + file);
    // Set before expanding, so it stays the cabinet's name when that fails; a file renamed below
    // replaces it.
    record.OriginalName = file;

    if (auto expanded = fnExpandCabinetInto(copy, folder, limitSeconds, budget); !expanded) {
        if (expanded.kind() == Fault::TimedOut)
            return bad(QStringLiteral("ATTACHMENT"), QStringLiteral("A decompress timed out ") + record.AttachPath,
                       subId, QStringLiteral("Submission Terminated"), Fault::TimedOut);
        return aborted(expanded.error(), subId);
    }
    // A cabinet may hold a file of its own name: that is not the document.
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (!entry.isSymLink() && entry.fileName().compare(file, Qt::CaseInsensitive) == 0)
            if (auto removed = platform::durable::remove(entry.filePath()); !removed)
                return aborted(removed.error(), subId);

    QStringList files = fnFilesByName(folder);
    const QString first = files.isEmpty() ? QString() : files.takeFirst();
    if (others)
        *others = files;
    const QString name = fnTrimNoNull(QFileInfo(first).fileName());
    if (name.isEmpty()) {
        subLogStatus(QStringLiteral("ERR:Expansion failure (") + subId + QStringLiteral(") File ") + file);
        record.AttachPath = folder;
        record.AttachName.clear();
        return aborted(QStringLiteral("The cabinet ") + file + QStringLiteral(" gave no file"), subId);
    }
    const QString found = folder + first;
    const QString cleaned = fnCleanDocText(name, false, false);
    // A difference in case alone is no reason to rename: where file names ignore case, both paths
    // could be one file, which the remove would then delete.
    if (cleaned.compare(name, Qt::CaseInsensitive) != 0) {
        const QString renamed = QFileInfo(found).absolutePath() + QLatin1Char('/') + cleaned;
        // Copy first, then remove, and change the record last: if either step fails, the record
        // still has its old path.
        if (auto copied = copyInto(found, renamed); !copied)
            return aborted(copied.error(), subId);
        if (auto removed = platform::durable::remove(found); !removed)
            return aborted(removed.error(), subId);
        record.AttachPath = renamed;
        record.AttachName = cleaned;
        record.OriginalName = cleaned;
    } else {
        // OriginalName keeps the cabinet's name here.
        record.AttachPath = found;
        record.AttachName = name;
    }
    subLogStatus(subId + QStringLiteral("Expansion Success File ") + QFileInfo(first).fileName());
    return {};
}

}  // namespace

QStringList fnFilesByName(const QString& folder)
{
    QStringList names;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Without FollowSymlinks the walk never enters a linked folder; a linked file is skipped.
        if (!it.fileInfo().isSymLink())
            names << root.relativeFilePath(path);
    }
    // The walk gives no fixed order, and the first file is taken as the document. Comparison is by
    // character code, so "B.pdf" comes before "a.pdf".
    std::sort(names.begin(), names.end());
    return names;
}

Outcome<void> subExpandAttachment(AttachLogRecord& record, const QString& subId, qint16, int cabinetLimitSeconds,
                                  QStringList* otherFiles, platform::UnpackBudget* budget)
{
    // Cleared before the first return, so a list used again holds no names of an earlier
    // attachment.
    if (otherFiles)
        otherFiles->clear();
    if (record.AttachPath.size() <= 4)
        return {};
    const QString kind = record.AttachPath.right(4).toUpper();
    const QString file = QFileInfo(record.AttachPath).fileName();
    if (!isPlainName(subId))
        return aborted(
            QStringLiteral("The submission number '") + subId + QStringLiteral("' can't name a working folder"), subId);
    const Outcome<QString> ready = fnReadySubmissionWorkFolder(subId);
    if (!ready)
        return aborted(ready.error(), subId);
    const QString work = *ready;

    if (kind == QLatin1String(".ZIP") || kind == QLatin1String(".CAB")) {
        // Only these two kinds name a folder by the attachment number, so an ordinary file is
        // taken even without one.
        if (!isPlainName(record.AttachID))
            return aborted(QStringLiteral("The attachment number '") + record.AttachID
                               + QStringLiteral("' can't name a folder"),
                           subId);
        if (kind == QLatin1String(".ZIP"))
            return expandZip(record, subId, work, otherFiles, budget);
        return expandCabinet(record, subId, work, file, cabinetLimitSeconds, otherFiles, budget);
    }
    // A path that ends in "/" gives an empty name and is refused here.
    if (!isPlainName(file))
        return aborted(QStringLiteral("The attachment ") + record.AttachPath + QStringLiteral(" is no file"), subId);
    const QString copy = work + file;
    if (auto copied = copyInto(record.AttachPath, copy); !copied)
        return aborted(copied.error(), subId);
    record.AttachPath = copy;
    record.AttachName = file;
    return {};
}

}  // namespace tavro
