/*
 * Takes the program from its configuration file to open databases and loaded settings, in two
 * steps. subReadLocalConfig finds or writes the configuration, checks it and fills the shared
 * local configuration; subOpenLocalDatabases then opens the databases, brings the register tables
 * up to date and loads the settings. The second step relies on what the first one stored,
 * including the raw product list kept in g_productList. Conditions that rule out going on show a
 * box and end the program here, so callers get no result to test.
 */
#include "datalayer/startup.h"

#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/filehelpers.h"
#include "datalayer/installsettings.h"
#include "datalayer/localconfig.h"
#include "datalayer/names.h"
#include "datalayer/opendatabases.h"
#include "datalayer/schemaupkeep.h"
#include "datalayer/serversettings.h"
#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/settingsfile.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace tavro {

using platform::MsgButtons;
using platform::MsgIcon;

namespace {

constexpr int kFatalStatus = 1;

// The configuration's product list as read, normalised once the databases are open.
QString g_productList;

// Never returns, so callers can go on after the check as if the step had succeeded.
[[noreturn]] void unableToLocate(const QString& description)
{
    platform::msgBox(QStringLiteral("Unable to locate central server files (probably not logged in)") + kCrLf
                         + description,
                     MsgButtons::Ok, MsgIcon::Critical, QStringLiteral("Nimbra Error"));
    platform::endProgram(kFatalStatus);
}

// The local folder's files the server takes settings or programs from: the database's connection
// and the mail client's options (the command run before each mailbox check among them).
const char* const kLocalSettingsFiles[] = {"Provider.Cfg", "MAILCLIENT.INI"};

// Only the last suffix is dropped: Tavro.Server.exe gives TAVRO.SERVER.
QString executableNameUpper()
{
    const QString path = QCoreApplication::applicationFilePath();
    return path.isEmpty() ? QString() : QFileInfo(path).completeBaseName().toUpper();
}

}  // namespace

void subRefuseForeignFiles(const QList<std::pair<QString, QString>>& files)
{
    // Refusals are gathered first, so a single box names every refused file before the program
    // ends.
    QStringList refused;
    for (const auto& [what, path] : files) {
        if (const Outcome<void> own = platform::refuseForeignFile(path); !own)
            refused << what + QStringLiteral(" can't be used: ") + own.error();
    }
    if (refused.isEmpty())
        return;
    platform::msgBox(refused.join(QStringLiteral(". ")), MsgButtons::Ok, MsgIcon::Critical,
                     QStringLiteral("Nimbra Error"));
    platform::endProgram(kFatalStatus);
}

void subRefuseForeignFile(const QString& what, const QString& path) { subRefuseForeignFiles({{what, path}}); }

void subRefuseForeignSettings()
{
    subRefuseForeignFiles({{QStringLiteral("The settings file"), platform::SettingsFile::filePath()},
                           {QStringLiteral("The installation's settings"), installSettingsPath()}});
}

// The order is fixed: opening uses the database kind, the paths and the product list that reading
// stores.
void subLoadLocalConfig()
{
    subReadLocalConfig();
    subOpenLocalDatabases();
}

void subReadLocalConfig()
{
    LocalConfigValues& lc = localConfig();
    lc.gstrAppPath = fnProgramFolder();

    const QString configFile = fnConfigFilePath();
    // Checked before the file is read or a default is written.
    subRefuseForeignFile(QStringLiteral("The configuration file"), configFile);
    QString message;
    if (!fnFileExists(configFile, message)) {
        if (const Outcome<void> written = subWriteDefaultConfig(); !written)
            unableToLocate(written.error());
    }
    // The default file is written under the name the lookup gives when nothing matches.
    const QString readFile = fnConfigFilePath();
    // The path was looked up afresh, so this also catches a default that was reported as written
    // but can't be found.
    if (!fnFileExists(readFile, message)) {
        platform::msgBox(QStringLiteral("Configuration File ") + readFile + QStringLiteral(" Missing"), MsgButtons::Ok,
                         MsgIcon::Exclamation, QStringLiteral("Warning !!!!"));
        platform::endProgram(kFatalStatus);
    }
    ConfigItems items;
    if (const Outcome<void> read = fnReadConfigFile(readFile, items); !read)
        unableToLocate(read.error());

    // Only the derived kind is stored; the text as written stays in items for the refusal message
    // further down.
    lc.gstrDbKind = fnDbKindFromItem(items.database);
    lc.gstrUserPath = items.userPath;
    lc.gstrCentralPath = items.centralPath;
    lc.gstrDataPath = items.dataPath;
    // Provisional: the first product of the list serves until subOpenLocalDatabases replaces it
    // with the normalised type.
    lc.gstrProductType = fnFirstProductElement(items.productType);
    // Without a user folder there is nowhere to look, so the check is skipped. It has to come
    // before the databases are opened, because one of these files holds the database's connection.
    if (const QString userFolder = fnTrimNoNull(lc.gstrUserPath); !userFolder.isEmpty()) {
        QList<std::pair<QString, QString>> files;
        for (const char* name : kLocalSettingsFiles)
            files.append(
                {QStringLiteral("The local folder's file"), fnFindFileNoCase(userFolder, QLatin1String(name))});
        subRefuseForeignFiles(files);
    }

    // Any other kind stops here, before a connection is tried.
    if (lc.gstrDbKind != QLatin1String("ADOACCESS") && lc.gstrDbKind != QLatin1String("ADOSQL")) {
        platform::msgBox(QStringLiteral("This version only supports ADO Connections") + kCrLf
                             + QStringLiteral("Set your Database and Provider in Local Configuration") + kCrLf
                             + QStringLiteral("The configuration file %1 gives the database as %2")
                                   .arg(platform::typedWord(readFile), platform::typedWord(items.database)),
                         MsgButtons::Ok, MsgIcon::Critical, platform::kProgramTitle);
        platform::endProgram(kFatalStatus);
    }
    // items ends with this function, so the whole list is kept for the normalising step.
    g_productList = items.productType;
}

void subOpenLocalDatabases()
{
    LocalConfigValues& lc = localConfig();
    if (const Outcome<void> opened = OpenDatabases(); !opened)
        unableToLocate(opened.error());

    // An empty server database gets its own question before any reader meets a missing table.
    if (isSqlKind()) {
        const platform::DbConnection& server = connections().gcnSql;
        const QStringList tables = server.tables();
        // An empty list alone could also mean that the catalogue query failed, so the question is
        // asked only when the connection reports no error.
        if (tables.isEmpty() && !server.lastError().isError())
            subAskNotPopulated();
    }
    // Comes before the loaders below, so that they meet a register whose missing tables have been
    // added.
    subEnsureRegisterTables();

    // Has to precede LoadServerSettings, which reads PartsEnabled only when this value is exactly
    // XNPRO.
    lc.gstrProductType = fnNormaliseProductType(g_productList, executableNameUpper(), lc.gstrProductType);

    // Set directly in the record because it comes from a file, not from a column. A
    // resetServerSettings after this point would lose it.
    gudtServerSettings().KopraEnabled =
        QFileInfo(fnFindFileNoCase(fnTrimNoNull(lc.gstrCentralPath), QStringLiteral("KOPRA.DAT"))).isFile();

    LoadScreenSettings();
    QString root;
    if (const Outcome<void> loaded = LoadTreeDir(root); !loaded)
        unableToLocate(loaded.error());

    // Last, since it needs the open databases, the final product type and the central path.
    LoadServerSettings(gudtServerSettings());
}

}  // namespace tavro
