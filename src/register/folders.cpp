/*
 * Maintains the FOLDERTBL rows that tie folder documents to their contents, and carries them over
 * when a document is archived or duplicated. The work is done by helpers in the unnamed namespace
 * that return an Outcome and show nothing; the public routines wrap them and turn a failure into a
 * box, a log line or a returned Failure. The row operations open the table themselves and check it
 * with accessOf, while countRows and insertRow work on a table that is already open. Nothing but
 * the tables carries over between calls, so archiving relies on copying all rows before it deletes
 * them.
 */
#include "register/folders.h"

#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "register/registernames.h"
#include "register/registerquery.h"

#include <QList>

#include <algorithm>

namespace tavro {

namespace {

const QString kFolderTable = QStringLiteral("FOLDERTBL");

// Rows are built by position in readRows, addToFolder and createFolderRecord, and all fields are
// text, so changing the field order still compiles but puts values into the wrong columns.
struct FolderRow {
    QString Fdwgno;
    QString Fsheetno;
    QString Fproject;
    QString FDBSOURCE;
    QString cDwgNo;
    QString cSheetNo;
    QString cdbsource;
};

// Two blanks give "MAIN" and " ARCH " gives "ARCH". addToFolder uses the result both to open the
// register and as the stored source, so the two agree.
QString sourceOrMain(const QString& source)
{
    const QString trimmed = fnTrimNoNull(source);
    return trimmed.isEmpty() ? QStringLiteral("MAIN") : trimmed;
}

// The table could be opened, or why not.
Outcome<void> accessOf(const DbTableAccess& table)
{
    // Callers returning Outcome<void> pass this result on as it is; those with another value type
    // have to hand on its failure() instead.
    if (!table.ok())
        return Failure::of(Fault::Database, fnAccessFailure(table));
    return {};
}

// The rows of FOLDERTBL where the two columns equal the two values.
Outcome<QList<FolderRow>> readRows(const QString& registerName, const char* dwgColumn, const char* sheetColumn,
                                   const QString& dwgNo, const QString& sheetNo)
{
    // Declared before the query, so on each return path the query is destroyed first and the table
    // access after it.
    DbTableAccess table(registerName, kFolderTable);
    if (auto opened = accessOf(table); !opened)
        return opened.failure();
    platform::DbConnection& db = table.connection();
    // The caller picks the column pair, so the same reader finds a document's rows as a folder or
    // as a content. Only the numbers are bound; the column names go into the SQL text and have to
    // be fixed names from the code.
    const KeyWhere where = fnKeyWhere(db, {{dwgColumn, fnTrimNoNull(dwgNo)}, {sheetColumn, fnTrimNoNull(sheetNo)}});
    platform::Query q(db);
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2").arg(table.quotedTable(), where.sql), where.values))
        return Failure::of(Fault::Database, q.error().text);
    QList<FolderRow> rows;
    while (q.next()) {
        // Fetching by name keeps SELECT * independent of the column order in the table. The
        // trimming matters to the callers: a project stored as null or blanks becomes empty, and
        // archiveFolderRows tells header from content by that.
        rows << FolderRow{
            fnTrimNoNull(q.value(QStringLiteral("Fdwgno"))),   fnTrimNoNull(q.value(QStringLiteral("Fsheetno"))),
            fnTrimNoNull(q.value(QStringLiteral("Fproject"))), fnTrimNoNull(q.value(QStringLiteral("FDBSOURCE"))),
            fnTrimNoNull(q.value(QStringLiteral("cDwgNo"))),   fnTrimNoNull(q.value(QStringLiteral("cSheetNo"))),
            fnTrimNoNull(q.value(QStringLiteral("cdbsource")))};
    }
    return rows;
}

// How many rows match the key condition.
Outcome<int> countRows(DbTableAccess& table, const KeyWhere& where)
{
    platform::Query q(table.connection());
    // COUNT(*) yields one row even when nothing matches, so a missing row is treated as an error
    // and not as zero.
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table.quotedTable(), where.sql), where.values)
        || !q.next())
        return Failure::of(Fault::Database, q.error().text);
    return q.value(0).toInt();
}

Outcome<void> insertRow(DbTableAccess& table, const FolderRow& r)
{
    platform::DbConnection& db = table.connection();
    QStringList columns;
    // The names stand in the same order as the seven bound values below. A new column needs a name
    // here, one more placeholder and its value at the same position.
    for (const char* c : {"Fdwgno", "Fsheetno", "Fproject", "FDBSOURCE", "cDwgNo", "cSheetNo", "cdbsource"})
        columns << db.quoteName(QString::fromLatin1(c));
    platform::Query q(db);
    if (!q.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?, ?, ?, ?)")
                    .arg(table.quotedTable(), columns.join(QStringLiteral(", "))),
                {r.Fdwgno, r.Fsheetno, r.Fproject, r.FDBSOURCE, r.cDwgNo, r.cSheetNo, r.cdbsource}))
        return Failure::of(Fault::Database, q.error().text);
    return {};
}

// Looks first and inserts only when the link is missing, so repeating a call succeeds without a
// second row. The numbers are used as given; of the arguments only the sources are normalised
// here.
Outcome<void> addToFolder(const QString& folderDwgNo, const QString& folderSheetNo, const QString& folderSource,
                          const QString& contentDwgNo, const QString& contentSheetNo, const QString& contentSource)
{
    const QString fSource = sourceOrMain(folderSource);
    const QString cSource = sourceOrMain(contentSource);
    DbTableAccess table(fSource, kFolderTable);
    if (auto opened = accessOf(table); !opened)
        return opened;
    // The key leaves the sources out: a link stored with content source MAIN is also found when
    // the call names ARCH, and the stored row keeps MAIN.
    const Outcome<int> rows = countRows(table, fnKeyWhere(table.connection(), {{"Fdwgno", folderDwgNo},
                                                                               {"Fsheetno", folderSheetNo},
                                                                               {"cDwgNo", contentDwgNo},
                                                                               {"cSheetNo", contentSheetNo}}));
    if (!rows)
        return rows.failure();
    if (*rows > 0)
        return {};
    // The empty project marks a content row. With a project in it, archiveFolderRows would take
    // the row for a header and lose the content's numbers.
    return insertRow(table,
                     FolderRow{folderDwgNo, folderSheetNo, QString(), fSource, contentDwgNo, contentSheetNo, cSource});
}

// Unlike addToFolder, the check covers just the folder's two numbers. With A/1 -> B/2 already in
// the register the count is 1 and no header A/1 -> A/1 is written, so code that fills a register
// has to write the header before the contents.
Outcome<void> createFolderRecord(const QString& dwgNo, const QString& sheetNo, const QString& project,
                                 const QString& source)
{
    DbTableAccess table(source, kFolderTable);
    if (auto opened = accessOf(table); !opened)
        return opened;
    const Outcome<int> rows =
        countRows(table, fnKeyWhere(table.connection(), {{"Fdwgno", dwgNo}, {"Fsheetno", sheetNo}}));
    if (!rows)
        return rows.failure();
    if (*rows > 0)
        return {};
    // The document stands on both sides with the same source; this self-link is what fnHeadsFolder
    // looks for.
    return insertRow(table, FolderRow{dwgNo, sheetNo, project, source, dwgNo, sheetNo, source});
}

// The header row counts too, so a folder with a header and no contents gives 1 and therefore true.
Outcome<bool> hasChildren(const QString& dwgNo, const QString& sheetNo, const QString& registerName)
{
    DbTableAccess table(registerName, kFolderTable);
    if (auto opened = accessOf(table); !opened)
        return opened.failure();
    const Outcome<int> rows =
        countRows(table, fnKeyWhere(table.connection(), {{"Fdwgno", dwgNo}, {"Fsheetno", sheetNo}}));
    if (!rows)
        return rows.failure();
    return *rows > 0;
}

// Works on the main register only. A DELETE that matches no row is not an SQL error, so a document
// without links also succeeds.
Outcome<void> deleteRows(const char* dwgColumn, const char* sheetColumn, const QString& dwgNo, const QString& sheetNo)
{
    DbTableAccess table(QStringLiteral("MAIN"), kFolderTable);
    if (auto opened = accessOf(table); !opened)
        return opened;
    platform::DbConnection& db = table.connection();
    const KeyWhere where = fnKeyWhere(db, {{dwgColumn, fnTrimNoNull(dwgNo)}, {sheetColumn, fnTrimNoNull(sheetNo)}});
    platform::Query q(db);
    if (!q.exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(table.quotedTable(), where.sql), where.values))
        return Failure::of(Fault::Database, q.error().text);
    return {};
}

// "ab-1 " and "AB-1" are the same number here. dupeFolderRows needs this because it compares the
// caller's spelling with numbers it has put into upper case.
[[nodiscard]] bool sameText(const QString& a, const QString& b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// The folder rows of a document copied to the archive, the header first, then deleted from the
// main register.
Outcome<void> archiveFolderRows(const QString& dwgNo, const QString& sheetNo)
{
    // The rows are held in memory and the main table is closed again before the loop opens the
    // archive.
    auto rows = readRows(QStringLiteral("MAIN"), "Fdwgno", "Fsheetno", dwgNo, sheetNo);
    if (!rows)
        return rows.failure();
    // The header first: once the archive holds a row of the folder, a header would no longer be
    // written there.
    std::stable_partition(rows->begin(), rows->end(), [](const FolderRow& r) { return !r.Fproject.isEmpty(); });
    const QString arch = QStringLiteral("ARCH");
    // A header is rebuilt from its folder numbers and project with ARCH as both sources. A content
    // row gets ARCH as folder source but keeps its own cdbsource: A/1 -> B/2 with content source
    // MAIN still names MAIN in the archive.
    for (const FolderRow& r : *rows) {
        const Outcome<void> copied = r.Fproject.isEmpty()
                                         ? addToFolder(r.Fdwgno, r.Fsheetno, arch, r.cDwgNo, r.cSheetNo, r.cdbsource)
                                         : createFolderRecord(r.Fdwgno, r.Fsheetno, r.Fproject, arch);
        // Returning here skips the delete below, so the main register stays complete. A later run
        // passes over the links already in the archive and goes on with the rest.
        if (!copied)
            return copied;
    }
    if (rows->isEmpty())
        return {};
    return deleteRows("Fdwgno", "Fsheetno", dwgNo, sheetNo);
}

// Example: old A/1 becomes C/1. As a folder, A/1 -> A/1 yields the header C/1 -> C/1, and A/1 ->
// B/2 yields C/1 -> B/2. As a content, F/1 -> A/1 yields F/1 -> C/1.
Outcome<void> dupeFolderRows(const QString& oldDwgNo, const QString& oldSheetNo, const QString& project,
                             const QString& newDwgNo, const QString& newSheetNo, const QString& newSource)
{
    const auto asFolder = readRows(QStringLiteral("MAIN"), "Fdwgno", "Fsheetno", oldDwgNo, oldSheetNo);
    if (!asFolder)
        return asFolder.failure();
    for (const FolderRow& r : *asFolder) {
        const QString cDwg = r.cDwgNo.toUpper();
        const QString cSheet = r.cSheetNo.toUpper();
        const Outcome<void> copied =
            sameText(oldDwgNo, cDwg) && sameText(oldSheetNo, cSheet)
                ? createFolderRecord(newDwgNo, newSheetNo, project, newSource)
                : addToFolder(newDwgNo, newSheetNo, newSource, cDwg, cSheet, sourceOrMain(r.cdbsource));
        if (!copied)
            return copied;
    }
    const auto asContent = readRows(QStringLiteral("MAIN"), "cDwgNo", "cSheetNo", oldDwgNo, oldSheetNo);
    if (!asContent)
        return asContent.failure();
    for (const FolderRow& r : *asContent) {
        const QString fDwg = r.Fdwgno.toUpper();
        const QString fSheet = r.Fsheetno.toUpper();
        // The old header also turns up among the memberships, since it holds the document on the
        // content side. Without this skip the new document would be filed as a content of the old
        // one's folder.
        if (sameText(oldDwgNo, fDwg) && sameText(oldSheetNo, fSheet))
            continue;
        if (auto added = addToFolder(fDwg, fSheet, r.cdbsource, newDwgNo, newSheetNo, newSource); !added)
            return added;
    }
    return {};
}

// A failure of a routine that warns: the exclamation box with the routine's name in front.
[[nodiscard]] bool warned(const char* routine, const Outcome<void>& outcome)
{
    if (outcome)
        return true;
    platform::msgBox(outcome.failure().within(QString::fromLatin1(routine)).text, platform::MsgButtons::Ok,
                     platform::MsgIcon::Exclamation);
    return false;
}

// A failure of a silent routine: the line in the daily log.
[[nodiscard]] bool logged(const char* routine, const Outcome<void>& outcome)
{
    if (outcome)
        return true;
    platform::logLine(outcome.failure().within(QString::fromLatin1(routine)).text, true);
    return false;
}

}  // namespace

[[nodiscard]] bool Addtofold(const QString& folderDwgNo, const QString& folderSheetNo, const QString& folderSource,
                             const QString& contentDwgNo, const QString& contentSheetNo, const QString& contentSource)
{
    const Outcome<void> added =
        addToFolder(folderDwgNo, folderSheetNo, folderSource, contentDwgNo, contentSheetNo, contentSource);
    if (added)
        return true;
    platform::msgBox(added.failure().within(QStringLiteral("Addtofold")).text);
    return false;
}

[[nodiscard]] bool subCreateFolderRecord(const QString& dwgNo, const QString& sheetNo, const QString& project,
                                         const QString& source)
{
    return logged("subCreateFolderRecord", createFolderRecord(dwgNo, sheetNo, project, source));
}

// After a failure the answer is true, so a caller can't take an unreadable table for a folder
// without rows.
[[nodiscard]] bool fnHasDwgGotChildren(const QString& dwgNo, const QString& sheetNo, const QString& registerName)
{
    const Outcome<bool> has = hasChildren(dwgNo, sheetNo, registerName);
    if (!has)
        platform::msgBox(has.failure().within(QStringLiteral("fnHasDwgGotChildren")).text);
    return has.valueOr(true);
}

// All four columns must match. A document whose only row is A/1 -> B/2 gives false here but true
// in fnHasDwgGotChildren. A failure goes back to the caller with no box shown.
Outcome<bool> fnHeadsFolder(const QString& dwgNo, const QString& sheetNo)
{
    DbTableAccess table(QStringLiteral("MAIN"), kFolderTable);
    if (auto opened = accessOf(table); !opened)
        return opened.failure().within(QStringLiteral("fnHeadsFolder"));
    const QString dwg = fnTrimNoNull(dwgNo);
    const QString sheet = fnTrimNoNull(sheetNo);
    const Outcome<int> rows =
        countRows(table, fnKeyWhere(table.connection(),
                                    {{"Fdwgno", dwg}, {"Fsheetno", sheet}, {"cDwgNo", dwg}, {"cSheetNo", sheet}}));
    if (!rows)
        return rows.failure().within(QStringLiteral("fnHeadsFolder"));
    return *rows > 0;
}

// For A/1 this removes A/1 -> A/1 and A/1 -> B/2 but leaves F/1 -> A/1; clearing all links of a
// document takes subDeleteChildLinks as well.
[[nodiscard]] bool subDeleteFolderLinks(const QString& dwgNo, const QString& sheetNo)
{
    return logged("subDeleteFolderLinks", deleteRows("Fdwgno", "Fsheetno", dwgNo, sheetNo));
}

// For A/1 this removes F/1 -> A/1 and the header A/1 -> A/1. Links such as A/1 -> B/2 stay, now
// without a header.
[[nodiscard]] bool subDeleteChildLinks(const QString& dwgNo, const QString& sheetNo)
{
    return logged("subDeleteChildLinks", deleteRows("cDwgNo", "cSheetNo", dwgNo, sheetNo));
}

[[nodiscard]] bool ArchiveFolder(const QString& dwgNo, const QString& sheetNo)
{
    return warned("ArchiveFolder", archiveFolderRows(dwgNo, sheetNo));
}

[[nodiscard]] bool DupeFolder(const QString& oldDwgNo, const QString& oldSheetNo, const QString& project,
                              const QString& newDwgNo, const QString& newSheetNo, const QString& newSource)
{
    return warned("DupeFolder", dupeFolderRows(oldDwgNo, oldSheetNo, project, newDwgNo, newSheetNo, newSource));
}

}  // namespace tavro
