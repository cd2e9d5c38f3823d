/*
 * Chooses a workflow for a document and writes the rows that make up its run. subStartDocWorkflow
 * drives the start: it looks up the workflow, gathers the facts of the run in one RunStart and
 * hands them to startIssueRun or startChangeRun, depending on ISSUE. Both draw the id first, then
 * read the states of the path, then write the run's row and last one entry per state, so that an
 * entry is not written before the run it belongs to. The run's row goes to the register named by
 * DBSOURCE, the entries to kMain. Failures travel upwards as an Outcome, except in
 * XnSaveWorkFlowDoc, which shows a box and answers false.
 */
#include "register/startworkflow.h"

#include "datalayer/names.h"
#include "datalayer/registercounters.h"
#include "datalayer/texthelpers.h"
#include "datalayer/users.h"
#include "platform/clock.h"
#include "platform/logger.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "register/registernames.h"

namespace tavro {

using platform::DbConnection;
using platform::Query;

namespace {

const QString kWorkflowDocs = QStringLiteral("WORKFLOWDOCS");
// Serves two columns: the WorkflowState of a run saved without one, and the Signed text of the
// open entries of an issue run.
const QString kPending = QStringLiteral("Pending");

// The trimmed Workflow of the row whose key column equals the key, or empty (also for an empty key).
Outcome<void> workflowNamedBy(const char* table, const char* keyColumn, const QString& key, QString& workflow)
{
    workflow.clear();
    // A blank field of the document names nothing, so no connection is opened and the caller goes
    // on to its next source.
    if (key.isEmpty())
        return {};
    DbTableAccess t(kHalDb, QString::fromLatin1(table));
    if (!t.ok())
        return Outcome<void>::failed(fnAccessFailure(t));
    Query q(t.connection());
    // The key is passed beside the statement as a value and not joined into its text, so quotes in
    // a project or customer name can't change the SQL.
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                    .arg(t.connection().quoteName(QStringLiteral("Workflow")), t.quotedTable(),
                         t.connection().textEquals(QString::fromLatin1(keyColumn))),
                {key}))
        return Outcome<void>::failed(q.error().text);
    // Just the first row counts. No row leaves the workflow empty and is a success, the same
    // answer as a row whose Workflow is blank.
    if (q.next())
        workflow = fnTrimNoNull(q.value(0));
    return {};
}

// Who signs what this start does: the program itself in a START-word run, else the logged-in
// user, else (nobody logged in) the document's author.
QString signerFor(const DocumentRec& doc)
{
    // Tested before the login, so in such a run neither the logged-in user nor DRAWNBY becomes the
    // signer.
    if (platform::isStartWordRun())
        return platform::kProgramTitle;
    const QString user = fnTrimNoNull(currentUser().gstrUserName);
    return user.isEmpty() ? fnTrimNoNull(doc.DRAWNBY) : user;
}

// The run's id from the next number of the counter; fails when no number can be issued, so that
// no run is ever written under an empty or a reused number.
Outcome<void> nextRunId(const char* counter, const QString& suffix, QString& id)
{
    const QString number = GetNumber(QString::fromLatin1(counter));
    if (number.isEmpty())
        return Outcome<void>::failed(QStringLiteral("No %1 number could be issued from the register's counters")
                                         .arg(QString::fromLatin1(counter)));
    // With suffix "A" and number "17" the id is "A-17"; with an empty suffix it is "17", without a
    // leading dash.
    id = suffix.isEmpty() ? number : suffix + QLatin1Char('-') + number;
    return {};
}

}  // namespace

QDateTime fnUnsignedDate() { return QDateTime(QDate(1900, 1, 1), QTime(0, 0)); }

Outcome<void> fnFindDocWorkflow(const DocumentRec& doc, QString& workflow)
{
    // One place to look: the table and column names are literals of this function, and only the
    // key comes from the record.
    struct DocWorkflowSource {
        const char* table;
        const char* keyColumn;
        QString key;
    };
    // In the order of preference.
    const DocWorkflowSource sources[] = {
        {"PROJECTBL", "Project", fnTrimNoNull(doc.PROJECT)},
        {"REGISTERS", "Register", fnTrimNoNull(doc.DRAWINGREGISTER)},
        {"DRGTYPETBL", "Drgtype", fnTrimNoNull(doc.DRGTYPE)},
        {"CUSTOMERTBL", "Customer", fnTrimNoNull(doc.CUSTOMER)},
    };
    workflow.clear();
    // The first source that names a workflow ends the search. If the project's row has a blank
    // Workflow and the register's row says "STD", the answer is "STD" and the document type and
    // customer are not read.
    for (const DocWorkflowSource& source : sources) {
        QString named;
        // A failed read ends the search instead of counting as "names nothing"; otherwise a lost
        // connection on the project would quietly pick the workflow of a source lower in the
        // order.
        if (const Outcome<void> read = workflowNamedBy(source.table, source.keyColumn, source.key, named); !read.ok())
            return read;
        if (!named.isEmpty()) {
            workflow = named;
            return {};
        }
    }
    return {};
}

namespace {

// A run about to start: the document, its workflow and path, and who and what it names.
struct RunStart {
    // A reference, not a copy: the caller's record must outlive this struct, which holds because a
    // RunStart lives only inside subStartDocWorkflow.
    const DocumentRec& doc;
    QString workflow;
    QString path;  // the pre-issue path of an issue run, the post-issue path of a change run
    QString suffix;
    QString signer;
    QString key;
    // Where the run's own row is written; the entries don't use it.
    QString runRegister;
    QDateTime now;
};

// The states of one path as parallel lists: index i in each list speaks of the same state. The
// loops below are bounded by names and index signGroups and positions with the same i, so these
// lists have to stay equally long.
struct PathStates {
    QStringList names, signGroups, notify;
    QList<qint16> positions;
    QList<bool> autoUpstate;
    bool hasStates = false;
};

Outcome<void> readPathStates(const QString& path, PathStates& states)
{
    return fnGetWorkflowPathStates(path, states.names, states.positions, states.signGroups, states.notify,
                                   states.autoUpstate, states.hasStates);
}

// An issue run: the first state is done by the submission itself, the run waits at the second.
Outcome<void> startIssueRun(const RunStart& start, const QString& name, const QString& address, QString& id)
{
    QString link, linkComment;
    bool linked = false;
    if (const Outcome<void> read = fnFindECNForDoc(start.doc, link, linkComment, linked); !read.ok())
        return read;
    // Without a link the LinkDoc column is written empty, whatever the lookup may have left in the
    // text.
    if (!linked)
        link.clear();
    if (const Outcome<void> numbered = nextRunId("ISSUENO", start.suffix, id); !numbered.ok())
        return numbered;
    PathStates states;
    if (const Outcome<void> read = readPathStates(start.path, states); !read.ok())
        return read;
    // The run is set to wait at index 1, so a path with fewer than two states would be read past
    // its end below.
    if (states.names.size() < 2)
        return Outcome<void>::failed(
            QStringLiteral("The workflow path %1 of workflow %2 needs two states at least to start an issue run")
                .arg(platform::typedWord(start.path), start.workflow));

    WorkflowDocRec run;
    run.DocId = id;
    run.Workflow = start.workflow;
    run.WorkPath = start.path;
    run.Type = QStringLiteral("ISN");
    // The run's row describes the second state, the one now waited for, while the submission that
    // completes the first state is recorded in the entries.
    run.Waiting = states.signGroups.at(1);
    run.WorkflowState = states.names.at(1);
    run.ComApply = QStringLiteral("Electronic Submission");
    run.Document = start.key;
    run.LastAction = start.now;
    run.SubMit = start.signer;
    run.DateSubMit = start.now;
    run.LinkDoc = link;
    run.TavroEnabled = true;
    // The workflow's name with "{1}" joined to it: "STD" becomes "STD{1}".
    run.WORKPATHPOS = start.workflow + QStringLiteral("{1}");
    // The cause has already been shown in a box by the call, so the failure returned here names
    // just the run. Returning now keeps entries from being written for a run without a row.
    if (!XnSaveWorkFlowDoc(run, start.runRegister))
        return Outcome<void>::failed(
            QStringLiteral("The workflow document %1 could not be written").arg(platform::typedWord(id)));

    // Joined with plus and not with arg(), so a "%1" inside the name or address stays as it is.
    const QString firstComment =
        QStringLiteral("Electronic Submission by [") + name + QStringLiteral("] {") + address + QLatin1Char('}');
    for (qsizetype i = 0; i < states.names.size(); ++i) {
        const bool first = i == 0;
        // The condition covers both tests: the first state, or a state without a sign group, goes
        // to the signer. With groups "G1", "G2" and an empty third, the three entries stand under
        // the signer, "G2" and the signer.
        const QString by = first || states.signGroups.at(i).isEmpty() ? start.signer : states.signGroups.at(i);
        // The first entry carries the start's time, the submission comment and "Complete"; each
        // later one gets the unsigned date, no comment and "Pending".
        const Outcome<void> written = subSaveWorkflowEntry(
            id, by, states.positions.at(i), first ? start.now : fnUnsignedDate(), first ? firstComment : QString(),
            first ? QStringLiteral("Complete") : kPending, states.names.at(i), kMain);
        if (!written.ok())
            return written;
    }
    return {};
}

// A change-request run: nothing is signed yet; it waits at its first state. A path without
// states is reported and starts nothing (id then empty).
Outcome<void> startChangeRun(const RunStart& start, const QString& changeComment, QString& id)
{
    if (const Outcome<void> numbered = nextRunId("CHANGEREQ", start.suffix, id); !numbered.ok())
        return numbered;
    PathStates states;
    if (const Outcome<void> read = readPathStates(start.path, states); !read.ok())
        return read;
    // Has to come before the writes, which read index 0 of the lists.
    if (states.names.isEmpty()) {
        platform::msgBox(QStringLiteral("The workflow path ") + start.path
                             + QStringLiteral("\r\nhas no states. It is invalid"),
                         platform::MsgButtons::Ok, platform::MsgIcon::Exclamation, platform::kProgramTitle);
        // nextRunId has already filled the id. It is emptied because this path returns success,
        // and the caller would otherwise hand out the id of a run that has no row.
        id.clear();
        return {};
    }
    // Unlike an issue run, the row stands at the first state and waits for the signer, who is also
    // entered as the submitter. Most arguments are texts of the same type, so the compiler won't
    // notice two of them swapped.
    if (const Outcome<void> written =
            subSaveWorkflowDocValues(id, start.workflow, start.path, QStringLiteral("ECR"), false, false, start.signer,
                                     states.names.at(0), changeComment, QString(), start.key, QString(), start.signer,
                                     start.now, QString(), start.now, start.runRegister);
        !written.ok())
        return written;
    states.signGroups[0] = fnTrimNoNull(currentUser().gstrUserName);
    // Every entry starts with the unsigned date and the Signed text "False", where an issue run
    // writes "Pending" for its open states.
    for (qsizetype i = 0; i < states.names.size(); ++i) {
        const Outcome<void> written =
            subSaveWorkflowEntry(id, states.signGroups.at(i), states.positions.at(i), fnUnsignedDate(), QString(),
                                 QStringLiteral("False"), states.names.at(i), kMain);
        if (!written.ok())
            return written;
    }
    return {};
}

}  // namespace

// Works through an order that matters: workflow first, then its paths, then the choice of run,
// with docId set last. A caller tells "no workflow" from "started" by found, since both return
// success.
Outcome<void> subStartDocWorkflow(const DocumentRec& doc, QString& docId, const QString& changeComment, bool& found,
                                  const QString& suffix, const QString& name, const QString& address)
{
    found = false;
    QString workflow;
    if (const Outcome<void> chosen = fnFindDocWorkflow(doc, workflow); !chosen.ok())
        return chosen;
    if (workflow.isEmpty())
        return {};
    // Set before the remaining steps, so a failure after this point still reports that a workflow
    // was chosen.
    found = true;

    QString description, prepath, postpath, supervisor;
    bool defined = false;
    if (const Outcome<void> read = fnGetWorkflowDef(workflow, description, prepath, postpath, supervisor, defined);
        !read.ok())
        return read;
    QString runRegister = fnTrimNoNull(doc.DBSOURCE);
    if (runRegister.isEmpty())
        runRegister = kMain;
    // Anything but "ISSUED" leads to an issue run, an empty ISSUE included. Blanks and case don't
    // matter: " issued " leads to a change run.
    const bool issueRun = fnTrimNoNull(doc.ISSUE).compare(QLatin1String("ISSUED"), Qt::CaseInsensitive) != 0;
    // Filled by position, so the values must keep the order of RunStart's fields. The clock is
    // read once here, which gives the run's row and its first signed entry exactly the same time.
    const RunStart start{doc,
                         workflow,
                         issueRun ? prepath : postpath,
                         suffix,
                         signerFor(doc),
                         fnWorkflowDocKey(doc),
                         runRegister,
                         platform::Clock::now()};
    // The id is built in a local and copied to docId after success, so a start that failed halfway
    // leaves the caller's value alone.
    QString id;
    const Outcome<void> started =
        issueRun ? startIssueRun(start, name, address, id) : startChangeRun(start, changeComment, id);
    if (!started.ok())
        return started;
    docId = id;
    return {};
}

// Tries the whole row in one write and falls back to single columns when that is refused. True
// therefore means that the row exists, not that each column was stored.
[[nodiscard]] bool XnSaveWorkFlowDoc(WorkflowDocRec& run, const QString& registerName)
{
    const auto showError = [](const QString& description) {
        platform::msgBox(QStringLiteral("XnSaveWorkFlowDoc:") + description, platform::MsgButtons::Ok,
                         platform::MsgIcon::Exclamation);
    };
    DbTableAccess t(registerName.isEmpty() ? kMain : registerName, kWorkflowDocs);
    if (!t.ok()) {
        showError(fnAccessFailure(t));
        return false;
    }
    // Changes the caller's record and not a copy, so the caller sees the state that was sent to
    // the table.
    if (run.WorkflowState.isEmpty())
        run.WorkflowState = kPending;

    DbConnection& db = t.connection();
    const KeyWhere where = fnKeyWhere(db, {{"DOCID", run.DocId}});
    const QList<ColumnValue> columns = {
        {"Workflow", fnBoundText(run.Workflow)},
        {"WorkPath", fnBoundText(run.WorkPath)},
        {"Type", fnBoundText(run.Type)},
        {"Complete", DbConnection::toDbBool(run.Complete)},
        {"Rejected", DbConnection::toDbBool(run.Rejected)},
        {"Waiting", run.Waiting + QLatin1Char(' ')},
        {"WorkflowState", fnBoundText(run.WorkflowState)},
        {"ComApply", fnBoundText(run.ComApply)},
        {"ComReject", fnBoundText(run.ComReject)},
        {"Document", fnBoundText(run.Document)},
        {"RedlineDoc", fnBoundText(run.RedlineDoc)},
        {"LastAction", run.LastAction},
        {"SubMit", fnBoundText(run.SubMit)},
        {"DateSubMit", run.DateSubMit},
        {"LinkDoc", fnBoundText(run.LinkDoc)},
        {"TavroEnabled", DbConnection::toDbBool(run.TavroEnabled)},
        {"WORKPATHPOS", fnBoundText(run.WORKPATHPOS)},
    };
    const QList<ColumnValue> key = {{"DocId", fnBoundText(run.DocId)}};
    // The error of this first attempt isn't shown, because the writes below meet the same trouble
    // again and report it by column.
    if (fnUpdateOrInsert(t, where, columns, key))
        return true;
    // A register that lacks a column, or refuses one value, still gets the others: the row of the
    // key first, then each column on its own.
    if (auto kept = fnUpdateOrInsert(t, where, key, {}); !kept) {
        // Without the row there is nothing for the single columns to update, so this is the one
        // write error that ends in false.
        showError(kept.error());
        return false;
    }
    // The row exists by now, so each pass updates one column. If the table lacks TavroEnabled, one
    // box appears for it and the other sixteen columns are still stored.
    for (const ColumnValue& column : columns) {
        if (auto updated = fnUpdateOrInsert(t, where, {column}, key); !updated)
            showError(updated.error());
    }
    return true;
}

// Sends the row in a single write with no fallback to single columns: a refused column fails the
// whole call, and the error is returned instead of shown.
Outcome<void> subSaveWorkflowDocValues(const QString& docId, const QString& workflow, const QString& workPath,
                                       const QString& type, bool complete, bool rejected, const QString& waiting,
                                       const QString& state, const QString& comment, const QString& rejectComment,
                                       const QString& document, const QString& redlineDoc, const QString& submittedBy,
                                       const QDateTime& submitted, const QString& link, const QDateTime& lastAction,
                                       const QString& registerName)
{
    DbTableAccess t(registerName.isEmpty() ? kMain : registerName, kWorkflowDocs);
    if (!t.ok())
        return Outcome<void>::failed(fnAccessFailure(t));
    DbConnection& db = t.connection();
    const KeyWhere where = fnKeyWhere(db, {{"DOCID", docId}});

    // A run already rejected stays rejected.
    bool alreadyRejected = false;
    {
        // The block ends the query's life before the row it has read is written through the same
        // connection.
        Query q(db);
        if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                        .arg(db.quoteName(QStringLiteral("Rejected")), t.quotedTable(), where.sql),
                    where.values))
            return Outcome<void>::failed(q.error().text);
        // A run without a row yet counts as not rejected, so a new row gets the caller's value.
        if (q.next())
            alreadyRejected = DbConnection::fromDbBool(q.value(0));
    }

    QList<ColumnValue> columns = {
        {"Workflow", fnBoundText(workflow)},
        {"WorkPath", fnBoundText(workPath)},
        {"Type", fnBoundText(type)},
        {"Complete", DbConnection::toDbBool(complete)},
    };
    // Leaving the column out is what keeps the stored value: with Rejected true in the table and
    // false passed in, the update doesn't mention Rejected and it stays true.
    if (!alreadyRejected)
        columns.append({"Rejected", DbConnection::toDbBool(rejected)});
    // An empty state becomes "Pending" in the written value alone; the caller's text is constant
    // and stays empty.
    columns += QList<ColumnValue>{
        {"Waiting", fnTrimNoNull(waiting) + QLatin1Char(' ')},
        {"WorkflowState", fnBoundText(state.isEmpty() ? kPending : state)},
        {"ComApply", fnBoundText(comment)},
        {"ComReject", fnBoundText(rejectComment)},
        {"Document", fnBoundText(document)},
        {"RedlineDoc", fnBoundText(redlineDoc)},
        {"LastAction", lastAction},
        {"SubMit", fnBoundText(submittedBy)},
        {"DateSubMit", submitted},
        {"LinkDoc", fnBoundText(link)},
    };
    if (const Outcome<void> upserted = fnUpdateOrInsert(t, where, columns, {{"DocId", fnBoundText(docId)}}); !upserted)
        return Outcome<void>::failed(upserted.error());
    return {};
}

// The signer is part of the row's key. Saving the same run, signer and position again updates the
// entry, while another signer at that position adds a second row and leaves the first. One signer
// at two positions has two rows.
Outcome<void> subSaveWorkflowEntry(const QString& docId, const QString& signer, qint16 position,
                                   const QDateTime& signDate, const QString& comment, const QString& signedState,
                                   const QString& stateName, const QString& registerName)
{
    DbTableAccess t(registerName.isEmpty() ? kMain : registerName, QStringLiteral("WORKFLOWENTRIES"));
    if (!t.ok())
        return Outcome<void>::failed(fnAccessFailure(t));
    // The position is added by hand to what fnKeyWhere built. The condition and its value must be
    // appended together and both at the end, because each "?" takes its value by order.
    KeyWhere where = fnKeyWhere(t.connection(), {{"DOCID", docId}, {"SIGNBY", signer}});
    where.sql += QStringLiteral(" AND %1 = ?").arg(t.connection().quoteName(QStringLiteral("Position")));
    where.values << int(position);
    // SignBy and Position are repeated among the columns so that a newly added row carries them;
    // on an update they rewrite the values the row was found by.
    const Outcome<void> upserted = fnUpdateOrInsert(t, where,
                                                    {{"SignBy", fnBoundText(signer)},
                                                     {"Position", int(position)},
                                                     {"SignDate", signDate},
                                                     {"Comment", fnBoundText(comment)},
                                                     {"Signed", fnBoundText(signedState)},
                                                     {"StateName", fnBoundText(stateName)}},
                                                    {{"DocId", fnBoundText(docId)}});
    if (!upserted)
        return Outcome<void>::failed(upserted.error());
    return {};
}

}  // namespace tavro
