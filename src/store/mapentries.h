#pragma once
// The numbered maps of the server database (SUBMAP, ATTACHMAP, WORKFLOWRULES): a row's key is its
// position, and the tables hold the keys 0 to n - 1 without gaps, because the intake and the
// project chooser take the rows by position. The pages edit them row by row; every statement
// here keeps the keys whole: a save first stores an empty row under each missing key below its
// own, and a removal renumbers the rows below it in one transaction.

#include "platform/outcome.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tavro {

// Removing the selected entry of a numbered map: the grid rows hold entries 0..n-1 in order; the
// selected row's entry is deleted, the rows after it are saved again one number lower, and the
// former highest entry is deleted, so the stored entries end equal to the grid. deleteEntry(n)
// deletes stored entry n; saveEntry(n, row) stores the grid row as entry n. Returns the grid
// after the removal; an out-of-range selection changes nothing. The first failing step ends the
// removal and is returned; what the steps before it did is the caller's to undo.
template <typename Row>
Outcome<QList<Row>> fnRemoveMapEntry(QList<Row> grid, int selectedEntry,
                                     const std::function<Outcome<void>(int)>& deleteEntry,
                                     const std::function<Outcome<void>(int, const Row&)>& saveEntry)
{
    if (selectedEntry < 0 || selectedEntry >= grid.size())
        return grid;
    const int formerLast = static_cast<int>(grid.size()) - 1;
    grid.removeAt(selectedEntry);
    if (Outcome<void> done = deleteEntry(selectedEntry); !done)
        return done.failure();
    for (int entry = selectedEntry; entry < grid.size(); ++entry) {
        if (Outcome<void> done = saveEntry(entry, grid.at(entry)); !done)
            return done.failure();
    }
    if (formerLast != selectedEntry) {
        if (Outcome<void> done = deleteEntry(formerLast); !done)
            return done.failure();
    }
    return grid;
}

// A numbered map table: its logical name on the server database, its key column (a whole
// number) and its text columns in the order the rows' values give them.
struct NumberedTable {
    QString table;
    QString keyColumn;
    QStringList columns;
};

struct NumberedRow {
    qint32 key = 0;
    QStringList values;  // one per text column; a Null reads as empty text
};

// Every row in key order.
Outcome<QList<NumberedRow>> fnReadNumberedRows(const NumberedTable& table);
// Adds or updates the row of the key, in one transaction with an empty row for every missing key
// from 0 up to it. An empty value is stored as empty text.
Outcome<void> fnSaveNumberedRow(const NumberedTable& table, qint32 key, const QStringList& values);
// Removes entry selected of the rows (the map as shown, entry i under key i) in one transaction:
// on a failure nothing is changed.
Outcome<void> fnRemoveNumberedRow(const NumberedTable& table, const QList<QStringList>& rows, int selected);

}  // namespace tavro
