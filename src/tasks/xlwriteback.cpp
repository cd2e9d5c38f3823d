#include "tasks/writeback.h"

#include "datalayer/filehelpers.h"
#include "store/statuslog.h"

namespace tavro {

void subUpdateXLSubmissionDoc(const QString& workbookPath, const CxXml& xml)
{
    (void)xml;
    subLogStatus(QStringLiteral("Updating XL Submission Doc") + workbookPath);
    QString message;
    if (!fnFileExists(workbookPath, message))
        subLogStatus(QStringLiteral("XL File didnt exist ") + workbookPath);
    subLogStatus(QStringLiteral("Spreadsheet done"));
}

}  // namespace tavro
