/*
 * Checks that a document can be taken out of workflow runs and that a whole run can be deleted, on
 * the backends the suite is instantiated for. A case seeds run rows with their entry rows, calls
 * the function under test, then reads both tables back as maps keyed by run id. Comparing the two
 * maps shows that a run and its entries stay or go together.
 */
#include "register/removeworkflow.h"
#include "registerfixture.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"

namespace tavro {
namespace {

using test::ColumnValuePairs;

class RemoveWorkflowTest : public test::RegisterRowsTest {
protected:
    void addRun(const QString& docId, const QString& document)
    {
        insert("WORKFLOWDOCS", ColumnValuePairs{{"DocId", docId}, {"Workflow", "W1"}, {"Document", document}});
        // Two entries per run: a run that survives counts 2 in entryCounts(), a deleted one has no
        // key there.
        for (int position : {1, 2})
            insert("WORKFLOWENTRIES", ColumnValuePairs{{"DocId", docId}, {"Position", position}, {"StateName", "S"}});
    }
    QMap<QString, QString> documents()
    {
        QMap<QString, QString> out;
        for (const QVariantMap& row : rows("WORKFLOWDOCS"))
            out.insert(row.value("DOCID").toString(), row.value("DOCUMENT").toString());
        return out;
    }
    QMap<QString, int> entryCounts()
    {
        QMap<QString, int> out;
        for (const QVariantMap& row : rows("WORKFLOWENTRIES"))
            ++out[row.value("DOCID").toString()];
        return out;
    }
};

TEST_P(RemoveWorkflowTest, DocumentLeavesEveryRunThatNamesIt)
{
    struct Case {
        const char* before;
        const char* after;  // nullptr: the run is deleted with its entries
    };
    // The document removed is D1/A, sheet AF, in MAIN. Case is ignored, but an entry must match as
    // a whole, so XD1/A and MAINS stay. The separator goes with the entry, and a run whose list
    // would become empty is deleted.
    const Case cases[] = {
        {"D1/A,AF,MAIN", nullptr},
        {"d1/a,af,main", nullptr},
        {"D1/A,AF,MAIN;other,01,MAIN", "other,01,MAIN"},
        {"other,01,MAIN;D1/A,AF,MAIN", "other,01,MAIN"},
        {"first,01,MAIN;D1/A,AF,MAIN;last,01,MAIN", "first,01,MAIN;last,01,MAIN"},
        {"D1/A,AF,MAIN;x,1,MAIN;D1/A,AF,MAIN", "x,1,MAIN;D1/A,AF,MAIN"},  // the first one per call
        {"XD1/A,AF,MAIN;other,01,MAIN", "XD1/A,AF,MAIN;other,01,MAIN"},
        {"other,01,MAIN;XD1/A,AF,MAIN", "other,01,MAIN;XD1/A,AF,MAIN"},
        {"D1/A,AF,ARCH", "D1/A,AF,ARCH"},
        {"D1/A,AF,MAINS;x,1,MAIN", "D1/A,AF,MAINS;x,1,MAIN"},
    };
    QMap<QString, QString> expected;
    QMap<QString, int> expectedEntries;
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("R%1").arg(++n, 2, 10, QLatin1Char('0'));
        addRun(id, c.before);
        if (c.after) {
            expected.insert(id, c.after);
            expectedEntries.insert(id, 2);
        }
    }

    // One call covers all the seeded runs, and the blanks round the number must be trimmed for any
    // of them to match.
    EXPECT_TRUE(subRemoveDocFromWorkflows(" D1/A ", "AF"));
    EXPECT_EQ(documents(), expected);
    EXPECT_EQ(entryCounts(), expectedEntries);
}

TEST_P(RemoveWorkflowTest, DocumentInNoRunChangesNothing)
{
    addRun("R1", "other,01,MAIN");
    EXPECT_TRUE(subRemoveDocFromWorkflows("D1/A", "AF"));
    EXPECT_EQ(documents().value("R1"), "other,01,MAIN");
    EXPECT_EQ(entryCounts().value("R1"), 2);
}

TEST_P(RemoveWorkflowTest, DeletingARunTakesItsEntries)
{
    addRun("R1", "a,1,MAIN");
    addRun("R2", "b,1,MAIN");
    ASSERT_TRUE(subDeleteWorkflowDoc("MAIN", "R1").ok());
    EXPECT_EQ(documents().keys(), QStringList{"R2"});
    EXPECT_EQ(entryCounts().keys(), QStringList{"R2"});
}

TEST_P(RemoveWorkflowTest, RegisterThatCannotBeOpenedIsReported)
{
    test::RecordingNotifier boxes;
    QStringList lines;
    test::captureStatusLines(lines);
    resetConnections();
    EXPECT_FALSE(subRemoveDocFromWorkflows("D1/A", "AF"));
    // Put back before the ASSERT below, which leaves the function on failure while the log would
    // still be tied to the local list.
    resetStatusLog();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("ER:SUBREMOVEDOCFROMWORKFLOWS:")) << lines[0].toStdString();
}

TAVRO_INSTANTIATE_BACKENDS(RemoveWorkflowTest);

}  // namespace
}  // namespace tavro
