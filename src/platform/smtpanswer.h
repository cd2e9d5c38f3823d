#pragma once
// The SMTP transport's reader of the server's answers (RFC 5321, 4.2): each answer is read whole
// within one deadline, however slowly its bytes come, and a line or an answer past its bound ends
// the connection as the server's failure, so no server can hold a run or its memory.
//
// The platform's own header (it shows VMime types): only the transport includes it (and its
// tests); scripts/file-calls.py fails on VMime's headers read by another library's object.

#include "platform/mailsocket.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <stdexcept>
#include <string>

namespace tavro::platform {

// One answer: its code and the text of each line after the code and its separator.
struct SmtpAnswer {
    int code = 0;
    QByteArrayList lines;
};

// "250 2.1.5 Ok": the code and the text of the answer's lines, joined by spaces.
QString answerText(const SmtpAnswer& answer);

// An answer that can't be taken: it did not come whole in time, a line or the answer is past its
// bound, or a line is not an SMTP answer line. The connection is out of step: it is dropped.
struct BadAnswer : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The answer that did not come whole within its wait: the server did not answer in time.
struct LateAnswer : BadAnswer {
    using BadAnswer::BadAnswer;
};

// RFC 5321 (4.5.3.1.5) allows an answer line 512 octets; the bound leaves room for servers that
// say more. An EHLO answer, the longest one expected, has a line for each extension.
inline constexpr int kAnswerLineOctets = 2048;
inline constexpr int kAnswerLines = 100;

// Reads the answers of one connection, keeping what came after the last answer for the next.
class SmtpAnswerReader {
public:
    // The next answer, whole within `limit` from now (it is started again here; no byte that
    // arrives starts it again). Throws BadAnswer (LateAnswer at the limit), or the socket's failure.
    SmtpAnswer read(vmime::net::socket& socket, LimitTimeout& limit);
    // Whether bytes came after the last answer read: a server speaks only when spoken to, so
    // before TLS begins they are someone else's (RFC 3207, 6).
    [[nodiscard]] bool holdsUnread() const { return !m_pending.empty(); }

private:
    std::string m_pending;
};

}  // namespace tavro::platform
