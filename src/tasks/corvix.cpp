#include "tasks/corvix.h"

#include "datalayer/unitofwork.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "platform/settingsfile.h"
#include "store/statuslog.h"
#include "tasks/folderbroker.h"
#include "tasks/numberupdate.h"
#include "tasks/tasklist.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

namespace tavro {

CorvixLink& brokerLink()
{
    static CorvixLink link;
    return link;
}

namespace {

// Between the steps of a check the updates are looked for at most once per poll interval; a look
// the open unit of work held back does not count.
void answerUpdatesBetweenSteps()
{
    QElapsedTimer& last = brokerLink().lastStepPoll;
    if (last.isValid() && !last.hasExpired(kBrokerUpdatePollMilliseconds))
        return;
    if (!eCorvix() || fnUnitOfWorkOpen())
        return;
    last.start();
    (void)subAnswerBrokerUpdates();  // only a count: each update logs its own failure
}

}  // namespace

void resetBrokerLink()
{
    platform::setBetweenStepsWork({});
    brokerLink().eCorvix.reset();
    brokerLink().lastStepPoll.invalidate();
    tasksState().gblnCorvixAvailable = false;
}

int subAnswerBrokerUpdates()
{
    IBroker* broker = eCorvix();
    if (!broker || fnUnitOfWorkOpen())
        return 0;
    return broker->answerWaitingUpdates();
}

IBroker* eCorvix() { return brokerLink().eCorvix.get(); }

void setCorvix(std::unique_ptr<IBroker> broker)
{
    CorvixLink& link = brokerLink();
    link.eCorvix = std::move(broker);
    tasksState().gblnCorvixAvailable = link.eCorvix != nullptr;
    link.lastStepPoll.invalidate();
    platform::setBetweenStepsWork(link.eCorvix ? std::function<void()>(answerUpdatesBetweenSteps) : nullptr);
    if (!link.eCorvix)
        return;
    // Nobody waits at the screen for the back office's requests: a box would hold the update
    // (and the broker's other requests) until an operator happened to answer it.
    QObject::connect(link.eCorvix.get(), &IBroker::dataWrite, link.eCorvix.get(),
                     [](CxXml* xml, qint32 kind, BrokerAnswer* result) {
                         const platform::UnattendedScope unattended;
                         *result = eCorvix_DataWrite(*xml, kind);
                     });
    QObject::connect(link.eCorvix.get(), &IBroker::error, link.eCorvix.get(), &eCorvix_Error);
}

IBroker* GetCorvix(const QString& versionText)
{
    CorvixLink& link = brokerLink();
    if (link.eCorvix) {
        tasksState().gblnCorvixAvailable = true;
        return link.eCorvix.get();
    }
    tasksState().gblnCorvixAvailable = false;
    // The folder the back office watches: never one under the run's working folder.
    const Outcome<QString> named = platform::SettingsFile::folder(QLatin1String(kBrokerFolderKey));
    if (!named) {
        platform::msgBox(QStringLiteral("GetCorvix:") + named.error());
        return nullptr;
    }
    const QString folder = *named;
    if (folder.isEmpty())
        return nullptr;
    if (auto prepared = FolderBroker::prepareFolder(folder); !prepared) {
        platform::msgBox(QStringLiteral("GetCorvix:") + prepared.error());
        return nullptr;
    }
    subLogStatus(QStringLiteral("The back office's broker folder is ") + folder, StatusWindow::None, false, true);
    // A limit past a day is a day (milliseconds of more would overflow the wait's timer).
    const int timeout = int(platform::SettingsFile::positiveNumber(
        QLatin1String(kBrokerTimeoutKey), kBrokerDefaultTimeoutSeconds, FolderBroker::kMaxTimeoutSeconds));
    auto broker = std::make_unique<FolderBroker>(folder, timeout);

    // In the order the identity is set: product, company, executable, legal notice, revision,
    // major, minor.
    const QStringList version = versionText.split(QLatin1Char('.'));
    CallerIdentity& who = broker->SetCallerIdentity();
    who.productName = platform::kProgramTitle;
    who.companyName = QStringLiteral("Halvern Ltd");
    who.exeName = QCoreApplication::instance() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                               : QStringLiteral("tavro-server");
    who.legalNotice = QString();
    who.revision = version.value(2);
    who.majorVersion = version.value(0).toInt();
    who.minorVersion = version.value(1).toInt();

    // Answered whenever the event loop runs, through the same guard as between the steps.
    auto* poll = new QTimer(broker.get());
    QObject::connect(poll, &QTimer::timeout, broker.get(), [] {
        (void)subAnswerBrokerUpdates();  // only a count: each update logs its own failure
    });
    poll->start(kBrokerUpdatePollMilliseconds);
    setCorvix(std::move(broker));
    return eCorvix();
}

void subSetRegistrationIdentity(IBroker& broker)
{
    CallerIdentity& who = broker.SetCallerIdentity();
    who.productName = QStringLiteral("TavroServer");
    who.companyName = QStringLiteral("Halvern Ltd");
    who.exeName = QStringLiteral("TavroServer");
    who.majorVersion = 6;
}

}  // namespace tavro
