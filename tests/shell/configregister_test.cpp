// The configuration check against a real register, on each backend: XnSubIDField must name a
// field of the register's documents, as every registration looks its submission up by it.
#include "intake/intakedb.h"
#include "shell/configcheck.h"

namespace tavro {
namespace {

class ConfigRegisterTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        resetConfigSources();
    }
    void TearDown() override
    {
        resetConfigSources();
        IntakeDbTest::TearDown();
    }
};

TEST_P(ConfigRegisterTest, TheSubIdFieldIsLookedUpAmongTheRegistersFields)
{
    const ConfigCheckSources& sources = configSources();
    ASSERT_TRUE(sources.registerHasField);
    EXPECT_EQ(sources.registerHasField(QStringLiteral("XNUSER1")), std::optional<bool>(true));
    EXPECT_EQ(sources.registerHasField(QStringLiteral(" xnuser1 ")), std::optional<bool>(true));
    EXPECT_EQ(sources.registerHasField(QStringLiteral("SUBNO")), std::optional<bool>(false));

    // The whole check refuses the field the register lacks.
    generalSettings().gstrXnSubIDField = QStringLiteral("SUBNO");
    QString report;
    const bool passed = fnConfigCheck(true, report);
    EXPECT_FALSE(passed);
    EXPECT_TRUE(report.contains(QStringLiteral("The Nimbra Sub ID field SUBNO is not a field of the register's "
                                               "documents")))
        << report.toStdString();
}

TAVRO_INSTANTIATE_BACKENDS(ConfigRegisterTest);

}  // namespace
}  // namespace tavro
