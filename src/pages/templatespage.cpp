/*
 * Shows the templates one per row and writes a row back whenever one of its cells has been edited.
 * The grid is the working copy: saving, adding and deleting read names and values from its cells,
 * with the name in the first column as the key. Choosing a file happens in the before-edit
 * handler, which fills path and name; the after-edit handler then derives the file type and saves,
 * so the three reach the store together.
 */
#include "pages/templatespage.h"

#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "pages/pageframe.h"
#include "pages/settingsgrid.h"
#include "platform/notifier.h"
#include "store/logtable.h"
#include "store/templates.h"

#include <QFileDialog>

namespace tavro {

namespace {

// The order must match the headings and the cells passed to addRow, since the values serve as
// column numbers.
enum TemplateColumn { kName = 0, kDescription, kFileName, kPath, kFileType, kMap };

// Chooses the file filter only, and is not the same list as isBuiltIn: PAYMENTTEMPLATE is an HTML
// template that may be deleted, while SUBTEMPLATE is picked as a workbook yet cannot be deleted.
[[nodiscard]] bool isHtmlTemplate(const QString& type)
{
    static const QStringList html = {QStringLiteral("SUBRECTEMPLATE"), QStringLiteral("TRACKTEMPLATE"),
                                     QStringLiteral("APPROVETEMPLATE"), QStringLiteral("REJECTTEMPLATE"),
                                     QStringLiteral("PAYMENTTEMPLATE")};
    return html.contains(type);
}

[[nodiscard]] bool isBuiltIn(const QString& type)
{
    static const QStringList fixed = {QStringLiteral("SUBRECTEMPLATE"), QStringLiteral("TRACKTEMPLATE"),
                                      QStringLiteral("APPROVETEMPLATE"), QStringLiteral("REJECTTEMPLATE"),
                                      QStringLiteral("SUBTEMPLATE")};
    return fixed.contains(type);
}

QString trimmedText(const QString& value) { return value.trimmed(); }

}  // namespace

QString fnOpenFileDialog(QWidget* parent, const QString& filter, const QString& text, const QString& startFolder)
{
    QFileDialog dialog(parent, text.trimmed());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // "Name|pattern" as the dialog writes it: "Name (pattern)".
    const qsizetype bar = filter.indexOf(QLatin1Char('|'));
    // For "HTML Files |*.HTM*" the bar is at 11, which gives "HTML Files (*.HTM*)". Without a bar
    // no name filter is set.
    if (bar >= 0)
        dialog.setNameFilter(filter.left(bar).trimmed() + QStringLiteral(" (") + filter.mid(bar + 1).trimmed()
                             + QLatin1Char(')'));
    // Template files come from Windows shares in any case: ".htm" and ".HTM" are the same kind.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (!startFolder.trimmed().isEmpty())
        dialog.setDirectory(startFolder.trimmed());
    // Cancel and an empty selection both give an empty string, which gridDocument_BeforeEdit takes
    // as no choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst().trimmed();
}

TemplatesPage::TemplatesPage(PageFrame& frame) : QObject(&frame), m_frame(frame)
{
    SettingsGrid* grid = frame.gridDocument();
    grid->beforeEdit = [this](int row, int column, bool& cancel) { gridDocument_BeforeEdit(row, column, cancel); };
    grid->afterEdit = [this](int row, int column) { gridDocument_AfterEdit(row, column); };
}

void TemplatesPage::subShowTemplates(const QString& nodeKey)
{
    (void)nodeKey;  // the page always lists every template
    SettingsGrid* g = m_frame.gridDocument();
    g->resetTo({QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("File Name"),
                QStringLiteral("Path"), QStringLiteral("File Type"), QStringLiteral("Select Map")});
    m_frame.selectTab(kTabDocument);
    m_frame.setBannerTitle(QStringLiteral("Templates"));
    QList<TemplateRecord> rows;
    LoadTemplateAll(rows);
    for (const TemplateRecord& t : rows) {
        const QString type = trimmedText(t.TEMPLATETYPE);
        // An empty map is shown as the template's own type, the same default subSaveTemplateRow
        // stores.
        const QString map = trimmedText(t.DOCMAP);
        g->addRow({type, trimmedText(t.DESCRIPTION), trimmedText(t.FILENAME), trimmedText(t.PATH),
                   trimmedText(t.TEMPLATEFORMAT), map.isEmpty() ? type : map});
    }
    g->resizeColumnsToContents();
}

QString TemplatesPage::fnBrowseForFile(const QString& filter, const QString& text, const QString& startFolder)
{
    // An installed picker stands in for the dialog entirely; its answer is trimmed like the
    // dialog's, so blanks alone count as cancelled.
    if (m_picker)
        return m_picker(filter, text, startFolder).trimmed();
    return fnOpenFileDialog(m_frame.window(), filter, text, startFolder);
}

void TemplatesPage::gridDocument_BeforeEdit(int row, int column, bool& cancel)
{
    SettingsGrid* g = m_frame.gridDocument();
    // The name is the key of the stored row, and path and file type follow from the chosen file,
    // so none of them is typed.
    if (column == kName || column == kPath || column == kFileType) {
        cancel = true;
        return;
    }
    if (column != kFileName)
        return;
    const QString type = g->cellText(row, kName);
    const bool html = isHtmlTemplate(type);
    const QString chosen =
        fnBrowseForFile(html ? QStringLiteral("HTML Files |*.HTM*") : QStringLiteral("Excel Spreadsheets|*.XLS"),
                        html ? QStringLiteral(" * .HTM * ") : QStringLiteral("*.XLS"), g->cellText(row, kPath));
    // cancel is still untouched here, so the in-place edit goes on and a file name can be typed
    // even when the dialog was cancelled.
    if (chosen.isEmpty())
        return;
    // The path keeps its case: the files are opened by it.
    QString folder;
    QString fileName;
    subSplitPath(chosen, folder, fileName);
    if (folder.isEmpty())
        return;
    g->setCellText(row, kPath, folder);
    g->setCellText(row, kFileName, fileName);
}

void TemplatesPage::gridDocument_AfterEdit(int row, int column)
{
    SettingsGrid* g = m_frame.gridDocument();
    // The type has to be in its cell before the save below, which reads the whole row from the
    // grid. "letter.htm" gives ".HTM"; a name without an extension keeps the type it had.
    if (column == kFileName) {
        QString extension;
        qint16 dot = 0;
        subGetExtension(g->cellText(row, kFileName), extension, dot);
        // Upper case, as the other subsystems compare it (".HTM", ".XLS").
        if (!extension.isEmpty())
            g->setCellText(row, kFileType, extension.toUpper());
    }
    subSaveTemplateRow(row);
}

void TemplatesPage::subSaveTemplateRow(int row)
{
    const SettingsGrid* g = m_frame.gridDocument();
    TemplateRecord record;
    record.TEMPLATETYPE = g->cellText(row, kName);
    record.DESCRIPTION = g->cellText(row, kDescription);
    record.FILENAME = g->cellText(row, kFileName);
    record.PATH = g->cellText(row, kPath);
    record.TEMPLATEFORMAT = g->cellText(row, kFileType);
    record.DOCMAP = g->cellText(row, kMap);
    // The default goes into the record alone; the cell stays empty until the page is shown again.
    if (record.DOCMAP.isEmpty())
        record.DOCMAP = record.TEMPLATETYPE;
    const Outcome<void> saved = subSaveTemplate(record);
    if (!saved)
        logRoutineError(QStringLiteral("subSaveTemplate"), saved.error());
}

bool TemplatesPage::fnTemplateRowExists(const QString& templateType) const
{
    const SettingsGrid* g = m_frame.gridDocument();
    for (int r = 0; r < g->rowCount(); ++r) {
        if (g->cellText(r, kName) == templateType)
            return true;
    }
    return false;
}

void TemplatesPage::subAddTemplateRow()
{
    // Takes the lowest free number: with TEMPLATE-1 and TEMPLATE-3 listed it stops at 2, so a
    // deleted template's number is used again.
    int n = 1;
    while (fnTemplateRowExists(QStringLiteral("TEMPLATE-") + QString::number(n)))
        ++n;
    // Trailing slashes go first so that just one stands before BORDERS: "/srv/tavro//" becomes
    // "/srv/tavro/BORDERS/".
    QString central = localConfig().gstrCentralPath;
    while (central.endsWith(QLatin1Char('/')))
        central.chop(1);
    SettingsGrid* g = m_frame.gridDocument();
    g->addRow({QStringLiteral("TEMPLATE-") + QString::number(n),
               QStringLiteral("User defined form ") + QString::number(n), QString(),
               central + QStringLiteral("/BORDERS/"), QStringLiteral(".XLS"), QString()});
    // The save relies on addRow having put the new row last; it is stored at once, with no file
    // name yet.
    subSaveTemplateRow(g->rowCount() - 1);
}

void TemplatesPage::subDeleteTemplateRow(int row)
{
    SettingsGrid* g = m_frame.gridDocument();
    if (row < 0 || row >= g->rowCount())
        return;
    const QString type = g->cellText(row, kName);
    // Built-in templates are refused before the question is asked and before the store is touched.
    if (isBuiltIn(type)) {
        platform::msgBox(QStringLiteral("You cant delete this template"), platform::MsgButtons::Ok,
                         platform::MsgIcon::Exclamation);
        return;
    }
    if (platform::msgBox(QStringLiteral("Are you sure you wish to delete the entry\r\n") + type,
                         platform::MsgButtons::YesNo, platform::MsgIcon::Question, {}, platform::MsgAnswer::No)
        != platform::MsgAnswer::Yes)
        return;
    const Outcome<int> deleted = fnDeleteTemplate(type);
    if (!deleted)
        logRoutineError(QStringLiteral("subDeleteTemplateRow"), deleted.error());
    if (deleted.valueOr(0) > 0)
        platform::msgBox(type + QStringLiteral(" Deleted"), platform::MsgButtons::Ok, platform::MsgIcon::Information);
    else
        platform::msgBox(QStringLiteral("Deletion failed"), platform::MsgButtons::Ok, platform::MsgIcon::Exclamation);
    // The row goes either way; a template whose deletion failed comes back at the next opening.
    g->removeRow(row);
}

}  // namespace tavro
