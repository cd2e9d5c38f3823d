#pragma once
// The default values of new register documents: the one row of XNMAINDEFAULTS in the server
// database (logical name TAVRODB), read at start-up into gudtXnDefaults. The older per-mail intake
// starts every new document record as a copy of it. The server never writes the table.

#include "register/documentrec.h"

namespace tavro {

// The defaults record; the empty record until read.
DocumentRec& gudtXnDefaults();
void resetXnDefaults();

// Reads the first XNMAINDEFAULTS row into gudtXnDefaults column by column (APP, APPROVED, ARCHIVE,
// CHECKED, CUSTOMER, DBSOURCE, DRAWNBY, DRGTYPE, DSIZE, XNUSER1..10, IREV, ISSDATE, ISSUE, ISSUEBY,
// LOCATION, LOCATIONNOTE, NOTES, ONLINE, PARTNO, PROJECT, DRAWINGREGISTER, REV, REVDESCRIPTION,
// SCALE, SEEDFILE, SHEETNO, TITLE, USE). A Null text reads as empty text. A column that is missing
// or can't be converted (a Null ARCHIVE or IREV, a Null or empty ISSDATE or REV) gives one line
// "ReadXnDefaults:<description>" and keeps its field; the others are still read. A missing
// or empty table leaves the record as it was. The other fields are never set.
void ReadXnDefaults();

}  // namespace tavro
