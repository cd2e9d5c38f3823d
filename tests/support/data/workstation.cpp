/*
 * Points the local configuration and the connections at a test's databases, and writes the login
 * settings. Configuration is process-wide, so what is set here lasts until the next reset or
 * change.
 */
#include "support/data/workstation.h"

#include "datalayer/installsettings.h"
#include "datalayer/localconfig.h"

#include <QDir>
#include <QFile>

namespace tavro::test {

void useTestDatabase(const TestDb& db, const QString& centralPath, std::optional<Conn> fileAs)
{
    LocalConfigValues& lc = localConfig();
    lc.gstrCentralPath = centralPath;
    if (db.kind() == platform::DbKind::Postgres) {
        lc.gstrDbKind = QStringLiteral("ADOSQL");
        // fileAs plays no part on this path, as the server connection is described by its
        // parameters alone.
        prepareSqlConnection(db.params());
        return;
    }
    lc.gstrDbKind = QStringLiteral("ADOACCESS");
    if (fileAs)
        prepareConnection(*fileAs, db.sqliteFile());
}

::testing::AssertionResult useFileDataSet(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("Tavro.mdb"));
    QFile file(path);
    // The folder is made first because opening a file doesn't create its folder. Opening for
    // writing also empties a file already there. The configuration is touched only after this, so
    // a failure leaves it as it was.
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly))
        return ::testing::AssertionFailure() << "cannot make " << path.toStdString();
    LocalConfigValues& lc = localConfig();
    lc.gstrDataPath = folder;
    lc.gstrDbKind = QStringLiteral("ADOACCESS");
    prepareConnection(Conn::Tavro, path);
    return ::testing::AssertionSuccess();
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
