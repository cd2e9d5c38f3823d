#pragma once
// The Outbox send. A new message is built into the Outbox and transmitted at once
// (MailMessage::Send); one queued earlier is transmitted by a later Send/Receive (DeliverNow,
// MailSession::transmitQueued). On success it moves to "Sent Items" (a copy is kept). A send ends
// in one fate:
//   Sent     the server took it (Unconfirmed: it was handed over whole, its answer never came).
//            A server that refused some of the recipients took it for the others: each refused
//            address is an error line of its own (fnMailRefusals), and the copy in Sent Items
//            carries a platform::kMailRefusedHeader line for each; for the ones it put off for
//            now a copy waits in the Outbox, for them alone (kPutOffRetrySecs, kPutOffLimitDays),
//            never withdrawn.
//            Only when a main recipient (To) took it, or none was asked: a mail its main
//            recipients were refused (NotSent) or put off (Queued) failed for its purpose;
//   Queued   it did not reach the server now and stays in the Outbox (the message's OnNotSent is
//            StayQueued): the next DeliverNow sends it, so the caller must not send it again;
//   NotSent  it is not in the Outbox and never goes: the caller withdrew it on failure
//            (OnNotSent::Withdraw, so its own retry sends it once), or the server refused the
//            mail itself (a 5xx answer to it, or to every recipient), which fails that mail alone:
//            it is kept in the folder "Undeliverable" (kUndeliverableName) with its refusal in a
//            platform::kMailRefusedHeader line, never deleted unsent (a withdrawn one goes: its
//            caller sends it again), and goes only when someone moves it back into the Outbox.
// What stands in the Outbox is read as any stored mail is (the folder is shared): once claimed,
// a queued mail's header lines (QueuedHead) are read by a reader apart
// (platform::readHeaderInReader) for its envelope and the names its lines give it, never by the
// parser in this process. A mail whose header the reader can't read for the mail's own bytes
// (platform::mailItselfAtFault: it crashed, did not end, or found it over its bounds) is set aside
// in Undeliverable by one rename, never sent and never deleted, with an error line naming it and
// why, and the mails behind it go; one it can't read now for a fault of the machine (no reader can
// be started) is not sent now, as for a server that can't be reached. No more of a queued mail goes
// than its file held when it was claimed, and one larger than a mail may be
// (platform::MailReadLimits::mailBytes) is set aside the same way, unread. It goes from the
// profile's From (the envelope sender), whatever its own From line says.
// Each transmission first claims the queued mail (platform::Maildir::claim), so two senders on
// one store never both send it; a claim whose sender on this computer still runs is never taken
// over; one whose sender here has ended is taken over at once, another computer's once it is
// older than the claim limit. Just before the server is told the mail is complete, the
// claim is marked as being handed over: a mail whose sender ended after that mark, or whose
// server never answered its end (within kFinalReplySecs), is never sent again (the server may
// have it) but moved to Sent Items; its send ends Unconfirmed, and the day's log and the error
// table (ERRORLOG) ask the operator to check that it arrived. A server that did not answer the
// end of a mail, or did not answer within the profile's Timeout before it (its greeting, any
// answer that did not come whole in time), is sent nothing more by this process (one that did not
// answer in time, for kSlowServerHoldSecs: a process that goes on, the window, tries it again at a
// later check; mail/serverhold.h): the mails for it stay queued (or are withdrawn) for the next
// run, named in one line by DeliverNow, which waits for one mail's answer at most, not one for
// each. A mail the server put off whole (a 4xx to its sender, its data or its end, or to every
// recipient) stays queued for a later check, as a recipient put off does; when it was first queued
// is kept in its own header (platform::kMailPutOffSinceHeader), from which its kPutOffLimitDays
// count.

#include "platform/maildir.h"
#include "platform/mailreaderclient.h"
#include "platform/mailsender.h"
#include "platform/mailtransport.h"
#include "platform/mimemessage.h"

#include <QHash>
#include <QString>

#include <functional>

namespace tavro {

using platform::OnNotSent;
using platform::SendFate;
using platform::SendOutcome;

// How long another computer's claim on a queued mail holds before a sender here may take it over:
// far longer than one transmission can last (every wait of it is limited).
inline constexpr qint64 kMailClaimLimitSecs = 3600;

// A recipient the server put off for now (a 4xx answer to RCPT) gets the mail at a later check,
// from a copy kept in the Outbox for such recipients alone; a run that goes on tries it again after
// kPutOffRetrySecs (RFC 5321, 4.5.4.1: at least 30 minutes); a mail put off whole too. A recipient still put off
// kPutOffLimitDays after the mail was first queued is taken as refused.
inline constexpr qint64 kPutOffRetrySecs = 30 * 60;
// A mail the sendmail program was stopped with after it had read all of it (it may have passed it
// on) is tried again at later checks, after the mails not yet tried, its tries counted in its own
// header (platform::kMailProgramTriesHeader); after this many it is taken as sent, unconfirmed.
inline constexpr int kProgramTriesLimit = 3;
inline constexpr int kPutOffLimitDays = 5;

// How long the server may take to answer the end of a mail (RFC 5321, 4.5.3.2.6: 10 minutes)
// unless the profile's Timeout is longer. Tests shorten it (0: this default again).
inline constexpr int kFinalReplySecs = 600;
void setFinalReplyWait(int seconds);

// How many mails this process left sent-but-unconfirmed (SendFate::Unconfirmed): a START run that
// left one ends with the status of a failed check.
int fnUnconfirmedMails();
// How many refusals this process met: an address refused (or put off past the limit) for a mail
// that went to others, or a mail refused whole. A START run that met one ends with the status of a
// failed check, as its error lines say.
int fnMailRefusals();
// Counts one more refusal: an address left out of a mail here, or a mail that can't go at all.
void fnNoteMailRefusal();
// Forgets the servers that did not answer, the refused logins, the counts and the mails put off
// (tests: the next run).
void resetMailRunState();
// Forgets which queued mails were tried and left queued: a Send/Receive the operator asks for by
// hand tries each of them once more.
void forgetFailedMails();

// A Send/Receive that a wait watches (the spooler wait). Each mail goes out on a thread of its
// own while the calling thread asks keepWaiting every few milliseconds (the wait lets its
// window's events run there). Once it answers false the send at hand is stopped at once and no
// other mail is tried: a mail not yet handed over whole stays queued, one handed over whole goes
// to Sent Items unconfirmed (the server may have it), so none goes twice and none is lost. A mail
// that stays queued is not logged one by one: `held` keeps why, by its id, for the wait's line.
struct WatchedDelivery {
    std::function<bool()> keepWaiting;
    QHash<QString, QString> held;
    bool stopped = false;  // keepWaiting answered false
};

// A queued mail's header as its send reads it from the claimed file: its lines (at most
// platform::kMimeHeadBytes; the server's notes in them are read by our own reading of the lines)
// and what a reader apart made of them (platform::readHeaderInReader): the names the log gives the
// mail, its main recipients and its envelope. No byte of it is parsed in the server's process.
struct QueuedHead {
    QByteArray lines;
    platform::MimeMessage read;
};

}  // namespace tavro
