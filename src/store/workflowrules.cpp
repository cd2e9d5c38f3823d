/*
 * Holds the workflow rules in one file-level list that callers get by reference, and stores single
 * rules in the table. LoadAllWorkflowRules rebuilds the list from WORKFLOWRULES;
 * subSaveWorkflowRule writes to the table without touching the list, so a load must follow before
 * a saved rule appears there.
 */
#include "store/workflowrules.h"

#include "datalayer/connections.h"
#include "platform/db.h"
#include "store/statuslog.h"

#include <QSqlRecord>

#include <limits>

namespace tavro {

using platform::Query;

namespace {

QList<WorkflowRuleRecord> g_rules;

struct RuleField {
    const char* column;
    QString WorkflowRuleRecord::*field;
};

// The loader finds these columns by name, so their order here is free, unlike that of the lists
// used for saving.
constexpr RuleField kFields[] = {
    {"FIELDFROM", &WorkflowRuleRecord::FIELDFROM}, {"FIELDNAME", &WorkflowRuleRecord::FIELDNAME},
    {"OPERATOR", &WorkflowRuleRecord::OPERATOR},   {"VALUE", &WorkflowRuleRecord::VALUE},
    {"PROJECT", &WorkflowRuleRecord::PROJECT},
};

}  // namespace

QList<WorkflowRuleRecord>& gudtWorkflowRules() { return g_rules; }
// Leaves no element at all, not even the empty one a load provides, so element 0 must not be used
// until LoadAllWorkflowRules has run again.
void resetWorkflowRules() { g_rules.clear(); }

void LoadAllWorkflowRules()
{
    // The previous rules go whatever happens; the users rely on element 0 being there.
    g_rules = QList<WorkflowRuleRecord>{WorkflowRuleRecord{}};

    DbTableAccess rules(QStringLiteral("TAVRODB"), QStringLiteral("WORKFLOWRULES"));
    if (!rules.ok()) {
        subLogStatus(QStringLiteral("LoadAllWorkflowRules:")
                         + QStringLiteral("The server database could not be opened"),
                     StatusWindow::None, true);
        return;
    }
    const platform::DbConnection& cn = rules.connection();
    Query q(cn);
    if (!q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY %2")
                    .arg(rules.quotedTable(), cn.quoteName(QStringLiteral("ID"))))) {
        subLogStatus(QStringLiteral("LoadAllWorkflowRules:") + q.error().text, StatusWindow::None, true);
        return;
    }
    // Taken once before the loop, since the columns are the same for each row.
    const QSqlRecord record = q.raw().record();
    QList<WorkflowRuleRecord> loaded;
    // A field that can't be read stays empty; its missing column is reported once per load.
    QStringList reported;
    while (q.next()) {
        // The largest ID is 32767. A list of 32767 rules still takes one more, with that ID; at
        // 32768 the loop stops, because the next position would not fit the qint16 below.
        if (loaded.size() > std::numeric_limits<qint16>::max()) {
            subLogStatus(QStringLiteral("LoadAllWorkflowRules:")
                             + QStringLiteral("More than %1 rules; the rest are not loaded")
                                   .arg(std::numeric_limits<qint16>::max() + 1),
                         StatusWindow::None, true);
            break;
        }
        WorkflowRuleRecord rule;
        // The position replaces the stored number: rows stored under 1, 5 and 9 become 0, 1 and 2.
        rule.ID = static_cast<qint16>(loaded.size());
        for (const RuleField& f : kFields) {
            const int index = record.indexOf(QLatin1String(f.column));
            if (index < 0) {
                if (!reported.contains(QLatin1String(f.column))) {
                    reported << QLatin1String(f.column);
                    subLogStatus(QStringLiteral("LoadAllWorkflowRules:")
                                     + QStringLiteral("The column %1 is missing from %2")
                                           .arg(QLatin1String(f.column), rules.table()),
                                 StatusWindow::None, true);
                }
                continue;
            }
            const QVariant value = q.value(index);
            rule.*f.field = value.isNull() ? QString() : value.toString();
        }
        loaded.append(rule);
    }
    q.raw().finish();
    // Without rows the single empty element set at the start stays in place.
    if (!loaded.isEmpty())
        g_rules = loaded;
}

const NumberedTable& workflowRulesTable()
{
    // Built on the first call and kept, so the returned reference stays valid. The value list in
    // subSaveWorkflowRule must follow this column order.
    static const NumberedTable table{QStringLiteral("WORKFLOWRULES"),
                                     QStringLiteral("ID"),
                                     {QStringLiteral("FIELDFROM"), QStringLiteral("FIELDNAME"),
                                      QStringLiteral("OPERATOR"), QStringLiteral("VALUE"), QStringLiteral("PROJECT")}};
    return table;
}

Outcome<void> subSaveWorkflowRule(const WorkflowRuleRecord& rule)
{
    return fnSaveNumberedRow(workflowRulesTable(), rule.ID,
                             {rule.FIELDFROM, rule.FIELDNAME, rule.OPERATOR, rule.VALUE, rule.PROJECT});
}

}  // namespace tavro
