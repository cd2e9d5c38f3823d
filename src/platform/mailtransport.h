#pragma once
// The transport (SMTP, SMTPS or the local sendmail) with a time limit on every wait.

#include "platform/mimemessage.h"
#include "platform/outcome.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace tavro::platform {

struct MailTransportSettings {
    // "smtp://host:port" (STARTTLS when the server offers it), "smtps://host:port", or "sendmail".
    QString url;
    QString login;  // empty: no authentication
    QString password;  // never logged
    int timeoutSeconds = 60;  // the longest wait for the server at any step but the last
    // The longest wait for the answer to the end of the mail (RFC 5321, 4.5.3.2.6: the server may
    // check or store the mail first); a longer timeoutSeconds holds instead.
    int finalReplySeconds = 600;
    // PEM file of trusted roots; empty: the system's bundle. Naming one asks for verified TLS: over
    // smtp:// the mail then goes only after STARTTLS.
    QString caBundle;
    // smtp:// goes on without TLS when the server offers no STARTTLS, unless this is set (or a
    // caBundle is named, or a login needs TLS): then the mail does not go in the clear.
    bool requireTls = false;
    // smtp:// with a login normally insists on STARTTLS, so the password never crosses the wire
    // in the clear; true lets it go without (a mail server on loopback).
    bool allowPlainLogin = false;
    // The name the client greets the server with (EHLO), a greeting name (isGreetingName, the
    // rule of the machine's own name); empty: the machine's fully qualified name, else the
    // address literal of the connection's own end ("[192.0.2.7]").
    QString heloName;
    // The program of the "sendmail" transport (a full path); empty: kSendmailProgram.
    QString sendmailProgram;
    // When given, the caller (another thread) sets it to end the send at once: every wait of it
    // ends there as at its limit, and the send fails saying it was stopped (Unanswered once the
    // whole mail went to an SMTP server, else Mail: a sendmail program stopped took nothing).
    std::shared_ptr<const std::atomic<bool>> stop;
    // When given, set when the server left QUIT unanswered for kQuitAnswerSeconds: the mail's fate
    // was settled before QUIT (the send's outcome says it).
    std::shared_ptr<std::atomic<bool>> quitUnanswered;
    // True for a server that left QUIT unanswered earlier: QUIT is sent and the connection closed
    // without waiting for its answer, which decides nothing.
    bool quitUnawaited = false;
    // When given, set when the sendmail program ended with a status that asks to be tried later
    // (EX_TEMPFAIL 75, EX_IOERR 74): the mails after it would meet the same.
    std::shared_ptr<std::atomic<bool>> programAsksLater;
    // When given, set when the sendmail program did not end within the limit (not at a stop).
    std::shared_ptr<std::atomic<bool>> programOutlasted;
};

// The wait for the answer to QUIT (or the step's limit when shorter): it decides nothing.
inline constexpr int kQuitAnswerSeconds = 3;

inline const char* const kSendmailProgram = "/usr/sbin/sendmail";

// True when the transport may log in without TLS: AllowPlainLogin is set and the server is on
// loopback (127.0.0.0/8, ::1 or "localhost"). Any other server gets the password only over TLS.
[[nodiscard]] bool plainLoginAllowed(const MailTransportSettings& settings);

// A recipient the server would not take, with its answer ("550 5.1.1 No such user").
struct RefusedRecipient {
    QString address;
    QString answer;
};

// A mail the server took: it has it for the accepted recipients; the refused ones it refused for
// good (a 5xx answer to RCPT), the put-off ones for now (4xx: they may take it later).
struct MailHandedOver {
    QStringList accepted;
    QList<RefusedRecipient> refused;
    QList<RefusedRecipient> putOff;
};

// The sender and the recipients a mail server is told for a mail: bare addresses, each recipient
// once.
struct MailEnvelope {
    QString sender;
    QStringList recipients;
};

// The envelope of a mail whose header lines `head` a reader apart read (`read`): the bare address
// of its From, and those of its To, Cc and Bcc or, when `head` has kMailPutOffHeader lines, those of
// them the lines name. Fails Mail when it has no sender address, a recipient that is not one
// address, or no recipient; Undeliverable when its put-off lines name none of its recipients.
Outcome<MailEnvelope> mailEnvelope(const MimeMessage& read, const QByteArray& head);

// Sends one raw message from the bare address of its From (the envelope sender) to the bare
// addresses of its To, Cc and Bcc, or, when it has kMailPutOffHeader lines, to those of them the
// lines name (mailEnvelope; its header is read in a reader apart, readHeaderInReader, whose
// failure is the send's). The server's own header lines (ownHeaderFields) are left out of what is
// sent. Over
// SMTP the dialogue follows the server's EHLO, one command at a time: STARTTLS only when it is
// offered (without it, or refused, the mail does not go when the settings insist on TLS, name a
// caBundle, or have a login that needs it; nothing read before TLS began is taken after it),
// SMTPUTF8 only when an address needs it. Each answer of the server has the wait as a whole, and
// one too long (smtpanswer.h) ends the connection. A recipient the server refuses does not stop the
// mail: it goes to the recipients the server took, and the answer names the refused and put-off
// ones. The answer to QUIT is waited for kQuitAnswerSeconds at most, or not at all (quitUnawaited),
// and decides nothing (quitUnanswered). sendmail is started without a shell (-i -f <sender> --
// <recipients>; sendmailtransport.h), with the profile's limit on each wait: it has the mail once
// it read all of it and ended with status 0; one that left some unread took nothing, and one
// stopped after it read all may have passed it on (Unanswered). It can't insist on TLS (requireTls
// with it is Refused), and the heloName is not its to check.
// Fails Undeliverable when the server refused the mail for good (a 5xx answer to its sender, its
// data or its end, or to every recipient; an address that needs SMTPUTF8 at a server without it;
// sendmail's status for a bad address or mail), sending it again would be refused again; Deferred
// when the server put the whole mail off for now (a 4xx answer to its sender, its data or its
// end), or took no recipient and put off some (a 4xx answer to RCPT); Refused for a transport that
// is not one (see transportAddress: the same reading of the host is checked and connected to) or,
// over SMTP, a heloName that is not a greeting name (isGreetingName: a bare host name or an address
// without its brackets among them), before anything connects; Unanswered when the whole mail went
// to an SMTP server but its answer never came, or the sendmail program was stopped after it read
// the whole mail (either may have it); TimedOut when a wait for
// the server ran out before the end of the mail went (the connection, an answer that did not come
// whole in time, a piece of the mail not taken; for sendmail, its input not taken, or the program
// not ended in time with some of it unread); WrongPassword when the server refused the login for good (a 5xx
// answer to it); Mail otherwise (no connection, a 4xx answer to the greeting or the login, a
// certificate that can't be verified, a stop).
// The server's certificate is checked against the trusted roots and the host name as the
// transport gives it; the failure of one that is not says what mends it (a CaBundle holding the
// relay's certificate or its CA, the host name the certificate must carry). `handing`,
// when given, runs once the whole message has gone and just before the server is told it is
// complete (the end-of-data line; for sendmail, the end of its input): its failure stops the send
// there (the connection is dropped, so the server never takes the mail) and is the send's
// failure. `handedOver`, when given, runs once that end went, before its answer is awaited.
Outcome<MailHandedOver> transmitMimeMessage(const MailTransportSettings& settings, const QByteArray& raw,
                                            const std::function<Outcome<void>()>& handing = {},
                                            const std::function<void()>& handedOver = {});
// transmitMimeMessage for the message file at `path` to the envelope its caller gives (mailEnvelope,
// its sender the caller's), the file opened once as a regular file (a rename of it meanwhile
// changes nothing) and read piece by piece as it goes out, never held whole, and no further than
// its first `bytes` (the size it had when its caller took it: what is written to it since never
// goes); one shorter than that now fails Mail. Nothing of it is parsed here.
Outcome<MailHandedOver> transmitMimeFile(const MailTransportSettings& settings, const QString& path, qint64 bytes,
                                         const MailEnvelope& envelope,
                                         const std::function<Outcome<void>()>& handing = {},
                                         const std::function<void()>& handedOver = {});

}  // namespace tavro::platform
