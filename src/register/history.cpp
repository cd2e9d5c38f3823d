/*
 * Writes, copies and archives the HISTORY, DEVHISTORY and DISTRIBUTION rows of a document. Three
 * Add routines do the writing, and the copy and move operations go through them: documentRows
 * reads the main register's rows into a list, each row is handed to the matching Add routine, and
 * a move then deletes the source row. Since the list is complete before the first write, rows
 * added or deleted in the loop don't disturb it. Success is reported as a bool and the boxes are
 * shown along the way, so one operation over several rows can show several boxes.
 */
#include "register/history.h"

#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "register/registernames.h"
#include "register/registerquery.h"

#include <QList>
#include <QVariantMap>

#include <initializer_list>
#include <utility>

namespace tavro {

using platform::DbConnection;
using platform::MsgButtons;
using platform::MsgIcon;
using platform::Query;

namespace {

const QString kNimbraError = QStringLiteral("Nimbra Error");

// The Add routines pass both their key texts and the key columns they store through this, so " A-1
// " and "A-1" lead to the same row.
QVariant trimmed(const QString& text) { return fnBoundText(fnTrimNoNull(text)); }

// Every row of the document (its DWGNO and SHEETNO as given) in a table of the main register.
Outcome<QList<QVariantMap>> documentRows(DbTableAccess& t, const QString& dwgNo, const QString& sheetNo)
{
    if (!t.ok())
        return Failure::of(Fault::Database, fnAccessFailure(t));
    // The numbers are not trimmed here, in contrast to the Add routines; callers pass them in the
    // form in which they are stored.
    const KeyWhere where = fnKeyWhere(t.connection(), {{"DWGNO", dwgNo}, {"SHEETNO", sheetNo}});
    Query q(t.connection());
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2").arg(t.quotedTable(), where.sql), where.values))
        return Failure::of(Fault::Database, q.error().text);
    // QVariantMap keys are case-sensitive. The readers below ask for upper-case names such as
    // "REVTO", so the keys made here have to be in that form.
    return fnRowsAsMaps(q);
}

// Deletes the table's rows that hold the row's DWGNO, SHEETNO and value of the third key column.
Outcome<void> deleteDocumentRow(DbTableAccess& t, const QVariantMap& row, const char* keyColumn)
{
    // The condition takes the row's own stored values rather than trimmed copies. The key column
    // has to be the one the matching Add routine looks up by: REVTO for HISTORY, REVFROM for
    // DEVHISTORY.
    const KeyWhere where = fnKeyWhere(t.connection(), {{"DWGNO", row.value(QStringLiteral("DWGNO"))},
                                                       {"SHEETNO", row.value(QStringLiteral("SHEETNO"))},
                                                       {keyColumn, row.value(QString::fromLatin1(keyColumn))}});
    if (!t.connection().exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(t.quotedTable(), where.sql), where.values))
        return Failure::of(Fault::Database, t.connection().lastError().text);
    return {};
}

// A column of a row read as trimmed text; a missing column or a null reads as empty.
QString historyText(const QVariantMap& row, const char* column)
{
    // A misspelled column name raises no error; it reads as empty text, and that is what would be
    // copied.
    return fnTrimNoNull(row.value(QString::fromLatin1(column)));
}

// The history row given to the register under the document's number.
[[nodiscard]] bool addHistoryRow(const QString& logicalDb, const QString& dwgNo, const QString& sheetNo,
                                 const QVariantMap& row)
{
    // The number comes from the arguments and not from the row, so the same helper serves
    // HistDupe, which changes the number, and HistArch, which keeps it.
    return AddHistoryItem(logicalDb, dwgNo, sheetNo, historyText(row, "REVFROM"), historyText(row, "REVTO"),
                          historyText(row, "REVDATE"), historyText(row, "REVBY"), historyText(row, "REASON"),
                          historyText(row, "WFID"));
}

void box(const QString& text, MsgIcon icon, const QString& title = kNimbraError)
{
    platform::msgBox(text, MsgButtons::Ok, icon, title);
}

}  // namespace

// Example: a row A-1, sheet 1, Revto C exists with Revfrom B. A call with Revfrom A and the same
// Revto updates the date, name, reason and WfId, and Revfrom stays B.
[[nodiscard]] bool AddHistoryItem(const QString& logicalDb, const QString& dwgNo, const QString& sheetNo,
                                  const QString& revFrom, const QString& revTo, const QString& revDate,
                                  const QString& revBy, const QString& reason, const QString& wfId)
{
    bool written = false;
    QString failure;
    {
        // The block ends the table access before the box is shown and pending events are handled;
        // the failure text is kept outside it for that reason.
        DbTableAccess t(logicalDb, QStringLiteral("HISTORY"));
        if (!t.ok()) {
            failure = fnAccessFailure(t);
        } else {
            const KeyWhere where = fnKeyWhere(
                t.connection(), {{"DWGNO", trimmed(dwgNo)}, {"SHEETNO", trimmed(sheetNo)}, {"REVTO", trimmed(revTo)}});
            // The first list is written on both update and insert, the second on insert only. A
            // column moved from the second list to the first would start to overwrite existing
            // rows.
            const Outcome<void> upserted = fnUpdateOrInsert(t, where,
                                                            {{"revDate", trimmed(revDate)},
                                                             {"Revby", trimmed(revBy)},
                                                             {"reason", trimmed(reason)},
                                                             {"WfId", trimmed(wfId)}},
                                                            {{"Dwgno", trimmed(dwgNo)},
                                                             {"Sheetno", trimmed(sheetNo)},
                                                             {"Revfrom", trimmed(revFrom)},
                                                             {"Revto", trimmed(revTo)}});
            written = upserted.ok();
            if (!upserted)
                failure = upserted.error();
        }
    }
    if (!written)
        box(QStringLiteral("AddHistoryItem") + kCrLf + failure, MsgIcon::Exclamation);
    platform::processPendingEvents();
    return written;
}

[[nodiscard]] bool AddDevHistoryItem(const QString& logicalDb, const QString& dwgNo, const QString& sheetNo,
                                     const QString& revFrom, const QString& revDate, const QString& revTime,
                                     const QString& revBy, const QString& reason)
{
    // Returns false so that an error path can show the box and leave in a single statement.
    const auto fail = [](const QString& description) {
        box(QStringLiteral("An error occured updating the development history") + kCrLf + description,
            MsgIcon::Exclamation);
        return false;
    };
    DbTableAccess t(logicalDb, QStringLiteral("DEVHISTORY"));
    if (!t.ok())
        return fail(fnAccessFailure(t));
    const KeyWhere where = fnKeyWhere(
        t.connection(), {{"DWGNO", trimmed(dwgNo)}, {"SHEETNO", trimmed(sheetNo)}, {"REVFROM", trimmed(revFrom)}});
    {
        Query q(t.connection());
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(t.quotedTable(), where.sql), where.values)
            || !q.next())
            return fail(q.error().text);
        // An existing row counts as success. DevHistArch depends on this: when an earlier run
        // wrote the copy but did not delete the source, the row is accepted again and its delete
        // is retried.
        if (q.value(0).toLongLong() > 0)
            return true;
    }
    // Bound by position, so the order has to follow the seven column names in the INSERT below.
    const QVariantList values = {trimmed(dwgNo),   trimmed(sheetNo), trimmed(revFrom), trimmed(revDate),
                                 trimmed(revTime), trimmed(revBy),   trimmed(reason)};
    if (!t.connection().exec(QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6, %7, %8) VALUES (?, ?, ?, ?, ?, ?, ?)")
                                 .arg(t.quotedTable(), t.connection().quoteName(QStringLiteral("DwgNo")),
                                      t.connection().quoteName(QStringLiteral("Sheetno")),
                                      t.connection().quoteName(QStringLiteral("Revfrom")),
                                      t.connection().quoteName(QStringLiteral("revDate")),
                                      t.connection().quoteName(QStringLiteral("revtime")),
                                      t.connection().quoteName(QStringLiteral("Revby")),
                                      t.connection().quoteName(QStringLiteral("reason"))),
                             values))
        return fail(t.connection().lastError().text);
    return true;
}

[[nodiscard]] bool AddDistributionItem(const QString& logicalDb, const QString& dwgNo, const QString& sheetNo,
                                       const QString& name, const QString& date, const QString& comment, bool returned,
                                       bool actioned, const QString& transId, qint32 id)
{
    bool written = false;
    QString failure;
    {
        DbTableAccess t(logicalDb, QStringLiteral("DISTRIBUTION"));
        if (!t.ok()) {
            failure = fnAccessFailure(t);
        } else {
            // ID is a number and is added by hand after the three text keys. Its value goes to the
            // end of the list because its placeholder is the last one in the condition.
            KeyWhere where = fnKeyWhere(
                t.connection(), {{"DWGNO", trimmed(dwgNo)}, {"SHEETNO", trimmed(sheetNo)}, {"NAME", trimmed(name)}});
            where.sql += QStringLiteral(" AND %1 = ?").arg(t.connection().quoteName(QStringLiteral("ID")));
            where.values << id;
            // The key texts sit in the list written in both cases, which leaves the insert-only
            // list empty. ID is left out because the database assigns it.
            const Outcome<void> upserted = fnUpdateOrInsert(t, where,
                                                            {{"Dwgno", trimmed(dwgNo)},
                                                             {"Sheetno", trimmed(sheetNo)},
                                                             {"Name", trimmed(name)},
                                                             {"Date", trimmed(date)},
                                                             {"Comment", trimmed(comment)},
                                                             {"Returned", DbConnection::toDbBool(returned)},
                                                             {"Actioned", DbConnection::toDbBool(actioned)},
                                                             {"TransID", fnBoundText(transId)}},
                                                            {});
            written = upserted.ok();
            if (!upserted)
                failure = upserted.error();
        }
    }
    if (!written)
        box(QStringLiteral("An error occured updating the distribution") + kCrLf + failure, MsgIcon::Exclamation);
    return written;
}

// The argument order is old number, sheet, new number, while DistDupe takes old number, new
// number, sheet. All are QString, so the compiler accepts a mix-up.
[[nodiscard]] bool HistDupe(const QString& oldDwgNo, const QString& sheetNo, const QString& newDwgNo)
{
    // The table is closed again before the copies open it.
    const Outcome<QList<QVariantMap>> rows = [&] {
        DbTableAccess t(kHalDb, QStringLiteral("HISTORY"));
        return documentRows(t, oldDwgNo, sheetNo);
    }();
    if (!rows) {
        box(QStringLiteral("HistDupe:") + kCrLf + rows.error(), MsgIcon::Critical);
        return false;
    }
    bool allCopied = true;
    // The &= evaluates the call for each row, so a failure doesn't stop the loop. If the second of
    // three rows fails, the first and third are still copied and the result is false. A repeated
    // run updates the copies already made instead of doubling them.
    for (const QVariantMap& row : *rows)
        allCopied &= addHistoryRow(kMain, newDwgNo, sheetNo, row);
    return allCopied;
}

// Each row is copied and then deleted before the next is touched, so an interruption leaves at
// most one row in both registers. The next run updates that copy, found by number, sheet and
// Revto, and retries the delete. A document without rows gives true.
[[nodiscard]] bool HistArch(const QString& dwgNo, const QString& sheetNo)
{
    const auto fail = [](const QString& description) {
        box(QStringLiteral("HistArch:") + description, MsgIcon::Critical, platform::kProgramTitle);
        return false;
    };
    DbTableAccess t(kHalDb, QStringLiteral("HISTORY"));
    const Outcome<QList<QVariantMap>> rows = documentRows(t, dwgNo, sheetNo);
    if (!rows)
        return fail(rows.error());

    bool allMoved = true;
    for (const QVariantMap& row : *rows) {
        if (!addHistoryRow(kArch, dwgNo, sheetNo, row)) {
            allMoved = false;  // the row stays in the main register
            continue;
        }
        // Here fail both shows the box and clears the flag. The loop goes on, as the remaining
        // rows don't depend on this one.
        if (const Outcome<void> deleted = deleteDocumentRow(t, row, "REVTO"); !deleted)
            allMoved = fail(deleted.error());
    }
    return allMoved;
}

// Works in two passes. Only rows whose copy succeeded enter the list that the second pass deletes,
// so a failed copy keeps its row in the main register without holding up the others.
[[nodiscard]] bool DevHistArch(const QString& dwgNo, const QString& sheetNo)
{
    const auto fail = [](const QString& description) {
        box(QStringLiteral("An error occured Archiving the development history") + kCrLf + description,
            MsgIcon::Exclamation);
        return false;
    };
    DbTableAccess t(kHalDb, QStringLiteral("DEVHISTORY"));
    const Outcome<QList<QVariantMap>> rows = documentRows(t, dwgNo, sheetNo);
    if (!rows)
        return fail(rows.error());

    QList<QVariantMap> copied;
    for (const QVariantMap& row : *rows) {
        if (AddDevHistoryItem(kArch, dwgNo, sheetNo, historyText(row, "REVFROM"), historyText(row, "REVDATE"),
                              historyText(row, "REVTIME"), historyText(row, "REVBY"), historyText(row, "REASON")))
            copied << row;
    }
    for (const QVariantMap& row : copied) {
        // The first failed delete ends the operation. The copied rows not yet deleted are then in
        // both registers until another run removes them from the main one.
        if (const Outcome<void> deleted = deleteDocumentRow(t, row, "REVFROM"); !deleted)
            return fail(deleted.error());
    }
    platform::processPendingEvents();
    // With three rows read and two copied this gives false, although both copied rows have been
    // moved.
    return copied.size() == rows->size();
}

// Each row read leads to two inserts: an archive copy under the old number with its date, comment
// and flags, and a fresh row under the new number. Both pass the ID -1, so neither overwrites an
// earlier distribution to the same name.
[[nodiscard]] bool DistDupe(const QString& oldDwgNo, const QString& newDwgNo, const QString& sheetNo)
{
    const auto fail = [](const QString& description) {
        box(QStringLiteral("DistDupe:") + kCrLf + description, MsgIcon::Critical);
        return false;
    };
    DbTableAccess t(kHalDb, QStringLiteral("DISTRIBUTION"));
    const Outcome<QList<QVariantMap>> rows = documentRows(t, oldDwgNo, sheetNo);
    if (!rows)
        return fail(rows.error());

    // In Qt's date format MM is the month; a lower-case mm would stand for minutes.
    const QString today = platform::Clock::today().toString(QStringLiteral("dd-MM-yyyy"));
    bool allMoved = true;
    for (const QVariantMap& row : *rows) {
        const QString name = historyText(row, "NAME");
        const QString transId = historyText(row, "TRANSID");
        const bool returned = DbConnection::fromDbBool(row.value(QStringLiteral("RETURNED")));
        const bool actioned = DbConnection::fromDbBool(row.value(QStringLiteral("ACTIONED")));
        const bool archived = AddDistributionItem(kArch, oldDwgNo, sheetNo, name, historyText(row, "DATE"),
                                                  historyText(row, "COMMENT"), returned, actioned, transId, -1);
        // Written whether or not the archive copy succeeded, so the new number gets its row even
        // when the old one has to stay. The call stands to the right of &=, so it also runs after
        // an earlier row has failed.
        allMoved &= AddDistributionItem(kMain, newDwgNo, sheetNo, name, today, QString(), false, false, transId, -1);
        if (!archived) {
            allMoved = false;  // the row stays with the old number
            continue;
        }
        // Deleted by ID alone, because several rows of a document can share a name. The value is
        // the one read from the row, not the -1 passed to the inserts.
        QVariantList values{row.value(QStringLiteral("ID"))};
        if (!t.connection().exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                     .arg(t.quotedTable(), t.connection().quoteName(QStringLiteral("ID"))),
                                 values))
            allMoved = fail(t.connection().lastError().text);
    }
    return allMoved;
}

}  // namespace tavro
