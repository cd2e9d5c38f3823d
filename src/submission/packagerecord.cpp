/*
 * Keeps the PACKAGELOG rows, which tell per submission and file hash how far a package got and
 * whether a receipt is owed. The functions that touch this table call ready first, which makes or
 * completes it and remembers the place in one process-wide string. The look-ups share findOne,
 * while saveWithPackageRecord writes the submission row and the package row together.
 * serveDueReceipt works off one due submission: it looks for an earlier receipt, calls the
 * caller's send if there is none, clears the flag and commits, in that order.
 */
#include "submission/packagerecord.h"

#include "datalayer/connections.h"
#include "datalayer/texthelpers.h"
#include "datalayer/unitofwork.h"
#include "platform/clock.h"
#include "platform/filedigest.h"
#include "store/serverschema.h"
#include "store/statuslog.h"

namespace tavro {

using platform::DbConnection;
using platform::Query;

namespace {

const QString kTable = QStringLiteral("PACKAGELOG");

// Holds the open table for one operation and builds the quoted SQL pieces for it. eq gives a
// condition with one placeholder, so each use needs one bound value at the same position. ready
// has to succeed before the other members are used, since it checks that the table opened.
struct Access {
    DbTableAccess table{QStringLiteral("TAVRODB"), kTable};
    DbConnection& db() { return table.connection(); }
    QString quotedName() const { return table.quotedTable(); }
    QString col(const char* column) const { return table.connection().quoteName(QLatin1String(column)); }
    QString eq(const char* column) const { return table.connection().textEquals(QLatin1String(column)); }
};

// The database and table where this process has made or found the package log.
QString g_knownPackageLog;

// The table of an installation made before it existed is made on first use; once a process
// has seen it on a connection it is not looked for again.
Outcome<void> ready(Access& access)
{
    if (!access.table.ok())
        return Failure::of(Fault::Database, QStringLiteral("The server database could not be opened"));
    // The key is the database location, a bar and the table name, so after a switch to another
    // database or table it no longer matches and the steps below run again.
    QString& known = g_knownPackageLog;
    const QString here = access.db().location() + QLatin1Char('|') + access.table.table();
    if (known == here)
        return {};
    platform::TableDef def = packageLogTableDef();
    def.name = access.table.table();
    if (!access.db().createTable(def))
        return Failure::of(Fault::Database,
                           QStringLiteral("PACKAGELOG could not be made: ") + access.db().lastError().text);
    // A log made before packages kept their running numbers gets the column.
    for (const platform::ColumnDef& column : def.columns)
        if (!access.db().column(def.name, column.name) && !access.db().addColumn(def.name, column))
            return Failure::of(Fault::Database, QStringLiteral("PACKAGELOG could not be given the column ")
                                                    + column.name + QStringLiteral(": ")
                                                    + access.db().lastError().text);
    // Set only once the table and its columns are there. A failure above leaves the old value, so
    // the next call tries again.
    known = here;
    return {};
}

Failure dbFailure(const Query& q, const char* what)
{
    return Failure::of(Fault::Database, QLatin1String(what) + QStringLiteral(": ") + q.error().text);
}

// Reads by position, so the order must stay that of the SELECT list in findOne: 0 is SubID, 6 is
// FirstDocNo. The reference is handed over as stored, while number, hash and kind lose surrounding
// blanks.
PackageRecord recordOf(const Query& q)
{
    PackageRecord r;
    r.subId = q.value(0).toString().trimmed();
    r.hash = q.value(1).toString().trimmed();
    r.reference = q.value(2).toString();
    r.kind = q.value(3).toString().trimmed();
    r.complete = DbConnection::fromDbBool(q.value(4));
    r.receiptDue = DbConnection::fromDbBool(q.value(5));
    r.firstDocNo = q.value(6).toInt();
    return r;
}

// Both conditions must hold, and the first row the database returns is taken; no order is asked
// for. The column names are literals of the callers, while key and second are bound as values.
Outcome<std::optional<PackageRecord>> findOne(const char* keyColumn, const QString& key, const char* secondColumn,
                                              const QString& second)
{
    Access a;
    if (auto r = ready(a); !r)
        return r.failure();
    Query q(a.db());
    // A single arg call fills all nine places in one pass, so a percent sign inside a quoted name
    // is not taken for another place. The conditions stand in the order key, second, as the bound
    // values do.
    const QString sql = QStringLiteral("SELECT %1, %2, %3, %4, %5, %6, %7 FROM %8 WHERE %9")
                            .arg(a.col("SubID"), a.col("PackageHash"), a.col("KVNRef"), a.col("Kind"),
                                 a.col("Complete"), a.col("ReceiptDue"), a.col("FirstDocNo"), a.quotedName(),
                                 a.eq(keyColumn) + QStringLiteral(" AND ") + a.eq(secondColumn));
    if (!q.exec(sql, {key, second}))
        return dbFailure(q, "PACKAGELOG could not be read");
    // No row is still a success, holding an empty optional; callers must tell that apart from a
    // failure.
    if (!q.next())
        return std::optional<PackageRecord>();
    return std::optional<PackageRecord>(recordOf(q));
}

}  // namespace

// The 32 bytes of the digest become 64 lower-case hex digits. Stored rows are found by this text,
// so another encoding would make packages already logged look new.
Outcome<QString> packageHash(const QString& path)
{
    const Outcome<QByteArray> digest = platform::fileSha256(path);
    if (!digest)
        return digest.failure();
    return QString::fromLatin1(digest->toHex());
}

Outcome<std::optional<PackageRecord>> findPackageRecord(const QString& subId, const QString& hash)
{
    return findOne("SubID", subId, "PackageHash", hash);
}

Outcome<std::optional<PackageRecord>> findApplicationRecord(const QString& subId)
{
    return findOne("SubID", subId, "Kind", QStringLiteral("_APP"));
}

Outcome<std::optional<PackageRecord>> findApplicationRecordByReference(const QString& reference)
{
    return findOne("KVNRef", reference, "Kind", QStringLiteral("_APP"));
}

// The submission number and the hash together are the row's key, so saving the same package again
// updates its row instead of adding one. That is how a row saved as not complete can later be
// turned complete.
Outcome<void> saveWithPackageRecord(const SubLogRecord* submission, const PackageRecord& record)
{
    if (record.subId.trimmed().isEmpty() || record.hash.isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("A package record needs its submission number and hash"));
    Access a;
    if (auto r = ready(a); !r)
        return r;
    DbConnection& db = a.db();
    // A caller that holds a transaction of its own commits this with the rest of its work.
    const bool own = !db.inTransaction();
    if (own && !db.transaction())
        return Failure::of(Fault::Database, QStringLiteral("No transaction could be begun: ") + db.lastError().text);
    // Rolls back only a transaction begun here. Inside a caller's transaction the failure is just
    // returned and the caller must roll back, or the submission row saved one step earlier could
    // still be committed.
    const auto undo = [&](Failure failure) -> Outcome<void> {
        if (own)
            ignoreOutcome(db.rollback());  // the failure reported is the step's, not the rollback's
        return failure;
    };
    if (submission && !subSaveSubLog(*submission))
        return undo(Failure::of(Fault::Database, QStringLiteral("The submission log row of ") + submission->SubID
                                                     + QStringLiteral(" was not stored")));
    // Same order as the column names handed to updateOrInsert below. LogDate takes the current
    // time on each save, so it tells the last save of the row, not the first.
    const QVariantList values{record.reference,
                              record.kind,
                              platform::Clock::now(),
                              DbConnection::toDbBool(record.complete),
                              DbConnection::toDbBool(record.receiptDue),
                              record.firstDocNo};
    // Serves twice below: for the condition that finds the row and for the key columns of a new
    // one.
    const QVariantList key{record.subId, record.hash};
    if (!db.updateOrInsert(a.table.table(), a.eq("SubID") + QStringLiteral(" AND ") + a.eq("PackageHash"), key,
                           {QStringLiteral("KVNRef"), QStringLiteral("Kind"), QStringLiteral("LogDate"),
                            QStringLiteral("Complete"), QStringLiteral("ReceiptDue"), QStringLiteral("FirstDocNo")},
                           values, {QStringLiteral("SubID"), QStringLiteral("PackageHash")}, key))
        return undo(Failure::of(Fault::Database, QStringLiteral("PACKAGELOG was not written: ") + db.lastError().text));
    if (own && !db.commit())
        return undo(
            Failure::of(Fault::Database, QStringLiteral("PACKAGELOG was not committed: ") + db.lastError().text));
    return {};
}

Outcome<std::optional<PackageRecord>> findRecordByHash(const QString& hash, const QString& kind)
{
    return findOne("PackageHash", hash, "Kind", kind);
}

Outcome<QStringList> receiptsDue(const QString& kind)
{
    Access a;
    if (auto r = ready(a); !r)
        return r.failure();
    Query q(a.db());
    // Rows with the same LogDate are ordered by submission number. Saving a row again renews its
    // LogDate and so moves it towards the end.
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 <> 0 AND %5 ORDER BY %4, %1")
                    .arg(a.col("SubID"), a.quotedName(), a.col("ReceiptDue"), a.col("LogDate"), a.eq("Kind")),
                {kind}))
        return dbFailure(q, "PACKAGELOG could not be read");
    QStringList due;
    while (q.next())
        due << q.value(0).toString().trimmed();
    return due;
}

Outcome<bool> clearReceiptDue(const QString& subId)
{
    Access a;
    if (auto r = ready(a); !r)
        return r.failure();
    Query q(a.db());
    // The last condition skips rows that are not due, so the count of changed rows tells whether
    // this very call did the clearing: the first of two runs gets true, the second false. A
    // submission without a row gives false too.
    if (!q.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 AND %2 <> ?")
                    .arg(a.quotedName(), a.col("ReceiptDue"), a.eq("SubID")),
                {DbConnection::toDbBool(false), subId, DbConnection::toDbBool(false)}))
        return dbFailure(q, "PACKAGELOG was not written");
    return q.numRowsAffected() > 0;
}

// Does not go through ready, as that only looks after PACKAGELOG. A log that can't be opened or
// queried is a failure, not false.
Outcome<bool> receiptLogged(const QString& subId)
{
    DbTableAccess table(QStringLiteral("TAVRODB"), QStringLiteral("RECLOG"));
    if (!table.ok())
        return Failure::of(Fault::Database, QStringLiteral("The server database could not be opened"));
    const DbConnection& db = table.connection();
    Query q(db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                    .arg(table.quotedTable(), db.textEquals(QStringLiteral("SUBID"))),
                {subId}))
        return dbFailure(q, "RECLOG could not be read");
    return q.next() && q.value(0).toLongLong() > 0;
}

Outcome<bool> receiptSentBefore(const SubLogRecord& entry)
{
    // The stored number is tested first: it settles the question without a query, even when RECLOG
    // can't be read.
    if (!fnTrimNoNull(entry.ReceiptRef).isEmpty())
        return true;
    return receiptLogged(entry.SubID);
}

DueReceiptServed serveDueReceipt(SubLogRecord& entry, const QString& routine, const SendDueReceipt& send)
{
    DueReceiptServed served;
    const auto failed = [&](const QString& text) {
        served.failed = true;
        subLogStatus(routine + text, StatusWindow::None, true);
    };
    UnitOfWork work;
    const Outcome<bool> earlier = receiptSentBefore(entry);
    if (!earlier) {
        failed(QStringLiteral("The receipt of ") + entry.SubID
               + QStringLiteral(" stays due, its receipt log could not be read: ") + earlier.error());
        return served;
    }
    const bool sentBefore = *earlier;
    bool clear = true;
    if (!sentBefore) {
        // Nothing leaves before the commit, false commits but keeps the flag due, and true goes on
        // to clear the flag.
        const std::optional<bool> sent = send(entry);
        if (!sent)
            return served;  // still due: nothing of it is committed
        clear = *sent;
    }
    if (clear) {
        // A failure here is logged, but the commit below is still tried, so that what send stored
        // is kept while the flag stays due. A later run that finds this receipt through
        // receiptSentBefore only clears the flag.
        const Outcome<bool> cleared = clearReceiptDue(entry.SubID);
        if (!cleared) {
            failed(cleared.error());
        } else if (!*cleared) {
            // Another run served it meanwhile (one that took the intake lock after its file was
            // removed): its receipt stands, this run's is not recorded.
            work.rollback();
            subLogStatus(routine + QStringLiteral("The receipt of ") + entry.SubID
                         + QStringLiteral(" was dealt with by another run meanwhile; this run records none"));
            return served;
        }
    }
    if (auto committed = work.commit(); !committed) {
        failed(QStringLiteral("The receipt of ") + entry.SubID + QStringLiteral(" stays due, it was not committed: ")
               + committed.error());
        return served;
    }
    // Tells of the sending, not of the flag: it is true even when the flag stayed due, and false
    // when an earlier run had sent the receipt.
    served.sentNow = !sentBefore;
    return served;
}

// An empty string can't equal the key built in ready, which always contains a bar.
void resetPackageRecordState() { g_knownPackageLog.clear(); }

}  // namespace tavro
