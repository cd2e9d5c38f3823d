#pragma once
// A loopback SMTP server of a test's own, on a thread of its own, that answers as a mail server
// does and records the whole dialogue: every command line a client sent (a line sent while a
// mail's data was being taken is data, not a command), each mail whose end came, and the data of
// a mail its client left without the end. It offers in its EHLO answer what the test lists,
// refuses any recipient whose address holds "refused" (550 5.1.1), puts off one whose address holds
// "greylisted" (450 4.7.1) while the test has greylisting on (from the start), answers DATA with 554
// when no recipient was taken, and answers the end of a mail with 250, or never when told to stay
// silent; told not to greet, it takes the connection and says nothing at all until the client leaves;
// told to hang up, it closes each connection at once.
// A login by AUTH PLAIN or LOGIN (whatever the EHLO answer offers) is taken with the test's
// password and recorded as "<mechanism> <user>". A test may answer a command (or greet, or the end
// of a mail, the line ".") its own way, a byte at a time if it likes: the server notes each answer
// its client cut short by closing the connection. One connection at a time.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tavro::test {

class ScriptedSmtpServer {
public:
    // A test's own answer: its bytes as they go (CRLF and all; none: no answer), a byte at a time
    // with dripMs between them when that is set.
    struct Reply {
        QByteArray bytes;
        int dripMs = 0;
    };
    struct Options {
        QStringList extensions{QStringLiteral("PIPELINING"), QStringLiteral("8BITMIME"), QStringLiteral("SMTPUTF8"),
                               QStringLiteral("SIZE 10240000")};
        bool answerEndOfData = true;  // false: the end of a mail is taken and never answered
        QString password;  // the one AUTH PLAIN or LOGIN takes (any user); empty: any login fails
        bool greet = true;  // false: a connection is taken and nothing is ever said on it
        bool hangUp = false;  // true: a connection is closed at once, before any greeting
    };
    // The test's answer to a command line (to the greeting: an empty line; to the end of a mail,
    // which is recorded whatever the answer: ".") instead of the usual one; nothing: the usual
    // one. Called on the server's thread.
    using Answer = std::function<std::optional<Reply>(const QByteArray& line)>;
    struct Mail {
        QStringList recipients;  // the RCPT TO addresses it took
        QByteArray data;  // as sent, the leading dots of its lines undone
    };

    explicit ScriptedSmtpServer(Options options, Answer answer = {});
    ScriptedSmtpServer() : ScriptedSmtpServer(Options{}) {}
    ~ScriptedSmtpServer();
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

    [[nodiscard]] bool listening() const { return m_port > 0; }
    QString url() const { return QStringLiteral("smtp://127.0.0.1:%1").arg(m_port); }

    QStringList commands() const;
    QList<Mail> mails() const;
    QList<QByteArray> unfinishedData() const;
    QStringList logins() const;
    int connections() const;
    // Off: a "greylisted" recipient is taken like any other.
    void greylist(bool on) { m_greylisting = on; }
    // How many conversations have ended (the client closed or quit) so far.
    int endedConversations() const;
    // How many of the test's answers the client cut short by closing the connection.
    int answersCutShort() const;
    // What a client sent that ended no line, for each conversation that left some (not data).
    QList<QByteArray> leftOver() const;
    // Waits until that many conversations have ended (the client closed or quit) and were recorded.
    [[nodiscard]] bool waitForEndedConversations(int count) const;

private:
    void serve();
    void converse(int fd);
    // Sends the test's answer to the line when it has one; false when it has none.
    [[nodiscard]] bool answeredByTest(int fd, const QByteArray& line);
    // The answer to a login step: 334 for the next one, or whether the login is taken.
    QByteArray login(const QByteArray& line);

    Options m_options;
    Answer m_answer;
    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};  // written to end the thread's waits
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_greylisting{true};
    mutable std::mutex m_mutex;
    QStringList m_commands;
    QList<Mail> m_mails;
    QList<QByteArray> m_unfinished;
    QStringList m_logins;
    QList<QByteArray> m_leftOver;
    int m_cutShort = 0;
    QByteArray m_loginMechanism;  // LOGIN while its steps go on
    QByteArray m_loginUser;
    int m_connections = 0;
    int m_ended = 0;
    mutable std::condition_variable m_endedChanged;
    std::thread m_thread;
};

}  // namespace tavro::test
