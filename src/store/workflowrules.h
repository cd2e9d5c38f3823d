#pragma once
// Workflow assignment rules: the operator's list in WORKFLOWRULES (server database, logical name
// TAVRODB). Each rule tests a value of the submission ("SUB") or the application ("APP") and
// names the register project a matching submission is filed under; the ID order is the order of
// precedence.

#include "platform/outcome.h"
#include "store/mapentries.h"

#include <QList>
#include <QString>

namespace tavro {

struct WorkflowRuleRecord {
    qint16 ID = 0;  // the rule's position in gudtWorkflowRules, not the stored ID
    QString FIELDFROM;  // "SUB" or "APP"
    QString FIELDNAME;  // a submission field name, or "APPTYPE"
    QString OPERATOR;  // "EQUALS", "CONTAINS", "=", ">" or "<"
    QString VALUE;
    QString PROJECT;
};

// The loaded rules; never empty once loaded (an empty table gives one empty element).
QList<WorkflowRuleRecord>& gudtWorkflowRules();
void resetWorkflowRules();

// Replaces gudtWorkflowRules by the rows of WORKFLOWRULES ordered by ID: element i is the i-th row
// with ID = i; Null texts read as empty. An empty table, or one that can't be read, gives a single
// empty element. Failures are logged as "LoadAllWorkflowRules:<description>"; a field that can't
// be read stays empty.
void LoadAllWorkflowRules();

// The statements of the rules page (key ID; see store/mapentries.h): the column list, and the
// rule upsert, which also stores an empty rule under each missing ID below the record's.
const NumberedTable& workflowRulesTable();  // FIELDFROM, FIELDNAME, OPERATOR, VALUE, PROJECT
Outcome<void> subSaveWorkflowRule(const WorkflowRuleRecord& rule);

}  // namespace tavro
