#pragma once
// The run's one broker object (eCorvix) and whether it is available. GetCorvix makes it at the
// start of services from the settings file:
//   Software/Tavro/Broker/Folder          the exchange folder (folderbroker.h); empty: no broker
//   Software/Tavro/Broker/TimeoutSeconds  how long a request waits for its reply (30; a day at most)
// The broker's update requests go to eCorvix_DataWrite (numberupdate.h).

#include "tasks/broker.h"

#include <QString>

#include <memory>

namespace tavro {

inline constexpr const char* kBrokerFolderKey = "Software/Tavro/Broker/Folder";
inline constexpr const char* kBrokerTimeoutKey = "Software/Tavro/Broker/TimeoutSeconds";
inline constexpr int kBrokerDefaultTimeoutSeconds = 30;
// How often the broker's update requests are looked for while the event loop runs.
inline constexpr int kBrokerUpdatePollMilliseconds = 1000;

// Whether there is one is the task list's gblnCorvixAvailable (tasklist.h): SYNC and BC-SYNC run
// only while it is set.
struct CorvixLink {
    std::unique_ptr<IBroker> eCorvix;
};
CorvixLink& brokerLink();
// Forgets the broker and clears gblnCorvixAvailable (tests).
void resetBrokerLink();

// The run's broker, or none.
IBroker* eCorvix();
// Takes a broker as the run's own, connects its events and sets gblnCorvixAvailable.
void setCorvix(std::unique_ptr<IBroker> broker);

// Returns the run's broker, making it on the first call with the caller identity taken from the
// program's version ("major.minor.revision"). No folder set: no broker, nothing said. A folder
// that can't be made or written: the box "GetCorvix:<description>", no broker. Sets
// gblnCorvixAvailable to whether there is one.
IBroker* GetCorvix(const QString& versionText);

}  // namespace tavro
