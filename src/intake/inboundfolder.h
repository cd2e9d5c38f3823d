#pragma once
// The inbound package folder: the scan that unpacks each waiting package, hands it to the
// registration step of its kind, removes what was registered, keeps what was not, and sends the
// receipts, problem mails and loopback replies at the end of each pass.

#include "mail/mailsession.h"

namespace tavro {

// Scans the inbound folder. The session may be null (a scan from the menu, the START word or the
// task list). True when the scan ran to its end and every package it met was either registered
// or kept with its reason; false when it was refused (another scan runs) or could not run.
bool subProcessQVXFolder(MailSession* session);

}  // namespace tavro
