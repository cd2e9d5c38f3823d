#include "register/folders.h"

#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "register/registernames.h"

#include <QList>

#include <algorithm>
#include <optional>

namespace tavro {

namespace {

const QString kFolderTable = QStringLiteral("FOLDERTBL");

struct FolderRow {
    QString Fdwgno;
    QString Fsheetno;
    QString Fproject;
    QString FDBSOURCE;
    QString cDwgNo;
    QString cSheetNo;
    QString cdbsource;
};

// A failure of a folder routine: its description.
struct Failure {
    QString description;
};

QString sourceOrMain(const QString& source)
{
    const QString trimmed = fnTrimNoNull(source);
    return trimmed.isEmpty() ? QStringLiteral("MAIN") : trimmed;
}

// Rows of the register's FOLDERTBL where the two columns equal the two values.
std::optional<QList<FolderRow>> readRows(const QString& registerName, const char* dwgColumn, const char* sheetColumn,
                                         const QString& dwgNo, const QString& sheetNo, Failure& failure)
{
    DbTableAccess table(registerName, kFolderTable);
    if (!table.ok()) {
        failure.description = fnAccessFailure(table);
        return std::nullopt;
    }
    platform::Db& db = table.connection();
    platform::Query q(db);
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2 AND %3")
                    .arg(table.quotedTable(), db.textEquals(QString::fromLatin1(dwgColumn)),
                         db.textEquals(QString::fromLatin1(sheetColumn))),
                {fnTrimNoNull(dwgNo), fnTrimNoNull(sheetNo)})) {
        failure.description = q.error().text;
        return std::nullopt;
    }
    QList<FolderRow> rows;
    while (q.next()) {
        rows << FolderRow{
            fnTrimNoNull(q.value(QStringLiteral("Fdwgno"))),   fnTrimNoNull(q.value(QStringLiteral("Fsheetno"))),
            fnTrimNoNull(q.value(QStringLiteral("Fproject"))), fnTrimNoNull(q.value(QStringLiteral("FDBSOURCE"))),
            fnTrimNoNull(q.value(QStringLiteral("cDwgNo"))),   fnTrimNoNull(q.value(QStringLiteral("cSheetNo"))),
            fnTrimNoNull(q.value(QStringLiteral("cdbsource")))};
    }
    return rows;
}

// Rows matching the condition: a count, or nothing on a failure.
std::optional<int> countRows(DbTableAccess& table, const QStringList& columns, const QVariantList& values,
                             Failure& failure)
{
    platform::Db& db = table.connection();
    QStringList conditions;
    for (const QString& c : columns)
        conditions << db.textEquals(c);
    platform::Query q(db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                    .arg(table.quotedTable(), conditions.join(QStringLiteral(" AND "))),
                values)
        || !q.next()) {
        failure.description = q.error().text;
        return std::nullopt;
    }
    return q.value(0).toInt();
}

bool insertRow(DbTableAccess& table, const FolderRow& r, Failure& failure)
{
    platform::Db& db = table.connection();
    QStringList columns;
    for (const char* c : {"Fdwgno", "Fsheetno", "Fproject", "FDBSOURCE", "cDwgNo", "cSheetNo", "cdbsource"})
        columns << db.quoteName(QString::fromLatin1(c));
    platform::Query q(db);
    if (!q.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?, ?, ?, ?)")
                    .arg(table.quotedTable(), columns.join(QStringLiteral(", "))),
                {r.Fdwgno, r.Fsheetno, r.Fproject, r.FDBSOURCE, r.cDwgNo, r.cSheetNo, r.cdbsource})) {
        failure.description = q.error().text;
        return false;
    }
    return true;
}

bool addToFolder(const QString& folderDwgNo, const QString& folderSheetNo, const QString& folderSource,
                 const QString& contentDwgNo, const QString& contentSheetNo, const QString& contentSource,
                 Failure& failure)
{
    const QString fSource = sourceOrMain(folderSource);
    const QString cSource = sourceOrMain(contentSource);
    DbTableAccess table(fSource, kFolderTable);
    if (!table.ok()) {
        failure.description = fnAccessFailure(table);
        return false;
    }
    const std::optional<int> rows = countRows(
        table,
        {QStringLiteral("Fdwgno"), QStringLiteral("Fsheetno"), QStringLiteral("cDwgNo"), QStringLiteral("cSheetNo")},
        {folderDwgNo, folderSheetNo, contentDwgNo, contentSheetNo}, failure);
    if (!rows)
        return false;
    if (*rows > 0)
        return true;
    return insertRow(table,
                     FolderRow{folderDwgNo, folderSheetNo, QString(), fSource, contentDwgNo, contentSheetNo, cSource},
                     failure);
}

bool createFolderRecord(const QString& dwgNo, const QString& sheetNo, const QString& project, const QString& source,
                        Failure& failure)
{
    DbTableAccess table(source, kFolderTable);
    if (!table.ok()) {
        failure.description = fnAccessFailure(table);
        return false;
    }
    const std::optional<int> rows =
        countRows(table, {QStringLiteral("Fdwgno"), QStringLiteral("Fsheetno")}, {dwgNo, sheetNo}, failure);
    if (!rows)
        return false;
    if (*rows > 0)
        return true;
    return insertRow(table, FolderRow{dwgNo, sheetNo, project, source, dwgNo, sheetNo, source}, failure);
}

bool deleteRows(const char* dwgColumn, const char* sheetColumn, const QString& dwgNo, const QString& sheetNo,
                Failure& failure)
{
    DbTableAccess table(QStringLiteral("MAIN"), kFolderTable);
    if (!table.ok()) {
        failure.description = fnAccessFailure(table);
        return false;
    }
    platform::Db& db = table.connection();
    platform::Query q(db);
    if (!q.exec(QStringLiteral("DELETE FROM %1 WHERE %2 AND %3")
                    .arg(table.quotedTable(), db.textEquals(QString::fromLatin1(dwgColumn)),
                         db.textEquals(QString::fromLatin1(sheetColumn))),
                {fnTrimNoNull(dwgNo), fnTrimNoNull(sheetNo)})) {
        failure.description = q.error().text;
        return false;
    }
    return true;
}

bool sameText(const QString& a, const QString& b) { return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0; }

void warn(const char* routine, const Failure& failure)
{
    platform::msgBox(QString::fromLatin1(routine) + QLatin1Char(':') + failure.description, platform::MsgButtons::Ok,
                     platform::MsgIcon::Exclamation);
}

}  // namespace

bool Addtofold(const QString& folderDwgNo, const QString& folderSheetNo, const QString& folderSource,
               const QString& contentDwgNo, const QString& contentSheetNo, const QString& contentSource)
{
    Failure failure;
    if (addToFolder(folderDwgNo, folderSheetNo, folderSource, contentDwgNo, contentSheetNo, contentSource, failure))
        return true;
    platform::msgBox(QStringLiteral("Addtofold:") + failure.description);
    return false;
}

bool subCreateFolderRecord(const QString& dwgNo, const QString& sheetNo, const QString& project, const QString& source)
{
    Failure failure;
    if (createFolderRecord(dwgNo, sheetNo, project, source, failure))
        return true;
    platform::logLine(QStringLiteral("subCreateFolderRecord:") + failure.description, true);
    return false;
}

bool fnHasDwgGotChildren(const QString& dwgNo, const QString& sheetNo, const QString& registerName)
{
    DbTableAccess table(registerName, kFolderTable);
    Failure failure;
    std::optional<int> rows;
    if (table.ok())
        rows = countRows(table, {QStringLiteral("Fdwgno"), QStringLiteral("Fsheetno")}, {dwgNo, sheetNo}, failure);
    else
        failure.description = fnAccessFailure(table);
    if (!rows) {
        platform::msgBox(QStringLiteral("fnHasDwgGotChildren:") + failure.description);
        return true;
    }
    return *rows > 0;
}

bool subDeleteFolderLinks(const QString& dwgNo, const QString& sheetNo)
{
    Failure failure;
    if (deleteRows("Fdwgno", "Fsheetno", dwgNo, sheetNo, failure))
        return true;
    platform::logLine(QStringLiteral("subDeleteFolderLinks:") + failure.description, true);
    return false;
}

bool subDeleteChildLinks(const QString& dwgNo, const QString& sheetNo)
{
    Failure failure;
    if (deleteRows("cDwgNo", "cSheetNo", dwgNo, sheetNo, failure))
        return true;
    platform::logLine(QStringLiteral("subDeleteChildLinks:") + failure.description, true);
    return false;
}

bool ArchiveFolder(const QString& dwgNo, const QString& sheetNo)
{
    Failure failure;
    auto rows = readRows(QStringLiteral("MAIN"), "Fdwgno", "Fsheetno", dwgNo, sheetNo, failure);
    if (!rows) {
        warn("ArchiveFolder", failure);
        return false;
    }
    // The header first: once the archive holds a row of the folder, a header would no longer be
    // written there.
    std::stable_partition(rows->begin(), rows->end(), [](const FolderRow& r) { return !r.Fproject.isEmpty(); });
    const QString arch = QStringLiteral("ARCH");
    for (const FolderRow& r : *rows) {
        const bool copied = r.Fproject.isEmpty()
                                ? addToFolder(r.Fdwgno, r.Fsheetno, arch, r.cDwgNo, r.cSheetNo, r.cdbsource, failure)
                                : createFolderRecord(r.Fdwgno, r.Fsheetno, r.Fproject, arch, failure);
        if (!copied) {
            warn("ArchiveFolder", failure);
            return false;
        }
    }
    if (!rows->isEmpty() && !deleteRows("Fdwgno", "Fsheetno", dwgNo, sheetNo, failure)) {
        warn("ArchiveFolder", failure);
        return false;
    }
    return true;
}

bool DupeFolder(const QString& oldDwgNo, const QString& oldSheetNo, const QString& project, const QString& newDwgNo,
                const QString& newSheetNo, const QString& newSource)
{
    Failure failure;
    const auto fail = [&failure] {
        warn("DupeFolder", failure);
        return false;
    };
    const auto asFolder = readRows(QStringLiteral("MAIN"), "Fdwgno", "Fsheetno", oldDwgNo, oldSheetNo, failure);
    if (!asFolder)
        return fail();
    for (const FolderRow& r : *asFolder) {
        const QString cDwg = r.cDwgNo.toUpper();
        const QString cSheet = r.cSheetNo.toUpper();
        const bool ok =
            sameText(oldDwgNo, cDwg) && sameText(oldSheetNo, cSheet)
                ? createFolderRecord(newDwgNo, newSheetNo, project, newSource, failure)
                : addToFolder(newDwgNo, newSheetNo, newSource, cDwg, cSheet, sourceOrMain(r.cdbsource), failure);
        if (!ok)
            return fail();
    }
    const auto asContent = readRows(QStringLiteral("MAIN"), "cDwgNo", "cSheetNo", oldDwgNo, oldSheetNo, failure);
    if (!asContent)
        return fail();
    for (const FolderRow& r : *asContent) {
        const QString fDwg = r.Fdwgno.toUpper();
        const QString fSheet = r.Fsheetno.toUpper();
        if (sameText(oldDwgNo, fDwg) && sameText(oldSheetNo, fSheet))
            continue;
        if (!addToFolder(fDwg, fSheet, r.cdbsource, newDwgNo, newSheetNo, newSource, failure))
            return fail();
    }
    return true;
}

}  // namespace tavro
