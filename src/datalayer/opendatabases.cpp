/*
 * Opens the databases a run needs at start-up, or ends the program with a message when it can't go
 * on. OpenDatabases loads the provider file, works out the file paths, opens the desktop database
 * and looks for the main register file, and only then takes the server or the file route. The
 * paths, the connections and the register password are kept in connections(), the start-up values
 * in localConfig(), and later steps read what earlier ones put there. Only a provider file that
 * does not load is returned to the caller as a failure; a needed database that is missing or does
 * not open ends the program.
 */
#include "datalayer/opendatabases.h"

#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/datasets.h"
#include "datalayer/datasetswitch.h"
#include "datalayer/filehelpers.h"
#include "datalayer/installsettings.h"
#include "datalayer/localconfig.h"
#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "platform/clock.h"
#include "platform/db.h"
#include "platform/logger.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavro {

using platform::DbConnection;
using platform::MsgAnswer;
using platform::MsgButtons;
using platform::MsgIcon;

namespace {

const QString kUnableToContinue = QStringLiteral("Unable to Continue");

// The old provider's number for a failure it could not name more closely.
constexpr qint64 kGeneralFailure = -2147467259;
constexpr int kOpenFailedStatus = 1;

// Does not return, so the code after a failed check can rely on the check having passed.
[[noreturn]] void fatal(const QString& text, MsgIcon icon, const QString& title, MsgButtons buttons = MsgButtons::Ok)
{
    platform::msgBox(text, buttons, icon, title);
    platform::endProgram(kOpenFailedStatus);
}

// The provider report: the head, the failure, and the errors of the connection.
QString providerReport(const QString& head, qint64 number, const QString& description, const DbConnection& connection)
{
    QString text = head + kCrLf + QStringLiteral("Nimbra Reported ") + QString::number(number) + kCrLf + description;
    if (number == 3706)
        text += kCrLf + QStringLiteral("This error normally means MDAC is not installed correctly");
    text += kCrLf + QStringLiteral("If the Data Provider reported errors then they are listed below");
    const platform::DbError& e = connection.lastError();
    // These are the connection's own errors, listed apart from the failure described above; one
    // without a native code is shown under the general number.
    if (e.isError())
        text += kCrLf + (e.nativeCode.isEmpty() ? QString::number(kGeneralFailure) : e.nativeCode) + QLatin1Char('-')
                + e.text;
    return text;
}

// A code with letters in it, such as "42P01", or an empty one does not convert and gives the
// general number.
qint64 failureNumber(const DbConnection& connection)
{
    bool numeric = false;
    const qint64 n = connection.lastError().nativeCode.toLongLong(&numeric);
    return numeric ? n : kGeneralFailure;
}

// Falls back on naming the path, so that the report never has an empty description.
QString failureText(const DbConnection& connection, const QString& path)
{
    const QString text = connection.lastError().text;
    return text.isEmpty() ? QStringLiteral("Could not open %1.").arg(platform::typedWord(path)) : text;
}

// A step that fails before the desktop connection is opened gives its own number: 76 when the
// private folder can't be made, 75 when a copy or the saving of the data set files fails.
[[noreturn]] void reportD2(const QString& description, qint64 number = kGeneralFailure)
{
    fatal(providerReport(QStringLiteral("An error occurred connecting to the Desktop DESKTOP2000 Database"), number,
                         description, connections().gcnDesktop),
          MsgIcon::Critical, platform::kProgramTitle);
}

// Both tests count: for a privileged user isWritable can say yes to a file that lacks the owner's
// write bit, and such a file is still treated as read-only here.
[[nodiscard]] bool readOnly(const QFileInfo& info)
{
    return !(info.permissions() & QFileDevice::WriteOwner) || !info.isWritable();
}

// The mode is set even when the folder was already there, so an older folder with wider access is
// narrowed too. A mode that can't be set counts as a failure.
[[nodiscard]] bool makePrivateFolder(const QString& folder)
{
    if (!platform::makePrivatePath(folder))
        return false;
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Opens the desktop database, or its private copy when the file is read-only.
void openDesktop(const QString& desktopPath)
{
    QString openPath = desktopPath;
    if (readOnly(QFileInfo(desktopPath))) {
        const QString folder = fnPrivateDesktopFolder();
        if (!makePrivateFolder(folder))
            reportD2(QStringLiteral("Path not found: ") + folder, 76);
        openPath = folder + QStringLiteral("/Desk2000.mdb");
        // An existing copy is used as it is: it holds what this user changed before.
        if (!QFileInfo::exists(openPath)) {
            if (auto copied = subFileCopy(desktopPath, openPath, true, false); !copied)
                reportD2(QStringLiteral("Could not copy %1 to %2.")
                             .arg(platform::typedWord(desktopPath), platform::typedWord(openPath)),
                         75);
            // The copy takes this user's changes from now on, so its owner must be able to write
            // to it, whatever the mode of the read-only original.
            QFile::setPermissions(openPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
    prepareConnection(Conn::Desktop, openPath);
    connections().gstrDesktopDbPath = desktopPath;
    DbConnection& db = connections().gcnDesktop;
    if (!db.open())
        reportD2(failureText(db, openPath), failureNumber(db));
}

// The main database is missing: switch to the local data set when there is one, else ask
// whether to run the workstation configuration program. The program ends either way.
[[noreturn]] void missingMainDatabase(const QString& reason)
{
    DataSetRec local;
    ignoreOutcome(LoadDataSet(QString(), true, local));  // shown or logged there; what was read decides
    // A local data set whose own folders are not there would strand the workstation as surely.
    const Outcome<void> usable =
        local.DATAPATH.isEmpty() ? Outcome<void>() : fnRefuseUnusableDataSet(QStringLiteral("LOCAL"), local);
    if (!usable)
        platform::logLine(QStringLiteral("OpenDatabases: ") + usable.error(), true);
    // Both tests are needed: an empty DATAPATH means that no local data set was found, and in that
    // case the check above was skipped and `usable` is a plain success.
    if (!local.DATAPATH.isEmpty() && usable) {
        LocalConfigValues& lc = localConfig();
        // Filled in before anything is saved or changed, while lc still holds the data set being
        // left. The order is the old set's name, central folder and data folder, then the local
        // set's central and data folders, then the time.
        const DataSetSwitch done{fnFindDataSetName(lc.gstrCentralPath, lc.gstrDataPath, lc.gstrDbKind),
                                 fnTrimNoNull(lc.gstrCentralPath),
                                 fnTrimNoNull(lc.gstrDataPath),
                                 fnTrimNoNull(local.CENTRALPATH),
                                 fnTrimNoNull(local.DATAPATH),
                                 platform::Clock::now().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))};
        // reportD2 does not return, so a switch is never noted unless the data set files were
        // saved.
        if (const Outcome<void> saved = fnSaveDataSetFiles(local); !saved)
            reportD2(saved.error(), 75);
        // Every later start says it works on the local data set, and since when, until one is chosen.
        if (const Outcome<void> noted = fnNoteDataSetSwitch(done); !noted)
            platform::logLine(QStringLiteral("OpenDatabases: the switch to the local data set is not recorded: ")
                                  + noted.error(),
                              true);
        lc.gstrWildcard = local.WILDCARD;
        lc.gstrDateDelimiter = local.NUMWILDCARD;
        lc.gstrDateFormat = local.DATEFORMAT;
        // The configured data set's folders are gone, its central folder with them: the message
        // goes to the early daily log, beside this run's "Starting for user:", not to a folder
        // that no longer takes it (a scheduled run leaves its trace there).
        lc.gstrCentralPath.clear();
        fatal(QStringLiteral("The DataSet you were logged into is no longer accessible") + kCrLf
                  + QStringLiteral("so a local data set has been located") + kCrLf
                  + QStringLiteral("Nimbra has now reconfigured to a local Data Set") + kCrLf
                  + QStringLiteral("You will now need to restart Nimbra !"),
              MsgIcon::Exclamation, QString());
    }

    QString text = QStringLiteral("Main HALDB Database Missing or unable to connect to") + kCrLf
                   + QStringLiteral("This usually means your local settings are set incorrectly");
    if (!reason.isEmpty())
        text += kCrLf + reason;
    text += kCrLf + QStringLiteral("Check your Local Configuration (Y/N) ?");
    const MsgAnswer answer =
        platform::msgBox(text, MsgButtons::YesNo, MsgIcon::Critical, kUnableToContinue, MsgAnswer::No);
    if (answer == MsgAnswer::Yes) {
        // The quotes keep a program path with blanks together as one word of the command.
        const QString program = fnFindFileNoCase(localConfig().gstrAppPath, loadInstallSettings().configProgram);
        // The program ends either way; a configuration program that failed is logged there.
        (void)subRunAndWait(QLatin1Char('"') + program + QLatin1Char('"'));
    }
    // Reached after either answer: this run has already loaded the old settings, so corrected ones
    // take effect with the next start.
    platform::endProgram(kOpenFailedStatus);
}

// Each route calls this with its own format once its main connection is open. Only the word AUTO,
// in upper or lower case, is replaced: it becomes MM/DD/YYYY on the server route and DD/MM/YYYY on
// the file route, while any other value is kept as configured.
void applyDateFormat(const QString& autoFormat)
{
    LocalConfigValues& lc = localConfig();
    if (lc.gstrDateFormat.toUpper() == QLatin1String("AUTO"))
        lc.gstrDateFormat = autoFormat;
}

void openSqlMain(const InstallSettings& install)
{
    LocalConfigValues& lc = localConfig();
    const QString head = QStringLiteral("An error occurred connecting to the Main SQL Server Database");
    auto params = platform::PgParams::fromConnectionText(lc.gstrProvider);
    if (!params)
        fatal(
            providerReport(head, kGeneralFailure,
                           QStringLiteral("Provider.Cfg line 1 is not a PostgreSQL connection text: ") + params.error(),
                           DbConnection()),
            MsgIcon::Critical, platform::kProgramTitle);
    if (!params->password.isEmpty())
        platform::logLine(QStringLiteral("OpenDatabases: the password in Provider.Cfg is ignored; the register "
                                         "password belongs in the installation settings"),
                          true);
    // Both are replaced without a condition. An empty register password is passed on as empty; it
    // does not fall back to the one in Provider.Cfg.
    params->user = install.sqlLoginName;
    params->password = install.registerPassword;
    prepareSqlConnection(*params);
    DbConnection& db = connections().gcnSql;
    if (!db.open())
        fatal(providerReport(head, failureNumber(db), failureText(db, params->toConnectionText()), db),
              MsgIcon::Critical, platform::kProgramTitle);
    // Set outright, unlike the date format below, so a delimiter that was there before does not
    // survive a successful open.
    lc.gstrDateDelimiter = QStringLiteral("'");
    applyDateFormat(QStringLiteral("MM/DD/YYYY"));
}

void openFileMain()
{
    DataConnections& c = connections();
    prepareConnection(Conn::Main, c.gstrMainDbPath);
    DbConnection& db = c.gcnMain;
    if (!db.open())
        fatal(providerReport(QStringLiteral("An error occurred connecting to the main HALDB Database"),
                             failureNumber(db), failureText(db, c.gstrMainDbPath), db),
              MsgIcon::Critical, platform::kProgramTitle);
    localConfig().gstrDateDelimiter = QStringLiteral("#");
    applyDateFormat(QStringLiteral("DD/MM/YYYY"));
}

// The archive, parts, log and scan files must be there; their connections open on first use.
void prepareOtherFiles()
{
    // Looking for the files now makes a missing one stop the start-up, not the first use of its
    // connection in the middle of the work.
    DataConnections& c = connections();
    const QString productType = localConfig().gstrProductType;
    QString reason;
    if (!fnFileExists(c.gstrArchDbPath, reason))
        fatal(QStringLiteral("Main ARCHDB Database Missing") + kCrLf + QStringLiteral("Check your Local Configuration"),
              MsgIcon::Critical, platform::kProgramTitle);
    prepareConnection(Conn::Arch, c.gstrArchDbPath);

    // Under these two product types the parts and log files are neither looked for nor prepared,
    // so code that runs there can't count on this routine for those connections. The comparison is
    // exact, case included.
    if (productType != QLatin1String("XNSCOPE") && productType != QLatin1String("XNSCOPEPRO")) {
        if (!fnFileExists(c.gstrPartsDbPath, reason))
            fatal(QStringLiteral("Main HALPART Database Missing"), MsgIcon::Critical, kUnableToContinue);
        prepareConnection(Conn::Parts, c.gstrPartsDbPath);
        if (!fnFileExists(c.gstrLogDbPath, reason))
            fatal(QStringLiteral("Main HALLOG Database Missing"), MsgIcon::Critical, kUnableToContinue);
        prepareConnection(Conn::Log, c.gstrLogDbPath);
    }

    if (!fnFileExists(c.gstrScanDbPath, reason))
        fatal(QStringLiteral("Main SCAN Database Missing") + kCrLf + QStringLiteral("Check your Local Configuration"),
              MsgIcon::Critical, platform::kProgramTitle);
    prepareConnection(Conn::Scan, c.gstrScanDbPath);
}

}  // namespace

// Gives the path only; openDesktop makes the folder when it needs it.
QString fnPrivateDesktopFolder() { return platform::joinPath(platform::userDataFolder(), QStringLiteral("XnTemp")); }

Outcome<void> OpenDatabases()
{
    LocalConfigValues& lc = localConfig();
    DataConnections& c = connections();
    // A failure here can go back to the caller because no path has been set and no database opened
    // by this routine yet.
    if (const Outcome<void> loaded = loadProviderFile(); !loaded)
        return loaded;

    const InstallSettings install = loadInstallSettings();
    c.registerPassword = install.registerPassword;

    // The desktop database is looked for in the workstation's own folder, the five others in the
    // database folder.
    const QString data = fnTrimNoNull(lc.gstrDataPath);
    const QString user = fnTrimNoNull(lc.gstrUserPath);
    c.gstrMainDbPath = fnFindFileNoCase(data, QStringLiteral("HALDB.MDB"));
    c.gstrDesktopDbPath = fnFindFileNoCase(user, QStringLiteral("DESKTOP2000.MDB"));
    c.gstrArchDbPath = fnFindFileNoCase(data, QStringLiteral("ARCHDB.MDB"));
    c.gstrPartsDbPath = fnFindFileNoCase(data, QStringLiteral("HALPART.MDB"));
    c.gstrLogDbPath = fnFindFileNoCase(data, QStringLiteral("HALLOG.MDB"));
    c.gstrScanDbPath = fnFindFileNoCase(data, QStringLiteral("SCANDB.MDB"));

    QString reason;
    if (!fnFileExists(c.gstrDesktopDbPath, reason))
        fatal(QStringLiteral("Main DESKTOP2000 Desktop Database Missing") + kCrLf
                  + QStringLiteral("Check your Local Configuration"),
              MsgIcon::Critical, platform::kProgramTitle);
    // Comes before the main register is looked for, so a desktop database that won't open is
    // reported first, whatever the state of the register.
    openDesktop(c.gstrDesktopDbPath);
    platform::processPendingEvents();

    // The main register file must be there under both kinds.
    if (!fnFileExists(c.gstrMainDbPath, reason))
        missingMainDatabase(reason);

    // The server route ends here: the archive, parts, log and scan files are not looked for or
    // prepared under it, though the main register file had to exist.
    if (isSqlKind()) {
        openSqlMain(install);
        return {};
    }
    // The main register is opened at once, ahead of the checks on the other files, so its failure
    // is the one reported when several files are in trouble.
    openFileMain();
    prepareOtherFiles();
    return {};
}

}  // namespace tavro
