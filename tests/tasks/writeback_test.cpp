/*
 * Checks how the fields of an answer are written back to the submission's table row, to its
 * documents in the register and to named ranges in a workbook. The parameterised tests build an
 * answer with a small helper, set up the field map where it matters, call the write-back functions
 * and read the stored columns, error rows or log back. The field map, the general settings and the
 * workbook filler are shared by the whole process, so a test that changes them affects whatever
 * runs next until they are put back. The last test needs no database and drives a real office
 * against a workbook it has just created.
 */
#include "brokerdb.h"
#include "platform/settingsfile.h"
#include "platform/workbookfiller.h"
#include "support/recordingfiller.h"
#include "tasks/numberupdate.h"
#include "tasks/writeback.h"

namespace tavro {
namespace {

// Builds the answer from (field, value) pairs. The values go in as written, so an entity such as
// &amp; in a test is literal text and the checks expect it back unchanged.
CxXml answer(std::initializer_list<std::pair<const char*, const char*>> fields)
{
    CxXml xml = CxXml::loaded(QStringLiteral("Answer"), QString(), {});
    for (const auto& [name, value] : fields)
        xml.setField(QString::fromUtf8(name), QString::fromUtf8(value));
    return xml;
}

// Field-map rows as (XNFIELD, APPFIELD).
void mapXnFields(std::initializer_list<std::pair<const char*, const char*>> rows)
{
    // A reference to the shared map, not a copy: clearing and filling it changes what the
    // write-back functions see.
    QList<SubFieldRecord>& fields = fieldMaps().gudtSubFields;
    fields.clear();
    for (const auto& [xnField, appField] : rows) {
        SubFieldRecord f;
        // The number is taken before the row is appended, so it is the row's index from 0: the
        // first row becomes F0, the second F1.
        f.FIELDNO = qint32(fields.size());
        f.FIELDNAME = QStringLiteral("F%1").arg(f.FIELDNO);
        f.XNFIELD = QString::fromUtf8(xnField);
        f.APPFIELD = QString::fromUtf8(appField);
        fields << f;
    }
}

class WriteBackTest : public test::BrokerDbTest {};

// The calls build on one row, S1, so their order matters: the partial update is checked against
// what the insert stored, and the APPNO-only update against what the partial one left.
TEST_P(WriteBackTest, SubTableTakesWhatTheAnswerNames)
{
    // No row yet: one is added under the submission's own id, whatever SUBID the answer holds.
    ASSERT_TRUE(subUpdateSubTable(QStringLiteral("S1"),
                                  answer({{"SUBID", "OTHER"},
                                          {"APPNO", "BC/1"},
                                          {"Applicant", "Ann &amp; Bob"},
                                          {"PLOTS", "12"},
                                          {"PAID", "True"}}),
                                  false)
                    .ok());
    EXPECT_EQ(subValue("SUBID"), QStringLiteral("S1"));
    EXPECT_EQ(subValue("APPNO"), QStringLiteral("BC/1"));
    // The answer spells the field "Applicant" and the value still reaches APPLICANT, so field
    // names match whatever their case.
    EXPECT_EQ(subValue("APPLICANT"), QStringLiteral("Ann &amp; Bob"));
    EXPECT_EQ(subValue("PLOTS"), QStringLiteral("12"));
    // The text "True" is stored as -1 in this column, not as 1 or as the word.
    EXPECT_EQ(subValue("PAID"), QStringLiteral("-1"));
    // The lookup helper gives "<0 rows>" when nothing matches, which shows that the answer's SUBID
    // made no row of its own.
    EXPECT_EQ(value(subTable(), "SUBID", "SUBID", QStringLiteral("OTHER")), QStringLiteral("<0 rows>"));

    // Columns the answer lacks stay as they are, without an error row; refused values are
    // recorded one by one and the other columns still written.
    ASSERT_TRUE(
        subUpdateSubTable(
            QStringLiteral("S1"),
            answer({{"APPNO", "BC/2"}, {"PLOTS", "many"}, {"APPLICANT", "A name much longer than thirty characters"}}),
            false)
            .ok());
    EXPECT_EQ(subValue("APPNO"), QStringLiteral("BC/2"));
    // The new name has 41 characters and is refused whole, not cut to fit, so the earlier value
    // stays.
    EXPECT_EQ(subValue("APPLICANT"), QStringLiteral("Ann &amp; Bob"));
    EXPECT_EQ(subValue("PLOTS"), QStringLiteral("12"));
    EXPECT_EQ(subValue("PAID"), QStringLiteral("-1"));
    const QStringList errors = errorRows();
    // Two rows for two refused values, APPLICANT and PLOTS. PAID is also missing from this answer
    // but must not add a third.
    ASSERT_EQ(errors.size(), 2) << errors.join('\n').toStdString();
    for (const char* column : {"APPLICANT", "PLOTS"}) {
        // Looks for each column's row wherever it stands, so the order of the error rows doesn't
        // matter. Only the start and the end of the text are compared; the part between them is
        // left open.
        const bool found = std::any_of(errors.begin(), errors.end(), [column](const QString& row) {
            return row.startsWith(QStringLiteral("SAVECXXML|Unable to Update all fields - "))
                   && row.endsWith(QStringLiteral(" - %1|Ignored - field left blank -|S1").arg(QLatin1String(column)));
        });
        EXPECT_TRUE(found) << column << ": " << errors.join('\n').toStdString();
    }

    // APPNO-only: nothing but APPNO changes, and the value is taken as it comes.
    ASSERT_TRUE(
        subUpdateSubTable(QStringLiteral("S1"), answer({{"APPNO", "BC/&amp;3"}, {"APPLICANT", "New"}}), true).ok());
    EXPECT_EQ(subValue("APPNO"), QStringLiteral("BC/&amp;3"));
    // The answer did hold a new APPLICANT; the flag alone keeps it out.
    EXPECT_EQ(subValue("APPLICANT"), QStringLiteral("Ann &amp; Bob"));
    EXPECT_TRUE(loggedText().contains(QStringLiteral("Updating Subtable|Completed Updating Subtable")));

    // A table that is not there is the caller's failure.
    generalSettings().gstrTavroSubTable = QStringLiteral("NoSuchTable");
    // Kept to the end because the changed setting would send later calls in this body to the
    // missing table too.
    EXPECT_FALSE(subUpdateSubTable(QStringLiteral("S1"), answer({{"APPNO", "x"}}), false).ok());
}

TEST_P(WriteBackTest, DocumentListIsTheMainRegistersInNumberOrder)
{
    // Added out of number order, and with D9 under another submission, so that both the sorting
    // and the filter on the submission show in the result.
    document("D2", "01", ".XLS", "T", "S1");
    document("D1", "AF", ".PDF", "T", "S1");
    document("D3", "02", ".PDF", "T", "S1");
    document("D9", "01", ".PDF", "T", "S2");
    const Outcome<SubDocList> list = subGetSubDocList(QStringLiteral("S1"));
    ASSERT_TRUE(list.ok()) << list.error().toStdString();
    // The lists count from 1: slot 0 is blank and three documents fill slots 1 to 3, so each list
    // has four entries and the upper bound is 3.
    EXPECT_EQ(list->upperBound(), 3);
    EXPECT_EQ(list->dwgNos, (QStringList{"", "D1", "D2", "D3"}));
    // The lists run in parallel: index 1 is D1 with sheet AF, index 2 is D2 with sheet 01.
    EXPECT_EQ(list->sheetNos, (QStringList{"", "AF", "01", "02"}));
    EXPECT_EQ(list->registers, (QStringList{"", "MAIN", "MAIN", "MAIN"}));

    const Outcome<SubDocList> none = subGetSubDocList(QStringLiteral("S7"));
    ASSERT_TRUE(none.ok());
    // No documents is a success, not an error: only the blank slot 0 remains, and a loop from 1 to
    // the upper bound does nothing.
    EXPECT_EQ(none->upperBound(), 0);
    EXPECT_EQ(none->dwgNos, QStringList{QString()});

    // A setting that names no column never reaches a statement.
    generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1\" OR 1=1 --");
    EXPECT_FALSE(subGetSubDocList(QStringLiteral("S1")).ok());
}

TEST_P(WriteBackTest, DocumentTakesTheMappedFieldsAndBothIds)
{
    // One run: how many map rows are kept, the APPNO-only flag, and what XNUSER3 to XNUSER6 must
    // hold afterwards.
    struct Case {
        const char* name;
        int mapRows;
        bool appNoOnly;
        const char* user3;  // first map row: never used
        const char* user4;  // APPLICANT
        const char* user5;  // APPNO
        const char* user6;  // last map row: never used
    };
    // The first and last map rows are skipped, so four rows leave the middle two in use. With two
    // rows, XNUSER3 is the first and XNUSER4 the last, and no mapped field is written.
    const Case cases[] = {
        {"full", 4, false, "", "Ann &amp; Bob", "BC/1", ""},
        {"APPNO only", 4, true, "", "", "BC/1", ""},
        {"two map rows", 2, false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        const QString dwg = QString::fromUtf8(c.name);
        // Each case gets its own document, so nothing carries over, and it starts with old ids so
        // that the checks on XNUSER1 and XNUSER2 prove an overwrite.
        document(dwg, "01", ".PDF", "T", "OLDSUB", "OLDBC");
        mapXnFields({{"XNUSER3", "APPLICANT"}, {"XNUSER4", "APPLICANT"}, {"XNUSER5", "APPNO"}, {"XNUSER6", "APPNO"}});
        fieldMaps().gudtSubFields = fieldMaps().gudtSubFields.mid(0, c.mapRows);
        const CxXml xml = answer({{"APPNO", "BC/1"}, {"APPLICANT", "Ann &amp; Bob"}});
        ASSERT_TRUE(subUpdateSubDocValues(dwg, QStringLiteral("01"), QStringLiteral("MAIN"), QStringLiteral("S1"),
                                          QStringLiteral("BC/9"), xml, c.appNoOnly)
                        .ok())
            << c.name;
        EXPECT_EQ(docValue("XNUSER1", dwg), QStringLiteral("S1")) << c.name;
        // The BC number passed as an argument (BC/9) differs on purpose from the answer's APPNO
        // (BC/1): XNUSER2 must take the argument and XNUSER5 the answer. Both ids are written in
        // every case, even when the map yields nothing.
        EXPECT_EQ(docValue("XNUSER2", dwg), QStringLiteral("BC/9")) << c.name;
        EXPECT_EQ(docValue("XNUSER3", dwg), QString::fromUtf8(c.user3)) << c.name;
        EXPECT_EQ(docValue("XNUSER4", dwg), QString::fromUtf8(c.user4)) << c.name;
        EXPECT_EQ(docValue("XNUSER5", dwg), QString::fromUtf8(c.user5)) << c.name;
        EXPECT_EQ(docValue("XNUSER6", dwg), QString::fromUtf8(c.user6)) << c.name;
    }
    // A document not in the register is passed over.
    EXPECT_TRUE(subUpdateSubDocValues(QStringLiteral("NONE"), QStringLiteral("01"), QStringLiteral("MAIN"),
                                      QStringLiteral("S1"), QStringLiteral("BC/9"), answer({}), false)
                    .ok());
    // A document the register refuses to save is the failure, by its number.
    document("LOCKED", "01", ".PDF", "T", "S1");
    // The document exists and can be found; only saving it fails, which sets this case apart from
    // the unknown document above.
    ASSERT_TRUE(refuseSaving(QStringLiteral("LOCKED")));
    const Outcome<void> refused =
        subUpdateSubDocValues(QStringLiteral("LOCKED"), QStringLiteral("01"), QStringLiteral("MAIN"),
                              QStringLiteral("S1"), QStringLiteral("BC/9"), answer({}), false);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().contains(QStringLiteral("D=LOCKED Sht=01"))) << refused.error().toStdString();
}

TEST_P(WriteBackTest, ARegisterThatCannotBeReadFailsTheDocumentInsteadOfPassingItOver)
{
    // Passing it over would let the task move BCREF on with the document still on the old number.
    const QList<std::pair<const char*, std::function<Outcome<void>(const QString&)>>> writers = {
        {"subUpdateSubDocValues",
         [](const QString& reg) {
             return subUpdateSubDocValues(QStringLiteral("D1"), QStringLiteral("01"), reg, QStringLiteral("S1"),
                                          QStringLiteral("BC/9"), answer({}), false);
         }},
        {"subUpdateSubDocID",
         [](const QString& reg) {
             return subUpdateSubDocID(QStringLiteral("D1"), QStringLiteral("01"), reg, QStringLiteral("S1"),
                                      QStringLiteral("BC/9"));
         }},
    };
    test::RecordingNotifier boxes;
    // Both writers must draw the same line: a document missing from a readable register is a
    // success, a register that can't be read is a failure.
    for (const auto& [name, write] : writers) {
        EXPECT_TRUE(write(QStringLiteral("MAIN")).ok()) << name;  // not there: passed over
        const Outcome<void> unread = write(QStringLiteral("NOREG"));
        ASSERT_FALSE(unread.ok()) << name;
        // The error names the document and sheet first and then the step that failed, so the
        // caller can tell which document was left behind.
        EXPECT_TRUE(unread.error().startsWith(QStringLiteral("D=D1 Sht=01:ReadRdb:"))) << unread.error().toStdString();
    }
}

// GoogleTest runs the TEST_P bodies only through an instantiation, so each parameterised fixture
// here needs its own.
TAVRO_INSTANTIATE_BACKENDS(WriteBackTest);

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

class WorkbookWriteBackTest : public test::BrokerDbTest {
protected:
    void TearDown() override
    {
        // The filler is set for the whole process; taking it out here keeps a recording one from
        // reaching later tests, even when an assertion ended the test early.
        platform::setWorkbookFiller(nullptr);
        BrokerDbTest::TearDown();
    }
    void namedMap()
    {
        // For a workbook, FIELDNAME is the name of the range and APPFIELD the answer's field.
        // Unlike the document columns, the first and last rows count here: BcRef and Plots are
        // both expected in the fill.
        mapXnFields({{"", "APPNO"}, {"XNUSER4", "APPLICANT"}, {"", "MISSING"}, {"", "PLOTS"}});
        QList<SubFieldRecord>& fields = fieldMaps().gudtSubFields;
        const char* names[] = {"BcRef", "Applicant", "Missing", "Plots"};
        // Replaces the F0 to F3 names given by the map helper. The names go by position, so the
        // two lists must stay the same length and in the same order.
        for (int i = 0; i < fields.size(); ++i)
            fields[i].FIELDNAME = QString::fromUtf8(names[i]);
    }
};

// Five documents and six calls must lead to a single fill; each of the others fails exactly one
// condition.
TEST_P(WorkbookWriteBackTest, OnlyAnUnissuedSubmissionSheetIsFilled)
{
    // The filler itself is handed over to the platform, so the test keeps a shared hold on its
    // state to read the recorded fills afterwards.
    auto filler = std::make_shared<test::RecordingFiller::State>();
    const auto& fills = filler->fills;
    platform::setWorkbookFiller(std::make_unique<test::RecordingFiller>(filler));
    namedMap();
    ASSERT_TRUE(central.write(QStringLiteral("open.XLS"), "x"));
    // These three have a workbook on disk as well, so a missing file can't be why they are left
    // alone: the issued status, the lower-case extension or the other file type must be.
    for (const char* name : {"issued", "lower", "pdf"})
        ASSERT_TRUE(central.write(QString::fromUtf8(name) + QStringLiteral(".XLS"), "x"));
    const QString base = central.path() + QLatin1Char('/');
    // The stored path has no extension; the document's own is added to it, so open and .XLS give
    // open.XLS.
    document(QStringLiteral("OPEN"), QStringLiteral("01"), QStringLiteral(".XLS"), QStringLiteral("T"),
             QStringLiteral("S1"), {}, QStringLiteral("PENDING"), base + QStringLiteral("open"));
    document(QStringLiteral("ISSUED"), QStringLiteral("01"), QStringLiteral(".XLS"), QStringLiteral("T"),
             QStringLiteral("S1"), {}, QStringLiteral("ISSUED"), base + QStringLiteral("issued"));
    // The extension is compared with its case: .xls doesn't count as .XLS.
    document(QStringLiteral("LOWER"), QStringLiteral("01"), QStringLiteral(".xls"), QStringLiteral("T"),
             QStringLiteral("S1"), {}, {}, base + QStringLiteral("lower"));
    document(QStringLiteral("PDF"), QStringLiteral("01"), QStringLiteral(".PDF"), QStringLiteral("T"),
             QStringLiteral("S1"), {}, {}, base + QStringLiteral("pdf"));
    // No file is made for this one. The update still succeeds, and the absence is only noted in
    // the log.
    document(QStringLiteral("GONE"), QStringLiteral("01"), QStringLiteral(".XLS"), QStringLiteral("T"),
             QStringLiteral("S1"), {}, {}, base + QStringLiteral("gone"));
    const CxXml xml = answer({{"APPNO", "BC/1"}, {"APPLICANT", "Ann &amp; Bob &#163;5"}, {"PLOTS", "3"}});
    for (const char* dwg : {"OPEN", "ISSUED", "LOWER", "PDF", "GONE"})
        ASSERT_TRUE(subUpdateSubDocValues(QString::fromUtf8(dwg), QStringLiteral("01"), QStringLiteral("MAIN"),
                                          QStringLiteral("S1"), QStringLiteral("BC/1"), xml, false)
                        .ok());
    // The same sheet again with the APPNO-only flag, which must not fill the workbook a second
    // time.
    ASSERT_TRUE(subUpdateSubDocValues(QStringLiteral("OPEN"), QStringLiteral("01"), QStringLiteral("MAIN"),
                                      QStringLiteral("S1"), QStringLiteral("BC/1"), xml, true)
                    .ok());
    ASSERT_EQ(fills.size(), 1);
    EXPECT_EQ(fills[0].first, base + QStringLiteral("open.XLS"));
    // The value as the answer holds it (the broker decoded it once), as the table and the
    // documents take it; a name the answer lacks is left out.
    EXPECT_EQ(fills[0].second,
              (platform::WorkbookValues{{"BcRef", "BC/1"}, {"Applicant", "Ann &amp; Bob &#163;5"}, {"Plots", "3"}}));
    EXPECT_TRUE(logged.contains(QStringLiteral("XL File didnt exist ") + base + QStringLiteral("gone.XLS")));
    EXPECT_TRUE(loggedText().contains(
        QStringLiteral("Sheet Count=1|About to save spreadsheet|About to close spreadsheet|Spreadsheet done")));
}

TAVRO_INSTANTIATE_BACKENDS(WorkbookWriteBackTest);

TEST(WorkbookWriteBackRealOffice, TheOfficeFillsTheNamedRangesOfARealWorkbook)
{
    if (!test::requireOffice())
        GTEST_SKIP() << "no office for the workbook filler";
    // Gives the office far more time to start than a test would normally need; the setting is
    // removed again below.
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Limits/WorkbookStartSeconds"), 600));
    platform::setWorkbookFiller(nullptr);
    resetFieldMaps();
    const char* rows[][2] = {
        {"BcRef", "APPNO"}, {"Applicant", "APPLICANT"}, {"Missing", "MISSING"}, {"Plots", "PLOTS"}};
    fieldMaps().gudtSubFields.clear();
    for (const auto& row : rows) {
        SubFieldRecord f;
        f.FIELDNAME = QString::fromUtf8(row[0]);
        f.APPFIELD = QString::fromUtf8(row[1]);
        fieldMaps().gudtSubFields << f;
    }
    test::TempDir central;
    const QString book = central.file(QStringLiteral("sheet.XLS"));
    platform::WorkbookLayout layout;
    layout.sheets = {QStringLiteral("Main"), QStringLiteral("Extra")};
    // The second value is the scope: empty makes the name known to the whole workbook, while Plots
    // belongs to the sheet Extra alone.
    layout.names = {{QStringLiteral("BcRef"), {}, QStringLiteral("$Main.$A$1")},
                    {QStringLiteral("Applicant"), {}, QStringLiteral("$Main.$A$2")},
                    {QStringLiteral("Plots"), QStringLiteral("Extra"), QStringLiteral("$Extra.$A$1")}};
    ASSERT_TRUE(platform::installedWorkbookFiller().create(book, layout).ok());
    // MISSING is in the map but neither in the answer nor in the workbook, and the fill must still
    // succeed.
    EXPECT_TRUE(
        subUpdateXLSubmissionDoc(book, answer({{"APPNO", "BC/0001"}, {"APPLICANT", "Ann &amp; Bob"}, {"PLOTS", "7"}}))
            .ok());
    const auto read = platform::installedWorkbookFiller().read(
        book, {QStringLiteral("BcRef"), QStringLiteral("Applicant"), QStringLiteral("Plots")});
    // The office is ended and the setting removed before the read is checked, because a failed
    // ASSERT leaves the test at once and would skip both.
    platform::endWorkbookFiller();
    ASSERT_TRUE(platform::SettingsFile::remove(QStringLiteral("Limits/WorkbookStartSeconds")));
    ASSERT_TRUE(read.ok()) << read.error().toStdString();
    // One entry per sheet, in layout order: 0 is Main, 1 is Extra.
    ASSERT_EQ(read->size(), 2);
    // A name that isn't there comes back as a null pointer, so this has to stop the test before
    // the next line dereferences it.
    ASSERT_NE(read->at(0).find(QStringLiteral("BcRef")), nullptr);
    EXPECT_EQ(read->at(0).find(QStringLiteral("BcRef"))->text, QStringLiteral("BC/0001"));
    EXPECT_EQ(read->at(0).find(QStringLiteral("Applicant"))->text, QStringLiteral("Ann &amp; Bob"));
    // A name scoped to one sheet must not show up on the other.
    EXPECT_EQ(read->at(0).find(QStringLiteral("Plots")), nullptr);
    ASSERT_NE(read->at(1).find(QStringLiteral("Plots")), nullptr);
    EXPECT_EQ(read->at(1).find(QStringLiteral("Plots"))->text, QStringLiteral("7"));
    // This test has no fixture to tidy up after it, so it puts the shared map back itself.
    resetFieldMaps();
}

}  // namespace
}  // namespace tavro
