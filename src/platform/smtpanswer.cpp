#include "platform/smtpanswer.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace tavro::platform {

namespace {

// One line of an answer: "250-SIZE 10240000" (more follow), "250 Ok" or "250" (the last).
struct AnswerLine {
    int code = 0;
    bool last = true;
    QByteArray text;
};

std::optional<AnswerLine> parseLine(std::string_view line)
{
    if (line.size() < 3 || line[0] < '1' || line[0] > '5' || line[1] < '0' || line[1] > '9' || line[2] < '0'
        || line[2] > '9')
        return std::nullopt;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return std::nullopt;
    AnswerLine taken;
    taken.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    taken.last = line.size() == 3 || line[3] == ' ';
    if (line.size() > 4)
        taken.text = QByteArray(line.data() + 4, qsizetype(line.size() - 4));
    return taken;
}

// The start of a line as a log line may show it: printable ASCII, at most 80 characters.
QString shown(std::string_view line)
{
    QString text;
    for (const char c : line.substr(0, 80))
        text += (c >= 0x20 && c < 0x7f) ? QLatin1Char(c) : QLatin1Char('?');
    return text;
}

[[noreturn]] void fail(const QString& why) { throw BadAnswer(why.toStdString()); }

[[noreturn]] void lineTooLong()
{
    fail(QStringLiteral("the mail server sent an answer line longer than %1 octets").arg(kAnswerLineOctets));
}

[[noreturn]] void tooLate(const LimitTimeout& limit)
{
    throw LateAnswer(QStringLiteral("the mail server's answer did not come whole within %1 seconds")
                         .arg(limit.seconds())
                         .toStdString());
}

// Adds what the socket has to `pending`, or waits a moment for it; the deadline passed is the
// answer's failure, whichever wait saw it. The answer's own deadline holds even when a write of
// a TLS layer (a key update while reading) started the limit again.
void receiveMore(vmime::net::socket& socket, LimitTimeout& limit, std::chrono::steady_clock::time_point until,
                 std::string& pending)
{
    if (limit.isTimeOut() || std::chrono::steady_clock::now() >= until)
        tooLate(limit);
    try {
        std::string piece;
        socket.receive(piece);
        if (!piece.empty()) {
            pending += piece;
            return;
        }
        // A wait that ends with nothing to read is no failure: the next turn checks the deadline.
        if (socket.getStatus() & vmime::net::socket::STATUS_WANT_WRITE)
            (void)socket.waitForWrite(100);  // a TLS layer that must write before it can read
        else
            (void)socket.waitForRead(100);  // nothing yet
    } catch (const std::exception&) {
        if (limit.isTimeOut() || std::chrono::steady_clock::now() >= until)
            tooLate(limit);
        throw;
    }
}

}  // namespace

QString answerText(const SmtpAnswer& answer)
{
    return QStringLiteral("%1 %2").arg(answer.code).arg(QString::fromUtf8(answer.lines.join(' ')));
}

SmtpAnswer SmtpAnswerReader::read(vmime::net::socket& socket, LimitTimeout& limit)
{
    limit.resetTimeOut();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit.seconds());
    SmtpAnswer answer;
    for (;;) {
        for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            if (end + 1 > size_t(kAnswerLineOctets))
                lineTooLong();
            std::string_view text(m_pending.data(), end);
            if (!text.empty() && text.back() == '\r')
                text.remove_suffix(1);
            const std::optional<AnswerLine> line = parseLine(text);
            if (!line)
                fail(QStringLiteral("the mail server's answer has a line that is not one of SMTP: \"%1\"")
                         .arg(shown(text)));
            m_pending.erase(0, end + 1);
            answer.code = line->code;
            answer.lines << line->text;
            if (answer.lines.size() > kAnswerLines)
                fail(QStringLiteral("the mail server sent an answer of more than %1 lines").arg(kAnswerLines));
            if (line->last)
                return answer;
        }
        if (m_pending.size() > size_t(kAnswerLineOctets))
            lineTooLong();
        receiveMore(socket, limit, until, m_pending);
    }
}

}  // namespace tavro::platform
