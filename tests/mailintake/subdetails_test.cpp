/*
 * Checks the three ways a submission's details are taken in: from a comma-separated file, from an
 * XML file and from the contacts of a planning proposal. Each fills the Value of the rows in the
 * shared field map. For the two file forms, a row's role and field names then decide what is
 * copied to the submission record and the document sheet. A test therefore sets the map first,
 * writes the file into the submission's working folder, makes the call and compares map, record
 * and sheet. Unreadable files must leave the record's reference alone and put one row in the error
 * log.
 */
#include "intake/intakedb.h"
#include "mailintake/blanks.h"
#include "mailintake/subdetails.h"

#include <QDir>
#include <QFile>

namespace tavro {
namespace {

// A submission's working folder under TEMPDIR and a field map of (FIELDNAME, SYSFIELD, APPFIELD,
// XNFIELD) rows.
class SubDetailsTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        generalSettings().gstrTempDir = central.path() + QStringLiteral("/temp");
        // These three settings name the sheet fields for the ids: XNUSER1 takes the submission
        // number, XNUSER3 the back-office id and XNUSER4 the reference. XNUSER2 is left free for
        // values from the files.
        generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
        generalSettings().gstrXnBcIDField = QStringLiteral("XNUSER3");
        generalSettings().gstrKVNREFField = QStringLiteral("XNUSER4");
        record.SubID = QStringLiteral("S101");
        // A starting reference that no test file contains, so {K0} afterwards means "not replaced"
        // and {K1} means "taken from the file".
        record.KVNRef = QStringLiteral("{K0}");
        ASSERT_TRUE(QDir().mkpath(fnSubmissionWorkFolder(record.SubID)));
    }

    // Replaces the whole shared map, so row numbers in a test count from its latest call. Values
    // start null; a test that wants to see a value survive sets it after this call.
    static void map(std::initializer_list<std::array<const char*, 4>> rows)
    {
        QList<SubFieldRecord>& fields = fieldMaps().gudtSubFields;
        fields.clear();
        for (const auto& [name, role, appField, xnField] : rows) {
            SubFieldRecord f;
            f.FIELDNAME = QString::fromUtf8(name);
            f.SYSFIELD = QString::fromUtf8(role);
            f.APPFIELD = QString::fromUtf8(appField);
            f.XNFIELD = QString::fromUtf8(xnField);
            f.Value = QString();
            fields << f;
        }
    }
    static QString value(int row) { return fieldMaps().gudtSubFields.at(row).Value.toString(); }

    void write(const QString& name, const QByteArray& bytes)
    {
        // The path has to be the folder that fnSubmissionWorkFolder gives for S101, which SetUp
        // created. For another submission number the readers would look elsewhere.
        ASSERT_TRUE(central.write(QStringLiteral("temp/TAVRO/S101/") + name, bytes));
    }
    QVariantList errorRows(const char* column)
    {
        return columnValues(server(QStringLiteral("ERRORLOG")), QString::fromLatin1(column));
    }

    SubLogRecord record;
    DocumentRec sheet;
};

TEST_P(SubDetailsTest, InformationFileFillsValuesRecordAndSheet)
{
    // For a comma-separated file, items go to rows by position and not by heading: the fifth item
    // lands in USER2 although its heading is User. The second column is the role, the third a
    // field of the record, the fourth a field of the sheet.
    map({{"REF", "KVNREF", "", ""},
         {"NAME", "APPNAME", "", ""},
         {"EMAIL", "APPEMAIL", "", ""},
         {"SITE", "", "LOC_ADD1", ""},
         {"USER2", "", "", "XNUSER2"}});
    // Says that the first line holds headings. Without it, "Ref" would be taken as the reference.
    generalSettings().gblnSubFileHasDesc = true;
    // Quotes keep the comma in "Smith, Jo" from splitting the item; the comma is then dropped,
    // giving "Smith Jo". The colon in the address goes the same way. The file is written as k1.csv
    // and asked for as K1.CSV, so its name is matched in any case.
    write(QStringLiteral("k1.csv"),
          "Ref,Name,Email,Site,User\r\n{K1},\"Smith, Jo\",jo@example.org,\"1 High St: rear\",X\r\n");
    ASSERT_TRUE(
        RegisterSubDetails(record, QStringLiteral("K1.CSV"), sheet, QStringLiteral("S101"), QStringLiteral("BC9"))
            .ok());

    EXPECT_EQ(record.KVNRef, QStringLiteral("{K1}"));
    EXPECT_EQ(record.MailFrom, QStringLiteral("Smith Jo"));
    EXPECT_EQ(record.MailAddress, QStringLiteral("SMTP:jo@example.org"));
    EXPECT_EQ(record.LOC_ADD1, QStringLiteral("1 High St rear"));
    EXPECT_EQ(value(1), QStringLiteral("Smith Jo"));
    EXPECT_EQ(sheet.XNUSER2, QStringLiteral("X"));
    // The id fields were set before the items: KVNREFField holds the caller's reference.
    EXPECT_EQ(sheet.XNUSER1, QStringLiteral("S101"));
    EXPECT_EQ(sheet.XNUSER3, QStringLiteral("BC9"));
    // The record already holds {K1} from the file, while the sheet keeps the reference that was
    // there before the read.
    EXPECT_EQ(sheet.XNUSER4, QStringLiteral("{K0}"));
    EXPECT_TRUE(errorRows("ERRORTYPE").isEmpty());
}

TEST_P(SubDetailsTest, ItemsFillRowsInOrderAndRolesApply)
{
    map({{"A", "", "", ""}, {"B", "", "", ""}, {"C", "", "", ""}, {"D", "", "", ""}, {"E", "", "", ""}});
    fieldMaps().gudtSubFields[3].Value = QStringLiteral("kept3");
    fieldMaps().gudtSubFields[4].Value = QStringLiteral("kept4");
    write(QStringLiteral("K1.CSV"), "1,2,3\n");
    // Three items for five rows: the last two rows keep their values and are not emptied. The
    // reverse case below has seven items, and the two without a row are ignored.
    ASSERT_TRUE(RegisterSubDetails(record, QStringLiteral("K1.CSV"), sheet, QStringLiteral("S101"), QString()).ok());
    EXPECT_EQ((QStringList{value(0), value(1), value(2), value(3), value(4)}),
              (QStringList{"1", "2", "3", "kept3", "kept4"}));

    write(QStringLiteral("K1.CSV"), "1,2,3,4,5,6,7\n");
    ASSERT_TRUE(RegisterSubDetails(record, QStringLiteral("K1.CSV"), sheet, QStringLiteral("S101"), QString()).ok());
    EXPECT_EQ((QStringList{value(0), value(1), value(2), value(3), value(4)}), (QStringList{"1", "2", "3", "4", "5"}));

    // Addresses: a prefix in any case stays as written; 46 characters get the prefix and the
    // warning, and are stored whole. APPNO with no back-office id takes the submission number.
    map({{"NO", "APPNO", "", ""}, {"APP", "APPEMAIL", "", ""}, {"AGENT", "AGENTEMAIL", "", ""}});
    // 34 letters and the 12 characters of "@example.org" make 46; the size is asserted because the
    // warning depends on it.
    const QString long46 = QString(34, QLatin1Char('a')) + QStringLiteral("@example.org");
    ASSERT_EQ(long46.size(), 46);
    write(QStringLiteral("K1.CSV"), ("x,smtp:jo@example.org," + long46).toUtf8());
    logged.clear();
    // Given S202 while the file lies in the folder of S101: the folder goes by record.SubID, which
    // is replaced during the call. The APPNO row takes S202 from the argument, and the item "x" in
    // its column is not used.
    ASSERT_TRUE(RegisterSubDetails(record, QStringLiteral("K1.CSV"), sheet, QStringLiteral("S202"), QString()).ok());
    EXPECT_EQ(record.SubID, QStringLiteral("S202"));
    EXPECT_EQ(record.MailAddress, QStringLiteral("smtp:jo@example.org"));
    EXPECT_EQ(record.AgentEmail, QStringLiteral("SMTP:") + long46);
    EXPECT_TRUE(logged.contains(QStringLiteral("ERROR: Agent email address too long"))) << loggedText().toStdString();
    EXPECT_FALSE(loggedText().contains(QStringLiteral("Applicant email")));
}

// A file with headings and no data line is not an error. There are no items to apply, so the
// reference stays {K0}, but the id fields are still set on the sheet.
TEST_P(SubDetailsTest, HeaderOnlySetsIdFieldsWithoutFailure)
{
    map({{"REF", "KVNREF", "", ""}});
    generalSettings().gblnSubFileHasDesc = true;
    write(QStringLiteral("K1.CSV"), "Ref\r\n");
    ASSERT_TRUE(
        RegisterSubDetails(record, QStringLiteral("K1.CSV"), sheet, QStringLiteral("S101"), QStringLiteral("B")).ok());
    EXPECT_EQ(sheet.XNUSER1, QStringLiteral("S101"));
    EXPECT_EQ(record.KVNRef, QStringLiteral("{K0}"));
    EXPECT_TRUE(errorRows("ERRORTYPE").isEmpty());
}

TEST_P(SubDetailsTest, AnUnreadableDescriptionMakesTheSubmissionBad)
{
    map({{"REF", "KVNREF", "", ""}});
    struct Case {
        const char* name;
        const char* file;  // written as K1.CSV / K1.XML; nullptr: not there
        bool xml;
        const char* errorType;
    };
    // The two readers report under different error types, RegisterSubDetails and SUBMISSION
    // DETAILS. Well-formed XML without a Details element counts as unreadable, and so does XML
    // that declares an entity.
    const Case cases[] = {
        {"csv missing", nullptr, false, "RegisterSubDetails"},
        {"csv open quote", "\"{K1}", false, "RegisterSubDetails"},
        {"xml missing", nullptr, true, "SUBMISSION DETAILS"},
        {"xml without details", "<Form><Other/></Form>", true, "SUBMISSION DETAILS"},
        {"xml not well formed", "<Form><Details>", true, "SUBMISSION DETAILS"},
        {"xml with an entity", "<!DOCTYPE Form [<!ENTITY e \"x\">]><Form><Details><REF>&e;</REF></Details></Form>",
         true, "SUBMISSION DETAILS"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the single row expected below is sure to come from this case.
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + db().quoteName(server(QStringLiteral("ERRORLOG")))));
        const QString name = c.xml ? QStringLiteral("K1.XML") : QStringLiteral("K1.CSV");
        // Takes away the file of the case before, which a case with no file of its own would
        // otherwise read.
        QFile::remove(fnSubmissionWorkFolder(record.SubID) + name);
        if (c.file)
            write(name, c.file);
        QDomDocument description;
        const Outcome<void> done =
            c.xml ? RegisterSubDetailsXML(record, name, sheet, QStringLiteral("S101"), QString(), description)
                  : RegisterSubDetails(record, name, sheet, QStringLiteral("S101"), QString());
        EXPECT_FALSE(done.ok()) << c.name;
        // The reference must not change even when the broken text contains one, as the case with
        // the open quote does.
        EXPECT_EQ(record.KVNRef, QStringLiteral("{K0}")) << c.name;
        EXPECT_EQ(errorRows("ERRORTYPE"), QVariantList{QString::fromUtf8(c.errorType)}) << c.name;
        EXPECT_EQ(errorRows("ERRORACTION"), QVariantList{QStringLiteral("Submission Aborted")}) << c.name;
        // Only the start is compared, because what follows the dash can differ with the cause.
        EXPECT_TRUE(errorRows("ERRORDESCRIPTION")
                        .value(0)
                        .toString()
                        .startsWith(QStringLiteral("The attached submission detail file is invalid-")))
            << c.name;
    }
}

// In the XML form, rows find their values by element name under Details, in any case: REF fills
// the row Ref. Order does not matter, and a row without an element, such as No, is allowed.
TEST_P(SubDetailsTest, FormsInfoFileFillsFromDetailsAndStaysLoaded)
{
    map({{"Ref", "KVNREF", "", ""},
         {"Email", "APPEMAIL", "", ""},
         {"Agent", "AGENTEMAIL", "", ""},
         {"Town", "", "LOC_ADD3", "XNUSER2"},
         {"No", "APPNO", "", ""}});
    write(QStringLiteral("K1.XML"), "<Householder><Details><REF>{K1}</REF><town>Old</town><TOWN>New Town</TOWN>"
                                    "<Email>SMTP:jo@example.org</Email><Agent>ag@example.org</Agent></Details>"
                                    "<Document><FileName>a.pdf</FileName></Document></Householder>");
    QDomDocument description;
    ASSERT_TRUE(RegisterSubDetailsXML(record, QStringLiteral("k1.xml"), sheet, QStringLiteral("S101"),
                                      QStringLiteral("BC7"), description)
                    .ok());
    EXPECT_EQ(record.KVNRef, QStringLiteral("{K1}"));
    EXPECT_EQ(record.LOC_ADD3, QStringLiteral("New Town"));  // the later child wins
    EXPECT_EQ(sheet.XNUSER2, QStringLiteral("New Town"));
    EXPECT_EQ(record.MailAddress, QStringLiteral("SMTP:jo@example.org"));
    // The file has an Agent element, yet the record's agent address stays empty after this read,
    // unlike after the comma-separated one.
    EXPECT_TRUE(record.AgentEmail.isEmpty());
    // The APPNO role prefers the back-office id when there is one, so BC7 replaces S101 in the
    // record. With an empty id it would be the submission number.
    EXPECT_EQ(record.SubID, QStringLiteral("BC7"));
    EXPECT_EQ(sheet.XNUSER4, QStringLiteral("{K0}"));
    // The parsed document is handed back to the caller whole, so the Document elements outside
    // Details can still be read from it without loading the file again.
    EXPECT_EQ(description.documentElement().tagName(), QStringLiteral("Householder"));
    EXPECT_EQ(description.elementsByTagName(QStringLiteral("Document")).size(), 1);
}

// Here the row's name alone says which contact value it gets: APP_ for the applicant, AGE_ for the
// agent, in any case. A name that is not known, such as OTHER, leaves the row's value as it was.
TEST_P(SubDetailsTest, PlanningValuesComeFromTheContacts)
{
    map({{"APP_ADD1", "", "", ""},
         {"AGE_ADD1", "", "", ""},
         {"app_surname", "", "", ""},
         {"AGE_TEL", "", "", ""},
         {"OTHER", "", "", ""},
         {"APP_EMAIL", "", "", ""}});
    fieldMaps().gudtSubFields[4].Value = QStringLiteral("kept");
    clsContact applicant, agent;
    for (clsContact* c : {&applicant, &agent}) {
        c->setPAON(QStringLiteral("12"));
        c->setSAON(QStringLiteral("Flat 2"));
        c->setStreetDescription(QStringLiteral("High Street"));
    }
    applicant.setSurName(QStringLiteral("Smith"));
    applicant.setEmailAddress(QStringLiteral("jo@example.org"));
    agent.setTel_InternationalCode(QStringLiteral("44"));
    agent.setTel_LocalTelNo(QStringLiteral("1234"));
    EXPECT_TRUE(RegisterSubDetailsPlanning(record, applicant, agent, sheet, QStringLiteral("S101"), QString()));
    // The same address parts are put together differently. The applicant's is PAON, SAON, a comma
    // and the street: "12 Flat 2,High Street". The agent's is SAON, PAON and the street, with
    // spaces: "Flat 2 12 High Street".
    EXPECT_EQ(
        (QStringList{value(0), value(1), value(2), value(3), value(4), value(5)}),
        (QStringList{"12 Flat 2,High Street", "Flat 2 12 High Street", "Smith", "441234", "kept", "jo@example.org"}));

    map({{"APP_ADD1", "", "", ""}, {"AGE_ADD1", "", "", ""}});
    applicant.setPAON(QString());
    agent.setPAON(QString());
    agent.setSAON(QString());
    EXPECT_TRUE(RegisterSubDetailsPlanning(record, applicant, agent, sheet, QStringLiteral("S101"), QString()));
    // Separators stay when a part is empty. Without a PAON the applicant's line starts with the
    // space that would follow it. The agent's line, with neither part, keeps the one space before
    // the street.
    EXPECT_EQ(value(0), QStringLiteral(" Flat 2,High Street"));
    EXPECT_EQ(value(1), QStringLiteral(" High Street"));
}

TAVRO_INSTANTIATE_BACKENDS(SubDetailsTest);

}  // namespace
}  // namespace tavro
