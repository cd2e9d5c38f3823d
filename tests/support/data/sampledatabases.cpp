/*
 * Makes SQLite files by opening a short-lived connection on a path, creating the declared tables
 * and dropping the connection again. The register and desktop helpers only pair file names with
 * their schemas and go through the same routine.
 */
#include "support/data/sampledatabases.h"

#include "datalayer/installschema.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace tavro::test {

::testing::AssertionResult makeSqliteFile(const QString& path, const QList<platform::TableDef>& tables)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Each call uses the same connection name, which is given back by remove() below before the
    // next file is made.
    platform::DbConnection db = platform::DbConnection::sqlite(QStringLiteral("testsupport.make"), path);
    bool ok = db.open() && createTables(db, tables);
    if (ok && tables.isEmpty())
        ok = db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS `KEEP` (`X` INTEGER)")).ok();
    // The error text is fetched while the connection still exists, before remove().
    const QString why = db.lastError().text;
    db.remove();
    if (!ok)
        return ::testing::AssertionFailure() << "cannot make " << path.toStdString() << ": " << why.toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult makeRegisterFiles(const QString& dataFolder)
{
    // Stops at the first file that fails and returns its message; files made before it stay.
    for (const auto& [file, which] : {std::pair{"HALDB.MDB", RegisterDb::Main},
                                      {"ARCHDB.MDB", RegisterDb::Arch},
                                      {"SCANDB.MDB", RegisterDb::Scan},
                                      {"HALPART.MDB", RegisterDb::Parts},
                                      {"HALLOG.MDB", RegisterDb::Log}}) {
        auto made = makeSqliteFile(dataFolder + QLatin1Char('/') + QLatin1String(file), registerSchema(which));
        if (!made)
            return made;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult makeDesktopFile(const QString& userFolder)
{
    return makeSqliteFile(userFolder + QStringLiteral("/DESKTOP2000.MDB"), registerSchema(RegisterDb::Desktop));
}

}  // namespace tavro::test
