/*
 * Names, makes and removes a submission's working folder and puts copies of templates into it as
 * blank documents for tracking, acceptance, rejection and the submission itself. The blank makers
 * build a path from the submission number, check that number or name, call
 * fnReadySubmissionWorkFolder and then copy the template. The check has to come before the folder
 * is made, since a number with a separator in it would lead elsewhere. The path may be filled in
 * even when a step fails, so callers must go by the result.
 */
#include "mailintake/blanks.h"

#include "datalayer/filehelpers.h"
#include "mailintake/mailactions.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "store/generalsettings.h"
#include "store/logtable.h"
#include "store/statuslog.h"
#include "store/templates.h"

#include <QDir>
#include <QFileInfo>

namespace tavro {

namespace {

// A blank's name comes from the submission number: it must stay one name inside the working
// folder, never reach another one.
[[nodiscard]] bool isSafeName(const QString& name)
{
    // Refuses ".." anywhere in the name, even in "a..b". An empty name and "." pass, so the folder
    // routines test for those themselves.
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1String(".."))
           && !name.contains(QChar(0));
}

// Copies the template's file to the path; false, with an error line, when nothing was copied.
[[nodiscard]] bool copyTemplate(const char* routine, const TemplateRecord& tmpl, const QString& path)
{
    const QString source = fnTemplateFile(tmpl);
    QString message;
    if (tmpl.FILENAME.isEmpty() || !fnFileExists(source, message) || QFileInfo(source).isDir()) {
        logRoutineError(QString::fromLatin1(routine),
                        QStringLiteral("The template file %1 does not exist").arg(source));
        return false;
    }
    if (auto copied = subFileCopy(source, path, true, true); !copied) {
        logRoutineError(
            QString::fromLatin1(routine),
            QStringLiteral("Unable to copy %1 to %2: %3").arg(source, platform::typedWord(path), copied.error()));
        return false;
    }
    return true;
}

}  // namespace

namespace {

QString trimmedFolder(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

}  // namespace

// Builds the text only: it neither checks the number nor makes the folder. The closing "/" lets
// callers add a file name directly.
QString fnSubmissionWorkFolder(const QString& subId)
{
    return fnIntakeTempFolder() + QStringLiteral("TAVRO/") + subId + QLatin1Char('/');
}

Outcome<void> fnReadyTempFolder(const QString& folder)
{
    // Compared without closing slashes, so that "/work/" and "/work" take the same branch.
    if (trimmedFolder(folder) == trimmedFolder(platform::defaultWorkFolder()))
        return platform::ownFolder(folder);
    if (auto replaceable = platform::refuseReplaceable(folder); !replaceable)
        return replaceable;
    if (auto made = platform::makePrivatePath(folder); !made)
        return made.failure();
    // Asked again because the folder may not have existed at the first check; this answer is about
    // the folder as made.
    return platform::refuseReplaceable(folder);
}

// Makes the levels from the outside in, temp folder, TAVRO, then the submission's own, and stops
// at the first that can't be made ready. A "." would make TAVRO itself the working folder, so it
// is refused apart from isSafeName.
Outcome<QString> fnReadySubmissionWorkFolder(const QString& subId)
{
    if (subId.isEmpty() || !isSafeName(subId) || subId == QLatin1String("."))
        return Failure::of(Fault::Refused,
                           QStringLiteral("The submission number '%1' can't name a working folder").arg(subId));
    if (auto work = fnAbsoluteWorkFolder(); !work)
        return work.failure();
    const QString temp = fnIntakeTempFolder();
    if (auto ready = fnReadyTempFolder(temp); !ready)
        return ready.failure();
    if (auto root = platform::ownFolder(temp + QStringLiteral("TAVRO")); !root)
        return root.failure();
    const QString work = fnSubmissionWorkFolder(subId);
    if (auto own = platform::ownFolder(work); !own)
        return own.failure();
    return work;
}

Outcome<void> fnRemoveSubmissionWorkFolder(const QString& subId)
{
    // With an empty number the path would be the TAVRO folder itself, and the removal would take
    // the folders of other submissions. Such a number never gets a working folder, so there is
    // nothing to remove and that is no failure.
    if (subId.isEmpty() || !isSafeName(subId) || subId == QLatin1String("."))
        return {};
    if (!fnAbsoluteWorkFolder())
        return {};  // none was made
    const QString work = fnSubmissionWorkFolder(subId);
    // Must come before the removal, so that a link in the path ends in a failure and not in
    // deleting what it leads to.
    if (auto linked = platform::refuseLinks(work); !linked)
        return linked;
    return platform::durable::removeFolder(work);
}

[[nodiscard]] bool CreateTrackBlank(const QString& subId, QString& path)
{
    subLogStatus(QStringLiteral("Initialising Tracking Document ") + subId);
    const TemplateRecord& tmpl = templates().gudtTrackTemplate;
    // The time goes down to the minute, so two calls within one minute for the same submission
    // give the same name.
    const QString name = subId + platform::Clock::now().toString(QStringLiteral("ddMMyy_HHmm")) + tmpl.TEMPLATEFORMAT;
    // The whole name is tested, since the template's format is part of it.
    if (subId.isEmpty() || !isSafeName(name)) {
        path.clear();
        logRoutineError(QStringLiteral("CreateTrackBlank"),
                        QStringLiteral("The name '%1' can't be a file of the working folder").arg(name));
        return false;
    }
    path = fnSubmissionWorkFolder(subId) + name;
    if (const Outcome<QString> ready = fnReadySubmissionWorkFolder(subId); !ready) {
        logRoutineError(QStringLiteral("CreateTrackBlank"), ready.error());
        return false;
    }
    return copyTemplate("CreateTrackBlank", tmpl, path);
}

[[nodiscard]] bool CreateResultBlank(const SubLogRecord& record, const QString& result, QString& path)
{
    const QString& subId = record.SubID;
    subLogStatus(QStringLiteral("Initialising Result Document ") + subId);
    const bool approved = result.compare(QLatin1String("APPROVED"), Qt::CaseInsensitive) == 0;
    const bool rejected = result.compare(QLatin1String("REJECTED"), Qt::CaseInsensitive) == 0;
    // Past this test not approved means rejected, which the choices below rely on.
    if (!approved && !rejected) {
        subLogStatus(QStringLiteral("Attempt made to create an invalid result blank ") + subId);
        path.clear();
        return false;
    }
    const TemplateRecord& tmpl = approved ? templates().gudtApproveTemplate : templates().gudtRejectTemplate;
    const QString name =
        subId + (approved ? QStringLiteral("_ACCEPTANCE") : QStringLiteral("_REJECTION")) + tmpl.TEMPLATEFORMAT;
    if (subId.isEmpty() || !isSafeName(name)) {
        path.clear();
        logRoutineError(QStringLiteral("CreateResultBlank"),
                        QStringLiteral("The name '%1' can't be a file of the working folder").arg(name));
        return false;
    }
    path = fnSubmissionWorkFolder(subId) + name;
    if (const Outcome<QString> ready = fnReadySubmissionWorkFolder(subId); !ready) {
        logRoutineError(QStringLiteral("CreateResultBlank"), ready.error());
        return false;
    }
    if (!copyTemplate("CreateResultBlank", tmpl, path))
        return false;
    subLogStatus((approved ? QStringLiteral("Acceptance blank created ") : QStringLiteral("Rejection blank created "))
                 + subId);
    return true;
}

QString fnLocalName(const QString& elementName)
{
    // Without a colon lastIndexOf gives -1 and mid(0) returns the whole name; "a:b" gives "b".
    return elementName.mid(elementName.lastIndexOf(QLatin1Char(':')) + 1);
}

Outcome<void> CreateXLBlank(const SubLogRecord& record, QString& path, bool useXml, const QString& rootName)
{
    const QString& subId = record.SubID;
    subLogStatus(subId + QStringLiteral(":Initialising SubMission Document(excel)"));
    const auto failed = [](const QString& text) {
        subLogStatus(QStringLiteral("CreateXLBlank:") + text, StatusWindow::None, true);
        return Failure::of(Fault::File, QStringLiteral("CreateXLBlank:") + text);
    };
    path = fnSubmissionWorkFolder(subId) + subId + QStringLiteral("_01_01.XLS");
    if (subId.isEmpty() || !isSafeName(subId))
        return failed(QStringLiteral("The submission number '%1' can't name a working folder").arg(subId));

    QString source = fnTemplateFile(templates().gudtSubTemplate);
    if (useXml) {
        const QString docMap = fnLocalName(rootName);
        subLogStatus(QStringLiteral("Looking for a docmap of ") + docMap);
        TemplateRecord row;
        Outcome<void> loaded;
        // An empty root name loads nothing: loaded keeps its default, which is success, and the
        // source stays the standard template.
        if (docMap.compare(QLatin1String("KVNFullPlansSubmission1_0"), Qt::CaseInsensitive) == 0) {
            row.TEMPLATETYPE = QStringLiteral("SUBTEMPLATE");
            loaded = LoadTemplate(row, QString());
        } else if (!docMap.isEmpty()) {
            loaded = LoadTemplate(row, docMap);
        }
        if (!loaded)
            return failed(loaded.error());
        // A row with a PATH and no FILENAME gives the file by its PATH alone; a row with neither
        // leaves the source as it was.
        if (!(row.PATH + row.FILENAME).isEmpty())
            source = row.FILENAME.isEmpty() ? row.PATH : fnTemplateFile(row);
    }
    // Comes before the folder is made, so a lost template leaves no empty folder behind.
    if (source.isEmpty() || !QFileInfo(source).isFile())
        return failed(QStringLiteral("The template file %1 does not exist").arg(source));
    if (const Outcome<QString> ready = fnReadySubmissionWorkFolder(subId); !ready)
        return failed(
            QStringLiteral("The folder of %1 could not be made: %2").arg(platform::typedWord(path), ready.error()));
    if (auto copied = platform::durable::copyReplace(source, path); !copied)
        return failed(
            QStringLiteral("Unable to copy %1 to %2: %3").arg(source, platform::typedWord(path), copied.error()));
    return {};
}

}  // namespace tavro
