#pragma once
// The settings grid: a list of named values, one per row, whose row type (a hidden column)
// decides how the value is edited. The heading row of the pages is the table's header, so the
// pages' data row n is model row n - 1.
//
// Two events drive the pages: the before-edit event runs before any editor opens (the handler
// may refuse the edit, give the cell a drop-down list, or open a window of its own); the
// after-edit event runs once an in-place edit has been committed and its editor has closed,
// also when the value did not change. An edit ended with Escape raises no after-edit event.

#include <QStringList>
#include <QTableWidget>

#include <functional>

namespace tavro {

class SettingsGrid final : public QTableWidget {
    Q_OBJECT
public:
    explicit SettingsGrid(QWidget* parent = nullptr);
    using QTableWidget::edit;  // edit(index): the programmatic edit, through the before-edit event

    std::function<void(int row, int column, bool& cancel)> beforeEdit;
    std::function<void(int row, int column)> afterEdit;

    // The drop-down list the next in-place edit offers (empty: plain text entry). Set by the
    // before-edit handler.
    void setComboList(const QStringList& entries) { m_comboList = entries; }
    const QStringList& comboList() const { return m_comboList; }

    // The text of a cell; empty when the cell has no item.
    QString cellText(int row, int column) const;
    // Sets the text of a cell, making its item when needed.
    void setCellText(int row, int column, const QString& text);
    // Cuts the grid back to no data rows and gives it the columns and left-aligned headings.
    void resetTo(const QStringList& headings);
    // Adds a row of cells from the texts (missing cells empty).
    void addRow(const QStringList& cells);

protected:
    [[nodiscard]] bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class SettingsGridDelegate;
    QStringList m_comboList;
    QPersistentModelIndex m_committed;  // the cell whose edit was committed, until its editor closes
};

}  // namespace tavro
