/*
 * Gathers the values of a submission sheet and has the installed workbook filler write them. The
 * attachment lines come from log records or from a clsAttachment list. Either text joins the
 * submission field map and the submission number in one value list. Both build functions pass that
 * list to the same fill step, which logs around the filler call and hands a failure back to the
 * caller. The office can stay up between sheets, so subEndSheetOffice has to be called at the end.
 */
#include "mailintake/subsheets.h"

#include "datalayer/texthelpers.h"
#include "register/docfields.h"
#include "store/fieldmaps.h"
#include "store/statuslog.h"

namespace tavro {

namespace {

// Each line brings its own CR LF, so callers append without a separator. An empty title still
// leaves the dash after the name.
QString sheetLine(const QString& name, const QString& title)
{
    return fnCleanDocText(name, false, false) + QStringLiteral(" - ") + fnCleanDocText(title, false, false)
           + QStringLiteral("\r\n");
}

// The filler does its whole work in one call. The status lines after that call are written from
// its result, not while the steps happen, so a log that ends at "About to open workbook" stopped
// inside the fill.
Outcome<void> fillSheet(const QString& path, const QString& subId, const platform::WorkbookValues& values)
{
    subLogStatus(subId + QStringLiteral(":Building Submission Doc"));
    subLogStatus(QStringLiteral("Trying to connect to existing excel app"));
    platform::WorkbookFiller& filler = platform::installedWorkbookFiller();
    // Asked before the fill, because the fill itself may start an office.
    if (!filler.running())
        subLogStatus(QStringLiteral("Trying to create new excel app"));
    subLogStatus(QStringLiteral("About to open workbook ") + path);
    const platform::WorkbookFill fill = filler.fill(path, values);
    subLogStatus(QStringLiteral("About to open count workbooks"));
    subLogStatus(QStringLiteral("Numdocs=") + QString::number(fill.opened ? 1 : 0));
    subLogStatus(QStringLiteral("About to query sheets"));
    subLogStatus(QStringLiteral("Number of sheets =") + QString::number(fill.sheets));
    if (fill.opened) {
        subLogStatus(QStringLiteral("About to save spreadsheet"));
        subLogStatus(QStringLiteral("About to close spreadsheet"));
    }
    // An office started for this call that is not up any more (it failed to start or was
    // killed) has ended here.
    if (fill.started && !filler.running())
        subLogStatus(QStringLiteral("About to close excel"));
    subLogStatus(QStringLiteral("Spreadsheet done"));
    if (!fill.result.ok()) {
        subLogStatus(QStringLiteral("subBuildSubmissionSheet:") + fill.result.error(), StatusWindow::None, true);
        return fill.result.failure().within(QStringLiteral("subBuildSubmissionSheet"));
    }
    return {};
}

}  // namespace

QString fnSheetAttachmentText(const QList<AttachLogRecord>& attachments)
{
    QString text;
    for (const AttachLogRecord& a : attachments)
        if (!fnTrimNoNull(a.DwgNo).isEmpty())
            text += sheetLine(a.AttachName, a.Title);
    return text;
}

QString fnSheetAttachmentText(const clsAttachment& attachments)
{
    QString text;
    // Positions count from 1 up to and including Count(). A position without an entry is passed
    // over.
    for (qint16 i = 1; i <= attachments.Count(); ++i)
        if (const AttachmentEntry* e = attachments.entry(QString(), i); e && e->Compressed)
            text += sheetLine(e->FileName, e->Title);
    return text;
}

platform::WorkbookValues fnSheetValues(const QString& subId, const QString& attachmentText, const QString* ppRef)
{
    platform::WorkbookValues values;
    // Read from the shared field map as it stands now, so the map must already hold this
    // submission's values. Fields without a name are left out.
    for (const SubFieldRecord& field : fieldMaps().gudtSubFields)
        if (!field.FIELDNAME.isEmpty())
            values.append({field.FIELDNAME, field.Value.toString()});
    values.append({QStringLiteral("AppNo"), subId});
    values.append({QStringLiteral("Attachments"), attachmentText});
    // Only a null pointer leaves PPREF out; an empty reference is still written as a value.
    if (ppRef)
        values.append({QStringLiteral("PPREF"), *ppRef});
    return values;
}

Outcome<void> subBuildSubmissionSheet(const QString& path, const QList<AttachLogRecord>& attachments,
                                      const QString& subId)
{
    return fillSheet(path, subId, fnSheetValues(subId, fnSheetAttachmentText(attachments)));
}

Outcome<void> subBuildSubmissionSheetEx(const QString& path, const clsAttachment& attachments, const QString& subId,
                                        const QString& ppRef)
{
    return fillSheet(path, subId, fnSheetValues(subId, fnSheetAttachmentText(attachments), &ppRef));
}

void subEndSheetOffice()
{
    platform::WorkbookFiller& filler = platform::installedWorkbookFiller();
    if (!filler.running())
        return;
    subLogStatus(QStringLiteral("About to close excel"));
    filler.end();
}

}  // namespace tavro
