#pragma once
// The verbose activity window: the status lines of the running program, newest on top, with
// buttons that save the list to a report file or copy it (or the selected part) to the
// clipboard. There is one window; the status writer's first line creates it, hidden.

#include <QString>
#include <QWidget>

class QPushButton;
class QTableWidget;

namespace tavro {

class frmVerbose final : public QWidget {
    Q_OBJECT
public:
    // The window, created hidden with an empty list when there is none.
    static frmVerbose* instance();
    // The window when it exists, else null.
    static frmVerbose* existing();
    // True from the window's creation until it is closed; the program's end closes it then.
    [[nodiscard]] static bool gblnVerboseShown();

    ~frmVerbose() override;

    // Puts one line "hh:nn:ss<TAB>message" on top of the list (row 0).
    void addLine(const QString& timeTabMessage);
    void addLine(const QString& time, const QString& message);

    // Writes the list, newest first, as "time,message" lines to TAVRO-REPORT<hh-nn-ss>.TXT in
    // the user's folder and says where; a file that cannot be written is reported.
    void btnSave_Click();
    // Copies the selection, or the whole list when nothing (or only the top-left cell) is
    // selected, to the clipboard: cells separated by tabs, rows by line feeds.
    void subCopyToClipBoard();

    // The folder the report file goes to: the local work folder when it exists and can be
    // written, else home.
    static QString reportFolder();

    QTableWidget* grdVerbose() const { return m_grid; }
    QPushButton* btnSave() const { return m_btnSave; }
    QPushButton* btnSaveToClipboard() const { return m_btnSaveToClipboard; }

protected:
    [[nodiscard]] bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    frmVerbose();

    QTableWidget* m_grid = nullptr;
    QPushButton* m_btnSaveToClipboard = nullptr;
    QPushButton* m_btnSave = nullptr;
};

}  // namespace tavro
