#pragma once
// The workflow-state table: one workflow's states as an HTML table whose columns the site chooses
// in TRACKINGCOLUMNS (gudtTrackingColumns: heading, field, width in percent). Receipts, tracking
// replies and decision documents put it into their templates through the TRACKTABLE tag. The
// routine only formats; its callers read the workflow's entries (fnGetWorkflowEntries) and hand
// them over.

#include <QList>
#include <QString>
#include <QStringList>

namespace tavro {

// The table for the entries given as parallel lists (one element per entry, in Position order;
// only the number of positions counts). A column's field picks the cell: STATENAME, STATEDATE
// (as "dd/mm/yyyy"), STATEBY, STATECOMMENTS or STATESTATUS, compared without regard to case;
// another field, an empty value and a date of 01/01/1900 (a state not signed yet) show "...".
// State values come from outside and are HTML-escaped; the headings are the site's own and
// stand as configured. Always a whole table, also without columns or entries.
QString CreateTrackingTableText(const QList<qint16>& positions, const QStringList& stateNames,
                                const QStringList& signBy, const QStringList& signDates, const QStringList& comments,
                                const QStringList& signedStates);

}  // namespace tavro
