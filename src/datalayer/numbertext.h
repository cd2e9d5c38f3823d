#pragma once
// The lenient reading of a number from the start of a text, as the office's rules and stored
// values expect it: "12 A" is 12, "1,500" is 1, "N/A" is 0, "150.5" is 150.5.

#include <QString>

namespace tavro {

enum class NumberPrefixes {
    DecimalOnly,  // "&H1F" reads 0
    HexAndOctal,  // "&H1F" reads 31, "&O17" reads 15
};

// Blanks, tabs and line feeds are skipped wherever they stand; then an optional sign, digits with
// at most one decimal point and an optional exponent ("E" or "D", optional sign, digits) are
// taken up to the first character that cannot continue the number. A text that does not start
// with a number reads 0. The decimal separator is always the point.
double fnVal(const QString& text, NumberPrefixes prefixes = NumberPrefixes::DecimalOnly);

}  // namespace tavro
