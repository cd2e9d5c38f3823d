#include "store/supportmail.h"

#include "datalayer/installsettings.h"
#include "datalayer/users.h"
#include "datalayer/winhelpers.h"
#include "platform/mailsender.h"
#include "platform/program.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"

#include <QCoreApplication>
#include <QVersionNumber>

namespace tavro {

namespace {

// The dialog refuses an answer of this many characters or more.
constexpr qint16 kQueryLimit = 255;

// "<program> -V.<major>.<minor>.<revision>" from the version the program was started with.
QString programLine()
{
    const QVersionNumber version = QVersionNumber::fromString(QCoreApplication::applicationVersion());
    return platform::kProgramTitle + QStringLiteral(" -V.") + QString::number(version.majorVersion()) + QLatin1Char('.')
           + QString::number(version.minorVersion()) + QLatin1Char('.') + QString::number(version.microVersion());
}

}  // namespace

[[nodiscard]] bool subEmailSupport(QObject* owner)
{
    bool cancelled = false;
    QString query;
    fnAskQuestion(owner, QStringLiteral("Enter Details of your support query"), QStringLiteral("Nimbra Support Email"),
                  QString(), kQueryLimit, true, cancelled, query);
    if (cancelled || query.isEmpty())
        return false;
    // The dialog keeps to the limit; an answer from elsewhere is cut to what it would accept.
    if (query.size() >= kQueryLimit)
        query.truncate(kQueryLimit - 1);

    const QString supportAddress = loadInstallSettings().supportAddress.trimmed();
    if (supportAddress.isEmpty()) {
        subLogStatus(QStringLiteral("subEmailSupport:No support address is set; the query was not sent"),
                     StatusWindow::None, true);
        return false;
    }

    const CurrentUserValues& user = currentUser();
    platform::OutgoingMail mail;
    mail.profile = user.gstrUserEmailProfile;
    mail.password = user.gstrUserEmailPassword;
    mail.to = {{QStringLiteral("Nimbra Support"), QStringLiteral("SMTP:") + supportAddress}};
    mail.subject =
        QStringLiteral("TS:") + user.gstrUserName + QStringLiteral(" at ") + generalSettings().gstrOrganisationName;
    mail.body = programLine() + QStringLiteral("\r\n") + query;
    mail.spoolerWait = true;  // the sender's spooler wait, when the mail-client options ask for it
    if (const platform::SendOutcome sent = platform::sendMail(mail); !sent) {
        subLogStatus(QStringLiteral("subEmailSupport:") + sent.error(), StatusWindow::None, true);
        return false;
    }
    return true;
}

}  // namespace tavro
