#pragma once
// Saving a document record: adding, updating or deleting its row in NEWMAIN of a register.

#include "platform/outcome.h"
#include "register/documentrec.h"

#include <QString>

namespace tavro {

// Writes the record into NEWMAIN of the register. Mode (without regard to case): "NEW" adds the
// row (refused when the key exists), "OLD" updates it (refused when missing), "DELETE" and "NULL"
// delete it (refused when the key is held by two or more rows); any other mode writes nothing.
//
// When dwgNo is empty the key and the register come from the record's DWGNO, SHEETNO and
// DBSOURCE and are written back to the caller's variables. "IMPORT" (any case) as register or
// DBSOURCE means "MAIN"; a name that is no document register is refused. An empty document
// number shows "An update of the Database failed due to an invalid Document Number" and fails
// (with an empty text). The defaults of empty fields (dates, LOCATION "ONLINE", LOCATIONNOTE "n/a", APP
// "INTERNAL", APPROVED " ", DRAWINGREGISTER, DRAWNBY, CUSTOMER, DRGTYPE and NOTES "UNKNOWN") are
// written into the caller's record whatever the mode.
//
// Only the columns the record saves are written: an update leaves UI, MOD1 and the columns the
// record does not know as they are. Texts are fitted to the declared sizes before writing. When
// the database rejects the row and its message names a column, that column is set to a single
// blank (and logged) and the row written again, once per column; a rejection that names no column,
// or one already blanked, ends the save with a failure.
//
// A save that went through answers its notes (": <the database's text>" for each column blanked;
// mostly empty). A refusal fails Refused, a statement or connection that failed fails Database;
// the failure's text is what went wrong, the notes of the save included. Failures also go to the
// status log as "ERR:fnSaveDoc:" lines.
Outcome<QString> fnSaveDoc(QString& dwgNo, QString& sheetNo, const QString& mode, QString& registerName,
                           DocumentRec& doc);

// Adds the record to the archive register (ARCH) as one more version of its number and sheet:
// the archive holds one record per stored file, so a number and sheet stand there once for each
// of their files that was archived (a letter revised at its own letter leaves two). Refused when a
// record of the archive names the same stored file (FILEDESC, without regard to case), whatever
// its number, and when the record has no number or no stored file. Defaults and the writing of
// the columns as fnSaveDoc; answers the notes of the save.
Outcome<QString> fnSaveArchivedDoc(DocumentRec& doc);

// Deletes the archive record of the record's number, sheet and stored file (FILEDESC), leaving
// the other versions of the number and sheet; none there is no failure.
Outcome<void> fnDeleteArchivedDoc(const DocumentRec& doc);

// The defaults that fnSaveDoc gives a record before it writes.
void subDefaultDocFields(DocumentRec& doc);

}  // namespace tavro
