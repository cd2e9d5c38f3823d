#include "store/serverschema.h"

#include "datalayer/installschema.h"
#include "platform/notifier.h"
#include "store/generalsettings.h"
#include "store/recordnumbers.h"

#include <QPair>
#include <QStringList>

#include <optional>

namespace tavro {

using platform::ColumnDef;
using platform::ColumnType;
using platform::DbConnection;
using platform::TableDef;

// The tables, declared with the short forms for columns.
namespace schema {
namespace {

// Record ids that the server issues itself: a prefix and a decimal number.
constexpr int kRecordId = 50;

TableDef counters()
{
    // 32-bit counters and prefixes of 20 characters are our choice.
    TableDef t{QStringLiteral("COUNTERS"), {}};
    for (const CounterKind& kind : kCounterKinds) {
        t.columns << int32(kind.counter);
        if (kind.prefix)
            t.columns << text(kind.prefix, 20);
    }
    return t;
}

TableDef submissionLog()
{
    // PPREF's size is the one its start-up upkeep enforces; the other sizes are our choice.
    return TableDef{QStringLiteral("SUBMISSIONLOG"),
                    {
                        key(text("SubID", kRecordId)),
                        text("MailFrom"),
                        dateTime("MailDate"),
                        text("MailSubject"),
                        text("ReceiptRef", kRecordId),
                        text("MailAddress"),
                        memo("MailText"),
                        text("KVNRef"),
                        int16("NUMDOCS"),
                        flag("SubApproved"),
                        flag("SubComplete"),
                        text("BCREF"),
                        text("PPREF", 30),
                    }};
}

TableDef templates()
{
    // DOCMAP's size is the one its column repair enforces; the other sizes are our choice.
    return TableDef{QStringLiteral("TEMPLATES"),
                    {
                        key(text("TEMPLATETYPE", 50)),
                        text("DESCRIPTION"),
                        text("FILENAME"),
                        text("Path"),
                        text("TEMPLATEFORMAT", 20),
                        text("DOCMAP", 60),
                    }};
}

TableDef emailSettings()
{
    // Sizes are our choice; the password is kept in its protected form, which is longer
    // than the clear one.
    return TableDef{QStringLiteral("EMAILSETTINGS"),
                    {
                        key(text("MAILTYPE", 50)),
                        flag("ENABLED"),
                        text("EMAILUSERNAME"),
                        text("EMAILADDRESS"),
                        text("EMAILPASSWORD"),
                        int32("CHECKFREQUENCY"),
                    }};
}

TableDef subMap()
{
    // Text sizes are our choice.
    return TableDef{QStringLiteral("SUBMAP"),
                    {
                        key(int32("FIELDNO")),
                        text("FIELDDESC"),
                        text("FIELDNAME"),
                        text("XNFIELD"),
                        text("APPFIELD"),
                        text("SYSFIELD", 50),
                    }};
}

TableDef attachMap()
{
    // Text sizes are our choice.
    return TableDef{QStringLiteral("ATTACHMAP"),
                    {
                        key(int32("FIELDNO")),
                        text("FIELDDESC"),
                        text("XNFIELD"),
                        text("SYSFIELD", 50),
                    }};
}

TableDef trackingColumns()
{
    // Sizes and the type of COLUMNNO are our choice; rows may share a position, so it is no key.
    return TableDef{QStringLiteral("TRACKINGCOLUMNS"),
                    {
                        int32("COLUMNNO"),
                        text("COLUMNHEADING"),
                        text("COLUMNFIELD", 50),
                        int16("COLUMNWIDTH"),
                    }};
}

TableDef attachLog()
{
    // DOCTYPE's size is the one its column repair enforces; the other sizes are our choice.
    return TableDef{QStringLiteral("ATTACHLOG"),
                    {
                        key(text("AttachID", kRecordId)),
                        text("SubId", kRecordId),
                        text("AttachName"),
                        text("AttachPath"),
                        text("DWGNO"),
                        text("SHEETNO"),
                        text("REVD"),
                        text("PROJECT"),
                        text("DOCTYPE", 50),
                    }};
}

TableDef recLog()
{
    // RecSubject is kept to 50 characters by its writer; the other sizes are our choice.
    return TableDef{QStringLiteral("RECLOG"),
                    {
                        key(text("SubRecID", kRecordId)),
                        memo("SubRecComment"),
                        dateTime("Subrecdate"),
                        text("KVNref"),
                        text("RecTo"),
                        text("RecEmail"),
                        text("RecSubject", 50),
                        text("SUBID", kRecordId),
                    }};
}

TableDef packageLog()
{
    // One row per package registered into a submission, written with the submission's own
    // update: a second copy of a package, a re-run after a crash or a put-back finds its row and
    // is done. A new application's row also says whether its registration ran whole and whether
    // its receipt is still to be sent; an additional-documents package's, written when it is given
    // its running numbers, whether it ran whole and the first of those numbers.
    return TableDef{QStringLiteral("PACKAGELOG"),
                    {
                        key(text("SubID", kRecordId)),
                        key(text("PackageHash", 64)),
                        text("KVNRef"),
                        text("Kind", 4),
                        dateTime("LogDate"),
                        flag("Complete"),
                        flag("ReceiptDue"),
                        int16("FirstDocNo"),
                    }};
}

TableDef webReceipt()
{
    // Sizes are our choice.
    return TableDef{QStringLiteral("WEBRECEIPT"),
                    {
                        key(text("WebRecID", kRecordId)),
                        dateTime("webrecdate"),
                        text("WebRecTo"),
                        text("WebRecEmail"),
                        text("WebRecSubject"),
                        text("SUBID", kRecordId),
                    }};
}

// The three mail logs share one shape: key, other party, date, subject, address, text and
// the submission number (which for a tracking request comes from the mail, so it is wide).
TableDef mailLog(const char* table, const char* keyColumn, const char* partyColumn)
{
    // Sizes are our choice.
    return TableDef{QString::fromLatin1(table),
                    {
                        key(text(keyColumn, kRecordId)),
                        text(partyColumn),
                        dateTime("MailDate"),
                        text("MailSubject"),
                        text("MailAddress"),
                        memo("MailText"),
                        text("MailSubID"),
                    }};
}

TableDef errorLog()
{
    // ERRORACTION is kept to 50 characters by its writer; the description is long text, as
    // its writer sets no limit; the other sizes are our choice.
    return TableDef{QStringLiteral("ERRORLOG"),
                    {
                        key(text("ERRORID", kRecordId)),
                        text("SUBID"),
                        text("ERRORTYPE"),
                        memo("ERRORDESCRIPTION"),
                        text("ERRORACTION", 50),
                        dateTime("ERRORTIME"),
                    }};
}

TableDef resultsLog()
{
    // Sizes are our choice.
    return TableDef{QStringLiteral("RESULTSLOG"),
                    {
                        key(text("ResultID", kRecordId)),
                        text("ResultTo"),
                        dateTime("ResultDate"),
                        text("ResultSubject"),
                        text("ResultEmail"),
                        memo("ResultComment"),
                        text("SUBID", kRecordId),
                        text("TYPE", 10),
                    }};
}

TableDef xnMainDefaults()
{
    // The defaults of new register documents: the document table's columns of the same names,
    // so a default always fits the column it is copied into.
    static const char* const kColumns[] = {
        "APP",          "APPROVED", "ARCHIVE",  "CHECKED", "CUSTOMER", "DBSOURCE",        "DRAWNBY", "DRGTYPE",
        "DSIZE",        "XNUSER1",  "XNUSER2",  "XNUSER3", "XNUSER4",  "XNUSER5",         "XNUSER6", "XNUSER7",
        "XNUSER8",      "XNUSER9",  "XNUSER10", "IREV",    "ISSDATE",  "ISSUE",           "ISSUEBY", "LOCATION",
        "LOCATIONNOTE", "NOTES",    "ONLINE",   "PARTNO",  "PROJECT",  "DRAWINGREGISTER", "REV",     "REVDESCRIPTION",
        "SCALE",        "SEEDFILE", "SHEETNO",  "TITLE",   "USE",
    };
    QList<ColumnDef> document;
    for (const TableDef& t : registerSchema(RegisterDb::Main)) {
        if (t.name == QLatin1String("NEWMAIN"))
            document = t.columns;
    }
    TableDef t{QStringLiteral("XNMAINDEFAULTS"), {}};
    for (const char* name : kColumns) {
        for (const ColumnDef& c : document) {
            if (c.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                t.columns << c;
        }
    }
    return t;
}

TableDef workflowRules()
{
    // Text sizes are our choice.
    return TableDef{QStringLiteral("WORKFLOWRULES"),
                    {
                        key(int16("ID")),
                        text("FIELDFROM", 10),
                        text("FIELDNAME"),
                        text("OPERATOR", 20),
                        text("VALUE"),
                        text("PROJECT"),
                    }};
}

// The task queue that the office's other programs fill: one row per task, the documents of a
// task, and the payment requests that PAYMENT tasks carry out. Sizes are our choice.
TableDef taskList()
{
    return TableDef{QStringLiteral("TASKLIST"),
                    {
                        key(text("TASKID", kRecordId)),
                        text("SUBID", kRecordId),
                        dateTime("TaskDateTime"),
                        text("TaskType", 50),
                        text("TaskSubType"),
                    }};
}

TableDef taskDoc()
{
    // Zero or more rows per task, so no key.
    return TableDef{QStringLiteral("TASKDOC"),
                    {
                        text("TASKID", kRecordId),
                        text("DWGNO"),
                        text("SHEETNO"),
                        text("DBSOURCE", 50),
                    }};
}

TableDef payRequestLog()
{
    return TableDef{QStringLiteral("PAYREQUESTLOG"),
                    {
                        key(text("KVN_SUBID", kRecordId)),
                        key(text("PAYMENTUNIQUEID", 100)),
                        text("CLIENTNAME"),
                        text("CLIENTEMAIL"),
                        text("APPTYPENAME"),
                        text("PAYMENTNAME"),
                        text("PAYMENTDESC"),
                        typed("PAYMENTVALUE", ColumnType::Currency),
                        dateTime("REQUESTDATE"),
                        text("PROCESSSTATUS", 10),
                        dateTime("PROCESSEDDATE"),
                    }};
}

// --- rows of a new installation ---------------------------------------------------------------

using ColumnValuePairs = QList<QPair<QString, QVariant>>;

Failure fail(const DbConnection& db, const QString& table)
{
    const QString why = QStringLiteral("seedServerDefaults:Unable to seed table %1 %2").arg(table, db.lastError().text);
    platform::logLine(why, true);
    return Failure::of(Fault::Database, why);
}

// Rows of the table that match the condition; nothing when the count cannot be read.
std::optional<int> countRows(const DbConnection& db, const QString& table, const QString& where = {},
                             const QVariantList& values = {})
{
    platform::Query q(db);
    QString sql = QStringLiteral("SELECT COUNT(*) FROM %1").arg(db.quoteName(table));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    if (!q.exec(sql, values) || !q.next())
        return std::nullopt;
    return q.value(0).toInt();
}

[[nodiscard]] bool insertRow(DbConnection& db, const QString& table, const ColumnValuePairs& values)
{
    QStringList columns;
    QStringList marks;
    QVariantList bound;
    for (const auto& [column, value] : values) {
        columns << db.quoteName(column);
        marks << QStringLiteral("?");
        bound << value;
    }
    return db
        .exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(db.quoteName(table), columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
              bound)
        .ok();
}

// Adds the row when the table (or the part of it that the condition selects) has none.
Outcome<void> seedRow(DbConnection& db, const QString& table, const ColumnValuePairs& values, const QString& where = {},
                      const QVariantList& whereValues = {})
{
    const std::optional<int> rows = countRows(db, table, where, whereValues);
    if (!rows)
        return fail(db, table);
    if (*rows > 0 || insertRow(db, table, values))
        return {};
    return fail(db, table);
}

}  // namespace
}  // namespace schema

TableDef packageLogTableDef() { return schema::packageLog(); }

QList<TableDef> serverSchema()
{
    return {
        generalSettingsTableDef(),
        schema::counters(),
        schema::submissionLog(),
        schema::templates(),
        schema::emailSettings(),
        schema::subMap(),
        schema::attachMap(),
        schema::trackingColumns(),
        schema::attachLog(),
        schema::recLog(),
        schema::packageLog(),
        schema::webReceipt(),
        schema::mailLog("TRACKINGLOG", "TrackID", "MailFrom"),
        schema::mailLog("TRACKLOGOUT", "TrackOutID", "MailTo"),
        schema::mailLog("CHASELOG", "ChaseID", "MailTo"),
        schema::errorLog(),
        schema::resultsLog(),
        schema::xnMainDefaults(),
        schema::workflowRules(),
        schema::taskList(),
        schema::taskDoc(),
        schema::payRequestLog(),
    };
}

Outcome<void> seedServerDefaults(DbConnection& db, const std::function<QString(const QString&)>& tableName)
{
    const auto stored = [&](const char* table) {
        const QString name = QString::fromLatin1(table);
        return tableName ? tableName(name) : name;
    };
    // An empty prefix, not a missing one: the record-number routines cannot read a Null prefix.
    const QVariant emptyText = QVariant(QString(QLatin1String("")));
    const QVariant no = DbConnection::toDbBool(false);

    // The record numbers start at 1 with no prefix.
    schema::ColumnValuePairs counterRow;
    for (const CounterKind& kind : kCounterKinds) {
        counterRow << qMakePair(QString::fromLatin1(kind.counter), QVariant(0));
        if (kind.prefix)
            counterRow << qMakePair(QString::fromLatin1(kind.prefix), emptyText);
    }
    if (Outcome<void> seeded = schema::seedRow(db, stored("COUNTERS"), counterRow); !seeded)
        return seeded;

    // Every flag false; a Null flag cannot be loaded, a Null text loads as empty text.
    schema::ColumnValuePairs settingsRow;
    for (const ColumnDef& c : generalSettingsTableDef().columns) {
        if (c.type == ColumnType::Boolean)
            settingsRow << qMakePair(c.name, no);
    }
    if (Outcome<void> seeded = schema::seedRow(db, stored("GENERALSETTINGS"), settingsRow); !seeded)
        return seeded;

    // The three accounts as the loader fills an account that has no row, so that the
    // mail-settings page, which only updates rows, can store them.
    const QString accounts = stored("EMAILSETTINGS");
    for (const char* type : {"SUBMISSIONS", "TRACKING", "INFORMATION"}) {
        const schema::ColumnValuePairs row = {
            {QStringLiteral("MAILTYPE"), QString::fromLatin1(type)},
            {QStringLiteral("ENABLED"), no},
            {QStringLiteral("EMAILUSERNAME"), QStringLiteral("Nimbra")},
            {QStringLiteral("EMAILADDRESS"), QStringLiteral("Not Set")},
            {QStringLiteral("EMAILPASSWORD"), emptyText},
            {QStringLiteral("CHECKFREQUENCY"), 0},
        };
        if (Outcome<void> seeded = schema::seedRow(db, accounts, row, db.textEquals(QStringLiteral("MAILTYPE")),
                                                   {QString::fromLatin1(type)});
            !seeded)
            return seeded;
    }
    return {};
}

}  // namespace tavro
