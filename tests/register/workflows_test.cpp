/*
 * Checks the functions that read workflows: path states, definitions, the runs of a document, the
 * entries of a run and the change note of a document. Rows are seeded with stray blanks, mixed
 * order and near-miss keys, then the readers' results are compared with exact lists. Many readers
 * fill lists and flags owned by the caller, so cases start these with leftovers to show what is
 * replaced and what is kept. Runs are found through the document key, number, sheet and register
 * joined by commas, inside a list separated by semicolons.
 */
#include "datalayer/serversettings.h"
#include "register/readdoc.h"
#include "register/workflows.h"
#include "registerfixture.h"
#include "support/statementfaults.h"

namespace tavro {
namespace {

using test::ColumnValuePairs;

// The stored date of a state nobody has signed yet. It is a real value; a null date is treated as
// an error by the entries reader.
const QDateTime kUnsigned(QDate(1900, 1, 1), QTime(0, 0));

class WorkflowReadersTest : public test::RegisterRowsTest {
protected:
    // The day counts are derived from the position, 50 and 500 for position 5, so a case can tell
    // which row a result came from. Notify has blanks round it to show which readers trim.
    void addState(const char* path, const char* state, int position, const char* signGroup = "Office")
    {
        insert("WORKFLOWPATHS", ColumnValuePairs{{"NAME", path},
                                                 {"StateName", state},
                                                 {"StatePos", position},
                                                 {"StateSignGroup", signGroup},
                                                 {"Notify", " someone "},
                                                 {"AutoUpstate", -1},
                                                 {"PROMPTDAYS", position * 10},
                                                 {"TIMESPANDAYS", position * 100}});
    }
    // Writes only the run row, without entries. The texts carry blanks so that the trimming of the
    // readers is visible.
    void addRun(const QString& docId, const QString& document, const char* type = "ISN",
                const QString& logical = QStringLiteral("MAIN"))
    {
        insert(logical, "WORKFLOWDOCS",
               ColumnValuePairs{{"DocId", docId},
                                {"Workflow", "W1"},
                                {"Type", type},
                                {"Complete", 0},
                                {"Waiting", "Office "},
                                {"WorkflowState", " B "},
                                {"ComApply", " note "},
                                {"Document", document},
                                {"LastAction", QDateTime(QDate(2024, 5, 17), QTime(10, 30))}});
    }
    // An empty source stands for MAIN, so most cases can leave it out.
    static DocumentRec doc(const char* dwgNo, const char* sheetNo = "01", const char* source = "")
    {
        DocumentRec d;
        d.DWGNO = QString::fromUtf8(dwgNo);
        d.SHEETNO = QString::fromUtf8(sheetNo);
        d.DBSOURCE = QString::fromUtf8(source);
        return d;
    }
};

TEST_P(WorkflowReadersTest, PathStatesComeInPositionOrderAndReplaceTheCallersLists)
{
    // Put in out of order, with blanks in the group, and next to a state of another path that must
    // not show up.
    addState("P1", "C", 3, " Checkers ");
    addState("P1", "A", 1);
    addState("P1", "B", 2);
    addState("P2", "Other", 1);

    // Longer than the three states found: a reader that appended, or overwrote only the first
    // elements, would leave some of these behind.
    QStringList names{"x", "x", "x", "x", "x"}, groups, notify;
    QList<qint16> positions{9, 9, 9, 9, 9};
    QList<bool> autos;
    bool found = false;
    ASSERT_TRUE(fnGetWorkflowPathStates("P1", names, positions, groups, notify, autos, found).ok());
    EXPECT_TRUE(found);
    EXPECT_EQ(names, (QStringList{"A", "B", "C"}));
    EXPECT_EQ(positions, (QList<qint16>{1, 2, 3}));
    EXPECT_EQ(groups, (QStringList{"Office", "Office", "Checkers"}));
    EXPECT_EQ(notify, (QStringList{"someone", "someone", "someone"}));
    EXPECT_EQ(autos, (QList<bool>{true, true, true}));

    // An unknown path leaves the lists as they were.
    ASSERT_TRUE(fnGetWorkflowPathStates("P9", names, positions, groups, notify, autos, found).ok());
    EXPECT_FALSE(found);
    EXPECT_EQ(names.size(), 3);
}

TEST_P(WorkflowReadersTest, NullPositionIsAnErrorForTheCaller)
{
    // No StatePos is given, so the column is null. The reader has to fail instead of taking it for
    // position 0.
    insert("WORKFLOWPATHS", ColumnValuePairs{{"NAME", "P1"}, {"StateName", "A"}, {"AutoUpstate", 0}});
    QStringList names, groups, notify;
    QList<qint16> positions;
    QList<bool> autos;
    // Starts true, so the failure itself must clear it.
    bool found = true;
    const Outcome<void> outcome = fnGetWorkflowPathStates("P1", names, positions, groups, notify, autos, found);
    EXPECT_FALSE(outcome.ok());
    EXPECT_FALSE(found);
    EXPECT_TRUE(names.isEmpty());
}

TEST_P(WorkflowReadersTest, WorkflowDefinitionByName)
{
    test::RecordingNotifier boxes;
    insert("WORKFLOWS", ColumnValuePairs{{"NAME", "W1"},
                                         {"Description", " Issue "},
                                         {"Prepath", " PRE "},
                                         {"Postpath", "POST"},
                                         {"Supervisor", "Boss "}});
    QString description = "d", prepath = "p", postpath = "q", supervisor = "s";
    bool found = false;
    // Finds W1 by a name in another case, and returns the texts trimmed.
    ASSERT_TRUE(fnGetWorkflowDef("w1", description, prepath, postpath, supervisor, found).ok());
    EXPECT_TRUE(found);
    EXPECT_EQ((QStringList{description, prepath, postpath, supervisor}), (QStringList{"Issue", "PRE", "POST", "Boss"}));

    // Given a marker again, as the lookup above has just overwritten the variable.
    prepath = "kept";
    ASSERT_TRUE(fnGetWorkflowDef("W2", description, prepath, postpath, supervisor, found).ok());
    EXPECT_FALSE(found);
    EXPECT_EQ(prepath, "kept");

    // An empty name is not looked up: not even a register that can't be opened is noticed.
    resetConnections();
    ASSERT_TRUE(fnGetWorkflowDef("", description, prepath, postpath, supervisor, found).ok());
    EXPECT_FALSE(found);
    EXPECT_TRUE(boxes.asked().isEmpty());

    // The register could not be opened: the opener's box, then the reader's, and the failure.
    const Outcome<std::optional<WorkflowRec>> workflow = XnReadWorkFlow("W1");
    ASSERT_FALSE(workflow.ok());
    EXPECT_EQ(workflow.kind(), Fault::Database);
    EXPECT_TRUE(workflow.error().startsWith("XnReadWorkFlow:")) << workflow.error().toStdString();
    ASSERT_EQ(boxes.asked().size(), 2);
    EXPECT_TRUE(boxes.asked().last().text.startsWith("XnReadWorkFlow:"));
    // The state reader puts its own name in front of the failure, so the two can be told apart by
    // their text.
    const Outcome<std::optional<PathStateRec>> state = XnReadWorkFlowPathState("P1", "Draft");
    ASSERT_FALSE(state.ok());
    EXPECT_TRUE(state.error().startsWith("XnReadWorkFlowPathState:")) << state.error().toStdString();
}

TEST_P(WorkflowReadersTest, XnReadWorkFlowCopiesUntrimmed)
{
    test::RecordingNotifier boxes;
    insert("WORKFLOWS", ColumnValuePairs{{"NAME", "W1"}, {"Description", " Issue "}, {"Prepath", " PRE "}});
    const Outcome<std::optional<WorkflowRec>> rec = XnReadWorkFlow("W1");
    ASSERT_TRUE(rec.ok());
    ASSERT_TRUE(rec->has_value());
    EXPECT_EQ((*rec)->Name, "W1");
    // The blanks stay here, while fnGetWorkflowDef() trims the same columns.
    EXPECT_EQ((*rec)->Description, " Issue ");
    EXPECT_EQ((*rec)->Prepath, " PRE ");
    EXPECT_EQ((*rec)->Supervisor, "");  // a null text reads as empty

    const Outcome<std::optional<WorkflowRec>> other = XnReadWorkFlow("W9");
    // A missing name is a success with an empty optional and no box. Callers must check ok() first
    // and has_value() second.
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other->has_value());
    EXPECT_TRUE(boxes.asked().isEmpty());
}

TEST_P(WorkflowReadersTest, PathStateByNameIgnoresCaseAndTakesTheLastMatch)
{
    test::RecordingNotifier boxes;
    addState("P1", "Draft", 1);
    // Of the two rows named APPROVAL the one at position 5 is put in first. It still wins over
    // position 2, so "last" means the highest position, not the latest insert.
    addState("P1", "APPROVAL", 5, "Late ");
    addState("P1", "APPROVAL", 2, "Early");
    addState("P1", "approval ", 7);  // not the same name: blanks count

    const Outcome<std::optional<PathStateRec>> read = XnReadWorkFlowPathState("P1", "approval");
    ASSERT_TRUE(read.ok());
    ASSERT_TRUE(read->has_value());
    const PathStateRec& state = **read;
    // Were trailing blanks ignored in the name, the row at position 7 would have been returned.
    EXPECT_EQ(state.StatePos, 5);
    EXPECT_EQ(state.StateName, "APPROVAL");
    EXPECT_EQ(state.StateSignGroup, "Late ");
    EXPECT_EQ(state.Notify, " someone ");
    EXPECT_TRUE(state.AutoUpstate);
    EXPECT_EQ(state.PROMPTDAYS, 50);
    EXPECT_EQ(state.TIMESPANDAYS, 500);

    const Outcome<std::optional<PathStateRec>> none = XnReadWorkFlowPathState("P1", "Review");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    EXPECT_TRUE(boxes.asked().isEmpty());
}

TEST_P(WorkflowReadersTest, DocumentWithoutRunsGivesOneEmptyElementPerList)
{
    // The case's database lacks the table WORKFLOWDOCS: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    addRun("S1-IN1", "OTHER,01,MAIN");
    // Lists of different lengths, to show that each is cut or filled to exactly one element.
    // Callers may therefore read element 0 without a check, but must use the found flag to know
    // whether it means anything.
    QStringList ids{"a", "b"}, states{"a"}, waiting, types;
    QList<bool> complete{true, true, true};
    QList<QDateTime> actions;
    bool found = true;
    ASSERT_TRUE(fnGetDocWorkflows(ids, states, waiting, complete, actions, types, doc("AB12/A"), found).ok());
    EXPECT_FALSE(found);
    EXPECT_EQ(ids, QStringList{""});
    EXPECT_EQ(states, QStringList{""});
    EXPECT_EQ(waiting, QStringList{""});
    EXPECT_EQ(types, QStringList{""});
    EXPECT_EQ(complete, QList<bool>{false});
    ASSERT_EQ(actions.size(), 1);
    // The placeholder for the date is an invalid QDateTime, not 01/01/1900.
    EXPECT_FALSE(actions[0].isValid());

    // A table that can't be read gives the same lists, and it is the failure, not "no runs".
    QString stored = QStringLiteral("WORKFLOWDOCS");
    platform::DbConnection cn = connectionFor("MAIN", stored);
    ASSERT_TRUE(cn.exec(QStringLiteral("DROP TABLE %1").arg(cn.quoteName(stored))));
    // Set again because the call above cleared it; the failed read has to clear it too.
    found = true;
    const Outcome<void> unread =
        fnGetDocWorkflows(ids, states, waiting, complete, actions, types, doc("AB12/A"), found);
    EXPECT_EQ(unread.kind(), Fault::Database);
    EXPECT_FALSE(found);
    EXPECT_EQ(ids, QStringList{""});
}

TEST_P(WorkflowReadersTest, DocumentRunsInIdTextOrder)
{
    addRun("S1-IN9", "AB12/A,01,MAIN", "ECR");
    addRun("S1-IN10", "OTHER,02,MAIN;AB12/A,01,MAIN");
    // The same number and sheet but in ARCH, so it is another document and its run is left out.
    addRun("S1-IN11", "AB12/A,01,ARCH");
    QStringList ids, states, waiting, types;
    QList<bool> complete;
    QList<QDateTime> actions;
    bool found = false;
    // Blanks round number and sheet are trimmed before the key is built; otherwise neither run
    // would match.
    ASSERT_TRUE(fnGetDocWorkflows(ids, states, waiting, complete, actions, types, doc(" AB12/A ", "01 "), found).ok());
    EXPECT_TRUE(found);
    EXPECT_EQ(ids, (QStringList{"S1-IN10", "S1-IN9"}));  // text order: "1" before "9"
    EXPECT_EQ(types, (QStringList{"ISN", "ECR"}));
    // Stored as " B " and "Office ", returned trimmed.
    EXPECT_EQ(states, (QStringList{"B", "B"}));
    EXPECT_EQ(waiting, (QStringList{"Office", "Office"}));
    EXPECT_EQ(complete, (QList<bool>{false, false}));
    EXPECT_EQ(actions.value(0), QDateTime(QDate(2024, 5, 17), QTime(10, 30)));
}

// A run reaches a document only where its list holds the document's key as a whole entry.
TEST_P(WorkflowReadersTest, RunsMatchWholeKeysOnly)
{
    struct Case {
        const char* document;
        bool matches;
    };
    // The key is AB12/A,01,MAIN. It matches alone, first, last and in the middle of a list, in any
    // case. One character more before the number, or after the sheet or register, makes it another
    // document.
    const Case cases[] = {
        {"AB12/A,01,MAIN", true},
        {"ab12/a,01,main", true},
        {"AB12/A,01,MAIN;CD,02,MAIN", true},
        {"CD,02,MAIN;AB12/A,01,MAIN", true},
        {"CD,02,MAIN;AB12/A,01,MAIN;EF,03,MAIN", true},
        {"XAB12/A,01,MAIN", false},
        {"AB12/A,01,MAINX", false},
        {"CD,02,MAIN;XAB12/A,01,MAIN", false},
        {"XAB12/A,01,MAIN;CD,02,MAIN", false},
        {"AB12/A,01,ARCH", false},
        {"AB12/A,011,MAIN", false},
    };
    QStringList expected;
    int n = 0;
    for (const Case& c : cases) {
        // Padded so that the text order in which the ids come back is also the order of the cases;
        // unpadded, R10 would sort before R2.
        const QString id = QStringLiteral("R%1").arg(++n, 2, 10, QLatin1Char('0'));
        addRun(id, c.document);
        if (c.matches)
            expected << id;
    }
    QString ids;
    ASSERT_TRUE(ReturnWorkflowDocIds(doc("AB12/A"), "ALL", ids).ok());
    EXPECT_EQ(ids, expected.join(';'));
}

TEST_P(WorkflowReadersTest, WildcardCharactersInAKeyMatchOnlyThemselves)
{
    // Both characters are wildcards in a LIKE pattern. Taken as such, AB_2 would also match ABX2
    // and give R1;R2, and A% would match all four runs.
    addRun("R1", "AB_2,01,MAIN");
    addRun("R2", "ABX2,01,MAIN");
    addRun("R3", "A%,01,MAIN");
    addRun("R4", "AXYZ,01,MAIN");
    for (const auto& [dwgNo, expected] : {std::pair{"AB_2", "R1"}, {"A%", "R3"}}) {
        QString ids;
        ASSERT_TRUE(ReturnWorkflowDocIds(doc(dwgNo), "", ids).ok());
        EXPECT_EQ(ids, expected) << dwgNo;
    }
}

TEST_P(WorkflowReadersTest, RunIdsAreAddedToTheCallersList)
{
    addRun("A2", "D1,01,MAIN", "ECR");
    addRun("A1", "D1,01,MAIN");
    // This run lies in the register ARCH and also names the document there. The document's source
    // decides which register is searched.
    addRun("B1", "D1,01,ARCH", "ISN", "ARCH");
    struct Case {
        const char* filter;
        const char* passed;
        const char* expected;
        const char* source;
    };
    // "ALL" and an empty filter take runs of every type, another text only that type. Ids are
    // joined to what was passed in, so "X" gives X;A1;A2, and an empty text gets no leading
    // separator. When nothing matches, the passed text stays.
    const Case cases[] = {
        {"ALL", "X", "X;A1;A2", ""}, {"ALL", "", "A1;A2", ""}, {"", "", "A1;A2", "MAIN"},
        {"ISN", "", "A1", ""},       {"all", "X", "X", ""},  // a type of that name
        {"ALL", "", "B1", "ARCH"},
    };
    for (const Case& c : cases) {
        QString ids = c.passed;
        ASSERT_TRUE(ReturnWorkflowDocIds(doc("D1", "01", c.source), c.filter, ids).ok());
        EXPECT_EQ(ids, c.expected) << c.filter << " " << c.source;
    }
}

TEST_P(WorkflowReadersTest, AReadDocumentNamesItsRunsWhenWorkflowsAreOn)
{
    addRun("A2", "D1,01,MAIN");
    addRun("A1", "D1,01,MAIN");
    addRun("B1", "XD1,01,MAIN");
    insert("NEWMAIN", ColumnValuePairs{{"DWGNO", "D1"}, {"SHEETNO", "01"}, {"TITLE", "t"}});
    for (const bool on : {false, true}) {
        // The switch is read when the document is read: off gives an empty list although the runs
        // exist. B1 belongs to XD1 and must not appear.
        gudtServerSettings().Workflow = on;
        QString reg = "MAIN";
        const Outcome<std::optional<DocumentRec>> read = ReadRdb("D1", "01", reg);
        ASSERT_TRUE(read.ok() && read->has_value());
        EXPECT_EQ((*read)->ACTIVEWFID, on ? "A1;A2" : "") << on;
    }
    // The setting is shared and this fixture has no TearDown() of its own, so the case puts it
    // back.
    gudtServerSettings().Workflow = false;
}

TEST_P(WorkflowReadersTest, EntriesOfARunInPositionOrder)
{
    // Put in ahead of position 1 and without a comment, to check the sorting and that a null
    // comment reads as empty.
    insert("WORKFLOWENTRIES", ColumnValuePairs{{"DocId", "S1-IN1"},
                                               {"Position", 2},
                                               {"StateName", "B "},
                                               {"SignBy", " Office"},
                                               {"SignDate", kUnsigned},
                                               {"Signed", "Pending"}});
    insert("WORKFLOWENTRIES", ColumnValuePairs{{"DocId", "S1-IN1"},
                                               {"Position", 1},
                                               {"StateName", "A"},
                                               {"SignBy", "MANAGER"},
                                               {"SignDate", QDateTime(QDate(2024, 5, 17), QTime(10, 30, 5))},
                                               {"Comment", "done"},
                                               {"Signed", "Complete"}});
    QList<qint16> positions;
    QStringList names, signers, dates, comments, states;
    bool found = false;
    QString registerName;
    ASSERT_TRUE(
        fnGetWorkflowEntries("S1-IN1", positions, names, signers, dates, comments, states, found, registerName).ok());
    EXPECT_TRUE(found);
    EXPECT_EQ(registerName, "MAIN");
    EXPECT_EQ(positions, (QList<qint16>{1, 2}));
    EXPECT_EQ(names, (QStringList{"A", "B"}));
    EXPECT_EQ(signers, (QStringList{"MANAGER", "Office"}));
    // A signed entry is shown with its time, the unsigned date as the day alone.
    EXPECT_EQ(dates, (QStringList{"17/05/2024 10:30:05", "01/01/1900"}));
    EXPECT_EQ(comments, (QStringList{"done", ""}));
    EXPECT_EQ(states, (QStringList{"Complete", "Pending"}));

    // A state without a sign date can't be shown: the caller hears of it.
    insert("WORKFLOWENTRIES", ColumnValuePairs{{"DocId", "S1-IN2"}, {"Position", 1}});
    EXPECT_FALSE(
        fnGetWorkflowEntries("S1-IN2", positions, names, signers, dates, comments, states, found, registerName).ok());
}

TEST_P(WorkflowReadersTest, ChangeNoteByTheDocumentsTmpos)
{
    // Names the right document but is of type ISN. Only a run of type ECN counts as a change note,
    // so CN-1 is the one found, although CN1 is second in its list.
    addRun("CN-2", "CN1,01,MAIN", "ISN");
    addRun("CN-1", "OTHER,01,MAIN;CN1,01,MAIN", "ECN");
    DocumentRec d = doc("AB12");
    QString id = "kept", comment = "kept";
    bool found = true;
    // TMPOS is still empty: the call succeeds, clears the flag and leaves id and comment as they
    // were.
    ASSERT_TRUE(fnFindECNForDoc(d, id, comment, found).ok());
    EXPECT_FALSE(found);
    EXPECT_EQ(id, "kept");

    // The blanks must be trimmed for the key to match.
    d.TMPOS = " CN1 ";
    ASSERT_TRUE(fnFindECNForDoc(d, id, comment, found).ok());
    EXPECT_TRUE(found);
    EXPECT_EQ(id, "CN-1");
    EXPECT_EQ(comment, "note");
}

TAVRO_INSTANTIATE_BACKENDS(WorkflowReadersTest);

// A plain TEST, as the key and the date text are worked out without a register.
TEST(WorkflowKeys, KeyOfADocument)
{
    DocumentRec d;
    d.DWGNO = " AB12/A ";
    d.SHEETNO = "01";
    EXPECT_EQ(fnWorkflowDocKey(d), "AB12/A,01,MAIN");
    // The source is trimmed as well. Before this it was empty, and the key fell back to MAIN.
    d.DBSOURCE = "ARCH ";
    EXPECT_EQ(fnWorkflowDocKey(d), "AB12/A,01,ARCH");
    EXPECT_EQ(fnRegisterDateText(kUnsigned), "01/01/1900");
}

}  // namespace
}  // namespace tavro
