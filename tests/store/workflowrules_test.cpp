// Workflow assignment rules loaded from WORKFLOWRULES, on both database kinds.
#include "store/workflowrules.h"
#include "support/statementfaults.h"
#include "support/store/serverdb.h"
#include "support/testsupport.h"

namespace tavro {
namespace {

// Rules are put straight into the table with SQL and read back through the global list that
// LoadAllWorkflowRules fills.
class WorkflowRulesTest : public test::ServerDbTest {
protected:
    test::RecordingNotifier boxes;  // boxes are recorded, not logged

    static QString table() { return stored(QStringLiteral("WORKFLOWRULES")); }

    // A null QVariant stores NULL in its column. The field name and operator are the same for
    // every rule, so the tests tell rules apart by the other columns.
    void addRule(int id, const QVariant& from, const QVariant& value, const QVariant& project)
    {
        ASSERT_TRUE(
            db().exec(QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6, %7) VALUES (?, ?, ?, ?, ?, ?)")
                          .arg(db().quoteName(table()), db().quoteName(QStringLiteral("ID")),
                               db().quoteName(QStringLiteral("FIELDFROM")), db().quoteName(QStringLiteral("FIELDNAME")),
                               db().quoteName(QStringLiteral("OPERATOR")), db().quoteName(QStringLiteral("VALUE")),
                               db().quoteName(QStringLiteral("PROJECT"))),
                      {id, from, QStringLiteral("APPTYPE"), QStringLiteral("EQUALS"), value, project}))
            << db().lastError().text.toStdString();
    }
    // Flattens each loaded rule to "ID:FIELDFROM:FIELDNAME:OPERATOR:VALUE:PROJECT", so one
    // comparison covers order, count and content. A NULL from the table shows as nothing between
    // two colons. The five texts go in with a single arg() call, so a percent sign in one of them
    // is not taken for a place marker.
    static QStringList summary()
    {
        QStringList out;
        for (const WorkflowRuleRecord& r : gudtWorkflowRules())
            out << QStringLiteral("%1:%2:%3:%4:%5:%6")
                       .arg(r.ID)
                       .arg(r.FIELDFROM, r.FIELDNAME, r.OPERATOR, r.VALUE, r.PROJECT);
        return out;
    }
};

TEST_P(WorkflowRulesTest, RulesLoadInIdOrderWithTheirPositionAsId)
{
    // Inserted as 12, 5, 9 so that insertion order and id order differ. Sorted by id they become
    // positions 0 (5), 1 (9) and 2 (12), and the position replaces the stored id. The NULL value
    // of rule 9 and the NULL project of rule 12 load as empty texts.
    addRule(12, QStringLiteral("SUB"), QStringLiteral("c"), QVariant());
    addRule(5, QStringLiteral("APP"), QStringLiteral("a"), QStringLiteral("PA"));
    addRule(9, QStringLiteral("SUB"), QVariant(), QStringLiteral("PB"));

    LoadAllWorkflowRules();
    EXPECT_EQ(summary(),
              (QStringList{QStringLiteral("0:APP:APPTYPE:EQUALS:a:PA"), QStringLiteral("1:SUB:APPTYPE:EQUALS::PB"),
                           QStringLiteral("2:SUB:APPTYPE:EQUALS:c:")}));

    // A second load replaces the first: removed rules are gone.
    ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM %1 WHERE %2 <> 9")
                              .arg(db().quoteName(table()), db().quoteName(QStringLiteral("ID")))));
    // Rule 9 was at position 1 and is now alone, so its ID becomes 0.
    LoadAllWorkflowRules();
    EXPECT_EQ(summary(), QStringList{QStringLiteral("0:SUB:APPTYPE:EQUALS::PB")});
    EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('|')).toStdString();
}

TEST_P(WorkflowRulesTest, AnEmptyOrUnreadableTableGivesOneEmptyElement)
{
    // The case's database lacks the table WORKFLOWRULES: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    // One real rule is loaded first, so that the empty element checked later must come from the
    // reload and not from the list's initial state.
    addRule(1, QStringLiteral("SUB"), QStringLiteral("a"), QStringLiteral("P"));
    LoadAllWorkflowRules();
    ASSERT_EQ(gudtWorkflowRules().size(), 1);

    ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM %1").arg(db().quoteName(table()))));
    LoadAllWorkflowRules();
    // A single element with ID 0 and five empty fields. The list is not left with no elements, and
    // an empty table is not reported as an error.
    EXPECT_EQ(summary(), QStringList{QStringLiteral("0:::::")});
    EXPECT_TRUE(lines.isEmpty());

    // The rule is loaded again before the table is dropped; otherwise the list would already be
    // empty and the failed load would prove nothing.
    addRule(1, QStringLiteral("SUB"), QStringLiteral("a"), QStringLiteral("P"));
    LoadAllWorkflowRules();
    ASSERT_TRUE(db().dropTable(table()));
    LoadAllWorkflowRules();
    EXPECT_EQ(summary(), QStringList{QStringLiteral("0:::::")}) << "the old rules never survive a failed load";
    // Unlike the empty table, the unreadable one is reported, with one line.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("ER:LOADALLWORKFLOWRULES:")));
}

TEST_P(WorkflowRulesTest, AMissingColumnLeavesItsFieldEmptyAndIsReportedOnce)
{
    addRule(1, QStringLiteral("SUB"), QStringLiteral("a"), QStringLiteral("P1"));
    addRule(2, QStringLiteral("APP"), QStringLiteral("b"), QStringLiteral("P2"));
    // Both rules lose their value but keep the other fields. With two rows loaded, the single line
    // expected below shows that the report is made once per load and not once per row.
    ASSERT_TRUE(db().dropColumn(table(), QStringLiteral("VALUE")));
    LoadAllWorkflowRules();
    EXPECT_EQ(summary(),
              (QStringList{QStringLiteral("0:SUB:APPTYPE:EQUALS::P1"), QStringLiteral("1:APP:APPTYPE:EQUALS::P2")}));
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines.first().contains(QStringLiteral("VALUE")));
}

TAVRO_INSTANTIATE_BACKENDS(WorkflowRulesTest);

}  // namespace
}  // namespace tavro
