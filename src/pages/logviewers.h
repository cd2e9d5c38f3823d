#pragma once
// The log pages: each viewer fills a grid from one log table of the server database, all rows or
// one submission's, newest entry on top (the rows go in directly under the heading). The log
// pages show them in gridLog; the Submission Reports page in gridInfo. Nothing is edited here.

#include <QObject>
#include <QString>
#include <QStringList>

class QTableWidget;

namespace tavro {

class PageFrame;

// The grid's heading row from a heading string ("<Sub ID|NOA|"): the titles in order; a title
// with "<" is left-aligned, one without keeps the grid's way (numbers right, text left). The
// grid is left with its heading alone.
void fnSetGridHeading(QTableWidget* grid, const QString& heading);
// A row holding the texts put in directly under the heading, pushing the others down.
void fnInsertGridRow(QTableWidget* grid, const QStringList& cells);
// The heading string the grid shows, as fnSetGridHeading took it.
QString fnGridHeading(const QTableWidget* grid);

// The eight viewers of the log tables.
enum class LogViewer { Receipt, Attach, TrackingIn, Results, TrackingOut, Error, Chase, WebReceipt };

class LogViewers final : public QObject {
    Q_OBJECT
public:
    explicit LogViewers(PageFrame& frame);

    // Every row of SUBMISSIONLOG in gridLog. An older table with XNREFERENCE in place of BCREF
    // is repaired, and the fill ends with the heading alone; the next opening lists the rows.
    void DisplaySubLog();

    // An empty Sub ID shows the whole table.
    void subShowLog(LogViewer viewer, const QString& subId, QTableWidget* grid);
    void subShowReceiptLog(const QString& subId, QTableWidget* grid) { subShowLog(LogViewer::Receipt, subId, grid); }
    void subShowAttachLog(const QString& subId, QTableWidget* grid) { subShowLog(LogViewer::Attach, subId, grid); }
    void subShowTrackingInLog(const QString& subId, QTableWidget* grid)
    {
        subShowLog(LogViewer::TrackingIn, subId, grid);
    }
    void subShowResultsLog(const QString& subId, QTableWidget* grid) { subShowLog(LogViewer::Results, subId, grid); }
    void subShowTrackingOutLog(const QString& subId, QTableWidget* grid)
    {
        subShowLog(LogViewer::TrackingOut, subId, grid);
    }
    void subShowErrorLog(const QString& subId, QTableWidget* grid) { subShowLog(LogViewer::Error, subId, grid); }
    void subShowChaseLog(const QString& subId, QTableWidget* grid) { subShowLog(LogViewer::Chase, subId, grid); }
    void subShowWebReceiptLog(const QString& subId, QTableWidget* grid)
    {
        subShowLog(LogViewer::WebReceipt, subId, grid);
    }

private:
    PageFrame& m_frame;
};

}  // namespace tavro
