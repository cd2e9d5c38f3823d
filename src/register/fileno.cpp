#include "register/fileno.h"

#include "datalayer/schemaupkeep.h"
#include "datalayer/texthelpers.h"
#include "platform/filedigest.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "register/readdoc.h"
#include "register/registernames.h"

#include <QRegularExpression>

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

// The first row of NEWMAIN in the register whose column is LIKE one of the patterns: its number
// and sheet trimmed, the register its source. Nothing when there is none; a table that can't be
// read fails.
Outcome<std::optional<RegisterDocKey>> firstLike(const QString& logicalName, const QString& column,
                                                 const QStringList& patterns, const QString& orderBy)
{
    DbTableAccess table(logicalName, QStringLiteral("NEWMAIN"));
    if (!table.ok())
        return Failure::of(Fault::Database, logicalName + QStringLiteral(": ") + fnAccessFailure(table));
    platform::DbConnection& db = table.connection();
    platform::Query q(db);
    QStringList alternatives;
    QVariantList values;
    for (const QString& pattern : patterns) {
        alternatives << db.textLike(column);
        values << pattern;
    }
    QString sql = QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4")
                      .arg(db.quoteName(QStringLiteral("DWGNO")), db.quoteName(QStringLiteral("SHEETNO")),
                           table.quotedTable(), alternatives.join(QStringLiteral(" OR ")));
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + db.quoteName(orderBy) + QStringLiteral(" DESC");
    if (!q.exec(sql, values))
        return Failure::of(Fault::Database, logicalName + QStringLiteral(": ") + q.error().text);
    if (!q.next())
        return std::optional<RegisterDocKey>();
    return std::optional<RegisterDocKey>(
        RegisterDocKey{fnTrimNoNull(q.value(0)), fnTrimNoNull(q.value(1)), logicalName});
}

// The first match in the main register, else in the archive. A register that can't be read fails
// the look-up (under the routine's name), never taken for one without a match.
Outcome<std::optional<RegisterDocKey>> findInRegisters(const char* routine, const QString& column,
                                                       const QStringList& patterns, const QString& orderBy)
{
    for (const char* name : {"MAIN", "ARCH"}) {
        const Outcome<std::optional<RegisterDocKey>> row =
            firstLike(QString::fromLatin1(name), column, patterns, orderBy);
        if (!row)
            return row.failure().within(QString::fromLatin1(routine));
        if (row->has_value())
            return row;
    }
    return std::optional<RegisterDocKey>();
}

// The revision of a file number's tail: the tail less its version mark when it has one.
QString markedRevision(const QString& tail)
{
    static const QRegularExpression marked(QStringLiteral("^(.+)-[0-9A-Fa-f]{8}(-[0-9]+)?$"));
    const QRegularExpressionMatch m = marked.match(tail);
    return m.hasMatch() ? m.captured(1) : tail;
}

// Whether a record of the register holds the file number as its DRGNO (or the number with an
// extension, as older records keep it), without regard to case. The record of `except` (its
// number and sheet, when given) does not count: a document is never its own clash.
Outcome<bool> fileNoHeldIn(const QString& logicalName, const QString& fileNo,
                           const std::optional<RegisterDocKey>& except = std::nullopt)
{
    DbTableAccess table(logicalName, QStringLiteral("NEWMAIN"));
    if (!table.ok())
        return Failure::of(Fault::Database, logicalName + QStringLiteral(": ") + fnAccessFailure(table));
    platform::DbConnection& db = table.connection();
    platform::Query q(db);
    QString sql =
        QStringLiteral("SELECT COUNT(*) FROM %1 WHERE (%2 OR %3)")
            .arg(table.quotedTable(), db.textEquals(QStringLiteral("DRGNO")), db.textLike(QStringLiteral("DRGNO")));
    QVariantList values = {fileNo, fnEscapeLikeChars(fileNo + QLatin1Char('.')) + QLatin1Char('%')};
    if (except) {
        // A row without a number or sheet is never the document itself, and still counts.
        sql += QStringLiteral(" AND (%1 IS NULL OR %2 IS NULL OR NOT (%3 AND %4))")
                   .arg(db.quoteName(QStringLiteral("DWGNO")), db.quoteName(QStringLiteral("SHEETNO")),
                        db.textEquals(QStringLiteral("DWGNO")), db.textEquals(QStringLiteral("SHEETNO")));
        values << except->dwgNo << except->sheetNo;
    }
    if (!q.exec(sql, values) || !q.next())
        return Failure::of(Fault::Database, logicalName + QStringLiteral(": ") + q.error().text);
    return q.value(0).toInt() > 0;
}

// Held by a record of the main register (but the document `itself`, when given) or the archive.
Outcome<bool> fileNoHeld(const QString& fileNo, const std::optional<RegisterDocKey>& itself)
{
    const Outcome<bool> live = fileNoHeldIn(QStringLiteral("MAIN"), fileNo, itself);
    if (!live || *live)
        return live;
    return fileNoHeldIn(QStringLiteral("ARCH"), fileNo);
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
        // The name itself, or the name with an extension, held by another document; a longer
        // revision is another file. The document being renamed holds its own number already (the
        // intake names a document's file by the number this gives), which is no clash.
        std::optional<RegisterDocKey> itself;
        if (!dwgNo.trimmed().isEmpty())
            itself = RegisterDocKey{dwgNo.trimmed(), sheetNo.trimmed(), {}};
        const Outcome<bool> held = fileNoHeldIn(QStringLiteral("MAIN"), candidate, itself);
        if (!held) {
            platform::msgBox(QStringLiteral("GetNewFileNo:") + held.error(), platform::MsgButtons::Ok,
                             platform::MsgIcon::Exclamation);
            return false;
        }
        if (*held) {
            platform::msgBox(QStringLiteral("The filename trying to be used already exists. It is being prevented"),
                             platform::MsgButtons::Ok, platform::MsgIcon::Exclamation, QStringLiteral("Nimbra"));
            return false;
        }
    }
    fileNo = candidate;
    return true;
}

Outcome<std::optional<RegisterDocKey>> subFindDocByFileNo(const QStringList& patterns)
{
    return findInRegisters("subFindDocByFileNo", QStringLiteral("DRGNO"), patterns, QStringLiteral("REVDESCRIPTION"));
}

Outcome<std::optional<RegisterDocKey>> fnFindDocByFileDesc(const QString& name)
{
    const QString pattern = QStringLiteral("%/") + fnEscapeLikeChars(name) + QLatin1Char('%');
    return findInRegisters("fnFindDocByFileDesc", QStringLiteral("FILEDESC"), {pattern}, QString());
}

Outcome<QString> fnUnusedFileNo(const QString& fileNo, const QString& file, const std::optional<RegisterDocKey>& itself)
{
    const Outcome<bool> plainHeld = fileNoHeld(fileNo, itself);
    if (!plainHeld)
        return plainHeld.failure().within(QStringLiteral("fnUnusedFileNo"));
    if (!*plainHeld)
        return fileNo;
    const Outcome<QByteArray> digest = platform::fileSha256(file);
    if (!digest)
        return Failure::of(digest.kind(), file + QStringLiteral(" could not be read: ") + digest.error())
            .within(QStringLiteral("fnUnusedFileNo"));
    const QString marked = fileNo + QLatin1Char('-') + QString::fromLatin1(digest->toHex().left(8)).toUpper();
    for (int count = 1;; ++count) {
        const QString candidate = count == 1 ? marked : marked + QLatin1Char('-') + QString::number(count);
        const Outcome<bool> held = fileNoHeld(candidate, itself);
        if (!held)
            return held.failure().within(QStringLiteral("fnUnusedFileNo"));
        if (!*held)
            return candidate;
    }
}

Outcome<std::optional<DocumentRec>> subFindDocByFileName(QString& fileName)
{
    fileName = fileName.trimmed();
    Outcome<std::optional<RegisterDocKey>> found = std::optional<RegisterDocKey>();

    const qsizetype first = fileName.indexOf(QLatin1Char('_'));
    const qsizetype second =
        first >= 0 && first < fileName.size() - 1 ? fileName.indexOf(QLatin1Char('_'), first + 1) : -1;
    if (second >= 0) {
        // Any revision of the same length, with or without a version mark.
        const QString head = fileName.left(second + 1);
        const QString anyRevision =
            fnEscapeLikeChars(head) + QString(markedRevision(fileName.mid(second + 1)).size(), QLatin1Char('_'));
        const QString mark = QStringLiteral("-________");
        found = subFindDocByFileNo({anyRevision, anyRevision + mark, anyRevision + mark + QStringLiteral("-%")});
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
