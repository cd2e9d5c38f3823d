// tavro-make-sample FOLDER: lays out a sample installation in FOLDER for trying the server on the
// embedded default: SQLite register and server databases with empty tables, a maildir mailbox,
// the workstation configuration and provider file, and an environment file to run with.
// Existing databases and files are kept; only what is missing is made.

#include "datalayer/configfiles.h"
#include "datalayer/installschema.h"
#include "platform/db.h"
#include "store/serverschema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <functional>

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
    if (args.size() != 2) {
        err() << "usage: tavro-make-sample FOLDER" << Qt::endl;
        return 2;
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
    if (!makeMaildir(root + QStringLiteral("/mail/Submissions")))
        return 1;

    QFile env(root + QStringLiteral("/tavro.env"));
    if (!env.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        err() << "Could not write " << env.fileName() << Qt::endl;
        return 1;
    }
    QTextStream(&env) << "VELDISK=" << config << "\nVELNUM=1\nTAVRO_INSTALL_SETTINGS=" << root << "/installation.ini\n";
    QTextStream(stdout) << "Sample installation ready in " << root << Qt::endl;
    return 0;
}
