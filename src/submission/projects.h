#pragma once
// The register project a new submission is filed under, chosen by the operator's workflow rules
// (gudtWorkflowRules, in ID order) from the submission's values and its application type.

#include "platform/outcome.h"

#include <QString>

namespace tavro {

// Evaluates the rules in order, starting from the project passed in. A rule tests a submission
// value ("SUB": the value under the rule's FIELDNAME, read by APPFIELD) with EQUALS, CONTAINS (the
// rule's VALUE contains the submission's value), =, > or < (numbers read leniently), or the
// application type ("APP", FIELDNAME "APPTYPE", EQUALS or =). After each rule a project that the
// register does not know (no folder path) is logged as "Unknown project <name> resetting to
// default" and dropped; the first known project stops the evaluation. The project comes back
// empty when no rule gives a known one: the caller then applies its default. With no rules the
// project passed in comes back unchanged. A register whose projects can't be read fails
// ("CalculateProject:GetProjectInfo:<description>"), the project as far as it got.
Outcome<void> CalculateProject(QString& project, const QString& appType);

}  // namespace tavro
