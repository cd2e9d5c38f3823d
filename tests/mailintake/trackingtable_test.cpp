/*
 * Pins the exact HTML that CreateTrackingTableText builds from the column settings in the shared
 * fieldMaps() and from parallel lists with one entry per state. A test first sets up its columns,
 * then passes the lists and compares the returned text, whole or in part. The configured columns
 * decide which fields appear, in what order and how wide; the lists decide only the rows.
 */
#include "mailintake/trackingtable.h"
#include "store/fieldmaps.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

class TrackingTableTest : public tavro::test::ProcessStateTest {
protected:
    // Appends to the shared list that the table code reads, so a column affects only tables built
    // after this call, and the order of calls is the order of cells. The width comes out as the
    // percentage in WIDTH.
    static void column(const char* heading, const char* field, qint16 width)
    {
        TrackingColumnRecord c;
        c.COLUMNHEADING = QString::fromUtf8(heading);
        c.COLUMNFIELD = QString::fromUtf8(field);
        c.COLUMNWIDTH = width;
        fieldMaps().gudtTrackingColumns << c;
    }
};

TEST_F(TrackingTableTest, HeaderRowThenOneRowPerStateWithTheExactSpacing)
{
    column("State", "StateName", 40);  // field names compare without regard to case
    column("Date", "STATEDATE", 60);
    // The first date loses its time of day. Both 01/01/1900 and an empty date come out as the
    // "..." filler, so a state not reached yet shows no date.
    const QString table = CreateTrackingTableText({1, 2, 3}, {"Check", "Approve", "Issue"}, {"Ann", "", ""},
                                                  {"03/02/2026 10:15:00", "01/01/1900", ""}, {"", "", ""},
                                                  {"Complete", "Pending", "Pending"});
    EXPECT_EQ(table.toStdString(),
              "<table border='1' width='100%'>\r\n"
              "<tr> <td WIDTH='40%'><strong>State</strong></td> <td WIDTH='60%'><strong>Date</strong></td> </tr> "
              "<tr> <td WIDTH='40%'>Check</td><td WIDTH='60%'>03/02/2026</td></tr>"
              "<tr> <td WIDTH='40%'>Approve</td><td WIDTH='60%'>...</td></tr>"
              "<tr> <td WIDTH='40%'>Issue</td><td WIDTH='60%'>...</td></tr>"
              " </table> ");
}

TEST_F(TrackingTableTest, EveryFieldAndTheEmptyCells)
{
    column("By", "STATEBY", 10);
    column("Notes", "statecomments", 10);
    column("Status", "STATESTATUS", 10);
    column("Odd", "SIGNEDBY", 10);
    // SIGNEDBY is not a field the lists supply, yet its cell is still written with the same filler
    // as the empty comment, which keeps four cells in the row.
    const QString table = CreateTrackingTableText({1}, {"Check"}, {"Ann"}, {"2026-02-03"}, {""}, {"Complete"});
    EXPECT_TRUE(table.contains(QStringLiteral("<tr> <td WIDTH='10%'>Ann</td><td WIDTH='10%'>...</td>"
                                              "<td WIDTH='10%'>Complete</td><td WIDTH='10%'>...</td></tr>")))
        << table.toStdString();
}

TEST_F(TrackingTableTest, OutsideValuesAreEscapedHeadingsStandAsConfigured)
{
    // The heading carries its own markup and must pass through unchanged, whereas text from the
    // lists is escaped, including the apostrophe as &#39;.
    column("Notes <i>&amp; more</i>", "STATECOMMENTS", 50);
    column("By", "STATEBY", 50);
    const QString table =
        CreateTrackingTableText({1}, {"Check"}, {"O'Neil & Co"}, {""}, {"<script>alert(1)</script>"}, {""});
    EXPECT_TRUE(table.contains(QStringLiteral("<strong>Notes <i>&amp; more</i></strong>")));
    EXPECT_TRUE(table.contains(QStringLiteral(">&lt;script&gt;alert(1)&lt;/script&gt;</td>"))) << table.toStdString();
    EXPECT_TRUE(table.contains(QStringLiteral(">O&#39;Neil &amp; Co</td>")));
    EXPECT_FALSE(table.contains(QStringLiteral("<script>")));
}

TEST_F(TrackingTableTest, NoColumnsOrNoEntriesStillGiveAWholeTable)
{
    // Rows follow the ids: two ids give two empty rows without any column, and the four empty
    // lists, shorter than the id list, must be tolerated.
    EXPECT_EQ(CreateTrackingTableText({1, 2}, {"A", "B"}, {}, {}, {}, {}).toStdString(),
              "<table border='1' width='100%'>\r\n<tr> </tr> <tr> </tr><tr> </tr> </table> ");
    column("State", "STATENAME", 100);
    EXPECT_EQ(CreateTrackingTableText({}, {}, {}, {}, {}, {}).toStdString(),
              "<table border='1' width='100%'>\r\n<tr> <td WIDTH='100%'><strong>State</strong></td> </tr>  </table> ");
}

}  // namespace
}  // namespace tavro
