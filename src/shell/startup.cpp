#include "shell/startup.h"

#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/datasets.h"
#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "datalayer/schemaupkeep.h"
#include "datalayer/startup.h"
#include "datalayer/texthelpers.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "shell/commands.h"
#include "shell/loginflow.h"
#include "shell/runstate.h"
#include "store/generalsettings.h"
#include "store/mailclient.h"
#include "mail/mailsend.h"
#include "store/fieldmaps.h"
#include "store/mailaccounts.h"
#include "store/statuslog.h"
#include "store/sublog.h"
#include "store/templates.h"
#include "store/workflowrules.h"
#include "register/xndefaults.h"

#include <QDir>

#include <exception>

namespace tavro {

namespace {

BrokerConnector& brokerConnector()
{
    static BrokerConnector connector = nullptr;
    return connector;
}

// Runs one step of the load with its own error trap: a failure shows "Error loading form" and
// the load goes on with the next step.
template <typename Step> void loadStep(Step&& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        platform::msgBox(QStringLiteral("Error loading form \r\n") + QString::fromLocal8Bit(e.what()));
    }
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

void setBrokerConnector(BrokerConnector connector) { brokerConnector() = connector; }

bool GetCorvix()
{
    if (!brokerConnector())
        return false;
    return brokerConnector()();
}

bool subWriteCloseDat(const QString& commandLine)
{
    const QString folder = localConfig().gstrUserPath.trimmed();
    if (folder.isEmpty())
        return false;
    const QString text = platform::Clock::now().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))
                         + QStringLiteral("\r\nCommand Line =") + commandLine + QStringLiteral("=\r\n");
    QString error;
    if (!fnWriteFileWhole(QDir(folder).filePath(QStringLiteral("CLOSE.DAT")), text.toUtf8(), &error)) {
        subLogStatus(QStringLiteral("Error loading form:") + error, StatusWindow::None, true);
        return false;
    }
    return true;
}

void StartServices(ShellHost& host)
{
    loadStep([] {
        MailAccounts& a = mailAccounts();
        LoadMailSettings(a.gudtSubmissionsMailbox, QStringLiteral("SUBMISSIONS"));
        LoadMailSettings(a.gudtTrackingMailbox, QStringLiteral("TRACKING"));
        LoadMailSettings(a.gudtInformationMailbox, QStringLiteral("INFORMATION"));
    });
    loadStep([&host] { host.setCorvixState(GetCorvix()); });
}

bool subRunStartWord(const QString& startWord)
{
    if (runState().gblnStartupIncomplete) {
        subLogStatus(QStringLiteral("Start-up incomplete: ") + startWord + QStringLiteral(" not run"),
                     StatusWindow::None, true);
        return false;
    }
    return fnDispatchStartWord(startWord);
}

void frmServices_Load(ShellHost& host)
{
    RunState& rs = runState();
    rs.gblnRunning = true;  // 1
    if (runValue("TESTING") == QLatin1String("TRUE"))  // 2
        statusLog().gblnTestingMode = true;

    for (;;) {
        subLoadLocalConfig();  // 3: shows its own box and ends the program when it cannot go on
        subLogStatus(QStringLiteral("Running for windows user:") + fnStartingUserName());  // 4
        InitTavro();  // 5: ends the program when Tavro.mdb is missing

        const QString dataSet = runValue("DATASET");  // 6
        if (!dataSet.isEmpty() && dataSet != rs.gstrDataSetName) {
            loadStep([&dataSet] { fnChangeDataSet(dataSet); });
            rs.gstrDataSetName = dataSet;
            closeEverything(host);
            continue;
        }

        rs.gstrUpdateIdFrom = runValue("UPDATEIDFROM");  // 7
        rs.gstrUpdateIdTo = runValue("UPDATEIDTO");
        loadStep([&rs] {  // 8
            const QString central = localConfig().gstrCentralPath.trimmed();
            QString message;
            rs.gblnForceDCPlanning =
                fnFileExists(QDir(central).filePath(QStringLiteral("FORCE_DC_PLANNING.CFG")), message);
            rs.gblnForceDCUpdateRef =
                fnFileExists(QDir(central).filePath(QStringLiteral("FORCE_DC_UPDATEREF.CFG")), message);
        });
        rs.gstrUpdateIdFrom = rs.gstrUpdateIdFrom.trimmed();  // 9
        rs.gstrUpdateIdTo = rs.gstrUpdateIdTo.trimmed();
        localConfig().gstrProductType = QStringLiteral("TAVROSERVER");

        if (rs.gstrStartWord.isEmpty()) {  // 10
            // Forced into the daily file: the options that switch it on are not read yet, and a
            // run that cannot show the login must say why it ended.
            subLogStatus(QStringLiteral("Request to start in manual mode"), StatusWindow::None, false, true);
            const bool passed = host.fnShowLogin();
            if (rs.gblnDataSetChanged) {
                closeEverything(host);
                continue;
            }
            if (!passed) {
                subRestoreConfigAfterLogin();
                subLogStatus(QStringLiteral("Manager login failed: the program ends"), StatusWindow::None, true, true);
                subWriteCloseDat(rs.gstrCommandLine);
                platform::endProgram(kExitLoginFailed);
            }
            subKeepConfigAfterLogin();
        }
        break;
    }

    LoadMailClientSettings();  // 11
    installMailSender();  // the error log and the support mail send through the mail profiles
    if (runValue("VERBOSE") == QLatin1String("TRUE") || mailClientSettings().gblnVerbose) {  // 12
        rs.gblnVerboseShown = true;
        host.showVerboseWindow();
    }
    MailClientSettings& mc = mailClientSettings();  // 13
    if (runValue("UNIQUE") == QLatin1String("FALSE"))
        mc.gblnUniqueGuid = false;
    if (runValue("SINGLEPROFILE") == QLatin1String("TRUE"))
        mc.gblnSingleProfile = true;
    if (runValue("LOGFILES") == QLatin1String("FALSE"))
        mc.gblnLogFiles = false;

    loadStep([] { LoadAllTemplates(); });  // 14
    loadStep([&rs] {
        if (const auto failure = LoadGeneralSettings()) {
            rs.gblnStartupIncomplete = true;
            noteExitStatus(kExitStartupFailed);
            platform::msgBox(QStringLiteral("Error loading form \r\n") + failure->description);
        }
    });
    loadStep([] { subAddPPRefField(); });  // 15
    loadStep([] { LoadTrackingColumns(); });  // 16
    loadStep([] { ReadXnDefaults(); });  // 17
    loadStep([&host] { host.showEmptyPage(); });  // 18
    loadStep([&host] { host.subInitTree(); });  // 19
    loadStep([] {  // 20
        MailAccounts& a = mailAccounts();
        LoadMailSettings(a.gudtSubmissionsMailPage, QStringLiteral("SUBMISSIONS"));
        LoadMailSettings(a.gudtTrackingMailPage, QStringLiteral("TRACKING"));
        LoadMailSettings(a.gudtInformationMailPage, QStringLiteral("INFORMATION"));
    });
    loadStep([] {  // 21
        LoadSubFields(fieldMaps().gudtSubFields);
        LoadAttachFields(fieldMaps().gudtAttachFields);
    });
    loadStep([] { LoadAllWorkflowRules(); });  // 22
    loadStep([&host, &rs] {  // 23
        host.dressBanner();
        rs.gblnTemplateFormLoaded = true;
    });
    loadStep([&host] { host.subSetupStatusBar(); });  // 24
    StartServices(host);  // 25
    loadStep([&host] { host.subCentreForm(); });  // 26
    loadStep([&host] { host.subSetHelpText(); });  // 27
    loadStep([] {  // 28
        fnDoesFieldExist(QStringLiteral("MAIN"), QStringLiteral("WORKFLOWENTRIES"), QStringLiteral("COMMENT"),
                         QStringLiteral("STRING"), 255, true, 3);
        fnSetFieldProperty(QStringLiteral("MAIN"), QStringLiteral("WORKFLOWENTRIES"), QStringLiteral("COMMENT"),
                           QStringLiteral("Jet OLEDB:Allow Zero Length"), true);
        subEnsureKeyIndexes();
    });

    if (!rs.gstrStartWord.isEmpty()) {  // 29, 30
        subLogStatus(QStringLiteral("Tavro Server Running from command line:") + rs.gstrStartWord);
        try {
            subRunStartWord(rs.gstrStartWord);
        } catch (const std::exception& e) {
            platform::msgBox(QStringLiteral("Error loading form \r\n") + QString::fromLocal8Bit(e.what()));
        }
    }
}

}  // namespace tavro
