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
#include <functional>
#include <optional>

using namespace tavro;

namespace {

QTextStream& err()
{
    static QTextStream s(stderr);
    return s;
}

// seed adds the rows the tables must hold from the start.
bool makeDatabase(const QString& path, const QList<platform::TableDef>& tables,
                  const std::function<bool(platform::Db&)>& seed = {})
{
    platform::Db db = platform::Db::sqlite(QStringLiteral("sample:") + path, path, /*mayCreate=*/true);
    bool ok = db.open() && createTables(db, tables) && (!seed || seed(db));
    if (!ok)
        err() << "Could not make " << path << ": " << db.lastError().text << Qt::endl;
    db.remove();
    return ok;
}

bool configureSample(platform::Db& main, platform::Db& server, const QString& central,
                     const std::function<QString(const char* logical, const QString& table)>& stored);

// The register and server tables in the one server-kind database, under their stored names.
bool makeServerTables(const platform::PgParams& params, const QString& central)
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
         && seedRegisterDefaults(db, named("MAIN"))
         && createTables(db, registerSchema(RegisterDb::Arch), named("ARCH"))
         && createTables(db, registerSchema(RegisterDb::Scan), named("SCAN"))
         && createTables(db, serverSchema(), named("TAVRO")) && seedServerDefaults(db, named("TAVRO"))
         && configureSample(db, db, central, [](const char* logical, const QString& table) {
                return ReturnSQLTableName(QLatin1String(logical), table);
            });
    if (!ok)
        err() << "Could not make the tables in " << params.toConnectionText() << ": " << db.lastError().text
              << Qt::endl;
    db.remove();
    return ok;
}

// Gives a new sample what the configuration check and the intake ask for: a default project
// with a folder, the settings the intake needs, and the five templates with their files. Values
// already set are kept. main and server reach the main register's and the server's tables under
// the names that stored() gives them.
bool configureSample(platform::Db& main, platform::Db& server, const QString& central,
                     const std::function<QString(const char* logical, const QString& table)>& stored)
{
    const QString borders = central + QStringLiteral("/BORDERS/");
    const QString projects = central + QStringLiteral("/PROJECTS/SAMPLE/");
    if (!QDir().mkpath(projects))
        return false;
    const QString projectTable = main.quoteName(stored("MAIN", QStringLiteral("PROJECTBL")));
    const QString settingsTable = server.quoteName(stored("TAVRO", QStringLiteral("GENERALSETTINGS")));
    const QString templatesTable = server.quoteName(stored("TAVRO", QStringLiteral("TEMPLATES")));
    const auto column = [&server](const char* name) { return server.quoteName(QLatin1String(name)); };
    bool ok = main.exec(QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5) SELECT ?, ?, ?, ? WHERE NOT EXISTS "
                                       "(SELECT 1 FROM %1 WHERE %2 = ?)")
                            .arg(projectTable, main.quoteName(QStringLiteral("PROJECT")),
                                 main.quoteName(QStringLiteral("DESCRIPTION")), main.quoteName(QStringLiteral("PATH")),
                                 main.quoteName(QStringLiteral("ENABLED"))),
                        {QStringLiteral("SAMPLE"), QStringLiteral("Sample applications"), projects,
                         platform::Db::toDbBool(true), QStringLiteral("SAMPLE")});
    const struct {
        const char* column;
        QVariant value;
    } settings[] = {
        {"DEFAULTPROJECT", QStringLiteral("SAMPLE")},
        // The register field that carries the submission number on each registered document.
        {"XNSUBIDFIELD", QStringLiteral("XNUSER1")},
        {"TAVROSUBTABLE", QStringLiteral("SUBDETAILS")},
        {"SUBFROM", QStringLiteral("APPLICANT")},
        {"CONFIRMWEBSITENAME", QStringLiteral("Sample Council")},
        {"CONFIRMWEBSITEEMAIL", QStringLiteral("web@sample.invalid")},
    };
    for (const auto& setting : settings) {
        const QString c = column(setting.column);
        ok = ok && server.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %2 IS NULL OR %2 = ''").arg(settingsTable, c),
                               {setting.value});
    }
    // An earlier sample named the field as the register's users do not.
    ok = ok && server.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %2 = ?").arg(settingsTable, column("XNSUBIDFIELD")),
                           {QStringLiteral("XNUSER1"), QStringLiteral("USER1")});
    ok = ok && server.exec(QStringLiteral("UPDATE %1 SET %2 = ?").arg(settingsTable, column("REGISTERINNIMBRA")),
                           {platform::Db::toDbBool(true)});
    for (const char* type : {"SUBTEMPLATE", "SUBRECTEMPLATE", "TRACKTEMPLATE", "APPROVETEMPLATE", "REJECTTEMPLATE"}) {
        const QString file = QString::fromLatin1(type).toLower() + QStringLiteral(".html");
        QFile templateFile(borders + file);
        if (!templateFile.exists() && templateFile.open(QIODevice::WriteOnly))
            templateFile.write("<html><body>{SUBID}</body></html>\n");
        ok = ok && server.exec(QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5) SELECT ?, ?, ?, ? WHERE NOT EXISTS "
                                              "(SELECT 1 FROM %1 WHERE %2 = ?)")
                                   .arg(templatesTable, column("TEMPLATETYPE"), column("DESCRIPTION"), column("FILENAME"),
                                        column("PATH")),
                               {QLatin1String(type), QLatin1String(type), file, borders, QLatin1String(type)});
    }
    if (!ok)
        err() << "Could not configure the sample: " << main.lastError().text << server.lastError().text << Qt::endl;
    return ok;
}

bool configureSqliteSample(const QString& data, const QString& central)
{
    platform::Db main = platform::Db::sqlite(QStringLiteral("sample-main"), data + QStringLiteral("/HALDB.MDB"));
    platform::Db server = platform::Db::sqlite(QStringLiteral("sample-server"), data + QStringLiteral("/Tavro.mdb"));
    const bool ok = main.open() && server.open()
                    && configureSample(main, server, central, [](const char*, const QString& table) { return table; });
    if (!ok && (!main.isOpen() || !server.isOpen()))
        err() << "Could not open the sample databases: " << main.lastError().text << server.lastError().text << Qt::endl;
    main.remove();
    server.remove();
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
        const auto seed = [](platform::Db& db) { return seedRegisterDefaults(db); };
        if (!makeDatabase(r.file, registerSchema(r.which),
                          r.which == RegisterDb::Main ? std::function<bool(platform::Db&)>(seed) : nullptr))
            return 1;
    }
    if (!makeDatabase(data + QStringLiteral("/Tavro.mdb"), serverSchema(),
                      [](platform::Db& db) { return seedServerDefaults(db); }))
        return 1;
    if (!configureSqliteSample(data, central))
        return 1;
    if (!makeMaildir(root + QStringLiteral("/mail/Submissions")))
        return 1;
    if (params) {
        if (!makeServerTables(*params, central))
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
