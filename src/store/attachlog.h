#pragma once
// The attachment log: ATTACHLOG in the server database (logical name TAVRODB), one row per
// document taken in for a submission, keyed by its record number (kind ATTACH). The intake writes
// it; the package intake looks a submission's documents up in it again.

#include "platform/outcome.h"
#include "store/attachmentlist.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

struct AttachLogRecord {
    QString SubID;  // SubId
    QString AttachID;  // the key; written only when the row is added
    QString AttachName;  // the document's file name
    QString AttachPath;  // the stored file's full path
    QString DwgNo;  // DWGNO
    QString SheetNo;  // SHEETNO
    QString Revd;  // REVD
    QString Project;  // PROJECT
    QString Title;  // working field, not stored
    QString OriginalName;  // working field, not stored
    QString DocType;  // DOCTYPE
};

// Adds or updates the record's row. An empty AttachID is refused (logged, nothing written).
// Failures are logged as "SaveAttachLog:<description>" and the save goes on; a column the table
// lacks is left out of the row. False when the row was not stored.
[[nodiscard]] bool SaveAttachLog(const AttachLogRecord& record);
// The new rows of one package, their keys freshly issued: one statement when every row fits the
// table whole, else row by row as SaveAttachLog. The number of rows stored before the first one
// that was not (all of them when every row was).
qsizetype saveAttachLogRows(const QList<AttachLogRecord>& records);

// Deletes every attachment row of a submission number (the rows of a registration that ended
// before its submission row was stored). A failure, with its reason, when the rows could not be
// deleted.
Outcome<void> deleteAttachLog(const QString& subId);

// Adds or updates one row per entry of the list, keyed by the entry's AttachName: AttachName
// from FileName, AttachPath from ExpandedFile for a compressed entry (else ExtractedFile), DWGNO,
// SHEETNO, REVD and DOCTYPE from the entry, PROJECT from the argument. An entry without an attach
// name is refused (logged, not written). A table without DOCTYPE gets the column (text, 50,
// empty text allowed) and every entry is written with its document type. Failures are logged as
// "SaveAttachLogbyClass:<description>"; a failure after the repair ends the writer and is
// returned (kind Database, the description as logged). A row not written before the repair does
// not stop the later entries, but the answer is then a failure naming the first such entry.
Outcome<void> SaveAttachLogbyClass(const QString& subId, const QString& project, const clsAttachment& attachments);

// Finds one attachment of the submission and puts its DWGNO, SHEETNO and DOCTYPE into the
// in-and-out arguments (the drawing number with "/" + REVD appended unless it already ends with
// it). The lookup, in this order: by DWGNO and SHEETNO when dwgNo is not empty; any ATTACHNAME
// containing "AF{" when attachName contains it; ATTACHNAME equal to attachName when not empty;
// DOCTYPE beginning with docType. No row leaves the arguments as they were. Failures are shown
// in a box "errReadAttachLog:<description>".
void errReadAttachLog(const QString& subId, QString& dwgNo, QString& sheetNo, QString& docType,
                      const QString& attachName);

// All attachments of the submission as parallel lists filled from index 1 (index 0 is present
// and never written); returns the number of rows. No row leaves the lists untouched. A value of a
// column the table lacks is shown in a box "fnReadAllAttachLog:<description>" and left empty. A
// table that can't be read fails (kind Database) after such a box: no caller takes that for a
// submission without attachments.
Outcome<qint16> fnReadAllAttachLog(const QString& subId, QStringList& dwgNos, QStringList& sheetNos,
                                   QStringList& docTypes, QStringList& attachNames, QStringList& revisions);

// The submission's attachment rows, key included (AttachID, AttachName, AttachPath, DWGNO, SHEETNO,
// REVD, PROJECT, DOCTYPE; a table without DOCTYPE reads it empty), in the order their numbers were
// issued (numbers of one prefix: the shorter number first, then by its text). A failure when the
// log can't be read, or lacks one of the columns that tell a row apart.
Outcome<QList<AttachLogRecord>> fnReadAttachLogRows(const QString& subId);

}  // namespace tavro
