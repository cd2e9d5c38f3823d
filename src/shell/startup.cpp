#include "shell/startup.h"

#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/datasetidentity.h"
#include "datalayer/datasets.h"
#include "datalayer/datasetswitch.h"
#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "datalayer/schemaupkeep.h"
#include "datalayer/startup.h"
#include "datalayer/texthelpers.h"
#include "mail/mailsend.h"
#include "mail/mailsession.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "platform/version.h"
#include "register/xndefaults.h"
#include "shell/commands.h"
#include "shell/loginflow.h"
#include "shell/runstate.h"
#include "store/fieldmaps.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/statuslog.h"
#include "store/sublog.h"
#include "store/templates.h"
#include "store/workflowrules.h"
#include "tasks/corvix.h"
#include "tasks/ppregister.h"

#include <QDir>

#include <exception>
#include <utility>

namespace tavro {

namespace {

// Runs one step with its own error trap: a failure shows the box's text, a line break and the
// error's description, and the caller goes on with the next step.
template <typename Step> void trappedStep(const QString& boxText, Step&& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        platform::msgBox(boxText + QStringLiteral("\r\n") + QString::fromLocal8Bit(e.what()));
    }
}

// A step of the load: a failure shows "Error loading form".
template <typename Step> void loadStep(Step&& step)
{
    trappedStep(QStringLiteral("Error loading form "), std::forward<Step>(step));
}

// A step of the services start: a failure shows "Error starting services".
template <typename Step> void serviceStep(Step&& step)
{
    trappedStep(QStringLiteral("Error starting services"), std::forward<Step>(step));
}

QString runValue(const char* key) { return fnGetRunValue(runState().gstrCommandLine, QLatin1String(key)); }

void closeEverything(ShellHost& host)
{
    host.setWaitCursor();
    CloseAllDatabases();
    CloseTavro();
    runState().gblnDataSetChanged = false;
}

}  // namespace

[[nodiscard]] bool subWriteCloseDat(const QString& commandLine)
{
    const QString folder = localConfig().gstrUserPath.trimmed();
    const QString text = platform::Clock::now().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))
                         + QStringLiteral("\r\nCommand Line =") + commandLine + QStringLiteral("=\r\n");
    const Outcome<void> written =
        folder.isEmpty() ? Outcome<void>::failed(QStringLiteral("No local work folder for CLOSE.DAT"), Fault::NotFound)
                         : fnWriteFileWhole(QDir(folder).filePath(QStringLiteral("CLOSE.DAT")), text.toUtf8());
    if (!written) {
        // Forced into the daily file: the run ends before the options that switch it on are read.
        subLogStatus(QStringLiteral("Error loading form:") + written.error(), StatusWindow::None, true, true);
        return false;
    }
    return true;
}

void StartServices(ShellHost& host)
{
    serviceStep([] {
        MailAccountsValues& a = mailAccounts();
        LoadMailSettings(a.gudtSubmissionsMailbox, QStringLiteral("SUBMISSIONS"));
        LoadMailSettings(a.gudtTrackingMailbox, QStringLiteral("TRACKING"));
        LoadMailSettings(a.gudtInformationMailbox, QStringLiteral("INFORMATION"));
    });
    // The run's broker, made from the settings file; its events need the event loop.
    serviceStep([&host] { host.setCorvixState(GetCorvix(platform::versionText()) != nullptr); });
}

[[nodiscard]] bool subRunStartWord(const QString& startWord)
{
    RunStateValues& rs = runState();
    bool done = false;
    if (rs.gblnStartupIncomplete) {
        subLogStatus(QStringLiteral("Start-up incomplete: ") + startWord + QStringLiteral(" not run"),
                     StatusWindow::None, true);
    } else {
        try {
            // No event loop runs in an unattended run: the broker's updates that waited for it are
            // answered first, and those that came while the check ran once it has ended.
            subAnswerBrokerUpdates();
            done = fnDispatchStartWord(startWord);
            subAnswerBrokerUpdates();
        } catch (const std::exception& e) {
            platform::msgBox(QStringLiteral("Error loading form \r\n") + QString::fromLocal8Bit(e.what()));
        }
    }
    // A check broken off by an error noted no status of its own; one that did keeps it (1, 4, 6).
    if (!done && rs.exitStatus == kExitOk)
        noteExitStatus(kExitCheckFailed);
    return done;
}

namespace {

// A run asking for another data set changes to it; the load then starts again.
[[nodiscard]] bool changeDataSetAsked(ShellHost& host)
{
    RunStateValues& rs = runState();
    const QString dataSet = runValue("DATASET");
    if (dataSet.isEmpty() || dataSet == rs.gstrDataSetName)
        return false;
    bool changed = false;
    loadStep([&dataSet, &changed] { changed = fnChangeDataSet(dataSet); });
    if (!changed) {
        // Running on with the data set that was there would check the wrong register.
        subLogStatus(QStringLiteral("The data set ") + dataSet + QStringLiteral(" could not be taken: nothing is run"),
                     StatusWindow::None, true, true);
        platform::endProgram(kExitStartupFailed);
    }
    rs.gstrDataSetName = dataSet;
    closeEverything(host);
    return true;
}

// A workstation a start-up switched to its local data set says so at every start, in the day's log
// and in the early one, until a data set is chosen.
void sayDataSetSwitch()
{
    const LocalConfigValues& lc = localConfig();
    const Outcome<std::optional<DataSetSwitch>> inForce = fnDataSetSwitchInForce(lc.gstrCentralPath, lc.gstrDataPath);
    if (!inForce)
        subLogStatus(QStringLiteral("The data set switch can't be read: ") + inForce.error(), StatusWindow::None, true,
                     true);
    else if (*inForce)
        subLogStatusEarlyToo(fnDataSetSwitchLine(**inForce), true);
}

// The update range and the forcing files of the central folder.
void readRunOptions()
{
    RunStateValues& rs = runState();
    rs.gstrUpdateIdFrom = runValue("UPDATEIDFROM");
    rs.gstrUpdateIdTo = runValue("UPDATEIDTO");
    loadStep([&rs] {
        const QString central = localConfig().gstrCentralPath.trimmed();
        QString message;
        rs.gblnForceDCPlanning = fnFileExists(QDir(central).filePath(QStringLiteral("FORCE_DC_PLANNING.CFG")), message);
        rs.gblnForceDCUpdateRef =
            fnFileExists(QDir(central).filePath(QStringLiteral("FORCE_DC_UPDATEREF.CFG")), message);
        setPlanningSwitches(rs.gblnForceDCPlanning, rs.gblnForceDCUpdateRef);
    });
    rs.gstrUpdateIdFrom = rs.gstrUpdateIdFrom.trimmed();
    rs.gstrUpdateIdTo = rs.gstrUpdateIdTo.trimmed();
    localConfig().gstrProductType = QStringLiteral("TAVROSERVER");
}

// A run without a start word asks for the manager's login; a failed login ends the
// program. False when the login changed the data set (the load starts again).
[[nodiscard]] bool manualLogin(ShellHost& host)
{
    RunStateValues& rs = runState();
    if (!rs.gstrStartWord.isEmpty())
        return true;
    // Forced into the daily file: the options that switch it on are not read yet, and a run that
    // cannot show the login must say why it ended.
    subLogStatus(QStringLiteral("Request to start in manual mode"), StatusWindow::None, false, true);
    const bool passed = host.fnShowLogin();
    if (rs.gblnDataSetChanged) {
        closeEverything(host);
        return false;
    }
    if (!passed) {
        subRestoreConfigAfterLogin();
        subLogStatus(QStringLiteral("Manager login failed: the program ends"), StatusWindow::None, true, true);
        // The program ends all the same: a CLOSE.DAT not written has its error line in the log.
        [[maybe_unused]] const bool recorded = subWriteCloseDat(rs.gstrCommandLine);
        platform::endProgram(kExitLoginFailed);
    }
    subKeepConfigAfterLogin();
    return true;
}

// Opens the installation's data set and what hangs on it; again from the start after a change
// of data set.
void openInstallation(ShellHost& host)
{
    for (;;) {
        // Each shows its own box and ends the program when it cannot go on. A data set asked for
        // is taken before the configured one's databases are opened: a configuration whose folders
        // went away is left by a run that names a good data set.
        subReadLocalConfig();
        if (changeDataSetAsked(host))
            continue;
        subOpenLocalDatabases();
        sayDataSetSwitch();
        subLogStatus(QStringLiteral("Running for windows user:") + fnStartingUserName());
        InitTavro();  // ends the program when Tavro.mdb is missing
        readRunOptions();
        if (manualLogin(host))
            return;
    }
}

// The mail client's settings, the verbose window and the run's mail options.
void loadMailOptions(ShellHost& host)
{
    RunStateValues& rs = runState();
    LoadMailClientSettings();
    // A tag option that names no tag the mail is read by would read every mail's attachment names
    // or sender as empty: the run does not go on with it.
    if (const std::optional<QString> refused = fnRefusedMailClientTag()) {
        subLogStatus(QStringLiteral("LoadMailClientSettings:") + *refused, StatusWindow::None, true, true);
        rs.gblnStartupIncomplete = true;
        noteExitStatus(kExitStartupFailed);
    }
    installMailSender();  // the error log and the support mail send through the mail profiles
    if (runValue("VERBOSE") == QLatin1String("TRUE") || mailClientSettings().gblnVerbose) {
        rs.gblnVerboseShown = true;
        host.showVerboseWindow();
    }
    MailClientSettingsValues& mc = mailClientSettings();
    if (runValue("UNIQUE") == QLatin1String("FALSE"))
        mc.gblnUniqueGuid = false;
    if (runValue("SINGLEPROFILE") == QLatin1String("TRUE"))
        mc.gblnSingleProfile = true;
    if (runValue("LOGFILES") == QLatin1String("FALSE"))
        mc.gblnLogFiles = false;
}

// Templates, settings, tracking columns and register defaults.
void loadSettings()
{
    RunStateValues& rs = runState();
    loadStep([] { LoadAllTemplates(); });
    loadStep([&rs] {
        if (const auto failure = LoadGeneralSettings()) {
            rs.gblnStartupIncomplete = true;
            noteExitStatus(kExitStartupFailed);
            platform::msgBox(QStringLiteral("Error loading form \r\n") + failure->description);
        }
    });
    loadStep([] { subAddPPRefField(); });
    loadStep([] { LoadTrackingColumns(); });
    loadStep([] { ReadXnDefaults(); });
}

// The window, the mail pages, the field maps, the workflow rules and the services.
void dressWindow(ShellHost& host)
{
    RunStateValues& rs = runState();
    loadStep([&host] { host.showEmptyPage(); });
    loadStep([&host] { host.subInitTree(); });
    loadStep([] {
        MailAccountsValues& a = mailAccounts();
        LoadMailSettings(a.gudtSubmissionsMailPage, QStringLiteral("SUBMISSIONS"));
        LoadMailSettings(a.gudtTrackingMailPage, QStringLiteral("TRACKING"));
        LoadMailSettings(a.gudtInformationMailPage, QStringLiteral("INFORMATION"));
    });
    loadStep([] {
        LoadSubFields(fieldMaps().gudtSubFields);
        LoadAttachFields(fieldMaps().gudtAttachFields);
    });
    loadStep([] { LoadAllWorkflowRules(); });
    loadStep([&host, &rs] {
        host.dressBanner();
        rs.gblnTemplateFormLoaded = true;
    });
    loadStep([&host] { host.subSetupStatusBar(); });
    StartServices(host);
    loadStep([&host] { host.subCentreForm(); });
    loadStep([&host] { host.subSetHelpText(); });
    loadStep([] {
        // Column upkeep: whether the column was there does not matter, and a failed add is shown there.
        (void)fnDoesFieldExist(QStringLiteral("MAIN"), QStringLiteral("WORKFLOWENTRIES"), QStringLiteral("COMMENT"),
                               QStringLiteral("STRING"), 255, true, 3);
        fnSetFieldProperty(QStringLiteral("MAIN"), QStringLiteral("WORKFLOWENTRIES"), QStringLiteral("COMMENT"),
                           QStringLiteral("Jet OLEDB:Allow Zero Length"), true);
        subEnsureKeyIndexes(generalSettings().gstrXnSubIDField);
    });
    loadStep([] {
        // Read (made, or taken over from an older version's file) before any check, so that no
        // check makes it in the middle of its work; a check that needs it and can't have it says so.
        if (const Outcome<QString> identity = dataSetIdentity(); !identity)
            subLogStatus(QStringLiteral("dataSetIdentity:") + identity.error(), StatusWindow::None, true);
    });
}

// At the end of start-up: a run from the command line runs its start word.
void runGivenStartWord()
{
    const RunStateValues& rs = runState();
    if (rs.gstrStartWord.isEmpty())
        return;
    subLogStatus(QStringLiteral("Tavro Server Running from command line:") + rs.gstrStartWord);
    // The check's answer has made the run's exit status; the load ends after it either way.
    [[maybe_unused]] const bool done = subRunStartWord(rs.gstrStartWord);
}

}  // namespace

void frmServices_Load(ShellHost& host)
{
    RunStateValues& rs = runState();
    rs.gblnRunning = true;
    if (runValue("TESTING") == QLatin1String("TRUE"))
        statusLog().gblnTestingMode = true;
    openInstallation(host);
    loadMailOptions(host);
    loadSettings();
    dressWindow(host);
    runGivenStartWord();
}

}  // namespace tavro
