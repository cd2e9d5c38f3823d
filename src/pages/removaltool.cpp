/*
 * Builds a modal checklist from a fixed table of removal steps and runs the ticked ones for one
 * Sub ID. The constructor writes each step's description, tick and hidden key into a grid row; GO
 * then reads ticks and keys back from that grid, hands the keys to subDoAction and clears the tick
 * of a step that succeeded. Rows run from the bottom up, so the table lists the steps in reverse
 * of the order in which they run. Failures gathered on the way decide whether the submission log
 * row may go and which closing box appears.
 */
#include "pages/removaltool.h"

#include "datalayer/winhelpers.h"
#include "pages/removalactions.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "store/logtable.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tavro {

namespace {

// Description and key of each row; "%1" stands for the mode.
const struct {
    // The order is part of the logic: GO starts at the last entry, so TELLKVN comes first and
    // DELSUB, at row 0, comes last, when the result of every other ticked step is known. A new
    // step must go below DELSUB.
    const char* description;
    // With mode ARCHIVE, "%1XNATTACH" becomes ARCHIVEXNATTACH. Keys are compared exactly, so the
    // mode must arrive in capitals and without blanks.
    const char* key;
} kRows[] = {
    {"Delete Submission Log", "DELSUB"},
    {"Delete Attachment Log", "DELATT"},
    {"%1 Attachments in Nimbra & folder", "%1XNATTACH"},
    {"Delete Web Receipt Log", "DELWEBREC"},
    {"Delete Tracking Request Log", "DELTRACKLOG"},
    {"Delete Tracking Response Log", "DELTRACKRESPONSE"},
    {"Delete Chasing Log", "DELCHASELOG"},
    {"Delete Workflow Docs", "DELWORKFLOWDOC"},
    {"%1 Original Submission Document", "%1ORIGINALDOC"},
    {"%1 any manual tasks involved", "DELTASK"},
    {"Tell Kelvane its complete", "TELLKVN"},
};

// Text without "%1" comes back unchanged. A plain replace suits this, as QString::arg would print
// a warning for each row that has no place marker.
QString withMode(const char* text, const QString& mode)
{
    QString out = QLatin1String(text);
    return out.replace(QStringLiteral("%1"), mode);
}

}  // namespace

frmSubDelete::frmSubDelete(const QString& mode, const QString& subId, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSubDelete"));
    setWindowTitle(QStringLiteral("Tavro Server Submission Removal"));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_mode = new QLineEdit(mode, this);
    m_mode->setObjectName(QStringLiteral("txtMode"));
    // The mode is already worked into the descriptions and keys of the rows, so changing it here
    // afterwards would alter the closing box but not the steps.
    m_mode->setReadOnly(true);
    m_subNo = new QLineEdit(subId, this);
    m_subNo->setObjectName(QStringLiteral("txtSubNo"));
    m_subNo->setReadOnly(true);
    form->addRow(QStringLiteral("Action"), m_mode);
    form->addRow(QStringLiteral("Sub No"), m_subNo);
    column->addLayout(form);
    m_help = new QLabel(this);
    m_help->setObjectName(QStringLiteral("lblHelp"));
    m_help->setWordWrap(true);
    m_help->setText(QStringLiteral(
        "This utility allows you to remove/archive a submission from both Tavro Server and Nimbra. Use it very "
        "carefully. Select the items you wish to delete, and then press the GO button. Alternativel select Cancel "
        "to leave the submission in the system. If you try and delete items at different times Tavro Server may "
        "not be able to locate the Submission."));
    column->addWidget(m_help);

    m_grid = new QTableWidget(0, 3, this);
    m_grid->setObjectName(QStringLiteral("grdRemove"));
    m_grid->horizontalHeader()->hide();
    m_grid->verticalHeader()->hide();
    // This stops typing into cells, while the check boxes still answer to a click because they
    // depend on the item's flags.
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const auto& r : kRows) {
        const int row = m_grid->rowCount();
        m_grid->insertRow(row);
        auto* description = new QTableWidgetItem(withMode(r.description, mode));
        description->setFlags(Qt::ItemIsEnabled);
        auto* tick = new QTableWidgetItem;
        tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        tick->setCheckState(Qt::Checked);
        auto* key = new QTableWidgetItem(withMode(r.key, mode));
        key->setFlags(Qt::ItemIsEnabled);
        m_grid->setItem(row, 0, description);
        m_grid->setItem(row, 1, tick);
        m_grid->setItem(row, 2, key);
    }
    // Both columns are measured once the rows are filled, since the dialog's width below is worked
    // out from them.
    m_grid->resizeColumnToContents(0);
    m_grid->resizeColumnToContents(1);
    // The key column stays in the grid but out of sight.
    m_grid->setColumnWidth(2, qMax(1, qRound(fnTwipsToPixels(1, logicalDpiX()))));
    m_grid->setColumnHidden(2, true);
    column->addWidget(m_grid, 1);
    // Wide enough for both visible columns and tall enough for every row.
    int rowsHeight = 2 * m_grid->frameWidth();
    for (int r = 0; r < m_grid->rowCount(); ++r)
        rowsHeight += m_grid->rowHeight(r);
    m_grid->setMinimumHeight(rowsHeight);
    // With a frame of 1 pixel and eleven rows of 30, rowsHeight is 2 + 330 = 332 and the dialog
    // opens 632 high. Columns of 300 and 30 need 300 + 30 + 2 + 24 = 356, so the width stays at
    // the least value, 420.
    resize(qMax(420, m_grid->columnWidth(0) + m_grid->columnWidth(1) + 2 * m_grid->frameWidth() + 24),
           300 + rowsHeight);

    auto* buttons = new QHBoxLayout;
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("btnCancel"));
    m_cancel->setToolTip(QStringLiteral("Cancel operation"));
    m_go = new QPushButton(QStringLiteral("GO"), this);
    m_go->setObjectName(QStringLiteral("btnGO"));
    m_go->setToolTip(QStringLiteral("Carry out selected tasks"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one of them. Switched off for both, so a stray Enter starts no removal.
    m_go->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_go);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // GO leaves the dialog open, so the steps still ticked can be run again with a second press.
    connect(m_go, &QPushButton::clicked, this, [this] { btnGO_Click(); });
}

// A row without a tick item counts as unticked, so GO passes over it.
bool frmSubDelete::ticked(int row) const
{
    const QTableWidgetItem* item = m_grid->item(row, 1);
    return item && item->checkState() == Qt::Checked;
}

void frmSubDelete::setTicked(int row, bool on)
{
    if (QTableWidgetItem* item = m_grid->item(row, 1))
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

QString frmSubDelete::actionKey(int row) const
{
    const QTableWidgetItem* item = m_grid->item(row, 2);
    return item ? item->text() : QString();
}

// Goes through all ticked rows even after a failure and collects the descriptions of those that
// failed. If TELLKVN fails at row 10, rows 9 to 1 still run, row 0 is refused, and the box names
// both.
void frmSubDelete::btnGO_Click()
{
    const QString mode = m_mode->text();
    if (m_subNo->text().trimmed().isEmpty()) {
        // Every step would work on the rows and documents keyed by an empty number.
        logRoutineError(QStringLiteral("btnGO_Click"), QStringLiteral("No Sub No was given; nothing was removed"));
        platform::msgBox(mode + QStringLiteral(" Operation Incomplete\r\nNo Sub No was given; nothing was removed"),
                         platform::MsgButtons::Ok, platform::MsgIcon::Exclamation, platform::kProgramTitle);
        return;
    }
    // Override cursors stack up, so this call needs the matching restore after the loop; a return
    // added in between would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QStringList failed;
    bool noticeNotSent = false;
    for (int row = m_grid->rowCount() - 1; row >= 0; --row) {
        if (!ticked(row))
            continue;
        const QString key = actionKey(row);
        Outcome<void> done;
        // Tested before the general case because a failed notice also fills the failed list; the
        // other order would hide the more exact reason. A step left unticked is no failure, so a
        // notice sent by an earlier GO does not hold the row back in a later one.
        if (key == QLatin1String("DELSUB") && noticeNotSent) {
            // The notice is made from this row: it stays, ticked, until the notice has gone.
            done = Failure::of(Fault::Refused, QStringLiteral("subDelSubmissionLog:The submission log row stays until "
                                                              "the removal notice has been sent"));
        } else if (key == QLatin1String("DELSUB") && !failed.isEmpty()) {
            // The row lists the submission on the reports page, from where the tool is opened
            // again: it stays until every other step has run.
            done = Failure::of(Fault::Refused, QStringLiteral("subDelSubmissionLog:The submission log row stays until "
                                                              "the steps that failed have run"));
        } else {
            done = subDoAction(key, m_subNo->text());
        }
        if (done) {
            // Without this a second GO would repeat a step that has already run, such as sending
            // the notice twice.
            setTicked(row, false);
            continue;
        }
        if (key == QLatin1String("TELLKVN"))
            noticeNotSent = true;
        // The procedure's name leads the failure's text already.
        const QString text = done.failure().text;
        // Splits at the first colon only, so the description may hold further ones. In
        // "subDelSubmissionLog:The submission..." the colon is at 19: the first 19 characters
        // become the routine and the rest the message. With no colon, or one at 0, the whole text
        // is logged under btnGO_Click.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        logRoutineError(colon > 0 ? text.left(colon) : QStringLiteral("btnGO_Click"),
                        colon > 0 ? text.mid(colon + 1) : text);
        // Rows run bottom up, so prepending puts the names back in the order shown in the grid.
        failed.prepend(m_grid->item(row, 0)->text());
    }
    QApplication::restoreOverrideCursor();
    if (failed.isEmpty()) {
        platform::msgBox(mode + QStringLiteral(" Operation Complete"), platform::MsgButtons::Ok,
                         platform::MsgIcon::Information, platform::kProgramTitle);
    } else {
        platform::msgBox(mode + QStringLiteral(" Operation Incomplete\r\n") + failed.join(QStringLiteral("\r\n")),
                         platform::MsgButtons::Ok, platform::MsgIcon::Exclamation, platform::kProgramTitle);
    }
}

}  // namespace tavro
