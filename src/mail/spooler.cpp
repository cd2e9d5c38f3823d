#include "mail/spooler.h"

#include "datalayer/filehelpers.h"
#include "mail/submissionslogon.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/settingsfile.h"
#include "store/mailclient.h"
#include "store/statuslog.h"

#include <QDeadlineTimer>

namespace tavro {

namespace {

SpoolerWindow& installedWindow()
{
    static SpoolerWindow window;
    return window;
}

constexpr qsizetype kLongestCaption = 40;

}  // namespace

void setSpoolerWindow(SpoolerWindow window) { installedWindow() = std::move(window); }

int fnSpoolerWaitSeconds()
{
    bool ok = false;
    const int seconds =
        platform::SettingsFile::value(QStringLiteral("Software/Tavro/Mail/SpoolerWaitSeconds"), 30).toInt(&ok);
    return ok && seconds >= 0 ? seconds : 30;
}

Outcome<void> subSpoolerWait(MailSession& session)
{
    if (!session.loggedOn() || session.outboxCount() == 0)
        return {};
    const int limit = fnSpoolerWaitSeconds();
    // The limit is seconds on the clock, not ticks: one retry may itself wait for a slow server.
    // A clock a test has fixed still lets the wait go after its limit in real time.
    const QDateTime until = platform::Clock::now().addSecs(limit);
    const QDeadlineTimer realLimit(static_cast<qint64>(limit) * 1000);
    // One check a second: retry what is queued; keep waiting while something stays and time is left.
    const auto tick = [&](SpoolerWaitState& state) {
        ++state.ticks;
        if (session.outboxCount() > 0)
            ignoreOutcome(session.DeliverNow());  // what stays queued is counted below
        if (session.outboxCount() == 0)
            return false;
        if (state.caption.size() < kLongestCaption)
            state.caption += QLatin1Char('.');
        return platform::Clock::now() < until && !realLimit.hasExpired();
    };

    if (installedWindow() && platform::installedNotifier().interactive()) {
        installedWindow()(tick);
    } else {
        subLogStatus(QStringLiteral("Waiting for MAPI Spooler"));
        SpoolerWaitState state;
        while (tick(state))
            subWaitSeconds(1);
    }
    const qsizetype left = session.outboxCount();
    if (left == 0)
        return {};
    const QString held =
        QStringLiteral("The Outbox of %1 still holds %2 mail(s) after the spooler wait").arg(session.Name()).arg(left);
    subLogStatus(held, StatusWindow::None, true);
    return Failure::of(Fault::Deferred, held);
}

void subRunSpooler(bool allAccounts)
{
    const MailClientSettingsValues& mc = mailClientSettings();
    const auto failed = [](const QString& description) {
        subLogStatus(QStringLiteral("subRunSpooler:") + description, StatusWindow::None, true);
    };
    MailSession session;
    if (allAccounts) {
        const MailLogon account = submissionsLogon();
        // The submissions mailbox's own profile receives through its start command.
        const QString receiveCommand = account.profile.isEmpty() ? QString() : mc.gstrSubInit;
        const Outcome<void> logon = session.Logon(account.profile, account.password);
        if (!logon)
            failed(logon.error());
        if (logon) {
            if (auto delivered = session.DeliverNow(receiveCommand); !delivered)
                failed(delivered.error());
            if (mc.gblnCheckSpooler)
                ignoreOutcome(subSpoolerWait(session));  // a mail left queued is logged by the wait and goes later
            session.Logoff();
        }
        platform::msgBox(QStringLiteral("Finished Send/Receive"), platform::MsgButtons::Ok,
                         platform::MsgIcon::Information);
        return;
    }
    if (auto logon = session.Logon(); !logon)
        failed(logon.error());
    if (auto delivered = session.DeliverNow(); !delivered)
        failed(delivered.error());
    if (mc.gblnCheckSpooler)
        ignoreOutcome(subSpoolerWait(session));  // a mail left queued is logged by the wait and goes later
    session.Logoff();
    platform::msgBox(QStringLiteral("Finished Send/Receive"));
}

}  // namespace tavro
