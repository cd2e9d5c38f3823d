#pragma once
// The submission detail table: a table of the site's own in the server database, named by the
// TAVROSUBTABLE setting, with a text column SUBID and one column for each submission value the
// site keeps. The submission field map ties a value to a column through its APPFIELD. The server
// neither creates nor shapes the table; it writes one row per submission and reads columns back.
//
// How a value is written depends on the column's declared type, read from the database's own
// catalogue (never from what the driver reports for a value):
//   16-bit integer or yes/no  "True"/"False" (any case), 0, 1 or -1: -1 or 0 (another number and
//                             a value never set: 0); any other text leaves the column alone
//   currency                  the number the text starts with (0 when none)
//   any other                 the trimmed text, cut to a text column's declared size; an empty
//                             column takes it, a column that holds another text (compared without
//                             regard to case) gets " " and the text added, unless the joined text
//                             is too long: then the text alone. A number or date column takes the
//                             text read as its type (never cut to its width in bytes, which would
//                             store another number or date); a text that isn't one is refused
// so several field-map rows naming one column fill it in field-map order.

#include "platform/db.h"
#include "platform/outcome.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace tavro {

// Writes the current submission values (gudtSubFields) into the row of subId, adding the row when
// there is none. A value a column can't take is recorded in the error log ("Error Saving field
// <APPFIELD>", "Ignored - Info not saved") and the other columns are written; a row the database
// refuses as a whole is recorded as "Error Updating Table<table>", "Ignored - Table not updated".
// Anything else (no table set, no such table, an APPFIELD naming no column, a lost connection)
// writes nothing and is logged as "SaveSubTable:<description>". A row not written is a failure
// (TAVROSUBTABLE left empty included): the registration that asked for it did not complete.
Outcome<void> SaveSubTable(const QString& subId);

// The column's value in the row of subId, as text; empty when there is no table, row or column,
// when the value is empty, or on any failure.
QString fnGetSubTableValue(const QString& subId, const QString& column);

// The text as a value of a column of a type other than the yes/no and currency kinds; nothing
// when the column can't take it (the old provider's type mismatch). An empty text stores null in
// a column that holds no text.
std::optional<QVariant> fnSubTableTextValue(const QString& text, platform::ColumnType type);

}  // namespace tavro
