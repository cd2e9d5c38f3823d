/*
 * Checks how history, development history and distribution rows are added, copied to a new
 * document number and moved into the archive. The fixture writes rows straight into the tables, a
 * case then calls the function under test, and the rows of both registers are read back as joined
 * text. Moves are checked on both sides, since a row must leave the main register only once its
 * copy is in the archive. To make single copies fail, the archive table is rebuilt with a narrow
 * column before the rows are added.
 */
#include "register/history.h"
#include "registerfixture.h"

#include <functional>

namespace tavro {
namespace {

using test::ColumnValuePairs;

// The helpers are public because the lambdas in MovesKeepRowsWhoseCopyFailed call them through a
// HistoryTest reference, which C++ does not allow for protected members from the derived test
// class.
class HistoryTest : public test::RegisterRowsTest {
public:
    // A null QVariant as wfId stores a row without a workflow id, which the copying cases use to
    // check that a missing value is carried over.
    void addHistory(const QString& logical, const char* dwgNo, const char* revFrom, const char* revTo,
                    const QVariant& wfId = QStringLiteral("WF1"), const char* reason = "why")
    {
        insert(logical, "HISTORY",
               ColumnValuePairs{{"Dwgno", dwgNo},
                                {"Sheetno", "01"},
                                {"Revfrom", revFrom},
                                {"Revto", revTo},
                                {"revDate", "01/02/2024"},
                                {"Revby", "ann"},
                                {"reason", reason},
                                {"WfId", wfId}});
    }
    void addDevHistory(const char* dwgNo, const char* revFrom, const char* reason = "why")
    {
        insert("DEVHISTORY", ColumnValuePairs{{"DwgNo", dwgNo},
                                              {"Sheetno", "01"},
                                              {"Revfrom", revFrom},
                                              {"revDate", "01/02/2024"},
                                              {"revtime", "10:00"},
                                              {"Revby", "ann"},
                                              {"reason", reason}});
    }
    // The comment, the Returned flag and the old date are set so that DistDupe's fresh rows, which
    // reset all three, can be told from plain copies.
    void addDistribution(const char* dwgNo, const char* name, const char* comment = "sent")
    {
        insert("DISTRIBUTION", ColumnValuePairs{{"Dwgno", dwgNo},
                                                {"Sheetno", "01"},
                                                {"Name", name},
                                                {"Date", "03-04-2024"},
                                                {"Comment", comment},
                                                {"Returned", -1},
                                                {"Actioned", 0},
                                                {"TransID", "T7"}});
    }
    // The rows of a document as "column=value" texts of the columns named, in row order.
    QStringList values(const QString& logical, const char* table, const char* dwgNo, const QStringList& columns,
                       const QStringList& orderBy)
    {
        QStringList out;
        for (const QVariantMap& row : rows(logical, QString::fromLatin1(table), orderBy)) {
            // Compares the number exactly, so rows of other documents in the same table never
            // reach the result.
            if (row.value("DWGNO").toString() != QLatin1String(dwgNo))
                continue;
            QStringList parts;
            // The row maps are keyed by upper-case names, hence toUpper(). A NULL and an empty
            // text both come out as nothing between the bars; a case that must tell them apart has
            // to look at the row itself.
            for (const QString& c : columns)
                parts << row.value(c.toUpper()).toString();
            out << parts.join('|');
        }
        return out;
    }
    // Makes a column of an archive table narrow, so a copy of a longer value fails there.
    void narrowArchiveColumn(const char* table, const char* column, int size)
    {
        // connectionFor may change the name it is given. The schema is therefore searched by the
        // original name, and the table is dropped and created under the one that came back.
        QString name = QString::fromLatin1(table);
        platform::DbConnection cn = connectionFor("ARCH", name);
        platform::TableDef def;
        for (const platform::TableDef& t : registerSchema(RegisterDb::Arch)) {
            if (t.name == QLatin1String(table))
                def = t;
        }
        for (platform::ColumnDef& c : def.columns) {
            if (c.name.compare(QLatin1String(column), Qt::CaseInsensitive) == 0)
                c.size = size;
        }
        def.name = name;
        // Dropping the table also discards its rows, so this has to run before anything is
        // archived. The ASSERT macros return from this helper only, not from the case that called
        // it.
        ASSERT_TRUE(cn.dropTable(name));
        ASSERT_TRUE(cn.createTable(def)) << cn.lastError().text.toStdString();
    }

    const QStringList historyColumns{"Revfrom", "Revto", "revDate", "Revby", "reason", "WfId"};
};

// A history row is identified by document, sheet and Revto, after trimming. The second call
// therefore hits the first row: "A" stays although "X" is passed, date, user and reason change,
// and the empty workflow id replaces WF1. Revto C is a new step and gets a row of its own.
TEST_P(HistoryTest, HistoryItemAddsOrUpdatesByItsRevision)
{
    test::RecordingNotifier boxes;
    ASSERT_TRUE(AddHistoryItem("MAIN", " D1 ", "01", "A", " B ", "01/01/2024", "ann", "first", "WF1"));
    // The same revision step again: its values change, Revfrom stays.
    ASSERT_TRUE(AddHistoryItem("MAIN", "D1", "01", "X", "B", "02/01/2024", "bob", "second", ""));
    ASSERT_TRUE(AddHistoryItem("MAIN", "D1", "01", "B", "C", "03/01/2024", "cy", "third", "WF2"));
    // An empty sheet, even a null text, is a value like any other: the second call finds the first row.
    ASSERT_TRUE(AddHistoryItem("MAIN", "D2", QString(), "A", "B", "d", "ann", "r", ""));
    ASSERT_TRUE(AddHistoryItem("MAIN", "D2", QString(), "A", "B", "d", "bob", "r", ""));

    EXPECT_EQ(values("MAIN", "HISTORY", "D1", historyColumns, {"REVTO"}),
              (QStringList{"A|B|02/01/2024|bob|second|", "B|C|03/01/2024|cy|third|WF2"}));
    EXPECT_EQ(values("MAIN", "HISTORY", "D2", {"Revby"}, {}), QStringList{"bob"});
    EXPECT_TRUE(boxes.asked().isEmpty());
}

TEST_P(HistoryTest, DevelopmentHistoryIsAddedOnce)
{
    // Here Revfrom identifies the row, and an existing one is left alone: the second call for P1
    // reports success, yet ann's values stay. AddHistoryItem would have updated them.
    ASSERT_TRUE(AddDevHistoryItem("MAIN", "D1", "01", "P1", "01/01/2024", "10:00", "ann", "first"));
    ASSERT_TRUE(AddDevHistoryItem("MAIN", "D1", "01", "P1", "02/01/2024", "11:00", "bob", "second"));
    ASSERT_TRUE(AddDevHistoryItem("MAIN", "D1", "01", "P2", "03/01/2024", "12:00", "cy", " third "));
    EXPECT_EQ(values("MAIN", "DEVHISTORY", "D1", {"Revfrom", "revtime", "Revby", "reason"}, {"REVFROM"}),
              (QStringList{"P1|10:00|ann|first", "P2|12:00|cy|third"}));
}

TEST_P(HistoryTest, DistributionIdMinusOneAlwaysAddsARow)
{
    // Both calls name the same document, sheet and person, and still make two rows, because -1
    // stands for no existing row.
    ASSERT_TRUE(AddDistributionItem("MAIN", "D1", "01", "Ann", "01-01-2024", "c1", false, false, "T1", -1));
    ASSERT_TRUE(AddDistributionItem("MAIN", "D1", "01", "Ann", "02-01-2024", "c2", true, false, "T2", -1));
    const QList<QVariantMap> added = rows("DISTRIBUTION", QStringList{"ID"});
    // Has to stop the case on failure, as the next step reads the first element.
    ASSERT_EQ(added.size(), 2);

    // A row's own ID finds it again.
    const qint32 first = added[0].value("ID").toInt();
    // Only the row with this ID changes; the other keeps its date and comment. The flags are
    // stored as -1 for true and 0 for false.
    ASSERT_TRUE(AddDistributionItem("MAIN", "D1", "01", "Ann", "05-01-2024", "c3", true, true, "T3", first));
    EXPECT_EQ(values("MAIN", "DISTRIBUTION", "D1", {"Date", "Comment", "Returned", "Actioned", "TransID"}, {"ID"}),
              (QStringList{"05-01-2024|c3|-1|-1|T3", "02-01-2024|c2|-1|0|T2"}));
}

TEST_P(HistoryTest, HistDupeCopiesEveryRowToTheNewNumber)
{
    ASSERT_TRUE(HistDupe("D1", "01", "D2"));  // no history: nothing to do
    EXPECT_TRUE(rows("HISTORY").isEmpty());

    addHistory("MAIN", "D1", "A", "B");
    // The row without an id stands between two with WF1, so a value carried over from one row to
    // the next would show in the copies.
    addHistory("MAIN", "D1", "B", "C", QVariant());  // without a workflow id
    addHistory("MAIN", "D1", "C", "D");
    ASSERT_TRUE(HistDupe("D1", "01", "D2"));
    const QStringList expected{"A|B|01/02/2024|ann|why|WF1", "B|C|01/02/2024|ann|why|", "C|D|01/02/2024|ann|why|WF1"};
    EXPECT_EQ(values("MAIN", "HISTORY", "D2", historyColumns, {"REVTO"}), expected);
    // Copying leaves the source's three rows where they are, unlike the archive moves.
    EXPECT_EQ(values("MAIN", "HISTORY", "D1", historyColumns, {"REVTO"}).size(), 3);
    // In Revto order the last row is a step to D, which has WF1 in the original and the copy
    // alike. It must not have become NULL after the row without an id.
    EXPECT_FALSE(rows("HISTORY", QStringList{"REVTO"}).last().value("WFID").isNull());
}

TEST_P(HistoryTest, ArchiveMovesLeaveNothingInTheMainRegister)
{
    addHistory("MAIN", "D1", "A", "B", QVariant());
    addHistory("MAIN", "D1", "B", "C");
    // Another document's row, which must stay in the main register when D1 is archived.
    addHistory("MAIN", "D9", "A", "B");
    addDevHistory("D1", "P1");
    addDevHistory("D1", "P2");
    // The two histories are archived by separate calls, each for its own table.
    ASSERT_TRUE(HistArch("D1", "01"));
    ASSERT_TRUE(DevHistArch("D1", "01"));

    EXPECT_TRUE(values("MAIN", "HISTORY", "D1", historyColumns, {}).isEmpty());
    EXPECT_EQ(values("MAIN", "HISTORY", "D9", historyColumns, {}).size(), 1);
    EXPECT_EQ(values("ARCH", "HISTORY", "D1", historyColumns, {"REVTO"}),
              (QStringList{"A|B|01/02/2024|ann|why|", "B|C|01/02/2024|ann|why|WF1"}));
    EXPECT_TRUE(rows("DEVHISTORY").isEmpty());
    EXPECT_EQ(values("ARCH", "DEVHISTORY", "D1", {"Revfrom", "revtime"}, {"REVFROM"}),
              (QStringList{"P1|10:00", "P2|10:00"}));
}

TEST_P(HistoryTest, DistDupeMovesTheRowsAndGivesTheNewNumberFreshOnes)
{
    // DistDupe dates the new rows with the current day, so the clock is held at 9 July 2024 and
    // the text expected is 09-07-2024.
    test::FixedClock clock(QDateTime(QDate(2024, 7, 9), QTime(8, 0)));
    addDistribution("D1", "Ann");
    addDistribution("D1", "Bob");
    addDistribution("D3", "Cy");
    ASSERT_TRUE(DistDupe("D1", "D2", "01"));

    const QStringList columns{"Name", "Date", "Comment", "Returned", "Actioned", "TransID"};
    EXPECT_TRUE(values("MAIN", "DISTRIBUTION", "D1", columns, {}).isEmpty());
    EXPECT_EQ(values("MAIN", "DISTRIBUTION", "D3", columns, {}).size(), 1);
    // The old number's rows go to the archive unchanged, with their date, comment and flags.
    EXPECT_EQ(values("ARCH", "DISTRIBUTION", "D1", columns, {"NAME"}),
              (QStringList{"Ann|03-04-2024|sent|-1|0|T7", "Bob|03-04-2024|sent|-1|0|T7"}));
    // The new number's rows keep the name and the TransID, but start with today's date, no comment
    // and both flags at 0.
    EXPECT_EQ(values("MAIN", "DISTRIBUTION", "D2", columns, {"NAME"}),
              (QStringList{"Ann|09-07-2024||0|0|T7", "Bob|09-07-2024||0|0|T7"}));
}

// A row whose copy into the archive fails stays in the main register; the others move.
TEST_P(HistoryTest, MovesKeepRowsWhoseCopyFailed)
{
    test::RecordingNotifier boxes;
    // One case for each table: which archive column is made narrow, how the rows are added, which
    // function moves them, and how its message begins.
    struct Case {
        const char* table;
        const char* narrowColumn;
        std::function<void(HistoryTest&)> add;  // adds a row with a short and one with a long value
        std::function<bool()> move;
        const char* box;
    };
    const Case cases[] = {
        {"HISTORY", "reason",
         [](HistoryTest& t) {
             t.addHistory("MAIN", "D1", "A", "B", "WF1", "ok");
             t.addHistory("MAIN", "D1", "B", "C", "WF1", "far too long");
         },
         [] { return HistArch("D1", "01"); }, "AddHistoryItem\r\n"},
        {"DEVHISTORY", "reason",
         [](HistoryTest& t) {
             t.addDevHistory("D1", "P1", "ok");
             t.addDevHistory("D1", "P2", "far too long");
         },
         [] { return DevHistArch("D1", "01"); }, "An error occured updating the development history\r\n"},
        {"DISTRIBUTION", "Comment",
         [](HistoryTest& t) {
             t.addDistribution("D1", "Ann", "ok");
             t.addDistribution("D1", "Bob", "far too long");
         },
         [] { return DistDupe("D1", "D2", "01"); }, "An error occured updating the distribution\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // With five characters "ok" fits and "far too long", twelve characters, does not, so
        // exactly one of the two copies fails.
        narrowArchiveColumn(c.table, c.narrowColumn, 5);
        c.add(*this);
        boxes.clear();
        // A single failed row makes the whole move report failure, although the other row has been
        // moved.
        EXPECT_FALSE(c.move());
        // One failed row gives one message; more would mean that the good row failed too.
        ASSERT_EQ(boxes.asked().size(), 1);
        EXPECT_TRUE(boxes.asked()[0].text.startsWith(c.box)) << boxes.asked()[0].text.toStdString();
        EXPECT_EQ(boxes.asked()[0].title, "Nimbra Error");
        const QString column = QString::fromLatin1(c.narrowColumn).toUpper();
        QStringList kept, archived;
        // Only D1's rows are counted, because DistDupe also writes rows for D2 into this register.
        for (const QVariantMap& row : rows("MAIN", c.table))
            if (row.value("DWGNO") == "D1")
                kept << row.value(column).toString();
        for (const QVariantMap& row : rows("ARCH", c.table))
            archived << row.value(column).toString();
        // The long row is still in the main register and the short one is only in the archive, so
        // no row is lost and none is held twice.
        EXPECT_EQ(kept, QStringList{"far too long"});
        EXPECT_EQ(archived, QStringList{"ok"});
    }
}

// A TEST_P body is only a pattern: GoogleTest makes cases of it when the fixture is instantiated,
// here for the backends.
TAVRO_INSTANTIATE_BACKENDS(HistoryTest);

}  // namespace
}  // namespace tavro
