#pragma once
// The pages of the mapping grid: the submission field map (SUBMAP), the attachment map
// (ATTACHMAP) and the workflow assignment rules (WORKFLOWRULES and the rule list the project
// chooser reads). A row's key is its position: model row i stands for key i, whatever its "No."
// cell shows. Each committed edit saves its whole row at once.
//
// The field maps reach the intake at the next start; the rule list is written with the table,
// so an edited rule is used by the next registration.

#include <QObject>
#include <QString>

namespace tavro {

class PageFrame;
struct NumberedTable;

class MappingPages final : public QObject {
    Q_OBJECT
public:
    explicit MappingPages(PageFrame& frame);

    // Whether the page title is one of these pages (the toolbar's Add and Remove act on them).
    [[nodiscard]] static bool showsPage(const QString& title);

    void subShowSubFieldMap();
    void subShowAttachFieldMap();
    void subShowWorkflowRules();

    // The row savers (model rows): the whole row under key row.
    void subSaveSubFieldRow(int row);
    void subSaveAttachFieldRow(int row);
    // Copies the row into the rule list (grown with empty rules when needed), then the table.
    void subSaveWorkflowRuleRow(int row);

    // Add Entry: a row numbered with the count of rows, stored once one of its cells is edited.
    void subAddEntry();
    // Remove Entry on the attachment map and the rules: the current row goes and the rows below
    // move up one key, in one transaction; a failure changes nothing stored. The page is shown
    // again from what is stored. The submission field map has no removal.
    void subRemoveEntry();

    // The grid's events (model rows).
    void gridMappings_BeforeEdit(int row, int column, bool& cancel);
    void gridMappings_AfterEdit(int row, int column);

    struct PageColumns;

private:
    void showMap(const PageColumns& columns, const NumberedTable& table, const QString& routine);

    PageFrame& m_frame;
};

}  // namespace tavro
