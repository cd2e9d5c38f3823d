/*
 * Turns rows of a register's NEWMAIN table into DocumentRec values. Both public readers go through
 * readDocRows, which settles the register name, runs one SELECT and hands each row to readRow.
 * That looks up a setter for each column by its upper-cased name and then derives the fields that
 * depend on others. The setter table and the workflow id reader are function-local statics shared
 * by later reads. A value that does not convert is reported and its record still returned, whereas
 * a register that can't be opened or queried fails the whole read.
 */
#include "register/readdoc.h"

#include "datalayer/names.h"
#include "datalayer/serversettings.h"
#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "register/registernames.h"
#include "register/workflows.h"

#include <QHash>
#include <QSqlRecord>

#include <cmath>
#include <limits>

namespace tavro {

namespace {

// The default reader. A failed lookup is logged and answered with an empty text, so the document
// itself is still read, only without its ids.
QString readWorkflowDocIds(const DocumentRec& doc)
{
    QString ids;
    const Outcome<void> outcome = ReturnWorkflowDocIds(doc, QStringLiteral("ALL"), ids);
    if (!outcome.ok()) {
        platform::logLine(QStringLiteral("ReadRdb:") + outcome.error(), true);
        return {};
    }
    return ids;
}

// Returned by reference so that setWorkflowDocIdsReader can assign through it. Being built on the
// first call, it does not depend on the order in which static objects of different files are
// initialised.
WorkflowDocIdsReader& workflowReader()
{
    static WorkflowDocIdsReader reader = readWorkflowDocIds;
    return reader;
}

void readFailure(const QString& description)
{
    platform::msgBox(QStringLiteral("ReadRdb:") + description, platform::MsgButtons::Ok, platform::MsgIcon::Exclamation,
                     QStringLiteral("Database Read Error"));
}

// A whole number of 16 bits from a stored value, rounded as the register rounds; the reason
// when it does not convert.
std::optional<qint16> readInt16(const QVariant& value, QString& why)
{
    bool ok = false;
    const double number =
        value.typeId() == QMetaType::QString ? value.toString().trimmed().toDouble(&ok) : value.toDouble(&ok);
    if (!ok) {
        why = kTypeMismatchText;
        return std::nullopt;
    }
    // In the default rounding mode nearbyint takes halves to the even neighbour: 2.5 gives 2 and
    // 3.5 gives 4. The range is tested after rounding, so 32767.4 passes as 32767 while 32767.5
    // becomes 32768 and overflows.
    const double rounded = std::nearbyint(number);
    if (rounded < std::numeric_limits<qint16>::min() || rounded > std::numeric_limits<qint16>::max()) {
        why = kOverflowText;
        return std::nullopt;
    }
    return static_cast<qint16>(rounded);
}

// Sets one field of the record from its column; false with the reason when the value does not
// convert (the field keeps its empty value).
using FieldSetter = std::function<bool(DocumentRec&, const QVariant&, QString& why)>;

FieldSetter textSetter(DocumentTextField field)
{
    // The member pointer is captured by value because the setter outlives this call in the static
    // table.
    return [field](DocumentRec& d, const QVariant& v, QString&) {
        d.*field = v.isNull() ? QString() : fnTrimSpaces(v.toString());
        return true;
    };
}

// A Null is an error where the register has no empty value for the field.
FieldSetter wholeSetter(qint16 DocumentRec::*field, bool nullIsZero)
{
    return [field, nullIsZero](DocumentRec& d, const QVariant& v, QString& why) {
        if (v.isNull()) {
            // Nothing is written here: the zero is the value the fresh record already holds.
            if (nullIsZero)
                return true;
            why = kInvalidUseOfNullText;
            return false;
        }
        const auto number = readInt16(v, why);
        if (number)
            d.*field = *number;
        return number.has_value();
    };
}

FieldSetter dateSetter(QDateTime DocumentRec::*field)
{
    return [field](DocumentRec& d, const QVariant& v, QString& why) {
        if (v.isNull()) {
            // Null and unreadable differ: a Null is stored as the "no date" value, while a value
            // that is no date is reported and leaves the field untouched.
            d.*field = fnNoDocDate();
            return true;
        }
        const QDateTime at = v.toDateTime();
        if (!at.isValid()) {
            why = kTypeMismatchText;
            return false;
        }
        d.*field = at;
        return true;
    };
}

[[nodiscard]] bool setIssue(DocumentRec& d, const QVariant& v, QString&)
{
    d.ISSUE = v.isNull() ? QString() : fnTrimSpaces(v.toString()).toUpper();
    return true;
}

[[nodiscard]] bool setArchive(DocumentRec& d, const QVariant& v, QString& why)
{
    if (v.isNull()) {
        why = kInvalidUseOfNullText;
        return false;
    }
    // An empty optional means the value is neither true nor false to the converter; ARCHIVE then
    // keeps its initial value.
    const auto flag = fnToBoolean(v);
    if (!flag)
        why = kTypeMismatchText;
    else
        d.ARCHIVE = *flag;
    return flag.has_value();
}

[[nodiscard]] bool setTimeTaken(DocumentRec& d, const QVariant& v, QString& why)
{
    if (v.isNull())
        return true;
    bool ok = false;
    const double days = v.toDouble(&ok);
    if (!ok)
        why = kTypeMismatchText;
    else
        d.TIMETAKEN = days;
    return ok;
}

[[nodiscard]] bool setChecked(DocumentRec& d, const QVariant& v, QString&)
{
    d.CHECKED = v.isNull() ? QString() : v.toString();
    return true;
}

const QHash<QString, FieldSetter>& fieldSetters()
{
    // Every listed text column first gets the plain trimming setter, then the special ones are put
    // over it. QHash::insert replaces an entry with the same key, so the loop has to come first,
    // or it would undo the setters for ISSUE and CHECKED.
    static const QHash<QString, FieldSetter> setters = [] {
        QHash<QString, FieldSetter> s;
        for (const auto& [name, field] : fnDocumentTextColumns())
            s.insert(name, textSetter(field));
        // The reader leaves MOD1 empty; ISSUE comes in upper case and CHECKED untrimmed.
        s.remove(QStringLiteral("MOD1"));
        s.insert(QStringLiteral("ISSUE"), setIssue);
        // REV is the one whole number here that refuses a Null; NOSHEET and IREV accept it as
        // zero.
        s.insert(QStringLiteral("REV"), wholeSetter(&DocumentRec::REV, false));
        s.insert(QStringLiteral("DATE"), dateSetter(&DocumentRec::DATE));
        s.insert(QStringLiteral("ISSDATE"), dateSetter(&DocumentRec::ISSDATE));
        s.insert(QStringLiteral("NOSHEET"), wholeSetter(&DocumentRec::NOSHEET, true));
        s.insert(QStringLiteral("IREV"), wholeSetter(&DocumentRec::IREV, true));
        s.insert(QStringLiteral("ARCHIVE"), setArchive);
        s.insert(QStringLiteral("TIMETAKEN"), setTimeTaken);
        s.insert(QStringLiteral("CHECKED"), setChecked);
        return s;
    }();
    return setters;
}

}  // namespace

QDateTime fnNoDocDate() { return QDateTime(QDate(1900, 1, 1), QTime(0, 0)); }

void setWorkflowDocIdsReader(WorkflowDocIdsReader reader)
{
    // An empty function brings the default back, which lets a caller undo its own replacement.
    workflowReader() = reader ? std::move(reader) : WorkflowDocIdsReader(readWorkflowDocIds);
}

void subDefaultDocDates(DocumentRec& doc)
{
    if (doc.DATE == DocumentRec::zeroDate())
        doc.DATE = fnNoDocDate();
    if (doc.ISSDATE == DocumentRec::zeroDate())
        doc.ISSDATE = fnNoDocDate();
}

namespace {

// The record of the row the query stands on, read from the register: DBSOURCE, ACTIVEWFID,
// APPROVED, REVDESCRIPTION and FILEPATH as ReadRdb gives them.
DocumentRec readRow(platform::Query& q, const QString& registerName)
{
    DocumentRec read;
    // With SELECT * the columns are known only at run time. The index into this record is also the
    // index of the value in the query.
    const QSqlRecord row = q.raw().record();
    const auto& setters = fieldSetters();
    for (int i = 0; i < row.count(); ++i) {
        const auto it = setters.constFind(row.fieldName(i).toUpper());
        if (it == setters.constEnd())
            continue;  // UI, MOD1 and columns the record does not know
        // Declared inside the loop so that a reason from one column can't be shown for another.
        QString why;
        if (!(*it)(read, q.value(i), why))
            readFailure(why);
    }

    // Set before the workflow reader is called, because that reader works from the register named
    // in the record.
    read.DBSOURCE = registerName;
    if (registerName != QLatin1String("SCAN") && gudtServerSettings().Workflow && workflowReader())
        read.ACTIVEWFID = workflowReader()(read);
    if (fnTrimNoNull(read.APPROVED).isEmpty() || read.APPROVED.toUpper() == QLatin1String("NO"))
        read.APPROVED = QStringLiteral("Not Approved");
    if (fnTrimNoNull(read.REVDESCRIPTION).isEmpty()) {
        // The padding goes by length: REV 5 gives "05", while 12 and -1 already have two
        // characters and stay as they are.
        read.REVDESCRIPTION = QString::number(read.REV);
        if (read.REVDESCRIPTION.size() == 1)
            read.REVDESCRIPTION.prepend(QLatin1Char('0'));
    }
    // Built after the loop, since FILEDESC and EXT may come in any column order; it also replaces
    // whatever the loop may have put there.
    read.FILEPATH = fnTrimSpaces(read.FILEDESC) + fnTrimSpaces(read.EXT);
    return read;
}

// The records of DWGNO and SHEETNO in the register, at most `limit` of them (0: all).
Outcome<QList<DocumentRec>> readDocRows(const QString& dwgNo, const QString& sheetNo, QString& registerName, int limit)
{
    // Shows the box and returns the same description, so a caller that gets the failure need not
    // show it again.
    const auto failed = [](const QString& description) {
        readFailure(description);
        return Failure::of(Fault::Database, QStringLiteral("ReadRdb:") + description);
    };
    const QString dwg = fnTrimNoNull(dwgNo);
    const QString sheet = fnTrimSpaces(sheetNo);
    // The caller's variable is changed on purpose: it afterwards holds the register really read,
    // the same name that goes into DBSOURCE.
    registerName = fnTrimSpaces(registerName);
    if (registerName.isEmpty() || registerName == QLatin1String("IMPORT"))
        registerName = QStringLiteral("MAIN");
    // Has to follow the replacement above, because "IMPORT" is not among the names this check
    // accepts.
    if (!isDocumentRegister(registerName))
        return failed(QStringLiteral("No register named ") + registerName);

    DbTableAccess table(registerName, QStringLiteral("NEWMAIN"));
    if (!table.ok())
        return failed(fnAccessFailure(table));
    platform::DbConnection& db = table.connection();
    platform::Query q(db);
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2 AND %3")
                    .arg(table.quotedTable(), db.textEquals(QStringLiteral("DWGNO")),
                         db.textEquals(QStringLiteral("SHEETNO"))),
                {dwg, sheet}))
        return failed(q.error().text);
    QList<DocumentRec> records;
    // The limit is tested before next(), so with a limit of 1 the query is not stepped to a second
    // row.
    while ((limit == 0 || records.size() < limit) && q.next())
        records << readRow(q, registerName);
    return records;
}

}  // namespace

Outcome<std::optional<DocumentRec>> ReadRdb(const QString& dwgNo, const QString& sheetNo, QString& registerName)
{
    // The SELECT has no ORDER BY, so where several rows share the key, the record is whichever the
    // database returns first. Use fnReadDocVersions when all of them matter.
    Outcome<QList<DocumentRec>> read = readDocRows(dwgNo, sheetNo, registerName, 1);
    if (!read)
        return read.failure();
    if (read->isEmpty())
        return std::optional<DocumentRec>();
    return std::optional<DocumentRec>(std::move(read->first()));
}

Outcome<QList<DocumentRec>> fnReadDocVersions(const QString& dwgNo, const QString& sheetNo, QString& registerName)
{
    return readDocRows(dwgNo, sheetNo, registerName, 0);
}

}  // namespace tavro
