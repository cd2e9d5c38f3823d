#pragma once
// Writing a broker's answer back into the three places that hold a submission's data: its row
// of the submission detail table (TAVROSUBTABLE), its documents in the main register, and its
// submission sheet workbook while that is not issued. The APPNO-only form (an application-number
// update) changes APPNO alone and the two id fields of the documents.
//
// Names that come from the answer or from settings (broker field names, APPFIELD, the table's
// name, XnSubIDField) reach a statement only as columns the table really has, found without
// regard to case; an unknown name is a missing column.

#include "platform/db.h"
#include "platform/outcome.h"
#include "register/documentrec.h"
#include "tasks/cxxml.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace tavro {

// A text as the value a column of the type stores: a number or date read as its type (empty
// stores null; an empty yes/no is 0), "True"/"False" (any case) in a yes/no or 16-bit column as
// -1 or 0; nothing when the column can't take the text. Text columns take it as it is (their
// size is the database's).
std::optional<QVariant> fnSubTableColumnValue(const QString& text, platform::ColumnType type);

// Writes the answer into the submission's row, adding the row (SUBID alone) when there is none.
// APPNO-only: APPNO takes the answer's APPNO as it comes. Otherwise every column but SUBID whose
// name the answer holds takes the answer's value as it is (the broker decoded it); a column the
// answer lacks stays as it is. A value a column refuses (or a missing APPNO column) adds the error-log row "SAVECXXML"
// "Unable to Update all fields - <why> - <column>" and the next column is written. A table that
// can't be reached or read, or a row that can't be added, is the failure.
Outcome<void> subUpdateSubTable(const QString& subId, const CxXml& xml, bool appNoOnly);

// The submission's documents in the main register, ordered by DWGNO: elements 1 … n of the three
// lists (element 0 empty; no document gives lists of one empty element, upper bound 0).
struct SubDocList {
    QStringList dwgNos{QString()};
    QStringList sheetNos{QString()};
    QStringList registers{QString()};
    int upperBound() const { return int(dwgNos.size()) - 1; }
};
Outcome<SubDocList> subGetSubDocList(const QString& subId);

// Writes the answer into one document: the mapped fields of the field map's rows 1 … n−2 (in
// APPNO-only mode only those whose APPFIELD is "APPNO"; a field the answer lacks is left alone),
// the submission id and the back-office id, saved as an existing document. Not APPNO-only, an
// unissued ".XLS" document also has its workbook filled. A document not found does nothing;
// a document whose register can't be read or that could not be saved is the failure, named in
// its text; a workbook that could not be filled (the document itself saved) is a Deferred failure.
Outcome<void> subUpdateSubDocValues(const QString& dwgNo, const QString& sheetNo, const QString& registerName,
                                    const QString& subId, const QString& backOfficeId, const CxXml& xml,
                                    bool appNoOnly);

// Saves a document read from the register back over its row (mode "OLD"); a refusal is the
// failure, naming the document: "Unable to save D=<dwgNo> Sht=<sheetNo> <why>".
Outcome<void> fnSaveOldDoc(const QString& dwgNo, const QString& sheetNo, const QString& registerName, DocumentRec& doc);

// Writes the answer into the named ranges of a submission sheet workbook: every field-map row's
// FIELDNAME takes the answer's value of its APPFIELD on every sheet that has the range. Logs its
// steps; nothing is written to a workbook that could not be opened. A fill that failed is logged
// and answered as a Deferred failure naming the workbook (a workbook that is not there is no
// failure: there is nothing to fill).
Outcome<void> subUpdateXLSubmissionDoc(const QString& workbookPath, const CxXml& xml);

}  // namespace tavro
