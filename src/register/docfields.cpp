/*
 * Maps field names onto members of DocumentRec, from text into the record and from the record back
 * to text. Two tables of member pointers, each built once on first use from the column list, serve
 * the plain texts; dates, whole numbers, the duration and the revision text have branches of their
 * own behind the table lookup. SetDocValue trims and cleans before it converts, so the converters
 * must accept text in its cleaned form. Failed conversions either keep the old field or fall back
 * to zero, depending on the field.
 */
#include "register/docfields.h"

#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "register/fileno.h"
#include "register/readdoc.h"

#include <QHash>

#include <cmath>
#include <limits>
#include <optional>

namespace tavro {

namespace {

// The leading number of a text as the register's Val() reads it: blanks are skipped, a sign,
// digits with one decimal point and an exponent are taken; 0 when there is none.
double leadingNumber(const QString& text)
{
    // Collects the accepted characters and converts them at the end, so blanks inside a number
    // vanish: "12 .5 days" gathers "12.5" and stops at the "d".
    QString digits;
    bool point = false;
    bool exponent = false;
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            continue;
        if (c.isDigit() && c.unicode() < 128) {
            digits += c;
        } else if ((c == QLatin1Char('+') || c == QLatin1Char('-'))
                   && (digits.isEmpty() || digits.back().toUpper() == QLatin1Char('E'))) {
            // A sign counts at the very start or right after the exponent letter; elsewhere it
            // ends the number, so "7-3" gives 7.
            digits += c;
        } else if (c == QLatin1Char('.') && !point && !exponent) {
            point = true;
            digits += c;
        } else if (c.toUpper() == QLatin1Char('E') && !exponent && !digits.isEmpty()) {
            exponent = true;
            digits += c;
        } else {
            break;
        }
    }
    while (!digits.isEmpty() && !digits.back().isDigit())
        digits.chop(1);
    bool ok = false;
    const double value = digits.toDouble(&ok);
    return ok ? value : 0.0;
}

enum class Conversion { Ok, Mismatch, Overflow };

Conversion toInt16(double number, qint16& out)
{
    // In the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    // The range is tested after rounding, so 32767.4 still fits while 32767.5 becomes 32768 and
    // overflows. On overflow out is not written.
    const double rounded = std::nearbyint(number);
    if (rounded < std::numeric_limits<qint16>::min() || rounded > std::numeric_limits<qint16>::max())
        return Conversion::Overflow;
    out = static_cast<qint16>(rounded);
    return Conversion::Ok;
}

// A date in the office's order (day before month), with or without a time of day; the time's
// colons may have become blanks by cleaning.
std::optional<QDateTime> parseDate(const QString& text)
{
    // Collapses runs of blanks, since the forms below expect exactly one between date and time.
    QString t = text.simplified();
    static const char* const dateForms[] = {"d/M/yyyy", "d-M-yyyy", "d.M.yyyy",  "yyyy-M-d",
                                            "d/M/yy",   "d-M-yy",   "d MMM yyyy"};
    static const char* const timeForms[] = {"", " h:m:s", " h:m", " h m s", " h m"};
    // The first form that fits the whole text wins, so "3/4/2021" is 3 April. Each date form is
    // tried with all the time forms before the next one.
    for (const char* d : dateForms) {
        for (const char* tf : timeForms) {
            const QString form = QString::fromLatin1(d) + QString::fromLatin1(tf);
            QDateTime at = QDateTime::fromString(t, form);
            if (at.isValid()) {
                // Qt places a two-digit year in the 1900s. Years below 30 are moved on a century:
                // "29" becomes 2029, while "30" stays 1930. The test for "yyyy" keeps a year
                // written in full from being moved.
                if (QString::fromLatin1(d).endsWith(QLatin1String("yy"))
                    && !QString::fromLatin1(d).endsWith(QLatin1String("yyyy")) && at.date().year() < 1930)
                    at = at.addYears(100);
                return at;
            }
        }
    }
    return std::nullopt;
}

void notAlterable(const QString& name)
{
    platform::msgBox(QStringLiteral("Document Field : ") + name + QStringLiteral("\t Not Found or is not alterable"),
                     platform::MsgButtons::Ok, platform::MsgIcon::Exclamation, platform::kProgramTitle);
}

void overflow() { platform::msgBox(QStringLiteral("SetDocValue:Overflow")); }

using TextField = QString DocumentRec::*;

// The text fields by the names they are set or read by: the column names but those the
// operation does not know, with the register under REGISTER and the given aliases.
QHash<QString, TextField> textFieldsExcept(std::initializer_list<const char*> unknown,
                                           std::initializer_list<std::pair<const char*, TextField>> aliases)
{
    // The order matters: columns go in first, unknown names are taken out, and aliases come last
    // so that a removal can't drop them.
    QHash<QString, TextField> fields;
    for (const auto& [name, field] : fnDocumentTextColumns())
        fields.insert(name == QLatin1String("DRAWINGREGISTER") ? QStringLiteral("REGISTER") : name, field);
    for (const char* name : unknown)
        fields.remove(QString::fromLatin1(name));
    for (const auto& [name, field] : aliases)
        fields.insert(QString::fromLatin1(name), field);
    return fields;
}

const QHash<QString, TextField>& settableTexts()
{
    // A column removed here matches no later branch of SetDocValue either, so setting it ends in
    // the "not alterable" message.
    static const QHash<QString, TextField> fields =
        textFieldsExcept({"FILEDESC", "MOD1", "APPROVED", "TMPOS", "LOCATION", "DBSOURCE", "SEEDFILE", "CHECKED",
                          "VOLUME", "ACTIVEWFID"},
                         {{"REVD", &DocumentRec::REVDESCRIPTION},
                          {"REVDESC", &DocumentRec::REVDESCRIPTION},
                          {"BASEDOC", &DocumentRec::DSIZE}});
    return fields;
}

// REVDESCRIPTION is read up to its "~" and has its own step.
const QHash<QString, TextField>& readableTexts()
{
    // Wider than the settable table: FILEDESC, LOCATION, DBSOURCE and SEEDFILE are not removed
    // here, so they can be read though SetDocValue refuses them.
    static const QHash<QString, TextField> fields =
        textFieldsExcept({"MOD1", "APPROVED", "TMPOS", "CHECKED", "VOLUME", "ACTIVEWFID", "REVDESCRIPTION"},
                         {{"NAMES", &DocumentRec::DRAWNBY}, {"SEED", &DocumentRec::SEEDFILE}});
    return fields;
}

// The whole value must be a number here, unlike with leadingNumber: "12 days" or an empty text
// keeps the old field, and "3.6" is stored as 4.
void setWhole(qint16& field, qint16 from, bool fromSource, const QString& value)
{
    if (fromSource) {
        field = from;
        return;
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok)
        return;  // a type mismatch is passed over
    qint16 converted = 0;
    if (toInt16(number, converted) == Conversion::Overflow) {
        overflow();
        return;
    }
    field = converted;
}

}  // namespace

QString fnCleanDocText(const QString& text, bool dashes, bool lineFeeds)
{
    QString result;
    result.reserve(text.size());
    // Dropping a blank clears this flag, so the next blank of a run is written again: five blanks
    // leave the first, third and fifth.
    bool afterSpace = false;  // the character just written was a space
    for (QChar c : text) {
        // Tests the character before replacement. In "a, b" the comma becomes a blank and the real
        // one after it is dropped; in "a ,b" the comma is no blank yet, so both stay.
        if (c == QLatin1Char(' ') && afterSpace) {
            afterSpace = false;
            continue;
        }
        if (c == QLatin1Char('\r') || c == QLatin1Char('\'') || c == QLatin1Char(',') || c == QLatin1Char(':'))
            c = dashes ? QLatin1Char('-') : QLatin1Char(' ');
        else if ((c == QLatin1Char('/') || c == QLatin1Char('\\')) && dashes)
            c = QLatin1Char('-');
        else if (c == QLatin1Char('\n') && lineFeeds)
            c = QLatin1Char(' ');
        result += c;
        afterSpace = c == QLatin1Char(' ');
    }
    return result;
}

void SetDocValue(DocumentRec& doc, const QString& fieldName, const QString& value, const DocumentRec& source,
                 bool fromSource)
{
    QString v = fnTrimSpaces(value);
    // DATE keeps its colons for the time of day. ISSDATE is cleaned, so "10:30" arrives as "10
    // 30", which parseDate has forms for.
    if (fieldName != QLatin1String("DATE"))
        v = fnCleanDocText(v, false, true);

    const auto& texts = settableTexts();
    if (const auto it = texts.constFind(fieldName); it != texts.constEnd()) {
        doc.** it = fromSource ? source.**it : v;
        return;
    }
    if (fieldName == QLatin1String("DATE") || fieldName == QLatin1String("ISSDATE")) {
        QDateTime DocumentRec::*field = fieldName == QLatin1String("DATE") ? &DocumentRec::DATE : &DocumentRec::ISSDATE;
        if (fromSource) {
            doc.*field = source.*field;
        } else if (v.isEmpty()) {
            doc.*field = fnNoDocDate();
        } else if (const auto at = parseDate(v)) {
            doc.*field = *at;
        }
        return;
    }
    if (fieldName == QLatin1String("REV")) {
        setWhole(doc.REV, source.REV, fromSource, v);
        return;
    }
    if (fieldName == QLatin1String("NOSHEET")) {
        setWhole(doc.NOSHEET, source.NOSHEET, fromSource, v);
        return;
    }
    if (fieldName == QLatin1String("IREV")) {
        if (fromSource) {
            doc.IREV = source.IREV;
            return;
        }
        qint16 converted = 0;
        // Trailing text is tolerated, so "12a" gives 12; a text that starts with a letter gives 0
        // and overwrites the old value.
        if (toInt16(leadingNumber(v), converted) == Conversion::Overflow)
            overflow();
        else
            doc.IREV = converted;
        return;
    }
    if (fieldName == QLatin1String("TIMETAKEN")) {
        doc.TIMETAKEN = fromSource ? source.TIMETAKEN : leadingNumber(v);
        return;
    }
    notAlterable(fieldName);
}

[[nodiscard]] bool GetDocValue(const QString& fieldName, const DocumentRec& doc, QString& result, bool force)
{
    if (fnTrimNoNull(doc.DWGNO).isEmpty() && !force) {
        // ReturnFieldTitle keeps text already in result, so what the caller passes in decides
        // whether the field name is used.
        ReturnFieldTitle(fieldName, result);
        result = fnTrimNoNull(result);
        return true;
    }
    const QString name = fieldName.toUpper();
    QString value;
    const auto& texts = readableTexts();
    if (const auto it = texts.constFind(name); it != texts.constEnd()) {
        value = fnTrimSpaces(doc.**it);
    } else if (name == QLatin1String("DATE")) {
        value = doc.DATE.toString(QStringLiteral("dd-MM-yyyy"));
    } else if (name == QLatin1String("ISSDATE")) {
        value = doc.ISSDATE.toString(QStringLiteral("dd-MM-yyyy"));
    } else if (name == QLatin1String("TIMETAKEN")) {
        // Whole days are dropped and the rest is shown as a time of day: 1.75 gives 0.75, which is
        // 64800 seconds or "18:00:00". A fraction that rounds up to 86400 seconds wraps to
        // "00:00:00".
        const double fraction = doc.TIMETAKEN - std::floor(doc.TIMETAKEN);
        value = QTime(0, 0)
                    .addSecs(static_cast<int>(std::llround(fraction * 86400.0)) % 86400)
                    .toString(QStringLiteral("hh:mm:ss"));
    } else if (name == QLatin1String("IREV")) {
        value = QString::number(doc.IREV);
    } else if (name == QLatin1String("NOSHEET")) {
        value = QString::number(doc.NOSHEET);
    } else if (name == QLatin1String("REVD") || name == QLatin1String("REVDESCRIPTION")
               || name == QLatin1String("REVDESC")) {
        value = fnTrimSpaces(doc.REVDESCRIPTION);
        const qsizetype tilde = value.indexOf(QLatin1Char('~'));
        if (tilde >= 0)
            value = value.left(tilde);
    } else if (name == QLatin1String("SHORTDWGNO") || name == QLatin1String("SHORTDWG")) {
        const QString dwg = fnTrimNoNull(doc.DWGNO);
        const QString rev = fnTrimNoNull(doc.REVDESCRIPTION);
        // Leaves before result is written, which is what keeps the caller's text unchanged on
        // failure.
        if (rev.size() > dwg.size())
            return false;
        value = fnShortDwgNo(dwg, rev, false);
    } else {
        platform::msgBox(QStringLiteral("Couldnt find value for ") + fieldName);
    }
    result = fnTrimNoNull(value);
    return true;
}

void ReturnFieldTitle(const QString& fieldName, QString& result)
{
    if (result.isEmpty())
        result = fieldName;
}

}  // namespace tavro
