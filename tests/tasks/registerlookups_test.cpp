/*
 * Checks which stored document a lookup picks for a submission, which document gives the
 * submission its type, and how a Planning Portal reference is cut down to its number. The database
 * cases fill NEWMAIN through document(), with the submission's id in XNUSER1, and run on each
 * backend. The reference cases are plain text in and out and need no database.
 */
#include "intake/intakedb.h"
#include "support/statementfaults.h"
#include "tasks/registerlookups.h"

namespace tavro {
namespace {

class RegisterLookupsTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be tested for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        // fnFindSubRegisterDoc is given no column name, so the setting must name the column that
        // document() writes the id to.
        generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
    }
    void document(const char* dwgNo, const char* sheet, const char* ext, const char* type, const char* subId)
    {
        ASSERT_TRUE(insert(main(QStringLiteral("NEWMAIN")), {{QStringLiteral("DWGNO"), QString::fromUtf8(dwgNo)},
                                                             {QStringLiteral("SHEETNO"), QString::fromUtf8(sheet)},
                                                             {QStringLiteral("EXT"), QString::fromUtf8(ext)},
                                                             {QStringLiteral("DRGTYPE"), QString::fromUtf8(type)},
                                                             {QStringLiteral("XNUSER1"), QString::fromUtf8(subId)},
                                                             {QStringLiteral("DBSOURCE"), QStringLiteral("MAIN")}}));
    }
};

TEST_P(RegisterLookupsTest, FindRegisterDocByExtensionOrTypeTrimmed)
{
    // The case's database lacks the column NOSUCHCOLUMN: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    document("SUB1/A ", "AF", ".PDF", "FORM ", "S1");
    document("SUB1/C", "03", ".PDF", "PLAN", "S1");
    document("SUB1/D", "AF", ".DWG", "PLAN", "S1");
    const QString key = QStringLiteral("XNUSER1");
    struct Case {
        const char* type;
        const char* ext;
        bool mainSheet;
        const char* dwgNo;
    };
    // With mainSheet set, only a row on sheet "AF" will do: PLAN passes over SUB1/C on sheet 03
    // and gives SUB1/D. Without it, the first PLAN row, SUB1/C, is taken.
    const Case cases[] = {
        {"", ".PDF", true, "SUB1/A"},  // trimmed
        {"", ".xls", true, ""},       {"PLAN", "", false, "SUB1/C"},  // by type alone, first row
        {"PLAN", "", true, "SUB1/D"},  // the type's main sheet is "AF"
        {"NONE", "", false, ""},
    };
    for (const Case& c : cases) {
        const FoundRegisterDoc found = fnFindRegisterDoc(QStringLiteral("S1"), key, QString::fromUtf8(c.type),
                                                         QString::fromUtf8(c.ext), c.mainSheet);
        EXPECT_TRUE(found.failure.isEmpty()) << found.failure.toStdString();
        EXPECT_EQ(found.key.dwgNo, QString::fromUtf8(c.dwgNo)) << c.type << c.ext;
        // Finding no row is an ordinary answer: every part is empty and so is failure.
        if (found.key.dwgNo.isEmpty()) {
            EXPECT_TRUE(found.docType.isEmpty() && found.ext.isEmpty() && found.key.sheetNo.isEmpty());
        }
    }
    const FoundRegisterDoc form = fnFindRegisterDoc(QStringLiteral("S1"), key, {}, QStringLiteral(".PDF"), true);
    EXPECT_EQ(form.docType, QStringLiteral("FORM"));
    EXPECT_EQ(form.ext, QStringLiteral(".PDF"));
    // A refused statement fills failure, which is how a caller tells it from a submission with no
    // such document.
    EXPECT_FALSE(
        fnFindRegisterDoc(QStringLiteral("S1"), QStringLiteral("NOSUCHCOLUMN"), {}, QStringLiteral(".PDF"), true)
            .failure.isEmpty());
}

// The sheet is found in either workbook format (the template's decides the format a sheet is
// stored in).
TEST_P(RegisterLookupsTest, SubRegisterDocTypePrefersTheWorkbookWithAType)
{
    document("W1", "01", ".XLS", "FULL PLANS", "S1");
    document("F1", "AF", ".PDF", "BUILDING NOTICE", "S1");
    document("W2", "01", ".XLS", "", "S2");
    document("F2", "AF", ".PDF", "BUILDING NOTICE", "S2");
    document("W4", "01", ".XLSX", "REGULARISATION", "S4");
    document("F4", "AF", ".PDF", "BUILDING NOTICE", "S4");
    document("W5", "01", ".xlsx", "FULL PLANS", "S5");
    // S1 has both documents and the workbook's type wins. The workbook of S2 has a blank type, so
    // the form's is used. S3 has no documents and gets an empty type without a failure.
    const std::pair<const char*, const char*> cases[] = {
        {"S1", "FULL PLANS"}, {"S2", "BUILDING NOTICE"}, {"S3", ""}, {"S4", "REGULARISATION"}, {"S5", "FULL PLANS"}};
    for (const char* format : {"", ".XLS", ".xlsx"}) {
        templates().gudtSubTemplate.TEMPLATEFORMAT = QLatin1String(format);
        for (const auto& [subId, type] : cases) {
            const SubRegisterDocType found = fnFindSubRegisterDoc(QString::fromUtf8(subId));
            EXPECT_TRUE(found.failure.isEmpty());
            EXPECT_EQ(found.docType, QString::fromUtf8(type)) << subId << " " << format;
        }
    }
}

TAVRO_INSTANTIATE_BACKENDS(RegisterLookupsTest);

TEST(StripPPRef, PrefixAndLeadingZerosGo)
{
    // The number after the prefix loses its leading zeros, and anything from the first underscore
    // on is kept, so PP-0012_34_X gives 12_34_X. With no digits the number is 0, as in PP-ABC_1,
    // which gives 0_1. A reference without the prefix gives an empty string, which is still a
    // value.
    const std::pair<const char*, const char*> cases[] = {
        {"PP-00123", "123"},         {"pp-0042_A1", "42_A1"}, {"PP-", "0"},      {"123", ""},
        {"PP-0012_34_X", "12_34_X"}, {"PP-  7", "7"},         {"PP-12.5", "12"}, {"PP-ABC_1", "0_1"},
    };
    for (const auto& [ref, expected] : cases)
        EXPECT_EQ(fnStripPPRef(QString::fromUtf8(ref)), std::optional<QString>(QString::fromUtf8(expected))) << ref;
    // This number is too large for a 32-bit integer and gives no value at all, unlike the empty
    // string for a missing prefix.
    EXPECT_EQ(fnStripPPRef(QStringLiteral("PP-99999999999")), std::nullopt);
}

}  // namespace
}  // namespace tavro
