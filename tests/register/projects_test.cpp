// Projects, applications of extensions and access rights, on both backends.
#include "datalayer/serversettings.h"
#include "register/projects.h"
#include "support/data/registerdb.h"
#include "support/statementfaults.h"

namespace tavro {
namespace {

// Projects, extension applications and security rows are written directly into the tables, then
// read back through the register's lookup functions. The rights tests write five-character strings
// of 0 and 1 both for the rows they store and for the rights they expect, and the settings and
// user groups they change are shared state that the lookups read.
class ProjectsTest : public test::RegisterTest {
protected:
    // enabled is a QVariant so that a test can store texts that do or don't convert to a truth
    // value. The blanks around the description are there to be trimmed by the read.
    void addProject(const char* name, const QVariant& enabled, const char* path = "/reg/p")
    {
        insertRow("MAIN", "PROJECTBL",
                  {{"Project", name},
                   {"Description", " Described "},
                   {"Path", path},
                   {"ENABLED", enabled},
                   {"MANAGER", "M"}});
    }
    // A security row: TYPE, who, and the five rights as a string of 0/1.
    void addRight(const char* table, const test::ColumnValues& key, const char* type, const char* who, const char* bits)
    {
        test::ColumnValues values = key;
        // SECPROJECT keeps the user or group in Name, the other security table in Person. Wrapping
        // table in a QString compares the text; two bare char pointers would compare addresses.
        values << qMakePair(QStringLiteral("TYPE"), QVariant(type))
               << qMakePair(QString::fromLatin1(QString(table) == "SECPROJECT" ? "Name" : "Person"), QVariant(who));
        // The order of these columns is the order of the characters in bits, so "11000" grants
        // exist and View. It has to agree with the order in which the bits() function below fills
        // DocRights.
        const char* columns[] = {"exist", "View", "Edit", "issue", "supervise"};
        // A granted right is stored as -1 and a refused one as 0. The loop reads five characters,
        // so a shorter string would be read past its end.
        for (int i = 0; i < 5; ++i)
            values << qMakePair(QString::fromLatin1(columns[i]), QVariant(bits[i] == '1' ? -1 : 0));
        insertRow("MAIN", table, values);
    }
};

// Like addRight, this needs at least five characters, one for each right.
DocRights bits(const char* b) { return {b[0] == '1', b[1] == '1', b[2] == '1', b[3] == '1', b[4] == '1'}; }

TEST_P(ProjectsTest, ProjectInfoByCase)
{
    // The case's database lacks the table PROJECTBL: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    test::RecordingNotifier boxes;
    addProject("P1", "False");
    addProject("P2", "-1");
    addProject("P3", "");
    struct Case {
        const char* name;
        bool found;
        bool enabled;
        bool box;
    };
    // The text "False" means disabled and "-1" enabled, and "p2 " finds P2 despite its case and
    // trailing blank. The empty text of P3 converts to neither, so a box is shown and no project
    // returned, while the Outcome itself is still a success. An unknown name gives no project and
    // no box.
    for (const Case& c : {Case{"P1", true, false, false}, Case{"p2 ", true, true, false},
                          Case{"P3", false, false, true}, Case{"NONE", false, false, false}}) {
        boxes.clear();
        const Outcome<std::optional<ProjectInfo>> info = GetProjectInfo(c.name);
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->has_value(), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ((*info)->path, "/reg/p");
            EXPECT_EQ((*info)->enabled, c.enabled) << c.name;
            EXPECT_EQ((*info)->description, "Described");
        }
        EXPECT_EQ(boxes.texts(), c.box ? QStringList{"GetProjectInfo:Type mismatch"} : QStringList{}) << c.name;
    }

    // A register that can't be read is no project that is not there.
    QString table = QStringLiteral("PROJECTBL");
    platform::DbConnection cn = connectionFor(QStringLiteral("MAIN"), table);
    // P1 was read successfully above, so the failure expected next can come from nothing but the
    // dropped table.
    ASSERT_TRUE(cn.dropTable(table));
    boxes.clear();
    const Outcome<std::optional<ProjectInfo>> unread = GetProjectInfo(QStringLiteral("P1"));
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.kind(), Fault::Database);
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts().first().startsWith(QStringLiteral("GetProjectInfo:")))
        << boxes.texts().first().toStdString();
}

TEST_P(ProjectsTest, ApplicationOfAnExtension)
{
    // For .XLS the VIEW row goes in first, so getting "calc" shows that EDIT is preferred whatever
    // the row order. For .PDF the EDIT row has an empty application, and the lookup falls back to
    // "reader" from VIEW.
    insertRow("DESKTOP", "AppsTable", {{"EXT", ".XLS"}, {"TYPE", "VIEW"}, {"AppName", "viewer"}});
    insertRow("DESKTOP", "AppsTable", {{"EXT", ".XLS"}, {"TYPE", "EDIT"}, {"AppName", " calc "}});
    insertRow("DESKTOP", "AppsTable", {{"EXT", ".PDF"}, {"TYPE", "EDIT"}, {"AppName", ""}});
    insertRow("DESKTOP", "AppsTable", {{"EXT", ".PDF"}, {"TYPE", "VIEW"}, {"AppName", "reader"}});
    EXPECT_EQ(fnGetAppForExt(".XLS"), "calc");
    EXPECT_EQ(fnGetAppForExt(".xls"), "calc");
    EXPECT_EQ(fnGetAppForExt(".PDF"), "reader");
    EXPECT_EQ(fnGetAppForExt(".DOC"), "");
}

TEST_P(ProjectsTest, ProjectRights)
{
    // The group is spelt differently here than in the rows below, since group names match without
    // regard to case.
    userGroups().gastrUserGroups = {"Surveyors"};
    addRight("SECPROJECT", {{"PROJECT", "P1"}}, "U", "ann", "11000");
    addRight("SECPROJECT", {{"PROJECT", "P1"}}, "G", "SURVEYORS", "00100");
    addRight("SECPROJECT", {{"PROJECT", "P1"}}, "g", "SURVEYORS", "00011");  // "g" names a user
    addRight("SECPROJECT", {{"PROJECT", "P2"}}, "U", "bob", "11111");
    struct Case {
        const char* project;
        const char* user;
        const char* want;
    };
    // Rights of the user and of the user's groups add up: 11000 and 00100 give ann 11100. User
    // names are case-sensitive, so "Ann" gets the group's 00100 alone. P2 has rows but none that
    // apply to ann, which grants nothing, whereas P3 has no rows at all and grants everything.
    for (const Case& c : {Case{"P1", "ann", "11100"}, Case{"P1", "Ann", "00100"}, Case{"P2", "ann", "00000"},
                          Case{"P3", "ann", "11111"}}) {
        // The starting value equals none of the expected results, so rights left unset by the call
        // would be noticed.
        DocRights rights = bits("10101");
        EXPECT_TRUE(GetProjectRights(c.project, c.user, rights));
        EXPECT_EQ(rights, bits(c.want)) << c.project << c.user;
    }
}

TEST_P(ProjectsTest, DocumentRightsBySwitches)
{
    addRight("SECPROJECT", {{"PROJECT", "P1"}}, "U", "ann", "11000");
    addRight("SECURITYTBL", {{"DWGNO", "D1"}, {"SHEETNO", "1"}}, "U", "ann", "10001");
    DocumentRec doc;
    // The record names D2 while the calls pass D1 or an empty number, so a result of 10001 shows
    // that the rows are looked up by the number passed in.
    doc.DWGNO = "D2";  // no document rows
    doc.SHEETNO = "1";
    doc.PROJECT = "P1";
    struct Case {
        bool project;
        bool document;
        const char* dwg;
        const char* user;
        const char* want;
    };
    // With both switches off everything is granted. Document security with an empty number leaves
    // the rights as they came in, 01010, but if project security is on too, the project's 11000
    // stands. MANAGER in capitals gets all rights; "manager" is an ordinary user without a row for
    // D1 and gets none.
    const Case cases[] = {
        {false, false, "D1", "ann", "11111"},    {true, false, "D1", "ann", "11000"},
        {false, true, "D1", "ann", "10001"},     {false, true, "", "ann", "01010"},
        {true, true, "", "ann", "11000"},        {false, true, "D1", "MANAGER", "11111"},
        {false, true, "D1", "manager", "00000"},
    };
    for (const Case& c : cases) {
        gudtServerSettings().ProjectSecurity = c.project;
        gudtServerSettings().DocumentSecurity = c.document;
        DocRights rights = bits("01010");
        EXPECT_TRUE(GetDocumentRights(c.dwg, "1", "P1", doc, c.user, rights));
        EXPECT_EQ(rights, bits(c.want)) << c.project << c.document << c.dwg << c.user;
    }
}

TEST_P(ProjectsTest, UnreadableSecurityTableGrantsNothing)
{
    // The case's database lacks the table SECURITYTBL: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    QString table = "SECURITYTBL";
    platform::DbConnection cn = connectionFor("MAIN", table);
    ASSERT_TRUE(cn.dropTable(table));
    gudtServerSettings().DocumentSecurity = true;
    // Starting with all rights makes the test strict: the failed read has to take them away, not
    // merely avoid adding any.
    DocRights rights = DocRights::all();
    EXPECT_FALSE(GetDocumentRights("D1", "1", "P1", DocumentRec{}, "ann", rights));
    EXPECT_EQ(rights, DocRights{});
}

TAVRO_INSTANTIATE_BACKENDS(ProjectsTest);

}  // namespace
}  // namespace tavro
