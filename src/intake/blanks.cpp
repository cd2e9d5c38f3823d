/*
 * Works out where a submission's blank document belongs, refuses names that would leave that
 * folder, and copies the configured template there. Both create functions follow the same path:
 * choose the template, build the name, check it, set the caller's path, then copy. The check has
 * to come before the path is built, because the submission number becomes a folder name as well as
 * part of the file name.
 */
#include "intake/blanks.h"

#include "datalayer/filehelpers.h"
#include "platform/clock.h"
#include "store/generalsettings.h"
#include "store/logtable.h"
#include "store/statuslog.h"
#include "store/templates.h"

#include <QFileInfo>

namespace tavro {

namespace {

// A blank's name comes from the submission number: it must stay one name inside the working
// folder, never reach another one.
bool isSafeName(const QString& name)
{
    // Two adjacent dots anywhere are enough, so "12..7" is refused like "../7". A NUL would end
    // the path early in system calls.
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1String(".."))
           && !name.contains(QChar(0));
}

// Copies the template's file to the path; false, with an error line, when nothing was copied.
bool copyTemplate(const char* routine, const TemplateRecord& tmpl, const QString& path)
{
    // Joined without a separator, so PATH must end with its own: "/t/" and "a.doc" give
    // "/t/a.doc".
    const QString source = tmpl.PATH + tmpl.FILENAME;
    QString message;
    if (tmpl.FILENAME.isEmpty() || !fnFileExists(source, message) || QFileInfo(source).isDir()) {
        logRoutineError(QString::fromLatin1(routine),
                        QStringLiteral("The template file %1 does not exist").arg(source));
        return false;
    }
    bool copied = false;
    QString unused;
    subFileCopy(source, path, true, true, copied, unused);
    if (!copied)
        logRoutineError(QString::fromLatin1(routine), QStringLiteral("Unable to copy %1 to %2").arg(source, path));
    return copied;
}

}  // namespace

QString fnSubmissionWorkFolder(const QString& subId)
{
    // "/tmp" and "/tmp/" both give "/tmp/TAVRO/S1/" for S1.
    QString folder = generalSettings().gstrTempDir.trimmed();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("TAVRO/") + subId + QLatin1Char('/');
}

bool CreateTrackBlank(const QString& subId, QString& path)
{
    subLogStatus(QStringLiteral("Initialising Tracking Document ") + subId);
    const TemplateRecord& tmpl = templates().gudtTrackTemplate;
    const QString name = subId + platform::Clock::now().toString(QStringLiteral("ddMMyy_HHmm")) + tmpl.TEMPLATEFORMAT;
    // The number is tested by itself because the name is never empty: the time stamp is always in
    // it.
    if (subId.isEmpty() || !isSafeName(name)) {
        path.clear();
        logRoutineError(QStringLiteral("CreateTrackBlank"),
                        QStringLiteral("The name '%1' can't be a file of the working folder").arg(name));
        return false;
    }
    path = fnSubmissionWorkFolder(subId) + name;
    return copyTemplate("CreateTrackBlank", tmpl, path);
}

bool CreateResultBlank(const SubLogRecord& record, const QString& result, QString& path)
{
    const QString& subId = record.SubID;
    subLogStatus(QStringLiteral("Initialising Result Document ") + subId);
    const bool approved = result.compare(QLatin1String("APPROVED"), Qt::CaseInsensitive) == 0;
    const bool rejected = result.compare(QLatin1String("REJECTED"), Qt::CaseInsensitive) == 0;
    // Past this check exactly one of the two is true, so approved alone picks both the template
    // and the suffix.
    if (!approved && !rejected) {
        subLogStatus(QStringLiteral("Attempt made to create an invalid result blank ") + subId);
        path.clear();
        return false;
    }
    const TemplateRecord& tmpl = approved ? templates().gudtApproveTemplate : templates().gudtRejectTemplate;
    // No time stamp here: S1 approved with format ".doc" is S1_ACCEPTANCE.doc on every call, so a
    // repeated decision targets the same file.
    const QString name =
        subId + (approved ? QStringLiteral("_ACCEPTANCE") : QStringLiteral("_REJECTION")) + tmpl.TEMPLATEFORMAT;
    if (subId.isEmpty() || !isSafeName(name)) {
        path.clear();
        logRoutineError(QStringLiteral("CreateResultBlank"),
                        QStringLiteral("The name '%1' can't be a file of the working folder").arg(name));
        return false;
    }
    path = fnSubmissionWorkFolder(subId) + name;
    // A failed copy leaves path set, unlike the refusals above, which empty it.
    if (!copyTemplate("CreateResultBlank", tmpl, path))
        return false;
    subLogStatus((approved ? QStringLiteral("Acceptance blank created ") : QStringLiteral("Rejection blank created "))
                 + subId);
    return true;
}

}  // namespace tavro
