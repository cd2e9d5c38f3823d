#include "register/fileno.h"

#include "datalayer/schemaupkeep.h"
#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "register/readdoc.h"
#include "register/registernames.h"

#include <cmath>

namespace tavro {

namespace {

[[nodiscard]] bool endsWithOneOf(const QString& text, const char* characters)
{
    return !text.isEmpty() && QString::fromLatin1(characters).contains(text.back());
}

QString dashed(const QString& text, const char* characters)
{
    QString out = text;
    for (QChar& c : out) {
        if (QString::fromLatin1(characters).contains(c))
            c = QLatin1Char('-');
    }
    return out;
}

QString joinFileNo(const QString& base, const QString& sheet, const QString& rev)
{
    return base + QLatin1Char('_') + sheet + QLatin1Char('_') + rev;
}

// The first row of NEWMAIN in the register whose column is LIKE the pattern; number and sheet
// trimmed. False when there is none; a table that can't be read counts as none.
[[nodiscard]] bool firstLike(const QString& logicalName, const QString& column, const QString& pattern,
                             const QString& orderBy, QString& dwgNo, QString& sheetNo)
{
    DbTableAccess table(logicalName, QStringLiteral("NEWMAIN"));
    if (!table.ok())
        return false;
    platform::DbConnection& db = table.connection();
    platform::Query q(db);
    QString sql = QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4")
                      .arg(db.quoteName(QStringLiteral("DWGNO")), db.quoteName(QStringLiteral("SHEETNO")),
                           table.quotedTable(), db.textLike(column));
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + db.quoteName(orderBy) + QStringLiteral(" DESC");
    if (!q.exec(sql, {pattern})) {
        platform::logLine(QStringLiteral("Finding a document by its file: ") + q.error().text, true);
        return false;
    }
    if (!q.next())
        return false;
    dwgNo = fnTrimNoNull(q.value(0));
    sheetNo = fnTrimNoNull(q.value(1));
    return true;
}

void findInRegisters(const QString& column, const QString& pattern, const QString& orderBy, QString& dwgNo,
                     QString& sheetNo, QString& source, bool& found)
{
    found = false;
    for (const char* name : {"MAIN", "ARCH"}) {
        if (firstLike(QString::fromLatin1(name), column, pattern, orderBy, dwgNo, sheetNo)) {
            source = QString::fromLatin1(name);
            found = true;
            return;
        }
    }
}

}  // namespace

QString fnShortDwgNo(const QString& dwgNo, const QString& rev, bool keepSeparator)
{
    if (rev.size() > dwgNo.size())
        return {};
    QString shortNo = dwgNo.left(dwgNo.size() - rev.size());
    if (!keepSeparator && endsWithOneOf(shortNo, "-/_\\.,+"))
        shortNo.chop(1);
    return shortNo;
}

QString fnFormatSheetNo(const QString& sheetNo)
{
    bool ok = false;
    const double number = sheetNo.trimmed().toDouble(&ok);
    if (!ok || sheetNo.trimmed().isEmpty())
        return sheetNo;
    const qint64 whole = std::llround(number);
    const QString digits = QStringLiteral("%1").arg(std::llabs(whole), 2, 10, QLatin1Char('0'));
    return whole < 0 ? QLatin1Char('-') + digits : digits;
}

[[nodiscard]] bool subMakeFileNo(const QString& shortNo, const QString& dwgNo, const QString& sheetNo,
                                 const QString& rev, QString& fileNo)
{
    QString base = shortNo.trimmed();
    if (base.isEmpty() && !dwgNo.isEmpty()) {
        if (rev.size() > dwgNo.size())
            return false;
        base = fnShortDwgNo(dwgNo, rev, false);
    }
    fileNo = joinFileNo(dashed(base, "\\/.+"), fnFormatSheetNo(fnTrimNoNull(sheetNo)), rev.trimmed());
    return true;
}

[[nodiscard]] bool GetNewFileNo(const QString& shortNo, const QString& dwgNo, const QString& sheetNo,
                                const QString& rev, QString& fileNo, bool skipCheck)
{
    QString base;
    if (!dwgNo.isEmpty()) {
        base = dwgNo;
        if (base.size() > 2) {
            if (rev.size() > base.size()) {
                platform::msgBox(QStringLiteral("GetNewFileNo:") + QString::fromLatin1(kInvalidArgumentText),
                                 platform::MsgButtons::Ok, platform::MsgIcon::Exclamation);
                return false;
            }
            base.chop(rev.size());
        }
        if (endsWithOneOf(base, "\\/.-_"))
            base.chop(1);
        base = base.trimmed();
    } else {
        base = shortNo.trimmed();
    }
    QString sheet = sheetNo.trimmed();
    if (sheet.contains(QChar(0)))
        sheet = QStringLiteral("01");
    const QString candidate = joinFileNo(dashed(base, "\\./"), fnFormatSheetNo(sheet), rev.trimmed());

    if (!skipCheck) {
        platform::processPendingEvents();
        DbTableAccess table(QStringLiteral("MAIN"), QStringLiteral("NEWMAIN"));
        if (!table.ok()) {
            platform::msgBox(QStringLiteral("GetNewFileNo:") + fnAccessFailure(table), platform::MsgButtons::Ok,
                             platform::MsgIcon::Exclamation);
            return false;
        }
        platform::DbConnection& db = table.connection();
        platform::Query q(db);
        // The name itself, or the name with an extension; a longer revision is another file.
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 OR %3")
                        .arg(table.quotedTable(), db.textEquals(QStringLiteral("DRGNO")),
                             db.textLike(QStringLiteral("DRGNO"))),
                    {candidate, fnEscapeLikeChars(candidate + QLatin1Char('.')) + QLatin1Char('%')})
            || !q.next()) {
            platform::msgBox(QStringLiteral("GetNewFileNo:") + q.error().text, platform::MsgButtons::Ok,
                             platform::MsgIcon::Exclamation);
            return false;
        }
        if (q.value(0).toInt() > 0) {
            platform::msgBox(QStringLiteral("The filename trying to be used already exists. It is being prevented"),
                             platform::MsgButtons::Ok, platform::MsgIcon::Exclamation, QStringLiteral("Nimbra"));
            return false;
        }
    }
    fileNo = candidate;
    return true;
}

void subFindDocByFileNo(const QString& pattern, QString& dwgNo, QString& sheetNo, QString& source, bool& found)
{
    findInRegisters(QStringLiteral("DRGNO"), pattern, QStringLiteral("REVDESCRIPTION"), dwgNo, sheetNo, source, found);
}

void fnFindDocByFileDesc(const QString& name, QString& dwgNo, QString& sheetNo, QString& source, bool& found)
{
    const QString pattern = QStringLiteral("%/") + fnEscapeLikeChars(name) + QLatin1Char('%');
    findInRegisters(QStringLiteral("FILEDESC"), pattern, QString(), dwgNo, sheetNo, source, found);
}

Outcome<std::optional<DocumentRec>> subFindDocByFileName(QString& fileName)
{
    fileName = fileName.trimmed();
    QString dwgNo;
    QString sheetNo;
    QString source;
    bool hit = false;

    const qsizetype first = fileName.indexOf(QLatin1Char('_'));
    const qsizetype second =
        first >= 0 && first < fileName.size() - 1 ? fileName.indexOf(QLatin1Char('_'), first + 1) : -1;
    if (second >= 0) {
        const QString head = fileName.left(second + 1);
        const qsizetype tailLength = fileName.size() - head.size();
        subFindDocByFileNo(fnEscapeLikeChars(head) + QString(tailLength, QLatin1Char('_')), dwgNo, sheetNo, source,
                           hit);
    } else if (fileName.size() >= 2) {
        const QChar letter = fileName.at(fileName.size() - 2);
        const QString head = fileName.left(fileName.size() - 2);
        const QChar last = fileName.back();
        for (int k = 'Z'; k >= letter.unicode() && !hit; --k)
            fnFindDocByFileDesc(head + QChar(k) + last, dwgNo, sheetNo, source, hit);
    }
    if (!hit)
        return std::optional<DocumentRec>();
    return ReadRdb(dwgNo, sheetNo, source);
}

}  // namespace tavro
