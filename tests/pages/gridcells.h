#pragma once
// A page's settings grid as a user works it: its cells by row or column, and a cell's in-place
// editor opened, filled and committed with Enter, or looked at and left with Escape.

#include "pages/settingsgrid.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <QTest>

namespace tavro::test {

inline QStringList gridRow(const SettingsGrid* grid, int row)
{
    QStringList cells;
    for (int c = 0; c < grid->columnCount(); ++c)
        cells << grid->cellText(row, c);
    return cells;
}

inline QStringList gridColumn(const SettingsGrid* grid, int column)
{
    QStringList cells;
    for (int r = 0; r < grid->rowCount(); ++r)
        cells << grid->cellText(r, column);
    return cells;
}

inline QStringList gridHeadings(const SettingsGrid* grid)
{
    QStringList result;
    for (int c = 0; c < grid->columnCount(); ++c)
        result << grid->horizontalHeaderItem(c)->text();
    return result;
}

// Opens the cell's editor, sets the value (a combo takes the entry of that text) and commits it
// with Enter. False when no editor opened (the edit is refused).
inline bool typeInto(SettingsGrid* grid, int row, int column, const QString& value)
{
    const QModelIndex index = grid->model()->index(row, column);
    grid->setCurrentIndex(index);
    grid->edit(index);
    QWidget* editor = grid->indexWidget(index);
    if (!editor)
        return false;
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        combo->setCurrentIndex(combo->findText(value));
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setText(value);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the delegate commits and closes through a queued call
    return true;
}

// Opens the cell's editor, shows it to look (nullptr when none opened) and leaves it with Escape.
template <class Look> void peekEditor(SettingsGrid* grid, int row, int column, Look&& look)
{
    const QModelIndex index = grid->model()->index(row, column);
    grid->edit(index);
    QWidget* editor = grid->indexWidget(index);
    look(editor);
    if (editor) {
        QTest::keyClick(editor, Qt::Key_Escape);
        QApplication::processEvents();
    }
}

inline bool opensEditor(SettingsGrid* grid, int row, int column)
{
    bool opened = false;
    peekEditor(grid, row, column, [&](QWidget* editor) { opened = editor != nullptr; });
    return opened;
}

// The entries the cell's editor offers (empty for free text); editable tells whether the list
// takes other text too.
inline QStringList comboEntries(SettingsGrid* grid, int row, int column, bool* editable = nullptr)
{
    QStringList items;
    peekEditor(grid, row, column, [&](QWidget* editor) {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            for (int i = 0; i < combo->count(); ++i)
                items << combo->itemText(i);
            if (editable)
                *editable = combo->isEditable();
        }
    });
    return items;
}

}  // namespace tavro::test
