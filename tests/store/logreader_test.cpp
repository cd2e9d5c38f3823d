// Clearing a submission's log rows: exactly that submission's, an apostrophe bound like any
// other character, and a table that can't be reached reported, not passed as done.
#include "store/logreader.h"
#include "support/statementfaults.h"
#include "support/store/serverdb.h"

namespace tavro {
namespace {

class LogReaderTest : public test::ServerDbTest {};

TEST_P(LogReaderTest, DeletesExactlyTheSubmissionsRowsAndReportsAMissingTable)
{
    // The case's database lacks the table TASKLIST: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    for (const auto& [id, subId] :
         {std::pair{"C1", "O'B"}, std::pair{"C2", "O'B"}, std::pair{"C3", "OB"}, std::pair{"C4", "O'B2"}})
        ASSERT_TRUE(insert(QStringLiteral("CHASELOG"), {{"CHASEID", id}, {"MAILSUBID", subId}}));
    const Outcome<int> deleted =
        fnDeleteLogRows(QStringLiteral("TAVRODB"), QStringLiteral("CHASELOG"), QStringLiteral("MAILSUBID"), "O'B");
    ASSERT_TRUE(deleted.ok()) << deleted.failure().text.toStdString();
    EXPECT_EQ(*deleted, 2);
    EXPECT_EQ(rows(QStringLiteral("CHASELOG")), 2);

    ASSERT_TRUE(run(QStringLiteral("DROP TABLE %1").arg(db().quoteName(stored(QStringLiteral("TASKLIST"))))));
    const Outcome<int> missing =
        fnDeleteLogRows(QStringLiteral("TAVRO"), QStringLiteral("TASKLIST"), QStringLiteral("SUBID"), "O'B");
    EXPECT_FALSE(missing.ok());
}

TAVRO_INSTANTIATE_BACKENDS(LogReaderTest);

}  // namespace
}  // namespace tavro
