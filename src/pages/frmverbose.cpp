/*
 * Keeps one current window of status lines, tracked by a static record that holds the window
 * pointer and a shown flag. instance() creates the window on demand, addLine() puts each line at
 * row 0, and the buttons export the rows as a comma-separated file or as tab-separated clipboard
 * text. Closing releases the record at once while Qt deletes the object later, so an old window
 * and its replacement can exist together for a moment. The close handler and the destructor
 * therefore check that the record still points at their own window before they clear it.
 */
#include "pages/frmverbose.h"

#include "datalayer/localconfig.h"
#include "datalayer/texthelpers.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/notifier.h"
#include "platform/program.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tavro {

namespace {
// The QPointer turns null by itself when the window is destroyed, so it cannot dangle. The
// constructor raises shown before instance() has stored the pointer; the two are cleared together.
struct VerboseState {
    QPointer<frmVerbose> window;
    bool shown = false;
};

VerboseState& formState()
{
    // Built at the first call, so it does not depend on the order in which static objects are
    // initialised.
    static VerboseState s;
    return s;
}

QString cellText(const QTableWidget* grid, int row, int column)
{
    // item() is null for a cell that was never filled; it counts as empty text in both exports.
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}
}  // namespace

frmVerbose* frmVerbose::instance()
{
    // closeEvent() has already emptied the pointer, so the next call builds a new window even
    // while the closed one still waits for deletion.
    if (!formState().window)
        formState().window = new frmVerbose();
    return formState().window;
}

frmVerbose* frmVerbose::existing() { return formState().window; }

bool frmVerbose::gblnVerboseShown() { return formState().shown; }

frmVerbose::frmVerbose()
{
    // An accepted close schedules the deletion of the object, so a pointer from instance() must
    // not be kept across a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tavro Verbose Activity"));
    setObjectName(QStringLiteral("frmVerbose"));

    m_grid = new QTableWidget(0, 2, this);
    m_grid->setObjectName(QStringLiteral("grdVerbose"));
    m_grid->horizontalHeader()->hide();
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // At most one block of cells can be selected, which is why subCopyToClipBoard() looks at the
    // first range alone.
    m_grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_grid->installEventFilter(this);

    m_btnSaveToClipboard = new QPushButton(QStringLiteral("Save to Clipboard"), this);
    m_btnSaveToClipboard->setObjectName(QStringLiteral("btnSaveToClipboard"));
    m_btnSave = new QPushButton(QStringLiteral("Save List"), this);
    m_btnSave->setObjectName(QStringLiteral("btnSave"));
    connect(m_btnSaveToClipboard, &QPushButton::clicked, this, [this] { subCopyToClipBoard(); });
    connect(m_btnSave, &QPushButton::clicked, this, [this] { btnSave_Click(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_btnSaveToClipboard);
    buttons->addStretch();
    buttons->addWidget(m_btnSave);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_grid);
    layout->addLayout(buttons);
    resize(640, 420);

    formState().shown = true;
}

// The comparison below still works here, because Qt clears a QPointer in the base class
// destructors, which run after this body.
frmVerbose::~frmVerbose()
{
    // A window closed earlier has already let go; only the current one clears the flag, so a
    // late deletion never clears it for the window that took its place.
    if (formState().window == this) {
        formState().window = nullptr;
        formState().shown = false;
    }
}

void frmVerbose::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (!event->isAccepted())
        return;
    // Closing discards the list at once: the window is only deleted when the event loop comes
    // round again, and a status line written meanwhile must start a new, hidden window.
    if (formState().window == this) {
        formState().window = nullptr;
        formState().shown = false;
    }
}

void frmVerbose::addLine(const QString& timeTabMessage)
{
    // Splits at the first tab, so later ones stay in the message: "10:15:00\tA\tB" gives the time
    // "10:15:00" and the message "A\tB". A line without a tab goes in whole, with an empty time.
    const qsizetype tab = timeTabMessage.indexOf(QLatin1Char('\t'));
    if (tab < 0)
        addLine(QString(), timeTabMessage);
    else
        addLine(timeTabMessage.left(tab), timeTabMessage.mid(tab + 1));
}

void frmVerbose::addLine(const QString& time, const QString& message)
{
    // Inserting at row 0 keeps the newest line on top, and both exports take over that order
    // because they walk down from there.
    m_grid->insertRow(0);
    m_grid->setItem(0, 0, new QTableWidgetItem(time));
    m_grid->setItem(0, 1, new QTableWidgetItem(message));
}

QString frmVerbose::reportFolder()
{
    const QString userPath = fnTrimNoNull(localConfig().gstrUserPath);
    const QFileInfo folder(userPath);
    if (!userPath.isEmpty() && folder.isDir() && folder.isWritable())
        return userPath;
    return QDir::homePath();
}

void frmVerbose::btnSave_Click()
{
    // Windows file names cannot contain colons, so the time is written with hyphens: a save at
    // 14:05:09 goes to TAVRO-REPORT14-05-09.TXT.
    const QString fileName =
        QDir(reportFolder())
            .filePath(QStringLiteral("TAVRO-REPORT") + platform::Clock::now().toString(QStringLiteral("HH-mm-ss"))
                      + QStringLiteral(".TXT"));

    // The report is built in memory as UTF-8 and written in one call. A row of "10:15:00" and
    // "Ready" becomes "10:15:00,Ready" with a CR LF; an empty list gives empty content.
    QByteArray content;
    for (int row = 0; row < m_grid->rowCount(); ++row)
        content += (cellText(m_grid, row, 0) + QLatin1Char(',') + cellText(m_grid, row, 1)).toUtf8() + "\r\n";

    // Written whole under a fresh name and never through a link at the report's name.
    const Outcome<void> saved = platform::durable::writeReplace(fileName, content);
    if (!saved) {
        platform::msgBox(QStringLiteral("Unable to save the list as ") + fileName + QLatin1Char('\n') + saved.error(),
                         platform::MsgButtons::Ok, platform::MsgIcon::Exclamation, platform::kProgramTitle);
        return;
    }
    platform::msgBox(QStringLiteral("File saved as ") + fileName, platform::MsgButtons::Ok,
                     platform::MsgIcon::Information, platform::kProgramTitle);
}

void frmVerbose::subCopyToClipBoard()
{
    // Starts from the whole grid. With no rows bottom is -1, so the copy loop does not run and the
    // clipboard gets an empty string.
    int top = 0;
    int left = 0;
    int bottom = m_grid->rowCount() - 1;
    int right = m_grid->columnCount() - 1;
    QString word = QStringLiteral("Complete Grid");

    const QList<QTableWidgetSelectionRange> ranges = m_grid->selectedRanges();
    if (!ranges.isEmpty()) {
        // Testing the bottom-right corner is enough, since a range that ends at row 0, column 0
        // can hold no other cell. A selection of row 2, columns 0 to 1, sets top and bottom to 2,
        // left to 0 and right to 1, and so copies one line of two cells.
        const QTableWidgetSelectionRange& r = ranges.first();
        // The top-left cell alone is also where the cursor rests when nothing was chosen.
        if (!(r.bottomRow() == 0 && r.rightColumn() == 0)) {
            top = r.topRow();
            left = r.leftColumn();
            bottom = r.bottomRow();
            right = r.rightColumn();
            word = QStringLiteral("Selected");
        }
    }

    QStringList rows;
    for (int row = top; row <= bottom; ++row) {
        QStringList cells;
        for (int column = left; column <= right; ++column)
            cells << cellText(m_grid, row, column);
        rows << cells.join(QLatin1Char('\t'));
    }
    QGuiApplication::clipboard()->setText(rows.join(QLatin1Char('\n')));
    platform::msgBox(QStringLiteral("Clipboard Loaded with ") + word + QStringLiteral(" Text"),
                     platform::MsgButtons::Ok, platform::MsgIcon::Information, QStringLiteral("Verbose"));
}

bool frmVerbose::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // QChar(3) is the control character that Ctrl+C types, accepted as well as the platform's
        // copy shortcut. Returning true keeps the grid from running its own copy, which would
        // replace the clipboard text with the current cell.
        if (key->matches(QKeySequence::Copy) || key->text() == QString(QChar(3))) {
            subCopyToClipBoard();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tavro
