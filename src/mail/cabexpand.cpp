/*
 * Turns a saved cabinet attachment into a document file on disk. Control runs from the attachment
 * list entry through name checks, an emptied folder and a copy of the cabinet to the expander,
 * which is started twice: first to list, then to unpack. The listing's totals decide whether
 * unpacking starts at all and are the measure for what was written afterwards. The folder is then
 * searched for the wanted document. An optional budget is checked before unpacking and charged
 * only after a run that stayed within its listing.
 */
#include "mail/cabexpand.h"

#include "datalayer/filehelpers.h"
#include "datalayer/xntavro.h"
#include "platform/durablefile.h"
#include "platform/paths.h"
#include "platform/zipreader.h"
#include "store/attachmentlist.h"
#include "store/statuslog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace tavro {

namespace {

const QString kExpander = QStringLiteral("cabextract");

// Every file (a link as itself) and subfolder directly inside the folder goes, except `keep`.
Outcome<void> removeExpanded(const QString& folder, const QString& keep)
{
    Outcome<void> result;
    // Hidden and System are asked for because a plain listing leaves out dot files and, on Unix,
    // broken links and special files.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // Both sides are made absolute, so a relative folder or cabinet path still matches.
        if (!keep.isEmpty() && entry.absoluteFilePath() == QFileInfo(keep).absoluteFilePath())
            continue;
        // isDir() is also true for a link to a folder; the link test sends such an entry to the
        // plain remove.
        const Outcome<void> gone = entry.isDir() && !entry.isSymLink()
                                       ? platform::durable::removeFolder(entry.filePath())
                                       : platform::durable::remove(entry.filePath());
        // The first failure is the one reported, and the loop still goes on to the remaining
        // entries.
        if (!gone && result)
            result = gone;
    }
    return result;
}

// The bytes of the regular files below the folder, links neither followed nor counted.
qint64 expandedBytes(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isSymLink())
            total += it.fileInfo().size();
    }
    return total;
}

// The output of the expander's listing, at most maxBytes of it, within the limit.
Outcome<QByteArray> listingText(const QString& cabinet, int limitSeconds, qint64 maxBytes)
{
    QProcess process;
    process.setProgram(kExpander);
    process.setArguments({QStringLiteral("-l"), cabinet});
    // With the null device as input the expander can't sit waiting for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    // Error text stays out of the output, which is parsed line by line.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted())
        return Failure::of(Fault::Failed, QStringLiteral("the cabinet expander could not be started"));
    // The clock starts once the process is running. A negative limit counts as 0, and the product
    // is made in 64 bits: 40 seconds give 40000 ms.
    const QDeadlineTimer deadline(qint64(qMax(0, limitSeconds)) * 1000);
    QByteArray text;
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired() || text.size() > maxBytes) {
            process.kill();
            process.waitForFinished(5000);
            // When both limits are passed at once, the size is the reason given.
            if (text.size() > maxBytes)
                return Failure::of(Fault::Refused, QStringLiteral("the cabinet %1 lists too many files").arg(cabinet));
            return Failure::of(
                Fault::TimedOut,
                QStringLiteral("the cabinet expander was ended after %1 seconds: %2").arg(limitSeconds).arg(cabinet));
        }
        // Waits in slices of 1 to 1000 ms, so both limits are looked at again at least about once
        // a second: with 40000 ms left it waits up to 1000, with 300 left up to 300. The lower
        // bound keeps out negative values, which would mean waiting without end.
        process.waitForReadyRead(static_cast<int>(qBound<qint64>(qint64(1), deadline.remainingTime(), qint64(1000))));
        text += process.readAllStandardOutput();
        // Read and thrown away, so error output doesn't pile up in the process object's buffer.
        process.readAllStandardError();
    }
    // Picks up what arrived between the last read and the end of the process.
    text += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return Failure::of(Fault::Failed, QStringLiteral("the cabinet expander failed on %1").arg(cabinet));
    return text;
}

}  // namespace

// Sums up the listing by matching its lines; headings and other lines that don't fit the pattern
// are skipped. The output allowance is 1024 bytes for each permitted entry plus 16 spare ones, so
// 1000 entries allow 1016 * 1024 = 1,040,384 bytes.
Outcome<CabinetListing> fnListCabinet(const QString& cabinet, int limitSeconds, qint64 maxEntries)
{
    // A listing line: "      1234 | 15.12.2026 20:35:04 | name"; about a hundred bytes each.
    const Outcome<QByteArray> text = listingText(cabinet, limitSeconds, (maxEntries + 16) * 1024);
    if (!text)
        return text.failure();
    // Captures the size and the name. The name takes the rest of the line, so it may itself
    // contain a bar.
    static const QRegularExpression line(QStringLiteral("^\\s*(\\d+) \\| [^|]*\\| (.*)$"));
    CabinetListing listing;
    for (const QByteArray& raw : text->split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw).trimmed());
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const qint64 size = m.captured(1).toLongLong(&ok);
        // The pattern admits digits only, so this is a number too large for 64 bits. Skipping the
        // line would make the totals too small for the checks that rest on them.
        if (!ok)
            return Failure::of(Fault::Failed,
                               QStringLiteral("the cabinet %1 lists a size that can't be read").arg(cabinet));
        ++listing.files;
        listing.bytes += size;
        listing.largest = qMax(listing.largest, size);
    }
    return listing;
}

Outcome<void> fnExpandCabinetInto(const QString& cabinet, const QString& folder, int limitSeconds,
                                  platform::UnpackBudget* budget)
{
    const platform::ZipLimits cap = platform::ZipLimits::fromSettings();
    // With nothing left to spend, the expander isn't even started for the listing.
    if (budget && budget->left() == 0)
        return budget->exhausted(cabinet);
    const Outcome<CabinetListing> listing = fnListCabinet(cabinet, limitSeconds, cap.maxEntries);
    if (!listing)
        return listing.failure();
    // Tested before the general cap, so a cabinet over both is reported as exhausting the budget.
    if (budget && listing->bytes > budget->left())
        return budget->exhausted(cabinet);
    if (listing->files > cap.maxEntries || listing->bytes > cap.maxUnpackedBytes)
        return Failure::of(Fault::Refused,
                           QStringLiteral("the cabinet %1 would unpack to %2 bytes in %3 files, over the cap "
                                          "of %4 bytes in %5 files: not expanded")
                               .arg(cabinet)
                               .arg(listing->bytes)
                               .arg(listing->files)
                               .arg(cap.maxUnpackedBytes)
                               .arg(cap.maxEntries));

    XnTavro runner;
    // No file may grow past the largest one the cabinet lists; the listing's total is under the cap.
    runner.setFileSizeLimit(qMax<qint64>(1, listing->largest));
    const XnRunResult result = runner.RunapCompletelySilentTimeOut(
        kExpander, {QStringLiteral("-q"), QStringLiteral("-d"), folder, cabinet}, limitSeconds);
    Outcome<void> outcome;
    switch (result) {
    case XnRunResult::Finished: {
        // fnExpandCabinet puts the cabinet into the very folder it unpacks to, where its own size
        // would count as output. cleanPath drops differences such as a trailing slash before the
        // comparison.
        const bool cabinetInside =
            QDir::cleanPath(QFileInfo(cabinet).absolutePath()) == QDir::cleanPath(QDir(folder).absolutePath());
        // For example, 700 bytes in the folder with a 200-byte cabinet among them means 500 were
        // written, which passes if the listing said 500 or more. The folder has to be free of
        // other files beforehand, or they count too.
        const qint64 written = expandedBytes(folder) - (cabinetInside ? QFileInfo(cabinet).size() : 0);
        if (written > listing->bytes)
            outcome = Failure::of(Fault::Refused,
                                  QStringLiteral("the cabinet %1 unpacked to more than it lists").arg(cabinet));
        else if (budget)
            budget->spend(written);
        break;
    }
    case XnRunResult::TimedOut:
        outcome = Failure::of(
            Fault::TimedOut,
            QStringLiteral("the cabinet expander was ended after %1 seconds: %2").arg(limitSeconds).arg(cabinet));
        break;
    case XnRunResult::FailedToStart:
        outcome = Failure::of(Fault::Failed, QStringLiteral("the cabinet expander could not be started"));
        break;
    case XnRunResult::Failed:
    case XnRunResult::Crashed:
        outcome = Failure::of(Fault::Failed, QStringLiteral("the cabinet expander failed on %1").arg(cabinet));
        break;
    }
    // What a stopped or refused expansion wrote goes; the cabinet itself stays.
    if (!outcome)
        if (auto removed = removeExpanded(folder, cabinet); !removed)
            subLogStatus(QStringLiteral("Expand:") + removed.error(), StatusWindow::None, true);
    // A failed cleanup is only logged; the caller still gets the expander's own outcome.
    return outcome;
}

QString fnExpandCabinet(const CabinetEntry& entry, const QString& expandPath, int limitSeconds,
                        platform::UnpackBudget* budget)
{
    // Logs the reason and gives back the empty path, so a failing step can report and leave in one
    // statement.
    const auto failed = [](const QString& description) {
        subLogStatus(QStringLiteral("Expand:") + description, StatusWindow::None, true);
        return QString();
    };
    // At least five characters means something stands before the extension: "a.cab" passes, ".cab"
    // alone doesn't. Entries turned away here are not logged, since they are simply not cabinets.
    if (!entry.compressed || entry.extractedFile.size() < 5
        || !entry.extractedFile.right(4).toUpper().endsWith(QLatin1String(".CAB")))
        return {};
    // The entry's names come from a mail: each must be one plain name inside the expansion folder.
    const auto plain = [](const QString& name) {
        // The folder made from the name is emptied below, so "." would clear the whole expansion
        // folder and ".." its parent. Backslashes are refused on every platform.
        return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
               && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
    };
    if (!plain(entry.attachName) || !plain(entry.attachFileName))
        return failed(QStringLiteral("the attachment name \"%1\" is not a plain file name").arg(entry.attachFileName));

    // The closing slash lets the file name be appended directly: "/x", "a1" and "plans.cab" give
    // "/x/a1/plans.cab".
    const QString target = QDir(expandPath).filePath(entry.attachName) + QLatin1Char('/');
    const QString cabinet = target + entry.attachFileName;
    // A folder of its own, no level a link, with nothing of an earlier attempt in it.
    if (auto own = platform::ownFolder(target); !own)
        return failed(own.error());
    if (auto emptied = platform::durable::emptyFolder(target); !emptied)
        return failed(emptied.error());
    // Copied only after the folder was emptied, which would otherwise remove the copy.
    if (auto copied = subFileCopy(entry.extractedFile, cabinet, true, true); !copied)
        return failed(QStringLiteral("the cabinet could not be copied to %1: %2").arg(cabinet, copied.error()));

    if (auto expanded = fnExpandCabinetInto(cabinet, target, limitSeconds, budget); !expanded)
        return failed(expanded.error());

    // Without a document name the cabinet has still been expanded, but there is no path to answer.
    if (entry.fileName.isEmpty())
        return {};
    // The document may sit in a folder of the cabinet ("sub\\plan.pdf").
    QString inside = entry.fileName;
    inside.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Only a whole part of ".." is refused, so a name like "a..b.pdf" still passes.
    if (inside.startsWith(QLatin1Char('/')) || inside.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return {};
    return fnFindMemberIgnoringCase(target, inside);
}

// Walks down one part at a time, listing the current folder and adding the entry that matches.
QString fnFindMemberIgnoringCase(const QString& folder, const QString& relativePath)
{
    QString at = QDir(folder).absolutePath();
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const bool last = k == parts.size() - 1;
        // Every part but the last must be a folder, and the last must be a file.
        const QDir::Filters kind =
            (last ? QDir::Files : QDir::Dirs) | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        QString found;
        for (const QFileInfo& entry : QDir(at).entryInfoList(kind, QDir::Name)) {
            // Skipping links at each level keeps the walk from leaving the folder through one.
            if (entry.isSymLink() || entry.fileName().compare(parts.at(k), Qt::CaseInsensitive) != 0)
                continue;
            // The name as written wins over one that differs only in case.
            if (found.isEmpty() || entry.fileName() == parts.at(k))
                found = entry.fileName();
        }
        if (found.isEmpty())
            return {};
        // The name found on disk is added, not the one asked for, so the path also opens where
        // case matters.
        at += QLatin1Char('/') + found;
    }
    // A path without parts would otherwise answer the folder itself.
    return parts.isEmpty() ? QString() : at;
}

[[nodiscard]] bool Expand(clsAttachment& list, const QString& v_strAttachFileName, qint16 v_intIndex,
                          const QString& v_strExpandPath, int limitSeconds, platform::UnpackBudget* budget)
{
    AttachmentEntry* chosen = list.entry(v_strAttachFileName, v_intIndex);
    if (!chosen)
        return false;
    // Values are matched by position, so their order must follow the fields of CabinetEntry; two
    // swapped texts would still compile.
    const CabinetEntry cabinet{chosen->AttachName, chosen->AttachFileName, chosen->ExtractedFile, chosen->FileName,
                               chosen->Compressed};
    const QString expanded = fnExpandCabinet(cabinet, v_strExpandPath, limitSeconds, budget);
    if (expanded.isEmpty())
        return false;
    chosen->ExpandedFile = expanded;
    return true;
}

}  // namespace tavro
