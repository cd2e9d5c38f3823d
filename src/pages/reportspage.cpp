/*
 * Fills the frame's report panel with a days list and a search box above a grid of submissions,
 * and below them a tab bar with a second grid for one submission's logs. Choosing days and
 * searching by text both end in subShowSubmissionReport, which reads the log and fills the upper
 * grid. A click in column 0 stores the Sub ID in strSelectedSubID, which the tabs then use,
 * whereas the removal and registration commands look at the grid's current row instead. These two
 * commands work through replaceable functions, to which the constructor gives defaults.
 */
#include "pages/reportspage.h"

#include "pages/logviewers.h"
#include "pages/pageframe.h"
#include "pages/removaltool.h"
#include "pages/windowhelpers.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "register/workflows.h"
#include "store/logreader.h"
#include "store/logtable.h"
#include "store/sublog.h"
#include "submission/websiteworkflow.h"
#include "tasks/bcregister.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSplitter>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tavro {

namespace {

// The captions stand in the same order as kColumns, from which the cells are filled; a change to
// one list needs the same change in the other.
const QString kHeading =
    QStringLiteral("<Sub ID|<BC-Ref|<From|N.o.A|<Date Rec|<Subject|<Rec Ref|<E-Addr|<Message|<Web Ref.|");
// SUBID must stay first and BCREF second: the click, the cursor lookup and the registration read
// or write them as grid columns 0 and 1.
const char* const kColumns[] = {"SUBID",       "BCREF",      "MAILFROM",    "NUMDOCS",  "MAILDATE",
                                "MAILSUBJECT", "RECEIPTREF", "MAILADDRESS", "MAILTEXT", "KVNREF"};

// Turns one field into its grid text. A column the record lacks and a NULL both give an empty
// cell, so a log without some column can still be listed.
QString cellOf(const QSqlRecord& row, const QString& column)
{
    if (!row.contains(column) || row.isNull(column))
        return {};
    const QVariant v = row.value(column);
    if (column == QLatin1String("MAILDATE")) {
        const QDateTime at = v.toDateTime();
        return at.isValid() ? fnRegisterDateText(at) : QString();
    }
    // A value that does not read as a whole number leaves the cell empty instead of showing a
    // misleading 0.
    if (column == QLatin1String("NUMDOCS")) {
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        return ok ? QString::number(n) : QString();
    }
    return v.toString();
}

// Looks at the column description and not at the rows, so it works for a report that found nothing
// as well.
[[nodiscard]] bool lacksAColumn(const QSqlRecord& columns)
{
    for (const char* c : kColumns) {
        if (!columns.contains(QLatin1String(c)))
            return true;
    }
    return false;
}

}  // namespace

// For n = 60 the list gets 62 entries; for n of 0 or less only the two fixed ones.
void subFillDaysList(QComboBox* list, qint16 n)
{
    list->clear();
    for (int i = 1; i <= n; ++i)
        list->addItem(QString::number(i));
    list->addItem(QStringLiteral("365"));
    list->addItem(QStringLiteral("730"));
    // Without this the combo box would keep its first entry selected after filling and seem to
    // show a choice nobody made.
    list->setCurrentIndex(-1);
}

// Needs the report panel to have a QVBoxLayout already, as the new widgets are added to it. The
// widgets belong to the panel and this object to the frame; the viewers are kept by reference and
// must outlive the page.
ReportsPage::ReportsPage(PageFrame& frame, LogViewers& viewers) : QObject(&frame), m_frame(frame), m_viewers(viewers)
{
    QWidget* panel = frame.panelReport();
    auto* column = qobject_cast<QVBoxLayout*>(panel->layout());
    auto* top = new QHBoxLayout;
    m_days = new QComboBox(panel);
    m_days->setObjectName(QStringLiteral("lstSubDays"));
    m_days->setEditable(false);
    m_days->setMinimumContentsLength(4);
    m_search = new QLineEdit(panel);
    m_search->setObjectName(QStringLiteral("txtSearchSubID"));
    top->addWidget(new QLabel(QStringLiteral("Sub within (days)"), panel));
    top->addWidget(m_days);
    top->addSpacing(12);
    top->addWidget(new QLabel(QStringLiteral("Sub ID"), panel));
    top->addWidget(m_search);
    top->addStretch(1);
    column->addLayout(top);
    column->addWidget(new QLabel(QStringLiteral("SubMissions"), panel));

    auto* split = new QSplitter(Qt::Vertical, panel);
    m_results = new QTableWidget(split);
    m_results->setObjectName(QStringLiteral("gridSubResults"));
    m_results->verticalHeader()->hide();
    m_results->setSelectionBehavior(QAbstractItemView::SelectItems);
    fnSetGridHeading(m_results, kHeading);
    auto* infoPanel = new QWidget(split);
    auto* infoColumn = new QVBoxLayout(infoPanel);
    infoColumn->setContentsMargins(0, 0, 0, 0);
    infoColumn->setSpacing(0);
    m_tabs = new QTabBar(infoPanel);
    m_tabs->setObjectName(QStringLiteral("TabInfo"));
    // The captions must keep the order of byTab in subShowSubInfoTab, which turns the tab's number
    // into a log. The first tab added becomes the current one, but the signal is connected only
    // further down, so no log is asked for while the page is being built.
    for (const char* caption : {"AttachMents", "Receipt", "Tracking Requests", "Tracking Responses",
                                "Workfllow Prompts", "Website Receipts", "Result Actions"})
        m_tabs->addTab(QLatin1String(caption));
    m_info = new QTableWidget(infoPanel);
    m_info->setObjectName(QStringLiteral("gridInfo"));
    m_info->verticalHeader()->hide();
    infoColumn->addWidget(m_tabs);
    infoColumn->addWidget(m_info, 1);
    split->addWidget(m_results);
    split->addWidget(infoPanel);
    column->addWidget(split, 1);

    m_registration.registerApp = [](const QString& subId) { return subBC_RegisterApp(subId); };
    m_registration.webUpdate = [](const QString& subId) { return fnCreateWebsiteWFUpdate(subId).ok(); };
    // The exec call returns only when the tool is closed, so the dialog can live on the stack. Its
    // parent is the top-level window, which it blocks meanwhile.
    m_opener = [this](const QString& mode, const QString& subId) {
        frmSubDelete tool(mode, subId, m_results->window());
        tool.exec();
    };

    // The activated signal comes only from the user's choice, even when the same entry is picked
    // again. Filling the list in code therefore runs no report, and picking "7" twice runs it
    // twice.
    connect(m_days, &QComboBox::activated, this, [this](int index) {
        bool ok = false;
        const double days = m_days->itemText(index).toDouble(&ok);
        if (ok)
            subShowSubmissionReport(qRound(days), QString());
    });
    m_search->installEventFilter(this);
    connect(m_search, &QLineEdit::returnPressed, this, [this] { subShowSubmissionReport(0, m_search->text()); });
    connect(m_results, &QTableWidget::cellClicked, this, [this] { gridSubResults_Click(); });
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int tab) { subShowSubInfoTab(tab); });
}

// The event is passed on in every case, so the line edit still handles its own loss of focus after
// a search has run.
bool ReportsPage::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the search box for another control runs the search, as Enter does; another window
    // or a popup taking the focus is no leaving.
    if (watched == m_search && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            subShowSubmissionReport(0, m_search->text());
    }
    return QObject::eventFilter(watched, event);
}

void ReportsPage::subShowReportsPage()
{
    m_frame.setBannerTitle(m_frame.strCurrentPage);
    subFillDaysList(m_days, 60);
}

void ReportsPage::subShowSubmissionReport(int days, const QString& searchText)
{
    fnSetGridHeading(m_results, kHeading);
    Outcome<LogRows> read = fnReadSubmissionReport(days, searchText);
    // An older log keeps the back-office reference as XNREFERENCE: renamed, then read once more.
    if (read && lacksAColumn(read->columns) && subRepairLegacyBcRef())
        read = fnReadSubmissionReport(days, searchText);
    // Checked after the repair, so one test covers a failure of either read.
    if (!read) {
        logRoutineError(QStringLiteral("subShowSubmissionReport"), read.failure().text);
        platform::msgBox(QStringLiteral("Failed to get information from Database "), platform::MsgButtons::Ok,
                         platform::MsgIcon::Exclamation, platform::kProgramTitle);
        return;
    }
    for (const QSqlRecord& row : read->rows) {
        QStringList cells;
        for (const char* c : kColumns)
            cells << cellOf(row, QLatin1String(c));
        fnInsertGridRow(m_results, cells);
    }
    m_results->resizeColumnsToContents();
}

// The range check also takes in -1, which QTabBar reports when no tab is current. Its upper bound,
// 6, is the last index of byTab and must move with it.
void ReportsPage::subShowSubInfoTab(int tab)
{
    static const LogViewer byTab[] = {LogViewer::Attach,      LogViewer::Receipt, LogViewer::TrackingIn,
                                      LogViewer::TrackingOut, LogViewer::Chase,   LogViewer::WebReceipt,
                                      LogViewer::Results};
    if (tab < 0 || tab > 6)
        return;
    m_viewers.subShowLog(byTab[tab], strSelectedSubID, m_info);
}

void ReportsPage::gridSubResults_Click()
{
    if (m_results->currentColumn() != 0 || m_results->currentRow() < 0)
        return;
    // The ID is stored before the tab is shown, because subShowSubInfoTab reads it from the
    // member. A later tab change shows the same submission even if the cursor has since moved to
    // another column or row.
    const QTableWidgetItem* item = m_results->item(m_results->currentRow(), 0);
    strSelectedSubID = item ? item->text() : QString();
    subShowSubInfoTab(m_tabs->currentIndex());
}

// Keeps two cases apart: no value means that there is no current row, an empty string that the row
// has no Sub ID. The callers answer them differently.
std::optional<QString> ReportsPage::cursorSubId() const
{
    const int row = m_results->currentRow();
    if (row < 0 || row >= m_results->rowCount())
        return std::nullopt;
    const QTableWidgetItem* item = m_results->item(row, 0);
    return item ? item->text() : QString();
}

// An empty Sub ID still opens the tool, whose GO refuses to run with it.
void ReportsPage::subOpenRemovalTool(const QString& mode)
{
    const std::optional<QString> subId = cursorSubId();
    if (!subId) {
        platform::msgBox(QStringLiteral("Select a sub from the list first"), platform::MsgButtons::Ok,
                         platform::MsgIcon::Exclamation, platform::kProgramTitle);
        return;
    }
    m_opener(mode, *subId);
}

// Asks before registering again, registers, writes the new reference into the row, then sends the
// web-site update. The row number is taken at the start, so the reference goes to the row that was
// current then.
void ReportsPage::subRegisterSelectedInBc()
{
    const std::optional<QString> subId = cursorSubId();
    if (!subId)
        return;
    const int row = m_results->currentRow();
    const QTableWidgetItem* refItem = m_results->item(row, 1);
    if (refItem && !refItem->text().isEmpty()) {
        // No is the preset answer, and any answer but Yes ends the command with nothing changed.
        const auto answer = platform::msgBox(QStringLiteral("This application appears to already have a BOS-Ref\r\n"
                                                            "Are you sure you wish to reprocess it ?"),
                                             platform::MsgButtons::YesNo, platform::MsgIcon::Question,
                                             platform::kProgramTitle, platform::MsgAnswer::No);
        if (answer != platform::MsgAnswer::Yes)
            return;
    }
    if (subId->isEmpty()) {
        platform::msgBox(QStringLiteral("You need to select a Sub No first"), platform::MsgButtons::Ok,
                         platform::MsgIcon::None, platform::kProgramTitle);
        return;
    }
    // Created only after the questions and held to the end of the method, so it spans the
    // registration and the update.
    const BusyPointer busy;
    // A failed registration is logged where it failed.
    const Outcome<QString> registered = m_registration.registerApp(*subId);
    // The update depends on a registration that worked, so after a failure none is sent and the
    // cell keeps its old text.
    if (!registered)
        return;
    const QString& backOfficeId = *registered;
    if (QTableWidgetItem* cell = m_results->item(row, 1))
        cell->setText(backOfficeId);
    else
        m_results->setItem(row, 1, new QTableWidgetItem(backOfficeId));
    // By now the registration stands and its reference is shown; a failed update is only logged
    // and undoes neither.
    if (!m_registration.webUpdate(*subId))
        logRoutineError(QStringLiteral("fnCreateWebsiteWFUpdate"), QStringLiteral("No update was sent for ") + *subId);
}

}  // namespace tavro
