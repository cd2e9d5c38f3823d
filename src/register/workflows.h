#pragma once
// The register's approval workflows as the server reads them.
//
// A workflow (WORKFLOWS) has a name, two paths of states and a supervisor; the states of a path
// are the WORKFLOWPATHS rows sharing its NAME, always taken in ascending StatePos. One run of a
// workflow is a workflow document (WORKFLOWDOCS); each state of a run is a workflow entry
// (WORKFLOWENTRIES, the rows sharing the run's DocId). The register defines the workflows and
// signs the states; the server starts runs, takes documents out of them and reads them.
//
// A run names its documents in its DOCUMENT column by the document key DWGNO "," SHEETNO ","
// DBSOURCE; several keys are joined by ";". A document's runs are those whose list holds its key
// as one whole entry (compared without regard to case): never as part of a longer key, so a
// drawing number ending with another one does not reach that one's runs.
//
// List results are parallel lists indexed from 0, one element per row in the order of the
// query; a reader that finds rows makes each list exactly that long.

#include "register/documentrec.h"
#include "register/registerquery.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

// One WORKFLOWS row. The caller sets Name before reading.
struct WorkflowRec {
    QString Name;
    QString Description;
    QString Prepath;  // the path a document runs through until it is issued
    QString Postpath;  // the path a change to an issued document runs through
    QString Supervisor;  // user or group told of overdue states
};

// One WORKFLOWPATHS row: one state of a path.
struct PathStateRec {
    QString Name;  // the path
    QString StateName;
    qint16 StatePos = 0;
    QString StateSignGroup;  // user or group that signs the state
    QString Notify;
    bool AutoUpstate = false;
    qint16 PROMPTDAYS = 0;  // days before the state falls due at which its signer is prompted
    qint16 TIMESPANDAYS = 0;  // days the state may take
};

// One WORKFLOWDOCS row: one run of a workflow.
struct WorkflowDocRec {
    QString DocId;
    QString Workflow;
    QString WorkPath;
    QString Type;  // "ISN" issue, "ECR" change request, "ECN" change note
    bool Complete = false;
    bool Rejected = false;
    QString Waiting;  // user or group whose signature the run waits for
    QString WorkflowState;  // name of the current state
    QString ComApply;
    QString ComReject;
    QString Document;  // the document key or keys
    QString RedlineDoc;
    QDateTime LastAction;
    QString SubMit;  // who started the run
    QDateTime DateSubMit;
    QString LinkDoc;  // id of a linked run: the change note that an issue carries out
    bool TavroEnabled = false;  // started by the server; only such runs are prompted
    QString WORKPATHPOS;  // workflow name followed by the current state's index in braces
};

// The document key: DWGNO "," SHEETNO "," DBSOURCE, each cleaned, "MAIN" for an empty source.
QString fnWorkflowDocKey(const QString& dwgNo, const QString& sheetNo, const QString& dbSource);
QString fnWorkflowDocKey(const DocumentRec& doc);

// SQL that is true when the column's ";"-joined list holds the key as one whole entry (compared
// without regard to case), and the values it binds, in order.
QString fnWholeEntryCondition(const platform::DbConnection& db, const QString& column);
QVariantList fnWholeEntryValues(const QString& key);

// A date and time as the register shows it in text: "dd/mm/yyyy", followed by " hh:nn:ss"
// when the time is not midnight ("01/01/1900" for a state not yet signed).
QString fnRegisterDateText(const QDateTime& value);

// --- readers that leave their errors to the caller ---------------------------------------------

// One workflow by name, from the main register. An empty name is not looked up. Found: the outs
// hold the row's trimmed values; not found: they keep what they held.
Outcome<void> fnGetWorkflowDef(const QString& name, QString& description, QString& prepath, QString& postpath,
                               QString& supervisor, bool& found);

// The states of one path in ascending StatePos, trimmed. Nothing found leaves the lists alone.
// A null StatePos or AutoUpstate is an error.
Outcome<void> fnGetWorkflowPathStates(const QString& path, QStringList& stateNames, QList<qint16>& positions,
                                      QStringList& signGroups, QStringList& notify, QList<bool>& autoUpstate,
                                      bool& found);

// The entries of one run in Position order from the register (an empty name becomes "MAIN" in
// the caller's variable). Texts trimmed; sign dates as fnRegisterDateText gives them. Nothing
// found leaves the lists alone. A null Position or SignDate is an error.
Outcome<void> fnGetWorkflowEntries(const QString& docId, QList<qint16>& positions, QStringList& stateNames,
                                   QStringList& signers, QStringList& signDates, QStringList& comments,
                                   QStringList& signedStates, bool& found, QString& registerName);

// Appends the ids of the document's runs (in its own register, "MAIN" for an empty DBSOURCE), in
// DocId text order, to the ";"-joined list, which is not cleared first. A type filter other than
// "ALL" or empty (compared with exact case) takes only runs of that type.
Outcome<void> ReturnWorkflowDocIds(const DocumentRec& doc, const QString& typeFilter, QString& idList);

// The change note ("ECN" run of the main register) naming the document by its TMPOS in place of
// the drawing number: the first in DocId order. An empty TMPOS is not looked up.
Outcome<void> fnFindECNForDoc(const DocumentRec& doc, QString& docId, QString& comment, bool& found);

// The runs naming the document, in DocId text order (an id ending in 10 before one ending in 9).
// None: found false and each list one empty element; so too a query that fails, which is also the
// failure. A value that can't be read leaves its element empty.
Outcome<void> fnGetDocWorkflows(QStringList& docIds, QStringList& states, QStringList& waiting, QList<bool>& complete,
                                QList<QDateTime>& lastActions, QStringList& types, const DocumentRec& doc, bool& found);

// --- readers that show their errors -------------------------------------------------------------

// The workflow of the WORKFLOWS row of the name (untrimmed), its values untrimmed; nothing when
// there is none. A column that can't be read shows a box "XnReadWorkFlow:<description>" and
// leaves its field empty; a table that can't be read shows that box and fails, never taken for a
// workflow that is not there.
Outcome<std::optional<WorkflowRec>> XnReadWorkFlow(const QString& name);

// One state of a path by name (compared without regard to case, neither side trimmed); nothing
// when the path has no such state. Every row is walked: when a name stands twice, the state with
// the higher StatePos is answered. Errors show a box "XnReadWorkFlowPathState:<description>"; a
// table that can't be read also fails.
Outcome<std::optional<PathStateRec>> XnReadWorkFlowPathState(const QString& path, const QString& stateName);

}  // namespace tavro
