// Users, groups and rights of the register (NAMESTBL, GROUPTABLE), on both database kinds.
#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/users.h"
#include "platform/settingsfile.h"
#include "support/data/rows.h"
#include "support/data/workstation.h"
#include "support/statementfaults.h"
#include "support/testsupport.h"

namespace tavro {
namespace {

using platform::DbConnection;
using platform::DbKind;
using platform::Query;

// Each case starts from tables just created out of the Main register schema and adds its own rows
// through addName and addMember. The functions under test put their results into the process-wide
// values behind currentUser() and their message boxes into boxes, so a case checks both after a
// call.
class UsersTest : public test::WorkstationTest {
protected:
    void SetUp() override
    {
        // The call names BackendTest, so a SetUp that WorkstationTest might define itself does not
        // run here; the steps these cases need follow below.
        BackendTest::SetUp();
        // A skip or fatal failure in the base returns only from the base function. Without this
        // check the code below would go on without a usable database.
        if (IsSkipped() || HasFatalFailure())
            return;
        // An empty function removes the resolver. It is held outside the fixture, so it is cleared
        // both here and in TearDown.
        setAddressResolver({});
        env.set("XDG_CONFIG_HOME", config.path());
        test::useTestDatabase(backendDb(), central.path(), Conn::Main);
        // Table names go through the same HALDB mapping that insert() uses, so the tables created
        // here are the ones the rows are written to.
        const auto stored = [](const QString& t) { return ReturnSQLTableName(QStringLiteral("HALDB"), t); };
        ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Main), stored));
    }
    void TearDown() override
    {
        // The current user's values outlive the fixture object, so a loaded user's rights would
        // otherwise still be set when the next case starts.
        resetCurrentUser();
        setAddressResolver({});
        BackendTest::TearDown();
    }

    // The assertion returns from this helper only. A refused insert marks the case as failed, but
    // the case's own body continues.
    void insert(const QString& table, const QVariantMap& values)
    {
        ASSERT_TRUE(test::insertRow(db(), ReturnSQLTableName(QStringLiteral("HALDB"), table), values));
    }
    // A NAMESTBL row with every right false unless named.
    void addName(const QString& name, QVariantMap values = {}, const QStringList& rights = {})
    {
        // The name is written after the caller's values, so it wins over a Name entry among them.
        values[QStringLiteral("Name")] = name;
        // Every right column gets a value, true when its name is in rights and false otherwise. A
        // right column already present in values is left as given.
        for (const UserRight& right : userRights()) {
            const QString column = QLatin1String(right.column);
            if (!values.contains(column))
                values[column] = DbConnection::toDbBool(rights.contains(column));
        }
        insert(QStringLiteral("NAMESTBL"), values);
    }
    // The member is a QVariant so that a null can be stored as well as a blank text; the group
    // readers have to cope with both.
    void addMember(const QString& group, const QVariant& member)
    {
        insert(QStringLiteral("GROUPTABLE"),
               {{QStringLiteral("GroupName"), group}, {QStringLiteral("GroupMember"), member}});
    }
    // LoadUserDetails falls back to this profile when the user's row has no EMAILPROFILE or an
    // empty one.
    void setDefaultProfile(const QString& profile)
    {
        ASSERT_TRUE(platform::SettingsFile::setValue(
            "Software/Microsoft/Windows NT/CurrentVersion/Windows Messaging Subsystem/Profiles/DefaultProfile",
            profile));
    }
    // Every right that is set, by column name.
    static QStringList rightsSet()
    {
        // The names come out in the order of userRights(), not in the order in which rights were
        // granted, so expected lists must be written in that order.
        QStringList set;
        for (const UserRight& right : userRights()) {
            if (currentUser().*right.flag)
                set << QLatin1String(right.column);
        }
        return set;
    }

    test::TempDir central;
    test::TempDir config;
    // Members are destroyed in reverse order, so env goes before the config directory its variable
    // points into.
    test::EnvVars env;
    test::RecordingNotifier boxes;
};

// Rights are the union of the user's own row and the rows of the groups that list the user: SecDel
// and SecUser7 are JSMITH's own, SecSuper comes from B and SecViewMarkup from C. The memberships
// are inserted as C, B, A, yet the preferences must be B's and not C's, so the groups are taken in
// name order and not in the order of insertion.
TEST_P(UsersTest, OwnRightsAndGroupRightsMergeAndPreferencesComeFromTheFirstGroupWithAny)
{
    addName(QStringLiteral("JSMITH"),
            {{QStringLiteral("Password"), QStringLiteral(" secret ")}, {QStringLiteral("Preferences"), QString()}},
            {QStringLiteral("SecDel"), QStringLiteral("SecUser7")});
    // Group A sets nothing and has no preferences; B gives SecSuper and its preferences; C gives
    // SecViewMarkup but its own false SecDel must not clear the user's.
    addName(QStringLiteral("A"), {{QStringLiteral("UserType"), QStringLiteral("GROUP")}});
    addName(
        QStringLiteral("B"),
        {{QStringLiteral("UserType"), QStringLiteral("GROUP")}, {QStringLiteral("Preferences"), QStringLiteral(" x ")}},
        {QStringLiteral("SecSuper")});
    addName(QStringLiteral("C"), {{QStringLiteral("Preferences"), QStringLiteral("y")}},
            {QStringLiteral("SecViewMarkup")});
    addMember(QStringLiteral("C"), QStringLiteral("JSMITH"));
    // The trailing blank here and the mixed case in the next row must still match the user, or B's
    // rights and preferences would be missing.
    addMember(QStringLiteral("B"), QStringLiteral("jsmith "));
    addMember(QStringLiteral("A"), QStringLiteral("JSmith"));
    addMember(QStringLiteral("GHOST"), QStringLiteral("JSMITH"));  // no NAMESTBL row
    // A group of a group is not followed.
    addName(QStringLiteral("OUTER"), {}, {QStringLiteral("SecEditDB")});
    addMember(QStringLiteral("OUTER"), QStringLiteral("A"));

    // A group without a row of its own costs only a warning; the load still succeeds with the
    // rights of the other groups.
    EXPECT_TRUE(LoadUserDetails(QStringLiteral("jsmith")));
    const CurrentUserValues& u = currentUser();
    EXPECT_EQ(rightsSet(), (QStringList{QStringLiteral("SecDel"), QStringLiteral("SecSuper"),
                                        QStringLiteral("SecUser7"), QStringLiteral("SecViewMarkup")}));
    // Preferences and password are trimmed: " x " becomes "x" and " secret " becomes "secret".
    EXPECT_EQ(u.gstrUserPreferences, QStringLiteral("x"));
    EXPECT_EQ(u.gstrUserPassword, QStringLiteral("secret"));
    // Only GHOST lacks a row, so there is one box for four memberships.
    ASSERT_EQ(boxes.asked().size(), 1) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(boxes.asked()[0].text, QStringLiteral("UserName Not Found in group"));
    EXPECT_EQ(boxes.asked()[0].title, QStringLiteral("Warning !!!"));
    EXPECT_EQ(boxes.asked()[0].icon, platform::MsgIcon::Exclamation);
}

// The values of the previous user must be cleared when the next name is not found, otherwise
// INTRUDER would go on working with MANAGER's rights and mail password.
TEST_P(UsersTest, AnUnknownUserLeavesEveryValueEmptyEvenAfterAnotherUser)
{
    setDefaultProfile(QStringLiteral("Office"));
    addName(QStringLiteral("MANAGER"),
            {{QStringLiteral("Password"), QStringLiteral("pw")},
             {QStringLiteral("UserType"), QStringLiteral("USER")},
             {QStringLiteral("EmailAddress"), QStringLiteral("m@example.org")},
             {QStringLiteral("EmailPassword"), QStringLiteral("mailpw")},
             {QStringLiteral("MailType"), QStringLiteral("EMAIL")},
             {QStringLiteral("Full Name"), QStringLiteral("The Manager")},
             {QStringLiteral("Preferences"), QStringLiteral("p")},
             {QStringLiteral("REDLINECOLOUR"), 255},
             {QStringLiteral("REDLINELAYER"), 3},
             {QStringLiteral("ENABLEREFERENCES"), -1}},
            {QStringLiteral("SecSuper"), QStringLiteral("SecDel")});
    // The unknown name is listed in a group with rights: it must not receive them.
    addName(QStringLiteral("ADMINS"), {}, {QStringLiteral("SecSuper")});
    // Membership alone must not be enough: the user's own row has to exist before group rights
    // count.
    addMember(QStringLiteral("ADMINS"), QStringLiteral("INTRUDER"));

    currentUser().gstrUserName = QStringLiteral("MANAGER");
    ASSERT_TRUE(LoadUserDetails(QStringLiteral("MANAGER")));
    // These assertions make sure there is something to clear, so the empty values checked later
    // cannot come from a first load that did nothing.
    ASSERT_TRUE(currentUser().gblnSecSuper);
    ASSERT_EQ(currentUser().gstrUserEmailProfile, QStringLiteral("Office"));

    EXPECT_FALSE(LoadUserDetails(QStringLiteral("INTRUDER")));
    // A default-constructed object supplies the expected empty texts, and only the login name is
    // set on top.
    CurrentUserValues expected;
    expected.gstrUserName = QStringLiteral("MANAGER");  // the login's own value is not the loader's
    const CurrentUserValues& u = currentUser();
    EXPECT_TRUE(rightsSet().isEmpty()) << rightsSet().join(QLatin1Char(',')).toStdString();
    // Pointers to members let one loop compare the fields. The DefaultProfile setting still says
    // Office here, so the empty gstrUserEmailProfile also shows that the fallback applies only to
    // a user who was found.
    for (QString CurrentUserValues::*text :
         {&CurrentUserValues::gstrUserPassword, &CurrentUserValues::gstrUserType,
          &CurrentUserValues::gstrUserEmailAddress, &CurrentUserValues::gstrUserEmailPassword,
          &CurrentUserValues::gstrUserMailType, &CurrentUserValues::FullName, &CurrentUserValues::gstrUserPreferences,
          &CurrentUserValues::gstrUserEmailProfile, &CurrentUserValues::gstrUserName})
        EXPECT_EQ(u.*text, expected.*text);
    EXPECT_EQ(u.glngRedlineColour, 0);
    EXPECT_EQ(u.gintRedlineLayer, 0);
    EXPECT_FALSE(u.gblnEnableReferences);
    ASSERT_EQ(boxes.texts(), QStringList{QStringLiteral("Username Not Found")});
    EXPECT_EQ(boxes.asked()[0].title, QStringLiteral("Warning !!!"));
}

// A failed read must end with no rights, just like an unknown user, but it is reported
// differently: one log line and no message box.
TEST_P(UsersTest, AnUnreadableTableLeavesTheUserWithoutRightsAndSaysWhy)
{
    // The case's database lacks the table NAMESTBL: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    addName(QStringLiteral("MANAGER"), {}, {QStringLiteral("SecSuper")});
    // The first load succeeds, so the second one has SecSuper to take away.
    ASSERT_TRUE(LoadUserDetails(QStringLiteral("MANAGER")));
    ASSERT_TRUE(currentUser().gblnSecSuper);

    ASSERT_TRUE(db().dropTable(ReturnSQLTableName(QStringLiteral("HALDB"), QStringLiteral("NAMESTBL"))));
    test::LogCapture log;
    EXPECT_FALSE(LoadUserDetails(QStringLiteral("MANAGER")));
    EXPECT_TRUE(rightsSet().isEmpty());
    EXPECT_TRUE(boxes.asked().isEmpty());
    ASSERT_EQ(log.lines().size(), 1) << log.lines().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(log.lines().first().contains(QStringLiteral("LoadUserDetails:")));
}

// An empty name is turned down before anything is cleared or read, so values already loaded stay
// as they are.
TEST_P(UsersTest, AnEmptyNameChangesNothingAndAsksNothing)
{
    // A row with an empty name and a right exists on purpose: if the loader searched for the empty
    // name, it would find this row and grant SecSuper.
    addName(QStringLiteral(""), {}, {QStringLiteral("SecSuper")});
    currentUser().gstrUserPassword = QStringLiteral("kept");
    EXPECT_FALSE(LoadUserDetails(QVariant()));
    EXPECT_FALSE(LoadUserDetails(QString()));
    EXPECT_EQ(currentUser().gstrUserPassword, QStringLiteral("kept"));
    EXPECT_FALSE(currentUser().gblnSecSuper);
    EXPECT_TRUE(boxes.asked().isEmpty());
}

// Each column has its own rule for blanks. RedlineExt is trimmed and then loses one leading dot,
// so " .dwg " gives "dwg" and "..dwg" gives ".dwg". EMAILPROFILE falls back to the default when
// null or empty, but three blanks count as a value and stay. UserType keeps its blanks.
TEST_P(UsersTest, ValuesAreReadAsTheRegisterHoldsThem)
{
    setDefaultProfile(QStringLiteral("Office"));
    struct Case {
        const char* name;
        QVariant redlineExt;
        QVariant profile;
        const char* expectedExt;
        const char* expectedProfile;
    };
    const Case cases[] = {
        {"U1", QStringLiteral(".dwg"), QVariant(), "dwg", "Office"},
        {"U2", QStringLiteral("..dwg"), QStringLiteral(""), ".dwg", "Office"},
        {"U3", QStringLiteral(" .dwg "), QStringLiteral("   "), "dwg", "   "},
        {"U4", QVariant(), QStringLiteral("Own"), "", "Own"},
    };
    for (const Case& c : cases) {
        addName(QLatin1String(c.name), {{QStringLiteral("RedlineExt"), c.redlineExt},
                                        {QStringLiteral("EMAILPROFILE"), c.profile},
                                        {QStringLiteral("UserType"), QStringLiteral(" USER ")},
                                        {QStringLiteral("REDLINEWIDTH"), 7}});
    }
    // The users are loaded one after the other without a reset, so U4's empty extension also shows
    // that U3's "dwg" is not left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(LoadUserDetails(QLatin1String(c.name)));
        EXPECT_EQ(currentUser().gstrRedlineExt, QLatin1String(c.expectedExt));
        EXPECT_EQ(currentUser().gstrUserEmailProfile, QLatin1String(c.expectedProfile));
        EXPECT_EQ(currentUser().gstrUserType, QStringLiteral(" USER "));
        EXPECT_EQ(currentUser().glngRedlineWidth, 7);
    }
    EXPECT_TRUE(boxes.asked().isEmpty());
}

// A register that lacks the later columns must be upgraded by the load itself, without a message
// box and without losing the row's existing values.
TEST_P(UsersTest, AnOlderRegisterGetsItsNewerColumnsOnTheFirstLoad)
{
    setDefaultProfile(QStringLiteral("Office"));
    const QString names = ReturnSQLTableName(QStringLiteral("HALDB"), QStringLiteral("NAMESTBL"));
    for (const char* column : {"REDLINECOLOUR", "REDLINEWIDTH", "REDLINELAYER", "EMAILPROFILE", "ENABLEREFERENCES"})
        ASSERT_TRUE(db().dropColumn(names, QLatin1String(column))) << db().lastError().text.toStdString();
    const QString entries = ReturnSQLTableName(QStringLiteral("HALDB"), QStringLiteral("WORKFLOWENTRIES"));
    ASSERT_TRUE(db().dropColumn(entries, QStringLiteral("Comment")));
    // The row is written after the columns are dropped, as an older register would hold it. It
    // names none of them, so the insert still works.
    addName(QStringLiteral("OLD"), {{QStringLiteral("Password"), QStringLiteral("pw")}}, {QStringLiteral("SecSuper")});

    EXPECT_TRUE(LoadUserDetails(QStringLiteral("OLD")));
    EXPECT_TRUE(currentUser().gblnSecSuper);
    EXPECT_EQ(currentUser().gstrUserPassword, QStringLiteral("pw"));
    // The newly added EMAILPROFILE has no value for this row yet, so the default profile applies.
    EXPECT_EQ(currentUser().gstrUserEmailProfile, QStringLiteral("Office"));
    for (const char* column : {"REDLINECOLOUR", "REDLINEWIDTH", "REDLINELAYER", "EMAILPROFILE", "ENABLEREFERENCES"})
        EXPECT_TRUE(db().column(names, QLatin1String(column))) << column;
    // The load completes WORKFLOWENTRIES as well, not only the table that holds the users.
    EXPECT_TRUE(db().column(entries, QStringLiteral("COMMENT")));
    EXPECT_EQ(db().column(names, QStringLiteral("EMAILPROFILE"))->size, 30);

    // Values are put into the added columns so that the second load proves two things: the columns
    // are really read, and running the upgrade step again does not overwrite them. The -1 is read
    // back as true.
    ASSERT_TRUE(db().exec(QStringLiteral("UPDATE %1 SET %2 = 99, %3 = 'Own', %4 = -1")
                              .arg(db().quoteName(names), db().quoteName(QStringLiteral("REDLINECOLOUR")),
                                   db().quoteName(QStringLiteral("EMAILPROFILE")),
                                   db().quoteName(QStringLiteral("ENABLEREFERENCES")))));
    EXPECT_TRUE(LoadUserDetails(QStringLiteral("OLD")));
    EXPECT_EQ(currentUser().glngRedlineColour, 99);
    EXPECT_EQ(currentUser().gstrUserEmailProfile, QStringLiteral("Own"));
    EXPECT_TRUE(currentUser().gblnEnableReferences);
    EXPECT_TRUE(boxes.asked().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
}

// Both list readers return one empty entry first, then the names trimmed and in order. Null, empty
// and blank members are left out, so TEAM with "", "A", "B ", null gives an empty entry, A and B.
TEST_P(UsersTest, GroupReadersAndUserType)
{
    // The case's database lacks the table GROUPTABLE: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    addMember(QStringLiteral("B"), QStringLiteral("ANN"));
    addMember(QStringLiteral("A"), QStringLiteral("ANN"));
    addMember(QStringLiteral("TEAM"), QStringLiteral(""));
    addMember(QStringLiteral("TEAM"), QStringLiteral("A"));
    addMember(QStringLiteral("TEAM"), QStringLiteral("B "));
    addMember(QStringLiteral("TEAM"), QVariant());
    addMember(QStringLiteral("BLANKS"), QStringLiteral("  "));
    addName(QStringLiteral("TEAM"), {{QStringLiteral("UserType"), QStringLiteral("GROUP")}});
    addName(QStringLiteral("ANN"), {{QStringLiteral("UserType"), QStringLiteral(" user ")}});

    // The stale entry shows that the list is replaced and not appended to.
    QStringList list{QStringLiteral("stale")};
    ASSERT_TRUE(GetMemberGroups(QStringLiteral("ann"), list));
    EXPECT_EQ(list, (QStringList{QString(), QStringLiteral("A"), QStringLiteral("B")}));
    // A name without any membership is not an error: the call succeeds and the list has just the
    // empty entry.
    ASSERT_TRUE(GetMemberGroups(QStringLiteral("NOBODY"), list));
    EXPECT_EQ(list, QStringList{QString()});
    ASSERT_TRUE(GetGroupMembers(QStringLiteral("team "), list));
    EXPECT_EQ(list, (QStringList{QString(), QStringLiteral("A"), QStringLiteral("B")}));
    ASSERT_TRUE(GetGroupMembers(QStringLiteral("BLANKS"), list));
    EXPECT_EQ(list, QStringList{QString()});
    // A name from outside is a value, never part of the statement.
    ASSERT_TRUE(GetGroupMembers(QStringLiteral("x' OR '1'='1"), list));
    EXPECT_EQ(list, QStringList{QString()});

    QString type = QStringLiteral("stale");
    ASSERT_TRUE(GetUserType(QStringLiteral("Team"), type));
    EXPECT_EQ(type, QStringLiteral("GROUP"));
    ASSERT_TRUE(GetUserType(QStringLiteral("ANN"), type));
    // The type comes back exactly as stored, so a caller that compares it has to deal with blanks
    // and case itself.
    EXPECT_EQ(type, QStringLiteral(" user "));
    // An unknown name also succeeds and overwrites the previous type with an empty text. A null
    // and an empty QString compare equal, so the check accepts either.
    ASSERT_TRUE(GetUserType(QStringLiteral("NOBODY"), type));
    EXPECT_EQ(type, QString());

    ASSERT_TRUE(db().dropTable(ReturnSQLTableName(QStringLiteral("HALDB"), QStringLiteral("GROUPTABLE"))));
    // Only a failed statement returns false, which lets a caller tell an unreadable table from a
    // name without groups.
    EXPECT_FALSE(GetMemberGroups(QStringLiteral("ANN"), list));
    EXPECT_EQ(list, QStringList{QString()});
}

// The first four arguments are both read and written. The register is searched by name, or by
// address when the name is empty, and the resolver is asked only for a name the register does not
// have.
TEST_P(UsersTest, EmailPropsByNameByAddressAndFromTheAddressBook)
{
    // The case's database lacks the table NAMESTBL: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    addName(QStringLiteral("ANN"), {{QStringLiteral("EmailAddress"), QStringLiteral("ann@example.org ")},
                                    {QStringLiteral("MailType"), QStringLiteral("NIMBRA ")},
                                    {QStringLiteral("Preferences"), QVariant()}});
    // The resolver records each name it is asked for, so the case can also check when it is not
    // called. For names other than Bob it leaves the address untouched.
    QStringList asked;
    setAddressResolver([&asked](const QString& name, QString& address, const QString&, const QString&) {
        asked << name;
        if (name == QLatin1String("Bob"))
            address = QStringLiteral("bob@example.org");
    });

    QString name = QStringLiteral("ann ");
    QString type = QStringLiteral("stale");
    QString address;
    QString prefs = QStringLiteral("stale");
    GetEmailProps(name, type, address, prefs, {}, {});
    // The name is replaced by the register's own spelling, so "ann " comes back as "ANN".
    EXPECT_EQ(name, QStringLiteral("ANN"));
    EXPECT_EQ(type, QStringLiteral("NIMBRA"));
    EXPECT_EQ(address, QStringLiteral("ann@example.org"));
    EXPECT_EQ(prefs, QString());

    name.clear();
    address = QStringLiteral("ANN@EXAMPLE.ORG");
    GetEmailProps(name, type, address, prefs, {}, {});
    EXPECT_EQ(name, QStringLiteral("ANN")) << "found by address, compared as the register compares";
    EXPECT_TRUE(asked.isEmpty());

    name = QStringLiteral("Bob");
    address.clear();
    GetEmailProps(name, type, address, prefs, {}, {});
    EXPECT_EQ(name, QStringLiteral("Bob"));
    EXPECT_EQ(address, QStringLiteral("bob@example.org"));
    // No row supplies a mail type for Bob; an address found by the resolver gives the type EMAIL.
    EXPECT_EQ(type, QStringLiteral("EMAIL"));

    name = QStringLiteral("Nobody");
    address.clear();
    GetEmailProps(name, type, address, prefs, {}, {});
    EXPECT_EQ(name, QStringLiteral("Nobody"));
    EXPECT_EQ(address, QString());
    // The type must be emptied here, since the variable still holds EMAIL from Bob.
    EXPECT_EQ(type, QString());
    // Neither name nor address: not the first user without an address.
    addName(QStringLiteral("NOADDRESS"), {{QStringLiteral("EmailAddress"), QStringLiteral("")}});
    name.clear();
    address.clear();
    GetEmailProps(name, type, address, prefs, {}, {});
    EXPECT_EQ(name, QString());
    EXPECT_EQ(type, QString());
    // The last call, with an empty name, adds no entry: there is nothing to look up in the address
    // book.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Bob"), QStringLiteral("Nobody")}));
    EXPECT_TRUE(boxes.asked().isEmpty());

    ASSERT_TRUE(db().dropTable(ReturnSQLTableName(QStringLiteral("HALDB"), QStringLiteral("NAMESTBL"))));
    name = QStringLiteral("ANN");
    GetEmailProps(name, type, address, prefs, {}, {});
    // Unlike LoadUserDetails, which logs a failed read, this function shows it in a box.
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(boxes.asked()[0].text.startsWith(QStringLiteral("errGetEmailProps:")));
}

// Supplies the database kinds as parameters; the TEST_P cases above run once for each.
TAVRO_INSTANTIATE_BACKENDS(UsersTest);

}  // namespace
}  // namespace tavro
