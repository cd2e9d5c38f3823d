#pragma once
// The Templates page: every row of TEMPLATES in gridDocument. Description and map are typed;
// a template's file is chosen in an open-file dialog (which also fills the path, and the file
// type from the name); user-defined workbook templates are added and deleted from the toolbar.
// Every committed edit saves its row at once.

#include <QObject>
#include <QString>

#include <functional>

namespace tavro {

class PageFrame;

// Shows an open-file dialog: (filter as "Name|pattern", the text that goes with it, starting
// folder) -> the chosen file's full path, or empty when cancelled.
using FilePicker = std::function<QString(const QString& filter, const QString& text, const QString& startFolder)>;

class TemplatesPage final : public QObject {
    Q_OBJECT
public:
    explicit TemplatesPage(PageFrame& frame);

    void subShowTemplates(const QString& nodeKey);
    void subSaveTemplateRow(int row);
    void subAddTemplateRow();
    void subDeleteTemplateRow(int row);
    [[nodiscard]] bool fnTemplateRowExists(const QString& templateType) const;
    // The chosen file's full path, trimmed; empty when the dialog was cancelled.
    QString fnBrowseForFile(const QString& filter, const QString& text, const QString& startFolder);

    // The grid's events (model rows).
    void gridDocument_BeforeEdit(int row, int column, bool& cancel);
    void gridDocument_AfterEdit(int row, int column);

    // Replaces the open-file dialog (tests script it); an empty picker restores the dialog.
    void setFilePicker(FilePicker picker) { m_picker = std::move(picker); }

private:
    PageFrame& m_frame;
    FilePicker m_picker;
};

// The open-file dialog: the filter's patterns match without regard to case.
QString fnOpenFileDialog(QWidget* parent, const QString& filter, const QString& text, const QString& startFolder);

}  // namespace tavro
