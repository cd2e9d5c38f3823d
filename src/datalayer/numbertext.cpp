/*
 * Reads a number from the start of a text and gives 0 instead of an error when there is none.
 * fnVal first drops the blanks, then either hands a prefixed text to radixValue or gathers the
 * characters of a decimal number and converts them in one go.
 */
#include "datalayer/numbertext.h"

namespace tavro {

namespace {

[[nodiscard]] bool skipped(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

// Stops at the first character that is no digit of the radix: "1F" in 16 gives 1 * 16 + 15 = 31,
// "18" in 8 gives 1, and no digits give 0.
double radixValue(const QString& digits, int radix)
{
    double value = 0;
    for (const QChar c : digits) {
        int d = -1;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            d = c.unicode() - '0';
        else if (c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F'))
            d = c.toUpper().unicode() - 'A' + 10;
        if (d < 0 || d >= radix)
            break;
        value = value * radix + d;
    }
    return value;
}

}  // namespace

double fnVal(const QString& text, NumberPrefixes prefixes)
{
    QString s;
    s.reserve(text.size());
    for (const QChar c : text) {
        if (!skipped(c))
            s += c;
    }

    if (prefixes == NumberPrefixes::HexAndOctal && s.size() >= 2 && s.at(0) == QLatin1Char('&')) {
        const QChar kind = s.at(1).toUpper();
        if (kind == QLatin1Char('H'))
            return radixValue(s.mid(2), 16);
        if (kind == QLatin1Char('O'))
            return radixValue(s.mid(2), 8);
    }

    qsizetype i = 0;
    QString number;
    if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
        number += s.at(i++);
    bool digits = false;
    bool point = false;
    for (; i < s.size(); ++i) {
        const QChar c = s.at(i);
        // isDigit also accepts the digits of other scripts; the second test leaves only 0 to 9.
        if (c.isDigit() && c.unicode() < 0x80) {
            number += c;
            digits = true;
        } else if (c == QLatin1Char('.') && !point) {
            number += c;
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return 0;
    // An exponent counts only when digits follow it.
    if (i < s.size() && (s.at(i).toUpper() == QLatin1Char('E') || s.at(i).toUpper() == QLatin1Char('D'))) {
        qsizetype j = i + 1;
        QString exponent = QStringLiteral("e");
        if (j < s.size() && (s.at(j) == QLatin1Char('+') || s.at(j) == QLatin1Char('-')))
            exponent += s.at(j++);
        const qsizetype firstDigit = j;
        while (j < s.size() && s.at(j).isDigit() && s.at(j).unicode() < 0x80)
            exponent += s.at(j++);
        if (j > firstDigit)
            number += exponent;
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? value : 0;
}

}  // namespace tavro
