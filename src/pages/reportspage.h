#pragma once
// The Submission Reports page: the submissions of the last days, or those whose Sub ID holds a
// searched text, newest first; for the one picked in column 0, its logs tab by tab. The toolbar's
// removal and back-office commands act on the row under the grid cursor.

#include "platform/outcome.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
class QTabBar;
class QTableWidget;

namespace tavro {

class LogViewers;
class PageFrame;

// The back-office registration and the web-site update that follows it (tests replace them).
struct BcRegistration {
    std::function<Outcome<QString>(const QString& subId)> registerApp;
    std::function<bool(const QString& subId)> webUpdate;
};

// Opens the removal tool modally for the Sub ID in the mode ("DELETE" or "ARCHIVE").
using RemovalOpener = std::function<void(const QString& mode, const QString& subId)>;

class ReportsPage final : public QObject {
    Q_OBJECT
public:
    ReportsPage(PageFrame& frame, LogViewers& viewers);

    // The page node: the days list filled afresh with nothing chosen; no report is run.
    void subShowReportsPage();
    // Days above 0 select by date of receipt; 0 or less by the search text.
    void subShowSubmissionReport(int days, const QString& searchText);
    // Tabs 0 to 6: that log of strSelectedSubID in gridInfo; other numbers nothing.
    void subShowSubInfoTab(int tab);
    // A click that leaves the cursor in column 0 of a row picks that row's submission.
    void gridSubResults_Click();

    // The toolbar: SUB ("DELETE") and ARCHIVE open the removal tool for the cursor's row;
    // BC-REG registers that row's submission with the back office.
    void subOpenRemovalTool(const QString& mode);
    void subRegisterSelectedInBc();

    void setBcRegistration(BcRegistration registration) { m_registration = std::move(registration); }
    void setRemovalOpener(RemovalOpener opener) { m_opener = std::move(opener); }

    QString strSelectedSubID;

    QComboBox* lstSubDays() const { return m_days; }
    QLineEdit* txtSearchSubID() const { return m_search; }
    QTableWidget* gridSubResults() const { return m_results; }
    QTabBar* TabInfo() const { return m_tabs; }
    QTableWidget* gridInfo() const { return m_info; }

protected:
    [[nodiscard]] bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The Sub ID in column 0 of the cursor's row; nothing when the cursor is on no row.
    std::optional<QString> cursorSubId() const;

    PageFrame& m_frame;
    LogViewers& m_viewers;
    BcRegistration m_registration;
    RemovalOpener m_opener;
    QComboBox* m_days = nullptr;
    QLineEdit* m_search = nullptr;
    QTableWidget* m_results = nullptr;
    QTabBar* m_tabs = nullptr;
    QTableWidget* m_info = nullptr;
};

// Clears the list and adds "1" to n, then "365" and "730".
void subFillDaysList(QComboBox* list, qint16 n);

}  // namespace tavro
