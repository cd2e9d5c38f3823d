#pragma once
// Putting a newly registered document into the register's workflow: the workflow is chosen by the
// document's project, register, document type or customer; a run is numbered from a register
// counter, its WORKFLOWDOCS row written, and one WORKFLOWENTRIES row per state of its path.
//
// A document not yet issued gets an issue run ("ISN") over the workflow's Prepath: its first state
// is signed at once as done by the electronic submission and the run waits at the second. An
// issued document gets a change-request run ("ECR") over the Postpath with no state signed.
//
// The signer is the logged-in user; in a run started with a START word it is the program itself
// ("Tavro Server"), never a name that came in with a package; otherwise, with nobody logged in,
// the document's author. Nothing holds a transaction: rows written before a failure stay.

#include "register/documentrec.h"
#include "register/registerquery.h"
#include "register/workflows.h"

#include <QDateTime>
#include <QString>

namespace tavro {

// The date of a state not yet signed: 1 January 1900.
QDateTime fnUnsignedDate();

// The workflow for the document: the first named, in this order, by its project (PROJECTBL), its
// register (REGISTERS), its document type (DRGTYPETBL) and its customer (CUSTOMERTBL); empty
// when none names one.
Outcome<void> fnFindDocWorkflow(const DocumentRec& doc, QString& workflow);

// Starts the document's run. found: a workflow was chosen (also when a later step failed); none
// is no error and writes nothing. docId: the new run's id, suffix "-" number (the number alone
// for an empty suffix); the empty text when a change-request path has no states (a box says so
// and nothing is written); untouched when no workflow was found or a step failed. The change
// comment serves only a change-request run, name and address only an issue run's first entry
// ("Electronic Submission by [name] {address}"). An issue path needs two states at least; a
// number that can't be issued, or a shorter path, fails the start before anything is written.
Outcome<void> subStartDocWorkflow(const DocumentRec& doc, QString& docId, const QString& changeComment, bool& found,
                                  const QString& suffix, const QString& name, const QString& address);

// Adds or updates the run's WORKFLOWDOCS row (an empty register name means the main register)
// with every column of the record; an empty WorkflowState becomes "Pending" in the caller's
// record; Waiting is written with one blank after it. A column that can't be written shows
// "XnSaveWorkFlowDoc:<description>" and the others are still written. False when the row could
// not be found or added.
[[nodiscard]] bool XnSaveWorkFlowDoc(WorkflowDocRec& run, const QString& registerName);

// The same row write from separate values, without TavroEnabled and WORKPATHPOS (a new row keeps
// the table's defaults for them). Rejected is written only while the row is not rejected yet;
// Waiting is written cleaned and followed by one blank.
Outcome<void> subSaveWorkflowDocValues(const QString& docId, const QString& workflow, const QString& workPath,
                                       const QString& type, bool complete, bool rejected, const QString& waiting,
                                       const QString& state, const QString& comment, const QString& rejectComment,
                                       const QString& document, const QString& redlineDoc, const QString& submittedBy,
                                       const QDateTime& submitted, const QString& link, const QDateTime& lastAction,
                                       const QString& registerName);

// Adds or updates the WORKFLOWENTRIES row of the run, signer and position.
Outcome<void> subSaveWorkflowEntry(const QString& docId, const QString& signer, qint16 position,
                                   const QDateTime& signDate, const QString& comment, const QString& signedState,
                                   const QString& stateName, const QString& registerName);

}  // namespace tavro
