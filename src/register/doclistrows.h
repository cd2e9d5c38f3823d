#pragma once
// One row of the register client's document list: its text built from a document (cells joined
// by tabs), its application and access icon numbers, its selection, and a list model that the
// pages show. Nothing here draws: the icons are image numbers of the lists the pages hold.

#include "register/documentrec.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace tavro {

// What the host of the list sets (nothing in the server does) and the one-entry icon cache.
struct DocListValues {
    bool gblnDeskListShown = false;
    int gintDeskView = 0;
    QStringList gstrDeskColumns;  // the column keys, the first being column key 1
    bool gblnDeskIcons = false;
    QString gstrLastAppKey;
    QString gstrLastAppIcon;
    // The keys of the application images in their order (the first image is position 1).
    QStringList appsIconKeys;
};
DocListValues& docListState();
void resetDocListState();

// The row text: "+" when the document is a folder with members, a tab, then each column's cell
// followed by a tab. rightsLevel -1 decides the access code from the document.
QString fnBuildDocGridRow(const DocumentRec& doc, const QStringList& columns, int rightsLevel);

// The application image of the key, counted from 0, among the images from the 20th on; empty when
// none has the key (exact case).
QString fnAppIconIndex(const QString& key);

[[nodiscard]] bool fnIsPublishTagged(const QString& dwgNo, const QString& sheetNo, const QString& source);
// The SELECTED flag of the document in the desktop table of the current view; false without one.
[[nodiscard]] bool fnIsSelectedOnDesktop(const QString& dwgNo, const QString& sheetNo);

// The document list: rows of tab-separated cells; column 0 the folder mark, 1 the check box,
// 2 and 3 the application and access icon numbers, 5 and 6 the number and sheet.
class DocListModel : public QAbstractTableModel {
public:
    // The image number (from 0) of the icon of columns 0, 2 and 3; -1 without one.
    static constexpr int kIconRole = Qt::UserRole + 1;
    static constexpr int kRowSettingRole = Qt::UserRole + 2;  // integer kept with the row
    static constexpr int kRowFlagRole = Qt::UserRole + 3;  // Boolean set when the row was refreshed

    struct Row {
        QStringList cells;
        bool checked = false;
        bool open = false;  // column 0 shows the "OPEN" view image
        int appIcon = -1;
        int accessIcon = -1;
        int setting = 0;
        bool flag = false;
        QVariant background;
    };

    explicit DocListModel(int columnCount, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const Row& row(int i) const { return m_rows.at(i); }
    Row& row(int i) { return m_rows[i]; }
    // Adds a row from tab-separated text at position i (the end when i is -1); returns its number.
    int insertRowText(const QString& text, int i = -1);
    void removeRowAt(int i);
    int currentRow() const { return m_current; }
    void setCurrentRow(int i) { m_current = i; }
    // Announces the change of a refreshed row to the views (unless the caller batches).
    void rowChanged(int i);

private:
    QList<Row> m_rows;
    int m_columns;
    int m_current = -1;
};

// Sets the icons of the row from the numbers in its columns 2 and 3.
void subSetRowIcons(DocListModel& grid, int row);

// Replaces the document's row (found by columns 5 and 6) with a new one, keeping its setting and
// background, or adds it at the end; the selection follows mode ("", "SELECTED", "NOT-SELECTED",
// "ASGRID"). Does nothing while the list is not shown.
void subUpdateDocGridRow(const DocumentRec& doc, DocListModel& grid, const QString& mode, bool batch);

}  // namespace tavro
