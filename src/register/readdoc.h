#pragma once
// Reading a document of the register: the row of DWGNO and SHEETNO of one logical register's
// NEWMAIN into a DocumentRec, and the default of a record's two dates.

#include "platform/outcome.h"
#include "register/documentrec.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tavro {

// The record of the row of DWGNO and SHEETNO (both trimmed and compared as the register
// compares text: without regard to case, trailing blanks not counting) in NEWMAIN of the register.
// The register name is trimmed in place, and "" and "IMPORT" (exact case) become "MAIN"; a name
// that is no document register fails the read. Texts come trimmed (CHECKED untrimmed, ISSUE in
// upper case), a Null text gives "", a Null NOSHEET, IREV or TIMETAKEN 0, a Null date 1 January
// 1900; UI and MOD1 are not read. APPROVED empty or "NO" (any case) reads "Not Approved"; an empty
// REVDESCRIPTION reads as REV with at least two digits ("05"). DBSOURCE is the register name;
// ACTIVEWFID the workflow document ids (see workflowDocIdsReader) unless the register is "SCAN"
// or the WORKFLOW setting is off. FILEPATH is FILEDESC followed by EXT.
// A column the table lacks is passed over; a value that does not convert shows "ReadRdb:" and
// the description (title "Database Read Error") and leaves its field empty.
// Answers nothing when there is no row, and fails (after the "ReadRdb:" box) when the register
// can't be read: each caller says what that means for it, never taking it for a missing document.
Outcome<std::optional<DocumentRec>> ReadRdb(const QString& dwgNo, const QString& sheetNo, QString& registerName);

// Every record of DWGNO and SHEETNO in the register, each read as ReadRdb reads it: the archive
// holds one record per stored file, so a number and sheet may stand there more than once (every
// version of a letter that was revised at its own letter). Empty when there is none; fails as
// ReadRdb fails.
Outcome<QList<DocumentRec>> fnReadDocVersions(const QString& dwgNo, const QString& sheetNo, QString& registerName);

// Sets DATE and ISSDATE to 1 January 1900 where they hold the zero date.
void subDefaultDocDates(DocumentRec& doc);

// 1 January 1900: "no date" of a stored document.
QDateTime fnNoDocDate();

// The workflow document ids of a document just read (DBSOURCE set), joined with ";" (all types).
// By default the runs of the document's own register are read; tests may put in their own.
using WorkflowDocIdsReader = std::function<QString(const DocumentRec& doc)>;
void setWorkflowDocIdsReader(WorkflowDocIdsReader reader);

}  // namespace tavro
