#include "support/data/workstation.h"

#include "datalayer/installsettings.h"
#include "datalayer/localconfig.h"

namespace tavro::test {

void useTestDatabase(const TestDb& db, const QString& centralPath, std::optional<Conn> fileAs)
{
    LocalConfigValues& lc = localConfig();
    lc.gstrCentralPath = centralPath;
    if (db.kind() == platform::DbKind::Postgres) {
        lc.gstrDbKind = QStringLiteral("ADOSQL");
        prepareSqlConnection(db.params());
        return;
    }
    lc.gstrDbKind = QStringLiteral("ADOACCESS");
    if (fileAs)
        prepareConnection(*fileAs, db.sqliteFile());
}

::testing::AssertionResult saveTestLogin(const TestDb& db, const QString& registerPassword)
{
    InstallSettings settings;
    settings.sqlLoginName = db.params().user;
    settings.registerPassword = registerPassword;
    if (!saveInstallSettings(settings))
        return ::testing::AssertionFailure() << "cannot write " << installSettingsPath().toStdString();
    return ::testing::AssertionSuccess();
}

}  // namespace tavro::test
