#include "mail/cabexpand.h"

#include "datalayer/filehelpers.h"
#include "datalayer/xntavro.h"
#include "store/attachmentlist.h"
#include "store/statuslog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavro {

Outcome<void> fnExpandCabinetInto(const QString& cabinet, const QString& folder, int limitSeconds)
{
    XnTavro runner;
    bool terminated = false;
    const XnRunResult result = runner.RunapCompletelySilentTimeOut(
        QStringLiteral("cabextract"), {QStringLiteral("-q"), QStringLiteral("-d"), folder, cabinet}, limitSeconds, terminated);
    switch (result) {
    case XnRunResult::Finished:
        return {};
    case XnRunResult::TimedOut:
        return Failure::of(Fault::TimedOut, QStringLiteral("the cabinet expander was ended after %1 seconds: %2")
                                                .arg(limitSeconds)
                                                .arg(cabinet));
    case XnRunResult::FailedToStart:
        return Failure::of(Fault::Failed, QStringLiteral("the cabinet expander could not be started"));
    case XnRunResult::Failed:
    case XnRunResult::Crashed:
        break;
    }
    return Failure::of(Fault::Failed, QStringLiteral("the cabinet expander failed on %1").arg(cabinet));
}

QString fnExpandCabinet(const CabinetEntry& entry, const QString& expandPath, int limitSeconds)
{
    const auto failed = [](const QString& description) {
        subLogStatus(QStringLiteral("Expand:") + description, StatusWindow::None, true);
        return QString();
    };
    if (!entry.compressed || entry.extractedFile.size() < 5 || !entry.extractedFile.right(4).toUpper().endsWith(QLatin1String(".CAB")))
        return {};
    // The entry's names come from a mail: each must be one plain name inside the expansion folder.
    const auto plain = [](const QString& name) {
        return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
               && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
    };
    if (!plain(entry.attachName) || !plain(entry.attachFileName))
        return failed(QStringLiteral("the attachment name \"%1\" is not a plain file name").arg(entry.attachFileName));

    const QString target = QDir(expandPath).filePath(entry.attachName) + QLatin1Char('/');
    const QString cabinet = target + entry.attachFileName;
    bool copied = false;
    QString copyError;
    subFileCopy(entry.extractedFile, cabinet, true, true, copied, copyError);
    if (!copied)
        return failed(QStringLiteral("the cabinet could not be copied to %1: %2").arg(cabinet, copyError));

    if (auto expanded = fnExpandCabinetInto(cabinet, target, limitSeconds); !expanded)
        return failed(expanded.error());

    if (entry.fileName.isEmpty())
        return {};
    // The document may sit in a folder of the cabinet ("sub\\plan.pdf").
    QString inside = entry.fileName;
    inside.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (inside.startsWith(QLatin1Char('/')) || inside.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return {};
    return fnFindMemberIgnoringCase(target, inside);
}

QString fnFindMemberIgnoringCase(const QString& folder, const QString& relativePath)
{
    QString at = QDir(folder).absolutePath();
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const bool last = k == parts.size() - 1;
        const QDir::Filters kind = (last ? QDir::Files : QDir::Dirs) | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        QString found;
        for (const QFileInfo& entry : QDir(at).entryInfoList(kind, QDir::Name)) {
            if (entry.isSymLink() || entry.fileName().compare(parts.at(k), Qt::CaseInsensitive) != 0)
                continue;
            // The name as written wins over one that differs only in case.
            if (found.isEmpty() || entry.fileName() == parts.at(k))
                found = entry.fileName();
        }
        if (found.isEmpty())
            return {};
        at += QLatin1Char('/') + found;
    }
    return parts.isEmpty() ? QString() : at;
}

bool Expand(clsAttachment& list, const QString& v_strAttachFileName, qint16 v_intIndex, const QString& v_strExpandPath,
            int limitSeconds)
{
    AttachmentEntry* chosen = list.entry(v_strAttachFileName, v_intIndex);
    if (!chosen)
        return false;
    const CabinetEntry cabinet{chosen->AttachName, chosen->AttachFileName, chosen->ExtractedFile, chosen->FileName,
                               chosen->Compressed};
    const QString expanded = fnExpandCabinet(cabinet, v_strExpandPath, limitSeconds);
    if (expanded.isEmpty())
        return false;
    chosen->ExpandedFile = expanded;
    return true;
}

}  // namespace tavro
