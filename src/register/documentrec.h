#pragma once
// One document of the register: a row of NEWMAIN, identified by DWGNO and SHEETNO within the
// logical register named in DBSOURCE ("MAIN", "ARCH" or "SCAN"). The field names are the
// column names the record is saved to.

#include "datalayer/schemaupkeep.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QTime>
#include <QVariant>

namespace tavro {

struct DocumentRec {
    // The date a new record holds: "no date yet". Before a save it becomes 1 January 1900.
    static QDateTime zeroDate() { return QDateTime(QDate(1899, 12, 30), QTime(0, 0)); }

    qint16 UI = 0;
    QString USE;
    QString DWGNO;
    QString TITLE;
    QString DRGNO;  // file number: the name under which the document's file is stored
    QString FILEDESC;  // full path of the stored file without its extension
    QString EXT;  // extension of the stored file, with its dot
    QString PARTNO;
    QString ISSUE;
    QString APP;
    QString NOTES;
    qint16 REV = 0;
    QString REVDESCRIPTION;
    QString DRAWINGREGISTER;
    QString SHEETNO;
    QDateTime DATE = zeroDate();
    QDateTime ISSDATE = zeroDate();
    QString PROJECT;
    QString DRAWNBY;
    QString ISSUEBY;
    QString CUSTOMER;
    QString DRGTYPE;
    QString DSIZE;
    QString MOD1;
    qint16 NOSHEET = 0;
    QString APPROVED;
    qint16 IREV = 0;
    QString TMPOS;
    bool ARCHIVE = false;
    QString SCALE;
    QString LOCATION;
    QString LOCATIONNOTE;
    QString ONLINE;
    QString DBSOURCE;
    QString FILEPATH;  // FILEDESC followed by EXT; no column of its own
    double TIMETAKEN = 0.0;  // in days
    QString SEEDFILE;
    QString XNUSER1;
    QString XNUSER2;
    QString XNUSER3;
    QString XNUSER4;
    QString XNUSER5;
    QString XNUSER6;
    QString XNUSER7;
    QString XNUSER8;
    QString XNUSER9;
    QString XNUSER10;
    QString CHECKED;
    QString VOLUME;
    QString ACTIVEWFID;  // workflow document ids, joined with ";"
};

// A register document's key: number, sheet and register (DBSOURCE: MAIN, ARCH or SCAN).
struct RegisterDocKey {
    QString dwgNo;
    QString sheetNo;
    QString dbSource;
};

// The record's value for the column of that name (compared without regard to case), typed as
// the field: UI, REV, NOSHEET and IREV as whole numbers (int), DATE and ISSDATE as QDateTime,
// TIMETAKEN as double, ARCHIVE as bool, every other field as text. A text longer than a non-zero
// size comes back as its first size characters; numbers, dates and booleans come back whole.
// A name that is no column of the record shows the box "<name> is not recognised by
// fnSetFieldValueByRec" (exclamation, OK) and gives an empty (null) value. FILEPATH is no column.
QVariant fnSetFieldValueByRec(const QString& columnName, int size, const DocumentRec& doc);

// The text fields of the record with the column each is saved to (upper case), in the record's
// order.
using DocumentTextField = QString DocumentRec::*;
const QList<QPair<QString, DocumentTextField>>& fnDocumentTextColumns();

// True when the column (name without regard to case) is one that the record saves a field to.
[[nodiscard]] bool fnIsDocumentColumn(const QString& columnName);

// The register's document save: sets every field of the row but counter columns from the
// document record (fnSetFieldValueByRec), as subFillRecordFromDoc does for any reader.
[[nodiscard]] bool subFillRecordFromDoc(QSqlRecord& row, const DocumentRec& doc);

}  // namespace tavro
