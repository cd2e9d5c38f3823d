/*
 * Drives the template grid of a shown page frame and the file dialog behind it. The page cases
 * seed five rows in TEMPLATES, replace the file picker with a recording stub, edit cells through
 * real editors and compare the grid with the stored row after each step. A picked file first
 * changes cells alone; the row is written when the edit commits, so the order of picking,
 * committing and checking matters. The last case runs the real dialog function without a database.
 */
#include "datalayer/localconfig.h"
#include "pages/modal_driver.h"
#include "pages/pageframe.h"
#include "pages/settingsgrid.h"
#include "pages/shownframe.h"
#include "pages/templatespage.h"
#include "store/templates.h"
#include "support/store/serverdb.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

namespace tavro {
namespace {

using platform::MsgAnswer;
using platform::MsgIcon;
using test::whenModal;

// The picker stub below captures this fixture and reads its picks and picked members, so the frame
// that holds the stub is given up in TearDown, before those members go.
class TemplatesPageTest : public test::ServerDbTest {
protected:
    void SetUp() override
    {
        ServerDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // TEMPLATE-1 and TEMPLATE-3 leave a gap at 2 for the add case. Each row starts with the
        // path /old/, which a picked file replaces.
        for (const char* type : {"SUBRECTEMPLATE", "SUBTEMPLATE", "PAYMENTTEMPLATE", "TEMPLATE-1", "TEMPLATE-3"})
            ASSERT_TRUE(add(QLatin1String(type), QStringLiteral("/old/")));
        // The central path is the root of the folder given to a new template, as in
        // central/BORDERS/, so it is set before the page is used.
        localConfig().gstrCentralPath = central.path();
        frame = test::shownFrame();
        page().setFilePicker([this](const QString& filter, const QString& text, const QString& start) {
            // Joins the three arguments with bars, so that one string comparison checks the
            // filter, the file pattern and the start folder of a call.
            picks << filter + QLatin1Char('|') + text + QLatin1Char('|') + start;
            return picked;
        });
    }
    void TearDown() override
    {
        frame.reset();
        ServerDbTest::TearDown();
    }
    ::testing::AssertionResult add(const QString& type, const QString& path)
    {
        // The description ends in a blank and DOCMAP is null on purpose: the listing has to trim
        // the one and show the template type in place of the other.
        return insert(QStringLiteral("TEMPLATES"),
                      {{QStringLiteral("TEMPLATETYPE"), type},
                       {QStringLiteral("DESCRIPTION"), type.toLower() + QStringLiteral(" ")},
                       {QStringLiteral("FILENAME"), QStringLiteral("old.xls")},
                       {QStringLiteral("Path"), path},
                       {QStringLiteral("TEMPLATEFORMAT"), QStringLiteral(".XLS")},
                       {QStringLiteral("DOCMAP"), QVariant()}});
    }
    TemplatesPage& page() { return frame->templatesPart(); }
    SettingsGrid* grid() { return frame->gridDocument(); }
    // Compares the type in column 0 exactly, case included. The result -1 serves the cases as
    // proof that a row has left the grid.
    int rowOf(const QString& type)
    {
        for (int r = 0; r < grid()->rowCount(); ++r)
            if (grid()->cellText(r, 0) == type)
                return r;
        return -1;
    }
    // Hides the base class's stored(), which takes a table name; the delete statement further down
    // therefore calls that one with its class name. A null column and a missing row both come back
    // as an empty string here.
    QString stored(const QString& type, const char* column)
    {
        return cell(QStringLiteral("TEMPLATES"), QLatin1String(column), QStringLiteral("TEMPLATETYPE"), type)
            .toString();
    }
    // Opens the cell's editor (null when refused); with a value, types it and commits with Enter.
    bool typeInto(int row, int column, const std::optional<QString>& value)
    {
        const QModelIndex index = grid()->model()->index(row, column);
        grid()->setCurrentIndex(index);
        grid()->edit(index);
        auto* editor = qobject_cast<QLineEdit*>(grid()->indexWidget(index));
        // A locked cell opens no editor, so the false returned here is what the locking checks
        // look for.
        if (!editor)
            return false;
        // No value and an empty value differ: with none the edit is dropped with Escape, while an
        // empty string clears the editor and is committed with Enter.
        if (value)
            editor->setText(*value);
        QTest::keyClick(editor, value ? Qt::Key_Return : Qt::Key_Escape);
        // Lets the commit that Enter has queued reach the page, so that callers can check the grid
        // and the table straight away.
        QApplication::processEvents();
        return true;
    }

    test::RecordingNotifier boxes;
    std::unique_ptr<PageFrame> frame;
    QStringList picks;
    // What the stub returns as the chosen file. It stays empty until a case sets it, and empty
    // stands for a cancelled dialog.
    QString picked;
};

TEST_P(TemplatesPageTest, ListsEveryTemplateWithItsMapAndLocksNameTypeAndPath)
{
    // The clicked node names one template, yet the grid lists all five; the node's own template
    // shows in the page name checked next.
    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBTEMPLATE")));
    EXPECT_EQ(frame->strCurrentPage, QStringLiteral("Submission Document Template"));
    EXPECT_EQ(frame->tabSettings()->currentIndex(), kTabDocument);
    EXPECT_EQ(frame->bannerTitle(), QStringLiteral("Templates"));
    QStringList headings;
    for (int c = 0; c < grid()->columnCount(); ++c)
        headings << grid()->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headings, QStringList({"Name", "Description", "File Name", "Path", "File Type", "Select Map"}));
    ASSERT_EQ(grid()->rowCount(), 5);
    const int pay = rowOf(QStringLiteral("PAYMENTTEMPLATE"));
    ASSERT_GE(pay, 0);
    EXPECT_EQ(grid()->cellText(pay, 1), QStringLiteral("paymenttemplate"));  // trimmed
    EXPECT_EQ(grid()->cellText(pay, 5), QStringLiteral("PAYMENTTEMPLATE"));  // an empty map shows the type
    // The sheet template was read again on the way in.
    EXPECT_EQ(templates().gudtSubTemplate.PATH, QStringLiteral("/old/"));
    // Name, Path and File Type. Path and File Type change through the file picked or typed in
    // column 2, not by typing into their own cells.
    for (int column : {0, 3, 4})
        EXPECT_FALSE(typeInto(pay, column, std::nullopt)) << column;
    // Trying the locked cells must not have opened the file picker either.
    EXPECT_TRUE(picks.isEmpty());
}

TEST_P(TemplatesPageTest, PickedFileFillsPathNameAndTypeKeepingTheCase)
{
    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBTEMPLATE")));
    const int receipt = rowOf(QStringLiteral("SUBRECTEMPLATE"));
    // The blanks around the path have to be trimmed. What remains is split at the last slash, into
    // central/Forms/ for Path and letter.htm for File Name.
    picked = QStringLiteral("  ") + central.path() + QStringLiteral("/Forms/letter.htm ");
    ASSERT_TRUE(typeInto(receipt, 2, std::nullopt));  // the dialog fills the cells, the edit is ended unchanged
    // The receipt template asks for HTML files, though its stored format is .XLS, and the dialog
    // starts in the folder of the row's Path.
    EXPECT_EQ(picks, QStringList({"HTML Files |*.HTM*| * .HTM * |/old/"}));
    EXPECT_EQ(grid()->cellText(receipt, 3), central.path() + QStringLiteral("/Forms/"));
    EXPECT_EQ(grid()->cellText(receipt, 2), QStringLiteral("letter.htm"));
    EXPECT_EQ(grid()->cellText(receipt, 4), QStringLiteral(".XLS"));  // not saved until the edit commits
    // Escape ended the edit, so the picked name stands in the grid while the table still has
    // old.xls.
    EXPECT_EQ(stored(QStringLiteral("SUBRECTEMPLATE"), "FILENAME"), QStringLiteral("old.xls"));

    ASSERT_TRUE(typeInto(receipt, 2, QStringLiteral("letter.htm")));
    // The file type is the extension in capitals, .htm giving .HTM, while the file name keeps its
    // own case.
    EXPECT_EQ(grid()->cellText(receipt, 4), QStringLiteral(".HTM"));
    EXPECT_EQ(stored(QStringLiteral("SUBRECTEMPLATE"), "FILENAME"), QStringLiteral("letter.htm"));
    EXPECT_EQ(stored(QStringLiteral("SUBRECTEMPLATE"), "Path"), central.path() + QStringLiteral("/Forms/"));
    EXPECT_EQ(stored(QStringLiteral("SUBRECTEMPLATE"), "TEMPLATEFORMAT"), QStringLiteral(".HTM"));
    // DOCMAP was null until now; saving the row writes the type that the grid showed in its place.
    EXPECT_EQ(stored(QStringLiteral("SUBRECTEMPLATE"), "DOCMAP"), QStringLiteral("SUBRECTEMPLATE"));

    // A cancelled dialog changes nothing; a typed name without a dot keeps the type.
    const int sheet = rowOf(QStringLiteral("SUBTEMPLATE"));
    picked.clear();
    // Forgets the earlier calls, so that the one recorded by the next edit can be compared as the
    // whole list.
    picks.clear();
    ASSERT_TRUE(typeInto(sheet, 2, QStringLiteral("NODOT")));
    // The sheet template asks for Excel files. The picker also runs when a name is typed, since
    // starting the edit is what calls it.
    EXPECT_EQ(picks, QStringList({"Excel Spreadsheets|*.XLS|*.XLS|/old/"}));
    EXPECT_EQ(grid()->cellText(sheet, 3), QStringLiteral("/old/"));
    EXPECT_EQ(stored(QStringLiteral("SUBTEMPLATE"), "FILENAME"), QStringLiteral("NODOT"));
    // NODOT has no extension to take a type from, so .XLS stays.
    EXPECT_EQ(stored(QStringLiteral("SUBTEMPLATE"), "TEMPLATEFORMAT"), QStringLiteral(".XLS"));

    // Description and map save the row; an emptied map stores the type.
    ASSERT_TRUE(typeInto(sheet, 5, QStringLiteral("")));
    ASSERT_TRUE(typeInto(sheet, 1, QStringLiteral("Sheet")));
    EXPECT_EQ(stored(QStringLiteral("SUBTEMPLATE"), "DOCMAP"), QStringLiteral("SUBTEMPLATE"));
    EXPECT_EQ(stored(QStringLiteral("SUBTEMPLATE"), "DESCRIPTION"), QStringLiteral("Sheet"));
    EXPECT_TRUE(boxes.asked().isEmpty());
}

TEST_P(TemplatesPageTest, AddTakesTheFirstFreeNumberAndDeleteKeepsTheBuiltInOnes)
{
    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBTEMPLATE")));
    // Numbers 1 and 3 are taken, so the first free one is 2, although higher numbers exist. The
    // grid gets the new row at its end, not between the other two.
    page().subAddTemplateRow();
    const int added = grid()->rowCount() - 1;
    EXPECT_EQ(grid()->cellText(added, 0), QStringLiteral("TEMPLATE-2"));
    EXPECT_EQ(stored(QStringLiteral("TEMPLATE-2"), "DESCRIPTION"), QStringLiteral("User defined form 2"));
    EXPECT_EQ(stored(QStringLiteral("TEMPLATE-2"), "Path"), central.path() + QStringLiteral("/BORDERS/"));
    EXPECT_EQ(stored(QStringLiteral("TEMPLATE-2"), "TEMPLATEFORMAT"), QStringLiteral(".XLS"));
    EXPECT_EQ(stored(QStringLiteral("TEMPLATE-2"), "DOCMAP"), QStringLiteral("TEMPLATE-2"));
    // Five seeded rows and the added one: the row is in the table at once, without an edit to
    // commit it.
    EXPECT_EQ(rows(QStringLiteral("TEMPLATES")), 6);

    // Built in: refused, nothing asked.
    page().subDeleteTemplateRow(rowOf(QStringLiteral("SUBTEMPLATE")));
    // The one box is the refusal. A question followed by a refusal would make two.
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked().at(0).text, QStringLiteral("You cant delete this template"));
    EXPECT_EQ(boxes.asked().at(0).icon, MsgIcon::Exclamation);
    // No keeps it; out-of-range rows do nothing.
    boxes.clear();
    page().subDeleteTemplateRow(rowOf(QStringLiteral("PAYMENTTEMPLATE")));
    // Neither -1, which rowOf gives for a missing type, nor the row count, one past the last row,
    // may bring up a box; the single box counted below belongs to PAYMENTTEMPLATE.
    page().subDeleteTemplateRow(-1);
    page().subDeleteTemplateRow(grid()->rowCount());
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked().at(0).text, QStringLiteral("Are you sure you wish to delete the entry\r\nPAYMENTTEMPLATE"));
    EXPECT_EQ(boxes.asked().at(0).defaultAnswer, MsgAnswer::No);
    EXPECT_GE(rowOf(QStringLiteral("PAYMENTTEMPLATE")), 0);
    // Yes deletes.
    boxes.clear();
    boxes.answerNext(MsgAnswer::Yes);
    page().subDeleteTemplateRow(rowOf(QStringLiteral("PAYMENTTEMPLATE")));
    EXPECT_EQ(boxes.texts(),
              QStringList({"Are you sure you wish to delete the entry\r\nPAYMENTTEMPLATE", "PAYMENTTEMPLATE Deleted"}));
    EXPECT_LT(rowOf(QStringLiteral("PAYMENTTEMPLATE")), 0);
    EXPECT_FALSE(cell(QStringLiteral("TEMPLATES"), QStringLiteral("TEMPLATETYPE"), QStringLiteral("TEMPLATETYPE"),
                      QStringLiteral("PAYMENTTEMPLATE"))
                     .isValid());
    // A row already gone from the table: the delete fails, the grid row goes all the same.
    ASSERT_TRUE(run(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                        .arg(db().quoteName(ServerDbTest::stored(QStringLiteral("TEMPLATES"))),
                             db().quoteName(QStringLiteral("TEMPLATETYPE"))),
                    {QStringLiteral("TEMPLATE-3")}));
    boxes.clear();
    boxes.answerNext(MsgAnswer::Yes);
    page().subDeleteTemplateRow(rowOf(QStringLiteral("TEMPLATE-3")));
    EXPECT_EQ(boxes.texts().value(1), QStringLiteral("Deletion failed"));
    EXPECT_LT(rowOf(QStringLiteral("TEMPLATE-3")), 0);

    // A type with an apostrophe is saved and deleted like any other.
    ASSERT_TRUE(add(QStringLiteral("O'BRIEN"), QStringLiteral("/o/")));
    // The row was inserted without the page, so the node is clicked again to list it.
    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBTEMPLATE")));
    ASSERT_TRUE(typeInto(rowOf(QStringLiteral("O'BRIEN")), 1, QStringLiteral("Irish form")));
    EXPECT_EQ(stored(QStringLiteral("O'BRIEN"), "DESCRIPTION"), QStringLiteral("Irish form"));
    boxes.clear();
    boxes.answerNext(MsgAnswer::Yes);
    page().subDeleteTemplateRow(rowOf(QStringLiteral("O'BRIEN")));
    EXPECT_EQ(boxes.texts().value(1), QStringLiteral("O'BRIEN Deleted"));
    // Six rows after the add, less PAYMENTTEMPLATE and TEMPLATE-3, leave four; O'BRIEN was added
    // and deleted in between.
    EXPECT_EQ(rows(QStringLiteral("TEMPLATES")), 4);
}

TAVRO_INSTANTIATE_BACKENDS(TemplatesPageTest);

// The file is named in small letters and the filter in capitals, a pair that a case-sensitive
// match would keep apart.
TEST(TemplateFileDialog, MatchesTheFilterWithoutRegardToCaseAndReturnsThePath)
{
    test::TempDir dir;
    dir.write(QStringLiteral("Forms/letter.htm"), "x");
    // Has to be set up before fnOpenFileDialog is called, because that call does not return until
    // the dialog is closed.
    whenModal<QFileDialog>(
        [&dir](QFileDialog* d) {
            EXPECT_FALSE(d->filter().testFlag(QDir::CaseSensitive));
            // The filter comes in as label and pattern parted by a bar, and reaches Qt as the
            // label with the pattern in brackets; the blank after "Files" must not be doubled.
            EXPECT_EQ(d->nameFilters(), QStringList({"HTML Files (*.HTM*)"}));
            EXPECT_EQ(d->directory().absolutePath(), dir.file(QStringLiteral("Forms")));
            d->selectFile(dir.file(QStringLiteral("Forms/letter.htm")));
            // QFileDialog's accept is protected, so it is called by name through the meta-object.
            QMetaObject::invokeMethod(d, "accept");
        },
        [](QFileDialog* d) { d->reject(); });
    EXPECT_EQ(fnOpenFileDialog(nullptr, QStringLiteral("HTML Files |*.HTM*"), QStringLiteral(" * .HTM * "),
                               dir.file(QStringLiteral("Forms"))),
              dir.file(QStringLiteral("Forms/letter.htm")));
    // A rejected dialog must give an empty path, which the page takes as "change nothing".
    whenModal<QFileDialog>([](QFileDialog* d) { d->reject(); }, [](QFileDialog* d) { d->reject(); });
    EXPECT_TRUE(
        fnOpenFileDialog(nullptr, QStringLiteral("Excel Spreadsheets|*.XLS"), QStringLiteral("*.XLS"), QString())
            .isEmpty());
}

}  // namespace
}  // namespace tavro
