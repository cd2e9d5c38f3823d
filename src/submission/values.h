#pragma once
// The submission value list: the Value column of the submission field map (gudtSubFields, the
// SUBMAP rows) holds the values of the one submission being processed. A value is stored under
// a row's FIELDNAME (the item's name in the incoming description) and read back under its
// APPFIELD (the submission table's column). Names compare without regard to case; every value
// written here is text, clearing writes the empty text (clearing every row: mailintake/subdetails.h).

#include <QString>
#include <QVariant>

namespace tavro {

// The Value of every row with a FIELDNAME becomes the empty text; rows without one keep theirs.
void subClearSubValues();

// Stores the value, cleaned as a register text (fnCleanDocText without dashes, line feeds kept),
// in every row whose FIELDNAME equals the name. In append mode a row that already holds a
// different value (compared without regard to case) gets the old value, one blank and the new
// one; otherwise the new value replaces it.
void subSetSubValueByName(const QString& name, const QString& value, bool append);

// The Value, as text, of the last row whose APPFIELD equals the name; empty when none does.
QString ReturnSubValue(const QString& name);

// For the source "SUB": the Value, as stored, of the first row whose APPFIELD equals the name.
// Any other source, and a name no row carries, gives an empty value.
QVariant GetFieldValue(const QString& source, const QString& name);

}  // namespace tavro
