/*
 * Fills table widgets with log rows from the database, driven by one definition record for each
 * viewer. subShowLog() finds the record, reads the rows, resets the grid through
 * fnSetGridHeading() and adds the rows with fnInsertGridRow(); DisplaySubLog() takes the same path
 * for the submission log with its own columns and formatting. Rows are inserted at the top, so the
 * grid shows them in the reverse of the order read. The heading has to be set before the rows,
 * because the row code takes the column count and the alignment from it. A failed read is logged
 * and leaves headings without rows.
 */
#include "pages/logviewers.h"

#include "datalayer/texthelpers.h"
#include "datalayer/winhelpers.h"
#include "pages/pageframe.h"
#include "platform/db.h"
#include "register/workflows.h"
#include "store/logreader.h"
#include "store/logtable.h"
#include "store/sublog.h"

#include <QHeaderView>
#include <QTableWidget>

namespace tavro {

namespace {

// Item data role that marks a heading as left-aligned, placed above Qt::UserRole to stay clear of
// Qt's own roles. fnSetGridHeading() writes it; fnGridHeading() and fnInsertGridRow() read it.
constexpr int kLeftRole = Qt::UserRole + 1;
// Width of the long text column. At 1440 twips to the inch this is about 2.08 inches, or 200
// pixels at 96 dpi.
constexpr double kLongTextTwips = 3000;

// Describes one viewer as data. heading and columns run in parallel, the nth title standing over
// the nth column name, so they must be changed together. dates names the columns that go through
// dateText(), and longText is an index into columns.
struct ViewerDef {
    LogViewer viewer;
    const char* routine;
    const char* table;
    const char* subColumn;
    const char* order;
    bool orderAllOnly;  // one submission's rows come in the database's order
    const char* heading;
    QStringList columns;
    QStringList dates;
    int longText;  // -1: none
    bool topLeftNewest;  // the newest row's cells, columns 0 to 6, to the top left
};

const QList<ViewerDef>& viewerDefs()
{
    // The entries are initialised by position, so their values must follow the field order of
    // ViewerDef. The list is static and const, which keeps the references given out by defOf()
    // valid.
    static const QList<ViewerDef> defs = {
        {LogViewer::Receipt,
         "subShowReceiptLog",
         "RECLOG",
         "SUBID",
         "SUBRECDATE",
         false,
         "<SubRec ID|<SubID|<KVNref|<To|<Email|<Date|<Subject|<Comment|",
         {"SUBRECID", "SUBID", "KVNREF", "RECTO", "RECEMAIL", "SUBRECDATE", "RECSUBJECT", "SUBRECCOMMENT"},
         {"SUBRECDATE"},
         7,
         false},
        {LogViewer::Attach,
         "subShowAttachLog",
         "ATTACHLOG",
         "SUBID",
         "ATTACHID",
         true,
         "<Attch.ID|<SubID|<AttachName|<File|<DctNo|<Sht|<Rev|Project|",
         {"ATTACHID", "SUBID", "ATTACHNAME", "ATTACHPATH", "DWGNO", "SHEETNO", "REVD", "PROJECT"},
         {},
         -1,
         false},
        {LogViewer::TrackingIn,
         "subShowTrackingInLog",
         "TRACKINGLOG",
         "MAILSUBID",
         "MAILDATE",
         false,
         "<SubID|<TrackID|<Req.Date|<From|<Subject|<Email|<Message|",
         {"MAILSUBID", "TRACKID", "MAILDATE", "MAILFROM", "MAILSUBJECT", "MAILADDRESS", "MAILTEXT"},
         {"MAILDATE"},
         6,
         true},
        {LogViewer::Results,
         "subShowResultsLog",
         "RESULTSLOG",
         "SUBID",
         "RESULTDATE",
         false,
         "<SubID|<ResultID|<Result.Date|<To|<Subject|<Email|<Message|",
         {"SUBID", "RESULTID", "RESULTDATE", "RESULTTO", "RESULTSUBJECT", "RESULTEMAIL", "RESULTCOMMENT"},
         {"RESULTDATE"},
         6,
         true},
        {LogViewer::TrackingOut,
         "subShowTrackingOutLog",
         "TRACKLOGOUT",
         "MAILSUBID",
         "MAILDATE",
         false,
         "<SubID|<Track.Rec.ID|<Send.Date|<To|<Subject|<Email|<Message|",
         {"MAILSUBID", "TRACKOUTID", "MAILDATE", "MAILTO", "MAILSUBJECT", "MAILADDRESS", "MAILTEXT"},
         {"MAILDATE"},
         6,
         true},
        {LogViewer::Error,
         "subShowErrorLog",
         "ERRORLOG",
         "SUBID",
         "ERRORTIME",
         false,
         "<SubID|<Err.ID|<Err.Type|<Err.Time|<Err.Description|<Err.Action|",
         {"SUBID", "ERRORID", "ERRORTYPE", "ERRORTIME", "ERRORDESCRIPTION", "ERRORACTION"},
         {"ERRORTIME"},
         -1,
         false},
        {LogViewer::Chase,
         "subShowChaseLog",
         "CHASELOG",
         "MAILSUBID",
         "MAILDATE",
         false,
         "<SubID|<Chase.ID|<Send.Date|<To|<Subject|<Email|<Message|",
         {"MAILSUBID", "CHASEID", "MAILDATE", "MAILTO", "MAILSUBJECT", "MAILADDRESS", "MAILTEXT"},
         {"MAILDATE"},
         6,
         true},
        {LogViewer::WebReceipt,
         "subShowWebReceiptLog",
         "WEBRECEIPT",
         "SUBID",
         "WEBRECDATE",
         false,
         "<SubID|<Web.Rec.ID|<Send.Date|<Sent To|<Subject|<Email|",
         {"SUBID", "WEBRECID", "WEBRECDATE", "WEBRECTO", "WEBRECSUBJECT", "WEBRECEMAIL"},
         {"WEBRECDATE"},
         -1,
         false},
    };
    return defs;
}

const ViewerDef& defOf(LogViewer viewer)
{
    for (const ViewerDef& d : viewerDefs()) {
        if (d.viewer == viewer)
            return d;
    }
    // A viewer without an entry falls back to the first one, the receipt log, so the returned
    // reference is valid in any case.
    return viewerDefs().constFirst();
}

// A stored value as the grids show it: dates in the register's text form, Null as nothing.
QString dateText(const QVariant& v)
{
    if (v.isNull())
        return {};
    // A value that is present but cannot be read as a date shows as an empty cell.
    const QDateTime at = v.toDateTime();
    return at.isValid() ? fnRegisterDateText(at) : QString();
}

QString plainText(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

QVariant recordValue(const QSqlRecord& row, const QString& column)
{
    // A column the row lacks gives a null value, which the text helpers turn into an empty cell,
    // so a table without one of the listed columns can still be shown.
    return row.contains(column) ? row.value(column) : QVariant();
}

void sizeLongText(QTableWidget* grid, int column)
{
    // The width and the wrapping have to be set before the rows are resized, because the row
    // heights depend on where the text wraps.
    grid->setColumnWidth(column, qRound(fnTwipsToPixels(kLongTextTwips, grid->logicalDpiX())));
    grid->setWordWrap(true);
    grid->resizeRowsToContents();
}

const QStringList& subLogColumns()
{
    // Positions matter: DisplaySubLog() picks values by index, with 3 as the count, 4 the date, 8
    // the message and 10 and 11 the flags. The order also has to match the heading set there.
    static const QStringList columns = {"SUBID",    "BCREF",       "MAILFROM",    "NUMDOCS",
                                        "MAILDATE", "MAILSUBJECT", "RECEIPTREF",  "MAILADDRESS",
                                        "MAILTEXT", "KVNREF",      "SUBAPPROVED", "SUBCOMPLETE"};
    return columns;
}

QString dbFlagText(const QVariant& v)
{
    // Null stays apart from false: a flag that was not set shows as blank.
    return v.isNull() ? QString() : (platform::DbConnection::fromDbBool(v) ? "True" : "False");
}

QString countText(const QVariant& v)
{
    bool ok = false;
    // toLongLong() returns 0 on failure, so ok is checked to show such a value as blank and not as
    // a count of 0.
    const qlonglong n = v.toLongLong(&ok);
    return v.isNull() || !ok ? QString() : QString::number(n);
}

}  // namespace

void fnSetGridHeading(QTableWidget* grid, const QString& heading)
{
    // clear() empties the cells and headings but keeps the row and column counts, so the rows are
    // removed separately.
    grid->clear();
    grid->setRowCount(0);
    // "<SubID|Project|" splits into "<SubID", "Project" and an empty piece after the last bar,
    // which is dropped. That gives two columns, the first marked left and titled "SubID", the
    // second unmarked.
    QStringList titles = heading.split(QLatin1Char('|'));
    if (!titles.isEmpty() && titles.constLast().isEmpty())
        titles.removeLast();
    grid->setColumnCount(int(titles.size()));
    for (int c = 0; c < titles.size(); ++c) {
        const bool left = titles[c].startsWith(QLatin1Char('<'));
        auto* item = new QTableWidgetItem(left ? titles[c].mid(1) : titles[c]);
        // The title loses its '<' on screen, so the mark is kept as item data for the later
        // alignment and for fnGridHeading().
        item->setData(kLeftRole, left);
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        grid->setHorizontalHeaderItem(c, item);
    }
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

QString fnGridHeading(const QTableWidget* grid)
{
    // Puts the '<' marks and the bars back, so a heading that ended in a bar comes out as
    // fnSetGridHeading() received it. Columns without a header item are left out.
    QString out;
    for (int c = 0; c < grid->columnCount(); ++c) {
        const QTableWidgetItem* h = grid->horizontalHeaderItem(c);
        if (!h)
            continue;
        out += (h->data(kLeftRole).toBool() ? QStringLiteral("<") : QString()) + h->text() + QLatin1Char('|');
    }
    return out;
}

void fnInsertGridRow(QTableWidget* grid, const QStringList& cells)
{
    grid->insertRow(0);
    for (int c = 0; c < grid->columnCount(); ++c) {
        // value() gives an empty string past the end of the list, so a short list leaves the last
        // cells blank; entries beyond the column count are ignored.
        const QString text = cells.value(c);
        auto* item = new QTableWidgetItem(text);
        const QTableWidgetItem* h = grid->horizontalHeaderItem(c);
        bool number = false;
        text.toDouble(&number);
        // Right alignment needs both a number and a heading without '<'. Under "Project" the text
        // 1234 goes right and A12 left, while under "<SubID" 1234 stays left. Empty text is not a
        // number and goes left.
        const bool right = !(h && h->data(kLeftRole).toBool()) && number;
        item->setTextAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        grid->setItem(0, c, item);
    }
}

// The frame is also the QObject parent and deletes this object with itself, so m_frame is not left
// referring to a frame that is gone.
LogViewers::LogViewers(PageFrame& frame) : QObject(&frame), m_frame(frame) {}

void LogViewers::subShowLog(LogViewer viewer, const QString& subId, QTableWidget* grid)
{
    const ViewerDef& d = defOf(viewer);
    // Matters for the attachment log, the one entry with orderAllOnly set: with a submission ID
    // the order is empty, without one it is ATTACHID. The other logs pass their order column in
    // both cases.
    const QString order = d.orderAllOnly && !subId.isEmpty() ? QString() : QLatin1String(d.order);
    const Outcome<LogRows> read = fnReadLogRows(QLatin1String(d.table), QLatin1String(d.subColumn), subId, order);
    m_frame.setBannerTitle(m_frame.strCurrentPage);
    // Done even when the read failed, so rows of a log shown earlier do not stay in the grid.
    fnSetGridHeading(grid, QLatin1String(d.heading));
    if (!read)
        logRoutineError(QLatin1String(d.routine), read.failure().text);
    const QList<QSqlRecord> rows = read ? read->rows : QList<QSqlRecord>();
    for (const QSqlRecord& row : rows) {
        QStringList cells;
        for (const QString& column : d.columns) {
            const QVariant v = recordValue(row, column);
            cells << (d.dates.contains(column) ? dateText(v) : plainText(v));
        }
        fnInsertGridRow(grid, cells);
    }
    // Comes before sizeLongText(), since sizing to contents afterwards would undo the fixed width
    // of the long column.
    grid->resizeColumnsToContents();
    if (d.longText < 0)
        return;
    sizeLongText(grid, d.longText);
    if (d.topLeftNewest && grid->rowCount() > 0) {
        // Wrapped text can make row 0 several lines tall; top alignment puts its short cells level
        // with the first line of the message. This replaces the alignment that fnInsertGridRow()
        // gave them.
        for (int c = 0; c <= 6 && c < grid->columnCount(); ++c) {
            if (QTableWidgetItem* item = grid->item(0, c))
                item->setTextAlignment(Qt::AlignTop | Qt::AlignLeft);
        }
    }
}

void LogViewers::DisplaySubLog()
{
    QTableWidget* grid = m_frame.gridLog();
    const Outcome<LogRows> read =
        fnReadLogRows(QStringLiteral("SUBMISSIONLOG"), QString(), QString(), QStringLiteral("MAILDATE"));
    m_frame.setBannerTitle(m_frame.strCurrentPage);
    fnSetGridHeading(grid, QStringLiteral("<Sub ID|<Bc-Ref|<From|NOA|<Date Rec|<Subject|<Rec Ref|<E-Addr|<Message|"
                                          "<KVNRef.|<Approved|<Complete|"));
    if (!read) {
        logRoutineError(QStringLiteral("DisplaySubLog"), read.failure().text);
        grid->resizeColumnsToContents();
        return;
    }
    // An older table keeps the back-office reference as XNREFERENCE: renamed now, listed next time.
    for (const QString& column : subLogColumns()) {
        // Tried only when a listed column is missing from the result. On true the rows already
        // read predate the rename, so this call ends with headings alone. On false the loop goes
        // on, and a column that is still missing shows as blank cells through recordValue().
        if (!read->columns.contains(column) && subRepairLegacyBcRef())
            return;
    }
    for (const QSqlRecord& row : read->rows) {
        const auto v = [&](int i) { return recordValue(row, subLogColumns()[i]); };
        // The cells follow the heading order. NOA is the one heading here without '<', so a count
        // of 7 in column 3 is right-aligned.
        fnInsertGridRow(grid, {plainText(v(0)), plainText(v(1)), plainText(v(2)), countText(v(3)), dateText(v(4)),
                               plainText(v(5)), plainText(v(6)), plainText(v(7)), fnTrimNoNull(v(8)), plainText(v(9)),
                               dbFlagText(v(10)), dbFlagText(v(11))});
    }
    grid->resizeColumnsToContents();
}

}  // namespace tavro
