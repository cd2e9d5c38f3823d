// Entry of Tavro Server. The start-up sequence runs the data-layer start-up, opens the server
// database and loads the mail-client options and general settings, writing every step to the
// daily log file. Without a window every box is logged and answered at once.

#include "datalayer/connections.h"
#include "datalayer/localconfig.h"
#include "datalayer/startup.h"
#include "datalayer/texthelpers.h"
#include "mail/mailsend.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "store/generalsettings.h"
#include "store/mailclient.h"
#include "store/statuslog.h"

#include <QCoreApplication>
#include <QStringList>

#include <clocale>

using namespace tavro;

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    QCoreApplication app(argc, argv);
    app.setApplicationName(platform::kApplicationName);

    installStatusLogSink();
    const QString commandLine = app.arguments().mid(1).join(QLatin1Char(' '));
    statusLog().gblnTestingMode =
        fnGetRunValue(commandLine, QStringLiteral("TESTING")).toUpper() == QLatin1String("TRUE");

    subLoadLocalConfig();
    subLogStatus(QStringLiteral("Running for windows user:") + qEnvironmentVariable("USER"));
    InitTavro();
    LoadMailClientSettings();
    // From here the error log, the support mail and the receipts send through the mail profiles.
    installMailSender();
    if (fnGetRunValue(commandLine, QStringLiteral("LOGFILES")).toUpper() == QLatin1String("FALSE"))
        mailClientSettings().gblnLogFiles = false;
    // A run without its settings can do nothing sound: it says so and ends with a failure.
    int status = 0;
    if (const auto failure = LoadGeneralSettings()) {
        platform::msgBox(QStringLiteral("Error loading form \r\n") + failure->description);
        status = 1;
    }
    subLogStatus(QStringLiteral("Server database: ") + localConfig().gstrDbKind + QStringLiteral(", mode ")
                 + generalSettings().gstrMode);

    CloseTavro();
    CloseAllDatabases();
    return status;
}
