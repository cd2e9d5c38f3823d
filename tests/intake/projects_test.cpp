/*
 * Checks how CalculateProject picks a submission's project from the workflow rules, on a real
 * database backend. SetUp puts the projects into PROJECTBL; the tests then fill lists in memory,
 * the submission's values and the rules, and ask through calculate(). value() adds to its list
 * while rules() replaces the whole of its own, so a loop can swap the rule and keep the values. An
 * empty answer means that no rule gave a project.
 */
#include "intakedb.h"
#include "submission/projects.h"
#include "support/statementfaults.h"

#include <array>

namespace tavro {
namespace {

// Rules and the register's projects on one backend; the submission value list in memory.
class ProjectsTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns here, and the inserts below need
        // the database it prepares.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* name : {"NORTH", "SOUTH", "BIG", "FP", "DEFAULT"})
            project(name, "/data/projects/");
        // A row without a path: FirstKnownProjectInIdOrderWins expects it to be passed over just
        // like a name with no row.
        project("NOPATH", "");
    }
    void project(const char* name, const char* path)
    {
        ASSERT_TRUE(insert(main(QStringLiteral("PROJECTBL")), {{QStringLiteral("Project"), QString::fromUtf8(name)},
                                                               {QStringLiteral("Path"), QString::fromUtf8(path)},
                                                               {QStringLiteral("ENABLED"), -1}}));
    }
    // Each row reads FIELDFROM, FIELDNAME, OPERATOR, VALUE, PROJECT, in that order.
    static void rules(std::initializer_list<std::array<const char*, 5>> rows)
    {
        QList<WorkflowRuleRecord>& list = gudtWorkflowRules();
        list.clear();
        for (const auto& r : rows) {
            WorkflowRuleRecord rule;
            // The size before the append, so the rows get the IDs 0, 1, 2 in the order given.
            rule.ID = qint16(list.size());
            rule.FIELDFROM = QString::fromUtf8(r[0]);
            rule.FIELDNAME = QString::fromUtf8(r[1]);
            rule.OPERATOR = QString::fromUtf8(r[2]);
            rule.VALUE = QString::fromUtf8(r[3]);
            rule.PROJECT = QString::fromUtf8(r[4]);
            list << rule;
        }
    }
    static void value(const char* appField, const char* v)
    {
        SubFieldRecord f;
        f.FIELDNAME = QString::fromUtf8(appField);
        f.APPFIELD = QString::fromUtf8(appField);
        f.Value = QString::fromUtf8(v);
        fieldMaps().gudtSubFields << f;
    }
    // project is a copy that CalculateProject changes in place: the project so far goes in, the
    // choice comes out. A failure gets a text of its own, since an empty string is a valid answer.
    QString calculate(const QString& appType = {}, QString project = {})
    {
        const Outcome<void> calculated = CalculateProject(project, appType);
        return calculated ? project : QStringLiteral("<failed>");
    }
};

TEST_P(ProjectsTest, OperatorsOnSubmissionValues)
{
    value("WARD", "south ward");
    value("FEE", "150.5");
    // Compared as numbers, these count only as far as they read as one: "12 A" is 12, "1,500"
    // stops at the comma and is 1, and "&H10" is hexadecimal, 16.
    value("FLOORS", "12 A");
    value("AREA", "1,500");
    value("CODE", "&H10");
    struct Case {
        std::array<const char*, 5> rule;
        const char* project;
    };
    // The second member is the project expected, empty where the rule must not win. The last three
    // rules are true of the ward as text, so it is the operator STARTSWITH and the sources SYS and
    // ATTACH that keep them from winning.
    const Case cases[] = {
        {{"SUB", "WARD", "EQUALS", "SOUTH WARD", "SOUTH"}, "SOUTH"},
        {{"sub", "ward", "equals", "south ward", "SOUTH"}, "SOUTH"},
        {{"SUB", "WARD", "CONTAINS", "NORTH WARD AND SOUTH WARD", "SOUTH"}, "SOUTH"},
        {{"SUB", "WARD", "CONTAINS", "SOUTH", "SOUTH"}, ""},  // the rule's value must hold the submission's
        {{"SUB", "MISSING", "CONTAINS", "ANY", "NORTH"}, "NORTH"},  // an empty value is in every value
        {{"SUB", "MISSING", "CONTAINS", "", "NORTH"}, ""},
        {{"SUB", "MISSING", "EQUALS", "", "NORTH"}, "NORTH"},
        {{"SUB", "MISSING", "=", "N/A", "NORTH"}, "NORTH"},  // both read 0
        {{"SUB", "FEE", ">", "100", "BIG"}, "BIG"},
        {{"SUB", "FEE", "<", "100", "BIG"}, ""},
        {{"SUB", "FLOORS", "=", "12", "BIG"}, "BIG"},
        {{"SUB", "AREA", "=", "1", "BIG"}, "BIG"},
        {{"SUB", "CODE", "=", "16", "BIG"}, "BIG"},
        {{"SUB", "WARD", ">", "-1", "BIG"}, "BIG"},  // a text reads 0
        {{"SUB", "WARD", "STARTSWITH", "SOUTH", "SOUTH"}, ""},
        {{"SYS", "WARD", "EQUALS", "SOUTH WARD", "SOUTH"}, ""},
        {{"ATTACH", "WARD", "EQUALS", "SOUTH WARD", "SOUTH"}, ""},
    };
    for (const Case& c : cases) {
        rules({c.rule});
        EXPECT_EQ(calculate().toStdString(), c.project) << c.rule[1] << ' ' << c.rule[2] << ' ' << c.rule[3];
    }
}

// The type reaches the rules as CalculateProject's argument, so no value is set here. CONTAINS
// does not win even on equal texts, and the field name TYPE does not stand for APPTYPE.
TEST_P(ProjectsTest, ApplicationTypeRules)
{
    struct Case {
        std::array<const char*, 5> rule;
        const char* appType;
        const char* project;
    };
    const Case cases[] = {
        {{"APP", "APPTYPE", "EQUALS", "FULL PLANS", "FP"}, "Full Plans", "FP"},
        {{"app", "apptype", "=", "full plans", "FP"}, "FULL PLANS", "FP"},
        {{"APP", "APPTYPE", "CONTAINS", "FULL PLANS", "FP"}, "Full Plans", ""},
        {{"APP", "TYPE", "EQUALS", "FULL PLANS", "FP"}, "Full Plans", ""},
        {{"APP", "APPTYPE", "EQUALS", "FULL PLANS", "FP"}, "", ""},  // the older mail intake
        {{"APP", "APPTYPE", "EQUALS", "", "FP"}, "", "FP"},
    };
    for (const Case& c : cases) {
        rules({c.rule});
        EXPECT_EQ(calculate(QString::fromUtf8(c.appType)).toStdString(), c.project) << c.rule[3] << '/' << c.appType;
    }
}

TEST_P(ProjectsTest, FirstKnownProjectInIdOrderWins)
{
    value("WARD", "NORTH");
    // All four rules hold for the ward. NOSUCH has no row and NOPATH no path, so each costs a log
    // line and the choice moves on; NORTH is taken and the later SOUTH does not replace it.
    rules({{"SUB", "WARD", "EQUALS", "NORTH", "NOSUCH"},
           {"SUB", "WARD", "EQUALS", "NORTH", "NOPATH"},
           {"SUB", "WARD", "EQUALS", "NORTH", "NORTH"},
           {"SUB", "WARD", "EQUALS", "NORTH", "SOUTH"}});
    EXPECT_EQ(calculate(), QStringLiteral("NORTH"));
    EXPECT_EQ(logged, (QStringList{QStringLiteral("Unknown project NOSUCH resetting to default"),
                                   QStringLiteral("Unknown project NOPATH resetting to default")}));
}

TEST_P(ProjectsTest, NoWinningRuleGivesEmptyAndNoRulesKeepThePassedProject)
{
    value("WARD", "EAST");
    rules({{"SUB", "WARD", "EQUALS", "NORTH", "NORTH"}});
    EXPECT_EQ(calculate(), QString());
    EXPECT_EQ(calculate({}, QStringLiteral("DEFAULT")), QStringLiteral("DEFAULT"));  // known: kept after rule 1
    EXPECT_EQ(calculate({}, QStringLiteral("NOSUCH")), QString());
    // Without rules the passed name comes back unchecked, while one losing rule was enough to
    // empty it above.
    gudtWorkflowRules().clear();
    EXPECT_EQ(calculate({}, QStringLiteral("NOSUCH")), QStringLiteral("NOSUCH"));
}

// A register whose projects can't be read tells nothing of the rule's project: never the default
// in its place.
TEST_P(ProjectsTest, AProjectThatCannotBeReadFailsTheChoice)
{
    // The case's database lacks the table PROJECTBL: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    value("WARD", "NORTH");
    rules({{"SUB", "WARD", "EQUALS", "NORTH", "NORTH"}});
    // Renaming the table makes the lookup itself fail. Deleting the row would only make NORTH an
    // unknown project, which is logged and passed over.
    ASSERT_TRUE(renameTable(main(QStringLiteral("PROJECTBL")), main(QStringLiteral("PROJECTBLAWAY"))));
    EXPECT_EQ(calculate(), QStringLiteral("<failed>"));
    EXPECT_TRUE(logged.filter(QStringLiteral("resetting to default")).isEmpty()) << loggedText().toStdString();
}

TAVRO_INSTANTIATE_BACKENDS(ProjectsTest);

}  // namespace
}  // namespace tavro
