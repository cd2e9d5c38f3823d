/*
 * Plays an SMTP server on the loopback interface for a mail client under test. One thread takes
 * connections in turn and finishes each conversation before the next. Outside mail data, a line
 * goes first to the test's answer callback and, when that declines, to the built-in replies. What
 * was received is kept in lists and counters under one mutex, and tests read copies of them. A
 * pipe wakes the thread's polls when the server is destroyed.
 */
#include "support/smtpscript.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavro::test {

namespace {

// Waits until the descriptor can be read or the wake pipe was written; false for the latter.
[[nodiscard]] bool readable(int fd, int wake)
{
    // Waits without a limit and starts again after a signal. The wake byte is never read, so once
    // written it makes each later call return false at once, even when the descriptor has data
    // too.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0)
        if (errno != EINTR)
            return false;
    return (fds[1].revents & POLLIN) == 0;
}

// Sends the bytes; false when the client closed the connection before all went.
[[nodiscard]] bool sendAll(int fd, const char* data, qsizetype size)
{
    qsizetype sent = 0;
    while (sent < size) {
        // send may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing to a
        // closed connection would raise SIGPIPE and end the test program.
        const ssize_t n = ::send(fd, data + sent, size_t(size - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

void say(int fd, const QByteArray& line)
{
    const QByteArray out = line + "\r\n";
    (void)sendAll(fd, out.constData(), out.size());  // a client gone ends the conversation at its next read
}

// Sends the bytes one at a time, `pauseMs` apart; false when the client closed the connection
// (or the server is stopping) before all went.
[[nodiscard]] bool drip(int fd, int wake, const QByteArray& bytes, int pauseMs)
{
    for (const char c : bytes) {
        if (!sendAll(fd, &c, 1))
            return false;
        // The poll is also the pause: running into its time limit means the client is still there.
        // It doesn't ask for POLLIN on the client, so data arriving meanwhile doesn't cut the
        // reply short. The pause follows the last byte too, so 5 bytes at 100 ms take about 500
        // ms.
        pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, pauseMs) > 0)
            return false;  // the client hung up (POLLRDHUP, POLLHUP or POLLERR), or the server stops
    }
    return true;
}

// The address between '<' and '>' of a MAIL or RCPT command.
QString pathOf(const QByteArray& line)
{
    // For "RCPT TO:<a@b>" the brackets are at 8 and 12, so 3 characters from 9 on are taken. A
    // missing bracket gives a null text.
    const qsizetype open = line.indexOf('<');
    const qsizetype close = line.indexOf('>', open + 1);
    return open < 0 || close < 0 ? QString() : QString::fromUtf8(line.mid(open + 1, close - open - 1));
}

}  // namespace

ScriptedSmtpServer::ScriptedSmtpServer(Options options, Answer answer)
    : m_options(std::move(options)), m_answer(std::move(answer))
{
    if (::pipe(m_wake) != 0)
        return;
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left 0, so the system picks a free one, and getsockname reads it back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(m_listener, 8) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return;
    m_port = ntohs(addr.sin_port);
    // Started last, when the pipe and the listener it waits on are ready; an earlier return leaves
    // no thread to join.
    m_thread = std::thread([this] { serve(); });
}

// The order matters: flag, wake byte, join, and only then the closing, since the thread uses these
// descriptors until it ends.
ScriptedSmtpServer::~ScriptedSmtpServer()
{
    m_stopping = true;
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], "x", 1);
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_listener, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
}

void ScriptedSmtpServer::serve()
{
    while (!m_stopping && readable(m_listener, m_wake[0])) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            const std::lock_guard<std::mutex> hold(m_mutex);
            ++m_connections;
        }
        // Runs without the lock, because converse takes the same mutex itself.
        converse(fd);
        ::close(fd);
        {
            const std::lock_guard<std::mutex> hold(m_mutex);
            ++m_ended;
        }
        m_endedChanged.notify_all();
    }
}

// The count is of all conversations ended since the server was made, not since this call. Returns
// false when the limit passes first.
bool ScriptedSmtpServer::waitForEndedConversations(int count) const
{
    std::unique_lock<std::mutex> hold(m_mutex);
    // A limit only so that a broken client can't hold the suite; the conversation ends at once.
    return m_endedChanged.wait_for(hold, std::chrono::minutes(2), [&] { return m_ended >= count; });
}

// Returns false when the test leaves the line to the built-in replies. A reply with no bytes still
// counts as an answer, so a test can keep the server silent. The callback runs on the server's
// thread with the mutex free, so it may call the accessors.
bool ScriptedSmtpServer::answeredByTest(int fd, const QByteArray& line)
{
    const std::optional<Reply> reply = m_answer ? m_answer(line) : std::nullopt;
    if (!reply)
        return false;
    const bool whole = reply->dripMs > 0 ? drip(fd, m_wake[0], reply->bytes, reply->dripMs)
                                         : sendAll(fd, reply->bytes.constData(), reply->bytes.size());
    if (!whole) {
        const std::lock_guard<std::mutex> hold(m_mutex);
        ++m_cutShort;
    }
    return true;
}

void ScriptedSmtpServer::converse(int fd)
{
    if (m_options.hangUp)
        return;
    // Never greets: what the client sends is read and dropped until it leaves or the server stops.
    if (!m_options.greet) {
        char ignored[4096];
        while (readable(fd, m_wake[0]) && ::recv(fd, ignored, sizeof ignored, 0) > 0) {
        }
        return;
    }
    // The callback sees the greeting as an empty line.
    if (!answeredByTest(fd, QByteArray()))
        say(fd, "220 scripted ESMTP");
    QByteArray pending;
    bool inData = false;
    Mail mail;
    QByteArray data;
    char buffer[4096];
    while (readable(fd, m_wake[0])) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        // TCP keeps no line limits, so a read may hold several lines or part of one. "NOOP\r\nQU"
        // yields one command and leaves "QU" for the next read.
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf("\r\n")) >= 0) {
            QByteArray line = pending.left(end);
            pending.remove(0, end + 2);
            // A command answered by the test is only recorded. It changes no state here, so a DATA
            // answered this way doesn't start mail data.
            if (!inData && answeredByTest(fd, line)) {
                const std::lock_guard<std::mutex> hold(m_mutex);
                m_commands << QString::fromUtf8(line);
                continue;
            }
            if (inData && line == ".") {
                inData = false;
                mail.data = data;
                {
                    // Stored before the reply is sent, so a client that has its answer can rely on
                    // the mail being listed.
                    const std::lock_guard<std::mutex> hold(m_mutex);
                    m_mails << mail;
                }
                if (!answeredByTest(fd, line) && m_options.answerEndOfData)
                    say(fd, "250 2.0.0 queued");
                continue;
            }
            // Held for the rest of this pass, through the replies and login(), so nothing called
            // from here may lock the mutex again.
            const std::lock_guard<std::mutex> hold(m_mutex);
            if (inData) {
                // Takes off the dot a client puts before a data line that starts with one: "..x"
                // becomes ".x".
                data += (line.startsWith('.') ? line.mid(1) : line) + "\r\n";
                continue;
            }
            m_commands << QString::fromUtf8(line);
            const QByteArray verb = line.left(4).toUpper();
            // While a login is under way, the next line is its answer, whatever it looks like.
            if (verb == "AUTH" || !m_loginMechanism.isEmpty()) {
                say(fd, login(line));
                continue;
            }
            if (verb == "EHLO") {
                QByteArrayList answer{"250-scripted"};
                for (const QString& extension : std::as_const(m_options.extensions))
                    answer << "250-" + extension.toUtf8();
                // The last line of a multi-line reply has a space after the code: "250-scripted"
                // alone becomes "250 scripted".
                answer.last().replace(3, 1, " ");
                for (const QByteArray& part : answer)
                    say(fd, part);
            } else if (verb == "HELO" || verb == "RSET" || verb == "NOOP") {
                say(fd, "250 2.0.0 ok");
            } else if (verb == "MAIL") {
                mail = Mail{};
                say(fd, "250 2.1.0 ok");
            } else if (verb == "RCPT") {
                const QString address = pathOf(line);
                // The address itself picks the outcome, with "refused" tested before "greylisted".
                // Only accepted addresses join the mail's recipients.
                if (address.contains(QLatin1String("refused"))) {
                    say(fd, "550 5.1.1 <" + address.toUtf8() + ">: Recipient address rejected: unknown user");
                } else if (address.contains(QLatin1String("greylisted")) && m_greylisting) {
                    say(fd, "450 4.7.1 <" + address.toUtf8() + ">: Recipient address rejected: greylisted");
                } else {
                    mail.recipients << address;
                    say(fd, "250 2.1.5 ok");
                }
            } else if (verb == "DATA") {
                // Data is taken only when at least one recipient was accepted; otherwise the
                // following lines are still read as commands.
                inData = !mail.recipients.isEmpty();
                data.clear();
                say(fd, inData ? "354 End data with <CR><LF>.<CR><LF>" : "554 5.5.1 Error: no valid recipients");
            } else if (verb == "QUIT") {
                say(fd, "221 2.0.0 Bye");
                return;
            } else if (verb == "STAR") {
                // The verb is the first four letters, so this is STARTTLS.
                say(fd, "502 5.5.1 Error: command not implemented");
            } else {
                say(fd, "500 5.5.2 Error: command not recognized");
            }
        }
    }
    // Reached when the client leaves without QUIT or the server stops. Inside mail data, the whole
    // lines so far and the started one are kept together; outside it, a started command is kept as
    // left over.
    const std::lock_guard<std::mutex> hold(m_mutex);
    if (inData)
        m_unfinished << data + pending;
    else if (!pending.isEmpty())
        m_leftOver << pending;
}

// Handles one line of a login and returns the reply. PLAIN is settled in a single call, LOGIN in
// three: the command, the user name and the password, with the mechanism and the user name kept
// between calls. The caller holds the mutex.
QByteArray ScriptedSmtpServer::login(const QByteArray& line)
{
    const auto taken = [this](const QByteArray& mechanism, const QByteArray& user, const QByteArray& password) {
        m_loginMechanism.clear();
        m_logins << QString::fromUtf8(mechanism + ' ' + user);
        // Without a configured password each login is refused.
        const bool right = !m_options.password.isEmpty() && password == m_options.password.toUtf8();
        return right ? QByteArray("235 2.7.0 Authentication successful")
                     : QByteArray("535 5.7.8 Error: authentication failed");
    };
    // A null user name means that the user's line is still to come.
    if (m_loginMechanism == "LOGIN" && m_loginUser.isNull()) {
        m_loginUser = QByteArray::fromBase64(line);
        return "334 UGFzc3dvcmQ6";
    }
    if (m_loginMechanism == "LOGIN")
        return taken("LOGIN", m_loginUser, QByteArray::fromBase64(line));
    const QList<QByteArray> words = line.split(' ');
    const QByteArray mechanism = words.value(1).toUpper();
    if (mechanism == "PLAIN") {
        // The decoded text has three parts split by zero bytes, user second and password third.
        // value() gives an empty part for a missing one, so a malformed login is refused.
        const QList<QByteArray> parts = QByteArray::fromBase64(words.value(2)).split('\0');
        return taken("PLAIN", parts.value(1), parts.value(2));
    }
    if (mechanism == "LOGIN") {
        m_loginMechanism = "LOGIN";
        m_loginUser = QByteArray();
        return "334 VXNlcm5hbWU6";
    }
    return "504 5.5.4 Unrecognized authentication type";
}

// Like the accessors below, returns a copy made under the lock, as the server's thread may be
// adding to the original.
QStringList ScriptedSmtpServer::logins() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_logins;
}

QStringList ScriptedSmtpServer::commands() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_commands;
}

QList<ScriptedSmtpServer::Mail> ScriptedSmtpServer::mails() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_mails;
}

QList<QByteArray> ScriptedSmtpServer::unfinishedData() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_unfinished;
}

int ScriptedSmtpServer::connections() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_connections;
}

// Lower than connections() while a conversation is still going on.
int ScriptedSmtpServer::endedConversations() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_ended;
}

// Counts replies given by the test's callback only; the built-in ones don't report a client that
// left.
int ScriptedSmtpServer::answersCutShort() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_cutShort;
}

QList<QByteArray> ScriptedSmtpServer::leftOver() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_leftOver;
}

}  // namespace tavro::test
