#pragma once
// The senders the submissions mailbox accepts. The mailbox check takes in mail only from them, and
// receipts and loopback replies go only to them.

#include <QString>
#include <QStringList>

namespace tavro {

// The settings-file key of the accepted senders: addresses and "@domain" entries separated by
// ";", "," or blanks, compared without regard to case. Empty: every sender is accepted.
QString acceptedSendersKey();
QStringList fnAcceptedSenders();
// True when the address is accepted (always, while the setting is empty).
[[nodiscard]] bool fnSenderAccepted(const QString& address);

}  // namespace tavro
