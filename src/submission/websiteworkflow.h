#pragma once
// The web-site workflow document: how far one application's register workflow has come, as the
// office's web site reads it. The file is <central>/QVX/Temp/<reference>.XML, named from the
// submission's portal reference once that reference has passed the package reference check
// (submission/keys.h); it is UTF-16 with a byte-order mark, as its declaration says, without
// indentation:
//
//   <?xml version="1.0" encoding="UTF-16"?>
//   <NimbraWorkflow1.0>
//     <ApplicationDetails> KvNSUBID CreateDate SUBNO BOID TAVRO-VERSION LA-ID STATUS-ID </ApplicationDetails>
//     <Details> StatusNo Description EventDateTime Signed SignedBy Comments BOSComments VersionNo </Details>
//     ... one Details per state, in Position order
//   </NimbraWorkflow1.0>
//
// Every element is a typed field of type STRING (datalayer/xmlfields.h).

#include "mail/mailsession.h"
#include "platform/outcome.h"
#include "register/documentrec.h"
#include "submission/lookups.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

// The states of one workflow run as the register's reader gives them (parallel lists, Position
// order; register/workflows.h fnGetWorkflowEntries).
struct WorkflowStates {
    QList<qint16> positions;
    QStringList stateNames;
    QStringList signBy;
    QStringList signDates;
    QStringList comments;
    QStringList signedStates;
};

// A submission's application form in the register and the states of its first workflow run
// (lowest DocId), as the web-site update and the decision document read them.
struct FormWorkflow {
    RegisterDocKey form;  // empty dwgNo: the form is not in the register
    DocumentRec document;
    bool documentFound = false;
    bool hasRuns = false;  // the form is in at least one workflow run
    bool complete = false;  // the first run is complete
    bool hasEntries = false;  // the first run has states
    WorkflowStates states;
};

// Reads the form, its workflow runs and the first run's states; what is not there stays empty.
// A failed read of the form's register, its runs or the states is the failure.
Outcome<FormWorkflow> fnReadFormWorkflow(const QString& subId);

// The workflow file of a portal reference, or nothing when the reference is not one a package
// may carry (the refusal is logged) or the central folder is not known.
std::optional<QString> fnWebsiteWFPath(const QString& kvnRef);

// Writes the document to the path, replacing any file of that name, whole or not at all. The
// states are taken up to the first one without a name. statusText is "4" for a complete
// workflow, "3" otherwise. False, with "CreateWebsiteWFXML:<description>" logged, when the file
// was not written; an empty path writes nothing (false, not logged).
[[nodiscard]] bool CreateWebsiteWFXML(const QString& path, const QString& kvnRef, const QString& subId,
                                      const QString& bcRef, const QString& statusText, const WorkflowStates& states);

// Writes the web-site workflow XML of the submission's application form
// and hands it to SendWebsiteConfirmation. A failure when the form is not in the register (an
// ERRORLOG row of type TRACKING), has no workflow, the submission's reference can't name the file,
// the file was not written, or the confirmation failed. The mail is keyed by onceKey when given.
Outcome<void> fnCreateWebsiteWFUpdate(const QString& subId, OnNotSent onNotSent = OnNotSent::StayQueued,
                                      const QString& onceKey = {});

}  // namespace tavro
