/*
 * Makes a table whose owner is asked before a cell's editor opens and told after a value was
 * committed. SettingsGrid::edit clears the combo list and calls beforeEdit, which may cancel; the
 * delegate then creates a combo box if the list was filled during that call, or else the usual
 * editor. On commit the delegate writes the value and notes the cell in m_committed, and
 * closeEditor takes that note and calls afterEdit.
 */
#include "pages/settingsgrid.h"

#include <QComboBox>
#include <QHeaderView>
#include <QStyledItemDelegate>

namespace tavro {

class SettingsGridDelegate final : public QStyledItemDelegate {
public:
    explicit SettingsGridDelegate(SettingsGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (m_grid->m_comboList.isEmpty())
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* combo = new QComboBox(parent);
        combo->setObjectName(QStringLiteral("comboList"));
        combo->addItems(m_grid->m_comboList);
        return combo;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // Text that is not in the list gives -1, which becomes 0, so the combo box then starts
            // on its first entry.
            combo->setCurrentIndex(qMax(0, combo->findText(index.data().toString())));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* combo = qobject_cast<QComboBox*>(editor))
            model->setData(index, combo->currentText());
        else
            QStyledItemDelegate::setModelData(editor, model, index);
        // Set only on commit; an edit left with Escape does not come through here, so closeEditor
        // then raises no afterEdit.
        m_grid->m_committed = index;
    }

private:
    SettingsGrid* m_grid;
};

SettingsGrid::SettingsGrid(QWidget* parent) : QTableWidget(parent)
{
    // The view does not take ownership of a delegate; the grid passed as parent is what frees it.
    setItemDelegate(new SettingsGridDelegate(this));
    // No edit on a click of the selected cell: that trigger opens its editor later through a
    // second call, which would raise the before-edit event twice.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->hide();
    setWordWrap(true);
}

QString SettingsGrid::cellText(int row, int column) const
{
    const QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}

void SettingsGrid::setCellText(int row, int column, const QString& text)
{
    if (QTableWidgetItem* cell = item(row, column))
        cell->setText(text);
    else
        setItem(row, column, new QTableWidgetItem(text));
}

// The column count is set before the labels, because labels beyond the existing columns are
// dropped. Columns hidden earlier are shown again, as hiding would otherwise outlast the new
// headings.
void SettingsGrid::resetTo(const QStringList& headings)
{
    setRowCount(0);
    setColumnCount(static_cast<int>(headings.size()));
    setHorizontalHeaderLabels(headings);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int c = 0; c < columnCount(); ++c)
        setColumnHidden(c, false);
}

// With three columns and two cells the third gets an empty item; surplus cells are ignored.
void SettingsGrid::addRow(const QStringList& cells)
{
    const int row = rowCount();
    insertRow(row);
    for (int c = 0; c < columnCount(); ++c)
        setItem(row, c, new QTableWidgetItem(c < cells.size() ? cells.at(c) : QString()));
}

// A direct edit(index) call arrives with AllEditTriggers and raises the event too. While an editor
// is open the state test keeps beforeEdit from being raised again.
bool SettingsGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // Only a trigger that would open an editor raises the event; a click that merely selects
    // does not.
    const bool opens =
        index.isValid() && state() != EditingState && (trigger == AllEditTriggers || (editTriggers() & trigger));
    if (!opens)
        return QTableWidget::edit(index, trigger, event);
    // Emptied each time, so one cell's choices never carry over to the next cell.
    m_comboList.clear();
    bool cancel = false;
    if (beforeEdit)
        beforeEdit(index.row(), index.column(), cancel);
    if (cancel)
        return false;
    return QTableWidget::edit(index, trigger, event);
}

void SettingsGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // The base call comes first so that the editor is closed when afterEdit runs. The note is
    // cleared before the callback, and as a persistent index it follows its cell if rows shift, or
    // turns invalid if the row is gone.
    QTableWidget::closeEditor(editor, hint);
    const QPersistentModelIndex committed = m_committed;
    m_committed = QPersistentModelIndex();
    if (committed.isValid() && afterEdit)
        afterEdit(committed.row(), committed.column());
}

}  // namespace tavro
