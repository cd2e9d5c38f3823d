#pragma once
// Writing values into the named ranges of a spreadsheet workbook, in place. The submission sheet
// and the back-office write-back both fill workbooks this way; the workbook keeps its own layout.
//
// The real filler is a headless office driven by a small python3-uno helper (workbookhelper.py,
// installed beside the programs and run by /usr/bin/python3). One helper serves the whole run:
// it is started on first need in a process group of its own, answers one JSON line per request,
// and ends its office when its input closes. Starting and each call have a limit (settings
// "Limits/WorkbookStartSeconds" and "Limits/WorkbookCallSeconds", 60 s); at a limit, or when the
// helper dies, the whole group is killed, the call fails, and the next call starts afresh. An
// office that died under the helper (killed, or crashed on a workbook) ends the helper too: a
// call that met it dead goes once more to a fresh office, one during which it died fails. The
// office's profile and pipe are removed when its helper ends; those a stopped or killed run left
// are removed at the next start.
//
// What a fill does with each (name, text), sheet by sheet: the sheet's own name of that range,
// else the workbook's name when it points at that sheet; a name on neither is skipped. A merged
// area is written at its top-left cell. A plain decimal number goes in as a number unless the
// cell is formatted as text; everything else as text (never as a formula). Formulas are
// recalculated before an .xls is stored.

#include "platform/outcome.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

namespace tavro::platform {

using WorkbookValues = QList<QPair<QString, QString>>;  // range name, text; written in this order

struct WorkbookFill {
    bool started = false;  // the office was started for this call
    bool opened = false;  // the workbook was opened
    qint32 sheets = 0;  // sheets in the workbook
    qint32 written = 0;  // (sheet, name) pairs written
    Outcome<void> result;  // failed when the workbook was not opened, filled and stored
};

// What a read found in one cell: "text", "number" or "empty", and the cell's text.
struct WorkbookCell {
    QString kind;
    QString text;
};
struct WorkbookSheetValues {
    QString sheet;
    QList<QPair<QString, WorkbookCell>> values;  // names found on this sheet, in the asked order
    const WorkbookCell* find(const QString& name) const;
};

// A workbook to make from nothing (.xls): sheets in order, names with the sheet they belong to
// (empty: the workbook's) and their cell ("$Main.$B$2"), cells formatted as text, merged areas
// and formulas.
struct WorkbookLayout {
    struct Name {
        QString name;
        QString sheet;
        QString cell;
    };
    QStringList sheets;
    QList<Name> names;
    QStringList textCells;
    QStringList merges;  // "$Main.$A$5:$B$6"
    QList<QPair<QString, QString>> formulas;  // cell, formula
};

class WorkbookFiller {
public:
    virtual ~WorkbookFiller() = default;
    virtual WorkbookFill fill(const QString& path, const WorkbookValues& values) = 0;
    virtual Outcome<QList<WorkbookSheetValues>> read(const QString& path, const QStringList& names) = 0;
    virtual Outcome<void> create(const QString& path, const WorkbookLayout& layout) = 0;
    [[nodiscard]] virtual bool running() const = 0;  // an office is up
    virtual void end() = 0;  // ends the office, if any
};

// The office filler. Its helper and office come from the settings ("Software/Tavro/Workbook/
// Helper", default workbookhelper.py beside the program; "Software/Tavro/Workbook/Office",
// default "soffice") unless given here.
struct OfficeOptions {
    QString python = QStringLiteral("/usr/bin/python3");
    QString helper;
    QString office;
    static OfficeOptions fromSettings();
};

class OfficeWorkbookFiller final : public WorkbookFiller {
public:
    explicit OfficeWorkbookFiller(OfficeOptions options = OfficeOptions::fromSettings());
    ~OfficeWorkbookFiller() override;
    WorkbookFill fill(const QString& path, const WorkbookValues& values) override;
    Outcome<QList<WorkbookSheetValues>> read(const QString& path, const QStringList& names) override;
    Outcome<void> create(const QString& path, const WorkbookLayout& layout) override;
    [[nodiscard]] bool running() const override;
    void end() override;
    qint64 processGroup() const;  // the helper's group while it runs, else 0

    struct Helper;

private:
    Outcome<bool> ensureHelper();  // true: started now
    // Sends the request to the helper (started when needed); started is set when one was started.
    Outcome<QJsonObject> request(const QJsonObject& request, const QString& what, bool* started = nullptr);

    OfficeOptions m_options;
    std::unique_ptr<Helper> m_helper;
};

// The run's filler: the installed one, else an office filler made on first use.
WorkbookFiller& installedWorkbookFiller();
// Installs a filler (tests); nullptr goes back to the office filler. The old one is ended.
void setWorkbookFiller(std::unique_ptr<WorkbookFiller> filler);
// Ends the run's filler's office, if one is up (the program's end).
void endWorkbookFiller();

}  // namespace tavro::platform
