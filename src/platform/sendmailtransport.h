#pragma once
// The "sendmail" transport of mailtransport.h: the local program, started without a shell
// (-i -f <sender> -- <recipients>) in a process group of its own, with the profile's limit on
// each wait.

#include "platform/mailtransport.h"
#include "platform/outcome.h"

#include <functional>

namespace tavro::platform {

// The message as it goes out: hands `take` its bytes piece by piece; false when its file could
// not be read to the end.
using MessagePieces = std::function<bool(const std::function<void(const char* data, qsizetype size)>& take)>;

// Hands the message to the program, its lines ended with LF, through a pipe whose read end this
// process keeps as well, so that what the program left unread is still there to see once it
// ended. The program has the mail once it read all of it and ended with status 0. `marking` runs
// once all of it is in the pipe, before its end is closed (its failure ends the program, which
// then never takes the mail); `handedOver` once the end is closed. Fails, each line with the last
// 300 characters the program wrote on its error output: Undeliverable for a status that refuses
// the mail or an address for good (64, 65, 67, 68); Mail for another status, one ended by a
// signal before it read all, one that ended with status 0 leaving some of the mail unread (it
// took nothing), one that can't be started, or a stop before it read all; TimedOut when it took
// no more of the mail for the limit, or did not end in time with some of it unread; Unanswered
// when it read the whole mail and then was stopped (it did not end in time: this also sets
// settings.programOutlasted; or the send was stopped) or ended by a signal: it may have passed the
// mail on. A status of 74 or 75 sets settings.programAsksLater.
Outcome<MailHandedOver> sendOverSendmail(const MailTransportSettings& settings, const MailEnvelope& envelope,
                                         const MessagePieces& message, const std::function<Outcome<void>()>& marking,
                                         const std::function<void()>& handedOver);

}  // namespace tavro::platform
