// The submission sheet: its blank, its values, its registration, and one fill by the real office.
#include "intake/intakedb.h"
#include "mailintake/blanks.h"
#include "mailintake/sheetregistration.h"
#include "mailintake/subsheets.h"
#include "platform/settingsfile.h"
#include "platform/workbookfiller.h"
#include "register/readdoc.h"
#include "support/recordingfiller.h"

#include <QDir>
#include <QFile>

namespace tavro {
namespace {

using FakeFiller = test::RecordingFiller;

// Lets the case tables below hold plain char literals, decoded here as UTF-8.
QString text(const char* s) { return QString::fromUtf8(s); }

// Each test starts from four template files whose content is their own name, so the bytes of a
// copied sheet show which template it came from. Settings, templates, field maps and the workbook
// filler are process-wide, so SetUp fills them before any sheet code runs. The submission, its
// attachments and the portal list are members that the tests pass in themselves.
class SubSheetTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so without
        // this check the code below would go on to use a database that may not be there.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The fake gets a shared pointer to the state, so a test can still read its recorded
        // calls, or tell it to fail, after the filler itself has been handed to the platform.
        platform::setWorkbookFiller(std::make_unique<FakeFiller>(fills));
        generalSettings().gstrTempDir = central.path() + QStringLiteral("/temp");
        // Names the register column that receives the submission id; the mail test expects S101 in
        // XNUSER1.
        generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
        projectFolder = central.path() + QStringLiteral("/projects/P");
        const QString borders = central.path() + QStringLiteral("/BORDERS/");
        // The content equals the file name: sub.xls holds the bytes "sub.xls", and so on.
        for (const char* file : {"sub.xls", "table-sub.xls", "ext.xls", "kvn.xls"})
            ASSERT_TRUE(central.write(QStringLiteral("BORDERS/") + text(file), QByteArray(file)));
        TemplateRecord& sub = templates().gudtSubTemplate;
        sub.PATH = borders;
        sub.FILENAME = QStringLiteral("sub.xls");
        sub.TEMPLATEFORMAT = QStringLiteral(".XLS");
        // The table's SUBTEMPLATE row differs from what start-up loaded, to tell them apart.
        const struct {
            const char* type;
            const char* file;
            const char* docMap;
        } rows[] = {{"SUBTEMPLATE", "table-sub.xls", ""},
                    {"EXTSUB", "ext.xls", "ExtSub"},
                    {"KVNSUB", "kvn.xls", "kvnfullplanssubmission1_0"}};
        // The DOCMAP text is what a description's root is matched with: root x:ExtSub finds the
        // EXTSUB row and so ext.xls.
        for (const auto& r : rows)
            ASSERT_TRUE(
                insert(server(QStringLiteral("TEMPLATES")), {{QStringLiteral("TEMPLATETYPE"), text(r.type)},
                                                             {QStringLiteral("FILENAME"), text(r.file)},
                                                             {QStringLiteral("Path"), borders},
                                                             {QStringLiteral("TEMPLATEFORMAT"), QStringLiteral(".XLS")},
                                                             {QStringLiteral("DOCMAP"), text(r.docMap)}}));
        // A single mapped field is enough to show that field values reach the sheet, and that they
        // come before the number and the attachments.
        SubFieldRecord site;
        site.FIELDNAME = QStringLiteral("SITE_ADD1");
        site.Value = QStringLiteral("1 High Street");
        fieldMaps().gudtSubFields = {site};

        submission.SubID = QStringLiteral("S101");
        submission.MailFrom = QStringLiteral("Mr Jo Smith");
        submission.MailAddress = QStringLiteral("SMTP:jo@example.org");
        submission.PPREF = QStringLiteral("PP-0042");
        AttachLogRecord listed;
        // The comma and the colon are here on purpose: the sheet must show this attachment as "A B
        // - x y", with neither character left.
        listed.AttachName = QStringLiteral("A,B");
        listed.Title = QStringLiteral("x: y");
        listed.DwgNo = QStringLiteral("S101-1/A");
        AttachLogRecord unnumbered;
        unnumbered.AttachName = QStringLiteral("C");
        // Only spaces, so this attachment has no usable number; it has no title either. The
        // expected sheet text has no line for it.
        unnumbered.DwgNo = QStringLiteral("  ");
        attachments = {listed, unnumbered};
        portal.Add(QStringLiteral("ATT1"), QString(), QStringLiteral("plans.cab"));
        portal.Add(QStringLiteral("ATT2"), QString(), QStringLiteral("form.pdf"));
        // Entries are addressed by position, counted from 1, with an empty key.
        for (qint16 i : {1, 2}) {
            portal.FileName(QString(), i, i == 1 ? QStringLiteral("A,B") : QStringLiteral("FORM.PDF"));
            portal.Title(QString(), i, QStringLiteral("x: y"));
        }
        // Only the first entry is marked compressed, and only that one appears in the expected
        // planning sheet. The real office test marks both and gets two lines.
        portal.entry(QString(), 1)->Compressed = true;
    }
    void TearDown() override
    {
        // Takes the fake out again, so that a later test asking for the installed filler does not
        // get one tied to this test's state.
        platform::setWorkbookFiller(nullptr);
        IntakeDbTest::TearDown();
    }

    // Work files lie in a folder per submission under the temp folder; S101 is fixed here because
    // the fixture has just that one submission.
    QString workFile(const QString& name) const { return central.path() + QStringLiteral("/temp/TAVRO/S101/") + name; }
    // An unreadable file gives a marker instead of an empty array, so it cannot pass for an empty
    // file and shows up plainly in a failure message.
    QByteArray fileBytes(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QStringList projectFiles() const
    {
        // Hidden files are included, so a leftover working file in the project folder would also
        // break the comparison. Sorting by name keeps the order fixed.
        return QDir(projectFolder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList texts(const QVariantList& values)
    {
        QStringList result;
        for (const QVariant& v : values)
            result << v.toString();
        return result;
    }
    QStringList registered(const QString& column)
    {
        // The condition holds for every row and is there to carry the ORDER BY, which makes the
        // list independent of the order in which a database returns its rows.
        return texts(columnValues(main(QStringLiteral("NEWMAIN")), column, QStringLiteral("1=1 ORDER BY 1")));
    }
    QStringList registrationErrors()
    {
        return texts(columnValues(server(QStringLiteral("ERRORLOG")), QStringLiteral("ErrorDescription"),
                                  db().textEquals(QStringLiteral("ErrorType")), {QStringLiteral("REGISTRATION")}));
    }

    // Built anew with each test's fixture, so recorded fills never carry over from one test to the
    // next.
    std::shared_ptr<FakeFiller::State> fills = std::make_shared<FakeFiller::State>(FakeFiller::State{{}, {}, true});
    test::FixedClock clock{QDateTime(QDate(2026, 12, 4), QTime(9, 5, 30))};
    QString projectFolder;
    SubLogRecord submission;
    QList<AttachLogRecord> attachments;
    clsAttachment portal;
};

// Without a description the loaded template is used. With one, the root picks a table row by its
// DOCMAP once the prefix is dropped, and a root that matches no row falls back to the loaded
// template. The full plans root is special: it takes the SUBTEMPLATE row of the table, although
// the KVNSUB row carries that very name.
TEST_P(SubSheetTest, TheBlankComesFromTheTemplateTheDescriptionAsksFor)
{
    const struct {
        const char* name;
        bool xml;
        const char* root;
        const char* copied;
    } cases[] = {{"no description", false, "", "sub.xls"},
                 {"full plans root beside a row of its name", true, "kvnfullplanssubmission1_0", "table-sub.xls"},
                 {"prefixed root with its row", true, "x:ExtSub", "ext.xls"},
                 {"root without a row", true, "x:Unknown", "sub.xls"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString path;
        const Outcome<void> made = CreateXLBlank(submission, path, c.xml, text(c.root));
        ASSERT_TRUE(made.ok()) << made.error().toStdString();
        // The path is the same in every case, so each pass must replace the copy of the one
        // before; the content check below would catch a stale file.
        EXPECT_EQ(path, workFile(QStringLiteral("S101_01_01.XLS")));
        EXPECT_EQ(fileBytes(path), QByteArray(c.copied));
    }
    // With the template file absent the call must fail, yet the caller still gets the path where
    // the blank would have been.
    templates().gudtSubTemplate.FILENAME = QStringLiteral("gone.xls");
    QString path;
    EXPECT_FALSE(CreateXLBlank(submission, path, false).ok());
    EXPECT_EQ(path, workFile(QStringLiteral("S101_01_01.XLS")));  // set all the same
}

TEST_P(SubSheetTest, TheSheetGetsTheFieldsTheNumberAndTheListedAttachments)
{
    // No workbook exists at these paths; the fake only records the path and the values it was
    // given.
    ASSERT_TRUE(subBuildSubmissionSheet(QStringLiteral("/x/a.xls"), attachments, QStringLiteral("S101")).ok());
    ASSERT_TRUE(
        subBuildSubmissionSheetEx(QStringLiteral("/x/b.xls"), portal, QStringLiteral("S101"), QStringLiteral("PP-0042"))
            .ok());
    // An assertion rather than an expectation, because the checks below index both entries.
    ASSERT_EQ(fills->fills.size(), 2);
    // The order is part of the check: mapped fields, then the number, then the attachments. Each
    // attachment line ends in a carriage return and line feed, the last one included.
    const platform::WorkbookValues mail{{QStringLiteral("SITE_ADD1"), QStringLiteral("1 High Street")},
                                        {QStringLiteral("AppNo"), QStringLiteral("S101")},
                                        {QStringLiteral("Attachments"), QStringLiteral("A B - x y\r\n")}};
    EXPECT_EQ(fills->fills[0].first, QStringLiteral("/x/a.xls"));
    EXPECT_EQ(fills->fills[0].second, mail);
    // The planning sheet differs only by the reference, which is added at the end.
    platform::WorkbookValues planning = mail;
    planning.append({QStringLiteral("PPREF"), QStringLiteral("PP-0042")});
    EXPECT_EQ(fills->fills[1].second, planning);
    // No attachments give empty text, not a lone line break.
    EXPECT_EQ(fnSheetAttachmentText(QList<AttachLogRecord>{}), QString());
}

TEST_P(SubSheetTest, TheMailSheetIsRegisteredFiledAndGivenItsWorkflow)
{
    // Follows one mail submission all the way: blank copied, filled, registered, filed in the
    // project folder, and given its workflow row.
    DocumentRec sheet;
    const Outcome<void> done = SubcreateXLSubDoc(QStringLiteral("S101"), sheet, submission, attachments,
                                                 QStringLiteral("P"), projectFolder, false);
    ASSERT_TRUE(done.ok()) << done.error().toStdString() << loggedText().toStdString();

    // The numbers hang together: drawing number S101/A with sheet 01 gives DRGNO S101_01_A, and
    // adding EXT gives the file name checked below.
    const struct {
        const char* column;
        const char* value;
    } expected[] = {{"DWGNO", "S101/A"},
                    {"SHEETNO", "01"},
                    {"REVDESCRIPTION", "A"},
                    {"ISSUE", "REGISTERED"},
                    {"DRGTYPE", "Full Plan Submission"},
                    {"TITLE", "S101 Submission from:Mr Jo Smith"},
                    {"DRAWNBY", "[REMOTE]"},
                    {"DSIZE", "TEMPLATE"},
                    {"EXT", ".XLS"},
                    {"DRGNO", "S101_01_A"},
                    {"XNUSER1", "S101"},
                    {"PROJECT", "P"}};
    // Comparing with a one-element list also proves that exactly one row was registered.
    for (const auto& e : expected)
        EXPECT_EQ(registered(text(e.column)), QStringList{text(e.value)}) << e.column;
    EXPECT_TRUE(registered(QStringLiteral("TMPOS")).value(0).trimmed().isEmpty());
    EXPECT_EQ(projectFiles(), QStringList{QStringLiteral("S101_01_A.XLS")});
    // The added word is the fake filler's mark, so the filed copy is the filled sheet and not the
    // bare template.
    EXPECT_EQ(fileBytes(projectFolder + QStringLiteral("/S101_01_A.XLS")), QByteArray("sub.xls filled"));
    EXPECT_EQ(columnValues(main(QStringLiteral("FOLDERTBL")), QStringLiteral("Fdwgno")),
              QVariantList{QStringLiteral("S101/A")});
    EXPECT_TRUE(registrationErrors().isEmpty());
    EXPECT_TRUE(logged.contains(QStringLiteral("S101:Nimbra Excel Entry Success S101/A")));
}

TEST_P(SubSheetTest, ThePlanningSheetCarriesTheReferenceInItsNumber)
{
    DocumentRec sheet;
    const Outcome<void> done = subCreateXLPlanDoc(QStringLiteral("S101"), sheet, submission, QStringLiteral("P"),
                                                  projectFolder, QStringLiteral("New garage"), portal, false);
    ASSERT_TRUE(done.ok()) << done.error().toStdString() << loggedText().toStdString();
    // The reference goes between the submission id and the revision letter. In DRGNO the first
    // slash becomes a hyphen and the sheet number comes before the letter: S101/PP-0042/A turns
    // into S101-PP-0042_01_A.
    EXPECT_EQ(registered(QStringLiteral("DWGNO")), QStringList{QStringLiteral("S101/PP-0042/A")});
    EXPECT_EQ(registered(QStringLiteral("DRGNO")), QStringList{QStringLiteral("S101-PP-0042_01_A")});
    EXPECT_EQ(registered(QStringLiteral("DRGTYPE")), QStringList{QStringLiteral("Planning Application")});
    EXPECT_EQ(registered(QStringLiteral("DSIZE")), QStringList{QStringLiteral("UNKNOWN")});
    EXPECT_EQ(projectFiles(), QStringList{QStringLiteral("S101-PP-0042_01_A.XLS")});

    // A record with agent details but no sender: the title then names the agent. With neither, the
    // description stands alone, without brackets.
    SubLogRecord agentOnly;
    agentOnly.AgentEmail = QStringLiteral("ag@example.org");
    agentOnly.AgentName = QStringLiteral("Agent Ltd");
    const SubLogRecord none;
    const struct {
        const SubLogRecord* record;
        const char* title;
    } titles[] = {{&submission, "New garage(S101 Submission from:Mr Jo Smith)"},
                  {&agentOnly, "New garage(S101 Submission from:Agent Ltd)"},
                  {&none, "New garage"}};
    for (const auto& t : titles)
        EXPECT_EQ(fnPlanSheetTitle(QStringLiteral("New garage"), QStringLiteral("S101"), *t.record), text(t.title));
}

// Each failure registers nothing, leaves what was there, and is told to the caller and the
// error log.
TEST_P(SubSheetTest, ASheetThatCannotBeMadeOrSavedRegistersNothing)
{
    const struct {
        const char* name;
        bool noTemplate;
        bool fillerFails;
        bool numberTaken;
        bool noFolder;
    } cases[] = {{"no template", true, false, false, false},
                 {"filler failed", false, true, false, false},
                 {"number taken", false, false, true, false},
                 {"project without a folder", false, false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database and one folder, so each starts by clearing what the one
        // before left. FOLDERTBL is not cleared, because no case may ever add to it.
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + db().quoteName(main(QStringLiteral("NEWMAIN")))));
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + db().quoteName(server(QStringLiteral("ERRORLOG")))));
        QDir(projectFolder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(projectFolder));
        // Template and filler failure are set in both directions on every pass, so a fault
        // switched on for one case is off again in the next.
        templates().gudtSubTemplate.FILENAME = c.noTemplate ? QStringLiteral("gone.xls") : QStringLiteral("sub.xls");
        fills->failWith = c.fillerFails ? QStringLiteral("the office could not be started") : QString();
        // Occupies both the register number and the file name that the new sheet would get, so the
        // checks can tell whether either was overwritten.
        if (c.numberTaken) {
            ASSERT_TRUE(
                insert(main(QStringLiteral("NEWMAIN")), {{QStringLiteral("DWGNO"), QStringLiteral("S101/A")},
                                                         {QStringLiteral("SHEETNO"), QStringLiteral("01")},
                                                         {QStringLiteral("TITLE"), QStringLiteral("another")},
                                                         {QStringLiteral("DBSOURCE"), QStringLiteral("MAIN")}}));
            ASSERT_TRUE(central.write(QStringLiteral("projects/P/S101_01_A.XLS"), "the other one"));
        }
        DocumentRec sheet;
        const Outcome<void> done =
            SubcreateXLSubDoc(QStringLiteral("S101"), sheet, submission, attachments, QStringLiteral("P"),
                              c.noFolder ? QStringLiteral("  ") : projectFolder, false);
        EXPECT_FALSE(done.ok());
        EXPECT_TRUE(done.error().startsWith(QStringLiteral("SubcreateXLSubDoc:"))) << done.error().toStdString();
        // Exactly one entry per failure, with the submission id joined straight to the message.
        EXPECT_EQ(registrationErrors(), QStringList{QStringLiteral("S101Creation of Nimbra record for XLSS Failed")});
        EXPECT_TRUE(columnValues(main(QStringLiteral("FOLDERTBL")), QStringLiteral("Fdwgno")).isEmpty());
        // The earlier record and its file must survive untouched: same title, same single file,
        // same bytes.
        if (c.numberTaken) {
            EXPECT_EQ(registered(QStringLiteral("TITLE")), QStringList{QStringLiteral("another")});
            EXPECT_EQ(projectFiles(), QStringList{QStringLiteral("S101_01_A.XLS")});
            EXPECT_EQ(fileBytes(projectFolder + QStringLiteral("/S101_01_A.XLS")), QByteArray("the other one"));
        } else {
            // In the other cases neither a row nor a partly made file may remain.
            EXPECT_TRUE(registered(QStringLiteral("DWGNO")).isEmpty());
            EXPECT_TRUE(projectFiles().isEmpty());
        }
    }
}

// The parameterised tests above run only through this instantiation. The test below is a plain one
// and uses neither the fixture nor its database.
TAVRO_INSTANTIATE_BACKENDS(SubSheetTest);

// The real office fills a workbook it made: names of the workbook and of a sheet, a text cell
// that keeps its leading zeros, and the attachment lines.
TEST(SubSheetRealOffice, TheOfficeFillsThePlanningSheetOnBothSheets)
{
    if (!test::requireOffice())
        GTEST_SKIP() << "no office for the workbook filler";
    test::TempDir dir;
    QStringList lines;
    test::captureStatusLines(lines);
    // Both limits are raised before the filler is fetched and removed at the end, so the values do
    // not stay in the settings for other tests.
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Limits/WorkbookStartSeconds"), 600));
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Limits/WorkbookCallSeconds"), 300));
    // Drops any installed filler, so the next call yields the platform's own rather than a fake.
    platform::setWorkbookFiller(nullptr);
    platform::WorkbookFiller& filler = platform::installedWorkbookFiller();
    const QString book = dir.file(QStringLiteral("S101_01_01.XLS"));
    platform::WorkbookLayout layout;
    layout.sheets = {QStringLiteral("Main"), QStringLiteral("Extra")};
    // AppNo is defined twice, once for the whole workbook and once for the Extra sheet alone,
    // while PPREF exists only on Extra. The fill has to reach both kinds of name.
    layout.names = {{QStringLiteral("AppNo"), {}, QStringLiteral("$Main.$A$1")},
                    {QStringLiteral("Attachments"), {}, QStringLiteral("$Main.$A$2")},
                    {QStringLiteral("SITE_ADD1"), {}, QStringLiteral("$Main.$B$1")},
                    {QStringLiteral("AppNo"), QStringLiteral("Extra"), QStringLiteral("$Extra.$A$1")},
                    {QStringLiteral("PPREF"), QStringLiteral("Extra"), QStringLiteral("$Extra.$B$1")}};
    // As a text cell B1 keeps 00123 as written; an ordinary cell could take it for the number 123.
    layout.textCells = {QStringLiteral("$Main.$B$1")};
    const Outcome<void> made = filler.create(book, layout);
    ASSERT_TRUE(made.ok()) << made.error().toStdString();

    SubFieldRecord site;
    site.FIELDNAME = QStringLiteral("SITE_ADD1");
    site.Value = QStringLiteral("00123");
    fieldMaps().gudtSubFields = {site};
    clsAttachment portal;
    portal.Add(QStringLiteral("ATT1"), QString(), QStringLiteral("plans.cab"));
    portal.Add(QStringLiteral("ATT2"), QString(), QStringLiteral("more.cab"));
    for (qint16 i : {1, 2}) {
        portal.FileName(QString(), i, i == 1 ? QStringLiteral("A,B") : QStringLiteral("C"));
        portal.Title(QString(), i, i == 1 ? QStringLiteral("x: y") : QStringLiteral("z"));
        // Both entries are compressed this time, so two attachment lines are expected.
        portal.entry(QString(), i)->Compressed = true;
    }
    const Outcome<void> built =
        subBuildSubmissionSheetEx(book, portal, QStringLiteral("S101"), QStringLiteral("PP-0042"));
    ASSERT_TRUE(built.ok()) << built.error().toStdString();

    const auto read = filler.read(book, {QStringLiteral("AppNo"), QStringLiteral("Attachments"),
                                         QStringLiteral("SITE_ADD1"), QStringLiteral("PPREF")});
    ASSERT_TRUE(read.ok()) << read.error().toStdString();
    // One result per sheet, in layout order: Main first, then Extra.
    ASSERT_EQ(read->size(), 2);
    const platform::WorkbookSheetValues& main = read->at(0);
    const platform::WorkbookSheetValues& extra = read->at(1);
    // A name that is not found gives a null pointer, so each lookup is asserted before it is
    // dereferenced.
    ASSERT_TRUE(main.find(QStringLiteral("AppNo")) && extra.find(QStringLiteral("AppNo")));
    EXPECT_EQ(main.find(QStringLiteral("AppNo"))->text, QStringLiteral("S101"));
    EXPECT_EQ(extra.find(QStringLiteral("AppNo"))->text, QStringLiteral("S101"));
    ASSERT_TRUE(main.find(QStringLiteral("SITE_ADD1")));
    EXPECT_EQ(main.find(QStringLiteral("SITE_ADD1"))->kind, QStringLiteral("text"));
    EXPECT_EQ(main.find(QStringLiteral("SITE_ADD1"))->text, QStringLiteral("00123"));
    ASSERT_TRUE(main.find(QStringLiteral("Attachments")));
    // The lines were sent with carriage return and line feed; read back from the cell, each break
    // is a single line feed.
    EXPECT_EQ(main.find(QStringLiteral("Attachments"))->text, QStringLiteral("A B - x y\nC - z\n"));
    // A name that belongs to Extra must not show up among the values of Main.
    EXPECT_EQ(main.find(QStringLiteral("PPREF")), nullptr);
    ASSERT_TRUE(extra.find(QStringLiteral("PPREF")));
    EXPECT_EQ(extra.find(QStringLiteral("PPREF"))->text, QStringLiteral("PP-0042"));

    // Closing must really stop the office process and leave its status line, which is why the
    // capture stays on until after these checks.
    subEndSheetOffice();
    EXPECT_FALSE(filler.running());
    EXPECT_TRUE(lines.contains(QStringLiteral("About to close excel")));
    // There is no fixture to clean up here, so the field maps, the status capture and the two
    // limits are put back by hand.
    resetFieldMaps();
    resetStatusLog();
    ASSERT_TRUE(platform::SettingsFile::remove(QStringLiteral("Limits/WorkbookStartSeconds")));
    ASSERT_TRUE(platform::SettingsFile::remove(QStringLiteral("Limits/WorkbookCallSeconds")));
}

}  // namespace
}  // namespace tavro
