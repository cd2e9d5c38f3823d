#include "platform/outcome.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace tavro {
namespace {

Outcome<QStringList> failedList() { return Failure::of(Fault::NotFound, QStringLiteral("no row for SUB000123")); }

// Every way of reading the value of a failure ends the program with the failure's text, instead
// of reading an empty value and going on with whatever memory held.
TEST(OutcomeDeathTest, ReadingTheValueOfAFailureAbortsWithItsText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)failedList().value(), "Read of a failed Outcome's value: no row for SUB000123");
    EXPECT_DEATH(
        {
            Outcome<QStringList> list = failedList();
            (void)list.value();
        },
        "no row for SUB000123");
    EXPECT_DEATH(
        {
            const Outcome<QStringList> list = failedList();
            (void)*list;
        },
        "no row for SUB000123");
    EXPECT_DEATH(
        {
            Outcome<QStringList> list = failedList();
            (void)list->size();
        },
        "no row for SUB000123");
    EXPECT_DEATH(
        {
            const Outcome<QStringList> list = failedList();
            (void)list->size();
        },
        "no row for SUB000123");
}

// A success reads as before, and a failure still answers its kind, text and fallback without a read.
TEST(Outcome, SuccessReadsItsValueAndFailureAnswersWithoutARead)
{
    Outcome<QStringList> list = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2);
    EXPECT_EQ((*list).first(), QStringLiteral("a"));
    EXPECT_EQ(std::move(list).value().last(), QStringLiteral("b"));

    const Outcome<QStringList> failed = failedList();
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.kind(), Fault::NotFound);
    EXPECT_EQ(failed.error(), QStringLiteral("no row for SUB000123"));
    EXPECT_EQ(failed.valueOr({QStringLiteral("none")}), QStringList{QStringLiteral("none")});
}

}  // namespace
}  // namespace tavro
