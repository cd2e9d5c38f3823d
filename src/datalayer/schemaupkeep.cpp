/*
 * Looks after the structure of the register databases: it checks for, adds, renames and widens
 * columns, makes missing tables and indexes, and builds and fills records shaped like a table.
 * Catalogue is the shared way in for the schema routines: it binds a logical name to a connection
 * through fnOpenCatalog, remembers whether that connection was already open, and asks
 * subCloseCatalog to close it only if it was not. Many failures end as a message box or an
 * error-log line instead of a return value, so a caller can't always tell that a change was not
 * made. For document rows, fnRowForTable supplies the empty record that subFillRecordFromDoc then
 * fills by column.
 */
#include "datalayer/schemaupkeep.h"

#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/localconfig.h"
#include "datalayer/syshelpers.h"
#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "platform/program.h"

#include <QMetaType>
#include <QSqlDatabase>
#include <QSqlField>

namespace tavro {

using platform::ColumnDef;
using platform::ColumnType;
using platform::DbConnection;

namespace {

QString dbKindNow() { return localConfig().gstrDbKind; }

// A bound catalogue that closes again, as a table access does, when it goes out of scope.
class Catalogue {
public:
    // The kind is read once and kept, so the destructor closes under the same kind that was used
    // for opening.
    Catalogue(const QString& logicalName, const QString& table) : m_logicalName(logicalName), m_kind(dbKindNow())
    {
        m_bound = fnOpenCatalog(logicalName, m_kind, m_db, m_wasOpen, m_sql);
        // Depends on m_sql as fnOpenCatalog has just set it. A desktop table keeps its given name
        // even under the server kind, because that flag is then false.
        m_table = m_sql ? ReturnSQLTableName(logicalName, table) : table;
        if (usable())
            return;
        if (m_wasOpen < 0)
            m_failure = QStringLiteral("No database for the name '%1'").arg(logicalName);
        else if (!m_sql && isLogicalName(logicalName, {"HALDB", "MAIN", "MAINDB"}))
            m_failure = QStringLiteral("The main database is not open");  // opened only at start-up
        else
            m_failure = lastOpenFailure();
    }
    ~Catalogue()
    {
        // Makes nesting work: when fnDoesFieldExist calls fnRedefineFieldSize, the inner Catalogue
        // finds the connection open (1) and leaves it for the outer one, which is still using it.
        if (m_wasOpen == 0)
            subCloseCatalog(m_kind, m_logicalName, m_wasOpen);
    }
    // A copy would run the destructor's close a second time, possibly while the other object still
    // works on the connection.
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // Both tests are needed: for the main database fnOpenCatalog reports only that the connection
    // is valid, which doesn't mean it is open.
    [[nodiscard]] bool usable() const { return m_bound && m_db.isOpen(); }
    DbConnection& db() { return m_db; }
    const QString& table() const { return m_table; }
    const QString& failure() const { return m_failure; }

private:
    QString m_logicalName;
    QString m_kind;
    DbConnection m_db;
    int m_wasOpen = -1;  // no connection chosen: nothing to close
    bool m_sql = false;
    bool m_bound = false;
    QString m_table;
    QString m_failure;
};

// Turns a type word and size into a column definition. "STRING" with size 50 gives a text column
// of 50, while "LONG" with size 4 gives a Long whose size is left at its default. The column is
// not required, so it can be added to a table that already has rows.
ColumnDef columnFor(const QString& column, const QString& typeWord, int size)
{
    ColumnDef def;
    def.name = column;
    def.required = false;
    if (isLogicalName(typeWord, {"MEMO"}))
        def.type = ColumnType::Memo;
    else if (isLogicalName(typeWord, {"LONG", "INTEGER"}))
        def.type = ColumnType::Long;
    else if (isLogicalName(typeWord, {"BOOLEAN"}))
        def.type = ColumnType::Boolean;
    else if (isLogicalName(typeWord, {"DATE"}))
        def.type = ColumnType::DateTime;
    else
        def.type = ColumnType::Text;  // STRING and any other word
    if (def.type == ColumnType::Text && size > 0)
        def.size = size;
    return def;
}

void showAddFailed(const QString& table, const QString& column, const QString& typeWord, int size)
{
    platform::msgBox(QStringLiteral("An attempt to add Field ") + column + QLatin1Char('\n')
                         + QStringLiteral("to table ") + table + QLatin1Char('\n') + QStringLiteral("of Type ")
                         + typeWord + QLatin1Char('\n') + QStringLiteral("Length ") + QString::number(size)
                         + QLatin1Char('\n')
                         + QStringLiteral("failed. As this could not be performed you may need to add it manually"),
                     platform::MsgButtons::Ok, platform::MsgIcon::Exclamation);
}

void showCheckFailed(const QString& table, const QString& column, const QString& description)
{
    platform::msgBox(QStringLiteral("Error checking if field ") + column + QStringLiteral(" from Table ") + table
                     + QStringLiteral(" Exists") + QLatin1Char('\n') + description);
    subWriteErrorLog(QStringLiteral("fnDoesFieldExist"), ErrInfo{0, description}, QStringLiteral("Resuming next"));
}

// A column added to a table with rows: flags get false there, as the old flag columns could
// not be empty.
[[nodiscard]] bool addColumn(DbConnection& db, const QString& table, const ColumnDef& def)
{
    if (!db.addColumn(table, def))
        return false;
    // The update needs no WHERE clause: the column was added a moment ago, so no row has a value
    // of its own to lose.
    if (def.type == ColumnType::Boolean)  // the column is there; a row left NULL reads as false
        ignoreOutcome(db.exec(QStringLiteral("UPDATE %1 SET %2 = ?").arg(db.quoteName(table), db.quoteName(def.name)),
                              {DbConnection::toDbBool(false)}));
    return true;
}

// A temporary name for the old column that no column of the table has.
QString freeOldName(const DbConnection& db, const QString& table, const QString& column)
{
    const QString base = column + QStringLiteral("_Old");
    QString name = base;
    // For a column TITLE the names tried are TITLE_Old, TITLE_Old1, TITLE_Old2 and so on, until
    // the table has no such column.
    for (int n = 1; db.column(table, name).has_value(); ++n)
        name = base + QString::number(n);
    return name;
}

QMetaType metaTypeOf(ColumnType type)
{
    // There is no default label, so a compiler can warn when a new column type is not handled
    // here. The return after the switch serves only values outside the enumeration.
    switch (type) {
    case ColumnType::Text:
    case ColumnType::Memo:
        return QMetaType(QMetaType::QString);
    case ColumnType::Double:
    case ColumnType::Currency:
        return QMetaType(QMetaType::Double);
    case ColumnType::DateTime:
        return QMetaType(QMetaType::QDateTime);
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::Long:
    case ColumnType::Boolean:
    case ColumnType::Counter:
        return QMetaType(QMetaType::Int);
    }
    return QMetaType(QMetaType::QString);
}

}  // namespace

[[nodiscard]] bool isMissingColumn(const platform::DbError& error)
{
    return error.kind == platform::DbErrorKind::MissingColumn;
}

// Chooses and opens the connection for a logical name. In each branch wasOpen is read before the
// opening call, since afterwards it could no longer tell who opened the connection. Once a
// connection is chosen, catalog is set even if opening failed, so the caller has to look at the
// result before using it.
[[nodiscard]] bool fnOpenCatalog(const QString& logicalName, const QString& dbKind, platform::DbConnection& catalog,
                                 int& wasOpen, bool& sqlFlag)
{
    DataConnections& c = connections();
    sqlFlag = isSqlKind(dbKind);

    // Tested before the kind, because the desktop database is a file of its own under the server
    // kind too; sqlFlag is put back to false for the same reason.
    if (isLogicalName(logicalName, {"DESKTOP", "DESKTOPDB"})) {
        sqlFlag = false;
        wasOpen = c.gcnDesktop.isOpen() ? 1 : 0;
        const bool ok = OpenDesktopDB();
        catalog = c.gcnDesktop;
        return ok;
    }
    // Under the server kind every other name, even an unknown one, leads to this single
    // connection; the logical name then matters only for the stored table name that Catalogue asks
    // for.
    if (sqlFlag) {
        wasOpen = c.gcnSql.isOpen() ? 1 : 0;
        // gcnSql keeps its full settings, so a reopen needs nothing else.
        const bool ok = openPrepared(Conn::Sql).ok();  // Catalogue reports lastOpenFailure()
        catalog = c.gcnSql;
        return ok;
    }

    // Returns with wasOpen untouched, as the last line of the function does. The caller must
    // therefore preset it: Catalogue starts with -1, reports "No database for the name" when it is
    // still there, and closes nothing.
    if (logicalName.trimmed().isEmpty() || isLogicalName(logicalName, {"PARTS", "PARTSDB"}))
        return false;
    if (isLogicalName(logicalName, {"HALDB", "MAIN", "MAINDB"})) {
        // The opening sequence keeps the main connection open for the whole run.
        wasOpen = c.gcnMain.isOpen() ? 1 : 0;
        subDoNothing();
        catalog = c.gcnMain;
        return c.gcnMain.isValid();
    }
    if (isLogicalName(logicalName, {"ARCH", "ARCHDB"})) {
        wasOpen = c.gcnArch.isOpen() ? 1 : 0;
        const bool ok = OpenArchDB();
        catalog = c.gcnArch;
        return ok;
    }
    if (isLogicalName(logicalName, {"SCAN", "SCANDB"})) {
        wasOpen = c.gcnScan.isOpen() ? 1 : 0;
        const bool ok = OpenScanDB();
        catalog = c.gcnScan;
        return ok;
    }
    if (isLogicalName(logicalName, {"LOG", "LOGDB"})) {
        wasOpen = c.gcnLog.isOpen() ? 1 : 0;
        const bool ok = OpenLogDB();
        catalog = c.gcnLog;
        return ok;
    }
    if (isLogicalName(logicalName, {"TAVRO", "TAVRODB"})) {
        wasOpen = c.gcnTavro.isOpen() ? 1 : 0;
        OpenTavro();
        catalog = c.gcnTavro;
        // The connection's own state is the result here, as OpenTavro is called without looking at
        // what it returns.
        return c.gcnTavro.isOpen();
    }
    return false;
}

void subCloseCatalog(const QString& dbKind, const QString& logicalName, int wasOpen)
{
    // The server connection is shared by all the logical names, so it is never closed here. The
    // main and desktop databases have no branch below and stay open as well.
    if (wasOpen != 0 || isSqlKind(dbKind))
        return;
    if (isLogicalName(logicalName, {"ARCH"}))
        CloseArchDB();
    else if (isLogicalName(logicalName, {"SCAN"}))
        CloseScanDB();
    else if (isLogicalName(logicalName, {"LOG", "LOGDB"}))
        CloseLogDB();
    else if (isLogicalName(logicalName, {"TAVRO", "TAVRODB"}))
        CloseTavro();
}

void subAskNotPopulated()
{
    const auto answer = platform::msgBox(QStringLiteral("The SQL database you have connected to, is not populated for "
                                                        "Tavro Server\nContinue ? (Many errors)"),
                                         platform::MsgButtons::YesNo, platform::MsgIcon::Exclamation, QString(),
                                         platform::MsgAnswer::No);
    // Only No ends the program, with status 1. After any other answer the caller carries on
    // without a usable database.
    if (answer == platform::MsgAnswer::No)
        platform::endProgram(1);
}

void DoesTableExist(const QString& logicalName, const QString& table, bool& exists, bool append)
{
    // Set first, so that each early return below leaves the caller with false.
    exists = false;
    Catalogue cat(logicalName, table);
    const auto writeLine = [&](const QString& description) {
        subWriteErrorLog(QStringLiteral("XnDBFunctions.DoesTableExist"), ErrInfo{0, description},
                         QStringLiteral("Checking for table ") + table + QStringLiteral(" in ") + logicalName);
    };
    if (!cat.usable()) {
        // The question is asked only for this one name under the server kind. The log line comes
        // before it, because a No ends the program and the reason would otherwise be lost.
        if (isSqlKind() && isLogicalName(logicalName, {"TAVRO"})) {
            writeLine(cat.failure());
            subAskNotPopulated();
            return;
        }
        writeLine(cat.failure());
        return;
    }
    // Tells what was found before append makes anything: a table created on the next line is still
    // reported as absent.
    exists = cat.db().tableExists(cat.table());
    if (!exists && append && !cat.db().createTable(platform::TableDef{cat.table(), {}}))
        writeLine(cat.db().lastError().text);
}

// Returns whether the column was there before the call, not whether it is there now. A column or
// table that fix has just made still gives false, which lets a caller see that it is new and fill
// it. A failed addition gives false too, after its message box.
[[nodiscard]] bool fnDoesFieldExist(const QString& logicalName, const QString& table, const QString& column,
                                    const QString& typeWord, int size, bool fix, qint32 attributes)
{
    Q_UNUSED(attributes);  // see kColumnNullable: added columns always accept NULL
    bool found = false;
    // The table check comes first for its own reports (an unpopulated server database asks
    // whether to go on). A missing table is made below together with the column, as SQLite has
    // no tables without columns.
    bool tableThere = false;
    DoesTableExist(logicalName, table, tableThere, false);
    Catalogue cat(logicalName, table);
    if (!cat.usable()) {
        showCheckFailed(table, column, cat.failure());
        return false;
    }
    DbConnection& db = cat.db();
    const ColumnDef def = columnFor(column, typeWord, size);

    if (!db.tableExists(cat.table())) {
        // Created together with its first column: SQLite has no tables without columns.
        if (fix && !db.createTable(platform::TableDef{cat.table(), {def}}))
            showAddFailed(table, column, typeWord, size);
        return false;
    }
    if (const auto existing = db.column(cat.table(), column)) {
        found = true;
        // Only widening is asked for: with a stored size of 50, a size of 80 leads to a resize and
        // 30 changes nothing. The result stays true whether or not the resize succeeds.
        if (fix && size > 0 && existing->type == ColumnType::Text && size > existing->size)
            fnRedefineFieldSize(logicalName, table, column, size);
    } else if (fix && !addColumn(db, cat.table(), def)) {
        showAddFailed(table, column, typeWord, size);
    }
    return found;
}

void fnSetFieldProperty(const QString& logicalName, const QString& table, const QString& column,
                        const QString& property, const QVariant& value)
{
    Catalogue cat(logicalName, table);
    if (!cat.usable())
        return;
    const auto existing = cat.db().column(cat.table(), column);
    if (!existing)
        return;
    QString name = property.trimmed();
    // Under the server kind this property is treated as permission for NULL; under the file kind
    // it keeps its name, matches nothing below and has no effect.
    if (isSqlKind() && name.compare(QLatin1String("Jet OLEDB:Allow Zero Length"), Qt::CaseInsensitive) == 0)
        name = QStringLiteral("Nullable");
    // Text columns of both backends hold empty text anyway; only NULL needs a change.
    if (name.compare(QLatin1String("Nullable"), Qt::CaseInsensitive) == 0 && value.toBool()) {
        // Reached only for Nullable with a true value; other properties, and a false value, leave
        // the column as it is without a log line. The stored spelling of the column name is passed
        // on, not the caller's.
        if (auto changed = cat.db().setColumnNullable(cat.table(), existing->name); !changed)
            subWriteErrorLog(QStringLiteral("fnSetFieldProperty"), ErrInfo{0, changed.error()},
                             QStringLiteral("Setting ") + property + QStringLiteral(" on ") + logicalName
                                 + QLatin1Char('-') + table + QLatin1Char('-') + column);
    }
}

void fnRenameField(const QString& logicalName, const QString& table, const QString& oldName, const QString& newName)
{
    Catalogue cat(logicalName, table);
    if (!cat.usable())
        return;
    const auto existing = cat.db().column(cat.table(), oldName);
    // A missing column is no error and is not logged, so repeating a rename that has already been
    // done does nothing.
    if (!existing)
        return;
    if (auto renamed = cat.db().renameColumn(cat.table(), existing->name, newName); !renamed)
        subWriteErrorLog(QStringLiteral("fnRenameField"), ErrInfo{0, renamed.error()},
                         QStringLiteral("Renaming ") + logicalName + QLatin1Char('-') + table + QLatin1Char('-')
                             + oldName + QStringLiteral(" to ") + newName);
}

[[nodiscard]] bool fnCopyFieldData(const QString& logicalName, const QString& table, const QString& source,
                                   const QString& target)
{
    DbTableAccess access(logicalName, table);
    if (!access.ok())
        return false;
    const DbConnection& cn = access.connection();
    platform::Query q(cn);
    // Copies the column in every row, overwriting what the target held. An empty table also gives
    // false, as no row is affected, so false alone doesn't prove that the statement failed.
    return q.exec(QStringLiteral("UPDATE %1 SET %2 = %3")
                      .arg(access.quotedTable(), cn.quoteName(target), cn.quoteName(source)))
           && q.numRowsAffected() > 0;
}

void fnRedefineFieldSize(const QString& logicalName, const QString& table, const QString& column, int newSize)
{
    const auto writeLine = [&](const QString& description) {
        // An empty description is logged without error details; the server kind below uses that to
        // note the request, as it resizes nothing.
        subWriteErrorLog(QStringLiteral("fnRedefineFieldSize"),
                         description.isEmpty() ? std::nullopt : std::optional<ErrInfo>(ErrInfo{0, description}),
                         QStringLiteral("Resizing ") + logicalName + QLatin1Char('-') + table + QLatin1Char('-')
                             + column);
    };
    if (isSqlKind()) {
        writeLine(QString());
        return;
    }
    Catalogue cat(logicalName, table);
    if (!cat.usable()) {
        writeLine(cat.failure());
        return;
    }
    DbConnection& db = cat.db();
    const auto existing = db.column(cat.table(), column);
    if (!existing) {
        writeLine(QStringLiteral("No such column"));
        return;
    }
    if (existing->type != ColumnType::Text) {
        writeLine(QStringLiteral("Only text columns are resized"));
        return;
    }
    // An equal size is already the wanted state and returns without a log line, unlike the
    // refusals around it.
    if (newSize == existing->size)
        return;
    if (newSize < existing->size) {
        // Narrowing could cut or refuse stored values.
        writeLine(QStringLiteral("A column is only widened: %1 to %2 refused")
                      .arg(QString::number(existing->size), QString::number(newSize)));
        return;
    }

    // Whole or nothing: a failure at any step leaves the column with its values as it was.
    const QString oldName = freeOldName(db, cat.table(), existing->name);
    if (!db.transaction()) {
        writeLine(db.lastError().text);
        return;
    }
    // The order matters. To go from 50 to 80, the old column is renamed to free its name, a new
    // one of 80 takes that name, the values are copied across, and only then is the old column
    // dropped. The chain stops at the first step that fails, and commit is part of it, so a failed
    // commit is rolled back like any other step.
    const bool done =
        db.renameColumn(cat.table(), existing->name, oldName)
        && db.addColumn(cat.table(), ColumnDef{existing->name, ColumnType::Text, newSize})
        && db.exec(QStringLiteral("UPDATE %1 SET %2 = %3")
                       .arg(db.quoteName(cat.table()), db.quoteName(existing->name), db.quoteName(oldName)))
        && db.dropColumn(cat.table(), oldName) && db.commit();
    if (!done) {
        // Has to be read before the rollback, which could replace the connection's last error with
        // its own.
        const QString why = db.lastError().text;
        ignoreOutcome(db.rollback());  // the failure logged is the step's, not the rollback's
        writeLine(why);
    }
}

void subEnsureRegisterTables()
{
    if (!isSqlKind())
        return;
    Catalogue cat(QStringLiteral("MAIN"), QStringLiteral("NEWMAIN"));
    // The register tables are added only where NEWMAIN already exists, so connecting to an empty
    // or unrelated database doesn't start filling it.
    if (!cat.usable() || !cat.db().tableExists(cat.table()))
        return;
    // createTables has logged the table it could not make; the routines that use it say so again.
    ignoreOutcome(createServerKindRegisters(cat.db()));
}

void subEnsureKeyIndexes(const QString& subIdColumn)
{
    struct KeyIndex {
        const char* logicalName;
        const char* table;
        QStringList columns;
    };
    // An entry with two columns is one index over the pair, not two indexes, and its columns are
    // created in the order given here.
    QList<KeyIndex> indexes = {
        {"MAIN", "NEWMAIN", {QStringLiteral("DWGNO"), QStringLiteral("SHEETNO")}},
        {"MAIN", "FOLDERTBL", {QStringLiteral("Fdwgno"), QStringLiteral("Fsheetno")}},
        {"MAIN", "FOLDERTBL", {QStringLiteral("cDwgNo"), QStringLiteral("cSheetNo")}},
        {"TAVRO", "ATTACHLOG", {QStringLiteral("SUBID")}},
        {"TAVRO", "ATTACHLOG", {QStringLiteral("ATTACHID")}},
        {"TAVRO", "SUBMISSIONLOG", {QStringLiteral("SUBID")}},
        {"TAVRO", "SUBMISSIONLOG", {QStringLiteral("KVNREF")}},
        {"TAVRO", "SUBMISSIONLOG", {QStringLiteral("BCREF")}},
        {"TAVRO", "PACKAGELOG", {QStringLiteral("SUBID")}},
        {"TAVRO", "PACKAGELOG", {QStringLiteral("PACKAGEHASH")}},
        {"TAVRO", "PACKAGELOG", {QStringLiteral("KVNREF")}},
    };
    // The caller names this column; a blank name adds no index, and surrounding spaces are dropped
    // so that the column lookup below can match.
    if (!subIdColumn.trimmed().isEmpty())
        indexes.append({"MAIN", "NEWMAIN", {subIdColumn.trimmed()}});
    for (const KeyIndex& index : indexes) {
        const QString logical = QString::fromLatin1(index.logicalName);
        // Bound afresh for each index, so a database that nobody else holds open can be opened and
        // closed once per entry.
        Catalogue cat(logical, QString::fromLatin1(index.table));
        if (!cat.usable() || !cat.db().tableExists(cat.table()))
            continue;
        // All columns of the entry must exist. A table that lacks one of them is passed over
        // without a log line, and a failure to make one index doesn't stop the rest.
        bool present = true;
        for (const QString& column : index.columns)
            present = present && cat.db().column(cat.table(), column).has_value();
        if (present && !cat.db().ensureKeyIndex(cat.table(), index.columns))
            platform::logLine(
                QStringLiteral("subEnsureKeyIndexes:%1-%2: %3").arg(logical, cat.table(), cat.db().lastError().text),
                true);
    }
}

// --- document rows ------------------------------------------------------------------------------

QSqlRecord fnRowForTable(const platform::DbConnection& db, const QString& table)
{
    const QString stored = table.trimmed().toUpper();
    QSqlRecord row;
    for (const platform::ColumnInfo& info : db.columns(table)) {
        QSqlField field(info.name, metaTypeOf(info.type), stored);
        // Only sized text carries a length. A memo gets 0, which later tells subFillRecordFromDoc
        // neither to ask for a cut nor to trim.
        field.setLength(info.type == ColumnType::Text ? info.size : 0);
        field.setAutoValue(info.type == ColumnType::Counter);
        row.append(field);
    }
    return row;
}

// Asks valueOf for each column's value and stores it in the row, leaving out counter columns,
// which the database numbers itself. On false the columns before the failing one are already set,
// so the row must not be used.
[[nodiscard]] bool subFillRecordFromDoc(QSqlRecord& row, const FieldValueReader& valueOf)
{
    constexpr int kLargestCut = 32767;  // longer columns are not cut
    for (int i = 0; i < row.count(); ++i) {
        const QSqlField field = row.field(i);
        if (field.isAutoValue())
            continue;
        // The size passed on is the cut the reader should apply, with 0 for none: a length of 255
        // passes 255, while 40000 passes 0. The 40000 column still counts as sized text below and
        // is trimmed.
        const int size = field.length() > 0 && field.length() <= kLargestCut ? field.length() : 0;
        QVariant value = valueOf(field.name(), size);
        const bool sizedText = field.metaType().id() == QMetaType::QString && field.length() > 0;
        if (sizedText) {
            value = fnTrimNoNull(value);
        } else if (value.typeId() == QMetaType::Bool) {
            // Comes before the conversion test so that flags are stored in the form the database
            // layer expects; this also covers a bool given for a memo column.
            value = DbConnection::toDbBool(value.toBool());
        } else if (!value.isNull() && field.metaType().id() != QMetaType::QString) {
            // The conversion is only a test, made on a copy because a failed convert changes its
            // object. For a Long column "12" passes and is stored as it came, while "abc" ends the
            // fill. Null values skip the test.
            QVariant converted = value;
            if (!converted.convert(field.metaType()))
                return false;
        }
        row.setValue(i, value);
    }
    return true;
}

std::optional<QString> fnExtractQuotedValue(const QString& text, const QString& key)
{
    // A missing key starts the value where the key would have ended at the front.
    const qsizetype at = text.indexOf(key, 0, Qt::CaseInsensitive);
    // The extra 1 steps over the opening quote, without checking that it is one. With the key
    // "Ref=" and the text "Ref='A7'", at is 0, start is 5, the closing quote is at 7 and the
    // result is "A7".
    const qsizetype start = at + key.size() + 1;
    if (start < 0 || start > text.size())
        return std::nullopt;
    const qsizetype end = text.indexOf(QLatin1Char('\''), start);
    if (end < 0)
        return std::nullopt;
    // Two quotes with nothing between them give an empty text, which callers can tell apart from
    // the nullopt returned when no closing quote follows.
    return text.mid(start, end - start);
}

QString fnEscapeLikeChars(const QString& text) { return DbConnection::escapeLike(text); }

}  // namespace tavro
