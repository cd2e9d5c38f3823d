#pragma once
// Run-time schema upkeep: the program adds the columns it needs to the server database and the
// register databases while it runs, carries legacy columns over to their new names and widens
// text columns. Every routine works on the connection of a logical database name (see
// connections.h), follows the same open-and-close protocol as a table access, and quotes every
// table and column name through the connection (DbConnection::quoteName).
//
// The readers' repair pattern:
//   Query q(cn);
//   if (!q.exec(sql) && isMissingColumn(q.error())) {
//       fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "NOTIFY", "STRING", 60, true, 3);
//       fnSetFieldProperty("TAVRO", "GENERALSETTINGS", "NOTIFY", "Jet OLEDB:Allow Zero Length", true);
//       ... read once more ...
//   }

#include "platform/db.h"

#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace tavro {

// Attribute flags of a column that fnDoesFieldExist adds (callers pass 3 for text and numbers,
// 1 or 0 for flags). Added columns always accept NULL: a NOT NULL column without a default can't
// be added to a table that has rows. A flag column gets 0 (false) in the rows already there.
inline constexpr qint32 kColumnFixed = 1;
inline constexpr qint32 kColumnNullable = 2;

// The condition that the readers repair: a statement named a column the table lacks.
[[nodiscard]] bool isMissingColumn(const platform::DbError& error);

// Binds the catalogue to the connection of the logical name (the DESKTOP names always to the
// desktop database; under the server kind every other name to gcnSql) and opens it when it is
// closed, except the main connection, which the opening sequence keeps open. wasOpen is the
// state before (0 closed, 1 open); sqlFlag tells that table names must become their SQL names.
// False when the name has no connection (file kind) or the connection could not be opened
// (lastOpenFailure() says why); wasOpen is set whenever a connection was chosen.
[[nodiscard]] bool fnOpenCatalog(const QString& logicalName, const QString& dbKind, platform::DbConnection& catalog,
                                 int& wasOpen, bool& sqlFlag);
// When wasOpen is 0, closes again what fnOpenCatalog opened for ARCH, SCAN, LOG(DB) and TAVRO(DB)
// (file kind only); every other name keeps its connection open.
void subCloseCatalog(const QString& dbKind, const QString& logicalName, int wasOpen);

// Asks whether to go on with a server database that is not populated; No ends the program.
void subAskNotPopulated();

// exists: whether the table is there (name without regard to case). With append, a missing
// table is created without columns where the database allows it (PostgreSQL; SQLite refuses,
// which goes to the error file). Under the server kind with the name TAVRO, a database whose
// catalogue cannot be read asks "... is not populated for Tavro Server ... Continue ?"
// (subAskNotPopulated); No (the default) ends the program.
void DoesTableExist(const QString& logicalName, const QString& table, bool& exists, bool append);

// True when the column was there before the call. It checks the table with DoesTableExist first
// (so an unpopulated server database asks before anything else). With fix, a missing column is
// added with the type of the type word and the size (a missing table is created with it), and a text column
// narrower than a non-zero size is widened (file kind; a column is never narrowed).
// Type words: STRING (text of the size), MEMO, LONG and INTEGER (32-bit), BOOLEAN, DATE; any
// other word gives text of the size. Failures show a box and carry on.
[[nodiscard]] bool fnDoesFieldExist(const QString& logicalName, const QString& table, const QString& column,
                                    const QString& typeWord, int size, bool fix, qint32 attributes);

// Sets one property of a column. "Jet OLEDB:Allow Zero Length": text columns of both backends
// always hold empty text; under the server kind it means "Nullable" as well. "Nullable" true lets
// the column hold NULL (PostgreSQL). Other names have no counterpart. Silent on failure.
void fnSetFieldProperty(const QString& logicalName, const QString& table, const QString& column,
                        const QString& property, const QVariant& value);
// Renames the column (old name found without regard to case). Silent on failure.
void fnRenameField(const QString& logicalName, const QString& table, const QString& oldName, const QString& newName);
// UPDATE table SET target = source; true when at least one row changed. Silent on failure.
[[nodiscard]] bool fnCopyFieldData(const QString& logicalName, const QString& table, const QString& source,
                                   const QString& target);
// Widens a text column to newSize keeping its values (file kind). The swap through a temporary
// '<column>_Old' column runs in one transaction: a failure at any step leaves the column as it
// was. A leftover '<column>_Old' from an earlier run is left alone (another temporary name is
// used). Narrowing, a non-text column and the server kind are refused with an error-file line
// "Resizing <logical>-<table>-<column>".
void fnRedefineFieldSize(const QString& logicalName, const QString& table, const QString& column, int newSize);

// The register tables that a server-kind installation laid out by an earlier version lacks (one
// laid out by an earlier tavro-make-sample has no tables of the parts database), made where they
// are missing (createServerKindRegisters) when the server database holds the main register's
// document table; a database without it (empty, or not a register) is left alone. A table that
// can't be made is logged and the start-up goes on. Run at start-up; the file kind's databases are
// files laid out whole, and one that is missing is refused by the opening, never made.
void subEnsureRegisterTables();

// The indexes that serve the key look-ups of the register (NEWMAIN, FOLDERTBL) and the server's
// logs (ATTACHLOG, SUBMISSIONLOG, PACKAGELOG), made where they are missing; a table or column an older
// installation lacks is passed over. Run at start-up, so existing installations get them too.
// subIdColumn is the register column that holds a document's submission number (a setting):
// the submission's register entries are looked up by it.
void subEnsureKeyIndexes(const QString& subIdColumn = QString());

// --- document rows ------------------------------------------------------------------------------

// An empty row of the table as the catalogue describes it, for subFillRecordFromDoc: a field per
// column, length() the declared size of a text column (0 otherwise), isAutoValue() for a counter
// column, metaType() QString for text, int for whole numbers and flags, double, QDateTime.
QSqlRecord fnRowForTable(const platform::DbConnection& db, const QString& table);

// The value a row's column gets: column name and its size (0: no cut).
using FieldValueReader = std::function<QVariant(const QString& column, int size)>;

// Sets every field of the row but counter columns from the reader. A sized text column gets the
// value cleaned with fnTrimNoNull (a value holding NUL becomes empty); a flag value is stored as
// -1/0; other values go in unchanged. False at the first value the column can't take (the fields
// before it keep their new values).
[[nodiscard]] bool subFillRecordFromDoc(QSqlRecord& row, const FieldValueReader& valueOf);
// The register's document save (a DocumentRec) is in register/documentrec.h.

// The text after the key (found without regard to case) and one more character, up to the next
// "'": ("... 'NEWMAIN.DWGNO' ...", "NEWMAIN") gives "DWGNO". Nothing when no "'" follows.
std::optional<QString> fnExtractQuotedValue(const QString& text, const QString& key);

// The text with the wildcard characters of the LIKE form of the data-access layer escaped
// (DbConnection::textLike), so that a name from outside matches only itself.
QString fnEscapeLikeChars(const QString& text);

}  // namespace tavro
