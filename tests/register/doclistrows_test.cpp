// Rows of the document list: cells, application and access icons, selection and the refresh of a
// row in the list model, on both backends and without a window.
#include "partsregister.h"
#include "register/doclistrows.h"

namespace tavro {
namespace {

// Starts each case from a reset list state with 21 icon keys: VIEW1 to VIEW19 at indexes 0 to 18,
// PDF at 19 and ACAD at 20. The icon numbers expected below are these indexes, so a change to the
// list or its order changes them.
class DocListRowsTest : public test::PartsRegisterTest {
protected:
    void SetUp() override
    {
        test::PartsRegisterTest::SetUp();
        resetDocListState();
        QStringList keys;
        for (int i = 1; i <= 19; ++i)
            keys << QString("VIEW%1").arg(i);
        docListState().appsIconKeys = keys + QStringList{"PDF", "ACAD"};
    }
    void TearDown() override
    {
        // The list state is shared by the whole process, so it is reset here too; otherwise the
        // icon keys, the cached icon numbers or the shown flag of one case would reach the next.
        resetDocListState();
        test::PartsRegisterTest::TearDown();
    }
    static DocumentRec doc(const char* dwg = "D1")
    {
        DocumentRec d;
        d.DWGNO = dwg;
        d.SHEETNO = "01";
        d.DBSOURCE = "MAIN";
        d.ONLINE = "ONLINE";
        d.DATE = QDateTime(QDate(2024, 3, 5), QTime(0, 0));
        return d;
    }
    // Takes the row text apart. The text is a folder mark, then one cell per column, each part
    // followed by a tab. The split thus yields the mark in front and an empty part at the end, and
    // mid() drops both: "+\t\t" for one column splits into "+", "" and "", and leaves one empty
    // cell.
    static QStringList cells(const DocumentRec& d, const QStringList& columns, int level = -1)
    {
        const QString text = fnBuildDocGridRow(d, columns, level);
        EXPECT_TRUE(text.endsWith('\t'));
        return text.split('\t').mid(1, columns.size());
    }
};

TEST_P(DocListRowsTest, AccessCodeByCase)
{
    struct Case {
        const char* source;
        const char* use;
        const char* online;
        const char* issue;
        const char* checked;
        int level;
        bool secEdit;
        const char* code;
    };
    // The first ten rows pass a level of their own, the last six pass -1. The source is stronger
    // than the level: with bob in USE and level 0, ARCH gives 10 where MAIN gives 3. CHECKED is
    // compared with the current user: at level 1, ann's own document gives 2 and someone else's
    // gives 1.
    const QList<Case> cases = {
        {"ARCH", "bob", "ONLINE", "", "", 0, true, "10"}, {"SCAN", "", "", "", "", 4, true, "8"},
        {"MAIN", "bob", "ONLINE", "", "", 0, true, "3"},  {"MAIN", "no", "ONLINE", "", "", 2, true, "2"},
        {"MAIN", "", "", "", "", 10, true, "10"},         {"MAIN", "", "", "", "", 5, true, ""},
        {"MAIN", "", "", "ISSUED_", "", 1, true, "0"},    {"MAIN", "", "", "ARCHIVED", "", 1, true, "10"},
        {"MAIN", "", "", "", "ann", 1, true, "2"},        {"MAIN", "", "", "", "someone", 1, true, "1"},
        {"MAIN", "", "", "", "", -1, true, "4"},          {"IMPORTED", "", "", "", "", -1, true, "2"},
        {"MAIN", "", "ONLINE", "", "", -1, false, "0"},   {"MAIN", "", "ONLINE", "ISSUED", "", -1, true, "0"},
        {"MAIN", "", "ONLINE", "", "ann", -1, true, "2"}, {"MAIN", "", "ONLINE", "", "Private", -1, true, "1"},
    };
    gudtServerSettings().Owners = true;
    currentUser().gstrUserName = "ann";
    for (const Case& c : cases) {
        DocumentRec d = doc();
        d.DBSOURCE = c.source;
        d.USE = c.use;
        d.ONLINE = c.online;
        d.ISSUE = c.issue;
        d.CHECKED = c.checked;
        currentUser().gblnSecEditDoc = c.secEdit;
        // Here the owner's name and the user's name are equal, and still the code is 1, not the 2
        // that ann gets for her own document: the owner "Private" does not count as a match.
        if (QString(c.checked) == "Private")
            currentUser().gstrUserName = "Private";
        EXPECT_EQ(cells(d, {"ACCESS"}, c.level), QStringList{c.code})
            << c.source << "/" << c.use << "/" << c.issue << "/" << c.checked << "/" << c.level;
        // Puts the name back for the rows that follow, since the user is shared state and not part
        // of the record.
        currentUser().gstrUserName = "ann";
    }
}

TEST_P(DocListRowsTest, ApplicationIconsAndTheirCache)
{
    DocumentRec d = doc();
    d.APP = "INTERNAL";
    d.EXT = ".pdf";
    // An INTERNAL document takes its icon from the extension: ".pdf" leads to the key PDF at index
    // 19.
    EXPECT_EQ(cells(d, {"APPSICON"}), QStringList{"19"});
    // The same key again is not looked up: the images may change, the cached number stays.
    docListState().appsIconKeys.removeLast();
    // Both PDF and ACAD are gone now, which leaves 19 keys with 18 as the highest index. A fresh
    // look-up could no longer answer 19, so that answer has to come from the cache.
    docListState().appsIconKeys.removeLast();
    EXPECT_EQ(cells(d, {"APPSICON"}), QStringList{"19"});
    d.APP = "WORD";
    EXPECT_EQ(cells(d, {"APPSICON"}), QStringList{"18"});
    EXPECT_EQ(fnAppIconIndex("VIEW3"), "");  // the view images before the 20th are no applications
    EXPECT_EQ(fnAppIconIndex(" "), "");
}

TEST_P(DocListRowsTest, CellsByCase)
{
    // Sets up one record that covers the special cells: text with blanks around it, a revision
    // with a "~" part that is cut off, and the date 1 January 1900, which is shown as UNKNOWN.
    // OWNER is read from CHECKED and DATA from DBSOURCE, and a column name that is not known still
    // yields an empty cell, so later cells keep their places.
    DocumentRec d = doc();
    d.PARTNO = "pbl=true";
    d.REVDESCRIPTION = " B~draft ";
    d.DATE = QDateTime(QDate(1900, 1, 1), QTime(0, 0));
    d.ISSDATE = QDateTime(QDate(2024, 3, 5), QTime(0, 0));
    d.NOSHEET = 3;
    d.EXT = " .pdf";
    d.XNUSER3 = " x3 ";
    d.CHECKED = " bob ";
    EXPECT_EQ(cells(d, {"TREE", "PUBLISHED", "REV", "DATE", "ISSDATE", "NOSHEET", "EXT", "XNUSER3", "OWNER", "DATA",
                        "WHATEVER"}),
              (QStringList{"", "True", "B", "UNKNOWN", "05-03-2024", "3", ".PDF", "x3", "bob", "MAIN", ""}));
    // The mark is compared without regard to case but as a whole: "pbl=true" counts as published,
    // "PBL=TRUE1" does not.
    d.PARTNO = "PBL=TRUE1";
    EXPECT_EQ(cells(d, {"PUBLISHED", "PUBLISHABLE"}), (QStringList{"False", "False"}));
    // PUBLISHABLE follows the PublishTag row with the document's three keys; PARTNO is still the
    // text that gave False above.
    insertRow("MAIN", "PublishTag", {{"DWGNO", "D1"}, {"SHEETNO", "01"}, {"DBSOURCE", "MAIN"}});
    EXPECT_EQ(cells(d, {"PUBLISHABLE"}), QStringList{"True"});

    // A folder with members is marked.
    EXPECT_FALSE(fnBuildDocGridRow(d, {}, -1).startsWith('+'));
    insertRow("MAIN", "FOLDERTBL",
              {{"Fdwgno", "D1"}, {"Fsheetno", "01"}, {"FDBSOURCE", "MAIN"}, {"cDwgNo", "D2"}, {"cSheetNo", "01"}});
    EXPECT_EQ(fnBuildDocGridRow(d, {"NONE"}, -1), "+\t\t");
}

TEST_P(DocListRowsTest, SelectionOnTheDesktopByView)
{
    insertRow("DESKTOP", "2DESKTABLE", {{"DWGNO", "D1"}, {"SHEETNO", "01"}, {"SELECTED", 1}});
    insertRow("DESKTOP", "1DESKTABLE", {{"DWGNO", "D1"}, {"SHEETNO", "01"}, {"SELECTED", 0}});
    // The view's number picks the desk table: view 2 reads 2DESKTABLE, where the document is
    // selected, and view 1 reads 1DESKTABLE, where the same document is not.
    for (const auto& [view, selected] : {std::pair{2, true}, {1, false}, {0, false}, {7, false}}) {
        docListState().gintDeskView = view;
        EXPECT_EQ(fnIsSelectedOnDesktop("D1", "01"), selected) << view;
    }
}

TEST_P(DocListRowsTest, RefreshingARowInTheModel)
{
    // Eight columns: the seven of gstrDeskColumns follow a leading one, so a column's model index
    // is its place in that list counted from one. SELECT is 1, ACCESS is 3 and TITLE is 7.
    DocListModel grid(8);
    DocumentRec d = doc();
    d.TITLE = "First";
    d.APP = "ACAD";
    DocListValues& state = docListState();
    state.gstrDeskColumns = {"SELECT", "APPSICON", "ACCESS", "NONE", "DWGNO", "SHEETNO", "TITLE"};
    subUpdateDocGridRow(d, grid, "SELECTED", false);
    EXPECT_EQ(grid.rowCount(), 0);  // the list is not shown

    state.gblnDeskListShown = true;
    state.gblnDeskIcons = true;
    // D0 takes row 0, so the refreshes of D1 below have to find their row by the document.
    subUpdateDocGridRow(doc("D0"), grid, "", false);
    subUpdateDocGridRow(d, grid, "SELECTED", false);
    ASSERT_EQ(grid.rowCount(), 2);
    EXPECT_FALSE(grid.row(1).checked);  // a new row starts unchecked
    EXPECT_TRUE(grid.row(1).flag);
    EXPECT_EQ(grid.row(1).appIcon, 20);
    EXPECT_EQ(grid.row(1).accessIcon, 0);
    EXPECT_EQ(grid.currentRow(), 1);

    // These three values are not part of the record. The refresh rewrites the cells and icons, and
    // must carry these over.
    grid.row(1).checked = true;
    grid.row(1).setting = 42;
    grid.row(1).background = QStringLiteral("#ffeeee");
    d.TITLE = "Second";
    d.DBSOURCE = "ARCH";
    // "ASGRID" leaves the tick as the list has it, while "NOT-SELECTED" further down clears it.
    subUpdateDocGridRow(d, grid, "ASGRID", false);
    ASSERT_EQ(grid.rowCount(), 2);
    const DocListModel::Row& row = grid.row(1);
    EXPECT_EQ(row.cells.value(7), "Second");
    EXPECT_TRUE(row.checked);
    EXPECT_EQ(row.setting, 42);
    EXPECT_EQ(row.background, QVariant(QStringLiteral("#ffeeee")));
    EXPECT_EQ(row.accessIcon, 10);
    EXPECT_EQ(grid.data(grid.index(1, 3), DocListModel::kIconRole), 10);
    EXPECT_EQ(grid.data(grid.index(1, 1), Qt::CheckStateRole), QVariant(Qt::Checked));

    subUpdateDocGridRow(d, grid, "NOT-SELECTED", false);
    EXPECT_FALSE(grid.row(1).checked);
}

TAVRO_INSTANTIATE_BACKENDS(DocListRowsTest);

}  // namespace
}  // namespace tavro
