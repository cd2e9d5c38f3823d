/*
 * Checks how a workflow run is started for a document: which workflow is chosen, how the run is
 * numbered, and which rows are written for the run and its states. The fixture seeds one workflow
 * with a path for issue runs and one for change requests, plus the counters the run numbers come
 * from. Cases pass a run id and found flag through start() and then compare both with the tables
 * read back. Server settings, the current user and the START-word flag are shared beyond the
 * fixture object, so they are set per case and reset afterwards.
 */
#include "datalayer/serversettings.h"
#include "datalayer/users.h"
#include "platform/program.h"
#include "register/startworkflow.h"
#include "registerfixture.h"
#include "support/statementfaults.h"

namespace tavro {
namespace {

using test::ColumnValuePairs;

// Has seconds other than zero, so a stored time that lost them would fail the comparisons.
const QDateTime kNow(QDate(2024, 5, 17), QTime(10, 30, 15));

// Seeds project P1 with workflow W1, which is enough for doc() to start either kind of run.
class StartWorkflowTest : public test::RegisterRowsTest {
protected:
    void SetUp() override
    {
        RegisterRowsTest::SetUp();
        // The seeding below needs the base fixture's database, which is not there after a skip or
        // a fatal failure.
        if (IsSkipped() || HasFatalFailure())
            return;
        gudtServerSettings().IssuePrefix = QStringLiteral("IN");
        gudtServerSettings().ChangeReqPrefix = QStringLiteral("CR");
        // The counters hold the last number used: the first issue run gets 16 + 1 = 17, the first
        // change request 4 + 1 = 5.
        insert("COUNTERTBL", ColumnValuePairs{{"IssueCount", 16}, {"ChangeReqCount", 4}});
        // An issue run follows the Prepath, a change request the Postpath.
        insert("WORKFLOWS", ColumnValuePairs{{"NAME", "W1"}, {"Prepath", "PRE"}, {"Postpath", "POST"}});
        // State C is put in before B, so a run that took the states in row order instead of by
        // StatePos would fail. C has no sign group, to exercise the fallback to the signer. Only
        // the first element names std::tuple; the list's element type comes from it and the others
        // convert to it.
        for (const auto& [path, state, position, group] : {std::tuple{"PRE", "A", 1, "Clerk"},
                                                           {"PRE", "C", 3, ""},
                                                           {"PRE", "B", 2, "Office"},
                                                           {"POST", "X", 1, "Eng"},
                                                           {"POST", "Y", 2, "Boss"}})
            insert("WORKFLOWPATHS", ColumnValuePairs{{"NAME", path},
                                                     {"StateName", state},
                                                     {"StatePos", position},
                                                     {"StateSignGroup", group},
                                                     {"AutoUpstate", 0}});
        insert("PROJECTBL", ColumnValuePairs{{"Project", "P1"}, {"WORKFLOW", "W1"}});
        currentUser().gstrUserName = QStringLiteral("MANAGER");
    }
    void TearDown() override
    {
        // These settings would otherwise carry over into the next case, where a leftover user or
        // START-word flag changes who signs.
        resetCurrentUser();
        resetServerSettings();
        platform::setStartWordRun(false);
        RegisterRowsTest::TearDown();
    }
    // The issue text selects the kind of run: "Registered" gives an issue run, "issued" a change
    // request. DRAWNBY is the signer of last resort.
    static DocumentRec doc(const char* issue = "Registered")
    {
        DocumentRec d;
        d.DWGNO = QStringLiteral("D1");
        d.SHEETNO = QStringLiteral("01");
        d.PROJECT = QStringLiteral("P1");
        d.DRAWNBY = QStringLiteral("Ann Author");
        d.ISSUE = QString::fromLatin1(issue);
        return d;
    }
    // Entries as "position|state|signer|sign date|comment|status".
    QStringList entries()
    {
        QStringList out;
        // Sorted by run and position, so the expected lists do not depend on the order of the
        // inserts. Each text begins with the run id, ahead of the position.
        for (const QVariantMap& row : rows("WORKFLOWENTRIES", {"DOCID", "POSITION"}))
            out << QStringList{row.value("DOCID").toString(),
                               row.value("POSITION").toString(),
                               row.value("STATENAME").toString(),
                               row.value("SIGNBY").toString(),
                               row.value("SIGNDATE").toDateTime().toString("dd/MM/yyyy hh:mm:ss"),
                               row.value("COMMENT").toString(),
                               row.value("SIGNED").toString()}
                       .join('|');
        return out;
    }
    // Without a counter row, value(0) yields an empty map and the result is 0.
    int counter(const char* column) { return rows("COUNTERTBL").value(0).value(QString(column).toUpper()).toInt(); }

    // One start of a run for the document, given the run id and found flag as they stand before
    // it: whether it succeeded, and what it left in both.
    struct Start {
        bool ok = false;
        bool found = false;
        QString id;
    };
    static Start start(Start before, const DocumentRec& d, const QString& comment = {}, const QString& suffix = "S1",
                       const QString& applicant = {}, const QString& address = {})
    {
        // The call writes into the id and flag of the local copy. The caller's Start stays as it
        // was, so a case can compare before and after or pass one result on to the next start.
        before.ok = subStartDocWorkflow(d, before.id, comment, before.found, suffix, applicant, address).ok();
        return before;
    }
};

TEST_P(StartWorkflowTest, WorkflowIsChosenByProjectRegisterTypeThenCustomer)
{
    // A blank workflow counts as none, so P2 lets the search go on to the register, type and
    // customer.
    insert("PROJECTBL", ColumnValuePairs{{"Project", "P2"}, {"WORKFLOW", " "}});
    insert("REGISTERS", ColumnValuePairs{{"Register", "R1"}, {"Workflow", "W2"}});
    insert("DRGTYPETBL", ColumnValuePairs{{"Drgtype", "T1"}, {"Workflow", "W3"}});
    insert("CUSTOMERTBL", ColumnValuePairs{{"Customer", "C1"}, {"Workflow", " W4 "}});
    struct Case {
        const char* project;
        const char* drawingRegister;
        const char* type;
        const char* customer;
        const char* expected;
    };
    // P1 wins although all the others match too, and "p1 " still finds it. P2 is blank and falls
    // through to the register's W2, the unknown P9 to the type's W3. The customer's " W4 " comes
    // back trimmed, and the last case finds nothing.
    const Case cases[] = {
        {"P1", "R1", "T1", "C1", "W1"}, {"p1 ", "", "", "", "W1"}, {"P2", "R1", "T1", "C1", "W2"},
        {"P9", "", "T1", "C1", "W3"},   {"", "", "", "C1", "W4"},  {"P2", "", "", "", ""},
    };
    for (const Case& c : cases) {
        DocumentRec d;
        d.PROJECT = c.project;
        d.DRAWINGREGISTER = c.drawingRegister;
        d.DRGTYPE = c.type;
        d.CUSTOMER = c.customer;
        // Not empty at the start, so the last case proves that the result is cleared when there is
        // no workflow.
        QString workflow = "was";
        ASSERT_TRUE(fnFindDocWorkflow(d, workflow).ok());
        EXPECT_EQ(workflow, c.expected) << c.project << "/" << c.drawingRegister << "/" << c.type << "/" << c.customer;
    }

    // No workflow: nothing is numbered or written.
    DocumentRec d = doc();
    d.PROJECT = "P2";
    // A document without a workflow is no failure: the start succeeds, clears the flag and leaves
    // the id alone.
    const Start none = start({.found = true, .id = "kept"}, d);
    ASSERT_TRUE(none.ok);
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.id, "kept");
    EXPECT_EQ(counter("IssueCount"), 16);
    EXPECT_TRUE(rows("WORKFLOWDOCS").isEmpty());
}

TEST_P(StartWorkflowTest, IssueRunWaitsAtTheSecondStateWithTheFirstSigned)
{
    // Must stand before the start, because the submit date and the first sign date are compared
    // with this time.
    test::FixedClock clock(kNow);
    // The comment given here is not stored for an issue run; COMAPPLY below holds the fixed text
    // instead.
    const Start started = start({}, doc(), "ignored", "S1", "Ann Applicant", "ann@example.org");
    ASSERT_TRUE(started.ok);
    EXPECT_TRUE(started.found);
    // Suffix, dash, prefix and the counter after it was raised: S1, IN and 17.
    EXPECT_EQ(started.id, "S1-IN17");
    EXPECT_EQ(counter("IssueCount"), 17);

    const QList<QVariantMap> runs = rows("WORKFLOWDOCS");
    ASSERT_EQ(runs.size(), 1);
    const QVariantMap run = runs[0];
    EXPECT_EQ(run.value("DOCID"), "S1-IN17");
    EXPECT_EQ(run.value("WORKFLOW"), "W1");
    EXPECT_EQ(run.value("WORKPATH"), "PRE");
    EXPECT_EQ(run.value("TYPE"), "ISN");
    // The run already waits for the second state's group, since starting it signs the first state.
    // The name is stored with a trailing blank.
    EXPECT_EQ(run.value("WAITING"), "Office ");
    EXPECT_EQ(run.value("WORKFLOWSTATE"), "B");
    EXPECT_EQ(run.value("COMAPPLY"), "Electronic Submission");
    EXPECT_EQ(run.value("DOCUMENT"), "D1,01,MAIN");
    EXPECT_EQ(run.value("SUBMIT"), "MANAGER");
    EXPECT_EQ(run.value("DATESUBMIT").toDateTime(), kNow);
    EXPECT_EQ(run.value("WORKPATHPOS"), "W1{1}");
    // True is stored as -1 in this flag, so it is compared as a number.
    EXPECT_EQ(run.value("TAVROENABLED").toInt(), -1);
    EXPECT_EQ(run.value("COMPLETE").toInt(), 0);
    EXPECT_EQ(run.value("REJECTED").toInt(), 0);

    // Only the first entry is signed and carries the clock's time. The others hold 01/01/1900 as
    // the date for "not signed yet" and the status Pending.
    EXPECT_EQ(entries(), (QStringList{
                             "S1-IN17|1|A|MANAGER|17/05/2024 10:30:15|Electronic Submission by [Ann Applicant] "
                             "{ann@example.org}|Complete",
                             "S1-IN17|2|B|Office|01/01/1900 00:00:00||Pending",
                             "S1-IN17|3|C|MANAGER|01/01/1900 00:00:00||Pending",  // no sign group: the signer
                         }));

    // The reader finds the run again, with its entries.
    QList<qint16> positions;
    QStringList names, signers, dates, comments, states;
    QString registerName;
    bool found = false;
    ASSERT_TRUE(
        fnGetWorkflowEntries(started.id, positions, names, signers, dates, comments, states, found, registerName).ok());
    // The reader leaves out the time for an unsigned entry, unlike the raw column compared above.
    EXPECT_EQ(dates, (QStringList{"17/05/2024 10:30:15", "01/01/1900", "01/01/1900"}));

    // A second start is a second run.
    const Start second = start(started, doc());
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.id, "S1-IN18");
    EXPECT_EQ(rows("WORKFLOWDOCS").size(), 2);
}

// Who signs the first state: the program in a START-word run, else the logged-in user, else the
// document's author. The applicant named in the package stays in the comment only.
TEST_P(StartWorkflowTest, FirstStateSigner)
{
    struct Case {
        bool startWordRun;
        const char* user;
        const char* expected;
    };
    // The START-word flag outranks the user, as the last two cases show. The author is used only
    // when there is neither flag nor user name.
    const Case cases[] = {
        {false, "MANAGER", "MANAGER"},
        {false, "", "Ann Author"},
        {true, "", "Tavro Server"},
        {true, "MANAGER", "Tavro Server"},
    };
    int n = 0;
    for (const Case& c : cases) {
        platform::setStartWordRun(c.startWordRun);
        currentUser().gstrUserName = c.user;
        // A new suffix per case. The runs of earlier cases stay in the tables, so the entry has to
        // be looked up by its run id.
        const Start started = start({}, doc(), {}, QStringLiteral("S%1").arg(++n), "Ann Applicant", "a@b");
        ASSERT_TRUE(started.ok);
        const QList<QVariantMap> all = rows("WORKFLOWENTRIES", {"DOCID", "POSITION"});
        const auto first = std::find_if(all.begin(), all.end(), [&](const QVariantMap& row) {
            return row.value("DOCID") == started.id && row.value("POSITION").toInt() == 1;
        });
        // Fatal on purpose, as the lines below dereference the iterator.
        ASSERT_NE(first, all.end());
        EXPECT_EQ(first->value("SIGNBY"), c.expected) << n;
        EXPECT_EQ(first->value("COMMENT"), "Electronic Submission by [Ann Applicant] {a@b}") << n;
        EXPECT_EQ(rows("WORKFLOWDOCS").last().value("SUBMIT"), c.expected) << n;
    }
}

TEST_P(StartWorkflowTest, ChangeRequestRunForAnIssuedDocument)
{
    test::FixedClock clock(kNow);
    // " issued " shows that blanks and case are ignored. With an empty suffix the id is just CR5,
    // without a leading dash.
    const Start started = start({}, doc(" issued "), "Please change", "", "Ann", "a@b");
    ASSERT_TRUE(started.ok);
    EXPECT_EQ(started.id, "CR5");
    const QVariantMap run = rows("WORKFLOWDOCS").value(0);
    EXPECT_EQ(run.value("TYPE"), "ECR");
    EXPECT_EQ(run.value("WORKPATH"), "POST");
    // A change request starts unsigned at its first state X and waits for the submitting user, not
    // for that state's group Eng. Here the caller's comment is stored, unlike in an issue run.
    EXPECT_EQ(run.value("WAITING"), "MANAGER ");
    EXPECT_EQ(run.value("WORKFLOWSTATE"), "X");
    EXPECT_EQ(run.value("COMAPPLY"), "Please change");
    EXPECT_EQ(run.value("LINKDOC"), "");
    // The first entry names the user as signer, the second keeps its own group. Neither is signed,
    // and the status is False where an issue run has Pending.
    EXPECT_EQ(entries(),
              (QStringList{"CR5|1|X|MANAGER|01/01/1900 00:00:00||False", "CR5|2|Y|Boss|01/01/1900 00:00:00||False"}));
}

TEST_P(StartWorkflowTest, PathsTooShortWriteNothing)
{
    test::RecordingNotifier boxes;
    // The issue path gets a single state below, and the path NONE gets no rows at all.
    insert("WORKFLOWS", ColumnValuePairs{{"NAME", "W2"}, {"Prepath", "ONE"}, {"Postpath", "NONE"}});
    insert("WORKFLOWPATHS", ColumnValuePairs{{"NAME", "ONE"}, {"StateName", "A"}, {"StatePos", 1}, {"AutoUpstate", 0}});
    insert("PROJECTBL", ColumnValuePairs{{"Project", "P2"}, {"WORKFLOW", "W2"}});
    DocumentRec d = doc();
    d.PROJECT = "P2";

    // An issue run needs two states: the start fails after the number was taken.
    const Start issue = start({.id = "kept"}, d);
    EXPECT_FALSE(issue.ok);
    EXPECT_TRUE(issue.found);
    EXPECT_EQ(issue.id, "kept");
    // The number 17 stays used although no run exists, so gaps in the numbering are normal.
    EXPECT_EQ(counter("IssueCount"), 17);

    // A change-request path without states is refused with a box.
    d.ISSUE = "ISSUED";
    // Carries on with the id "kept" from the failed start. This time the start succeeds and the id
    // is emptied, so a caller must check for an empty id as well as for a failure.
    const Start change = start(issue, d);
    ASSERT_TRUE(change.ok);
    EXPECT_TRUE(change.found);
    EXPECT_EQ(change.id, "");
    EXPECT_EQ(counter("ChangeReqCount"), 5);
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked()[0].text, "The workflow path NONE\r\nhas no states. It is invalid");
    EXPECT_EQ(boxes.asked()[0].title, "Tavro Server");
    EXPECT_EQ(boxes.asked()[0].icon, platform::MsgIcon::Exclamation);

    // The number is taken first, but neither start left a run or an entry behind.
    EXPECT_TRUE(rows("WORKFLOWDOCS").isEmpty());
    EXPECT_TRUE(rows("WORKFLOWENTRIES").isEmpty());
}

TEST_P(StartWorkflowTest, NoNumberNoRun)
{
    QString counters = QStringLiteral("COUNTERTBL");
    // Removes the counter row, not the table, so the statement still works but there is no number
    // to raise.
    ASSERT_TRUE(connectionFor("MAIN", counters).exec(QStringLiteral("DELETE FROM %1").arg(db().quoteName(counters))));
    const Start started = start({.id = "kept"}, doc());
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.id, "kept");
    EXPECT_TRUE(rows("WORKFLOWDOCS").isEmpty());
}

TEST_P(StartWorkflowTest, RunRowWritesWhatTheRegisterHasAndKeepsARejection)
{
    // The case's database lacks the column REDLINEDOC: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    test::RecordingNotifier boxes;
    // An archive register whose run table lacks a column still gets the others.
    QString table = QStringLiteral("WORKFLOWDOCS");
    platform::DbConnection arch = connectionFor("ARCH", table);
    // The drop comes before the save, so the value set for RedlineDoc below has nowhere to go.
    ASSERT_TRUE(arch.dropColumn(table, QStringLiteral("RedlineDoc")));
    WorkflowDocRec run;
    run.DocId = "R1";
    run.Workflow = "W1";
    run.Waiting = "Office";
    run.RedlineDoc = "mark-up";
    ASSERT_TRUE(XnSaveWorkFlowDoc(run, "ARCH"));
    // The empty state becomes Pending in the caller's record too, not just in the stored row.
    EXPECT_EQ(run.WorkflowState, "Pending");
    // The lost column is reported in one box, yet the save as a whole counts as a success.
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(boxes.asked()[0].text.startsWith("XnSaveWorkFlowDoc:"));
    const QVariantMap stored = rows("ARCH", "WORKFLOWDOCS").value(0);
    EXPECT_EQ(stored.value("WORKFLOW"), "W1");
    EXPECT_EQ(stored.value("WAITING"), "Office ");
    EXPECT_EQ(stored.value("WORKFLOWSTATE"), "Pending");

    // A run already rejected stays rejected; the other values are written.
    insert("WORKFLOWDOCS", ColumnValuePairs{{"DocId", "R2"}, {"Rejected", -1}});
    // The values passed do not lift the rejection. " Office " is trimmed and stored with one
    // trailing blank, the same form the first save gives "Office".
    ASSERT_TRUE(subSaveWorkflowDocValues("R2", "W1", "PRE", "ISN", false, false, " Office ", "", "c", "", "D1,01,MAIN",
                                         "", "me", kNow, "", kNow, "")
                    .ok());
    // The first run went into ARCH, so R2 is the only row in MAIN.
    const QVariantMap kept = rows("WORKFLOWDOCS").value(0);
    EXPECT_EQ(kept.value("REJECTED").toInt(), -1);
    EXPECT_EQ(kept.value("WAITING"), "Office ");
    EXPECT_EQ(kept.value("WORKFLOWSTATE"), "Pending");
    EXPECT_EQ(kept.value("DOCUMENT"), "D1,01,MAIN");
}

TAVRO_INSTANTIATE_BACKENDS(StartWorkflowTest);

}  // namespace
}  // namespace tavro
