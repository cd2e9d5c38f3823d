#pragma once
// The sending step at the end of each pass of the inbound folder scan: after the first pass the
// receipts due (this pass's, and those a run that ended before its sending step left due), each
// served as a unit of its own committed after its mail; then the queued problem mails and loopback
// replies. The scan's session is logged on for it (the submissions mailbox or the default
// profile). A mail that could not go makes the scan count as failed. A receipt stays due for the
// next scan until it went (SendReceipt): when no session could be logged on for it, its commit
// failed, or it did not go (no receipt template, its file not written, its mail not built or not
// queued: logged, and the scan fails). One whose mail is queued, or refused for good, is not
// tried again.

#include "intake/inboundscan.h"

namespace tavro::intake {

// Sends what the pass left to send; newApplications: the pass of new applications, whose due
// receipts go out.
void sendingStep(Scan& scan, bool newApplications);

}  // namespace tavro::intake
