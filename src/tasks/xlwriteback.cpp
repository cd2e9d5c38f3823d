#include "datalayer/filehelpers.h"
#include "platform/workbookfiller.h"
#include "store/fieldmaps.h"
#include "store/statuslog.h"
#include "tasks/writeback.h"

namespace tavro {

Outcome<void> subUpdateXLSubmissionDoc(const QString& workbookPath, const CxXml& xml)
{
    subLogStatus(QStringLiteral("Updating XL Submission Doc") + workbookPath);
    QString message;
    if (!fnFileExists(workbookPath, message)) {
        subLogStatus(QStringLiteral("XL File didnt exist ") + workbookPath);
        subLogStatus(QStringLiteral("Spreadsheet done"));
        return {};
    }
    // Every map row's range takes the answer's value of its column as the table and the documents
    // take it (the broker decoded it once); a range whose column the answer lacks keeps what it
    // shows.
    platform::WorkbookValues values;
    for (const SubFieldRecord& field : fieldMaps().gudtSubFields) {
        const int index = xml.FieldIndexOf(field.APPFIELD);
        if (field.FIELDNAME.isEmpty() || index == 0)
            continue;
        values.append({field.FIELDNAME, xml.ValueAt(index)});
    }

    subLogStatus(QStringLiteral("Trying to connect to existing excel app"));
    const platform::WorkbookFill fill = platform::installedWorkbookFiller().fill(workbookPath, values);
    if (fill.started)
        subLogStatus(QStringLiteral("Trying to create new excel app"));
    subLogStatus(QStringLiteral("About to open workbook ") + workbookPath);
    if (fill.opened) {
        subLogStatus(QStringLiteral("About to count workbooks"));
        subLogStatus(QStringLiteral("Workbooks Count=1"));
        subLogStatus(QStringLiteral("About to count sheets"));
        subLogStatus(QStringLiteral("Sheet Count=") + QString::number(fill.sheets));
        subLogStatus(QStringLiteral("About to save spreadsheet"));
        subLogStatus(QStringLiteral("About to close spreadsheet"));
    }
    // The registration goes on either way; a workbook left unfilled is said, not hidden, and its
    // caller hears of it so that the fill is tried again.
    if (!fill.result)
        subLogStatus(QStringLiteral("subUpdateXLSubmissionDoc:") + fill.result.error(), StatusWindow::None, true);
    subLogStatus(QStringLiteral("Spreadsheet done"));
    if (!fill.result)
        return Failure::of(Fault::Deferred, QStringLiteral("The workbook ") + workbookPath
                                                + QStringLiteral(" was not filled: ") + fill.result.error());
    return {};
}

}  // namespace tavro
