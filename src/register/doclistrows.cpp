/*
 * Turns a document record into a tab-separated row text and keeps such rows in a table model for
 * the document list. fnBuildDocGridRow asks for one cell per column key, working out icon numbers
 * and access codes on the way; insertRowText splits the text at the tabs again.
 * subUpdateDocGridRow joins the two by finding the document's row and replacing it, or appending a
 * new one. Settings, column keys, icon keys and the last icon found live in one shared state,
 * which must be filled before rows are built. Cell positions are fixed in several places, so the
 * column order has to agree with them.
 */
#include "register/doclistrows.h"

#include "datalayer/connections.h"
#include "datalayer/serversettings.h"
#include "datalayer/texthelpers.h"
#include "datalayer/users.h"
#include "platform/program.h"
#include "register/fileno.h"
#include "register/folders.h"
#include "register/projects.h"
#include "register/registertable.h"

namespace tavro {

namespace {

// One state for the whole program: docListState hands out a reference that can be changed, and
// resetDocListState puts back the defaults, which drops the remembered icon too.
DocListValues g_state;

const QChar kTab = QLatin1Char('\t');

QString dateCell(const QDateTime& date)
{
    // 1 January 1900 is what an empty date is stored as, and an invalid date formats to an empty
    // text; both are shown as unknown.
    const QString text = date.toString(QStringLiteral("dd-MM-yyyy"));
    return text == QLatin1String("01-01-1900") || text == QLatin1String("01-01-1899") || text.isEmpty()
               ? QStringLiteral("UNKNOWN")
               : text;
}

QString appIcon(const DocumentRec& doc)
{
    const QString ext = fnTrimNoNull(doc.EXT);
    QString key = fnTrimNoNull(doc.APP);
    // Without an application of its own the document is looked up by extension, less its first
    // character and in upper case: ".dwg" gives "DWG".
    if (key.isEmpty() || key == QLatin1String("[INTERNAL]") || key == QLatin1String("INTERNAL"))
        key = ext.isEmpty() ? QStringLiteral("DOC") : ext.mid(1).toUpper();
    // Remembers the last key alone, so a run of documents with the same key searches the icon list
    // once.
    if (key == g_state.gstrLastAppKey && !g_state.gstrLastAppIcon.isEmpty())
        return g_state.gstrLastAppIcon;
    QString icon = fnAppIconIndex(key);
    // Second try with the extension as it is stored, without the upper-casing used for the key
    // above.
    if (icon.isEmpty() && !ext.isEmpty())
        icon = fnAppIconIndex(ext.mid(1));
    // The lookup gives 19 or higher, so this default can't be mistaken for an icon that was found.
    if (icon.isEmpty())
        icon = QStringLiteral("18");
    g_state.gstrLastAppKey = key;
    g_state.gstrLastAppIcon = icon;
    return icon;
}

[[nodiscard]] bool isIssued(const QString& issue)
{
    return issue == QLatin1String("ISSUED") || issue == QLatin1String("ISSUED_");
}

// The owner rule; nothing when the user is not the owner.
QString ownerCode(const DocumentRec& doc)
{
    const QString checked = fnTrimNoNull(doc.CHECKED);
    const bool owner = checked == currentUser().gstrUserName.trimmed() && gudtServerSettings().Owners
                       && checked != QLatin1String("Private");
    if (!owner)
        return {};
    return checked.isEmpty() || checked == QLatin1String("No") ? QStringLiteral("1") : QStringLiteral("2");
}

// The checks run in order of precedence: register first, then a document in use, and the level
// last. A document in SCAN therefore gives "8" and one in ARCH "10" whatever the level or USE
// says. A level without a case gives an empty text, which subSetRowIcons turns into -1.
QString accessCode(const DocumentRec& doc, int level)
{
    const QString source = doc.DBSOURCE.trimmed();
    if (source == QLatin1String("SCAN"))
        return QStringLiteral("8");
    if (source == QLatin1String("ARCH"))
        return QStringLiteral("10");
    const QString use = fnTrimNoNull(doc.USE).toUpper();
    // Any USE text other than "NO" marks the document as in use, and this wins over every level.
    if (!use.isEmpty() && use != QLatin1String("NO"))
        return QStringLiteral("3");
    const QString issue = doc.ISSUE.trimmed();
    switch (level) {
    // These levels are passed through as the code; 1 and -1 are the ones worked out from the
    // record.
    case 0:
    case 2:
    case 3:
    case 4:
    case 8:
    case 10:
        return QString::number(level);
    case 1: {
        if (isIssued(issue))
            return QStringLiteral("0");
        if (issue == QLatin1String("ARCHIVED"))
            return QStringLiteral("10");
        const QString owner = ownerCode(doc);
        return owner.isEmpty() ? QStringLiteral("1") : owner;
    }
    case -1: {
        // A document that is not online is settled by its register alone: "4" for MAIN, "2" for
        // the rest. User rights, issue and owner are not looked at.
        if (doc.ONLINE.trimmed() != QLatin1String("ONLINE")) {
            if (source == QLatin1String("MAIN"))
                return QStringLiteral("4");
            return QStringLiteral("2");  // ARCH and SCAN were decided above
        }
        // Comes before the issue test, so a user without the edit right gets "0" even for an issue
        // of "ARCHIVED".
        if (!currentUser().gblnSecEditDoc)
            return QStringLiteral("0");
        if (isIssued(issue))
            return QStringLiteral("0");
        if (issue == QLatin1String("ARCHIVED"))
            return QStringLiteral("10");
        const QString owner = ownerCode(doc);
        if (!owner.isEmpty())
            return owner;
        DocRights rights;
        // Rights that can't be read (logged where the read failed) grant nothing: the row is read-only.
        if (!GetDocumentRights(QString(), QString(), QString(), doc, currentUser().gstrUserName, rights))
            return QStringLiteral("0");
        return rights.edit ? QStringLiteral("1") : QStringLiteral("0");
    }
    default:
        return {};
    }
}

// Gives the text of one column. Unknown keys give an empty text rather than an error, and the
// caller still adds the tab, so the columns after them keep their places.
QString cell(const DocumentRec& doc, const QString& key, int level)
{
    const auto clean = [](const QString& text) { return fnTrimNoNull(text); };
    if (key == QLatin1String("APPSICON"))
        return appIcon(doc);
    if (key == QLatin1String("PUBLISHABLE"))
        return fnIsPublishTagged(doc.DWGNO, doc.SHEETNO, doc.DBSOURCE) ? QStringLiteral("True")
                                                                       : QStringLiteral("False");
    if (key == QLatin1String("PUBLISHED"))
        return doc.PARTNO.left(10).toUpper() == QLatin1String("PBL=TRUE") ? QStringLiteral("True")
                                                                          : QStringLiteral("False");
    if (key == QLatin1String("ACCESS"))
        return accessCode(doc, level);
    if (key == QLatin1String("DATA"))
        return clean(doc.DBSOURCE);
    if (key == QLatin1String("DWGNO"))
        return doc.DWGNO.trimmed();
    if (key == QLatin1String("SHORTDWGNO") || key == QLatin1String("SHORTDWG"))
        return fnShortDwgNo(doc.DWGNO.trimmed(), clean(doc.REVDESCRIPTION), false);
    if (key == QLatin1String("SHEETNO"))
        return clean(doc.SHEETNO);
    if (key == QLatin1String("PARTNO"))
        return clean(doc.PARTNO);
    if (key == QLatin1String("ISSUE"))
        return clean(doc.ISSUE);
    // The part before the first "~" is shown: "C~text" gives "C".
    if (key == QLatin1String("REV") || key == QLatin1String("REVD"))
        return clean(doc.REVDESCRIPTION).section(QLatin1Char('~'), 0, 0);
    if (key == QLatin1String("TITLE"))
        return clean(doc.TITLE);
    if (key == QLatin1String("PROJECT"))
        return doc.PROJECT.trimmed();
    if (key == QLatin1String("STATUS"))
        return doc.USE.trimmed();
    if (key == QLatin1String("DRAWNBY"))
        return clean(doc.DRAWNBY);
    if (key == QLatin1String("DRGTYPE"))
        return clean(doc.DRGTYPE);
    if (key == QLatin1String("REGS"))
        return clean(doc.DRAWINGREGISTER);
    if (key == QLatin1String("NOSHEET"))
        return QString::number(doc.NOSHEET);
    if (key == QLatin1String("DATE"))
        return dateCell(doc.DATE);
    if (key == QLatin1String("ISSDATE"))
        return dateCell(doc.ISSDATE);
    if (key == QLatin1String("OWNER"))
        return doc.CHECKED.trimmed();
    if (key == QLatin1String("EXT"))
        return doc.EXT.toUpper().trimmed();
    if (key.startsWith(QLatin1String("XNUSER"))) {
        const QString* users[] = {&doc.XNUSER1, &doc.XNUSER2, &doc.XNUSER3, &doc.XNUSER4, &doc.XNUSER5,
                                  &doc.XNUSER6, &doc.XNUSER7, &doc.XNUSER8, &doc.XNUSER9, &doc.XNUSER10};
        bool ok = false;
        // The number follows the six letters of the prefix, so "XNUSER10" reads the tenth entry at
        // index 9. The range test guards the array: "XNUSER0", "XNUSER11" or a suffix that is no
        // number gives an empty cell.
        const int n = key.mid(6).toInt(&ok);
        return ok && n >= 1 && n <= 10 ? clean(*users[n - 1]) : QString();
    }
    return {};  // NONE, TREE, SELECT and unknown keys
}

}  // namespace

DocListValues& docListState() { return g_state; }
void resetDocListState() { g_state = DocListValues{}; }

QString fnBuildDocGridRow(const DocumentRec& doc, const QStringList& columns, int rightsLevel)
{
    // The first field is the folder mark, so the key at index k of columns lands in cell k + 1.
    // The grid code reads the application icon from cell 2, access from 3, number from 5 and sheet
    // from 6, so those keys must stand at indexes 1, 2, 4 and 5. The tab after the last column
    // leaves one more empty cell when the text is split.
    QString text = fnHasDwgGotChildren(doc.DWGNO.trimmed(), doc.SHEETNO.trimmed(), doc.DBSOURCE.trimmed())
                       ? QStringLiteral("+")
                       : QString();
    text += kTab;
    for (const QString& key : columns)
        text += cell(doc, key, rightsLevel) + kTab;
    return text;
}

QString fnAppIconIndex(const QString& key)
{
    const QString cleaned = fnTrimNoNull(key);
    if (cleaned.isEmpty())
        return {};
    const QStringList& keys = g_state.appsIconKeys;
    for (int i = 19; i < keys.size(); ++i) {  // from the 20th image on
        // The comparison is exact, including case, so a key in other letters counts as not found.
        if (keys.at(i) == cleaned)
            return QString::number(i);  // its position (from 1) less one
    }
    return {};
}

[[nodiscard]] bool fnIsPublishTagged(const QString& dwgNo, const QString& sheetNo, const QString& source)
{
    // A table that can't be opened and a query that fails both count as not tagged, just like a
    // missing row.
    RegisterTable t(QStringLiteral("PublishTag"), QStringLiteral("HALDB"));
    if (!t.ok())
        return false;
    platform::Query q(t.db());
    return q.exec(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? AND %3 = ? AND %4 = ?")
                      .arg(t.quoted(), t.column("DWGNO"), t.column("SHEETNO"), t.column("DBSOURCE")),
                  {fnBoundText(dwgNo), fnBoundText(sheetNo), fnBoundText(source)})
           && q.next();
}

[[nodiscard]] bool fnIsSelectedOnDesktop(const QString& dwgNo, const QString& sheetNo)
{
    // Views 0 to 3 have a table each, such as "2DESKTABLE" for view 2. Any other view beyond 4 and
    // 5 answers false before the database is opened.
    const int view = g_state.gintDeskView;
    QString table;
    if (view >= 0 && view <= 3)
        table = QString::number(view) + QStringLiteral("DESKTABLE");
    else if (view == 4)
        table = QStringLiteral("PARTSEARCH");
    else if (view == 5)
        table = QStringLiteral("DESKMAINT");
    else
        return false;
    if (!OpenDesktopDB())
        return false;
    platform::DbConnection& db = connectionOf(Conn::Desktop);
    platform::Query q(db);
    // The first matching row decides; no row, a failed query or a null mark gives false.
    const bool selected =
        q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? AND %4 = ?")
                   .arg(db.quoteName(QStringLiteral("SELECTED")), db.quoteName(table),
                        db.quoteName(QStringLiteral("DWGNO")), db.quoteName(QStringLiteral("SHEETNO"))),
               {fnBoundText(dwgNo), fnBoundText(sheetNo)})
        && q.next() && q.value(0).toBool();
    // Pending events run before the return, so a caller fetches its grid row again afterwards
    // instead of keeping a reference across this call.
    platform::processPendingEvents();
    return selected;
}

// --- the list model ---

DocListModel::DocListModel(int columnCount, QObject* parent) : QAbstractTableModel(parent), m_columns(columnCount) {}

// A table has no child rows, so a valid parent must give 0 here and in columnCount.
int DocListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }
int DocListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_columns; }

QVariant DocListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& r = m_rows.at(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        // A row text may hold fewer cells than the model has columns; the missing ones show as
        // empty.
        return column < r.cells.size() ? r.cells.at(column) : QString();
    case Qt::CheckStateRole:
        return column == 1 ? QVariant(r.checked ? Qt::Checked : Qt::Unchecked) : QVariant();
    case Qt::BackgroundRole:
        return r.background;
    case kIconRole:
        // Column 0 shows the folder icon, 2 the application and 3 the access code; -1 stands for
        // no icon. Column 1 carries the check mark.
        return column == 0 ? (r.open ? 0 : -1) : column == 2 ? r.appIcon : column == 3 ? r.accessIcon : -1;
    case kRowSettingRole:
        return r.setting;
    case kRowFlagRole:
        return r.flag;
    default:
        return {};
    }
}

Qt::ItemFlags DocListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == 1)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

int DocListModel::insertRowText(const QString& text, int i)
{
    // An index outside the list appends. The return value is the place really used, which callers
    // need for the steps that follow.
    if (i < 0 || i > m_rows.size())
        i = int(m_rows.size());
    // Views must hear of the insertion before and after it, or their indexes no longer fit the
    // rows.
    beginInsertRows({}, i, i);
    Row r;
    r.cells = text.split(kTab);
    m_rows.insert(i, r);
    endInsertRows();
    return i;
}

// The index is not checked, so it must name an existing row.
void DocListModel::removeRowAt(int i)
{
    beginRemoveRows({}, i, i);
    m_rows.removeAt(i);
    endRemoveRows();
}

// Changes made through row() notify nobody; this tells the views to redraw the whole row.
void DocListModel::rowChanged(int i) { Q_EMIT dataChanged(index(i, 0), index(i, m_columns - 1)); }

// Reads the numbers back out of the row text: "10" in cell 3 gives access icon 10, while an empty,
// missing or non-numeric cell gives -1.
void subSetRowIcons(DocListModel& grid, int row)
{
    DocListModel::Row& r = grid.row(row);
    bool ok = false;
    const int app = r.cells.value(2).toInt(&ok);
    r.appIcon = ok ? app : -1;
    const int access = r.cells.value(3).toInt(&ok);
    r.accessIcon = ok ? access : -1;
}

void subUpdateDocGridRow(const DocumentRec& doc, DocListModel& grid, const QString& mode, bool batch)
{
    if (!g_state.gblnDeskListShown)
        return;
    // Level -1 works out the access code from the record and the current user's rights.
    const QString text = fnBuildDocGridRow(doc, g_state.gstrDeskColumns, -1);
    const QString dwgNo = doc.DWGNO.trimmed();
    const QString sheetNo = doc.SHEETNO.trimmed();
    int found = -1;
    for (int i = 0; i < grid.rowCount() && found < 0; ++i) {
        // The current row moves along with the search, so it ends on the match; without one it is
        // set to the appended row further down.
        grid.setCurrentRow(i);
        const DocListModel::Row& r = grid.row(i);
        if (r.cells.value(5) == dwgNo && r.cells.value(6) == sheetNo)
            found = i;
    }
    const bool folder = text.startsWith(QLatin1Char('+'));
    int at;
    if (found >= 0) {
        // An empty mode asks the desktop table, "SELECTED" checks the row and "ASGRID" keeps the
        // mark the grid has. Any other mode leaves it unchecked.
        bool selected = false;
        if (mode.isEmpty())
            selected = fnIsSelectedOnDesktop(grid.row(found).cells.value(5), grid.row(found).cells.value(6));
        else if (mode == QLatin1String("SELECTED"))
            selected = true;
        else if (mode == QLatin1String("ASGRID"))
            selected = grid.row(found).checked;
        // A copy, not a reference, because the insertion below may move the rows in memory.
        const DocListModel::Row old = grid.row(found);
        // The new row goes in behind the old one, which is then removed, so the document keeps its
        // place: with found at 4 the new row starts at 5 and slides to 4.
        at = grid.insertRowText(text, found + 1);
        DocListModel::Row& r = grid.row(at);
        r.setting = old.setting;
        r.background = old.background;
        r.checked = selected;
        r.flag = true;
        grid.removeRowAt(found);
        at = found;
    } else {
        at = grid.insertRowText(text);
        grid.setCurrentRow(at);
        DocListModel::Row& r = grid.row(at);
        r.setting = 0;
        r.flag = true;
        r.checked = false;
    }
    // Fetched anew, as the removal above shifts the rows and makes the earlier reference unusable.
    DocListModel::Row& r = grid.row(at);
    if (folder) {
        // The "+" was just a carrier for the folder state; the open flag takes over and makes
        // data() show an icon in its place.
        r.cells[0].clear();
        r.open = true;
    }
    if (g_state.gblnDeskIcons)
        subSetRowIcons(grid, at);
    // The check mark, background and icons were set after the insertion was announced. In a batch
    // the caller has to announce them.
    if (!batch)
        grid.rowChanged(at);
}

}  // namespace tavro
