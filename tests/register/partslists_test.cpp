// Parts lists, tree groups and parts moving between the parts database, the main register and
// the archive, on both backends.
#include "partsregister.h"
#include "register/partslists.h"
#include "support/statementfaults.h"

namespace tavro {
namespace {

// The tests put rows into the databases behind logical names such as PARTSDB, ARCHDB and MAIN,
// call one register function and compare the rows left on both sides. PartsRegisterTest::SetUp
// must have prepared the parts tables first, and message boxes are caught by a RecordingNotifier
// where a test checks what the user is shown.
class PartsListsTest : public test::PartsRegisterTest {
protected:
    // The drawing number comes last so that it can default to D1; a call names it when a row must
    // belong to another drawing.
    void addListRow(const char* sheet, const char* part, int quantity, const char* label, const char* dwg = "D1")
    {
        insertRow("PARTSDB", "PARTSLISTBL",
                  {{"DwgNo", dwg}, {"Sheetno", sheet}, {"PartNo", part}, {"Quantity", quantity}, {"Dwlabel", label}});
    }
    // rowTexts sorts by ID here, so rows come back in the order they were inserted. That is how a
    // test can tell in which order the archiving wrote its copies.
    QStringList partsList(const QString& logical)
    {
        return rowTexts(logical, "PARTSLISTBL", {"DwgNo", "Sheetno", "PartNo", "Quantity", "Dwlabel"});
    }
    // Colour is left empty, and so is the supplier unless one is given, which leaves fnSavePart
    // two gaps to fill. A group has to be passed because saving may create it.
    static PartRec part(const char* no, const char* desc, const char* group, const char* supplier = "")
    {
        PartRec p = PartRec::empty();
        subSetPartField(p, "PartNo", no);
        subSetPartField(p, "DESC", desc);
        subSetPartField(p, "Group", group);
        subSetPartField(p, "SupplierID", supplier);
        subSetPartField(p, "Material", "steel");
        subSetPartField(p, "Colour", "");
        return p;
    }
};

TEST(ArchiveSheetNumber, ReadAsANumberFromItsStart)
{
    // Leading blanks are skipped and reading stops at the first character that is no digit: " 3B"
    // gives "3" and "01" loses its zero. Text that doesn't begin with a number, the empty one
    // included, gives "0".
    for (const auto& [sheet, archived] : {std::pair{"01", "1"}, {"10", "10"}, {"A", "0"}, {" 3B", "3"}, {"", "0"}})
        EXPECT_EQ(fnArchiveSheetNo(sheet), archived) << sheet;
}

TEST_P(PartsListsTest, ArchivedSheetMovesInLabelOrderAndOtherSheetsStayLive)
{
    test::RecordingNotifier boxes;
    // Label B goes in before label A, so an archive order of A, B can't come from the insertion
    // order. The rows of sheet 02 and of drawing D2 check that both parts of the key limit the
    // move.
    addListRow("01", "P2", 2, "B");
    addListRow("01", "P1", 1, "A");
    addListRow("02", "P3", 3, "A");
    addListRow("01", "P4", 4, "A", "D2");
    EXPECT_TRUE(subArchivePartsList("D1", "01"));
    // The live sheet "01" is stored as "1" in the archive, the value fnArchiveSheetNo gives for
    // it, so the two databases can't be matched on the sheet text.
    EXPECT_EQ(partsList("ARCHDB"), (QStringList{"D1|1|P1|1|A", "D1|1|P2|2|B"}));
    EXPECT_EQ(partsList("PARTSDB"), (QStringList{"D1|02|P3|3|A", "D2|01|P4|4|A"}));
    EXPECT_TRUE(boxes.texts().isEmpty());

    // A sheet without a list writes nothing and shows nothing.
    EXPECT_TRUE(subArchivePartsList("D9", "01"));
    EXPECT_EQ(partsList("ARCHDB").size(), 2);
    EXPECT_TRUE(boxes.texts().isEmpty());

    // The parts editor's delete reaches every sheet of the number.
    EXPECT_TRUE(subDeletePartsList("D1"));
    EXPECT_EQ(partsList("PARTSDB"), QStringList{"D2|01|P4|4|A"});
}

TEST_P(PartsListsTest, ARowWhoseCopyFailsStaysInThePartsDatabase)
{
    // The case's database lacks the column SHEETNO: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    test::RecordingNotifier boxes;
    addListRow("01", "P1", 1, "A");
    // The archive's table is there but refuses rows: the copy fails and the row must stay.
    QString stored = "PARTSLISTBL";
    // The table name is held in a variable and quoted after this call because the stored name can
    // differ from the logical one: on PostgreSQL the parts tables are created under the names
    // ReturnSQLTableName returns.
    platform::DbConnection arch = connectionFor("ARCHDB", stored);
    ASSERT_TRUE(arch.exec(QStringLiteral("DROP TABLE %1").arg(arch.quoteName(stored))));
    // With DWGNO as its one column the new table can't take the sheet, part or quantity of a row.
    ASSERT_TRUE(arch.exec(
        QStringLiteral("CREATE TABLE %1 (%2 VARCHAR(5))").arg(arch.quoteName(stored), arch.quoteName("DWGNO"))));
    EXPECT_FALSE(subArchivePartsList("D1", "01"));
    EXPECT_EQ(partsList("PARTSDB"), QStringList{"D1|01|P1|1|A"});
    ASSERT_EQ(boxes.texts().size(), 1);
    // Just the start is compared, since the text that follows the heading depends on the failure.
    EXPECT_TRUE(boxes.texts().first().startsWith("An error occured\r\n"));
    EXPECT_EQ(boxes.asked().first().title, "Nimbra Error");
}

TEST_P(PartsListsTest, TreeGroupsMoveAndADuplicateIsWarnedAbout)
{
    test::RecordingNotifier boxes;
    // N2 of sheet 01 is already in the archive and N1 is not, so one call meets both a plain move
    // and a duplicate. The row of sheet 02 must not be touched.
    insertRow("MAIN", "TREEGROUP", {{"Dwgno", "D1"}, {"Sheetno", "01"}, {"Container", "N1"}});
    insertRow("MAIN", "TREEGROUP", {{"Dwgno", "D1"}, {"Sheetno", "01"}, {"Container", "N2"}});
    insertRow("MAIN", "TREEGROUP", {{"Dwgno", "D1"}, {"Sheetno", "02"}, {"Container", "N1"}});
    insertRow("ARCH", "TREEGROUP", {{"Dwgno", "D1"}, {"Sheetno", "01"}, {"Container", "N2"}});
    EXPECT_TRUE(subArchiveTreeGroups("D1", "01"));
    // The duplicate N2 leaves the main register as well, although no second copy is written, and
    // the call still returns true: a duplicate is a warning, not a failure.
    EXPECT_EQ(rowTexts("MAIN", "TREEGROUP", {"Dwgno", "Sheetno", "Container"}), QStringList{"D1|02|N1"});
    // The empty order makes rowTexts sort by the columns. By ID the N2 row, which was there before
    // the call, would come ahead of N1.
    EXPECT_EQ(rowTexts("ARCH", "TREEGROUP", {"Dwgno", "Sheetno", "Container"}, {}),
              (QStringList{"D1|01|N1", "D1|01|N2"}));
    EXPECT_EQ(boxes.texts(), QStringList{"DrawingD1 sht. 01 already in node"});
}

TEST_P(PartsListsTest, UpdateModesByCase)
{
    // rows is the whole list expected after the call and boxes the texts shown. The starting rows
    // are the same for each case: P1 twice with quantity 3 and label A, then P2 with quantity 1
    // and label B.
    struct Case {
        const char* mode;
        const char* part;
        int quantity;
        const char* label;
        QStringList rows;
        QStringList boxes;
    };
    // INC sets the quantity instead of adding to it, and on one row only: 3 becomes 5 and the twin
    // P1 keeps 3. REPLACE finds its row by label, so P9 takes the place of P2 under B. DEL removes
    // one of the twins and says so, but is silent for a part not on the list. Modes are
    // case-sensitive: "inc" changes nothing and still succeeds.
    const QList<Case> cases = {
        {"INC", "P1", 5, "A", {"01|P1|5|A", "01|P1|3|A", "01|P2|1|B"}, {}},
        {"REPLACE", "P9", 7, "B", {"01|P1|3|A", "01|P1|3|A", "01|P9|7|B"}, {}},
        {"DEL", "P1", 0, "", {"01|P1|3|A", "01|P2|1|B"}, {"Part number P1\r\nRemoved from Partslist"}},
        {"DEL", "P7", 0, "", {"01|P1|3|A", "01|P1|3|A", "01|P2|1|B"}, {}},
        {"inc", "P1", 5, "A", {"01|P1|3|A", "01|P1|3|A", "01|P2|1|B"}, {}},
        {"NEW", "P5", 6, "C", {"01|P1|3|A", "01|P1|3|A", "01|P2|1|B", "01|P5|6|C"}, {}},
        {"*DELETE*", "", 0, "", {}, {}},
    };
    for (const Case& c : cases) {
        test::RecordingNotifier boxes;
        QString stored = "PARTSLISTBL";
        platform::DbConnection parts = connectionFor("PARTSDB", stored);
        // The cases share one database, so the rows of the previous case have to go before the
        // three starting rows are added.
        ASSERT_TRUE(parts.exec(QStringLiteral("DELETE FROM %1").arg(parts.quoteName(stored))));
        addListRow("01", "P1", 3, "A");
        addListRow("01", "P1", 3, "A");
        addListRow("01", "P2", 1, "B");
        EXPECT_TRUE(subUpdatePartsList(c.part, c.quantity, "D1", "01", c.label, c.mode).ok()) << c.mode;
        EXPECT_EQ(rowTexts("PARTSDB", "PARTSLISTBL", {"Sheetno", "PartNo", "Quantity", "Dwlabel"}), c.rows) << c.mode;
        EXPECT_EQ(boxes.texts(), c.boxes) << c.mode;
    }
}

TEST_P(PartsListsTest, SavingAPartFillsGapsAndMakesItsGroup)
{
    // This group exists beforehand, so that a later save into it can show that its description and
    // prefix are kept.
    insertRow("PARTSDB", "GROUPTBL", {{"GroupName", "OLD"}, {"GroupDesc", "kept"}, {"Gpfix", "O-"}});
    PartRec p = part("P1", "Bolt", "NEWG");
    const Outcome<void> saved = fnSavePart(p, "MAIN");
    ASSERT_TRUE(saved.ok()) << saved.error().toStdString();
    // Part numbers are stored padded to 25 characters, here P1 and 23 blanks, so a comparison with
    // the bare number would fail.
    EXPECT_EQ(rowTexts("PARTSDB", "PARTS", {"PartNo", "DESC", "SupplierID", "Material", "Colour"}, "PartNo"),
              QStringList{QString("P1").leftJustified(25) + "|Bolt|N/S|steel|N/S"});
    EXPECT_EQ(rowTexts("PARTSDB", "GROUPTBL", {"GroupName", "GroupDesc", "Gpfix"}, "GroupName"),
              (QStringList{"NEWG|Auto created group|  ", "OLD|kept|O-"}));

    // The same part number again updates the row instead of adding one: a single row comes back,
    // with the new description, supplier and group, the group padded to 20 characters.
    PartRec same = part("P1", "Bolt M8", "OLD", "S1");
    ASSERT_TRUE(fnSavePart(same, "").ok());
    EXPECT_EQ(rowTexts("PARTSDB", "PARTS", {"DESC", "SupplierID", "Group"}, "PartNo"),
              QStringList{"Bolt M8|S1|" + QString("OLD").leftJustified(20)});
    EXPECT_EQ(rowTexts("PARTSDB", "GROUPTBL", {"GroupDesc"}, "GroupName"), (QStringList{"Auto created group", "kept"}));

    PartRec noDesc = part("P2", "", "G");
    // The gaps are filled in the caller's own record before the missing description is refused, so
    // SupplierID has changed even though no row was written.
    EXPECT_EQ(fnSavePart(noDesc, "MAIN").kind(), Fault::Refused);
    EXPECT_EQ(noDesc.SupplierID, "N/S");
    EXPECT_EQ(rowCount("PARTSDB", "PARTS"), 1);
}

TEST_P(PartsListsTest, ReadingAndArchivingParts)
{
    PartRec p = part("P1", "Bolt", "G");
    const Outcome<void> saved = fnSavePart(p, "MAIN");
    ASSERT_TRUE(saved.ok()) << saved.error().toStdString();

    // The record and the flag start with values that a blank part number could not produce, which
    // shows what the call touches: the record is reset, the flag is not.
    PartRec read = part("X", "x", "x");
    bool found = true;
    ASSERT_TRUE(fnReadPart("  ", read, found).ok());
    EXPECT_TRUE(found);  // left as it was
    // An emptied part number is 25 null characters, not an empty string, so isEmpty() is false for
    // it.
    EXPECT_EQ(read.PartNo, QString(25, QChar(0)));

    EXPECT_TRUE(fnArchivePart("P1"));
    EXPECT_EQ(rowCount("PARTSDB", "PARTS"), 0);
    EXPECT_EQ(rowTexts("ARCHDB", "PARTS", {"DESC"}, "PartNo"), QStringList{"Bolt"});

    // Only the archive holds it: with MapDwgToPartno it is found there and rewritten, but
    // nothing leaves the parts database.
    gudtServerSettings().MapDwgToPartno = true;
    EXPECT_FALSE(fnArchivePart("P1"));
    EXPECT_EQ(rowCount("ARCHDB", "PARTS"), 1);
    // The setting is shared, so it is switched off again before the last read, which must miss the
    // part although the archive still holds it.
    gudtServerSettings().MapDwgToPartno = false;
    found = true;
    ASSERT_TRUE(fnReadPart("P1", read, found).ok());
    EXPECT_FALSE(found);
}

TAVRO_INSTANTIATE_BACKENDS(PartsListsTest);

}  // namespace
}  // namespace tavro
