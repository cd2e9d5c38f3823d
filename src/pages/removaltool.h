#pragma once
// The submission removal tool: one submission taken out of the server's tables and the register
// (or its documents archived), step by step as ticked. GO runs the ticked rows from the last to
// the first, so the portal is told while the submission log row still exists; while any other
// step failed (a notice that did not go out, a document not archived or deleted) that row stays
// (its delete stays ticked), so the submission stays listed on the reports page and the tool can
// be opened for it again to finish. A step that ran loses its tick, a step that failed keeps it
// and is named in the closing box. An empty Sub No runs nothing.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tavro {

class frmSubDelete final : public QDialog {
    Q_OBJECT
public:
    // mode "DELETE" or "ARCHIVE"; the Sub ID of a listed submission.
    frmSubDelete(const QString& mode, const QString& subId, QWidget* parent = nullptr);

    void btnGO_Click();

    QLineEdit* txtMode() const { return m_mode; }
    QLineEdit* txtSubNo() const { return m_subNo; }
    QTableWidget* grdRemove() const { return m_grid; }
    QLabel* lblHelp() const { return m_help; }
    QPushButton* btnGO() const { return m_go; }
    QPushButton* btnCancel() const { return m_cancel; }

    // Row r's tick and key.
    [[nodiscard]] bool ticked(int row) const;
    void setTicked(int row, bool on);
    QString actionKey(int row) const;

private:
    QLineEdit* m_mode = nullptr;
    QLineEdit* m_subNo = nullptr;
    QTableWidget* m_grid = nullptr;
    QLabel* m_help = nullptr;
    QPushButton* m_go = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace tavro
