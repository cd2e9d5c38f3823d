/*
 * Checks fnVal through a table of texts, each read once with the default and once with hex and
 * octal prefixes allowed. Text with no leading number gives 0.
 */
#include "datalayer/numbertext.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(NumberText, ReadsTheNumberAtTheStart)
{
    struct Case {
        const char* text;
        double decimal;
        double withPrefixes;
    };
    // The exponent may be written with E or D: 2D2 is 2 times 100, while 1e lacks exponent digits,
    // so only the 1 counts.
    const Case cases[] = {
        {"12 A", 12, 12},
        {"1,500", 1, 1},
        {"N/A", 0, 0},
        {"", 0, 0},
        {"150.5", 150.5, 150.5},
        {"  -3.25xyz", -3.25, -3.25},
        {"1 2\t3\n4", 1234, 1234},  // blanks, tabs and line feeds skipped anywhere
        {"1.2.3", 1.2, 1.2},
        {".5", 0.5, 0.5},
        {"1e3", 1000, 1000},
        {"2D2", 200, 200},
        {"1e", 1, 1},
        {"+7", 7, 7},
        {"&H1F", 0, 31},
        {"&o17", 0, 15},
        {"&HZZ", 0, 0},
        {"12.50 pounds", 12.5, 12.5},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(fnVal(QString::fromUtf8(c.text)), c.decimal) << c.text;
        EXPECT_DOUBLE_EQ(fnVal(QString::fromUtf8(c.text), NumberPrefixes::HexAndOctal), c.withPrefixes) << c.text;
    }
}

}  // namespace
}  // namespace tavro
