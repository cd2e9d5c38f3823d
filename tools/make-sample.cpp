// tavro-make-sample FOLDER [--server CONNECTION]: lays out a sample installation in FOLDER: SQLite
// register and server databases with empty tables, a maildir mailbox, the workstation
// configuration and provider file, and an environment file to run with. With --server the
// installation is of the server kind: the register and server tables are made in the PostgreSQL
// database of the connection text ("host=… port=… dbname=… user=… [schema=…]"; the password,
// if the login needs one, comes from $TAVRO_SAMPLE_PASSWORD and goes only into the installation
// settings file). Existing databases, tables and files are kept; only what is missing is made.

#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/installsettings.h"
#include "datalayer/localconfig.h"
#include "platform/db.h"
#include "store/serverschema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <optional>

using namespace tavro;

namespace {

QTextStream& err()
{
    static QTextStream s(stderr);
    return s;
}

bool makeDatabase(const QString& path, const QList<platform::TableDef>& tables, bool seedServer)
{
    platform::Db db = platform::Db::sqlite(QStringLiteral("sample:") + path, path, /*mayCreate=*/true);
    bool ok = db.open() && createTables(db, tables) && (!seedServer || seedServerDefaults(db));
    if (!ok)
        err() << "Could not make " << path << ": " << db.lastError().text << Qt::endl;
    db.remove();
    return ok;
}

// The register and server tables in the one server-kind database, under their stored names.
bool makeServerTables(const platform::PgParams& params)
{
    localConfig().gstrDbKind = QStringLiteral("ADOSQL");  // the stored names of the server kind
    platform::Db db = platform::Db::postgres(QStringLiteral("sample:server"), params);
    const auto named = [](const char* logical) {
        return [logical](const QString& table) { return ReturnSQLTableName(QLatin1String(logical), table); };
    };
    bool ok = db.open();
    if (ok && !params.schema.isEmpty())
        ok = db.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS ") + db.quoteName(params.schema).toLower());
    ok = ok && createTables(db, registerSchema(RegisterDb::Main), named("MAIN"))
         && createTables(db, registerSchema(RegisterDb::Arch), named("ARCH"))
         && createTables(db, registerSchema(RegisterDb::Scan), named("SCAN"))
         && createTables(db, serverSchema(), named("TAVRO")) && seedServerDefaults(db, named("TAVRO"));
    if (!ok)
        err() << "Could not make the tables in " << params.toConnectionText() << ": " << db.lastError().text
              << Qt::endl;
    db.remove();
    return ok;
}

bool makeMaildir(const QString& root)
{
    for (const char* sub : {"cur", "new", "tmp"}) {
        if (!QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub)))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool server = args.size() == 4 && args.at(2) == QLatin1String("--server");
    if (args.size() != 2 && !server) {
        err() << "usage: tavro-make-sample FOLDER [--server CONNECTION]" << Qt::endl;
        return 2;
    }
    std::optional<platform::PgParams> params;
    if (server) {
        QString why;
        params = platform::PgParams::fromConnectionText(args.at(3), &why);
        if (!params) {
            err() << "Not a PostgreSQL connection text: " << why << Qt::endl;
            return 2;
        }
        params->password = qEnvironmentVariable("TAVRO_SAMPLE_PASSWORD");
    }
    const QString root = QDir(args.at(1)).absolutePath();
    const QString config = root + QStringLiteral("/config");
    const QString user = root + QStringLiteral("/user");
    const QString central = root + QStringLiteral("/central");
    const QString data = root + QStringLiteral("/data");
    for (const QString& folder : {config, user, central, data, central + QStringLiteral("/QVX/QVXInbound"),
                                  central + QStringLiteral("/RECEIPTS"), central + QStringLiteral("/BORDERS")}) {
        if (!QDir().mkpath(folder)) {
            err() << "Could not make the folder " << folder << Qt::endl;
            return 1;
        }
    }

    SampleConfig sample;
    sample.configFolder = config;
    sample.velnum = QStringLiteral("1");
    sample.userPath = user;
    sample.centralPath = central;
    sample.dataPath = data;
    if (params) {
        sample.dbKind = QStringLiteral("ADO-SQL");
        sample.provider = params->toConnectionText();
    }
    QString error;
    if (!writeSampleLocalConfig(sample, &error)) {
        err() << "Could not write the configuration: " << error << Qt::endl;
        return 1;
    }

    const struct {
        RegisterDb which;
        QString file;
    } registers[] = {
        {RegisterDb::Main, data + QStringLiteral("/HALDB.MDB")},
        {RegisterDb::Arch, data + QStringLiteral("/ARCHDB.MDB")},
        {RegisterDb::Scan, data + QStringLiteral("/SCANDB.MDB")},
        {RegisterDb::Parts, data + QStringLiteral("/HALPART.MDB")},
        {RegisterDb::Log, data + QStringLiteral("/HALLOG.MDB")},
        {RegisterDb::Desktop, user + QStringLiteral("/DESKTOP2000.MDB")},
    };
    for (const auto& r : registers) {
        if (!makeDatabase(r.file, registerSchema(r.which), false))
            return 1;
    }
    if (!makeDatabase(data + QStringLiteral("/Tavro.mdb"), serverSchema(), true))
        return 1;
    if (!makeMaildir(root + QStringLiteral("/mail/Submissions")))
        return 1;
    if (params) {
        if (!makeServerTables(*params))
            return 1;
        qputenv("TAVRO_INSTALL_SETTINGS", QFile::encodeName(root + QStringLiteral("/installation.ini")));
        InstallSettings install;
        install.sqlLoginName = params->user;
        install.registerPassword = params->password;
        if (!saveInstallSettings(install)) {
            err() << "Could not write " << installSettingsPath() << Qt::endl;
            return 1;
        }
    }

    QFile env(root + QStringLiteral("/tavro.env"));
    if (!env.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        err() << "Could not write " << env.fileName() << Qt::endl;
        return 1;
    }
    // Sourced by a shell: every path is quoted, so blanks and shell characters in it stay text.
    const auto quoted = [](QString value) {
        value.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        return QLatin1Char('\'') + value + QLatin1Char('\'');
    };
    QTextStream(&env) << "VELDISK=" << quoted(config)
                      << "\nVELNUM=1\nTAVRO_INSTALL_SETTINGS=" << quoted(root + QStringLiteral("/installation.ini"))
                      << "\n";
    QTextStream(stdout) << "Sample installation ready in " << root << Qt::endl;
    return 0;
}
