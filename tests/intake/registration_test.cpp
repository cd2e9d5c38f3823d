/*
 * Runs the intake of unpacked packages against a test database and real folders, then reads back
 * the tables, the stored files and the logged text. A package's description is loaded from
 * QVX.XML, turned into a list of numbered documents, and that list is registered into the
 * project's folder. The three fixtures build on one another: the first drives reading and
 * registering directly, the second stores a whole application before registering its documents,
 * and the third starts from such a registered application and adds packages to it. The order
 * counts, because later document numbers continue from the NUMDOCS an earlier step left. Tests
 * that run several cases share one database, so they reset or carry on from what the previous case
 * stored.
 */
#include "datalayer/serversettings.h"
#include "intake/registration.h"
#include "intakedb.h"
#include "platform/settingsfile.h"
#include "store/sublog.h"
#include "submission/packagexml.h"
#include "support/statementfaults.h"

#include <QDir>
#include <QFile>

namespace tavro {
namespace {

// An unpacked package in its own folder and a project whose folder receives the documents.
class RegistrationTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        // A skip or a failed assertion in the base SetUp ends that function alone, not this one.
        // The check after the call stops the set-up from going on to a database that may not be
        // there.
        IntakeDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // This path ends in a slash because file names are appended to it directly. The project
        // folder below has none, so code that uses it adds the slash itself.
        packageFolder = central.path() + QStringLiteral("/QVX/QVXInbound/{AB12-CD34}_APP/");
        projectFolder = central.path() + QStringLiteral("/projects/BC");
        ASSERT_TRUE(QDir().mkpath(packageFolder));
        // The Path value is what gives the project a place for its documents. A project row
        // without it is refused, as a later test shows.
        ASSERT_TRUE(insert(main(QStringLiteral("PROJECTBL")), {{QStringLiteral("Project"), QStringLiteral("BC")},
                                                               {QStringLiteral("Path"), projectFolder},
                                                               {QStringLiteral("ENABLED"), QStringLiteral("True")}}));
    }

    // Replaces a file of the same name, since opening for writing empties it, so a test can write
    // QVX.XML again for its next case. A failed assertion here ends this helper and marks the test
    // failed, but the calling test runs on unless it checks for that.
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(packageFolder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // A description listing the documents as (FileName, DocNo) pairs.
    QDomDocument describe(const QList<QPair<QString, QString>>& documents)
    {
        // File names and document numbers go into the XML as they stand, so callers must pass text
        // free of markup characters. The SheetNo element is written but left empty, which makes
        // the reader give a plan sheet 01; with the element left out the sheet would stay empty.
        QString xml =
            QStringLiteral("<BuildingApplication><ApplicationDetails><SITE>1 High St</SITE></ApplicationDetails>");
        for (const auto& [file, docNo] : documents)
            xml += QStringLiteral(
                       "<PhysicalDocuments><FileName>%1</FileName><DocNo>%2</DocNo><SheetNo/></PhysicalDocuments>")
                       .arg(file, docNo);
        xml += QStringLiteral("</BuildingApplication>");
        write(QStringLiteral("QVX.XML"), xml.toUtf8());
        // The description is loaded back from the package folder, so it passes through the same
        // checks as one that arrived in a package. The check below is an EXPECT because gtest's
        // ASSERT can't be used in a function that returns a value.
        const PackageXml loaded = fnLoadPackageXml(packageFolder + QStringLiteral("QVX.XML"));
        EXPECT_TRUE(loaded.loaded) << loaded.failure.toStdString();
        return loaded.doc;
    }

    // Reads the description into `package`, then registers that list, in the order intake needs. A
    // listed file that is absent doesn't stop the reading; it comes to light in the registration,
    // so the outcome returned here is the registration's.
    Outcome<Registered> registerPackage(const QDomDocument& description)
    {
        // A blank record, so the documents are numbered from 1. The first of the two flags is
        // false for a new application; passing true makes the numbers run on from the record's
        // NUMDOCS.
        SubLogRecord application;
        Outcome<PackageDocuments> read =
            AssignQVXAttachMentsXML(description, QStringLiteral("S101"), QStringLiteral("{AB12-CD34}_APP.QVX"),
                                    packageFolder, application, QString(), false, false);
        EXPECT_TRUE(read) << read.error().toStdString();
        package = read.valueOr({});
        // The request carries the same submission number the reading used. The numbers in
        // `package` were built from it, so the two must agree.
        RegistrationRequest request;
        request.subId = QStringLiteral("S101");
        request.project = QStringLiteral("BC");
        request.formDocType = QStringLiteral("BuildingApplication");
        return subRegisterQVXAttachMents(request, package);
    }

    // A file that can't be opened comes back as a marker text rather than as empty bytes. A
    // comparison then fails with a readable value, and a missing file can't be taken for an empty
    // one.
    QByteArray stored(const QString& name)
    {
        QFile f(projectFolder + QLatin1Char('/') + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Hidden files are listed too, so a temporary file with a leading dot would show up in the
    // comparisons. The list is sorted for a fixed order: S101-2-PLAN1_01_A.PDF comes before
    // S101_AF_A.PDF because the hyphen sorts before the underscore.
    QStringList projectFiles()
    {
        QStringList names = QDir(projectFolder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    // Folder of the unpacked package; it must keep its trailing slash.
    QString packageFolder;
    QString projectFolder;
    PackageDocuments package;
};

// Follows two documents through every place they leave a trace. The form takes the bare submission
// number, S101/A, while the plan, second in the list, takes S101-2-PLAN1/A: submission, position,
// DocNo and the revision A used when none is given. The stored name is built from the same parts
// with the sheet between them, so S101-2-PLAN1/A on sheet 01 becomes S101-2-PLAN1_01_A.PDF.
TEST_P(RegistrationTest, FormAndPlanAreNumberedStoredLoggedAndFiled)
{
    write(QStringLiteral("AF{AB12-CD34}FORM.PDF"), "form");
    write(QStringLiteral("plan1.pdf"), "plan");  // named in another case than the description
    const Outcome<Registered> result =
        registerPackage(describe({{QStringLiteral("AF{AB12-CD34}FORM.PDF"), QStringLiteral("F")},
                                  {QStringLiteral("PLAN1.PDF"), QStringLiteral("PLAN1")}}));
    ASSERT_TRUE(result) << result.error().toStdString();
    // Both documents count as saved, the form included. The form's position counts from 1, so 1
    // means the first document listed.
    EXPECT_EQ(result->saved, 2);
    EXPECT_EQ(package.formPosition, 1);

    // The ordering is passed along with an always true condition. Without it the database may
    // return the rows in whatever order it likes, and the comparison with a fixed list would not
    // be dependable.
    EXPECT_EQ(columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("DWGNO"), QStringLiteral("1=1 ORDER BY 1")),
              (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101/A")}));
    // The form's sheet is AF although its SheetNo element was empty; the same empty element gives
    // the plan 01.
    EXPECT_EQ(columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("SHEETNO"),
                           db().textEquals(QStringLiteral("DWGNO")), {QStringLiteral("S101/A")}),
              QVariantList{QStringLiteral("AF")});
    EXPECT_EQ(columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("SHEETNO"),
                           db().textEquals(QStringLiteral("DWGNO")), {QStringLiteral("S101-2-PLAN1/A")}),
              QVariantList{QStringLiteral("01")});
    EXPECT_EQ(stored(QStringLiteral("S101_AF_A.PDF")), "form");
    EXPECT_EQ(stored(QStringLiteral("S101-2-PLAN1_01_A.PDF")), "plan");
    // Compares the whole folder, not just the two expected names, so a leftover temporary file or
    // a second copy would fail the test.
    EXPECT_EQ(projectFiles(), (QStringList{QStringLiteral("S101-2-PLAN1_01_A.PDF"), QStringLiteral("S101_AF_A.PDF")}));

    // The attachment log must name the same documents as the register. Later packages rely on it
    // to tell what an earlier run has already stored.
    EXPECT_EQ(
        columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("DWGNO"), QStringLiteral("1=1 ORDER BY 1")),
        (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101/A")}));
    // The header links the form to itself; the plan is its one content.
    EXPECT_EQ(
        columnValues(main(QStringLiteral("FOLDERTBL")), QStringLiteral("cDwgNo"), QStringLiteral("1=1 ORDER BY 1")),
        (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101/A")}));
}

// Each failure leaves the others' stored files as they were, no temporary file behind, and is
// reported in the result.
TEST_P(RegistrationTest, DocumentsThatCannotBeRegisteredFailThePackage)
{
    // One way for a document to fail. `writeFile` puts PLAN1.PDF in the package whatever name the
    // description lists, and `numberTaken` gives the document's number and stored name to another
    // document beforehand.
    struct Case {
        const char* name;
        const char* fileName;  // as the description lists it
        bool writeFile;
        bool numberTaken;
        const char* expected;  // a text of the failure line
    };
    // In the second case PLAN1.PDF does lie in the package, so code that dropped the folder part
    // of ../PLAN1.PDF would find it and register it. The expected failure shows that the name is
    // refused as listed.
    const Case cases[] = {
        {"missing file", "PLAN1.PDF", false, false, "attachment is not in place"},
        {"name with a folder", "../PLAN1.PDF", true, false, "attachment is not in place"},
        {"number already registered", "PLAN1.PDF", true, true, "not saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share a database and a folder, so each begins with an empty register and a
        // newly made project folder. The folder is created again because removeRecursively deletes
        // the folder itself along with its contents.
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + db().quoteName(main(QStringLiteral("NEWMAIN")))));
        QDir(projectFolder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(projectFolder));
        if (c.writeFile)
            write(QStringLiteral("PLAN1.PDF"), "new plan");
        else
            QFile::remove(packageFolder + QStringLiteral("PLAN1.PDF"));
        if (c.numberTaken) {
            // The row and the file below occupy exactly what the package's document would get:
            // position 1 and DocNo PLAN1 give S101-1-PLAN1/A, and with sheet 01 the name
            // S101-1-PLAN1_01_A.PDF. If the numbering rule changes, both must change with it or
            // the case no longer collides.
            ASSERT_TRUE(
                insert(main(QStringLiteral("NEWMAIN")), {{QStringLiteral("DWGNO"), QStringLiteral("S101-1-PLAN1/A")},
                                                         {QStringLiteral("SHEETNO"), QStringLiteral("01")},
                                                         {QStringLiteral("DBSOURCE"), QStringLiteral("MAIN")}}));
            QFile other(projectFolder + QStringLiteral("/S101-1-PLAN1_01_A.PDF"));
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write("another application's plan");
        }
        const Outcome<Registered> result =
            registerPackage(describe({{QString::fromUtf8(c.fileName), QStringLiteral("PLAN1")}}));
        ASSERT_FALSE(result);
        EXPECT_EQ(package.saved, 0);
        // Failures are joined with a semicolon and a space, so one part after the split means that
        // the one document was reported once.
        EXPECT_EQ(result.error().split(QStringLiteral("; ")).size(), 1) << result.error().toStdString();
        EXPECT_TRUE(result.error().contains(QString::fromUtf8(c.expected))) << result.error().toStdString();
        if (c.numberTaken) {
            // The bytes already stored must survive, and the file must be the folder's only one.
            // That rules out both an overwrite and a temporary copy left beside it.
            EXPECT_EQ(stored(QStringLiteral("S101-1-PLAN1_01_A.PDF")), "another application's plan");
            EXPECT_EQ(projectFiles(), QStringList{QStringLiteral("S101-1-PLAN1_01_A.PDF")});
        } else {
            // Neither a file nor a register row may remain, since a row without its file would
            // point to a document nobody can open.
            EXPECT_TRUE(projectFiles().isEmpty());
            EXPECT_TRUE(columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("DWGNO")).isEmpty());
        }
    }
}

// Covers the two ways a project can lack a folder: NOPATH has a row without a Path, and UNKNOWN
// has no row at all. Both must give a reason and leave the register empty.
TEST_P(RegistrationTest, AProjectWithoutAFolderRefusesTheRegistration)
{
    ASSERT_TRUE(insert(main(QStringLiteral("PROJECTBL")), {{QStringLiteral("Project"), QStringLiteral("NOPATH")},
                                                           {QStringLiteral("ENABLED"), QStringLiteral("True")}}));
    write(QStringLiteral("PLAN1.PDF"), "plan");
    SubLogRecord application;
    Outcome<PackageDocuments> read =
        AssignQVXAttachMentsXML(describe({{QStringLiteral("PLAN1.PDF"), QStringLiteral("PLAN1")}}),
                                QStringLiteral("S101"), QString(), packageFolder, application, QString(), false, false);
    // The reading is asserted before its value is taken out, because the list is then used for
    // both projects in the loop.
    ASSERT_TRUE(read) << read.error().toStdString();
    package = *read;
    for (const char* project : {"NOPATH", "UNKNOWN"}) {
        RegistrationRequest request;
        request.subId = QStringLiteral("S101");
        request.project = QString::fromUtf8(project);
        const Outcome<Registered> result = subRegisterQVXAttachMents(request, package);
        EXPECT_FALSE(result) << project;
        EXPECT_FALSE(result.error().isEmpty()) << project;
    }
    // Checked once after both attempts, as a row left by either of them would still be there.
    EXPECT_TRUE(columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("DWGNO")).isEmpty());
}

// Pins down how numbers, revisions, sheets and titles are derived from a description. None of the
// listed files is written, which shows that the reading goes by the description alone.
TEST_P(RegistrationTest, DocumentValuesFollowTheDescriptionsRules)
{
    // Each document leaves out or varies something different. The first has no revision or sheet
    // element, the second is named as a form and has a lower-case RevNo, and the third uses
    // RevisionNumber, a DocNo with a slash and several empty elements.
    write(
        QStringLiteral("QVX.XML"),
        QByteArray(
            "<R><PhysicalDocuments><FileName>PLAN1.PDF</FileName><DocNo>D-1</DocNo></PhysicalDocuments>"
            "<PhysicalDocuments><FileName>AF{ABC}FORM001.PDF</FileName><DocNo>F</DocNo><RevNo>b</RevNo></"
            "PhysicalDocuments>"
            "<PhysicalDocuments><FileName>AF{X}.PDF</FileName><DocNo>12/34</DocNo><RevisionNumber>n/a</RevisionNumber>"
            "<Description/><DocType/><SheetNo></SheetNo></PhysicalDocuments></R>"));
    const PackageXml loaded = fnLoadPackageXml(packageFolder + QStringLiteral("QVX.XML"));
    ASSERT_TRUE(loaded.loaded);
    SubLogRecord application;
    const Outcome<PackageDocuments> read = AssignQVXAttachMentsXML(loaded.doc, QStringLiteral("S7"), QString(),
                                                                   packageFolder, application, QString(), false, false);
    ASSERT_TRUE(read) << read.error().toStdString();
    const PackageDocuments& docs = *read;
    // Asserted rather than expected, because the lines below index three entries and would run
    // past the end of a shorter list.
    ASSERT_EQ(docs.docs.size(), 3);
    // The form position counts from 1 while the list is indexed from 0, so position 2 is docs[1].
    EXPECT_EQ(docs.formPosition, 2);
    // The DocNo keeps its own hyphen, so S7, position 1 and D-1 join to S7-1-D-1. The sheet stays
    // empty here because the description has no SheetNo element at all.
    EXPECT_EQ(docs.docs[0].DWGNO, QStringLiteral("S7-1-D-1/A"));
    EXPECT_EQ(docs.docs[0].SHEETNO, QString());
    // A form's number leaves out both its position and its DocNo, giving S7 alone, and the
    // revision b is put in capitals.
    EXPECT_EQ(docs.docs[1].DWGNO, QStringLiteral("S7/B"));
    EXPECT_EQ(docs.docs[1].SHEETNO, QStringLiteral("AF"));
    // A slash separates the number from the revision, so slashes inside either value become
    // hyphens: 12/34 turns into 12-34 and n/a into N-A.
    EXPECT_EQ(docs.docs[2].DWGNO, QStringLiteral("S7-3-12-34/N-A"));  // too short a name for a form
    EXPECT_EQ(docs.docs[2].SHEETNO, QStringLiteral("01"));
    // An empty Description is replaced by a title made from the document's position.
    EXPECT_EQ(docs.docs[2].TITLE, QStringLiteral("Attachment 3"));

    // Additional documents run on from the numbers the application has given out.
    SubLogRecord existing;
    // With three numbers given out and the first flag true, the first document of the same
    // description takes 3 + 1 = 4, so S7-1-D-1/A becomes S7-4-D-1/A.
    existing.NUMDOCS = 3;
    const Outcome<PackageDocuments> added = AssignQVXAttachMentsXML(loaded.doc, QStringLiteral("S7"), QString(),
                                                                    packageFolder, existing, QString(), true, false);
    ASSERT_TRUE(added) << added.error().toStdString();
    EXPECT_EQ(added->docs[0].DWGNO, QStringLiteral("S7-4-D-1/A"));
}

// A reading that stops hands its reason to the caller and leaves the aborted submission's row.
// A row the log can't store (a log without its key column, whose rows still read), or a log whose
// rows can't be read to tell those an earlier run stored: the reading stops with its reason.
TEST_P(RegistrationTest, AnAttachmentRowNotStoredStopsTheReadingWithItsReason)
{
    // The case's database lacks the table ATTACHLOG and the column ATTACHID: the statements that need them are refused.
    const test::ExpectStatementFaults refused;
    write(QStringLiteral("PLAN1.PDF"), "plan");
    SubLogRecord application;
    const QString log = server(QStringLiteral("ATTACHLOG"));
    // The log is replaced by a table with SUBID alone. Looking up the submission's rows still
    // works and finds none, so the reading gets as far as storing its first row and fails there.
    ASSERT_TRUE(db().dropTable(log));
    ASSERT_TRUE(db().createTable(
        platform::TableDef{log, {platform::ColumnDef{QStringLiteral("SUBID"), platform::ColumnType::Text, 50}}}));
    // The order of the two reasons matters: the first needs the cut-down table in place, and the
    // second pass drops it so that even the look-up fails. Each text is the expected start of the
    // error.
    for (const QString& reason : {QStringLiteral("The attachment log row of PLAN1.PDF was not stored"),
                                  QStringLiteral("fnReadAllAttachLog:")}) {
        SCOPED_TRACE(reason.toStdString());
        if (reason.startsWith(QLatin1String("fnReadAllAttachLog"))) {
            ASSERT_TRUE(db().dropTable(log));
        }
        const Outcome<PackageDocuments> read = AssignQVXAttachMentsXML(
            describe({{QStringLiteral("PLAN1.PDF"), QStringLiteral("PLAN1")}}), QStringLiteral("S101"), QString(),
            packageFolder, application, QString(), false, false);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().startsWith(reason)) << read.error().toStdString();
        // The logged row must end its message with the very error the caller received, followed by
        // the abort note and the submission number. The expected text is built from read.error()
        // so the two are compared in full.
        EXPECT_TRUE(errorRows().contains(
            QStringLiteral("AssignAttachMentsXML|There was a problem extracting information from the XML file.")
            + read.error() + QStringLiteral("|Submission Aborted|S101")))
            << errorRows().join(QLatin1Char('\n')).toStdString();
    }
}

// The entity is a harmless internal one, yet declaring it is enough for the description to be
// refused.
TEST_P(RegistrationTest, ADescriptionDeclaringEntitiesIsNotRead)
{
    write(QStringLiteral("QVX.XML"), "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x "
                                     "\"expanded\">]><R><ApplicationDetails><A>&x;</A></ApplicationDetails></R>");
    const PackageXml loaded = fnLoadPackageXml(packageFolder + QStringLiteral("QVX.XML"));
    EXPECT_FALSE(loaded.loaded);
    // Asking the refused document for a value must give nothing, so neither the entity's text nor
    // any other content reaches a caller that looks anyway.
    EXPECT_TRUE(fnPackageValue(loaded.doc, QStringLiteral("A")).isEmpty());
}

// A description larger than the limit is refused before it is read into memory.
TEST_P(RegistrationTest, ADescriptionLargerThanTheLimitIsNotRead)
{
    // The configuration home is pointed at a temporary folder before the limit is written, so that
    // the low limit doesn't end up in the settings of whoever runs the tests.
    test::TempDir config;
    test::EnvVars env;
    env.set("XDG_CONFIG_HOME", config.path());
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Intake/MaxDescriptionBytes"), 200));
    // This description is 56 bytes long, well within the limit of 200. Loading it first shows that
    // the later refusal comes from the size and not from the shape of the XML.
    const QByteArray small = "<R><ApplicationDetails><A>x</A></ApplicationDetails></R>";
    write(QStringLiteral("QVX.XML"), small);
    EXPECT_TRUE(fnLoadPackageXml(packageFolder + QStringLiteral("QVX.XML")).loaded);
    // The same elements around 300 characters make 355 bytes, which is over the limit.
    write(QStringLiteral("QVX.XML"),
          "<R><ApplicationDetails><A>" + QByteArray(300, 'x') + "</A></ApplicationDetails></R>");
    const PackageXml big = fnLoadPackageXml(packageFolder + QStringLiteral("QVX.XML"));
    EXPECT_FALSE(big.loaded);
    // The failure must name the setting, since that is how an operator learns which limit to
    // raise.
    EXPECT_TRUE(big.failure.contains(QStringLiteral("MaxDescriptionBytes"))) << big.failure.toStdString();
}

// A new application: the description's values, its project, and the logs around the documents.
class NewApplicationTest : public RegistrationTest {
protected:
    void SetUp() override
    {
        RegistrationTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The descriptions in these tests name no project, so the application goes to this
        // default, the project the base fixture created. The settings live outside the fixture
        // object and are reset in TearDown.
        generalSettings().gstrDefaultProject = QStringLiteral("BC");
        generalSettings().gstrTavroSubTable = QStringLiteral("AppDetails");
        // The details table has a column for SITE and none for EMAIL, matching the field maps
        // below.
        ASSERT_TRUE(db().createTable(
            platform::TableDef{server(QStringLiteral("APPDETAILS")),
                               {platform::ColumnDef{QStringLiteral("SUBID"), platform::ColumnType::Text, 50},
                                platform::ColumnDef{QStringLiteral("SITE"), platform::ColumnType::Text, 100}}}));
        // SITE is mapped twice: APPFIELD sends it to the details table's column and SYSFIELD to
        // LOC_ADD1 of the submission record. EMAIL has no APPFIELD, so it goes to the record
        // alone, where it ends up in the mail address.
        SubFieldRecord site;
        site.FIELDNAME = QStringLiteral("SITE");
        site.APPFIELD = QStringLiteral("SITE");
        site.SYSFIELD = QStringLiteral("LOC_ADD1");
        SubFieldRecord email;
        email.FIELDNAME = QStringLiteral("EMAIL");
        email.SYSFIELD = QStringLiteral("APPEMAIL");
        fieldMaps().gudtSubFields = {email, site};
    }

    void TearDown() override
    {
        // gtest calls TearDown even after a SetUp that failed or skipped, so this must work
        // whatever point the set-up reached. The reset keeps server settings such as IssuePrefix
        // from carrying over into the next test.
        resetServerSettings();
        RegistrationTest::TearDown();
    }

    // Built anew for each call with the same values, so the storing and the registering steps are
    // given the same package. The portal reference is the braced part of the file name and is
    // stored as KVNREF.
    NewApplication application() const
    {
        NewApplication package;
        package.packageFolder = packageFolder;
        package.subId = QStringLiteral("S101");
        package.packageFile = QStringLiteral("{AB12-CD34}_APP.QVX");
        package.portalRef = QStringLiteral("{AB12-CD34}");
        return package;
    }
    // Stored, then its documents registered, as the inbound folder pass does; true when both were done.
    bool run(SubLogRecord& record)
    {
        // The second step needs what the first returns, so the && below skips it when storing
        // fails. Both work on the caller's record, which therefore holds the description's values
        // afterwards.
        Outcome<StoredApplication> stored = storeNewApplication(record, application());
        return stored && registerNewApplicationDocuments(*stored, record, application()).ok();
    }

    // Counts by reading the SUBID column, so it suits just those tables that have one.
    int rowsOf(const QString& table) { return int(columnValues(table, QStringLiteral("SUBID")).size()); }
};

TEST_P(NewApplicationTest, ThePackageRegistersAsOneSubmission)
{
    // The project names a workflow of two states: the form alone gets an issue run.
    gudtServerSettings().IssuePrefix = QStringLiteral("IN");
    // The update has no condition because BC is the one project these fixtures have created.
    ASSERT_TRUE(db().exec(
        QStringLiteral("UPDATE %1 SET %2 = 'W1'")
            .arg(db().quoteName(main(QStringLiteral("PROJECTBL"))), db().quoteName(QStringLiteral("WORKFLOW")))));
    // The run takes the number after the stored count: 4 becomes 5, and with the prefix IN the run
    // is named S101-IN5.
    ASSERT_TRUE(insert(main(QStringLiteral("COUNTERTBL")), {{QStringLiteral("IssueCount"), 4}}));
    ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWS")), {{QStringLiteral("NAME"), QStringLiteral("W1")},
                                                           {QStringLiteral("Prepath"), QStringLiteral("PRE")}}));
    // The workflow W1 reaches its states through the path name PRE, so these rows must carry PRE
    // and not W1.
    for (const auto& [state, position] : {std::pair{"Received", 1}, {"Checked", 2}})
        ASSERT_TRUE(
            insert(main(QStringLiteral("WORKFLOWPATHS")), {{QStringLiteral("NAME"), QStringLiteral("PRE")},
                                                           {QStringLiteral("StateName"), QString::fromUtf8(state)},
                                                           {QStringLiteral("StatePos"), position},
                                                           {QStringLiteral("AutoUpstate"), 0}}));
    write(QStringLiteral("AF{AB12-CD34}FORM.PDF"), "form");
    write(QStringLiteral("PLAN1.PDF"), "plan");
    write(
        QStringLiteral("QVX.XML"),
        "<BuildingApplication><ApplicationDetails><SITE>1 High St</SITE><EMAIL>a@example.org</EMAIL>"
        "</ApplicationDetails><APP_FORENAME>Ann</APP_FORENAME><APP_SURNAME>Lee</APP_SURNAME>"
        "<PhysicalDocuments><FileName>AF{AB12-CD34}FORM.PDF</FileName><DocNo>F</DocNo></PhysicalDocuments>"
        "<PhysicalDocuments><FileName>PLAN1.PDF</FileName><DocNo>PLAN1</DocNo><SheetNo>01</SheetNo></PhysicalDocuments>"
        "</BuildingApplication>");
    // The two steps are called separately here, not through run(), because the test looks at what
    // each returns: the application type from the first and the workflow run from the second.
    SubLogRecord record;
    Outcome<StoredApplication> submission = storeNewApplication(record, application());
    ASSERT_TRUE(submission) << submission.error().toStdString();
    const Outcome<Registered> result = registerNewApplicationDocuments(*submission, record, application());
    ASSERT_TRUE(result) << result.error().toStdString();
    // The application type matches the name of the description's root element.
    EXPECT_EQ(submission->appType, QStringLiteral("BuildingApplication"));
    // The name is joined from the forename and surname, which stand outside ApplicationDetails.
    // The address gets the prefix SMTP: in front of the plain value.
    EXPECT_EQ(record.MailFrom, QStringLiteral("Ann Lee"));
    EXPECT_EQ(record.MailAddress, QStringLiteral("SMTP:a@example.org"));
    EXPECT_EQ(record.LOC_ADD1, QStringLiteral("1 High St"));
    // NUMDOCS counts the form as well as the plan. The form takes a position without showing it in
    // its number, so the count equals the last running number given out, and further documents can
    // start at the next one.
    EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("NUMDOCS")), QVariantList{2});
    EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("KVNREF")),
              QVariantList{QStringLiteral("{AB12-CD34}")});
    EXPECT_EQ(columnValues(server(QStringLiteral("APPDETAILS")), QStringLiteral("SITE")),
              QVariantList{QStringLiteral("1 High St")});
    EXPECT_EQ(rowsOf(server(QStringLiteral("ATTACHLOG"))), 2);
    EXPECT_EQ(stored(QStringLiteral("S101_AF_A.PDF")), "form");
    EXPECT_EQ(stored(QStringLiteral("S101-2-PLAN1_01_A.PDF")), "plan");
    // Two links are expected: the form's link to itself, which makes it the folder's header, and
    // the plan's link to the form.
    EXPECT_EQ(columnValues(main(QStringLiteral("FOLDERTBL")), QStringLiteral("cDwgNo")).size(), 2);
    EXPECT_EQ(result->workflowRun, QStringLiteral("S101-IN5"));
    // The workflow entry names the document by number, sheet and source, joined with commas. One
    // row means the plan was not put into the run.
    EXPECT_EQ(columnValues(main(QStringLiteral("WORKFLOWDOCS")), QStringLiteral("DOCUMENT")),
              QVariantList{QStringLiteral("S101/A,AF,MAIN")});
    EXPECT_EQ(columnValues(main(QStringLiteral("WORKFLOWDOCS")), QStringLiteral("WORKFLOWSTATE")),
              QVariantList{QStringLiteral("Checked")});
}

// A package refused before anything is stored leaves no row a re-run would meet or duplicate.
TEST_P(NewApplicationTest, ARefusedPackageStoresNothing)
{
    // A description that must be refused, with the text the log has to contain.
    struct Case {
        const char* name;
        const char* xml;
        const char* expected;
    };
    const Case cases[] = {
        {"no ApplicationDetails", "<A><PhysicalDocuments><FileName>PLAN1.PDF</FileName></PhysicalDocuments></A>",
         "UNABLE TO READ APPLICATION DETAILS UNDER APPLICATIONDETAILS IN XML FILE"},
        {"not XML at all", "<A>", "UNABLE TO READ APPLICATION DETAILS"},
    };
    write(QStringLiteral("PLAN1.PDF"), "plan");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case's expected text is the beginning of the first one's, so a message left
        // from the first case would satisfy the second if the log were not cleared.
        logged.clear();
        write(QStringLiteral("QVX.XML"), c.xml);
        SubLogRecord record;
        EXPECT_FALSE(run(record));
        EXPECT_TRUE(loggedText().contains(QString::fromUtf8(c.expected))) << loggedText().toStdString();
        // The tables are not emptied between the cases, so a row left by either case shows up
        // here.
        EXPECT_EQ(rowsOf(server(QStringLiteral("SUBMISSIONLOG"))), 0);
        EXPECT_EQ(rowsOf(server(QStringLiteral("ATTACHLOG"))), 0);
        EXPECT_TRUE(columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("DWGNO")).isEmpty());
    }
}

// Further documents for the application registered above: numbered on from its NUMDOCS, filed
// under its form, and never registered twice when a package kept after a failure runs again.
class AdditionalDocsTest : public NewApplicationTest {
protected:
    // Registers a complete application before each test, so all of them start from the form
    // S101/A, the plan S101-2-PLAN1/A and a NUMDOCS of 2. The expected numbers throughout this
    // fixture's tests follow from that start.
    void SetUp() override
    {
        NewApplicationTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Names the register field that holds a document's submission number. It is set before the
        // application is registered, since the search for the application's folder later relies on
        // that field when the form can't be found by its name.
        generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
        write(QStringLiteral("AF{AB12-CD34}FORM.PDF"), "form");
        write(QStringLiteral("PLAN1.PDF"), "plan");
        // An empty ApplicationDetails element is enough for the application to be accepted; it is
        // the absence of the element that gets a package refused.
        write(QStringLiteral("QVX.XML"),
              "<BuildingApplication><ApplicationDetails/>"
              "<PhysicalDocuments><FileName>AF{AB12-CD34}FORM.PDF</FileName><DocNo>F</DocNo></PhysicalDocuments>"
              "<PhysicalDocuments><FileName>PLAN1.PDF</FileName><DocNo>PLAN1</DocNo><SheetNo>01</SheetNo></"
              "PhysicalDocuments>"
              "</BuildingApplication>");
        SubLogRecord record;
        ASSERT_TRUE(run(record));
        // The additional package has its own folder beside the first one, so the files of the
        // application's package can't stand in for files missing here.
        addFolder = central.path() + QStringLiteral("/QVX/QVXInbound/{AB12-CD34}_ADD/");
        ASSERT_TRUE(QDir().mkpath(addFolder));
    }

    // Like write(), but into the additional package's folder, which must already exist. Tests that
    // remove the folder create it again before calling this.
    void writeAdd(const QString& name, const QByteArray& bytes)
    {
        QFile f(addFolder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Uses one text as both DocNo and file name and fixes the sheet at 01, so the results are easy
    // to predict: PLAN2 at number 3 becomes S101-3-PLAN2/A, stored as S101-3-PLAN2_01_A.PDF.
    void describeAdd(const QStringList& docNos)
    {
        QString xml = QStringLiteral("<Additional>");
        for (const QString& docNo : docNos)
            xml += QStringLiteral("<PhysicalDocuments><FileName>%1.PDF</FileName><DocNo>%1</DocNo><SheetNo>01</SheetNo>"
                                  "</PhysicalDocuments>")
                       .arg(docNo);
        writeAdd(QStringLiteral("QVX.XML"), (xml + QStringLiteral("</Additional>")).toUtf8());
    }

    // The package (its content named by `hash`) as the scan hands it over: with the record an
    // earlier run of it left. -1: the processing failed; -2: the package is done already.
    qint16 add(const QString& hash)
    {
        // The submission is read from the database on each call, so a rerun sees the NUMDOCS the
        // previous run left and not a stale copy.
        const Outcome<std::optional<SubLogRecord>> read = LoadSubLog(QStringLiteral("S101"));
        EXPECT_TRUE(read && read->has_value());
        SubLogRecord application = read ? read->value_or(SubLogRecord{}) : SubLogRecord{};
        // The hash is a label chosen by the test and not computed from the files. Passing the same
        // label again means the same package put back; a new label means a different package, even
        // if the folder still holds the same files.
        const Outcome<std::optional<PackageRecord>> earlier = findPackageRecord(QStringLiteral("S101"), hash);
        EXPECT_TRUE(earlier) << earlier.error().toStdString();
        PackageRecord record = earlier ? earlier->value_or(PackageRecord{}) : PackageRecord{};
        // A completed package is turned away here, before the processing is called, so -2 is this
        // helper's own answer.
        if (earlier && earlier->has_value() && record.complete)
            return -2;
        // These fields are needed for a package seen for the first time. For one seen before they
        // are filled in over the record the earlier run left, and its other contents go on to the
        // processing unchanged.
        record.subId = QStringLiteral("S101");
        record.hash = hash;
        record.reference = QStringLiteral("{AB12-CD34}");
        record.kind = QStringLiteral("_ADD");
        return fnAddAdditionalDocs(application, central.path() + QStringLiteral("/QVX/QVXInbound/{AB12-CD34}_ADD.QVX"),
                                   addFolder, record)
            .valueOr(-1);
    }

    // Ordered like registered(), so the two lists can be compared directly to show that log and
    // register agree.
    QVariantList attachments()
    {
        return columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("DWGNO"),
                            QStringLiteral("1=1 ORDER BY 1"));
    }

    // A file of another document at the stored name a document of the package would take.
    void standInTheWay(const QString& storedName)
    {
        // If the file can't be created, the assertion ends only this helper. The tests therefore
        // check HasFatalFailure() after calling it, as without the obstacle they would prove
        // nothing.
        QFile other(projectFolder + QLatin1Char('/') + storedName);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("someone else's file");
    }

    QVariantList numDocs() { return columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("NUMDOCS")); }
    QVariantList registered()
    {
        return columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("DWGNO"), QStringLiteral("1=1 ORDER BY 1"));
    }
    // The form's link to itself is among the rows, so the form always appears beside its contents
    // while its header exists. After two further documents the list has four entries: form, first
    // plan and the two new ones.
    QVariantList filedUnderForm()
    {
        return columnValues(main(QStringLiteral("FOLDERTBL")), QStringLiteral("cDwgNo"),
                            db().textEquals(QStringLiteral("Fdwgno")) + QStringLiteral(" ORDER BY 1"),
                            {QStringLiteral("S101/A")});
    }

    QString addFolder;
};

TEST_P(AdditionalDocsTest, DocumentsAreNumberedOnFromNumDocsAndFiledUnderTheForm)
{
    writeAdd(QStringLiteral("plan2.pdf"), "plan 2");
    writeAdd(QStringLiteral("plan3.pdf"), "plan 3");
    describeAdd({QStringLiteral("PLAN2"), QStringLiteral("PLAN3")});
    // The result counts the documents of this package alone, not those of the application.
    EXPECT_EQ(add(QStringLiteral("plans 2 and 3")), 2);
    // The application's running numbers end at 2 (its plan): the package's start at 3.
    EXPECT_EQ(registered(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-3-PLAN2/A"),
                                          QStringLiteral("S101-4-PLAN3/A"), QStringLiteral("S101/A")}));
    EXPECT_EQ(stored(QStringLiteral("S101-3-PLAN2_01_A.PDF")), "plan 2");
    EXPECT_EQ(stored(QStringLiteral("S101-4-PLAN3_01_A.PDF")), "plan 3");
    EXPECT_EQ(filedUnderForm(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-3-PLAN2/A"),
                                              QStringLiteral("S101-4-PLAN3/A"), QStringLiteral("S101/A")}));
    // 2 before the package plus its 2 documents makes 4, which is also the last running number
    // used.
    EXPECT_EQ(numDocs(), QVariantList{4});
    EXPECT_EQ(rowsOf(server(QStringLiteral("ATTACHLOG"))), 4);
    // The same label again finds a completed record, so the package is not processed a second
    // time.
    EXPECT_EQ(add(QStringLiteral("plans 2 and 3")), -2);

    // A package that lists nothing adds nothing.
    writeAdd(QStringLiteral("QVX.XML"), "<Additional/>");
    // The two plan files are still in the folder, but the description no longer lists them, so
    // nothing is registered and NUMDOCS stays at 4.
    EXPECT_EQ(add(QStringLiteral("nothing")), 0);
    EXPECT_EQ(numDocs(), QVariantList{4});
}

TEST_P(AdditionalDocsTest, AFailedPackageStoresNothingOrIsCompletedOnceByARerun)
{
    // A listed file that is not in the package: nothing is stored, no number given out.
    writeAdd(QStringLiteral("plan2.pdf"), "plan 2");
    // PLAN2 comes first and is present. That nothing is stored for it shows that the missing
    // second file is noticed before the first document is registered.
    describeAdd({QStringLiteral("PLAN2"), QStringLiteral("GONE")});
    EXPECT_EQ(add(QStringLiteral("plan 2 and a file gone")), -1);
    EXPECT_EQ(rowsOf(server(QStringLiteral("ATTACHLOG"))), 2);
    EXPECT_EQ(registered().size(), 2);
    // NUMDOCS must stay at 2, because the next package in this test expects to start at 3.
    EXPECT_EQ(numDocs(), QVariantList{2});

    // The second document's number is held by another document: the first is registered with its
    // attachment row, the second refused without touching the other document's file and without
    // a row the register has no document for; the package keeps the numbers it was given.
    const QString hash = QStringLiteral("plans 2 and 3");
    writeAdd(QStringLiteral("plan3.pdf"), "plan 3");
    describeAdd({QStringLiteral("PLAN2"), QStringLiteral("PLAN3")});
    // PLAN2 gets 2 + 1 = 3 and PLAN3 gets 4, so this row holds the number meant for the second
    // document. The file created below holds its stored name.
    ASSERT_TRUE(insert(main(QStringLiteral("NEWMAIN")), {{QStringLiteral("DWGNO"), QStringLiteral("S101-4-PLAN3/A")},
                                                         {QStringLiteral("SHEETNO"), QStringLiteral("01")},
                                                         {QStringLiteral("DBSOURCE"), QStringLiteral("MAIN")}}));
    standInTheWay(QStringLiteral("S101-4-PLAN3_01_A.PDF"));
    ASSERT_FALSE(HasFatalFailure());
    // The package as a whole fails although its first document is registered; that is what keeps
    // it waiting for a rerun.
    EXPECT_EQ(add(hash), -1);
    EXPECT_EQ(stored(QStringLiteral("S101-4-PLAN3_01_A.PDF")), "someone else's file");
    EXPECT_EQ(stored(QStringLiteral("S101-3-PLAN2_01_A.PDF")), "plan 2");
    EXPECT_EQ(attachments(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-3-PLAN2/A"),
                                           QStringLiteral("S101/A")}));
    // Both numbers count as given out even though just one document was registered. Were NUMDOCS 3
    // here, another package could be given the 4 kept for PLAN3.
    EXPECT_EQ(numDocs(), QVariantList{4});

    // The number is free again but the other document's file still stands under the name: it is
    // never replaced.
    ASSERT_TRUE(
        db().exec(QStringLiteral("DELETE FROM %1 WHERE %2")
                      .arg(db().quoteName(main(QStringLiteral("NEWMAIN"))), db().textEquals(QStringLiteral("DWGNO"))),
                  {QStringLiteral("S101-4-PLAN3/A")}));
    // With the register row gone, the standing file alone must stop the second document. NUMDOCS
    // stays at 4 and does not grow to 6, because the rerun uses the numbers 3 and 4 again.
    EXPECT_EQ(add(hash), -1);
    EXPECT_EQ(stored(QStringLiteral("S101-4-PLAN3_01_A.PDF")), "someone else's file");
    EXPECT_EQ(numDocs(), QVariantList{4});

    // Once the name is free too, the kept package runs again: the first document is not
    // registered or logged a second time, the second is, and NUMDOCS counts each once.
    ASSERT_TRUE(QFile::remove(projectFolder + QStringLiteral("/S101-4-PLAN3_01_A.PDF")));
    // The result is 2 although this run had just one document left to register: the one completed
    // by an earlier run is counted too.
    EXPECT_EQ(add(hash), 2);
    EXPECT_EQ(stored(QStringLiteral("S101-4-PLAN3_01_A.PDF")), "plan 3");
    const QVariantList all{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-3-PLAN2/A"),
                           QStringLiteral("S101-4-PLAN3/A"), QStringLiteral("S101/A")};
    EXPECT_EQ(registered(), all);
    EXPECT_EQ(attachments(), all);
    EXPECT_EQ(numDocs(), QVariantList{4});
    // Form, first plan and the two new documents. A fifth entry would mean that a rerun had filed
    // PLAN2 twice.
    EXPECT_EQ(filedUnderForm().size(), 4);
    EXPECT_EQ(add(hash), -2);
}

// A package that failed part-way and is put back after another package of the application was
// taken carries on under the numbers it was given: what it registered stays the one document
// under its number, the others take the numbers kept for them, and no running number serves two
// documents.
TEST_P(AdditionalDocsTest, APackagePutBackAfterAnotherCarriesOnUnderItsOwnNumbers)
{
    // The label under which the package's numbers are kept; the same text at the end of the test
    // brings them back.
    const QString first = QStringLiteral("good and bad");
    writeAdd(QStringLiteral("GOOD.PDF"), "good");
    writeAdd(QStringLiteral("BAD.PDF"), "bad");
    describeAdd({QStringLiteral("GOOD"), QStringLiteral("BAD")});
    // BAD is second in its package, so it is due the number 2 + 2 = 4, and a file under that name
    // makes it fail while GOOD is registered as 3.
    standInTheWay(QStringLiteral("S101-4-BAD_01_A.PDF"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(add(first), -1);
    EXPECT_EQ(registered(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-3-GOOD/A"),
                                          QStringLiteral("S101/A")}));

    // Another package of the application meanwhile.
    QDir(addFolder).removeRecursively();
    // Both packages unpack into the same folder, so it is emptied first to keep GOOD and BAD out
    // of the second package.
    ASSERT_TRUE(QDir().mkpath(addFolder));
    writeAdd(QStringLiteral("OTHER.PDF"), "other");
    describeAdd({QStringLiteral("OTHER")});
    // The other package gets 5 and not 4, because the failed package has already raised NUMDOCS to
    // 4 and the number of BAD stays reserved.
    EXPECT_EQ(add(QStringLiteral("other")), 1);
    EXPECT_EQ(numDocs(), QVariantList{5});

    // The cause mended, the first package put back.
    ASSERT_TRUE(QFile::remove(projectFolder + QStringLiteral("/S101-4-BAD_01_A.PDF")));
    QDir(addFolder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(addFolder));
    writeAdd(QStringLiteral("GOOD.PDF"), "good");
    writeAdd(QStringLiteral("BAD.PDF"), "bad");
    describeAdd({QStringLiteral("GOOD"), QStringLiteral("BAD")});
    // The first package carries on with its own 3 and 4 although NUMDOCS now stands at 5.
    // Numbering it afresh would have registered GOOD a second time as 6.
    EXPECT_EQ(add(first), 2);
    const QVariantList all{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-3-GOOD/A"),
                           QStringLiteral("S101-4-BAD/A"), QStringLiteral("S101-5-OTHER/A"), QStringLiteral("S101/A")};
    EXPECT_EQ(registered(), all);
    EXPECT_EQ(attachments(), all);
    EXPECT_EQ(filedUnderForm(), all);
    EXPECT_EQ(stored(QStringLiteral("S101-4-BAD_01_A.PDF")), "bad");
    // Still 5, since completing the first package uses no new number.
    EXPECT_EQ(numDocs(), QVariantList{5});
    EXPECT_EQ(add(first), -2);
}

// Documents that have no form of their own go into the folder the application heads: the form
// its attachment log names, else any document carrying the submission's number that heads a
// folder, whatever it is named.
TEST_P(AdditionalDocsTest, DocumentsJoinTheFolderTheApplicationHeadsWhateverItsFormIsNamed)
{
    const QString folders = main(QStringLiteral("FOLDERTBL"));
    // `header` is the document expected to head the folder, and `sheet` completes its key when the
    // test has to create that folder itself.
    struct Case {
        const char* what;
        const char* formRowName;  // the name the attachment log gives the form
        const char* header;  // the document that heads the application's folder
        const char* sheet;
    };
    // In the first case the form does head the folder but can't be recognised by its name in the
    // log. In the second the name is as usual, but the folder is headed by the plan.
    const Case cases[] = {
        {"a form not named AF{...}", "FORM.PDF", "S101/A", "AF"},
        {"a folder headed by another document", "AF{AB12-CD34}FORM.PDF", "S101-2-PLAN1/A", "01"},
    };
    // Runs on through both cases, because they add to the same application: the first case uses
    // number 3 and the second number 4.
    int running = 2;  // the application's last running number
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Changes just the name the log holds for the form, leaving its number and the register as
        // they were.
        ASSERT_TRUE(
            db().exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3")
                          .arg(db().quoteName(server(QStringLiteral("ATTACHLOG"))),
                               db().quoteName(QStringLiteral("ATTACHNAME")), db().textEquals(QStringLiteral("DWGNO"))),
                      {QString::fromLatin1(c.formRowName), QStringLiteral("S101/A")}));
        const QString header = QString::fromLatin1(c.header);
        if (header != QLatin1String("S101/A")) {
            // The application's one folder, headed by a document that is not its form.
            ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + db().quoteName(folders)));
            // A header is a link from a document to itself, so the F fields and the c fields hold
            // the same number, sheet and source.
            ASSERT_TRUE(insert(folders, {{QStringLiteral("Fdwgno"), header},
                                         {QStringLiteral("Fsheetno"), QString::fromLatin1(c.sheet)},
                                         {QStringLiteral("Fproject"), QStringLiteral("BC")},
                                         {QStringLiteral("FDBSOURCE"), QStringLiteral("MAIN")},
                                         {QStringLiteral("cDwgNo"), header},
                                         {QStringLiteral("cSheetNo"), QString::fromLatin1(c.sheet)},
                                         {QStringLiteral("cdbsource"), QStringLiteral("MAIN")}}));
        }
        // The increment comes first, so the name and the number expected below carry the same
        // figure: EXTRA3 becomes S101-3-EXTRA3/A. The name also serves as the package's label,
        // which makes each case a new package.
        const QString name = QStringLiteral("EXTRA%1").arg(++running);
        writeAdd(name + QStringLiteral(".PDF"), name.toLatin1());
        describeAdd({name});
        EXPECT_EQ(add(name), 1) << loggedText().toStdString();
        const QString added = QStringLiteral("S101-%1-").arg(running) + name + QStringLiteral("/A");
        // Links are compared as header and content with a > between them, for example
        // S101-2-PLAN1/A>S101-4-EXTRA4/A in the second case.
        EXPECT_TRUE(folderLinks().contains(header + QLatin1Char('>') + added))
            << folderLinks().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(attachments().contains(added));
    }
}

// A form the look-ups don't name, with XnSubIDField blank: the folder the application does head
// can't be found, and the reason says the setting is blank and to set it rather than to make the
// form the folder's header (which it is already); once it is set, the package put back joins it.
TEST_P(AdditionalDocsTest, WithoutXnSubIDFieldTheReasonSaysToSetIt)
{
    // With the form called FORM.PDF in the log, the look-up by name finds nothing, so finding the
    // folder depends on the field set in XnSubIDField, which is blanked next.
    ASSERT_TRUE(
        db().exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3")
                      .arg(db().quoteName(server(QStringLiteral("ATTACHLOG"))),
                           db().quoteName(QStringLiteral("ATTACHNAME")), db().textEquals(QStringLiteral("DWGNO"))),
                  {QStringLiteral("FORM.PDF"), QStringLiteral("S101/A")}));
    generalSettings().gstrXnSubIDField.clear();
    writeAdd(QStringLiteral("plan2.pdf"), "plan 2");
    describeAdd({QStringLiteral("PLAN2")});
    EXPECT_EQ(add(QStringLiteral("plan 2")), -1);
    EXPECT_TRUE(loggedText().contains(QStringLiteral("THE GENERAL SETTING XNSUBIDFIELD")))
        << loggedText().toStdString();
    EXPECT_TRUE(loggedText().contains(QStringLiteral("IS BLANK"))) << loggedText().toStdString();
    EXPECT_TRUE(loggedText().contains(QStringLiteral("SET XNSUBIDFIELD TO THE REGISTER FIELD THAT HOLDS THE "
                                                     "SUBMISSION NUMBER, THEN PUT THE PACKAGE BACK")))
        << loggedText().toStdString();
    // The form already heads the folder, so the advice used for a missing header would send the
    // operator to mend something that isn't broken.
    EXPECT_FALSE(loggedText().contains(QStringLiteral("MAKE THE APPLICATION'S FORM THE HEADER")))
        << loggedText().toStdString();
    EXPECT_EQ(registered(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101/A")}));

    generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
    // The same label is run again, and the document takes number 3 in the folder the form heads.
    EXPECT_EQ(add(QStringLiteral("plan 2")), 1);
    EXPECT_EQ(filedUnderForm(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-3-PLAN2/A"),
                                              QStringLiteral("S101/A")}));
}

// An application that heads no folder: with its form's header gone (the contents filed under it
// stay), none of the documents is registered or logged, and the reason says why and what to do;
// once the header is back, the package runs again under the numbers it was given and its
// documents are filed there.
TEST_P(AdditionalDocsTest, DocumentsWhoseApplicationHeadsNoFolderAreNotRegistered)
{
    const QString folders = main(QStringLiteral("FOLDERTBL"));
    // Values for the four conditions below, in the same order: folder number and sheet, then
    // content number and sheet. The pairs are equal because the header links to itself.
    const QVariantList header{QStringLiteral("S101/A"), QStringLiteral("AF"), QStringLiteral("S101/A"),
                              QStringLiteral("AF")};
    const QString headerRow = db().textEquals(QStringLiteral("Fdwgno")) + QStringLiteral(" AND ")
                              + db().textEquals(QStringLiteral("Fsheetno")) + QStringLiteral(" AND ")
                              + db().textEquals(QStringLiteral("cDwgNo")) + QStringLiteral(" AND ")
                              + db().textEquals(QStringLiteral("cSheetNo"));
    // Shows that the condition matches exactly one row before it is used to delete. The plan's
    // link shares the folder's number but has a different content number, so it stays.
    ASSERT_EQ(columnValues(folders, QStringLiteral("Fproject"), headerRow, header), QVariantList{QStringLiteral("BC")});
    ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(db().quoteName(folders), headerRow), header));
    writeAdd(QStringLiteral("plan2.pdf"), "plan 2");
    describeAdd({QStringLiteral("PLAN2")});
    // The remaining link under S101/A is not enough: a folder whose header row is gone doesn't
    // count as headed by the application.
    EXPECT_EQ(add(QStringLiteral("plan 2")), -1);
    EXPECT_TRUE(
        loggedText().contains(QStringLiteral("There was no Application folder file found to add the document to")))
        << loggedText().toStdString();
    // The error line, in capitals, says why and what the operator can do.
    EXPECT_TRUE(loggedText().contains(QStringLiteral("S101 HEADS NO FOLDER IN THE REGISTER")))
        << loggedText().toStdString();
    EXPECT_TRUE(loggedText().contains(QStringLiteral("THEN PUT THE PACKAGE BACK"))) << loggedText().toStdString();
    EXPECT_EQ(registered(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101/A")}));
    // Compared with the register, so an attachment row without a registered document would be
    // noticed.
    EXPECT_EQ(attachments(), registered());
    EXPECT_EQ(projectFiles(), (QStringList{QStringLiteral("S101-2-PLAN1_01_A.PDF"), QStringLiteral("S101_AF_A.PDF")}));

    ASSERT_TRUE(insert(folders, {{QStringLiteral("Fdwgno"), QStringLiteral("S101/A")},
                                 {QStringLiteral("Fsheetno"), QStringLiteral("AF")},
                                 {QStringLiteral("Fproject"), QStringLiteral("BC")},
                                 {QStringLiteral("FDBSOURCE"), QStringLiteral("MAIN")},
                                 {QStringLiteral("cDwgNo"), QStringLiteral("S101/A")},
                                 {QStringLiteral("cSheetNo"), QStringLiteral("AF")},
                                 {QStringLiteral("cdbsource"), QStringLiteral("MAIN")}}));
    // With the header back, the same label succeeds and the plan takes number 3, so the failed
    // attempt used up no further number.
    EXPECT_EQ(add(QStringLiteral("plan 2")), 1);
    EXPECT_EQ(filedUnderForm(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-3-PLAN2/A"),
                                              QStringLiteral("S101/A")}));
    // 2 + 1 = 3: the document is counted once although its package ran twice.
    EXPECT_EQ(numDocs(), QVariantList{3});
}

// TEST_P tests run only once their suite is instantiated. Each fixture is a suite of its own, so a
// derived one isn't covered by its base's line, and a new fixture here needs a line too.
TAVRO_INSTANTIATE_BACKENDS(RegistrationTest);
TAVRO_INSTANTIATE_BACKENDS(NewApplicationTest);
TAVRO_INSTANTIATE_BACKENDS(AdditionalDocsTest);

}  // namespace
}  // namespace tavro
