/*
 * Drives the two field-map pages and the workflow rules page by clicking their tree nodes, adding,
 * editing and removing rows, and then comparing the grid with the stored table. Stored rows are
 * read back with a query of their own as "key:values" strings, so what a page shows never stands
 * in for what was saved. For rules the list in memory is compared as well, since page edits have
 * to reach both. Keys follow position: row n is saved under key n, and a removal moves the rows
 * below it down by one. Field maps and rules outlive a single page, so the fixture resets them
 * before it builds the frame.
 */
#include "datalayer/installschema.h"
#include "datalayer/winhelpers.h"
#include "pages/gridcells.h"
#include "pages/mappingpages.h"
#include "pages/pageframe.h"
#include "pages/settingsgrid.h"
#include "pages/shownframe.h"
#include "store/fieldmaps.h"
#include "store/workflowrules.h"
#include "submission/projects.h"
#include "support/store/serverdb.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace tavro {
namespace {

// The two field-map pages and the rules page on the mapping grid, with the server database (and,
// for the project chooser, the main register) of one backend.
class MappingPagesTest : public test::ServerDbTest {
protected:
    void SetUp() override
    {
        ServerDbTest::SetUp();
        // When the base setup skipped or failed, the resets and the frame are left out; TearDown
        // still works, because resetting an empty pointer does nothing.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Both are reached through free functions and not through the frame, so what one test
        // loaded would otherwise still be there for the next.
        resetFieldMaps();
        resetWorkflowRules();
        frame = test::shownFrame();
    }
    void TearDown() override
    {
        frame.reset();
        ServerDbTest::TearDown();
    }
    MappingPages& pages() { return frame->mappingPart(); }
    SettingsGrid* grid() { return frame->gridMappings(); }

    // Keys are the positions in the list, starting at 0. A failed insert marks the test as failed
    // but leaves only this helper, so the calling test carries on with the rows stored so far.
    void attachRows(const QStringList& descriptions)
    {
        for (int i = 0; i < descriptions.size(); ++i)
            ASSERT_TRUE(insert(QStringLiteral("ATTACHMAP"), {{QStringLiteral("FIELDNO"), i},
                                                             {QStringLiteral("FIELDDESC"), descriptions.at(i)},
                                                             {QStringLiteral("XNFIELD"), QStringLiteral("X")},
                                                             {QStringLiteral("SYSFIELD"), QStringLiteral("S")}}));
    }
    // "key:column1|column2|..." for every stored row, in key order.
    QStringList storedRows(const QString& table, const QString& keyColumn, const QStringList& columns)
    {
        QStringList quoted;
        for (const QString& c : columns)
            quoted << db().quoteName(c);
        platform::Query q(db());
        // A failed query yields an entry of its own and not an empty list, so it can't pass for an
        // empty table where a test expects no rows.
        if (!q.exec(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1")
                        .arg(db().quoteName(keyColumn), quoted.join(QLatin1Char(',')), db().quoteName(stored(table)))))
            return {QStringLiteral("<query failed>")};
        QStringList result;
        while (q.next()) {
            // Value 0 is the key, so the columns start at 1. A Null becomes an empty text here,
            // which means "1:||||" stands for five columns that are each Null or empty.
            QStringList values;
            for (int i = 1; i <= columns.size(); ++i)
                values << q.value(i).toString();
            result << q.value(0).toString() + QLatin1Char(':') + values.join(QLatin1Char('|'));
        }
        return result;
    }
    QStringList attachStored()
    {
        // Only the description is read back, so comparisons on this table tell which row sits
        // under which key and nothing about its other columns.
        return storedRows(QStringLiteral("ATTACHMAP"), QStringLiteral("FIELDNO"), {QStringLiteral("FIELDDESC")});
    }
    QStringList subStored()
    {
        return storedRows(QStringLiteral("SUBMAP"), QStringLiteral("FIELDNO"),
                          {QStringLiteral("FIELDDESC"), QStringLiteral("FIELDNAME"), QStringLiteral("XNFIELD"),
                           QStringLiteral("APPFIELD"), QStringLiteral("SYSFIELD")});
    }
    QStringList rulesStored()
    {
        return storedRows(QStringLiteral("WORKFLOWRULES"), QStringLiteral("ID"),
                          {QStringLiteral("FIELDFROM"), QStringLiteral("FIELDNAME"), QStringLiteral("OPERATOR"),
                           QStringLiteral("VALUE"), QStringLiteral("PROJECT")});
    }
    // Builds the same text as rulesStored, with the columns in the same order, so that the list
    // and the table can be compared directly.
    QStringList rulesListed()
    {
        QStringList result;
        for (const WorkflowRuleRecord& r : gudtWorkflowRules())
            result << QString::number(r.ID) + QLatin1Char(':')
                          + QStringList{r.FIELDFROM, r.FIELDNAME, r.OPERATOR, r.VALUE, r.PROJECT}.join(
                              QLatin1Char('|'));
        return result;
    }
    QStringList column(int c) { return test::gridColumn(grid(), c); }
    QStringList headings() { return test::gridHeadings(grid()); }
    bool typeInto(int row, int column, const QString& value) { return test::typeInto(grid(), row, column, value); }
    QStringList comboEntries(int row, int column, bool* editable = nullptr)
    {
        return test::comboEntries(grid(), row, column, editable);
    }
    void selectRow(int row) { grid()->setCurrentCell(row, 1); }

    test::RecordingNotifier boxes;
    std::unique_ptr<PageFrame> frame;
};

TEST_P(MappingPagesTest, SubmissionMapSavesWholeRowsUnderThePositionKey)
{
    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBFIELDMAP")));
    EXPECT_EQ(frame->tabSettings()->currentIndex(), kTabMappings);
    EXPECT_EQ(frame->bannerTitle(), QStringLiteral("Submission Field Mappings"));
    EXPECT_EQ(headings(), QStringList({"No.", "Description", "FieldName(XML)", "Nimbra Doc Field",
                                       "Field in Submission Detail Table", "Sub Field", ""}));
    EXPECT_EQ(grid()->rowCount(), 0);

    pages().subAddEntry();
    EXPECT_EQ(column(0), QStringList({"0"}));
    EXPECT_TRUE(subStored().isEmpty());  // nothing until an edit
    // These three cells are filled without opening an editor. After the one committed edit in
    // column 5 the stored row must hold all four values, with the untouched column 3 empty. Grid
    // columns 1 to 5 match the five columns of subStored in order.
    grid()->setCellText(0, 1, QStringLiteral("Applicant"));
    grid()->setCellText(0, 2, QStringLiteral("APPNAME"));
    grid()->setCellText(0, 4, QStringLiteral("APPLICANT"));
    ASSERT_TRUE(typeInto(0, 5, QStringLiteral("APPNAME")));
    EXPECT_EQ(subStored(), QStringList({"0:Applicant|APPNAME||APPLICANT|APPNAME"}));
    EXPECT_TRUE(fieldMaps().gudtSubFields.isEmpty());  // the intake's copy waits for the next start

    // Typing in "No." moves no key.
    ASSERT_TRUE(typeInto(0, 0, QStringLiteral("7")));
    EXPECT_EQ(subStored(), QStringList({"0:Applicant|APPNAME||APPLICANT|APPNAME"}));
    // Here the "No." cell does open an editor and the typed 7 gives way to 0 again; on the rules
    // page the same cell opens none.
    EXPECT_EQ(grid()->cellText(0, 0), QStringLiteral("0"));

    // Add twice, edit only the second: the first is stored empty, so the keys stay whole.
    pages().subAddEntry();
    pages().subAddEntry();
    EXPECT_EQ(column(0), QStringList({"0", "1", "2"}));
    ASSERT_TRUE(typeInto(2, 1, QStringLiteral("Agent")));
    EXPECT_EQ(subStored(), QStringList({"0:Applicant|APPNAME||APPLICANT|APPNAME", "1:||||", "2:Agent||||"}));

    // A role word longer than its column is an error line and stores nothing of the row.
    ASSERT_TRUE(typeInto(2, 5, QString(51, QLatin1Char('R'))));
    // typeInto only reports that an editor opened, so its success says nothing about the save. The
    // failure has to show in the log under the name of the saving routine.
    EXPECT_TRUE(logged(QStringLiteral("SUBSAVESUBFIELDMAP:")))
        << allLines().toStdString() << boxes.texts().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(subStored(), QStringList({"0:Applicant|APPNAME||APPLICANT|APPNAME", "1:||||", "2:Agent||||"}));

    // The page has no removal.
    selectRow(0);
    pages().subRemoveEntry();
    EXPECT_EQ(grid()->rowCount(), 3);
    EXPECT_EQ(subStored().size(), 3);
}

TEST_P(MappingPagesTest, AttachmentRemovalRenumbersTheRowsBelow)
{
    // With row 2 selected, C goes, D moves from key 3 to 2 and E from 4 to 3, which leaves keys 0
    // to 3. With row 4 selected nothing lies below, so no key moves.
    const struct {
        int selected;
        QStringList left;
    } cases[] = {
        {2, {"0:A", "1:B", "2:D", "3:E"}},
        {4, {"0:A", "1:B", "2:C", "3:D"}},
        {-1, {"0:A", "1:B", "2:C", "3:D", "4:E"}},  // no row selected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        // Every case starts from an empty table, because attachRows counts from key 0 again and
        // would meet the rows left by the case before.
        ASSERT_TRUE(run(QStringLiteral("DELETE FROM %1").arg(db().quoteName(stored(QStringLiteral("ATTACHMAP"))))));
        attachRows({"A", "B", "C", "D", "E"});
        ASSERT_TRUE(frame->clickNode(QStringLiteral("ATTACHFIELDMAP")));
        EXPECT_EQ(headings(), QStringList({"No.", "Description", "Xn Field", "App.Field", ""}));
        if (c.selected >= 0)
            selectRow(c.selected);
        else
            grid()->setCurrentIndex(QModelIndex());
        pages().subRemoveEntry();
        EXPECT_EQ(attachStored(), c.left);
        EXPECT_EQ(grid()->rowCount(), c.left.size());
        // The numbers shown must close up as well: four rows end with 3, and the untouched five
        // end with 4.
        EXPECT_EQ(column(0).last(), QString::number(c.left.size() - 1));
    }
}

TEST_P(MappingPagesTest, FailedRemovalLeavesTheTableAndShowsItAgain)
{
    attachRows({"A", "B", "C", "D", "E"});
    ASSERT_TRUE(frame->clickNode(QStringLiteral("ATTACHFIELDMAP")));
    // A cell whose save failed: moving it down a key fails too, half-way through the removal.
    grid()->setCellText(4, 3, QString(51, QLatin1Char('S')));
    // Removing B means moving C, D and E, and the overlong cell is in E, the last of them. Moves
    // already made for C and D therefore have to be taken back.
    selectRow(1);
    pages().subRemoveEntry();
    EXPECT_TRUE(logged(QStringLiteral("SUBDELETEATTACHFIELDMAP:")))
        << allLines().toStdString() << boxes.texts().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(attachStored(), QStringList({"0:A", "1:B", "2:C", "3:D", "4:E"}));
    EXPECT_EQ(column(1), QStringList({"A", "B", "C", "D", "E"}));
    // The page is filled from the table again, so the 51 characters give way to the stored S.
    EXPECT_EQ(grid()->cellText(4, 3), QStringLiteral("S"));
}

TEST_P(MappingPagesTest, GapInStoredKeysShowsTheNumbersAndSavesByPosition)
{
    for (int key : {0, 1, 5})
        ASSERT_TRUE(insert(QStringLiteral("ATTACHMAP"), {{QStringLiteral("FIELDNO"), key},
                                                         {QStringLiteral("FIELDDESC"), QStringLiteral("k%1").arg(key)},
                                                         {QStringLiteral("XNFIELD"), QVariant()},
                                                         {QStringLiteral("SYSFIELD"), QVariant()}}));
    ASSERT_TRUE(frame->clickNode(QStringLiteral("ATTACHFIELDMAP")));
    EXPECT_EQ(column(0), QStringList({"0", "1", "5"}));
    EXPECT_EQ(grid()->cellText(2, 2), QString());  // Null shows empty
    // This row shows number 5 but stands at position 2, so the edit is stored under a new key 2.
    // The row under key 5 stays as it was, and three stored rows become four.
    ASSERT_TRUE(typeInto(2, 1, QStringLiteral("third")));
    EXPECT_EQ(attachStored(), QStringList({"0:k0", "1:k1", "2:third", "5:k5"}));
}

TEST_P(MappingPagesTest, RulesPageEditsListAndTableTogether)
{
    LoadAllWorkflowRules();  // none stored: one empty rule
    ASSERT_TRUE(frame->clickNode(QStringLiteral("WORKFLOWSETTINGS")));
    EXPECT_EQ(headings(), QStringList({"No.", "Field From", "Field Name", "Operator", "Value", "Project", ""}));
    EXPECT_EQ(column(0), QStringList({"0"}));

    EXPECT_FALSE(typeInto(0, 0, QStringLiteral("9")));  // "No." refuses
    // It starts as true, so the false expected below can only come from the editor; comboEntries
    // leaves it alone when the cell has no combo box.
    bool editable = true;
    EXPECT_EQ(comboEntries(0, 1, &editable), QStringList({"APP", "SYS", "SUB", "ATTACH", "NIMBRA"}));
    EXPECT_FALSE(editable);
    EXPECT_EQ(comboEntries(0, 3), QStringList({"EQUALS", "STARTSWITH", "ENDSWITH", "CONTAINS"}));
    // An empty result means that no list was offered, which is how a free text cell reads.
    EXPECT_TRUE(comboEntries(0, 2).isEmpty());

    ASSERT_TRUE(typeInto(0, 1, QStringLiteral("SUB")));
    ASSERT_TRUE(typeInto(0, 3, QStringLiteral("STARTSWITH")));
    EXPECT_EQ(rulesStored(), QStringList({"0:SUB||STARTSWITH||"}));
    EXPECT_EQ(rulesListed(), QStringList({"0:SUB||STARTSWITH||"}));

    // Add twice, edit the second: the list and the table both gain an empty rule before it.
    pages().subAddEntry();
    pages().subAddEntry();
    ASSERT_TRUE(typeInto(2, 5, QStringLiteral("P2")));
    EXPECT_EQ(rulesStored(), QStringList({"0:SUB||STARTSWITH||", "1:||||", "2:||||P2"}));
    // Both sides use the same text form, so this one comparison covers ids, order and all five
    // columns.
    EXPECT_EQ(rulesListed(), rulesStored());
}

TEST_P(MappingPagesTest, RuleRemovalRenumbersTableAndListOrUndoesItself)
{
    for (int id = 0; id < 4; ++id)
        ASSERT_TRUE(insert(QStringLiteral("WORKFLOWRULES"), {{QStringLiteral("ID"), id},
                                                             {QStringLiteral("FIELDFROM"), QStringLiteral("SUB")},
                                                             {QStringLiteral("FIELDNAME"), QStringLiteral("F")},
                                                             {QStringLiteral("OPERATOR"), QStringLiteral("EQUALS")},
                                                             {QStringLiteral("VALUE"), QStringLiteral("v%1").arg(id)},
                                                             {QStringLiteral("PROJECT"), QStringLiteral("P")}}));
    // The list is loaded after the inserts and before the page opens, so that it and the table
    // start out with the same four rules.
    LoadAllWorkflowRules();
    ASSERT_TRUE(frame->clickNode(QStringLiteral("WORKFLOWSETTINGS")));
    grid()->setCurrentIndex(QModelIndex());
    pages().subRemoveEntry();  // no row: nothing
    EXPECT_EQ(rulesStored().size(), 4);

    // The rule with v1 goes, v2 moves from ID 2 to 1 and v3 from 3 to 2, in the table, in the list
    // and in the page's numbers.
    selectRow(1);
    pages().subRemoveEntry();
    const QStringList left = {"0:SUB|F|EQUALS|v0|P", "1:SUB|F|EQUALS|v2|P", "2:SUB|F|EQUALS|v3|P"};
    EXPECT_EQ(rulesStored(), left);
    EXPECT_EQ(rulesListed(), left);
    EXPECT_EQ(column(0), QStringList({"0", "1", "2"}));

    // A value too long for its column fails the renumbering: nothing stored changes, and the
    // list and page come back as stored.
    grid()->setCellText(2, 4, QString(300, QLatin1Char('v')));
    // Removing the first rule has to move both others, and the one in row 2 now carries 300
    // characters, so the removal fails after the list and page may already have changed.
    selectRow(0);
    pages().subRemoveEntry();
    EXPECT_TRUE(logged(QStringLiteral("SUBDELETEWORKFLOWRULE:")))
        << allLines().toStdString() << boxes.texts().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(rulesStored(), left);
    EXPECT_EQ(rulesListed(), left);
    // The page shows v3 again in place of the long value, and v0 is back although its removal was
    // asked for.
    EXPECT_EQ(column(4), QStringList({"v0", "v2", "v3"}));
}

TEST_P(MappingPagesTest, AddedRuleChoosesTheProjectOfTheNextRegistration)
{
    // On SQLite the main register's connection is pointed at the server database's own file, so
    // the tables created below through db() are the ones the project chooser reads.
    if (GetParam() == platform::DbKind::Sqlite)
        prepareConnection(Conn::Main, backendDb().sqliteFile());
    const auto mainName = [](const QString& table) { return ReturnSQLTableName(QStringLiteral("HALDB"), table); };
    ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Main), mainName));
    ASSERT_TRUE(
        run(QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (?, ?, ?)")
                .arg(db().quoteName(mainName(QStringLiteral("PROJECTBL"))), db().quoteName(QStringLiteral("Project")),
                     db().quoteName(QStringLiteral("Path")), db().quoteName(QStringLiteral("ENABLED"))),
            {QStringLiteral("HOUSES"), QStringLiteral("/data/houses/"), -1}));
    LoadAllWorkflowRules();
    ASSERT_TRUE(frame->clickNode(QStringLiteral("WORKFLOWSETTINGS")));
    // Loading with nothing stored leaves one empty rule in row 0, so the added rule is row 1. The
    // empty rule ahead of it must not decide the project.
    pages().subAddEntry();
    ASSERT_TRUE(typeInto(1, 1, QStringLiteral("APP")));
    ASSERT_TRUE(typeInto(1, 2, QStringLiteral("APPTYPE")));
    ASSERT_TRUE(typeInto(1, 3, QStringLiteral("EQUALS")));
    ASSERT_TRUE(typeInto(1, 4, QStringLiteral("Householder")));
    ASSERT_TRUE(typeInto(1, 5, QStringLiteral("HOUSES")));
    QString project;
    // Nothing is reloaded after the last edit, so the rule has to take effect from the page alone.
    // Its condition, APPTYPE EQUALS Householder, is met by the type passed here, which gives
    // HOUSES.
    ASSERT_TRUE(CalculateProject(project, QStringLiteral("Householder")));
    EXPECT_EQ(project, QStringLiteral("HOUSES")) << allLines().toStdString();
}

TAVRO_INSTANTIATE_BACKENDS(MappingPagesTest);

}  // namespace
}  // namespace tavro
