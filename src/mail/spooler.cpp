#include "mail/spooler.h"

#include "datalayer/filehelpers.h"
#include "mail/submissionslogon.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/program.h"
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
constexpr qsizetype kMailsNamed = 10;

// The wait's one line on the mails it leaves queued (`left`): each (the first ten) and why it stayed.
QString heldLine(const MailSession& session, const QStringList& left, const WatchedDelivery& delivery)
{
    QStringList named;
    for (const auto& [id, name] : session.queuedMails(left.mid(0, kMailsNamed))) {
        const QString why = delivery.held.value(id);
        named << (why.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, why));
    }
    if (left.size() > named.size())
        named << QStringLiteral("%1 more").arg(left.size() - named.size());
    return QStringLiteral("The Outbox of %1 still holds %2 mail(s) after the spooler wait: %3")
        .arg(session.Name(), QString::number(left.size()), named.join(QStringLiteral("; ")));
}

}  // namespace

void setSpoolerWindow(SpoolerWindow window) { installedWindow() = std::move(window); }

int fnSpoolerWaitSeconds()
{
    return int(platform::SettingsFile::boundedNumber(QStringLiteral("Software/Tavro/Mail/SpoolerWaitSeconds"), 30, 0,
                                                     platform::kMaxLimitSeconds));
}

Outcome<void> subSpoolerWait(MailSession& session)
{
    if (!session.loggedOn() || session.outboxToTry() == 0)
        return {};
    const int limit = fnSpoolerWaitSeconds();
    // The limit is seconds on the clock and in real time: a clock a test has fixed still lets the
    // wait go after its limit.
    const QDateTime until = platform::Clock::now().addSecs(limit);
    const QDeadlineTimer realLimit(static_cast<qint64>(limit) * 1000);
    const auto timeLeft = [&] { return platform::Clock::now() < until && !realLimit.hasExpired(); };
    // While a mail goes out, the window's events run; Dismiss or the end of the time stops that
    // send at once, so the wait never outlasts its limit by a send's own wait for its server.
    SpoolerWaitState* shown = nullptr;
    WatchedDelivery delivery;
    delivery.keepWaiting = [&] {
        platform::processPendingEvents();
        return !(shown && shown->dismissed) && timeLeft();
    };
    // One check a second: send what is queued and not yet tried this run; keep waiting while such
    // a mail is left (one queued meanwhile) and time is left. A mail that failed this run, was put
    // off or is held back is not waited for: it goes at a later check.
    const auto tick = [&](SpoolerWaitState& state) {
        shown = &state;
        ++state.ticks;
        if (session.outboxToTry() > 0)
            ignoreOutcome(session.deliverWatched(delivery));  // what stays queued is named below
        if (session.outboxToTry() == 0 || delivery.stopped || state.dismissed)
            return false;
        if (state.caption.size() < kLongestCaption)
            state.caption += QLatin1Char('.');
        return timeLeft();
    };

    if (installedWindow() && platform::installedNotifier().interactive()) {
        installedWindow()(tick);
    } else {
        subLogStatus(QStringLiteral("Waiting for MAPI Spooler"));
        SpoolerWaitState state;
        while (tick(state))
            subWaitSeconds(1);
    }
    // The mails it held and those it never came to; one that failed before it was named then.
    const QStringList left = session.leftByWait(delivery);
    if (left.isEmpty())
        return {};
    const QString held = heldLine(session, left, delivery);
    subLogStatus(held, StatusWindow::None, true);
    return Failure::of(Fault::Deferred, held);
}

void subSpoolerWaitForSubmissions()
{
    if (!mailClientSettings().gblnCheckSpooler)
        return;
    MailSession queued;
    if (!logOnToSubmissions(queued))
        return;  // the caller's own logon reports it
    ignoreOutcome(subSpoolerWait(queued));  // a mail left queued is logged by the wait and goes later
    queued.Logoff();
}

void subRunSpooler(bool allAccounts)
{
    const MailClientSettingsValues& mc = mailClientSettings();
    forgetFailedMails();  // asked for by hand: each queued mail is tried once more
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
