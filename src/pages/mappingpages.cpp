/*
 * Shows and edits three tables in one shared grid. Which table is meant is decided from the title
 * in m_frame.strCurrentPage, so that title must be set before a page is shown, edited or
 * shortened. The show methods clear the grid, put the column keys on the headings and add the
 * rows. An edit passes through gridMappings_BeforeEdit and then gridMappings_AfterEdit, which
 * hands the row to the saver of the current page. The savers read cells by position, so a page's
 * headings, keys and record fields must keep one order. Failures are logged here and not returned.
 */
#include "pages/mappingpages.h"

#include "pages/pageframe.h"
#include "pages/settingsgrid.h"
#include "store/fieldmaps.h"
#include "store/logtable.h"
#include "store/workflowrules.h"

#include <QHeaderView>

#include <initializer_list>
#include <limits>

namespace tavro {

// Headings and column keys of a page; the last column has neither and stays empty.
struct MappingPages::PageColumns {
    QStringList headings;
    QStringList keys;
};

namespace {

using PageColumns = MappingPages::PageColumns;

// These titles must match those in pageNodes() letter for letter: PageFrame::runLoader copies a
// node's title into strCurrentPage, and the comparisons here are exact.
const QString kFieldMappings = QStringLiteral("Submission Field Mappings");
const QString kAttachMappings = QStringLiteral("Submission Attachment Mappings");
const QString kWorkflowRules = QStringLiteral("Workflow Assignment Rules");

// The column key is kept on the heading item under this role, so a column can be recognised
// without relying on the heading's wording.
constexpr int kKeyRole = Qt::UserRole;

const PageColumns& subMapColumns()
{
    // Key order is also cell order: keys 1 to 5 name the cells that subSaveSubFieldRow copies into
    // a SubFieldRecord, so moving a column means changing both places.
    static const PageColumns columns{
        {QStringLiteral("No."), QStringLiteral("Description"), QStringLiteral("FieldName(XML)"),
         QStringLiteral("Nimbra Doc Field"), QStringLiteral("Field in Submission Detail Table"),
         QStringLiteral("Sub Field"), QString()},
        {QStringLiteral("FIELDNO"), QStringLiteral("FIELDDESC"), QStringLiteral("FIELDNAME"), QStringLiteral("XNFIELD"),
         QStringLiteral("APPFIELD"), QStringLiteral("SYSFIELD")}};
    return columns;
}

const PageColumns& attachMapColumns()
{
    static const PageColumns columns{{QStringLiteral("No."), QStringLiteral("Description"), QStringLiteral("Xn Field"),
                                      QStringLiteral("App.Field"), QString()},
                                     {QStringLiteral("FIELDNO"), QStringLiteral("FIELDDESC"), QStringLiteral("XNFIELD"),
                                      QStringLiteral("SYSFIELD")}};
    return columns;
}

const PageColumns& ruleColumns()
{
    static const PageColumns columns{{QStringLiteral("No."), QStringLiteral("Field From"), QStringLiteral("Field Name"),
                                      QStringLiteral("Operator"), QStringLiteral("Value"), QStringLiteral("Project"),
                                      QString()},
                                     {QStringLiteral("ID"), QStringLiteral("FIELDFROM"), QStringLiteral("FIELDNAME"),
                                      QStringLiteral("OPERATOR"), QStringLiteral("VALUE"), QStringLiteral("PROJECT")}};
    return columns;
}

// The chosen word itself becomes the cell text and is what the rule stores, so changing a word
// here does not change rules already saved with the old one.
const QStringList kSources = {QStringLiteral("APP"), QStringLiteral("SYS"), QStringLiteral("SUB"),
                              QStringLiteral("ATTACH"), QStringLiteral("NIMBRA")};
const QStringList kOperators = {QStringLiteral("EQUALS"), QStringLiteral("STARTSWITH"), QStringLiteral("ENDSWITH"),
                                QStringLiteral("CONTAINS")};

void resetGrid(SettingsGrid* g, const PageColumns& columns)
{
    g->resetTo(columns.headings);
    // Runs over the keys, not the headings: the field map has 7 headings and 6 keys, so columns 0
    // to 5 get a key and column 6 gets none.
    for (int c = 0; c < columns.keys.size(); ++c)
        g->horizontalHeaderItem(c)->setData(kKeyRole, columns.keys.at(c));
}

QString columnKey(const SettingsGrid* g, int column)
{
    // A column without a heading item or without a key gives an empty string, which matches none
    // of the keys tested in gridMappings_BeforeEdit.
    const QTableWidgetItem* heading = g->horizontalHeaderItem(column);
    return heading ? heading->data(kKeyRole).toString() : QString();
}

// Cells first..last of the row.
QStringList rowCells(const SettingsGrid* g, int row, int first, int last)
{
    QStringList cells;
    for (int c = first; c <= last; ++c)
        cells << g->cellText(row, c);
    return cells;
}

// Cells 1..count of every row: the rows as the removal stores them.
QList<QStringList> allRows(const SettingsGrid* g, int count)
{
    // Column 0 is left out because the number follows from the position. The count is the number
    // of value columns: 3 for the attachment map, 5 for the rules.
    QList<QStringList> rows;
    for (int r = 0; r < g->rowCount(); ++r)
        rows << rowCells(g, r, 1, count);
    return rows;
}

// Cells 1, 2, … of the row into the record's fields, in the order given.
template <typename Record>
void fillFromCells(Record& record, const SettingsGrid* g, int row, std::initializer_list<QString Record::*> fields)
{
    // Starts at 1 to skip "No.". For the attachment map, cell 1 goes to FIELDDESC, cell 2 to
    // XNFIELD and cell 3 to SYSFIELD; a list in another order would fill the wrong fields without
    // an error.
    int column = 1;
    for (QString Record::*field : fields)
        record.*field = g->cellText(row, column++);
}

void logUnsaved(const QString& routine, const Outcome<void>& saved)
{
    // Only reports the failure: the grid keeps the typed text even though the store did not take
    // it, until the page is shown again.
    if (!saved)
        logRoutineError(routine, saved.error());
}

}  // namespace

void MappingPages::showMap(const PageColumns& columns, const NumberedTable& table, const QString& routine)
{
    // Selecting the tab also refreshes the toolbar and the help line, even when the mapping tab is
    // already in front.
    m_frame.selectTab(kTabMappings);
    m_frame.setBannerTitle(m_frame.strCurrentPage);
    SettingsGrid* g = m_frame.gridMappings();
    resetGrid(g, columns);
    // The stored key in "No.", so a gap shows; saves go by position all the same.
    const Outcome<QList<NumberedRow>> rows = fnReadNumberedRows(table);
    // After a failed read valueOr({}) yields no rows, so the page shows its headings alone.
    if (!rows)
        logRoutineError(routine, rows.error());
    for (const NumberedRow& row : rows.valueOr({}))
        g->addRow(QStringList{QString::number(row.key)} + row.values);
    g->resizeColumnsToContents();
}

MappingPages::MappingPages(PageFrame& frame) : QObject(&frame), m_frame(frame)
{
    // One pair of callbacks serves all three pages. They capture this object, so it must live as
    // long as the grid can raise edits.
    SettingsGrid* grid = frame.gridMappings();
    grid->beforeEdit = [this](int row, int column, bool& cancel) { gridMappings_BeforeEdit(row, column, cancel); };
    grid->afterEdit = [this](int row, int column) { gridMappings_AfterEdit(row, column); };
}

bool MappingPages::showsPage(const QString& title)
{
    return title == kFieldMappings || title == kAttachMappings || title == kWorkflowRules;
}

void MappingPages::subShowSubFieldMap()
{
    showMap(subMapColumns(), subMapTable(), QStringLiteral("subShowSubFieldMap"));
}

void MappingPages::subShowAttachFieldMap()
{
    showMap(attachMapColumns(), attachMapTable(), QStringLiteral("subShowAttachFieldMap"));
}

void MappingPages::subShowWorkflowRules()
{
    m_frame.selectTab(kTabMappings);
    m_frame.setBannerTitle(m_frame.strCurrentPage);
    SettingsGrid* g = m_frame.gridMappings();
    resetGrid(g, ruleColumns());
    // The list, not the table: it is what the project chooser uses.
    const QList<WorkflowRuleRecord>& rules = gudtWorkflowRules();
    // The number shown is the index in the list, not r.ID, so it equals the row that
    // subSaveWorkflowRuleRow writes to.
    for (int i = 0; i < rules.size(); ++i) {
        const WorkflowRuleRecord& r = rules.at(i);
        g->addRow({QString::number(i), r.FIELDFROM, r.FIELDNAME, r.OPERATOR, r.VALUE, r.PROJECT, QString()});
    }
    g->resizeColumnsToContents();
}

void MappingPages::subSaveSubFieldRow(int row)
{
    const SettingsGrid* g = m_frame.gridMappings();
    SubFieldRecord record;
    // With stored keys 0, 1 and 3, the third row shows 3 but is saved under 2.
    record.FIELDNO = row;
    fillFromCells(record, g, row,
                  {&SubFieldRecord::FIELDDESC, &SubFieldRecord::FIELDNAME, &SubFieldRecord::XNFIELD,
                   &SubFieldRecord::APPFIELD, &SubFieldRecord::SYSFIELD});
    logUnsaved(QStringLiteral("subSaveSubFieldMap"), subSaveSubFieldMap(record));
}

void MappingPages::subSaveAttachFieldRow(int row)
{
    const SettingsGrid* g = m_frame.gridMappings();
    AttachFieldRecord record;
    record.FIELDNO = row;
    fillFromCells(record, g, row,
                  {&AttachFieldRecord::FIELDDESC, &AttachFieldRecord::XNFIELD, &AttachFieldRecord::SYSFIELD});
    logUnsaved(QStringLiteral("subSaveAttachFieldMap"), subSaveAttachFieldMap(record));
}

void MappingPages::subSaveWorkflowRuleRow(int row)
{
    // ID is a qint16, so 32767 is the last row that fits. A higher one is neither put in the list
    // nor stored.
    if (row < 0 || row > std::numeric_limits<qint16>::max())
        return;
    QList<WorkflowRuleRecord>& rules = gudtWorkflowRules();
    // Adds empty rules until the index exists: with 2 rules in the list and row 4, it appends IDs
    // 2, 3 and 4.
    while (rules.size() <= row) {
        WorkflowRuleRecord empty;
        empty.ID = static_cast<qint16>(rules.size());
        rules << empty;
    }
    // The list first: a rule whose save fails is still used until the next removal or start.
    const SettingsGrid* g = m_frame.gridMappings();
    // Taken after the list has grown, since appending to a QList may move its elements and leave
    // an earlier reference dangling.
    WorkflowRuleRecord& rule = rules[row];
    rule.ID = static_cast<qint16>(row);
    fillFromCells(rule, g, row,
                  {&WorkflowRuleRecord::FIELDFROM, &WorkflowRuleRecord::FIELDNAME, &WorkflowRuleRecord::OPERATOR,
                   &WorkflowRuleRecord::VALUE, &WorkflowRuleRecord::PROJECT});
    logUnsaved(QStringLiteral("subSaveWorkflowRule"), subSaveWorkflowRule(rule));
}

void MappingPages::subAddEntry()
{
    SettingsGrid* g = m_frame.gridMappings();
    // The count is read before the row is added: with rows 0 to 2 present, the new row shows 3 and
    // stands at position 3.
    g->addRow({QString::number(g->rowCount())});
}

void MappingPages::subRemoveEntry()
{
    const QString& page = m_frame.strCurrentPage;
    SettingsGrid* g = m_frame.gridMappings();
    const int row = g->currentRow();
    // The current row is -1 when the grid has no current cell; then nothing is removed.
    if (row < 0 || row >= g->rowCount())
        return;
    if (page == kAttachMappings) {
        // The rows must be collected before the page is shown again, because that clears the grid.
        const Outcome<void> removed = fnRemoveNumberedRow(attachMapTable(), allRows(g, 3), row);
        if (!removed)
            logRoutineError(QStringLiteral("subDeleteAttachFieldMap"), removed.error());
        subShowAttachFieldMap();
    } else if (page == kWorkflowRules) {
        const Outcome<void> removed = fnRemoveNumberedRow(workflowRulesTable(), allRows(g, 5), row);
        if (!removed)
            logRoutineError(QStringLiteral("subDeleteWorkflowRule"), removed.error());
        // The list follows the table, after a removal and after its undoing alike.
        LoadAllWorkflowRules();
        subShowWorkflowRules();
    }
}

void MappingPages::gridMappings_BeforeEdit(int row, int column, bool& cancel)
{
    if (m_frame.strCurrentPage != kWorkflowRules || row < 0)
        return;
    SettingsGrid* g = m_frame.gridMappings();
    // The last column has an empty key and so falls through all the tests, as do the columns that
    // take free text.
    const QString key = columnKey(g, column);
    if (key == QLatin1String("ID"))
        cancel = true;
    else if (key == QLatin1String("FIELDFROM"))
        g->setComboList(kSources);
    else if (key == QLatin1String("OPERATOR"))
        g->setComboList(kOperators);
}

void MappingPages::gridMappings_AfterEdit(int row, int column)
{
    if (row < 0)
        return;
    const QString& page = m_frame.strCurrentPage;
    SettingsGrid* g = m_frame.gridMappings();
    // Nothing typed in "No." is kept: the key is the row's position.
    if (column == 0 && (page == kFieldMappings || page == kAttachMappings))
        g->setCellText(row, 0, QString::number(row));
    // The whole row is written whichever cell was edited. A title that matches none of the three
    // saves nothing.
    if (page == kFieldMappings)
        subSaveSubFieldRow(row);
    else if (page == kAttachMappings)
        subSaveAttachFieldRow(row);
    else if (page == kWorkflowRules)
        subSaveWorkflowRuleRow(row);
}

}  // namespace tavro
