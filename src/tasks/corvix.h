#pragma once
// The run's one broker object (eCorvix) and whether it is available. GetCorvix makes it at the
// start of services from the settings file:
//   Software/Tavro/Broker/Folder          the exchange folder (folderbroker.h); empty: no broker
//   Software/Tavro/Broker/TimeoutSeconds  how long a request waits for its reply (30; a day at most)
// The broker's update requests go to eCorvix_DataWrite (numberupdate.h). They are answered
// whenever the event loop runs (a timer), between the steps of a check where no event loop runs
// (platform::processPendingEvents of a run without a window), and before and after a START
// word's check, so that an unattended run answers them too.

#include "tasks/broker.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>

namespace tavro {

inline constexpr const char* kBrokerFolderKey = "Software/Tavro/Broker/Folder";
inline constexpr const char* kBrokerTimeoutKey = "Software/Tavro/Broker/TimeoutSeconds";
inline constexpr int kBrokerDefaultTimeoutSeconds = 30;
// How often the broker's update requests are looked for while the event loop runs, and at most
// how often between the steps of a check.
inline constexpr int kBrokerUpdatePollMilliseconds = 1000;

// Whether there is one is the task list's gblnCorvixAvailable (tasklist.h): SYNC and BC-SYNC run
// only while it is set.
struct CorvixLink {
    std::unique_ptr<IBroker> eCorvix;
    QElapsedTimer lastStepPoll;  // the last look for updates between the steps of a check
};
CorvixLink& brokerLink();
// Forgets the broker and clears gblnCorvixAvailable (tests).
void resetBrokerLink();

// The run's broker, or none.
IBroker* eCorvix();
// Takes a broker as the run's own, connects its events, makes it the work between the steps of a
// check and sets gblnCorvixAvailable. Its updates are answered unattended: a box they raise is
// logged with its default answer, never left waiting for an operator.
void setCorvix(std::unique_ptr<IBroker> broker);

// Answers the updates waiting at the run's broker now; the number answered. None while a unit
// of work is open (what an update writes would join the unit's transaction and be undone with
// it) or without a broker.
int subAnswerBrokerUpdates();

// Returns the run's broker, making it on the first call with the caller identity taken from the
// program's version ("major.minor.revision"). No folder set: no broker, nothing said. A folder
// that can't be made or written: the box "GetCorvix:<description>", no broker. Sets
// gblnCorvixAvailable to whether there is one.
IBroker* GetCorvix(const QString& versionText);

}  // namespace tavro
