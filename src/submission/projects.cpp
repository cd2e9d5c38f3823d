/*
 * Chooses a register project by running through the workflow rules in order. CalculateProject
 * hands each rule to the matcher for its FIELDFROM, takes over the PROJECT of a match and checks
 * the current project against the register before it moves on. The project argument is both start
 * value and result, so it carries state from one rule to the next.
 */
#include "submission/projects.h"

#include "datalayer/numbertext.h"
#include "register/projects.h"
#include "store/statuslog.h"
#include "store/workflowrules.h"
#include "submission/values.h"

namespace tavro {

namespace {

[[nodiscard]] bool is(const QString& word, const char* expected)
{
    return word.compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
}

double number(const QString& text) { return fnVal(text, NumberPrefixes::HexAndOctal); }

[[nodiscard]] bool submissionRuleMatches(const WorkflowRuleRecord& rule)
{
    const QString v = ReturnSubValue(rule.FIELDNAME).toUpper();
    const QString r = rule.VALUE.toUpper();
    const QString& op = rule.OPERATOR;
    // Operator words are compared without regard to case. The signs compare numbers, so "10" is
    // greater than "9" here, though not as text. Any other operator matches nothing.
    if (is(op, "EQUALS"))
        return v.compare(r, Qt::CaseInsensitive) == 0;
    if (is(op, "CONTAINS"))  // the rule's value must hold the submission's
        return !r.isEmpty() && r.contains(v, Qt::CaseInsensitive);
    if (op == QLatin1String("="))
        return number(v) == number(r);
    if (op == QLatin1String(">"))
        return number(v) > number(r);
    if (op == QLatin1String("<"))
        return number(v) < number(r);
    return false;
}

// Here "=" compares text just as EQUALS does, unlike in submissionRuleMatches, where it compares
// numbers.
[[nodiscard]] bool applicationRuleMatches(const WorkflowRuleRecord& rule, const QString& appType)
{
    if (!is(rule.OPERATOR, "EQUALS") && rule.OPERATOR != QLatin1String("="))
        return false;
    return is(rule.FIELDNAME, "APPTYPE") && rule.VALUE.toUpper().compare(appType, Qt::CaseInsensitive) == 0;
}

}  // namespace

Outcome<void> CalculateProject(QString& project, const QString& appType)
{
    for (const WorkflowRuleRecord& rule : gudtWorkflowRules()) {
        bool matched = false;
        if (is(rule.FIELDFROM, "SUB"))
            matched = submissionRuleMatches(rule);
        else if (is(rule.FIELDFROM, "APP"))
            matched = applicationRuleMatches(rule, appType);
        // A later match replaces the project, even with an empty one, which lets the evaluation go
        // on.
        if (matched)
            project = rule.PROJECT;

        // Runs after a rule that did not match as well, so a known project passed in is returned
        // after the first rule unless that rule replaces it. If rule 1 gives an unknown project,
        // it is cleared and rule 2 can still supply one.
        if (!project.isEmpty()) {
            // A register that can't be read says nothing of the project: never the default instead.
            const Outcome<std::optional<ProjectInfo>> info = GetProjectInfo(project);
            if (!info)
                return info.failure().within(QStringLiteral("CalculateProject"));
            if (!info->has_value() || (*info)->path.isEmpty()) {
                subLogStatus(QStringLiteral("Unknown project ") + project + QStringLiteral(" resetting to default"));
                project.clear();
            }
        }
        if (!project.isEmpty())
            return {};
    }
    return {};
}

}  // namespace tavro
