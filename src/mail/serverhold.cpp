#include "mail/serverhold.h"

#include "mail/mailsession.h"
#include "platform/clock.h"
#include "store/statuslog.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace tavro {

namespace {

// A server held back: why, and until when (invalid: to the end of the process).
struct SilentServer {
    QString why;
    QDateTime until;
};

// The servers that did not answer within their limit or never answered the end of a mail, the
// logins a server refused (each sent nothing more before the next run), and the holds whose
// queued mails were named.
struct ServerHolds {
    QHash<QString, SilentServer> silentServers;
    QSet<QString> refusedLogins;  // loginAt: a login with its server
    QSet<QString> holdsNamed;  // a profile with its hold's text
    QHash<QString, QDateTime> quitUnanswered;  // a server that left QUIT unanswered, until when that holds
};

ServerHolds& serverHolds()
{
    static ServerHolds holds;
    return holds;
}

QString serverOf(const MailProfile& profile) { return profile.transport.trimmed().toLower(); }

// The profile's server as the lines name it.
QString serverNamed(const MailProfile& profile)
{
    return sendsThroughSendmail(profile) ? QStringLiteral("the sendmail program")
                                         : QStringLiteral("the mail server %1").arg(profile.transport);
}

QString loginAt(const MailProfile& profile) { return profile.login + QLatin1Char('\n') + serverOf(profile); }

}  // namespace

bool sendsThroughSendmail(const MailProfile& profile)
{
    return profile.transport.trimmed().compare(QLatin1String("sendmail"), Qt::CaseInsensitive) == 0;
}

bool firstNamingOfHold(const QString& hold)
{
    if (serverHolds().holdsNamed.contains(hold))
        return false;
    serverHolds().holdsNamed.insert(hold);
    return true;
}

void resetServerHolds() { serverHolds() = ServerHolds{}; }

void MailSession::holdBack(const QString& why)
{
    serverHolds().silentServers.insert(serverOf(*m_profile),
                                       {why, platform::Clock::now().addSecs(kSlowServerHoldSecs)});
}

void MailSession::holdBackAfterTimeOut(const Failure& timedOut)
{
    holdBack(
        QStringLiteral("did not %1 in time earlier in this run (%2)")
            .arg(sendsThroughSendmail(*m_profile) ? QStringLiteral("end") : QStringLiteral("answer"), timedOut.text));
}

void MailSession::holdBackForRun()
{
    serverHolds().silentServers.insert(serverOf(*m_profile),
                                       {QStringLiteral("did not answer an earlier mail of this run"), {}});
}

void MailSession::noteQuitUnanswered(int seconds)
{
    const QDateTime until = platform::Clock::now().addSecs(kSlowServerHoldSecs);
    serverHolds().quitUnanswered.insert(serverOf(*m_profile), until);
    // The mail was settled by the answer to its end: QUIT's answer decides nothing, so the other
    // mails go on without that wait. A mail that went is no error: a plain line, kept in the file.
    QString line = QStringLiteral("%1 did not answer QUIT within %2 seconds after a mail: the mail was settled before "
                                  "it, and QUIT is sent to it without waiting for an answer before %3 or the next run")
                       .arg(serverNamed(*m_profile))
                       .arg(seconds)
                       .arg(until.toLocalTime().toString(QStringLiteral("hh:mm")));
    line[0] = line.at(0).toUpper();
    subLogStatus(line, StatusWindow::None, false, true);
}

bool MailSession::quitLeftUnanswered() const
{
    const auto until = serverHolds().quitUnanswered.constFind(serverOf(*m_profile));
    return until != serverHolds().quitUnanswered.cend() && platform::Clock::now() < *until;
}

void MailSession::holdBackLogin() { serverHolds().refusedLogins.insert(loginAt(*m_profile)); }

std::optional<Failure> MailSession::heldBackThisRun() const
{
    // One unanswered mail, or one answer not in time, costs the run its wait once: the rest wait
    // for the next run.
    if (const auto silent = serverHolds().silentServers.constFind(serverOf(*m_profile));
        silent != serverHolds().silentServers.cend()
        && (!silent->until.isValid() || platform::Clock::now() < silent->until))
        return Failure::of(Fault::Mail,
                           QStringLiteral("%1 %2, so nothing more goes to it before %3")
                               .arg(serverNamed(*m_profile), silent->why,
                                    silent->until.isValid()
                                        ? QStringLiteral("%1 or the next run")
                                              .arg(silent->until.toLocalTime().toString(QStringLiteral("hh:mm")))
                                        : QStringLiteral("the next run")));
    // One refused login a run: another would only count against the account (a lockout).
    if (serverHolds().refusedLogins.contains(loginAt(*m_profile)))
        return Failure::of(Fault::Mail, QStringLiteral("the mail server %1 refused the login %2 earlier in this run, "
                                                       "so nothing more goes to it before the next run")
                                            .arg(m_profile->transport, m_profile->login));
    return std::nullopt;
}

}  // namespace tavro
