#pragma once
// The field maps and tracking columns of the server database (logical name TAVRODB), read once
// at start-up into module-level maps that the rest of the server consults:
//   SUBMAP          -> gudtSubFields   (where each item of a submission is found and goes)
//   ATTACHMAP       -> gudtAttachFields and gstrDocTypeField (the items of a document line)
//   TRACKINGCOLUMNS -> gudtTrackingColumns (the columns of the workflow-state table)
// Texts are kept exactly as stored; a Null gives empty text.

#include "platform/outcome.h"
#include "store/mapentries.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace tavro {

struct SubFieldRecord {
    qint32 FIELDNO = 0;
    QString FIELDDESC;
    QString FIELDNAME;  // name in a package description and of the sheet's named range
    QString XNFIELD;  // register document field that receives the value (empty: none)
    QString APPFIELD;  // column of the submission detail table
    QVariant Value;  // the current submission's value; the loader leaves it empty
    QString SYSFIELD;  // role word (AGENTEMAIL, LOC_ADD1, ...; empty: none)
};

struct AttachFieldRecord {
    qint32 FIELDNO = 0;
    QString FIELDDESC;
    QString XNFIELD;
    QString SYSFIELD;  // "DOCTYPE" marks the item that carries a document's type
};

struct TrackingColumnRecord {
    qint16 Index = 0;  // the element's own index
    QString COLUMNHEADING;
    QString COLUMNFIELD;  // STATENAME, STATEDATE, STATEBY, STATECOMMENTS, STATESTATUS
    qint16 COLUMNWIDTH = 0;  // percent of the table's width
};

struct FieldMapsValues {
    // Index 0 up; an empty table gives one empty element (upper index 0, like a one-row map).
    QList<SubFieldRecord> gudtSubFields;
    QList<AttachFieldRecord> gudtAttachFields;
    // XNFIELD of the last ATTACHMAP row (in FIELDNO order) whose SYSFIELD is "DOCTYPE".
    QString gstrDocTypeField;
    // Empty until loaded; an empty table leaves it as it was.
    QList<TrackingColumnRecord> gudtTrackingColumns;
};
FieldMapsValues& fieldMaps();
void resetFieldMaps();

// Resets the map to one empty element, then fills it from SUBMAP ordered by FIELDNO. A value that
// can't be read is logged as "LoadSubFields:<description>" (a FIELDNO that is no 32-bit number
// stays 0); a table that can't be read ends the load with what was read.
void LoadSubFields(QList<SubFieldRecord>& fields);
// The same for ATTACHMAP ("LoadAttachFields:"); also sets fieldMaps().gstrDocTypeField.
void LoadAttachFields(QList<AttachFieldRecord>& fields);
// Fills fieldMaps().gudtTrackingColumns from TRACKINGCOLUMNS ordered by COLUMNNO. Failures are
// shown in a box "Error reading Tracking Coumns" + line break + description (OK); a width that is
// no 16-bit number stays 0.
void LoadTrackingColumns();

// The statements of the mapping pages (key FIELDNO; see store/mapentries.h): the column lists,
// and the row upserts, which also store an empty row under each missing key below the record's.
const NumberedTable& subMapTable();  // FIELDDESC, FIELDNAME, XNFIELD, APPFIELD, SYSFIELD
const NumberedTable& attachMapTable();  // FIELDDESC, XNFIELD, SYSFIELD
Outcome<void> subSaveSubFieldMap(const SubFieldRecord& record);
Outcome<void> subSaveAttachFieldMap(const AttachFieldRecord& record);

}  // namespace tavro
