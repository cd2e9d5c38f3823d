#pragma once
// Read-only look-ups of a submission's register documents for the tasks, and the short form of a
// Planning Portal reference. Values go in as bound parameters; text compares as the register
// compares it (submission/lookups.h).

#include "submission/lookups.h"

#include <QString>

#include <optional>

namespace tavro {

// The first NEWMAIN row of the main register whose keyColumn equals keyValue and whose EXT equals
// ext (when ext is not empty) or whose DRGTYPE equals docType (when ext is empty); with mainSheet
// also SHEETNO "01" for a workbook's extension (".XLS", ".XLSX") and "AF" otherwise. Every value
// trimmed; all empty when nothing matches. A failed query is handed to the caller in failure.
struct FoundRegisterDoc {
    RegisterDocKey key;
    QString docType;  // DRGTYPE
    QString ext;  // EXT
    QString failure;  // empty when the query ran
};
[[nodiscard]] FoundRegisterDoc fnFindRegisterDoc(const QString& keyValue, const QString& keyColumn,
                                                 const QString& docType, const QString& ext, bool mainSheet);

// The application type of a submission: the DRGTYPE of its submission sheet (sheet "01" in the
// SUBTEMPLATE template's format, else in the other workbook format) when not empty, else of its
// application form (".PDF", sheet "AF"). The column that holds the submission number is the one
// the XnSubIDField setting names.
struct SubRegisterDocType {
    QString docType;
    QString failure;  // empty when the queries ran
};
[[nodiscard]] SubRegisterDocType fnFindSubRegisterDoc(const QString& subId);

// A Planning Portal reference without "PP-" and leading zeros: "PP-00123" gives "123",
// "pp-0042_A1" gives "42_A1", "PP-" gives "0"; a text not starting with "PP-" gives the empty
// text. Nothing (a failure for the caller) when the number is beyond a signed 32-bit integer.
[[nodiscard]] std::optional<QString> fnStripPPRef(const QString& ppRef);

}  // namespace tavro
