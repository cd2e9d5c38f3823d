/*
 * Cleans, splits, cuts and converts texts for other code, working from the arguments alone.
 * Trimming builds up in steps: the QVariant form of fnTrimNoNull hands over to the text form,
 * which uses fnTrimSpaces. subAddToList looks for duplicates through subSplitString and so depends
 * on its numbering from index 1. Input that a routine can't use is answered with an empty result,
 * false or no value, in two routines together with a message box.
 */
#include "datalayer/texthelpers.h"

#include "platform/notifier.h"

#include <QRegularExpression>

#include <new>

namespace tavro {

namespace {

// Compares one character with the whole delimiter, so an empty or longer delimiter is never equal
// to it.
[[nodiscard]] bool sameCharNoCase(QChar c, const QString& delimiter)
{
    return QStringView(&c, 1).compare(delimiter, Qt::CaseInsensitive) == 0;
}

}  // namespace

// last stands one past the final character kept. For "  a " the loops stop at first 2 and last 3;
// a text of blanks alone ends with both equal and gives the empty text.
QString fnTrimSpaces(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && text.at(last - 1) == QLatin1Char(' '))
        --last;
    return text.mid(first, last - first);
}

QString fnTrimNoNull(const QString& text)
{
    QString trimmed = fnTrimSpaces(text);
    if (trimmed.contains(QChar(0)))
        return {};
    return trimmed;
}

QStringList fnAddressList(const QString& text)
{
    QStringList addresses;
    // "A; ,B" splits into "A", a blank and "B", and the blank piece is dropped. trimmed() also
    // takes off tabs and line breaks, unlike fnTrimSpaces.
    for (const QString& piece : text.split(QRegularExpression(QStringLiteral("[;,]"))))
        if (const QString address = piece.trimmed(); !address.isEmpty())
            addresses << address;
    return addresses;
}

QString fnTrimNoNull(const QVariant& value)
{
    if (value.isNull())
        return {};
    return fnTrimNoNull(value.toString());
}

QString fnGetRunValue(const QString& text, const QString& key)
{
    if (text.isEmpty())
        return {};
    // The opening bracket and the equals sign belong to the search word, so a key that is merely
    // the tail of a longer key doesn't match. With key "K", "[K=abc]" has its value from index 3
    // up to the "]" at index 6.
    const QString word = QLatin1Char('[') + key + QLatin1Char('=');
    const qsizetype found = text.indexOf(word, 0, Qt::CaseSensitive);
    if (found < 0)
        return {};
    const qsizetype valueStart = found + word.size();
    const qsizetype valueEnd = text.indexOf(QLatin1Char(']'), valueStart);
    if (valueEnd < 0) {
        platform::msgBox(QStringLiteral("Error Finding Runvalue ") + text + QStringLiteral("\r\n")
                         + QString::fromLatin1(kInvalidArgumentText));
        return {};
    }
    return text.mid(valueStart, valueEnd - valueStart);
}

[[nodiscard]] bool subSplitTriples(const QString& text, QStringList& firsts, QStringList& seconds, QStringList& thirds,
                                   int start)
{
    if (start < 0)
        return false;
    // Replaces the lists for any start that isn't negative, even 2 or more, where a text with
    // items would keep the earlier contents.
    if (text.isEmpty()) {
        firsts = QStringList{QString()};
        seconds = QStringList{QString()};
        thirds = QStringList{QString()};
        return true;
    }

    const QStringList items = text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    const qsizetype n = items.size();
    if (start < 2) {
        // One element more than there are items leaves room for start 1, where they fill 1 to n
        // and index 0 stays empty.
        firsts = QStringList(n + 1);
        seconds = QStringList(n + 1);
        thirds = QStringList(n + 1);
    } else {
        // Grow only: a longer list keeps what it holds beyond the new items.
        const qsizetype needed = start + n;
        for (QStringList* list : {&firsts, &seconds, &thirds}) {
            if (list->size() < needed)
                list->resize(needed);
        }
    }

    // Items are stored as they are met, so a bad one leaves the earlier ones in place: "a,b,c;"
    // stores its first triple and then returns false at the empty item after the semicolon.
    for (qsizetype k = 0; k < n; ++k) {
        const QString& item = items.at(k);
        const qsizetype comma1 = item.indexOf(QLatin1Char(','));
        // The search for a second comma runs only after a first was found, so the single test of
        // comma2 covers both cases.
        const qsizetype comma2 = comma1 < 0 ? -1 : item.indexOf(QLatin1Char(','), comma1 + 1);
        if (comma2 < 0)
            return false;
        const qsizetype at = start + k;
        firsts[at] = item.left(comma1);
        seconds[at] = item.mid(comma1 + 1, comma2 - comma1 - 1);
        // Everything after the second comma goes to the third list, further commas included:
        // "a,b,c,d" gives "a", "b" and "c,d".
        thirds[at] = item.mid(comma2 + 1);
    }
    return true;
}

void subReplaceNoCase(QString& text, const QString& sought, const QString& replacement)
{
    // An empty sought text would otherwise match between the characters and insert the replacement
    // there.
    if (sought.isEmpty())
        return;
    try {
        text.replace(sought, replacement, Qt::CaseInsensitive);
    } catch (const std::bad_alloc&) {
        text.clear();
    }
}

QVariant fnTruncToFieldSize(const QVariant& value, int size)
{
    if (value.isNull() || size <= 0)
        return value;
    const QString asText = value.toString();
    // Only a cut value turns into text: the number 12345 with size 3 becomes "123", while with
    // size 5 it is returned with its own type.
    if (asText.size() > size)
        return QVariant(asText.left(size));
    return value;
}

QString fnReturnBetween(const QString& text, const QString& startMarker, const QString& endMarker)
{
    if (text.size() <= 2)
        return {};
    const qsizetype markerAt = text.indexOf(startMarker, 0, Qt::CaseInsensitive);
    // In "Re {K12} x" with braces as markers the start marker is at 3, so the value begins at 4
    // and ends before the brace at 7, giving "K12". Without a start marker the search for the end
    // begins at 0.
    const qsizetype valueStart = markerAt < 0 ? 0 : markerAt + 1;
    const qsizetype valueEnd = text.indexOf(endMarker, valueStart, Qt::CaseInsensitive);
    if (valueEnd < 0)
        return {};
    return text.mid(valueStart, valueEnd - valueStart);
}

void subAddToList(QString& list, const QString& item, const QString& delimiter, int maxLength)
{
    if (item.isEmpty())
        return;
    QStringList elements;
    subSplitString(list, delimiter, elements);
    // Index 0 is the unused element subSplitString puts in front, so the comparison starts at 1.
    for (qsizetype i = 1; i < elements.size(); ++i) {
        if (elements.at(i).compare(item, Qt::CaseInsensitive) == 0)
            return;
    }

    // Reaching the limit is already too long: a list of 6 characters and an item of 4 are refused
    // when maxLength is 10.
    const qsizetype resulting = list.isEmpty() ? item.size() : list.size() + item.size();
    if (maxLength > 0 && resulting >= maxLength) {
        platform::msgBox(QStringLiteral("Addition will make entry too long"), platform::MsgButtons::Ok,
                         platform::MsgIcon::Exclamation);
        return;
    }
    if (list.isEmpty())
        list = item;
    else
        list += delimiter + item;
}

void subSplitString(const QString& text, const QString& delimiter, QStringList& pieces)
{
    pieces = QStringList{QString()};
    QString current;
    bool delimiterSeen = false;
    for (const QChar c : text) {
        if (sameCharNoCase(c, delimiter)) {
            pieces.append(current);
            current.clear();
            delimiterSeen = true;
        } else {
            current.append(c);
        }
    }
    // Tells an empty rest after a delimiter, which is dropped, from a text that had none: "a;b;"
    // gives "a" and "b", while the empty text still gives one empty piece.
    if (!delimiterSeen || !current.isEmpty())
        pieces.append(current);
}

std::optional<bool> fnToBoolean(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Numeric values are judged by their double value; a type that can't be converted gives no
    // value rather than false.
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray) {
        bool ok = false;
        const double d = value.toDouble(&ok);
        return ok ? std::optional<bool>(d != 0) : std::nullopt;
    }
    const QString s = value.toString().trimmed();
    if (s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    static const QRegularExpression hex(QStringLiteral("^&H([0-9A-F]+)$"), QRegularExpression::CaseInsensitiveOption);
    // Looks for a digit other than zero instead of converting, so the length of the number can't
    // overflow: "&H00" is false and "&H0A" is true.
    if (const auto m = hex.match(s); m.hasMatch())
        return m.captured(1).contains(QRegularExpression(QStringLiteral("[1-9A-Fa-f]")));
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([ED][+-]?\d+)?$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (!number.match(s).hasMatch())
        return std::nullopt;
    QString decimal = s;
    decimal.replace(QLatin1Char('D'), QLatin1Char('E')).replace(QLatin1Char('d'), QLatin1Char('e'));
    return decimal.toDouble() != 0;
}

QString fnLogSafeText(const QString& message) { return platform::logSafeText(message); }

}  // namespace tavro
