/*
 * Builds the configuration report, gathers it with the configuration files and mails the set
 * through the submissions mailbox. After the guards against a second check, one session carries
 * the work from logon to logoff: delivery, inbox count, sending, a second delivery. A failed step
 * is written to the status log and the run goes on, so the caller gets no result to test. Without
 * a logon the report is still written, but nothing is sent.
 */
#include "shell/supportmail.h"

#include "datalayer/configfiles.h"
#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "datalayer/syshelpers.h"
#include "mail/mailcheckstate.h"
#include "mail/mailsend.h"
#include "mail/mailsession.h"
#include "mail/spooler.h"
#include "mail/submissionslogon.h"
#include "platform/clock.h"
#include "platform/mimebuild.h"
#include "shell/genset.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/mailclient.h"
#include "store/statuslog.h"

#include <QDir>

namespace tavro {

namespace {

// An empty path is answered here without asking the file system. The text that fnFileExists wants
// a variable for is dropped, since callers need just the yes or no.
[[nodiscard]] bool present(const QString& path)
{
    QString message;
    return !path.isEmpty() && fnFileExists(path, message);
}

// Both refusals in subCreateSupportEmail go through here, so they leave the same row whether the
// other check was found before or after the wait.
void logCheckInProgress()
{
    subLogError(QStringLiteral("Config Check"), QStringLiteral("A mailbox Check is already in progress"),
                platform::Clock::now(), QStringLiteral("n/a"), QStringLiteral("Mailbox Check Aborted"));
}

}  // namespace

QString fnMailLayerVersion() { return platform::mimeLibraryVersion(); }

QStringList fnSupportAttachments(const QString& reportPath)
{
    // The list is numbered from 1, so index 0 holds an empty text. With no user path and the daily
    // log as the sole file found, the result is empty, empty, daily log.
    QStringList list = {QString()};
    const QString user = localConfig().gstrUserPath.trimmed();
    const QString options = user.isEmpty() ? QString() : fnFindFileNoCase(user, QStringLiteral("MAILCLIENT.INI"));
    list << (present(options) ? options : QString());
    // A file that is absent takes no place in the list, so positions from 2 on shift. Index 1
    // alone keeps its place when its file is missing.
    for (const QString& path : {fnConfigFilePath(), fnDailyLogPath(), reportPath}) {
        if (present(path))
            list << path;
    }
    return list;
}

void subCreateSupportEmail(const QString& name, QString& address, const QString& body)
{
    if (mailCheckState().gblnMailCheckBusy) {
        logCheckInProgress();
        return;
    }
    // What the submissions mailbox still has queued leaves first, before the busy flag is set, and
    // again before its start command fetches mail (each wait only with [CHECKSPOOLER], and within
    // its limit).
    subSpoolerWaitForSubmissions();
    MailCheckBusy busy;  // one mailbox check at a time, this one included
    if (!busy.acquired()) {  // one begun while the wait let the window's events run
        logCheckInProgress();
        return;
    }
    const MailClientSettingsValues& options = mailClientSettings();
    subLogStatus(QStringLiteral("Checking MailBox"));
    if (!options.gstrSubInit.isEmpty()) {
        subSpoolerWaitForSubmissions();
        // A failed start command is logged, not fatal; the pause of three seconds follows either
        // way.
        if (!subRunAndWait(options.gstrSubInit))
            subLogStatus(QStringLiteral("subCreateSupportEmail:")
                             + QStringLiteral("the mailbox's start command failed"),
                         StatusWindow::None, true);
        subWaitSeconds(3);
    }

    MailSession session;
    // Read before the logon, so that the status lines below have a name to show when there is no
    // session name to ask for.
    const QString profile = submissionsLogon().profile;
    const Outcome<void> logon = logOnToSubmissions(session);
    const bool loggedOn = logon.ok();
    if (!loggedOn)
        subLogStatus(QStringLiteral("subCreateSupportEmail:") + logon.error(), StatusWindow::None, true);
    const QString profileName = loggedOn ? session.Name() : profile;
    const QString mailVersion = fnMailLayerVersion();
    subLogStatus(QStringLiteral("Logged in with profile ") + profileName);
    subLogStatus(QStringLiteral("Opened Inbox :") + profileName);
    subLogStatus(QStringLiteral("Running Delivery :") + profileName);
    if (options.gblnRunDelivery && loggedOn) {
        if (auto delivered = session.DeliverNow(); !delivered)
            subLogStatus(QStringLiteral("subCreateSupportEmail:") + delivered.error(), StatusWindow::None, true);
    }
    subLogStatus(QStringLiteral("Just run Send/Receive "));
    // Counted, not read: no mail is parsed for a number.
    const qsizetype count = loggedOn ? session.messageIds(platform::Maildir::inboxName()).size() : 0;
    if (count > 0)
        subLogStatus(QStringLiteral("There are  ") + QString::number(count) + QStringLiteral(" in the inbox"));
    else
        subLogStatus(QStringLiteral("No messages for ") + profileName);

    // The report must be written before the attachments are gathered, because fnSupportAttachments
    // takes up just the files that exist at that moment.
    const QString reportPath = fnGenSetReportFolder() + QStringLiteral("/GenSetReport.txt");
    if (auto report = subWriteGenSetReport(reportPath, mailVersion); !report)
        subLogStatus(QStringLiteral("subCreateSupportEmail:") + report.error(), StatusWindow::None, true);
    const QStringList attachments = fnSupportAttachments(reportPath);

    if (loggedOn) {
        const QString subject =
            generalSettings().gstrOrganisationName + QStringLiteral(" Config Check -") + fnComputerName();
        // A failed send is logged and does not return, so the delivery, the spooler wait and the
        // logoff still run.
        if (auto sent = SendCdoMessageNow(session, name, address, subject, body, attachments); !sent)
            subLogStatus(QStringLiteral("subCreateSupportEmail:") + sent.error(), StatusWindow::None, true);
        if (options.gblnRunDelivery) {
            if (auto delivered = session.DeliverNow(); !delivered)
                subLogStatus(QStringLiteral("subCreateSupportEmail:") + delivered.error(), StatusWindow::None, true);
        }
        if (options.gblnCheckSpooler)
            ignoreOutcome(subSpoolerWait(session));  // a mail left queued is logged by the wait and goes later
        // Comes after the spooler wait, which still works with this session.
        session.Logoff();
    }
    subLogStatus(QStringLiteral("Completed MailBox check ")
                 + platform::Clock::now().toString(QStringLiteral("hh:mm:ss")));
}  // the session goes and the busy flag is cleared

}  // namespace tavro
