/*
 * Checks how the page frame answers clicks in its tree: which title, tab, toolbar state and help
 * line each page sets, what group nodes leave alone, and how pages refuse without a login. Each
 * test builds its own Frame, which connects a toolbar and a login guard before the tree is made,
 * then finds nodes by key. Within a test the state carries over from click to click, so the order
 * of the clicks is part of what is checked. The last test leaves the tree aside and measures the
 * settings grid at two widths.
 */
#include "datalayer/winhelpers.h"
#include "pages/pageframe.h"
#include "pages/settingsgrid.h"
#include "platform/program.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <QAction>
#include <QLabel>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tavro {
namespace {

// The frame with the main window's toolbar beside it, the login passed.
struct Frame {
    // The members exist before this body runs, so the toolbar can be handed over although it is
    // declared after the frame.
    Frame()
    {
        // The key also becomes the object name, which is what enabled() searches by.
        for (const char* key : {"ADD", "SUB", "BC-REG", "ARCHIVE"})
            toolbar.addAction(QLatin1String(key))->setObjectName(QLatin1String(key));
        frame.setToolbar(&toolbar);
        // The guard reads the flag each time it is called, so a test can change loggedIn after
        // construction. It holds this, so a Frame has to stay where it was built.
        frame.setLoginGuard([this] { return loggedIn; });
        frame.setVersionText(QStringLiteral("4.5.6"));
        frame.subInitTree();
    }
    bool enabled(const char* key) const
    {
        for (QAction* a : toolbar.actions()) {
            if (a->objectName() == QLatin1String(key))
                return a->isEnabled();
        }
        // A key with no action reads as disabled.
        return false;
    }
    // The frame shows the toolbar in its own layout: the toolbar goes first, before the frame
    // would delete it as its child.
    PageFrame frame;
    QToolBar toolbar;
    bool loggedIn = true;
};

// The version in this line is the one the Frame constructor sets, so the two have to change
// together.
const QString kVersionLine =
    QStringLiteral("Tavro Server V 4.5.6    With Planning Portal Integration (1APP) & Payment Engine Integration");

TEST(PageFrame, TreeHoldsTheNodesInOrderUnderTheirParentsCollapsed)
{
    Frame f;
    QStringList seen;
    // The iterator visits a parent before its children and goes down before it goes on, so the
    // list has the order of a fully opened tree.
    for (QTreeWidgetItemIterator it(f.frame.eTreeView()); *it; ++it) {
        const QTreeWidgetItem* item = *it;
        const QString parent = item->parent() ? item->parent()->data(0, Qt::UserRole).toString() : QStringLiteral("-");
        // Each entry is key, caption and parent key, with - for a top node: "MAIL|Mail|SETUPROOT".
        seen << item->data(0, Qt::UserRole).toString() + QLatin1Char('|') + item->text(0) + QLatin1Char('|') + parent;
        EXPECT_FALSE(item->isExpanded());
    }
    const QStringList expected = {
        "SETUPROOT|Setup|-",
        "TEMPLATES|Templates|SETUPROOT",
        "SUBTEMPLATE|All Templates|TEMPLATES",
        "GENERAL|General|SETUPROOT",
        "GENSETTINGS|General Settings|GENERAL",
        "ORGSETTINGS|Organisation|GENERAL",
        "MAIL|Mail|SETUPROOT",
        "SUBMAILSETTINGS|Submissions Settings|MAIL",
        "TRACKINGMAILSETTINGS|Tracking Settings|MAIL",
        "INFOMAILSETTINGS|Information Settings|MAIL",
        "MAPPINGS|Mappings|SETUPROOT",
        "SUBFIELDMAP|Submissions|MAPPINGS",
        "ATTACHFIELDMAP|Attachments|MAPPINGS",
        "WORKFLOWSET|Workflow|SETUPROOT",
        "WORKFLOWSETTINGS|Workflow Assignment|WORKFLOWSET",
        "LOGGINGROOT|Logging|-",
        "SUBMAILLOG|Submissions Log|LOGGINGROOT",
        "SUBMAILATTACHLOG|Submissions Attachments Log|LOGGINGROOT",
        "SUBRECLOG|Submission Receipt Log|LOGGINGROOT",
        "INTRACKMAILLOG|Inbound Tracking Log|LOGGINGROOT",
        "OUTTRACKMAILLOG|Outbound Tracking Log|LOGGINGROOT",
        "ERRORLOG|Error Log|LOGGINGROOT",
        "WORKFLOWLOG|Workflow Log|LOGGINGROOT",
        "MANUALTASKS|Manual Taks|LOGGINGROOT",
        "REPORTINGROOT|Reporting|-",
        "SUBMISSIONREPORT|Submissions|REPORTINGROOT",
    };
    EXPECT_EQ(seen, expected);
    // Tree order is the build order: the children stand in the order they were added.
    EXPECT_EQ(f.frame.eTreeView()->topLevelItemCount(), 3);
    EXPECT_EQ(f.frame.node(QStringLiteral("MAIL"))->childCount(), 3);
}

TEST(PageFrame, PageNodesSetTitleTabToolbarAndHelpLine)
{
    Frame f;
    // Start-up: splash tab, no title, version line, toolbar hidden.
    EXPECT_EQ(f.frame.tabSettings()->currentIndex(), kTabSplash);
    EXPECT_TRUE(f.frame.tabSettings()->tabBar()->isHidden());
    f.frame.subSetHelpText();
    EXPECT_EQ(f.frame.lblHelp()->text(), kVersionLine);

    // The rows depend on their order. MANUALTASKS comes twice so that the page after it has to
    // enable ADD again, and the log pages near the end inherit 100 from WORKFLOWSETTINGS.
    const struct {
        const char* key;
        const char* title;
        int tab;
        bool shown;
        const char* states;  // ADD, ARCHIVE, BC-REG enabled: "1"/"0"; "-" when the page keeps the state
    } pages[] = {
        {"SUBMAILLOG", "Incoming Submission Log", kTabLog, false, "---"},
        {"MANUALTASKS", "Manual Task List", kTabSettings, true, "000"},
        {"SUBFIELDMAP", "Submission Field Mappings", kTabMappings, true, "100"},  // ADD again after the tasks
        {"MANUALTASKS", "Manual Task List", kTabSettings, true, "000"},
        {"ATTACHFIELDMAP", "Submission Attachment Mappings", kTabMappings, true, "100"},
        {"SUBMISSIONREPORT", "Submission Reports", kTabSubmissions, true, "111"},
        {"WORKFLOWSETTINGS", "Workflow Assignment Rules", kTabMappings, true, "100"},
        {"SUBMAILATTACHLOG", "Submissions Attachment Log", kTabLog, false, "---"},
        {"SUBRECLOG", "Outgoing Receipts Log", kTabLog, false, "---"},
        {"INTRACKMAILLOG", "Inbound Tracking Requests", kTabLog, false, "---"},
        {"OUTTRACKMAILLOG", "Inbound Tracking Requests", kTabLog, false, "---"},
        {"ERRORLOG", "Error Log", kTabLog, false, "---"},
        {"WORKFLOWLOG", "Workflow Prompting", kTabLog, false, "---"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.key);
        // The states are taken before the click, because a - in the table means that the page must
        // leave them as they were.
        const bool add = f.enabled("ADD"), archive = f.enabled("ARCHIVE"), bcreg = f.enabled("BC-REG");
        ASSERT_TRUE(f.frame.clickNode(QLatin1String(p.key)));
        // strCurrentPage holds the page's title, not the key of its node.
        EXPECT_EQ(f.frame.strCurrentPage, QLatin1String(p.title));
        EXPECT_EQ(f.frame.tabSettings()->currentIndex(), p.tab);
        EXPECT_EQ(!f.toolbar.isHidden(), p.shown);
        const bool expected[] = {add, archive, bcreg};
        const bool now[] = {f.enabled("ADD"), f.enabled("ARCHIVE"), f.enabled("BC-REG")};
        for (int i = 0; i < 3; ++i) {
            const char want = p.states[i];
            // The index printed on failure is 0 for ADD, 1 for ARCHIVE and 2 for BC-REG, the order
            // of the states text.
            EXPECT_EQ(now[i], want == '-' ? expected[i] : want == '1') << i;
        }
        EXPECT_TRUE(f.enabled("SUB"));
        // Of the pages in this table only this one has a help text of its own. The next click must
        // bring the version line back.
        if (QLatin1String(p.key) == QLatin1String("SUBFIELDMAP")) {
            EXPECT_EQ(f.frame.lblHelp()->text(),
                      QStringLiteral("The Submission mapping table allows you to configure which field in your "
                                     "submission file needs mapping to which field in Tavro Server"));
        } else {
            EXPECT_EQ(f.frame.lblHelp()->text(), kVersionLine);
        }
    }
}

TEST(PageFrame, GroupNodesChangeNothing)
{
    Frame f;
    // A page is opened first so that its title, tab and visible toolbar differ from the start-up
    // state; a group node that reset the frame would then be noticed.
    ASSERT_TRUE(f.frame.clickNode(QStringLiteral("SUBMISSIONREPORT")));
    // This text differs from the page's own title, so a group node that wrote the banner again
    // would show.
    f.frame.setBannerTitle(QStringLiteral("Reports banner"));
    for (const char* key :
         {"SETUPROOT", "TEMPLATES", "GENERAL", "MAIL", "MAPPINGS", "WORKFLOWSET", "LOGGINGROOT", "REPORTINGROOT"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(f.frame.clickNode(QLatin1String(key)));
        EXPECT_EQ(f.frame.strCurrentPage, QStringLiteral("Submission Reports"));
        EXPECT_EQ(f.frame.tabSettings()->currentIndex(), kTabSubmissions);
        EXPECT_EQ(f.frame.bannerTitle(), QStringLiteral("Reports banner"));
        EXPECT_FALSE(f.toolbar.isHidden());
    }
}

TEST(PageFrame, WithoutTheManagerLoginPagesRefuse)
{
    test::RecordingNotifier boxes;
    QStringList lines;
    test::captureStatusLines(lines);
    Frame f;
    f.loggedIn = false;
    // clickNode succeeds even though the page refuses. The refusal shows only in the empty page
    // title, the splash tab, the message box and the status line.
    ASSERT_TRUE(f.frame.clickNode(QStringLiteral("MANUALTASKS")));
    EXPECT_TRUE(f.frame.strCurrentPage.isEmpty());
    EXPECT_EQ(f.frame.tabSettings()->currentIndex(), kTabSplash);
    // This has to stop the test on failure, because the lines below read entry 0.
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked().at(0).text, QStringLiteral("This page is only available after the manager login"));
    EXPECT_EQ(boxes.asked().at(0).icon, platform::MsgIcon::Exclamation);
    EXPECT_TRUE(
        lines.join(QLatin1Char('|')).contains(QStringLiteral("This page is only available after the manager login")));
    // A frame nobody vouched for refuses as well.
    PageFrame bare;
    bare.subInitTree();
    EXPECT_TRUE(bare.fnLoginRefused());
    // The status log has been writing into the local lines, so it is reset before that list goes
    // out of scope.
    resetStatusLog();
}

TEST(PageFrame, SettingsGridFillsItsWidthLessTheGapAndLongValuesGrowTheirRow)
{
    Frame f;
    SettingsGrid* g = f.frame.grdSettings();
    g->resetTo({QStringLiteral("Name"), QStringLiteral("Setting"), QString(), QString(), QString()});
    g->addRow({QStringLiteral("Short"), QStringLiteral("x"), QStringLiteral("TEXT")});
    // One space at position 10 leaves a run of 289 letters that offers no place to break, while
    // the next row's 60 short words can wrap anywhere between them.
    g->addRow({QStringLiteral("A rather longer caption"),
               QString(300, QLatin1Char('w')).replace(10, 1, QStringLiteral(" ")), QStringLiteral("TEXT")});
    g->addRow({QStringLiteral("Long"), QStringList(QList<QString>(60, QStringLiteral("word"))).join(QLatin1Char(' ')),
               QStringLiteral("TEXT")});
    for (int width : {600, 900}) {
        SCOPED_TRACE(width);
        // The sizing works from the grid's current width, so the resize has to come first. Going
        // from 600 to 900 also shows that the column grows again.
        g->resize(width, 400);
        f.frame.subSizeSettingsGrid();
        // 450 twips are 30 pixels at 96 dpi, so at a width of 600 the second column gets 570 less
        // the width of the first.
        const int gap = qRound(fnTwipsToPixels(450, g->logicalDpiX()));
        EXPECT_EQ(g->columnWidth(1), width - g->columnWidth(0) - gap);
        EXPECT_GT(g->rowHeight(2), g->rowHeight(0));
    }
}

}  // namespace
}  // namespace tavro
