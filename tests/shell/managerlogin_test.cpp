// The manager login against the register's own user row (NAMESTBL and its groups), on each
// backend: the super-user right admits, whatever the row's user type says; a row that is missing
// or can't be read gives no rights.
#include "../pages/modal_driver.h"
#include "datalayer/users.h"
#include "intake/intakedb.h"
#include "shell/frmlogin.h"
#include "shell/frmservices.h"
#include "shell/loginflow.h"
#include "shell/runstate.h"
#include "support/statementfaults.h"

#include <QLineEdit>
#include <QPushButton>

namespace tavro {
namespace {

using test::whenModal;

class ManagerLoginTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        env.set("XDG_CONFIG_HOME", config.path());
        setLoginSubjectLoader({});
        resetCurrentUser();
        resetRunState();
    }
    void TearDown() override
    {
        resetCurrentUser();
        IntakeDbTest::TearDown();
    }

    // MANAGER's row: password "pw", the user type as given (none: Null), the super-user right
    // as given.
    void manager(const QVariant& userType, bool super)
    {
        QVariantMap row{{QStringLiteral("Name"), QStringLiteral("MANAGER")},
                        {QStringLiteral("Password"), QStringLiteral("pw")},
                        {QStringLiteral("SecSuper"), platform::DbConnection::toDbBool(super)}};
        if (userType.isValid())
            row[QStringLiteral("UserType")] = userType;
        ASSERT_TRUE(insert(main(QStringLiteral("NAMESTBL")), row));
    }

    // The login dialog answered with the password (without a row the stored one is empty).
    bool logIn(const QString& password = QStringLiteral("pw"))
    {
        frmServices window;
        whenModal<frmLogin>(
            [password](frmLogin* login) {
                login->txtPassword()->setText(password);
                login->cmdOK()->click();
            },
            [](frmLogin* login) { login->cmdCancel()->click(); });
        const bool passed = window.fnShowLogin();
        EXPECT_EQ(runState().gblnManagerLogin, passed);
        return passed;
    }

    test::TempDir config;
    test::EnvVars env;
    test::RecordingNotifier boxes;
};

TEST_P(ManagerLoginTest, TheSuperUserRightAdmitsWhateverTheUserTypeSays)
{
    const struct {
        const char* name;
        QVariant userType;
        bool super;
        bool passes;
    } cases[] = {
        {"no user type", QVariant(), true, true},
        {"an empty user type", QStringLiteral(""), true, true},
        {"a user", QStringLiteral("USER"), true, true},
        {"no super-user right", QStringLiteral("USER"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM %1").arg(db().quoteName(main(QStringLiteral("NAMESTBL"))))));
        manager(c.userType, c.super);
        EXPECT_EQ(logIn(), c.passes);
    }
}

// The right comes through a group as well; a row that is missing or can't be read gives none,
// whatever a group of the name would give.
TEST_P(ManagerLoginTest, NoRowReadNoRights)
{
    // The case's database lacks the table NAMESTBL: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    ASSERT_TRUE(insert(main(QStringLiteral("NAMESTBL")),
                       {{QStringLiteral("Name"), QStringLiteral("ADMINS")},
                        {QStringLiteral("UserType"), QStringLiteral("GROUP")},
                        {QStringLiteral("SecSuper"), platform::DbConnection::toDbBool(true)}}));
    ASSERT_TRUE(
        insert(main(QStringLiteral("GROUPTABLE")), {{QStringLiteral("GroupName"), QStringLiteral("ADMINS")},
                                                    {QStringLiteral("GroupMember"), QStringLiteral("MANAGER")}}));
    EXPECT_FALSE(logIn(QString())) << "no row";

    manager(QVariant(), false);
    EXPECT_TRUE(logIn()) << "the group's right";

    ASSERT_TRUE(renameTable(main(QStringLiteral("NAMESTBL")), main(QStringLiteral("NAMESTBL")) + QStringLiteral("X")));
    EXPECT_FALSE(logIn(QString())) << "the table can't be read";
    EXPECT_FALSE(currentUser().gblnSecSuper);
}

TAVRO_INSTANTIATE_BACKENDS(ManagerLoginTest);

}  // namespace
}  // namespace tavro
