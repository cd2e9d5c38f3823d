// Reading documents of the register, on both backends.
#include "datalayer/serversettings.h"
#include "register/readdoc.h"
#include "support/data/registerdb.h"

namespace tavro {
namespace {

using test::ColumnValues;

// Rows go into NEWMAIN of a chosen register with raw values, and ReadRdb turns them into a
// DocumentRec. The tests check three results side by side: the record, the register name that
// ReadRdb rewrites in the caller's variable, and the boxes shown. The workflow reader and the
// settings are shared state outside the fixture.
class ReadDocTest : public test::RegisterTest {
protected:
    void TearDown() override
    {
        // The reader installed by a test outlives that test, so it is cleared here; otherwise
        // later tests could get its workflow ids.
        setWorkflowDocIdsReader({});
        test::RegisterTest::TearDown();
    }

    void addDoc(const QString& logical, const ColumnValues& extra)
    {
        // extra is appended, not merged, so it must not name one of these four columns again: the
        // insert would then list the column twice.
        ColumnValues values = {{"DWGNO", "D1"}, {"SHEETNO", "1"}, {"REV", 5}, {"ARCHIVE", 0}};
        values += extra;
        insertRow(logical, "NEWMAIN", values);
    }
};

TEST_P(ReadDocTest, RowValuesAreCleanedAsTheRegisterReadsThem)
{
    test::RecordingNotifier boxes;
    addDoc("MAIN", {{"TITLE", "  Plan  "},
                    {"ISSUE", " issued "},
                    {"CHECKED", " x "},
                    {"APPROVED", "no"},
                    {"FILEDESC", "/reg/P1/D1_01_05 "},
                    {"EXT", ".PDF"},
                    {"MOD1", "kept"},
                    {"TIMETAKEN", QVariant()},
                    {"NOSHEET", QVariant()}});
    // A blank register name means MAIN, and ReadRdb writes that name back into this variable.
    QString reg = "  ";
    const Outcome<std::optional<DocumentRec>> read =
        ReadRdb(" d1 ", "1 ", reg);  // text compared without regard to case
    ASSERT_TRUE(read.ok() && read->has_value());
    const DocumentRec& doc = **read;
    EXPECT_EQ(reg, "MAIN");
    EXPECT_EQ(doc.DBSOURCE, "MAIN");
    EXPECT_EQ(doc.DWGNO, "D1");
    EXPECT_EQ(doc.TITLE, "Plan");
    EXPECT_EQ(doc.ISSUE, "ISSUED");
    // Cleaning differs by field: TITLE is trimmed, ISSUE is trimmed and put in capitals, and
    // CHECKED keeps its blanks.
    EXPECT_EQ(doc.CHECKED, " x ");
    EXPECT_EQ(doc.APPROVED, "Not Approved");
    EXPECT_EQ(doc.REVDESCRIPTION, "05");
    EXPECT_EQ(doc.DATE, QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
    // The path is the trimmed FILEDESC followed by EXT. Without the trimming a blank would stand
    // before ".PDF".
    EXPECT_EQ(doc.FILEPATH, "/reg/P1/D1_01_05.PDF");
    EXPECT_EQ(doc.UI, 0);
    // The row holds "kept" in MOD1, yet the record comes back without it.
    EXPECT_TRUE(doc.MOD1.isEmpty());
    EXPECT_EQ(doc.TIMETAKEN, 0.0);
    EXPECT_TRUE(doc.ACTIVEWFID.isEmpty());
    // The nulls in TIMETAKEN and NOSHEET are accepted silently, unlike a null REV, which a later
    // test shows being reported.
    EXPECT_TRUE(boxes.asked().isEmpty()) << boxes.texts().join('\n').toStdString();
}

TEST_P(ReadDocTest, DerivedFieldsByCase)
{
    struct Case {
        int rev;
        QVariant revDescription;
        QVariant approved;
        const char* wantRev;
        const char* wantApproved;
    };
    // A null, empty or blank revision description is replaced by REV in at least two digits: 5
    // gives "05" and 0 gives "00", while -1 stays "-1". Existing text such as "B~old" is kept.
    // APPROVED becomes "Not Approved" for null, empty text and "no" in any case; "Yes" passes
    // through.
    const Case cases[] = {
        {5, QVariant(), "NO", "05", "Not Approved"},
        {10, "", "", "10", "Not Approved"},
        {0, " ", "Yes", "00", "Yes"},
        {-1, QVariant(), QVariant(), "-1", "Not Approved"},
        {3, "B~old", "nO", "B~old", "Not Approved"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Numbers C1 to C5 keep the cases apart, as their rows stay together in one table.
        const QString dwg = QStringLiteral("C%1").arg(++n);
        insertRow("MAIN", "NEWMAIN",
                  {{"DWGNO", dwg},
                   {"SHEETNO", "1"},
                   {"REV", c.rev},
                   {"REVDESCRIPTION", c.revDescription},
                   {"APPROVED", c.approved},
                   {"ARCHIVE", 0}});
        // This name stands for MAIN, where the row was just inserted.
        QString reg = "IMPORT";
        const Outcome<std::optional<DocumentRec>> read = ReadRdb(dwg, "1", reg);
        ASSERT_TRUE(read.ok() && read->has_value()) << dwg.toStdString();
        EXPECT_EQ((*read)->REVDESCRIPTION, c.wantRev) << dwg.toStdString();
        EXPECT_EQ((*read)->APPROVED, c.wantApproved) << dwg.toStdString();
    }
}

TEST_P(ReadDocTest, RegisterNamesAndMissingRows)
{
    test::RecordingNotifier boxes;
    addDoc("ARCH", {{"TITLE", "archived"}});
    struct Case {
        const char* name;
        const char* normalised;
        bool found;
        bool box;
    };
    // Names are trimmed but keep their case, so " archdb " becomes "archdb" and still reaches the
    // row in ARCH. An empty name and "IMPORT" turn into MAIN, which has no D1 here. Lower-case
    // "import" is not mapped and can't be read, so it fails with a box; SCAN can be read and is
    // merely empty.
    const Case cases[] = {
        {"ARCH", "ARCH", true, false},    {" archdb ", "archdb", true, false}, {"", "MAIN", false, false},
        {"IMPORT", "MAIN", false, false}, {"import", "import", false, true},   {"SCAN", "SCAN", false, false},
    };
    for (const Case& c : cases) {
        boxes.clear();
        QString reg = c.name;
        const Outcome<std::optional<DocumentRec>> read = ReadRdb("D1", "1", reg);
        // The name is checked before the result because it is rewritten even when the read then
        // fails.
        EXPECT_EQ(reg, c.normalised) << c.name;
        // A register that can't be read is a failure, never a missing row.
        ASSERT_EQ(read.ok(), !c.box) << c.name;
        ASSERT_EQ(boxes.asked().size(), c.box ? 1 : 0) << c.name;
        if (c.box) {
            EXPECT_TRUE(boxes.asked().front().text.startsWith("ReadRdb:"));
            EXPECT_EQ(boxes.asked().front().title, "Database Read Error");
            EXPECT_EQ(read.kind(), Fault::Database) << c.name;
            EXPECT_TRUE(read.error().startsWith("ReadRdb:")) << c.name;
            // A failed Outcome holds no optional to look into, so the checks below must be
            // skipped.
            continue;
        }
        ASSERT_EQ(read->has_value(), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ((*read)->TITLE, "archived") << c.name;
            EXPECT_EQ((*read)->DBSOURCE, c.normalised);
        }
    }
}

TEST_P(ReadDocTest, ValueThatDoesNotConvertIsReportedAndTheRowStillRead)
{
    test::RecordingNotifier boxes;
    // REV is null, which has no integer value: the field stays 0, one box reports it, and the
    // fields that do convert, such as TITLE, still arrive.
    insertRow("MAIN", "NEWMAIN",
              {{"DWGNO", "N1"}, {"SHEETNO", "1"}, {"REV", QVariant()}, {"ARCHIVE", 0}, {"TITLE", "t"}});
    QString reg = "MAIN";
    const Outcome<std::optional<DocumentRec>> read = ReadRdb("N1", "1", reg);
    ASSERT_TRUE(read.ok() && read->has_value());
    EXPECT_EQ((*read)->TITLE, "t");
    EXPECT_EQ((*read)->REV, 0);
    EXPECT_EQ(boxes.texts(), QStringList{"ReadRdb:Invalid use of Null"});
}

TEST_P(ReadDocTest, WorkflowIdsOnlyWithTheSettingAndNotFromTheScanRegister)
{
    // Both registers hold the same drawing and sheet, so the reader would return "12;15" for
    // either. An empty result for SCAN therefore comes from the register, not from the key.
    addDoc("MAIN", {});
    addDoc("SCAN", {});
    // The lambda captures nothing, so it stays valid after the test body ends and until TearDown
    // clears it.
    setWorkflowDocIdsReader(
        [](const DocumentRec& d) { return d.DWGNO == "D1" && d.SHEETNO == "1" ? QStringLiteral("12;15") : QString(); });
    struct Case {
        bool setting;
        const char* reg;
        const char* want;
    };
    for (const Case& c : {Case{false, "MAIN", ""}, Case{true, "MAIN", "12;15"}, Case{true, "SCAN", ""}}) {
        gudtServerSettings().Workflow = c.setting;
        QString reg = c.reg;
        const Outcome<std::optional<DocumentRec>> read = ReadRdb("D1", "1", reg);
        ASSERT_TRUE(read.ok() && read->has_value());
        EXPECT_EQ((*read)->ACTIVEWFID, c.want) << c.reg << c.setting;
    }
}

TEST(DocDates, OnlyTheZeroDateIsDefaulted)
{
    // ISSDATE is left as a new record has it, so one call shows both sides: the zero date becomes
    // 1 January 1900 and the date set here stays.
    DocumentRec doc;
    doc.DATE = QDateTime(QDate(2024, 5, 17), QTime(9, 0));
    subDefaultDocDates(doc);
    EXPECT_EQ(doc.DATE, QDateTime(QDate(2024, 5, 17), QTime(9, 0)));
    EXPECT_EQ(doc.ISSDATE, QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
}

// The TEST_P cases need this line to run on the backends; the DocDates test is a plain TEST that
// uses no database and runs once.
TAVRO_INSTANTIATE_BACKENDS(ReadDocTest);

}  // namespace
}  // namespace tavro
