/*
 * Saves mapped field values into a site's own submission table through SaveSubTable, then checks
 * what the table and the logs hold. The fixture creates the table and names it in the general
 * settings. A test fills the shared field map, calls SaveSubTable with a submission id and reads
 * the column back with a query of its own, so a wrong save can't be hidden by fnGetSubTableValue.
 * The map must be filled before the save, because SaveSubTable is given nothing but the id.
 * Trouble shows up in two places, the in-memory log and the recorded error rows, and the tests
 * tell the two apart.
 */
#include "intakedb.h"
#include "submission/subtable.h"
#include "support/statementfaults.h"

#include <QDateTime>

namespace tavro {
namespace {

using platform::ColumnDef;
using platform::ColumnType;
using platform::TableDef;

// A site's own submission table: SUBID and one column of each kind.
class SubTableTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be looked for here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The setting is spelt in mixed case while the table is created in capitals, so the saves
        // below also show that the table is found whatever the case.
        generalSettings().gstrTavroSubTable = QStringLiteral("AppDetails");
        // The widths matter to the tests: AGENT's 10 characters decide when a text is cut and when
        // a joined text no longer fits.
        ASSERT_TRUE(db().createTable(TableDef{table(),
                                              {
                                                  ColumnDef{QStringLiteral("SUBID"), ColumnType::Text, 50},
                                                  ColumnDef{QStringLiteral("AGENT"), ColumnType::Text, 10},
                                                  ColumnDef{QStringLiteral("NOTES"), ColumnType::Memo},
                                                  ColumnDef{QStringLiteral("PAID"), ColumnType::Boolean},
                                                  ColumnDef{QStringLiteral("SMALL"), ColumnType::Integer},
                                                  ColumnDef{QStringLiteral("FEE"), ColumnType::Currency},
                                                  ColumnDef{QStringLiteral("PLOTS"), ColumnType::Long},
                                                  ColumnDef{QStringLiteral("RECEIVED"), ColumnType::DateTime},
                                              }}))
            << db().lastError().text.toStdString();
    }

    static QString table() { return server(QStringLiteral("APPDETAILS")); }

    // Replaces the whole field map, so nothing from an earlier save in the same test is carried
    // over. Fields are numbered from 0 in the order given, and a column may appear more than once.
    void map(std::initializer_list<std::pair<const char*, QVariant>> rows)
    {
        QList<SubFieldRecord>& fields = fieldMaps().gudtSubFields;
        fields.clear();
        for (const auto& [appField, value] : rows) {
            SubFieldRecord f;
            f.FIELDNO = qint32(fields.size());
            f.APPFIELD = QString::fromUtf8(appField);
            f.Value = value;
            fields << f;
        }
    }

    // Gives the value only if exactly one row has the id. Otherwise it gives a text such as "<2
    // rows>", which makes a failed comparison show the count.
    QVariant stored(const char* column, const char* subId = "S1")
    {
        const QVariantList values = columnValues(table(), QString::fromUtf8(column),
                                                 db().textEquals(QStringLiteral("SUBID")), {QString::fromUtf8(subId)});
        return values.size() == 1 ? values.first() : QVariant(QStringLiteral("<%1 rows>").arg(values.size()));
    }

    // Counts the rows of the whole table, not just those of S1, so a row written under another id
    // would show up too.
    int rows() { return int(columnValues(table(), QStringLiteral("SUBID")).size()); }
};

TEST_P(SubTableTest, NewRowTakesEveryKindOfColumn)
{
    // The entry without a column name has to be passed over without an error. NOTES and notes are
    // one column, so their texts are joined with a space.
    map({{"AGENT", QStringLiteral("  abcdefghijkl  ")},
         {"", QStringLiteral("skipped")},
         {"NOTES", QStringLiteral("North")},
         {"notes", QStringLiteral("Street")},
         {"PAID", QStringLiteral("true")},
         {"SMALL", QStringLiteral("1")},
         {"FEE", QStringLiteral("12.50")},
         {"PLOTS", QStringLiteral(" 42 ")},
         {"RECEIVED", QStringLiteral("14/12/2026 09:30:00")}});
    ASSERT_TRUE(SaveSubTable(QStringLiteral("S1")));
    EXPECT_EQ(stored("AGENT").toString(), QStringLiteral("abcdefghij"));  // trimmed, cut to 10
    EXPECT_EQ(stored("NOTES").toString(), QStringLiteral("North Street"));
    EXPECT_EQ(stored("PAID").toInt(), -1);
    // The integer column follows the same yes/no rule as the boolean one: the text "1" is stored
    // as -1, not as the number 1.
    EXPECT_EQ(stored("SMALL").toInt(), -1);
    EXPECT_DOUBLE_EQ(stored("FEE").toDouble(), 12.5);
    EXPECT_EQ(stored("PLOTS").toInt(), 42);
    EXPECT_EQ(stored("RECEIVED").toDateTime(), QDateTime(QDate(2026, 12, 14), QTime(9, 30)));
    // Neither the id nor the column name is matched by case when reading back.
    EXPECT_EQ(fnGetSubTableValue(QStringLiteral("s1"), QStringLiteral("notes")), QStringLiteral("North Street"));
    // A date is read back in the day-first form in which it was given.
    EXPECT_EQ(fnGetSubTableValue(QStringLiteral("S1"), QStringLiteral("RECEIVED")),
              QStringLiteral("14/12/2026 09:30:00"));
    EXPECT_TRUE(logged.isEmpty()) << loggedText().toStdString();
}

TEST_P(SubTableTest, SecondSaveUpdatesTheOneRowAndJoinsOnlyNewTexts)
{
    // The second AGENT text differs from the first only in case, which counts as equal.
    map({{"AGENT", QStringLiteral("A")}, {"AGENT", QStringLiteral("a")}, {"NOTES", QStringLiteral("X")}});
    ASSERT_TRUE(SaveSubTable(QStringLiteral("S1")));
    EXPECT_EQ(stored("AGENT").toString(), QStringLiteral("A"));  // an equal text is not added again
    map({{"AGENT", QStringLiteral("B")}, {"NOTES", QString()}});
    ASSERT_TRUE(SaveSubTable(QStringLiteral("S1")));
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(stored("AGENT").toString(), QStringLiteral("A B"));
    // An empty text is still joined: "X", the separating space and nothing more give "X " with its
    // trailing space.
    EXPECT_EQ(stored("NOTES").toString(), QStringLiteral("X "));
    // A joined text too long for the column gives way to the new text alone.
    map({{"AGENT", QStringLiteral("CDEFGHIJ")}});
    ASSERT_TRUE(SaveSubTable(QStringLiteral("S1")));
    // "A B" with a space and the 8 new characters would be 12 long, over the column's 10, so the
    // old text is dropped rather than the joined one cut.
    EXPECT_EQ(stored("AGENT").toString(), QStringLiteral("CDEFGHIJ"));
}

TEST_P(SubTableTest, YesNoAndSmallNumberColumns)
{
    // One value is put into both the boolean and the integer column, and the same result is
    // expected from both.
    struct Case {
        QVariant value;
        QVariant expected;  // null: the column keeps the 7 it held
    };
    // "2" gives 0, so this is not a test for non-zero. A null value clears the column, whereas an
    // empty text or "Yes" leaves it as it was, and the save still succeeds.
    const Case cases[] = {
        {QStringLiteral("TRUE"), -1},
        {QStringLiteral("true"), -1},
        {QStringLiteral("1"), -1},
        {QStringLiteral("-1"), -1},
        {QStringLiteral("False"), 0},
        {QStringLiteral("0"), 0},
        {QStringLiteral("2"), 0},
        {QVariant(), 0},
        {QStringLiteral("Yes"), QVariant()},
        {QStringLiteral(""), QVariant()},
    };
    for (const Case& c : cases) {
        // The old row must go first, or the insert would leave two rows for S1 and stored() would
        // give its row count text.
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM %1").arg(db().quoteName(table()))));
        // 7 is neither of the results a save writes here, so finding it afterwards proves the
        // column was left alone.
        ASSERT_TRUE(insert(table(), {{QStringLiteral("SUBID"), QStringLiteral("S1")},
                                     {QStringLiteral("PAID"), 7},
                                     {QStringLiteral("SMALL"), 7}}));
        map({{"PAID", c.value}, {"SMALL", c.value}});
        ASSERT_TRUE(SaveSubTable(QStringLiteral("S1")));
        const int expected = c.expected.isNull() ? 7 : c.expected.toInt();
        EXPECT_EQ(stored("PAID").toInt(), expected) << c.value.toString().toStdString();
        EXPECT_EQ(stored("SMALL").toInt(), expected) << c.value.toString().toStdString();
    }
}

TEST_P(SubTableTest, CurrencyTakesTheNumberTheTextStartsWith)
{
    // Reading stops at the first character that can't belong to the number, but a space between
    // digits is passed over, so "1 2.5" is 12.5. A text with no leading number is 0, not an error.
    const std::pair<const char*, double> cases[] = {{"12.50", 12.5}, {"12 pounds", 12}, {"pounds", 0}, {"1 2.5", 12.5}};
    for (const auto& [text, amount] : cases) {
        // Amounts replace what the row held instead of being joined to it as texts are.
        map({{"FEE", QString::fromUtf8(text)}});
        ASSERT_TRUE(SaveSubTable(QStringLiteral("S1")));
        EXPECT_DOUBLE_EQ(stored("FEE").toDouble(), amount) << text;
    }
}

TEST_P(SubTableTest, AValueTheColumnCannotTakeIsRecordedAndTheRestIsWritten)
{
    // The good field stands between the two bad ones, so the save has to carry on after the first
    // failure.
    map({{"PLOTS", QStringLiteral("several")}, {"AGENT", QStringLiteral("Jo")}, {"RECEIVED", QStringLiteral("soon")}});
    ASSERT_TRUE(SaveSubTable(QStringLiteral("S1")));
    EXPECT_EQ(stored("AGENT").toString(), QStringLiteral("Jo"));
    // This also proves the row exists, as the text stored() gives for a missing row is not null.
    EXPECT_TRUE(stored("PLOTS").isNull());
    EXPECT_EQ(errorRows(),
              (QStringList{QStringLiteral("SaveSubTable|Error Saving field PLOTS|Ignored - Info not saved|S1"),
                           QStringLiteral("SaveSubTable|Error Saving field RECEIVED|Ignored - Info not saved|S1")}));
}

TEST_P(SubTableTest, ARowRefusedAsAWholeIsRecordedAsNotUpdated)
{
    // The map has no value for CASEREF, and that makes the database refuse the new row although
    // AGENT itself is fine.
    ASSERT_TRUE(db().addColumn(table(), ColumnDef{QStringLiteral("CASEREF"), ColumnType::Text, 20, true}));
    map({{"AGENT", QStringLiteral("Jo")}});
    EXPECT_FALSE(SaveSubTable(QStringLiteral("S1")));
    EXPECT_EQ(rows(), 0);
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("SaveSubTable "))) << loggedText().toStdString();
    // The recorded table name keeps the spelling of the setting, not that of the created table.
    EXPECT_EQ(errorRows(),
              QStringList{QStringLiteral("SaveSubTable|Error Updating Table%1|Ignored - Table not updated|S1")
                              .arg(server(QStringLiteral("AppDetails")))});
}

TEST_P(SubTableTest, NothingIsWrittenWithoutTableOrColumn)
{
    // Unlike a value that doesn't fit, an unknown column stops the whole save, so the valid AGENT
    // isn't written either.
    map({{"AGENT", QStringLiteral("Jo")}, {"NOSUCH", QStringLiteral("x")}});
    EXPECT_FALSE(SaveSubTable(QStringLiteral("S1")));
    EXPECT_EQ(rows(), 0);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("ER:SAVESUBTABLE:"))) << logged.first().toStdString();
    EXPECT_TRUE(logged.first().contains(QStringLiteral("NOSUCH")));

    // Log lines pile up during a test. After this, the two failed saves must add one line each and
    // the read between them none.
    logged.clear();
    generalSettings().gstrTavroSubTable.clear();
    EXPECT_FALSE(SaveSubTable(QStringLiteral("S1")));
    EXPECT_EQ(fnGetSubTableValue(QStringLiteral("S1"), QStringLiteral("AGENT")), QString());
    generalSettings().gstrTavroSubTable = QStringLiteral("NOTABLE");
    EXPECT_FALSE(SaveSubTable(QStringLiteral("S1")));
    ASSERT_EQ(logged.size(), 2);
    EXPECT_TRUE(logged.at(0).startsWith(QStringLiteral("ER:SAVESUBTABLE:")));
    EXPECT_TRUE(logged.at(1).startsWith(QStringLiteral("ER:SAVESUBTABLE:")));
    // These failures go to the log alone; no error row is recorded for them.
    EXPECT_TRUE(errorRows().isEmpty());
}

TEST_P(SubTableTest, ReadingBackGivesEmptyTextForWhatIsNotThere)
{
    // The case's database lacks the column NOSUCH: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    ASSERT_TRUE(insert(
        table(), {{QStringLiteral("SUBID"), QStringLiteral("S1")}, {QStringLiteral("AGENT"), QStringLiteral("Jo")}}));
    EXPECT_EQ(fnGetSubTableValue(QStringLiteral("S1"), QStringLiteral("AGENT")), QStringLiteral("Jo"));
    EXPECT_EQ(fnGetSubTableValue(QStringLiteral("S1"), QStringLiteral("NOTES")), QString());  // null
    // The refused statement must stay invisible to the caller: empty text comes back and nothing
    // is logged.
    EXPECT_EQ(fnGetSubTableValue(QStringLiteral("S1"), QStringLiteral("NOSUCH")), QString());
    EXPECT_EQ(fnGetSubTableValue(QStringLiteral("S2"), QStringLiteral("AGENT")), QString());
    EXPECT_TRUE(logged.isEmpty()) << loggedText().toStdString();
}

// Tests declared with TEST_P run only when their suite is instantiated.
TAVRO_INSTANTIATE_BACKENDS(SubTableTest);

}  // namespace
}  // namespace tavro
