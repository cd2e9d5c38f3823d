#include "store/logtable.h"
#include "store/sublog.h"
#include "support/statementfaults.h"
#include "support/store/serverdb.h"

namespace tavro {
namespace {

using platform::DbErrorKind;

class LogTableTest : public test::ServerDbTest {};

TEST_P(LogTableTest, RowAddedSinceTheLookupIsUpdatedNotLost)
{
    LogTable table(QStringLiteral("RESULTSLOG"));
    ASSERT_TRUE(table.ok());
    ASSERT_EQ(table.hasRow(QStringLiteral("ResultID"), QStringLiteral("R1")).valueOr(true), false);
    // Another program adds the row between the look-up and the write.
    ASSERT_TRUE(insert(QStringLiteral("RESULTSLOG"), {{QStringLiteral("RESULTID"), QStringLiteral("R1")},
                                                      {QStringLiteral("RESULTTO"), QStringLiteral("other")}}));
    EXPECT_TRUE(table
                    .writeRow(QStringLiteral("ResultID"), QStringLiteral("R1"), false,
                              {{QStringLiteral("ResultTo"), QStringLiteral("mine")}}, {})
                    .ok());
    EXPECT_EQ(rows(QStringLiteral("RESULTSLOG")), 1);
    EXPECT_EQ(
        cell(QStringLiteral("RESULTSLOG"), QStringLiteral("RESULTTO"), QStringLiteral("RESULTID"), QStringLiteral("R1"))
            .toString(),
        QStringLiteral("mine"));
}

TEST_P(LogTableTest, ARowAddedSinceTheLookupLeavesThePackagesTransactionUsable)
{
    LogTable table(QStringLiteral("RESULTSLOG"));
    ASSERT_TRUE(table.ok());
    ASSERT_TRUE(insert(QStringLiteral("RESULTSLOG"), {{QStringLiteral("RESULTID"), QStringLiteral("R1")},
                                                      {QStringLiteral("RESULTTO"), QStringLiteral("other")}}));
    platform::DbConnection db = table.connection();  // the same connection, by its name
    ASSERT_TRUE(db.transaction());
    // Looked up as missing before the other program's row came: on PostgreSQL a refused insert
    // would spoil everything after it.
    EXPECT_TRUE(table
                    .writeRow(QStringLiteral("ResultID"), QStringLiteral("R1"), false,
                              {{QStringLiteral("ResultTo"), QStringLiteral("mine")}}, {})
                    .ok());
    EXPECT_TRUE(table
                    .writeRow(QStringLiteral("ResultID"), QStringLiteral("R2"), false,
                              {{QStringLiteral("ResultTo"), QStringLiteral("next")}}, {})
                    .ok());
    ASSERT_TRUE(db.commit()) << db.lastError().text.toStdString();
    EXPECT_EQ(rows(QStringLiteral("RESULTSLOG")), 2);
    EXPECT_EQ(
        cell(QStringLiteral("RESULTSLOG"), QStringLiteral("RESULTTO"), QStringLiteral("RESULTID"), QStringLiteral("R1"))
            .toString(),
        QStringLiteral("mine"));
}

TEST_P(LogTableTest, ColumnsThatCannotBeSetAreReportedAndLeftOut)
{
    LogTable table(QStringLiteral("RESULTSLOG"));
    QStringList reported;
    const Outcome<void> written =
        table.writeRow(QStringLiteral("ResultID"), QStringLiteral("R2"), false,
                       {{QStringLiteral("NoSuchColumn"), QStringLiteral("x")},
                        {QStringLiteral("TYPE"), QStringLiteral("way too long for ten")},
                        {QStringLiteral("ResultTo"), QStringLiteral("kept")},
                        {QStringLiteral("ResultDate"), QDateTime()}},
                       [&](const LogColumn& c, const platform::DbError& e) {
                           reported << c.column + QLatin1Char('=')
                                           + (e.kind == DbErrorKind::MissingColumn ? QStringLiteral("missing")
                                                                                   : QStringLiteral("long"));
                       });
    // Written without a value it was given: a failed write, naming the row, the table and the value.
    ASSERT_FALSE(written);
    EXPECT_EQ(written.kind(), Fault::Refused);
    EXPECT_TRUE(written.error().contains(QStringLiteral("The row R2 of "))
                && written.error().contains(QLatin1String("TYPE")))
        << written.error().toStdString();
    EXPECT_EQ(reported, (QStringList{QStringLiteral("NoSuchColumn=missing"), QStringLiteral("TYPE=long")}));
    EXPECT_EQ(
        cell(QStringLiteral("RESULTSLOG"), QStringLiteral("RESULTTO"), QStringLiteral("RESULTID"), QStringLiteral("R2"))
            .toString(),
        QStringLiteral("kept"));
    EXPECT_TRUE(cell(QStringLiteral("RESULTSLOG"), QStringLiteral("RESULTDATE"), QStringLiteral("RESULTID"),
                     QStringLiteral("R2"))
                    .isNull());
}

// A row stored without one of its values is a failed write for every writer: an existing row and a
// new one, through the shared writer and the submission log's own.
TEST_P(LogTableTest, ARowWrittenWithoutAValueThatDidNotFitIsAFailedWrite)
{
    LogTable table(QStringLiteral("RESULTSLOG"));
    const QString tooLong = QStringLiteral("way too long for ten");
    for (const bool exists : {false, true}) {
        const Outcome<void> upserted = upsertLogRow(table, QStringLiteral("SaveResultLog"), QStringLiteral("ResultID"),
                                                    QStringLiteral("R1"), {{QStringLiteral("TYPE"), tooLong}});
        ASSERT_FALSE(upserted) << exists;
        EXPECT_TRUE(upserted.error().startsWith(QStringLiteral("SaveResultLog:"))) << upserted.error().toStdString();
        EXPECT_EQ(rows(QStringLiteral("RESULTSLOG")), 1) << exists;
    }
    EXPECT_TRUE(logged(QStringLiteral("ER:SAVERESULTLOG:THE VALUE FOR TYPE IS LONGER"))) << allLines().toStdString();

    SubLogRecord record;
    record.SubID = QStringLiteral("S1");
    record.BCREF = QString(200000, QLatin1Char('7'));
    EXPECT_FALSE(subSaveSubLog(record));
    EXPECT_TRUE(logged(QStringLiteral("ER:SUBSAVESUBLOG:THE VALUE FOR BCREF IS LONGER"))) << allLines().toStdString();
    EXPECT_TRUE(logged(QStringLiteral("WAS WRITTEN WITHOUT THE VALUE OF BCREF"))) << allLines().toStdString();
    record.BCREF = QStringLiteral("BC/1");
    EXPECT_TRUE(subSaveSubLog(record));
}

// A table that can't be read or written answers a failure with the statement's reason, which the
// shared writer logs under its routine; it is never "no such row" or a row written.
TEST_P(LogTableTest, ATableThatCanNotBeReadOrWrittenAnswersItsReason)
{
    // The case's database lacks the table RESULTSLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    LogTable table(QStringLiteral("RESULTSLOG"));
    ASSERT_TRUE(table.ok());
    ASSERT_TRUE(db().dropTable(stored(QStringLiteral("RESULTSLOG"))));
    const Outcome<bool> found = table.hasRow(QStringLiteral("ResultID"), QStringLiteral("R1"));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.kind(), Fault::Database);
    EXPECT_FALSE(found.error().isEmpty());
    const Outcome<void> written = table.writeRow(QStringLiteral("ResultID"), QStringLiteral("R1"), false,
                                                 {{QStringLiteral("ResultTo"), QStringLiteral("x")}}, {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.kind(), Fault::Database);

    const Outcome<void> upserted =
        upsertLogRow(table, QStringLiteral("SaveResultLog"), QStringLiteral("ResultID"), QStringLiteral("R1"),
                     {{QStringLiteral("ResultTo"), QStringLiteral("x")}});
    ASSERT_FALSE(upserted);
    EXPECT_TRUE(upserted.error().startsWith(QStringLiteral("SaveResultLog:"))) << upserted.error().toStdString();
    EXPECT_TRUE(logged(QStringLiteral("ER:SAVERESULTLOG:"))) << allLines().toStdString();
}

TAVRO_INSTANTIATE_BACKENDS(LogTableTest);

}  // namespace
}  // namespace tavro
