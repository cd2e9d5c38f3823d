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

// The first row of NEWMAIN in the register whose column is LIKE the pattern: its number and sheet
// trimmed, the register its source. Nothing when there is none; a table that can't be read fails.
Outcome<std::optional<RegisterDocKey>> firstLike(const QString& logicalName, const QString& column,
                                                 const QString& pattern, const QString& orderBy)
{
    DbTableAccess table(logicalName, QStringLiteral("NEWMAIN"));
    if (!table.ok())
        return Failure::of(Fault::Database, logicalName + QStringLiteral(": ") + fnAccessFailure(table));
    platform::DbConnection& db = table.connection();
    platform::Query q(db);
    QString sql = QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4")
                      .arg(db.quoteName(QStringLiteral("DWGNO")), db.quoteName(QStringLiteral("SHEETNO")),
                           table.quotedTable(), db.textLike(column));
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + db.quoteName(orderBy) + QStringLiteral(" DESC");
    if (!q.exec(sql, {pattern}))
        return Failure::of(Fault::Database, logicalName + QStringLiteral(": ") + q.error().text);
    if (!q.next())
        return std::optional<RegisterDocKey>();
    return std::optional<RegisterDocKey>(
        RegisterDocKey{fnTrimNoNull(q.value(0)), fnTrimNoNull(q.value(1)), logicalName});
}

// The first match in the main register, else in the archive. A register that can't be read fails
// the look-up (under the routine's name), never taken for one without a match.
Outcome<std::optional<RegisterDocKey>> findInRegisters(const char* routine, const QString& column,
                                                       const QString& pattern, const QString& orderBy)
{
    for (const char* name : {"MAIN", "ARCH"}) {
        const Outcome<std::optional<RegisterDocKey>> row =
            firstLike(QString::fromLatin1(name), column, pattern, orderBy);
        if (!row)
            return row.failure().within(QString::fromLatin1(routine));
        if (row->has_value())
            return row;
    }
    return std::optional<RegisterDocKey>();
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

Outcome<std::optional<RegisterDocKey>> subFindDocByFileNo(const QString& pattern)
{
    return findInRegisters("subFindDocByFileNo", QStringLiteral("DRGNO"), pattern, QStringLiteral("REVDESCRIPTION"));
}

Outcome<std::optional<RegisterDocKey>> fnFindDocByFileDesc(const QString& name)
{
    const QString pattern = QStringLiteral("%/") + fnEscapeLikeChars(name) + QLatin1Char('%');
    return findInRegisters("fnFindDocByFileDesc", QStringLiteral("FILEDESC"), pattern, QString());
}

Outcome<std::optional<DocumentRec>> subFindDocByFileName(QString& fileName)
{
    fileName = fileName.trimmed();
    Outcome<std::optional<RegisterDocKey>> found = std::optional<RegisterDocKey>();

    const qsizetype first = fileName.indexOf(QLatin1Char('_'));
    const qsizetype second =
        first >= 0 && first < fileName.size() - 1 ? fileName.indexOf(QLatin1Char('_'), first + 1) : -1;
    if (second >= 0) {
        const QString head = fileName.left(second + 1);
        const qsizetype tailLength = fileName.size() - head.size();
        found = subFindDocByFileNo(fnEscapeLikeChars(head) + QString(tailLength, QLatin1Char('_')));
    } else if (fileName.size() >= 2) {
        const QChar letter = fileName.at(fileName.size() - 2);
        const QString head = fileName.left(fileName.size() - 2);
        const QChar last = fileName.back();
        for (int k = 'Z'; k >= letter.unicode() && found && !found->has_value(); --k)
            found = fnFindDocByFileDesc(head + QChar(k) + last);
    }
    if (!found)
        return found.failure();
    if (!found->has_value())
        return std::optional<DocumentRec>();
    const RegisterDocKey& key = **found;
    QString registerName = key.dbSource;
    return ReadRdb(key.dwgNo, key.sheetNo, registerName);
}

}  // namespace tavro
