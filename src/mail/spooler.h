#pragma once
// Send/Receive and the spooler wait. The spooler here is the profile's Outbox: the wait lasts
// while queued mail this run has not yet tried remains (one another sender holds, one queued
// meanwhile), sending it once a tick, and ends when what is left is only what failed, was put off
// or is held back this run (MailSession::outboxToTry: no mail goes twice in a run), when the
// operator dismisses it, or at its time limit. An interactive run shows the wait window (installed
// with the window services); a run without a window only logs.
//
// A wait watches the Outbox of the session it is given: a check, a sender or a tracking reply the
// profile it sends through; the end of a run and Send/Receive of all accounts the profile the
// submissions mailbox is reached through (submissionsLogon: [CLIENTNAME] decides).

#include "mail/mailsession.h"

#include <QString>

#include <functional>

namespace tavro {

struct SpoolerWaitState {
    QString caption = QStringLiteral("Waiting for MAPI Spooler");  // grows by "." a tick up to 40 characters
    int ticks = 0;
    bool dismissed = false;  // set by the window's Dismiss, also while a tick is under way
};

// The window of the wait ("Checking MAPI Spooler", "Dismiss"): runs `tick` once a second until it
// answers false or the operator dismisses; answers true when dismissed. A tick lets the window's
// events run while a mail goes out, so Dismiss closes the window at once and the tick, seeing the
// state dismissed, stops the send and answers false. Installed by the window layer; without it
// the wait runs without a window.
using SpoolerWindow = std::function<bool(const std::function<bool(SpoolerWaitState&)>& tick)>;
void setSpoolerWindow(SpoolerWindow window);

// The longest spooler wait in seconds (settings file, default 30).
int fnSpoolerWaitSeconds();

// Waits for the session's Outbox to hold nothing this run may still try (see the file header).
// Each send goes out apart from the waiting thread (MailSession::deliverWatched): Dismiss, or the
// end of the time, stops the send under way at once, so the wait ends then and never outlasts its
// limit. A mail still queued at the end that the wait tried, or never came to, is a Deferred
// failure, logged here in one line for the wait that names each mail and why it stayed: it stays
// in the Outbox for a later check, and its sender has already answered its own outcome, so a
// caller carries on. One that failed before the wait was named then, and is not named again.
Outcome<void> subSpoolerWait(MailSession& session);

// With [CHECKSPOOLER], subSpoolerWait on a session of its own for the profile the submissions
// mailbox is reached through (submissionsLogon). A logon that fails is left to the caller's own
// logon, which reports it.
void subSpoolerWaitForSubmissions();

// One Send/Receive by hand, which tries each queued mail once more (forgetFailedMails): all
// accounts (the profile the submissions mailbox is reached through, submissionsLogon: its own when
// [CLIENTNAME] is SUBMISSION or empty and it has one, else the default profile) or the open account
// (the default profile). The receive step of the submissions mailbox's own profile is its start
// command ([SUBINIT]). Failures are logged as "subRunSpooler:<description>"; the box "Finished
// Send/Receive" ends every run.
void subRunSpooler(bool allAccounts);

}  // namespace tavro
