// The register settings read from SERVERSETTINGS, on both database kinds.
#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/localconfig.h"
#include "datalayer/serversettings.h"
#include "support/data/schemachecks.h"
#include "support/data/workstation.h"
#include "support/statementfaults.h"
#include "support/testsupport.h"

#include <QFile>

namespace tavro {
namespace {

// A case builds the table SERVERSETTINGS in the layout it needs, inserts rows, calls
// LoadServerSettings and then compares the filled record and the recorded message boxes. The
// record from gudtServerSettings() is shared program-wide, so a case that expects a field to be
// kept or cleared presets it, which tells a field left alone from one written by the load.
class ServerSettingsTest : public test::WorkstationTest {
protected:
    void SetUp() override
    {
        // The call names BackendTest and so passes over any SetUp of the direct base
        // WorkstationTest; the settings this suite needs are made at the end of this method.
        BackendTest::SetUp();
        // A skip or a fatal failure only returns from the base's SetUp, so it has to be asked for
        // here before the backend is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // XNPRO is the edition that reads the parts switch; the case on missing columns changes it
        // to XNCORE to see the other branch.
        localConfig().gstrProductType = QStringLiteral("XNPRO");
        test::useTestDatabase(backendDb(), dir.path(), Conn::Main);
    }

    void createStandardTable()
    {
        // Taking the declaration from the register's schema keeps the tests on the real column
        // names and types. A failed ASSERT leaves only this helper, not the calling case.
        const auto table = test::declaredTable(registerSchema(RegisterDb::Main), QStringLiteral("SERVERSETTINGS"));
        ASSERT_TRUE(db().createTable(table));
    }

    // Inserts a row; the columns not named stay without a value.
    void insert(const QVariantMap& values)
    {
        // The three lists grow in step, in the map's key order, so each mark is bound to the value
        // of its own column. IssuePrefix, MultiEdit and PartsEnabled, for example, give three
        // quoted names, the marks ?,?,? and three values. An empty map would leave both
        // parentheses empty, so callers name at least one column.
        QStringList names;
        QStringList marks;
        QVariantList list;
        for (auto it = values.begin(); it != values.end(); ++it) {
            names << db().quoteName(it.key());
            marks << QStringLiteral("?");
            list << it.value();
        }
        ASSERT_TRUE(db().exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(db().quoteName(QStringLiteral("SERVERSETTINGS")), names.join(QLatin1Char(',')),
                                       marks.join(QLatin1Char(','))),
                              list))
            << db().lastError().text.toStdString();
    }

    // Every column with a value, so that no conversion complains.
    static QVariantMap fullRow()
    {
        // The columns partslistsheet and PrinterFont are left out on purpose: they are read as
        // trimmed texts, for which a missing value raises no message. A case changes or removes
        // single entries before inserting.
        QVariantMap row;
        for (const char* flag :
             {"RealNames", "WindowsLogin", "MapDwgToPartno", "MapShortDwgToPartno", "Developmentrevisions",
              "PartsEnabled", "ApprovalRequiresChange", "groupnopartprefix", "PartsFromReg", "Owners", "WORKFLOW",
              "ProjectSecurity", "DocumentSecurity", "MultiEdit", "ViewWhileEdit", "ForceRefIssue"})
            row[QLatin1String(flag)] = 0;
        for (const char* text : {"MailPrefix", "ChangeReqPrefix", "ChangeNotePrefix", "TransPrefix", "IssuePrefix",
                                 "ScanPrefix", "ChangeRequestWorkPath", "InternalDocFormat", "PrinterFontSize"})
            row[QLatin1String(text)] = QStringLiteral("");
        // This flag is stored as a word, not as a number like the flags above, so it goes through
        // the text branch of the Boolean conversion.
        row[QStringLiteral("NamedPlots")] = QStringLiteral("False");
        return row;
    }

    // Members are destroyed in reverse order, so the folder outlives the notifier and the guard.
    test::TempDir dir;
    test::RecordingNotifier boxes;
    test::EndGuard guard;
};

TEST_P(ServerSettingsTest, ConvertsEachKindOfColumn)
{
    createStandardTable();
    QVariantMap row = fullRow();
    // Flags are given as -1 here and as 5 below, and both must read as true; RealNames keeps the 0
    // of fullRow() as the counter-check.
    row[QStringLiteral("Owners")] = -1;
    row[QStringLiteral("WORKFLOW")] = 5;  // any non-zero number is true
    row[QStringLiteral("PartsEnabled")] = -1;
    row[QStringLiteral("MailPrefix")] = QStringLiteral(" M- ");  // a text stays as stored
    // The blanks on both sides must go here, while those of MailPrefix must stay: the two text
    // columns are read by different rules.
    row[QStringLiteral("partslistsheet")] = QStringLiteral("  PL  ");
    row[QStringLiteral("NamedPlots")] = QStringLiteral(" True ");
    row[QStringLiteral("InternalDocFormat")] = QStringLiteral("PDF");
    insert(row);

    ServerSettingsRec& s = gudtServerSettings();
    // Without this preset an empty PrinterFont after the load could also mean that the field was
    // never written.
    s.PrinterFont = QStringLiteral("before");
    LoadServerSettings(s);
    EXPECT_TRUE(boxes.asked().isEmpty()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(s.Owners);
    EXPECT_TRUE(s.Workflow);
    EXPECT_TRUE(s.PartsEnabled);
    EXPECT_FALSE(s.RealNames);
    EXPECT_EQ(s.MailPrefix, QStringLiteral(" M- "));
    EXPECT_EQ(s.PartsListSheet, QStringLiteral("PL"));
    EXPECT_TRUE(s.PrinterFont.isEmpty()) << "a trimmed text without value is empty, without a message";
    EXPECT_TRUE(s.NamedPlots);
    EXPECT_EQ(s.DocExtension, QStringLiteral(".PDF"));
    EXPECT_TRUE(s.InTransPrefix.isEmpty());
}

TEST_P(ServerSettingsTest, AValueItCannotTakeWarnsAndKeepsTheField)
{
    createStandardTable();
    QVariantMap row = fullRow();
    row.remove(QStringLiteral("MailPrefix"));  // no value
    // This fails as a type mismatch (13), while the column without a value above fails as a use of
    // Null (94), so the two boxes can be told apart.
    row[QStringLiteral("NamedPlots")] = QString();  // no Boolean
    row[QStringLiteral("InternalDocFormat")] = QStringLiteral("html");  // lower case: no extension
    row[QStringLiteral("ScanPrefix")] = QStringLiteral("SC");
    insert(row);

    ServerSettingsRec& s = gudtServerSettings();
    // The three presets differ from what a successful read of this row would give, so finding them
    // again proves that the failed columns did not touch their fields.
    s.MailPrefix = QStringLiteral("kept");
    s.NamedPlots = true;
    s.DocExtension = QStringLiteral(".RTF");
    LoadServerSettings(s);
    // Two boxes for three odd columns: the unknown format "html" raises none. The count is
    // asserted because the lines below index into the list.
    ASSERT_EQ(boxes.asked().size(), 2) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(boxes.asked()[0].text, QStringLiteral("Error Loading Server Settings \r\nInvalid use of Null\r\n94"));
    EXPECT_EQ(boxes.asked()[0].title, QStringLiteral("Tavro Server"));
    EXPECT_EQ(boxes.asked()[0].icon, platform::MsgIcon::Exclamation);
    EXPECT_EQ(boxes.asked()[1].text, QStringLiteral("Error Loading Server Settings \r\nType mismatch\r\n13"));
    EXPECT_EQ(s.MailPrefix, QStringLiteral("kept"));
    EXPECT_TRUE(s.NamedPlots);
    EXPECT_EQ(s.ScanPrefix, QStringLiteral("SC")) << "reading goes on after the failed column";
    EXPECT_EQ(s.DocExtension, QStringLiteral(".RTF"));
}

TEST_P(ServerSettingsTest, TheLastRowWinsFieldByField)
{
    // The load goes through every row and writes each field anew, so Owners, -1 in the first row
    // and 0 in the second, ends as false. The expectations count on the rows arriving in the order
    // inserted.
    createStandardTable();
    QVariantMap first = fullRow();
    first[QStringLiteral("TransPrefix")] = QStringLiteral("T1");
    first[QStringLiteral("Owners")] = -1;
    first[QStringLiteral("InternalDocFormat")] = QStringLiteral("HTM");
    insert(first);
    QVariantMap second = fullRow();
    second[QStringLiteral("TransPrefix")] = QStringLiteral("T2");
    second[QStringLiteral("InternalDocFormat")] = QStringLiteral("odd");
    insert(second);

    ServerSettingsRec& s = gudtServerSettings();
    LoadServerSettings(s);
    EXPECT_EQ(s.TransPrefix, QStringLiteral("T2"));
    EXPECT_FALSE(s.Owners);
    EXPECT_EQ(s.InternalDocFormat, QStringLiteral("odd"));
    EXPECT_EQ(s.DocExtension, QStringLiteral(".HTM")) << "an unknown format leaves the extension of the first row";
}

TEST_P(ServerSettingsTest, MissingColumnsAndEditionsAreSilent)
{
    // An older table: no ForceRefIssue, no PrinterFont.
    ASSERT_TRUE(
        db().createTable(platform::TableDef{QStringLiteral("SERVERSETTINGS"),
                                            {{QStringLiteral("PartsEnabled"), platform::ColumnType::Boolean},
                                             {QStringLiteral("MultiEdit"), platform::ColumnType::Boolean},
                                             {QStringLiteral("IssuePrefix"), platform::ColumnType::Text, 20}}}));
    insert({{QStringLiteral("PartsEnabled"), -1},
            {QStringLiteral("MultiEdit"), -1},
            {QStringLiteral("IssuePrefix"), QStringLiteral("IS")}});

    localConfig().gstrProductType = QStringLiteral("XNCORE");
    ServerSettingsRec& s = gudtServerSettings();
    // Both fields start as true to show two different outcomes: ForceRefIssue has no column and
    // keeps its value, while PartsEnabled is set to false under XNCORE although the row holds -1.
    s.ForceRefIssue = true;
    s.PartsEnabled = true;
    LoadServerSettings(s);
    EXPECT_TRUE(boxes.asked().isEmpty()) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(s.ForceRefIssue);
    EXPECT_FALSE(s.PartsEnabled) << "only the XNPRO edition reads the parts switch";
    EXPECT_TRUE(s.MultiEdit);
    EXPECT_EQ(s.IssuePrefix, QStringLiteral("IS"));
}

TEST_P(ServerSettingsTest, AnEmptyTableStillNotesTheWorkflowMarker)
{
    createStandardTable();
    // The temporary QFile is closed at the end of the statement and leaves an empty file; its
    // presence alone sets UserForWorkflow, even with no row to read.
    ASSERT_TRUE(QFile(dir.file(QStringLiteral("xnuser4workflow.dat"))).open(QIODevice::WriteOnly));
    ServerSettingsRec& s = gudtServerSettings();
    LoadServerSettings(s);
    EXPECT_TRUE(boxes.asked().isEmpty());
    EXPECT_TRUE(s.UserForWorkflow);
    EXPECT_FALSE(s.Workflow);
    QFile::remove(dir.file(QStringLiteral("xnuser4workflow.dat")));
    // The second load must clear the flag again, so the marker is looked for at each load and not
    // remembered.
    LoadServerSettings(s);
    EXPECT_FALSE(s.UserForWorkflow);
}

TEST_P(ServerSettingsTest, AMissingTableEndsTheProgramAfterTheBox)
{
    // The case's database lacks the table SERVERSETTINGS: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    // The end of the program arrives as an exception. FAIL() catches the case where the load
    // returns normally, which would otherwise skip the status check unnoticed.
    try {
        LoadServerSettings(gudtServerSettings());
        FAIL() << "the program should have ended";
    } catch (const platform::ProgramEnded& e) {
        EXPECT_NE(e.status, 0);
    }
    ASSERT_EQ(boxes.asked().size(), 1);
    // Only the heading and the closing number are compared; the description between them is left
    // open.
    EXPECT_TRUE(boxes.asked()[0].text.startsWith(QStringLiteral("Error Loading Server Settings \r\n")));
    EXPECT_TRUE(boxes.asked()[0].text.endsWith(QStringLiteral("\r\n3078")));
}

TEST_P(ServerSettingsTest, ARegisterThatCannotBeReachedIsReportedOnce)
{
    // This undoes the connection made in SetUp. Unlike a missing table, an unreachable register
    // lets the load return: OpenDBTable reports first, then the load itself, and the fields stay
    // as they were.
    resetConnections();  // no connection to the main register
    ServerSettingsRec& s = gudtServerSettings();
    s.MailPrefix = QStringLiteral("kept");
    LoadServerSettings(s);
    ASSERT_EQ(boxes.asked().size(), 2) << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(boxes.asked()[0].text.startsWith(QStringLiteral("OpenDBTable:")));
    EXPECT_TRUE(boxes.asked()[1].text.startsWith(QStringLiteral("Error Loading Server Settings \r\n")));
    EXPECT_EQ(boxes.asked()[1].title, QStringLiteral("Tavro Server"));
    EXPECT_EQ(s.MailPrefix, QStringLiteral("kept"));
}

TEST(ServerSettingsBoolean, ConvertsAsTheRegisterDid)
{
    // An empty optional means that the value cannot be converted, which is not the same as false.
    // Numeric texts count by their value: "&HFF" is hexadecimal 255 and "1D2" is 1 times 10 to the
    // power 2, so 100, both non-zero and true; "1 2" is no number.
    const std::pair<QVariant, std::optional<bool>> cases[] = {
        {QVariant(-1), true},
        {QVariant(0), false},
        {QVariant(2.5), true},
        {QVariant(true), true},
        {QVariant(QStringLiteral(" true ")), true},
        {QVariant(QStringLiteral("FALSE")), false},
        {QVariant(QStringLiteral("-1")), true},
        {QVariant(QStringLiteral("0")), false},
        {QVariant(QStringLiteral("yes")), std::nullopt},
        {QVariant(QStringLiteral("&HFF")), true},
        {QVariant(QStringLiteral("&h0")), false},
        {QVariant(QStringLiteral("1D2")), true},
        {QVariant(QStringLiteral("1 2")), std::nullopt},
        {QVariant(QString()), std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(fnToBoolean(value), expected) << value.toString().toStdString();
}

// The TEST_P cases run only through this instantiation, once for each backend; the plain TEST
// above needs no database and stands outside it.
TAVRO_INSTANTIATE_BACKENDS(ServerSettingsTest);

}  // namespace
}  // namespace tavro
