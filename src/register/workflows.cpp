/*
 * Looks up workflows, path states, runs and run entries with bound queries, and builds the
 * document key and the SQL that finds a key inside a run's DOCUMENT list. Finding runs follows one
 * chain: a document becomes a key, the key becomes four bound values, and runsNamingKeySql puts
 * the matching condition into the query. One group of readers returns its errors and reports a hit
 * through found; the other also shows a message box and answers an optional record. Nothing is
 * kept between calls, as each reader opens its own table access and query.
 */
#include "register/workflows.h"

#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "register/registernames.h"

#include <QSqlRecord>

#include <optional>

namespace tavro {

using platform::DbConnection;
using platform::Query;

namespace {

const QString kWorkflows = QStringLiteral("WORKFLOWS");
const QString kPaths = QStringLiteral("WORKFLOWPATHS");
const QString kDocs = QStringLiteral("WORKFLOWDOCS");
const QString kEntries = QStringLiteral("WORKFLOWENTRIES");

// The old provider's words for a column that isn't there.
const QString kNoColumn =
    QStringLiteral("Item cannot be found in the collection corresponding to the requested name or ordinal.");

// Picks the register in which a document's runs are looked up. A null or blank DBSOURCE falls back
// to the main one, by the same rule as the source part of the document key.
QString registerOf(const DocumentRec& doc)
{
    const QString source = fnTrimNoNull(doc.DBSOURCE);
    return source.isEmpty() ? kMain : source;
}

// Null, text that is no number and a number outside 16 bits all give nothing. The range is tested
// before the cast, so 32768 is turned down and does not wrap to -32768.
std::optional<qint16> workflowInt16(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok || number < -32768 || number > 32767)
        return std::nullopt;
    return static_cast<qint16>(number);
}

// Keeps null apart from false, because the callers treat it differently: fnGetWorkflowPathStates
// fails on it, while fnGetDocWorkflows takes it as false.
std::optional<bool> toBool(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    return DbConnection::fromDbBool(value);
}

// A value that does not convert to a valid date gives nothing, just as a null does, so callers
// have one case to handle.
std::optional<QDateTime> toDateTime(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    const QDateTime at = value.toDateTime();
    if (!at.isValid())
        return std::nullopt;
    return at;
}

// A text column as the readers take it: null or missing gives the empty text.
QString textOf(const Query& q, const char* column) { return q.value(QString::fromLatin1(column)).toString(); }
QString trimmedOf(const Query& q, const char* column) { return fnTrimNoNull(q.value(QString::fromLatin1(column))); }

// Asks the result for its column names, so the query must have been executed first. The readers
// that use it select *, which means a column absent from the table shows up here and not as a
// failed query.
[[nodiscard]] bool hasColumn(Query& q, const char* column)
{
    return q.raw().record().indexOf(QString::fromLatin1(column)) >= 0;
}

// The runs of one register whose DOCUMENT list holds the key as a whole entry, in DocId order.
QString runsNamingKeySql(const DbTableAccess& t, const QString& columns, const QString& extraCondition = {})
{
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                      .arg(columns, t.quotedTable(), fnWholeEntryCondition(t.connection(), QStringLiteral("DOCUMENT")));
    // The extra condition comes after the four placeholders of the whole-entry test. A value it
    // binds must therefore be appended after those from fnWholeEntryValues.
    if (!extraCondition.isEmpty())
        sql += QStringLiteral(" AND ") + extraCondition;
    return sql + QStringLiteral(" ORDER BY ") + t.connection().quoteName(QStringLiteral("DOCID"));
}

void showReadBox(const char* routine, const QString& description)
{
    platform::msgBox(QString::fromLatin1(routine) + QLatin1Char(':') + description, platform::MsgButtons::Ok,
                     platform::MsgIcon::Exclamation);
}

// The box of a reader that shows its errors, and the failure it answers.
Failure readerFailed(const char* routine, const QString& description)
{
    // The failure carries the same text the box has just shown, so a caller that displays it again
    // repeats the message.
    showReadBox(routine, description);
    return Failure::of(Fault::Database, QString::fromLatin1(routine) + QLatin1Char(':') + description);
}

}  // namespace

// Each part is trimmed before joining, since keys are matched as whole texts and a stray space
// would miss the run. For example " A1 ", "2" and an empty source give "A1,2,MAIN".
QString fnWorkflowDocKey(const QString& dwgNo, const QString& sheetNo, const QString& dbSource)
{
    QString source = fnTrimNoNull(dbSource);
    if (source.isEmpty())
        source = kMain;
    return fnTrimNoNull(dwgNo) + QLatin1Char(',') + fnTrimNoNull(sheetNo) + QLatin1Char(',') + source;
}

QString fnWorkflowDocKey(const DocumentRec& doc) { return fnWorkflowDocKey(doc.DWGNO, doc.SHEETNO, doc.DBSOURCE); }

// An entry can stand in four places in the list: alone, first, last or in the middle. The equality
// covers the first case and the three LIKE tests the others, so four values must be bound, in the
// order fnWholeEntryValues gives them.
QString fnWholeEntryCondition(const DbConnection& db, const QString& column)
{
    const QString like = db.textLike(column);
    return QStringLiteral("(%1 OR %2 OR %2 OR %2)").arg(db.textEquals(column), like);
}

// For the key "A1,1,MAIN" the values are "A1,1,MAIN", "A1,1,MAIN;%", "%;A1,1,MAIN" and
// "%;A1,1,MAIN;%". The semicolons keep "BA1,1,MAIN" from matching. The key is escaped for the
// three patterns so that a % or _ in a drawing number is not a wildcard; the first value stays as
// it is because it is compared for equality.
QVariantList fnWholeEntryValues(const QString& key)
{
    const QString literal = DbConnection::escapeLike(key);
    return {key, literal + QStringLiteral(";%"), QStringLiteral("%;") + literal,
            QStringLiteral("%;") + literal + QStringLiteral(";%")};
}

// An invalid date gives an empty text. 5 March 2024 at 14:30 gives "05/03/2024 14:30:00", and the
// same day at midnight just "05/03/2024".
QString fnRegisterDateText(const QDateTime& value)
{
    if (!value.isValid())
        return {};
    QString text = value.date().toString(QStringLiteral("dd/MM/yyyy"));
    if (value.time() != QTime(0, 0))
        text += value.time().toString(QStringLiteral(" HH:mm:ss"));
    return text;
}

// --- readers that leave their errors to the caller ---------------------------------------------

Outcome<void> fnGetWorkflowDef(const QString& name, QString& description, QString& prepath, QString& postpath,
                               QString& supervisor, bool& found)
{
    // Cleared before the first return, so a true left over from an earlier call can't outlive an
    // empty name, a failure or a missing row.
    found = false;
    if (name.isEmpty())
        return {};
    DbTableAccess t(kHalDb, kWorkflows);
    if (!t.ok())
        return Outcome<void>::failed(fnAccessFailure(t));
    Query q(t.connection());
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2")
                    .arg(t.quotedTable(), t.connection().textEquals(QStringLiteral("NAME"))),
                {name}))
        return Outcome<void>::failed(q.error().text);
    // No such workflow is a success with found still false. Callers must test both the outcome and
    // found before using the texts.
    if (!q.next())
        return {};
    description = trimmedOf(q, "Description");
    prepath = trimmedOf(q, "Prepath");
    postpath = trimmedOf(q, "Postpath");
    supervisor = trimmedOf(q, "Supervisor");
    found = true;
    return {};
}

Outcome<void> fnGetWorkflowPathStates(const QString& path, QStringList& stateNames, QList<qint16>& positions,
                                      QStringList& signGroups, QStringList& notify, QList<bool>& autoUpstate,
                                      bool& found)
{
    found = false;
    DbTableAccess t(kHalDb, kPaths);
    if (!t.ok())
        return Outcome<void>::failed(fnAccessFailure(t));
    Query q(t.connection());
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY %3")
                    .arg(t.quotedTable(), t.connection().textEquals(QStringLiteral("NAME")),
                         t.connection().quoteName(QStringLiteral("STATEPOS"))),
                {path}))
        return Outcome<void>::failed(q.error().text);

    // Rows are gathered in local lists and handed over only once all of them have been read. A bad
    // row halfway through therefore leaves the caller's lists as they were, not partly filled.
    QStringList names, groups, notes;
    QList<qint16> places;
    QList<bool> autos;
    while (q.next()) {
        const auto position = workflowInt16(q.value(QStringLiteral("StatePos")));
        const auto automatic = toBool(q.value(QStringLiteral("AutoUpstate")));
        // One unusable row fails the whole path. Skipping it would give a path that lacks a state
        // without the caller knowing.
        if (!position || !automatic)
            return Outcome<void>::failed(kInvalidUseOfNullText);
        names << trimmedOf(q, "StateName");
        places << *position;
        groups << trimmedOf(q, "StateSignGroup");
        notes << trimmedOf(q, "Notify");
        autos << *automatic;
    }
    if (names.isEmpty())
        return {};
    stateNames = names;
    positions = places;
    signGroups = groups;
    notify = notes;
    autoUpstate = autos;
    found = true;
    return {};
}

Outcome<void> fnGetWorkflowEntries(const QString& docId, QList<qint16>& positions, QStringList& stateNames,
                                   QStringList& signers, QStringList& signDates, QStringList& comments,
                                   QStringList& signedStates, bool& found, QString& registerName)
{
    found = false;
    if (registerName.isEmpty())
        registerName = kMain;
    DbTableAccess t(registerName, kEntries);
    if (!t.ok())
        return Outcome<void>::failed(fnAccessFailure(t));
    Query q(t.connection());
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY %3")
                    .arg(t.quotedTable(), t.connection().textEquals(QStringLiteral("DOCID")),
                         t.connection().quoteName(QStringLiteral("POSITION"))),
                {docId}))
        return Outcome<void>::failed(q.error().text);

    // Local lists again, for the same reason as in fnGetWorkflowPathStates: the six outs change
    // together after the last row, or not at all.
    QList<qint16> places;
    QStringList names, by, dates, notes, states;
    while (q.next()) {
        const auto position = workflowInt16(q.value(QStringLiteral("Position")));
        const auto signedAt = toDateTime(q.value(QStringLiteral("SignDate")));
        // A SignDate that is not a valid date fails here with the same text as a null one, because
        // toDateTime does not tell them apart.
        if (!position || !signedAt)
            return Outcome<void>::failed(kInvalidUseOfNullText);
        places << *position;
        names << trimmedOf(q, "StateName");
        by << trimmedOf(q, "SignBy");
        dates << fnRegisterDateText(*signedAt);
        notes << trimmedOf(q, "Comment");
        states << trimmedOf(q, "Signed");
    }
    if (places.isEmpty())
        return {};
    positions = places;
    stateNames = names;
    signers = by;
    signDates = dates;
    comments = notes;
    signedStates = states;
    found = true;
    return {};
}

Outcome<void> ReturnWorkflowDocIds(const DocumentRec& doc, const QString& typeFilter, QString& idList)
{
    DbTableAccess t(registerOf(doc), kDocs);
    if (!t.ok())
        return Outcome<void>::failed(fnAccessFailure(t));
    QVariantList values = fnWholeEntryValues(fnWorkflowDocKey(doc));
    QString typeCondition;
    // "ALL" and the empty filter add no condition and no value. For any other filter both are
    // added together, which keeps the number of placeholders equal to the number of bound values.
    if (typeFilter != QLatin1String("ALL") && !typeFilter.isEmpty()) {
        typeCondition = t.connection().textEquals(QStringLiteral("TYPE"));
        values << typeFilter;
    }
    const QString columns = QStringLiteral("%1, %2, %3")
                                .arg(t.connection().quoteName(QStringLiteral("DOCID")),
                                     t.connection().quoteName(QStringLiteral("DOCUMENT")),
                                     t.connection().quoteName(QStringLiteral("TYPE")));
    Query q(t.connection());
    if (!q.exec(runsNamingKeySql(t, columns, typeCondition), values))
        return Outcome<void>::failed(q.error().text);
    while (q.next()) {
        const QString id = fnTrimNoNull(q.value(0));
        // The separator goes in only when the list already holds something: an empty list and the
        // runs 12 and 15 give "12;15", and a list that came in as "7" becomes "7;12;15".
        idList = idList.isEmpty() ? id : idList + QLatin1Char(';') + id;
    }
    return {};
}

Outcome<void> fnFindECNForDoc(const DocumentRec& doc, QString& docId, QString& comment, bool& found)
{
    found = false;
    const QString changeNote = fnTrimNoNull(doc.TMPOS);
    if (changeNote.isEmpty())
        return {};
    DbTableAccess t(kHalDb, kDocs);
    if (!t.ok())
        return Outcome<void>::failed(fnAccessFailure(t));
    // The key takes TMPOS as its drawing number but keeps the document's own sheet and source.
    // With TMPOS "CN7", sheet "1" and an empty source, the search is for "CN7,1,MAIN".
    QVariantList values = fnWholeEntryValues(fnWorkflowDocKey(changeNote, doc.SHEETNO, doc.DBSOURCE));
    values << QStringLiteral("ECN");
    Query q(t.connection());
    if (!q.exec(runsNamingKeySql(t, QStringLiteral("*"), t.connection().textEquals(QStringLiteral("TYPE"))), values))
        return Outcome<void>::failed(q.error().text);
    // The query is ordered by DOCID, so the first row is the answer and later matches are not
    // looked at.
    if (!q.next())
        return {};
    docId = trimmedOf(q, "DocId");
    comment = trimmedOf(q, "ComApply");
    found = true;
    return {};
}

// Unlike the other readers, this one writes its outs on every path, a failure included. Errors are
// therefore stored in result and returned at the end instead of leaving early.
Outcome<void> fnGetDocWorkflows(QStringList& docIds, QStringList& states, QStringList& waiting, QList<bool>& complete,
                                QList<QDateTime>& lastActions, QStringList& types, const DocumentRec& doc, bool& found)
{
    found = false;
    QStringList ids, stateNames, waits, kinds;
    QList<bool> done;
    QList<QDateTime> actions;
    Outcome<void> result;
    {
        DbTableAccess t(registerOf(doc), kDocs);
        if (!t.ok()) {
            result = Failure::of(Fault::Database, QStringLiteral("fnGetDocWorkflows:") + fnAccessFailure(t));
        } else {
            Query q(t.connection());
            if (!q.exec(runsNamingKeySql(t, QStringLiteral("*")), fnWholeEntryValues(fnWorkflowDocKey(doc)))) {
                result = Failure::of(Fault::Database, QStringLiteral("fnGetDocWorkflows:") + q.error().text);
            } else {
                while (q.next()) {
                    ids << trimmedOf(q, "DocId");
                    // Nulls are replaced and not skipped, so that each row adds one element to
                    // each of the six lists and an index means the same run in all of them.
                    done << toBool(q.value(QStringLiteral("Complete"))).value_or(false);
                    stateNames << trimmedOf(q, "WorkflowState");
                    waits << trimmedOf(q, "Waiting");
                    actions << toDateTime(q.value(QStringLiteral("LastAction"))).value_or(QDateTime());
                    kinds << trimmedOf(q, "Type");
                }
            }
        }
    }
    found = !ids.isEmpty();
    // After this block the lists have one element both for a single run and for none. Only found
    // tells these apart, so callers must not go by the length.
    if (!found) {
        ids = stateNames = waits = kinds = QStringList{QString()};
        done = {false};
        actions = {QDateTime()};
    }
    docIds = ids;
    states = stateNames;
    waiting = waits;
    complete = done;
    lastActions = actions;
    types = kinds;
    return result;
}

// --- readers that show their errors -------------------------------------------------------------

Outcome<std::optional<WorkflowRec>> XnReadWorkFlow(const QString& name)
{
    static const char* kRoutine = "XnReadWorkFlow";
    DbTableAccess t(kHalDb, kWorkflows);
    if (!t.ok())
        return readerFailed(kRoutine, fnAccessFailure(t));
    Query q(t.connection());
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2")
                    .arg(t.quotedTable(), t.connection().textEquals(QStringLiteral("NAME"))),
                {name}))
        return readerFailed(kRoutine, q.error().text);
    if (!q.next())
        return std::optional<WorkflowRec>();
    WorkflowRec workflow;
    // Name takes the text that was searched for, not the stored one, so it keeps the caller's
    // spelling where the register's comparison ignores case.
    workflow.Name = name;
    // A missing column does not end the read: the box is shown, the field stays empty and the next
    // column is tried. Several boxes can thus appear for one call that still succeeds. A null
    // value gives an empty text without a box.
    const auto copy = [&q](const char* column, QString& field) {
        if (hasColumn(q, column))
            field = textOf(q, column);
        else
            showReadBox(kRoutine, kNoColumn);
    };
    copy("Description", workflow.Description);
    copy("Prepath", workflow.Prepath);
    copy("Postpath", workflow.Postpath);
    copy("Supervisor", workflow.Supervisor);
    return std::optional<WorkflowRec>(workflow);
}

Outcome<std::optional<PathStateRec>> XnReadWorkFlowPathState(const QString& path, const QString& stateName)
{
    static const char* kRoutine = "XnReadWorkFlowPathState";
    DbTableAccess t(kHalDb, kPaths);
    if (!t.ok())
        return readerFailed(kRoutine, fnAccessFailure(t));
    Query q(t.connection());
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY %3")
                    .arg(t.quotedTable(), t.connection().textEquals(QStringLiteral("NAME")),
                         t.connection().quoteName(QStringLiteral("STATEPOS"))),
                {path}))
        return readerFailed(kRoutine, q.error().text);
    const auto copyText = [&q](const char* column, QString& field) {
        if (hasColumn(q, column))
            field = textOf(q, column);
        else
            showReadBox(kRoutine, kNoColumn);
    };
    // Shows a box both for a missing column and for a null or out-of-range number. Either way the
    // field keeps what it held, which is 0 unless an earlier matching row has set it.
    const auto copyNumber = [&q](const char* column, qint16& field) {
        if (!hasColumn(q, column)) {
            showReadBox(kRoutine, kNoColumn);
            return;
        }
        if (const auto number = workflowInt16(q.value(QString::fromLatin1(column))))
            field = *number;
        else
            showReadBox(kRoutine, kInvalidUseOfNullText);
    };
    // One record serves all matching rows. With the same name at StatePos 2 and 5, the row at 5
    // overwrites the one at 2, except for a value that can't be read from the later row, where the
    // earlier one stays.
    PathStateRec state;
    bool found = false;
    while (q.next()) {
        // The name is compared here and not in the SQL, which fetches all states of the path.
        // Spaces count, so "Check " does not match "Check".
        if (textOf(q, "StateName").compare(stateName, Qt::CaseInsensitive) != 0)
            continue;
        copyText("Name", state.Name);
        copyText("StateName", state.StateName);
        copyNumber("StatePos", state.StatePos);
        copyText("StateSignGroup", state.StateSignGroup);
        copyText("Notify", state.Notify);
        if (!hasColumn(q, "AutoUpstate"))
            showReadBox(kRoutine, kNoColumn);
        else if (const auto automatic = toBool(q.value(QStringLiteral("AutoUpstate"))))
            state.AutoUpstate = *automatic;
        else
            showReadBox(kRoutine, kInvalidUseOfNullText);
        copyNumber("PROMPTDAYS", state.PROMPTDAYS);
        copyNumber("TIMESPANDAYS", state.TIMESPANDAYS);
        // Set even when some columns could not be read, so the caller gets a record with defaults
        // in those fields after the boxes have been shown.
        found = true;
    }
    if (!found)
        return std::optional<PathStateRec>();
    return std::optional<PathStateRec>(state);
}

}  // namespace tavro
